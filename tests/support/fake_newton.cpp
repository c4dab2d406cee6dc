// The recording physics library.
#include "tests/support/fake_newton.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>

#include "tests/support/fake_host.h"

namespace fake_newton {
namespace {

using testing_support::FormatReal;
using testing_support::FormatReals;

// Implements the physics functions as a recorder with just enough behaviour to test against:
// worlds, bodies and shapes exist, are counted and die, but nothing is simulated. Most calls first
// add a line of text to a shared log, then change the object behind the handle. One State holds
// the log, the names, the canned answers and the objects waiting to be freed. Handlers may destroy
// things in mid-call, so CallDepth delays the freeing of bodies and worlds until the outermost
// call ends.
struct World;

struct Collision {
  World* world;
  // One for the creator and one for each body that uses the shape. The shape is freed when this
  // reaches zero.
  int references;
};

// NewtonCreateBody fills the first two fields by position, so world and shape must stay first and
// in this order.
struct Body {
  World* world;
  Collision* shape;
  void* userData = nullptr;
  // Starts as the identity. Elements 12 to 14 are the position.
  float matrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  float mass[4] = {};
  NewtonSetTransform transform = nullptr;
  NewtonBodyDestructor destructor = nullptr;
  NewtonBodyActivationState activation = nullptr;
  NewtonApplyForceAndTorque forceAndTorque = nullptr;
  // Set as soon as the body starts to die. The memory stays readable until the outermost call
  // returns, so loops can still test this flag.
  bool dead = false;
};

struct World {
  void* userData = nullptr;
  std::vector<Body*> bodies;  // live, in creation order
  // Shapes that still have a reference; NewtonDestroy queues for freeing whatever is left here.
  std::vector<Collision*> shapes;
  NewtonBodyLeaveWorld leaveWorld = nullptr;
  // Once set it stays set: no more bodies or shapes are created in this world and loops over its
  // bodies stop.
  bool destroying = false;
  // Makes an update started from inside an update of the same world a recorded no-op.
  bool updating = false;
  int groups = 0;
};

struct State {
  std::vector<std::string> calls;
  // From an object's address to its label, such as "B2", so that logs do not depend on addresses.
  std::map<const void*, std::string> names;
  // Last numbers used in labels. They do not go down when objects die, unlike the live counts
  // below.
  int worldCount = 0, bodyCount = 0, collisionCount = 0;
  Answers answers;
  std::function<void(const NewtonWorld*)> updateHook;
  // Bodies and worlds are freed when the outermost call into the library
  // returns, so that loops over them never see freed memory.
  int depth = 0;
  std::vector<Body*> deadBodies;
  std::vector<World*> deadWorlds;
  std::vector<Collision*> deadShapes;
  int liveWorlds = 0, liveBodies = 0, liveCollisions = 0;
};

State& state() {
  // Allocated once and not deleted, so it can still be used by code that runs while the process
  // exits.
  static State* instance = new State();
  return *instance;
}

// Frees an object and forgets its name, so that a long run stays flat.
template <typename Object>
void Free(Object* object) {
  // From here on NameOf gives "?" for this address, until a new object is created there.
  state().names.erase(object);
  delete object;
}

// Frees what died during a call once the outermost call returns.
class CallDepth {
 public:
  // Placed in the functions that may run handlers or kill bodies. An update has depth 1, and a
  // body destroyed by its handler depth 2. Leaving depth 2 frees nothing; leaving depth 1 frees
  // the body.
  CallDepth() { ++state().depth; }
  ~CallDepth() {
    // Still inside an outer call, whose loops may hold pointers to the dead objects.
    if (--state().depth) return;
    for (Body* body : state().deadBodies) Free(body);
    for (Collision* shape : state().deadShapes) Free(shape);
    for (World* world : state().deadWorlds) Free(world);
    state().deadBodies.clear();
    state().deadShapes.clear();
    state().deadWorlds.clear();
  }
};

// The opaque handles given to callers are the addresses of the objects here, so these casts undo
// the ones made at creation.
World* W(const NewtonWorld* world) { return reinterpret_cast<World*>(const_cast<NewtonWorld*>(world)); }
Body* B(const NewtonBody* body) { return reinterpret_cast<Body*>(const_cast<NewtonBody*>(body)); }
Collision* C(const NewtonCollision* shape) { return reinterpret_cast<Collision*>(const_cast<NewtonCollision*>(shape)); }

std::string Name(const void* object) { return NameOf(object); }
std::string Vec(const float* values) { return values ? FormatReals(values, 3) : "null"; }
std::string Mat(const float* values) { return values ? FormatReals(values, 16) : "null"; }

void Record(std::string call) { state().calls.push_back(std::move(call)); }

// Joins the parts with commas: "W1" and "B2" become "W1, B2".
std::string Args(std::initializer_list<std::string> parts) {
  std::string text;
  for (const std::string& part : parts) text += (text.empty() ? "" : ", ") + part;
  return text;
}

// Turns the function's own name into text, giving lines such as "NewtonDestroyBody(W1, B2)". It
// stands first in a function, so names are looked up before anything is freed.
#define RECORD(name, ...) Record(std::string(#name "(") + Args({__VA_ARGS__}) + ")")

// Drops one reference. A shape with one body starts at 2: the creator's release leaves 1, and the
// body's death brings it to 0 and frees it at once.
void ReleaseShape(Collision* shape) {
  // A dying world frees all its shapes itself.
  if (shape->world->destroying || --shape->references > 0) return;
  auto& shapes = shape->world->shapes;
  // Off the world's list before it is freed, or NewtonDestroy would queue it a second time.
  shapes.erase(std::remove(shapes.begin(), shapes.end(), shape), shapes.end());
  Free(shape);
  --state().liveCollisions;
}

// The caller must hold a CallDepth, since the body is only queued here and is freed when the
// outermost one ends.
void KillBody(Body* body) {
  // Ends the recursion when a destructor handler destroys its own body again.
  if (body->dead) return;
  body->dead = true;
  // Out of the world first, so that loops over the world's bodies that the
  // destructor handler starts do not find the dying body.
  auto& bodies = body->world->bodies;
  bodies.erase(std::remove(bodies.begin(), bodies.end(), body), bodies.end());
  // Runs while the body still holds its shape, so the handler can use both. It may even destroy
  // the world, which then stays in memory until the outermost call returns.
  if (body->destructor) body->destructor(reinterpret_cast<NewtonBody*>(body));
  ReleaseShape(body->shape);
  state().deadBodies.push_back(body);
  --state().liveBodies;
}

// Runs the callback for each body of the snapshot that is still alive,
// stopping when the world is being destroyed.
template <typename Visit>
void ForEachLiveBody(World* world, Visit visit) {
  // A copy, because the visits may add or remove bodies. Bodies created during the loop are not
  // visited by it.
  std::vector<Body*> snapshot = world->bodies;
  for (Body* body : snapshot) {
    if (world->destroying) return;
    if (!body->dead) visit(body);
  }
}

// Moves nothing. All force handlers run before the first transform handler, and each transform
// handler gets the matrix that was last set.
void DefaultUpdate(const NewtonWorld* world) {
  ForEachLiveBody(W(world), [](Body* body) {
    if (body->forceAndTorque) body->forceAndTorque(reinterpret_cast<NewtonBody*>(body));
  });
  // Takes a new snapshot, so a body created by a force handler gets its transform call in this
  // same update.
  ForEachLiveBody(W(world), [](Body* body) {
    if (body->transform) body->transform(reinterpret_cast<NewtonBody*>(body), body->matrix);
  });
}

}  // namespace

// Null and unknown addresses get a text of their own, so a bad handle shows up in the log.
std::string NameOf(const void* object) {
  if (!object) return "null";
  auto found = state().names.find(object);
  return found == state().names.end() ? "?" : found->second;
}

// Returns the log itself, so a test can clear it between steps.
std::vector<std::string>& Calls() { return state().calls; }

// Numbering starts again, so the next world is W1. Objects still alive keep their names and stay
// in the live counts.
void Reset() {
  state().calls.clear();
  state().worldCount = state().bodyCount = state().collisionCount = 0;
  state().answers = Answers{};
  state().updateHook = nullptr;
}

std::vector<std::string> CallsNamed(const std::string& prefix) {
  std::vector<std::string> found;
  for (const std::string& call : state().calls) {
    // Matches just at the start of the line. "NewtonCreate" also finds NewtonCreateBox;
    // "NewtonCreate(" does not.
    if (call.rfind(prefix, 0) == 0) found.push_back(call);
  }
  return found;
}

// Changes made through this reference apply to the calls that follow.
Answers& answers() { return state().answers; }
int LiveWorlds() { return state().liveWorlds; }
int LiveBodies() { return state().liveBodies; }
int LiveCollisions() { return state().liveCollisions; }

// Fires the handler outside an update and records nothing itself. The CallDepth keeps the body in
// memory if the handler destroys it. The other Raise functions work the same way.
void RaiseForceAndTorque(const NewtonBody* body) {
  CallDepth depth;
  if (B(body)->forceAndTorque) B(body)->forceAndTorque(body);
}

void RaiseTransform(const NewtonBody* body, const float* matrix) {
  CallDepth depth;
  if (B(body)->transform) B(body)->transform(body, matrix);
}

void RaiseActivation(const NewtonBody* body, unsigned state) {
  CallDepth depth;
  if (B(body)->activation) B(body)->activation(body, state);
}

void RaiseLeaveWorld(const NewtonBody* body) {
  CallDepth depth;
  if (B(body)->world->leaveWorld) B(body)->world->leaveWorld(body);
}

// The hook replaces the default handler calls altogether; an empty function brings them back.
void SetUpdateHook(std::function<void(const NewtonWorld*)> hook) { state().updateHook = std::move(hook); }

}  // namespace fake_newton

using namespace fake_newton;

extern "C" {

NewtonWorld* NewtonCreate(NewtonAllocMemory allocate, NewtonFreeMemory release) {
  RECORD(NewtonCreate, allocate ? "allocator" : "null", release ? "allocator" : "null");
  // Tested after the recording, so a refused creation still appears in the log and uses up no
  // number.
  if (state().answers.failCreation) return nullptr;
  auto* world = new World();
  state().names[world] = "W" + std::to_string(++state().worldCount);
  ++state().liveWorlds;
  return reinterpret_cast<NewtonWorld*>(world);
}

void NewtonDestroy(const NewtonWorld* world) {
  RECORD(NewtonDestroy, Name(world));
  World* w = W(world);
  // A destructor handler may destroy the world again while it is already going down; the second
  // call is just recorded.
  if (w->destroying) return;
  CallDepth depth;
  // Set before the bodies die, so that ReleaseShape leaves the shapes alone and handlers can
  // create nothing new. The loop below ends because KillBody takes each body off the list.
  w->destroying = true;
  while (!w->bodies.empty()) KillBody(w->bodies.front());
  // Freed when the outermost call returns: a body whose destructor handler
  // destroyed the world still holds its shape.
  for (Collision* shape : w->shapes) state().deadShapes.push_back(shape);
  // Counted as gone now, although the memory lasts until the outermost call returns.
  state().liveCollisions -= static_cast<int>(w->shapes.size());
  w->shapes.clear();
  state().deadWorlds.push_back(w);
  --state().liveWorlds;
}

void NewtonDestroyAllBodies(const NewtonWorld* world) {
  RECORD(NewtonDestroyAllBodies, Name(world));
  CallDepth depth;
  // A copy, as KillBody shortens the list. A body that an earlier handler already destroyed is
  // skipped by its dead flag, and one created by a handler survives.
  std::vector<Body*> snapshot = W(world)->bodies;
  for (Body* body : snapshot) KillBody(body);
}

void NewtonUpdate(const NewtonWorld* world, dFloat timestep) {
  RECORD(NewtonUpdate, Name(world), FormatReal(timestep));
  World* w = W(world);
  if (w->updating || w->destroying) return;
  // Keeps the world in memory if a handler destroys it, as updating is still written after the
  // handlers return.
  CallDepth depth;
  w->updating = true;
  if (state().updateHook) {
    state().updateHook(world);
  } else {
    DefaultUpdate(world);
  }
  w->updating = false;
}

dFloat NewtonGetTimeStep(const NewtonWorld* world) {
  RECORD(NewtonGetTimeStep, Name(world));
  // The answer the test has set, not the step last passed to NewtonUpdate.
  return state().answers.timeStep;
}

// Like the settings that follow, this is recorded and changes nothing in the world.
void NewtonSetPlatformArchitecture(const NewtonWorld* world, int mode) {
  RECORD(NewtonSetPlatformArchitecture, Name(world), std::to_string(mode));
}
void NewtonSetSolverModel(const NewtonWorld* world, int model) {
  RECORD(NewtonSetSolverModel, Name(world), std::to_string(model));
}
void NewtonSetFrictionModel(const NewtonWorld* world, int model) {
  RECORD(NewtonSetFrictionModel, Name(world), std::to_string(model));
}
void NewtonSetMinimumFrameRate(const NewtonWorld* world, dFloat frameRate) {
  RECORD(NewtonSetMinimumFrameRate, Name(world), FormatReal(frameRate));
}
void NewtonSetWorldSize(const NewtonWorld* world, const dFloat* minPoint, const dFloat* maxPoint) {
  RECORD(NewtonSetWorldSize, Name(world), Vec(minPoint), Vec(maxPoint));
}
void NewtonWorldFreezeBody(const NewtonWorld* world, const NewtonBody* body) {
  RECORD(NewtonWorldFreezeBody, Name(world), Name(body));
}
void NewtonWorldUnfreezeBody(const NewtonWorld* world, const NewtonBody* body) {
  RECORD(NewtonWorldUnfreezeBody, Name(world), Name(body));
}
int NewtonWorldGetVersion(const NewtonWorld* world) {
  RECORD(NewtonWorldGetVersion, Name(world));
  return state().answers.version;
}
void NewtonWorldSetUserData(const NewtonWorld* world, void* userData) {
  // Pointers differ from run to run, so the log tells just whether one was given.
  RECORD(NewtonWorldSetUserData, Name(world), userData ? "record" : "null");
  W(world)->userData = userData;
}
// Not recorded, so reading user data leaves no line in the log.
void* NewtonWorldGetUserData(const NewtonWorld* world) { return W(world)->userData; }

void NewtonSetBodyLeaveWorldEvent(const NewtonWorld* world, NewtonBodyLeaveWorld callback) {
  RECORD(NewtonSetBodyLeaveWorldEvent, Name(world), callback ? "callback" : "null");
  // NewtonUpdate does not fire this; a test does so with RaiseLeaveWorld.
  W(world)->leaveWorld = callback;
}

void NewtonWorldForEachBodyDo(const NewtonWorld* world, NewtonBodyIterator callback) {
  RECORD(NewtonWorldForEachBodyDo, Name(world), callback ? "callback" : "null");
  // Bodies the callback destroys stay in memory until the loop is over.
  CallDepth depth;
  ForEachLiveBody(W(world), [callback](Body* body) { callback(reinterpret_cast<NewtonBody*>(body)); });
}

// Visits the bodies whose position lies in the box the corners span.
void NewtonWorldForEachBodyInAABBDo(const NewtonWorld* world, const dFloat* p0, const dFloat* p1,
                                    NewtonBodyIterator callback) {
  RECORD(NewtonWorldForEachBodyInAABBDo, Name(world), Vec(p0), Vec(p1), callback ? "callback" : "null");
  CallDepth depth;
  ForEachLiveBody(W(world), [&](Body* body) {
    for (int axis = 0; axis < 3; ++axis) {
      float position = body->matrix[12 + axis];
      // Min and max let the corners come in either order, and the bounds count as inside: with
      // corners at x = 2 and x = -2, a body at x = 2 passes this axis. The return goes on to the
      // next body.
      if (position < std::min(p0[axis], p1[axis]) || position > std::max(p0[axis], p1[axis])) return;
    }
    callback(reinterpret_cast<NewtonBody*>(body));
  });
}

int NewtonMaterialGetDefaultGroupID(const NewtonWorld* world) {
  RECORD(NewtonMaterialGetDefaultGroupID, Name(world));
  // Group 0 exists without being created, so created groups start at 1.
  return 0;
}
int NewtonMaterialCreateGroupID(const NewtonWorld* world) {
  RECORD(NewtonMaterialCreateGroupID, Name(world));
  return ++W(world)->groups;
}
void NewtonMaterialDestroyAllGroupID(const NewtonWorld* world) {
  RECORD(NewtonMaterialDestroyAllGroupID, Name(world));
  // The next group created gets 1 again.
  W(world)->groups = 0;
}
void NewtonMaterialSetDefaultSoftness(const NewtonWorld* world, int id0, int id1, dFloat value) {
  RECORD(NewtonMaterialSetDefaultSoftness, Name(world), std::to_string(id0), std::to_string(id1), FormatReal(value));
}
void NewtonMaterialSetDefaultElasticity(const NewtonWorld* world, int id0, int id1, dFloat elasticCoef) {
  RECORD(NewtonMaterialSetDefaultElasticity, Name(world), std::to_string(id0), std::to_string(id1),
         FormatReal(elasticCoef));
}
void NewtonMaterialSetDefaultCollidable(const NewtonWorld* world, int id0, int id1, int stateValue) {
  RECORD(NewtonMaterialSetDefaultCollidable, Name(world), std::to_string(id0), std::to_string(id1),
         std::to_string(stateValue));
}
void NewtonMaterialSetContinuousCollisionMode(const NewtonWorld* world, int id0, int id1, int stateValue) {
  RECORD(NewtonMaterialSetContinuousCollisionMode, Name(world), std::to_string(id0), std::to_string(id1),
         std::to_string(stateValue));
}
void NewtonMaterialSetDefaultFriction(const NewtonWorld* world, int id0, int id1, dFloat staticFriction,
                                      dFloat kineticFriction) {
  RECORD(NewtonMaterialSetDefaultFriction, Name(world), std::to_string(id0), std::to_string(id1),
         FormatReal(staticFriction), FormatReal(kineticFriction));
}

// Shared by the shape functions, which record their own arguments first; the dimensions are not
// kept. The new shape starts with the creator's reference.
static NewtonCollision* NewShape(const NewtonWorld* world) {
  if (state().answers.failCreation || W(world)->destroying) return nullptr;
  auto* shape = new Collision{W(world), 1};
  W(world)->shapes.push_back(shape);
  state().names[shape] = "C" + std::to_string(++state().collisionCount);
  ++state().liveCollisions;
  return reinterpret_cast<NewtonCollision*>(shape);
}

NewtonCollision* NewtonCreateNull(const NewtonWorld* world) {
  RECORD(NewtonCreateNull, Name(world));
  return NewShape(world);
}
NewtonCollision* NewtonCreateSphere(const NewtonWorld* world, dFloat radiusX, dFloat radiusY, dFloat radiusZ,
                                    const dFloat* offsetMatrix) {
  RECORD(NewtonCreateSphere, Name(world), FormatReal(radiusX), FormatReal(radiusY), FormatReal(radiusZ),
         Mat(offsetMatrix));
  return NewShape(world);
}
NewtonCollision* NewtonCreateBox(const NewtonWorld* world, dFloat dx, dFloat dy, dFloat dz,
                                 const dFloat* offsetMatrix) {
  RECORD(NewtonCreateBox, Name(world), FormatReal(dx), FormatReal(dy), FormatReal(dz), Mat(offsetMatrix));
  return NewShape(world);
}
// Gives up the creator's reference. Bodies that use the shape keep it alive.
void NewtonReleaseCollision(const NewtonWorld* world, const NewtonCollision* collision) {
  RECORD(NewtonReleaseCollision, Name(world), Name(collision));
  ReleaseShape(C(collision));
}

NewtonBody* NewtonCreateBody(const NewtonWorld* world, const NewtonCollision* collision) {
  RECORD(NewtonCreateBody, Name(world), Name(collision));
  if (state().answers.failCreation || W(world)->destroying) return nullptr;
  auto* body = new Body{W(world), C(collision)};
  // The body's own reference, given back by KillBody or when the body changes its shape.
  ++C(collision)->references;
  W(world)->bodies.push_back(body);
  state().names[body] = "B" + std::to_string(++state().bodyCount);
  ++state().liveBodies;
  return reinterpret_cast<NewtonBody*>(body);
}

void NewtonDestroyBody(const NewtonWorld* world, const NewtonBody* body) {
  RECORD(NewtonDestroyBody, Name(world), Name(body));
  CallDepth depth;
  // Works on the world stored in the body; the world argument is just recorded.
  KillBody(B(body));
}

NewtonWorld* NewtonBodyGetWorld(const NewtonBody* body) { return reinterpret_cast<NewtonWorld*>(B(body)->world); }
void NewtonBodySetUserData(const NewtonBody* body, void* userData) {
  RECORD(NewtonBodySetUserData, Name(body), userData ? "record" : "null");
  B(body)->userData = userData;
}
void* NewtonBodyGetUserData(const NewtonBody* body) { return B(body)->userData; }

void NewtonBodySetMatrix(const NewtonBody* body, const dFloat* matrix) {
  RECORD(NewtonBodySetMatrix, Name(body), Mat(matrix));
  // Copies all 16 reals, so the caller's array may go away afterwards. The transform handler is
  // not called.
  std::memcpy(B(body)->matrix, matrix, sizeof B(body)->matrix);
}
// Has the same effect as NewtonBodySetMatrix and differs just in the name recorded.
void NewtonBodySetMatrixRecursive(const NewtonBody* body, const dFloat* matrix) {
  RECORD(NewtonBodySetMatrixRecursive, Name(body), Mat(matrix));
  std::memcpy(B(body)->matrix, matrix, sizeof B(body)->matrix);
}
void NewtonBodyGetMatrix(const NewtonBody* body, dFloat* matrix) {
  RECORD(NewtonBodyGetMatrix, Name(body));
  std::memcpy(matrix, B(body)->matrix, sizeof B(body)->matrix);
}
void NewtonBodySetMassMatrix(const NewtonBody* body, dFloat mass, dFloat Ixx, dFloat Iyy, dFloat Izz) {
  RECORD(NewtonBodySetMassMatrix, Name(body), FormatReal(mass), FormatReal(Ixx), FormatReal(Iyy), FormatReal(Izz));
  // Mass first, then the three inertias, the order in which NewtonBodyGetMassMatrix reads them
  // back.
  float values[4] = {mass, Ixx, Iyy, Izz};
  std::memcpy(B(body)->mass, values, sizeof values);
}
void NewtonBodyGetMassMatrix(const NewtonBody* body, dFloat* mass, dFloat* Ixx, dFloat* Iyy, dFloat* Izz) {
  RECORD(NewtonBodyGetMassMatrix, Name(body));
  *mass = B(body)->mass[0];
  *Ixx = B(body)->mass[1];
  *Iyy = B(body)->mass[2];
  *Izz = B(body)->mass[3];
}

// Each use defines one whole function that just records its vector. The name is filled in before
// RECORD expands, so the log shows the real function's name.
#define FAKE_VECTOR_CALL(name) \
  void name(const NewtonBody* body, const dFloat* vector) { RECORD(name, Name(body), Vec(vector)); }
FAKE_VECTOR_CALL(NewtonBodyAddForce)
FAKE_VECTOR_CALL(NewtonBodyAddTorque)
FAKE_VECTOR_CALL(NewtonBodySetOmega)
FAKE_VECTOR_CALL(NewtonBodySetVelocity)
FAKE_VECTOR_CALL(NewtonBodySetForce)
FAKE_VECTOR_CALL(NewtonBodySetTorque)
FAKE_VECTOR_CALL(NewtonBodySetCentreOfMass)
FAKE_VECTOR_CALL(NewtonBodySetAngularDamping)

#define FAKE_SWITCH_CALL(name) \
  void name(const NewtonBody* body, int value) { RECORD(name, Name(body), std::to_string(value)); }
FAKE_SWITCH_CALL(NewtonBodySetContinuousCollisionMode)
FAKE_SWITCH_CALL(NewtonBodySetJointRecursiveCollision)
FAKE_SWITCH_CALL(NewtonBodyCoriolisForcesMode)
FAKE_SWITCH_CALL(NewtonBodySetAutoFreeze)

void NewtonBodySetLinearDamping(const NewtonBody* body, dFloat linearDamp) {
  RECORD(NewtonBodySetLinearDamping, Name(body), FormatReal(linearDamp));
}
void NewtonBodySetCollision(const NewtonBody* body, const NewtonCollision* collision) {
  RECORD(NewtonBodySetCollision, Name(body), Name(collision));
  // Taken before the old reference is dropped. If the body is given the shape it already has, with
  // 1 reference, the other order would reach 0 and free it.
  ++C(collision)->references;
  ReleaseShape(B(body)->shape);
  B(body)->shape = C(collision);
}
void NewtonBodySetFreezeTreshold(const NewtonBody* body, dFloat freezeSpeed2, dFloat freezeOmega2, int framesCount) {
  RECORD(NewtonBodySetFreezeTreshold, Name(body), FormatReal(freezeSpeed2), FormatReal(freezeOmega2),
         std::to_string(framesCount));
}

// The handler is run by the default update and by RaiseTransform. Null removes it.
void NewtonBodySetTransformCallback(const NewtonBody* body, NewtonSetTransform callback) {
  RECORD(NewtonBodySetTransformCallback, Name(body), callback ? "callback" : "null");
  B(body)->transform = callback;
}
void NewtonBodySetDestructorCallback(const NewtonBody* body, NewtonBodyDestructor callback) {
  RECORD(NewtonBodySetDestructorCallback, Name(body), callback ? "callback" : "null");
  // Run once for the body, from KillBody, whichever call destroys it.
  B(body)->destructor = callback;
}
void NewtonBodySetAutoactiveCallback(const NewtonBody* body, NewtonBodyActivationState callback) {
  RECORD(NewtonBodySetAutoactiveCallback, Name(body), callback ? "callback" : "null");
  // Updates do not fire this one; RaiseActivation does.
  B(body)->activation = callback;
}
void NewtonBodySetForceAndTorqueCallback(const NewtonBody* body, NewtonApplyForceAndTorque callback) {
  RECORD(NewtonBodySetForceAndTorqueCallback, Name(body), callback ? "callback" : "null");
  // Run in the first pass of the default update, and by RaiseForceAndTorque.
  B(body)->forceAndTorque = callback;
}

}  // extern "C"
