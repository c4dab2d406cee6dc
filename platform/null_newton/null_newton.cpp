// A physics library whose functions do nothing beyond what the plug-in needs
// to run: bodies keep their user data, matrix, world and callbacks, and an
// update raises the force-and-torque and transform events of every body.
// Worlds and bodies come from fixed pools, so the library never allocates
// and every allocation a benchmark counts is the plug-in's.
#include <cstddef>
#include <cstring>

#include "physics/newton.h"

// Serves each body from a static array and threads it through one of two lists: its world's doubly
// linked list while it lives, or the singly linked free list once destroyed. Creation takes a
// slot, clears it and puts it at the head of the world's list; an update walks that list;
// destruction runs the destructor callback, unlinks the body and returns the slot. The pool is
// shared by all worlds, so bodies destroyed in one can be handed out again in another.
struct NewtonBody {
  void* userData;
  NewtonWorld* world;
  NewtonBody* next;  // in the world's list, or in the free list
  NewtonBody* previous;
  NewtonSetTransform transform;
  NewtonBodyDestructor destructor;
  NewtonApplyForceAndTorque forceAndTorque;
  float matrix[16];
};

struct NewtonWorld {
  void* userData;
  NewtonBody* first;
  bool inUse;
};

struct NewtonCollision {
  int unused;
};

namespace {

// 1 << 18 is 262144 bodies, shared by the worlds together rather than held by each.
constexpr std::size_t kBodyCount = 1 << 18;
constexpr std::size_t kWorldCount = 16;

NewtonBody bodies[kBodyCount];
NewtonWorld worlds[kWorldCount];
NewtonCollision sharedShape;
// Null at start, as static storage is zeroed, so the first bodies come straight from the array.
NewtonBody* freeBodies;
// Never goes down: after three creations and one destruction it is still 3, and the destroyed slot
// is reached through freeBodies instead.
std::size_t bodiesHanded;  // bodies[0, bodiesHanded) have left the pool once

constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

NewtonWorld* Mutable(const NewtonWorld* world) { return const_cast<NewtonWorld*>(world); }
NewtonBody* Mutable(const NewtonBody* body) { return const_cast<NewtonBody*>(body); }

// Reuses the slot destroyed last before touching a new one, and returns null when both sources are
// used up. A reused slot still holds its free-list link, so the caller has to clear the body
// before linking it.
NewtonBody* TakeBody() {
  if (freeBodies) {
    NewtonBody* body = freeBodies;
    freeBodies = body->next;
    return body;
  }
  return bodiesHanded < kBodyCount ? &bodies[bodiesHanded++] : nullptr;
}

// The head has no previous, so the world's first pointer is moved on instead. The body's own links
// are left as they were; Destroy clears them afterwards.
void Unlink(NewtonBody* body) {
  NewtonWorld* world = body->world;
  if (body->previous) body->previous->next = body->next;
  if (body->next) body->next->previous = body->previous;
  if (world->first == body) world->first = body->next;
}

void Destroy(NewtonBody* body) {
  // Runs while the body is still linked and intact, so the callback can read its user data, matrix
  // and world.
  if (body->destructor) body->destructor(body);
  Unlink(body);
  *body = NewtonBody{};
  // Set after the body is cleared, since clearing would wipe the link, and after Unlink, which
  // still needs the old one.
  body->next = freeBodies;
  freeBodies = body;
}

}  // namespace

extern "C" {

NewtonWorld* NewtonCreate(NewtonAllocMemory, NewtonFreeMemory) {
  for (NewtonWorld& world : worlds) {
    if (!world.inUse) {
      // Resets what an earlier world left in the slot: no user data, an empty list, in use. When
      // all 16 are in use the result is null.
      world = NewtonWorld{nullptr, nullptr, true};
      return &world;
    }
  }
  return nullptr;
}

// Reads the head afresh each time, because Destroy moves it on. Bodies go newest first, and one
// created by a destructor callback meanwhile is destroyed too.
void NewtonDestroyAllBodies(const NewtonWorld* world) {
  while (world->first) Destroy(world->first);
}

void NewtonDestroy(const NewtonWorld* world) {
  NewtonDestroyAllBodies(world);
  // Given back only after the destructor callbacks have run, so that a world created in one of
  // them cannot take this slot.
  Mutable(world)->inUse = false;
}

// The transform event gets the matrix from the stack, as a library that
// writes it out for the event does.
void NewtonUpdate(const NewtonWorld* world, dFloat) {
  // New bodies join at the head, behind the walk, so a body created by a callback gets its first
  // events in the next update.
  for (NewtonBody* body = world->first; body; body = body->next) {
    if (body->forceAndTorque) body->forceAndTorque(body);
    if (body->transform) {
      float matrix[16];
      // Copied after the force event, so a matrix set in that event is already the one reported.
      // Changes made to the copy do not reach the body.
      std::memcpy(matrix, body->matrix, sizeof matrix);
      body->transform(body, matrix);
    }
  }
}

// Fixed at a sixtieth of a second, whatever step the update was given.
dFloat NewtonGetTimeStep(const NewtonWorld*) { return 1.0f / 60.0f; }
void NewtonSetPlatformArchitecture(const NewtonWorld*, int) {}
void NewtonSetSolverModel(const NewtonWorld*, int) {}
void NewtonSetFrictionModel(const NewtonWorld*, int) {}
void NewtonSetMinimumFrameRate(const NewtonWorld*, dFloat) {}
void NewtonSetWorldSize(const NewtonWorld*, const dFloat*, const dFloat*) {}
void NewtonWorldFreezeBody(const NewtonWorld*, const NewtonBody*) {}
void NewtonWorldUnfreezeBody(const NewtonWorld*, const NewtonBody*) {}
int NewtonWorldGetVersion(const NewtonWorld*) { return 0; }
void NewtonWorldSetUserData(const NewtonWorld* world, void* userData) { Mutable(world)->userData = userData; }
void* NewtonWorldGetUserData(const NewtonWorld* world) { return world->userData; }
void NewtonSetBodyLeaveWorldEvent(const NewtonWorld*, NewtonBodyLeaveWorld) {}
void NewtonWorldForEachBodyDo(const NewtonWorld*, NewtonBodyIterator) {}
void NewtonWorldForEachBodyInAABBDo(const NewtonWorld*, const dFloat*, const dFloat*, NewtonBodyIterator) {}

int NewtonMaterialGetDefaultGroupID(const NewtonWorld*) { return 0; }
// Every group is the default group 0, as no material settings are kept to tell groups apart.
int NewtonMaterialCreateGroupID(const NewtonWorld*) { return 0; }
void NewtonMaterialDestroyAllGroupID(const NewtonWorld*) {}
void NewtonMaterialSetDefaultSoftness(const NewtonWorld*, int, int, dFloat) {}
void NewtonMaterialSetDefaultElasticity(const NewtonWorld*, int, int, dFloat) {}
void NewtonMaterialSetDefaultCollidable(const NewtonWorld*, int, int, int) {}
void NewtonMaterialSetContinuousCollisionMode(const NewtonWorld*, int, int, int) {}
void NewtonMaterialSetDefaultFriction(const NewtonWorld*, int, int, dFloat, dFloat) {}

// All shapes are one static object, so creation cannot fail and release has nothing to free.
NewtonCollision* NewtonCreateNull(const NewtonWorld*) { return &sharedShape; }
NewtonCollision* NewtonCreateSphere(const NewtonWorld*, dFloat, dFloat, dFloat, const dFloat*) { return &sharedShape; }
NewtonCollision* NewtonCreateBox(const NewtonWorld*, dFloat, dFloat, dFloat, const dFloat*) { return &sharedShape; }
void NewtonReleaseCollision(const NewtonWorld*, const NewtonCollision*) {}

NewtonBody* NewtonCreateBody(const NewtonWorld* world, const NewtonCollision*) {
  NewtonBody* body = TakeBody();
  if (!body) return nullptr;
  *body = NewtonBody{};
  body->world = Mutable(world);
  std::memcpy(body->matrix, kIdentity, sizeof kIdentity);
  // The cleared body already has a null previous, as the head must. Creating A and then B gives
  // the list B, A, with A's previous set to B.
  body->next = world->first;
  if (body->next) body->next->previous = body;
  Mutable(world)->first = body;
  return body;
}

void NewtonDestroyBody(const NewtonWorld*, const NewtonBody* body) { Destroy(Mutable(body)); }
NewtonWorld* NewtonBodyGetWorld(const NewtonBody* body) { return body->world; }
void NewtonBodySetUserData(const NewtonBody* body, void* userData) { Mutable(body)->userData = userData; }
void* NewtonBodyGetUserData(const NewtonBody* body) { return body->userData; }
void NewtonBodySetMatrix(const NewtonBody* body, const dFloat* matrix) {
  // Copies 16 floats, 64 bytes, so the caller's array must hold a full matrix.
  std::memcpy(Mutable(body)->matrix, matrix, sizeof body->matrix);
}
void NewtonBodySetMatrixRecursive(const NewtonBody* body, const dFloat* matrix) { NewtonBodySetMatrix(body, matrix); }
void NewtonBodyGetMatrix(const NewtonBody* body, dFloat* matrix) {
  std::memcpy(matrix, body->matrix, sizeof body->matrix);
}
void NewtonBodySetMassMatrix(const NewtonBody*, dFloat, dFloat, dFloat, dFloat) {}
// Masses are not stored, but the four outputs are still written, so the caller never reads
// uninitialised values.
void NewtonBodyGetMassMatrix(const NewtonBody*, dFloat* mass, dFloat* Ixx, dFloat* Iyy, dFloat* Izz) {
  *mass = *Ixx = *Iyy = *Izz = 0.0f;
}
void NewtonBodyAddForce(const NewtonBody*, const dFloat*) {}
void NewtonBodyAddTorque(const NewtonBody*, const dFloat*) {}
void NewtonBodySetOmega(const NewtonBody*, const dFloat*) {}
void NewtonBodySetVelocity(const NewtonBody*, const dFloat*) {}
void NewtonBodySetForce(const NewtonBody*, const dFloat*) {}
void NewtonBodySetTorque(const NewtonBody*, const dFloat*) {}
void NewtonBodySetCentreOfMass(const NewtonBody*, const dFloat*) {}
void NewtonBodySetLinearDamping(const NewtonBody*, dFloat) {}
void NewtonBodySetAngularDamping(const NewtonBody*, const dFloat*) {}
void NewtonBodySetContinuousCollisionMode(const NewtonBody*, int) {}
void NewtonBodySetJointRecursiveCollision(const NewtonBody*, int) {}
void NewtonBodyCoriolisForcesMode(const NewtonBody*, int) {}
void NewtonBodySetCollision(const NewtonBody*, const NewtonCollision*) {}
void NewtonBodySetAutoFreeze(const NewtonBody*, int) {}
void NewtonBodySetFreezeTreshold(const NewtonBody*, dFloat, dFloat, int) {}

// Replaces the earlier callback; null turns the event off, since the update tests for it.
void NewtonBodySetTransformCallback(const NewtonBody* body, NewtonSetTransform callback) {
  Mutable(body)->transform = callback;
}
void NewtonBodySetDestructorCallback(const NewtonBody* body, NewtonBodyDestructor callback) {
  Mutable(body)->destructor = callback;
}
void NewtonBodySetAutoactiveCallback(const NewtonBody*, NewtonBodyActivationState) {}
void NewtonBodySetForceAndTorqueCallback(const NewtonBody* body, NewtonApplyForceAndTorque callback) {
  Mutable(body)->forceAndTorque = callback;
}

}  // extern "C"
