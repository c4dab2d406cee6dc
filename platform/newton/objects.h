// The library's own objects behind the opaque handles of physics/newton.h:
// worlds, bodies and collision shapes, each built on Bullet.
#pragma once

#include <btBulletDynamicsCommon.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "physics/newton.h"

namespace newton {

inline constexpr int kVersion = 153;
inline constexpr float kMinimumMass = 0.001f;
inline constexpr float kMinimumInertia = 0.001f;
inline constexpr float kMinimumSize = 0.001f;
// Larger shapes overflow the collision arithmetic of bodies that touch them.
inline constexpr float kMaximumSize = 10000.0f;
inline constexpr float kDefaultWorldExtent = 100.0f;
inline constexpr float kLowestFrameRate = 60.0f;
inline constexpr float kHighestFrameRate = 1000.0f;
// One update simulates at most this much time, so that one call cannot run
// away with a huge time step.
inline constexpr float kLongestUpdate = 1.0f;

// Softness s in [0.01, 1] sets how a contact yields. Its ERP, the share of
// a penetration removed per sub-step, is 1 + 0.2·log10(s): 0.6, 0.8 and 1
// for 0.01, 0.1 and 1.
inline float ContactErp(float softness) { return 1.0f + 0.2f * std::log10(softness); }

// The defaults of a pair of material groups, with their clamps applied.
struct Material {
  float softness = 0.1f;
  float contactErp = ContactErp(0.1f);  // of the softness, kept for every new contact
  float elasticity = 0.4f;
  float staticFriction = 0.9f;
  float kineticFriction = 0.5f;
  bool frictionless = false;
  bool collidable = true;
  bool continuous = true;
};

// Bullet's world with the library's continuous collision: the swept sphere
// starts at the centre of the body's shape rather than at its centre of mass,
// so that shapes with an offset and bodies with a shifted centre of mass are
// swept where they are.
class SimulationWorld final : public btDiscreteDynamicsWorld {
 public:
  using btDiscreteDynamicsWorld::btDiscreteDynamicsWorld;

  // Bullet finds a body in its list of non-static bodies by a linear search
  // on removal, even for a static body that is not in it, which made
  // building a world quadratic. Each body keeps its index in that list
  // instead; the list changes exactly as Bullet's own removal changes it.
  void addRigidBody(btRigidBody* body) override;
  void addRigidBody(btRigidBody* body, int group, int mask) override;
  void removeRigidBody(btRigidBody* body) override;

 protected:
  void integrateTransforms(btScalar timeStep) override;
  void createPredictiveContacts(btScalar timeStep) override;
};

// Applies the collidable flag of the material pair on top of Bullet's own
// group and mask test.
class CollidableFilter final : public btOverlapFilterCallback {
 public:
  explicit CollidableFilter(NewtonWorld* world) : world_(world) {}
  bool needBroadphaseCollision(btBroadphaseProxy* proxy0, btBroadphaseProxy* proxy1) const override;

 private:
  NewtonWorld* world_;
};

}  // namespace newton

namespace newton {

// Bullet's pools of contact manifolds and collision algorithms. Its default
// of 4096 each costs every world over 4 MB and 5 ms to create; beyond the
// pools Bullet allocates from the heap, which a busy world barely notices.
inline btDefaultCollisionConstructionInfo CollisionPools() {
  btDefaultCollisionConstructionInfo info;
  info.m_defaultMaxPersistentManifoldPoolSize = 256;
  info.m_defaultMaxCollisionAlgorithmPoolSize = 256;
  return info;
}

}  // namespace newton

struct NewtonCollision {
  NewtonWorld* world = nullptr;
  // The shape in its own frame; null for the null shape, which uses empty.
  std::unique_ptr<btConvexShape> centred;
  std::unique_ptr<btCollisionShape> empty;
  // The centred shape moved by the offset matrix, when there is one.
  std::unique_ptr<btConvexShape> placed;
  btTransform offset = btTransform::getIdentity();
  float smallestHalfExtent = 0;
  std::size_t slot = 0;  // index in the world's list of shapes
  int bodyReferences = 0;
  bool heldByProgram = true;

  btCollisionShape* Shape() const {
    if (placed) return placed.get();
    if (centred) return centred.get();
    return empty.get();
  }
};

struct NewtonBody {
  NewtonWorld* world = nullptr;
  NewtonCollision* collision = nullptr;
  // The shape moved so that the centre of mass is Bullet's body origin, when
  // the centre of mass is not at the body's origin.
  std::unique_ptr<btConvexShape> shifted;
  std::unique_ptr<btRigidBody> rigid;
  std::uint64_t serial = 0;
  std::size_t slot = 0;     // index in the world's list of bodies
  int nonStaticIndex = -1;  // index in Bullet's list of non-static bodies, or -1
  void* userData = nullptr;

  NewtonSetTransform transformCallback = nullptr;
  NewtonBodyDestructor destructorCallback = nullptr;
  NewtonBodyActivationState activationCallback = nullptr;
  NewtonApplyForceAndTorque forceCallback = nullptr;

  // What the program set; a static body has mass 0.
  float mass = 0;
  btVector3 inertia{0, 0, 0};
  btVector3 centreOfMass{0, 0, 0};

  // The force and torque sums of the sub-step, filled by the force callback.
  btVector3 force{0, 0, 0};
  btVector3 torque{0, 0, 0};

  float linearDamping = 0.1f;
  btVector3 angularDamping{0.1f, 0.1f, 0.1f};
  // The factors that the damping leaves of the speeds over a sub-step of
  // dampingStep seconds; worked out again when the sub-step or the damping
  // changes, since the power function is costly beside the rest of a body's
  // sub-step.
  btScalar dampingStep = 0;
  btScalar linearFactor = 1;
  btVector3 angularFactor{1, 1, 1};
  bool continuous = false;
  bool coriolis = false;
  bool jointRecursiveCollision = true;

  bool autoFreeze = true;
  float freezeSpeed2 = 0.01f;
  float freezeOmega2 = 0.01f;
  int freezeFrames = 10;
  int restFrames = 0;  // consecutive sub-steps under the thresholds

  bool inSimulation = false;  // added to Bullet's world
  bool pending = false;       // created during a sub-step, added after it
  bool outside = false;       // left the world box
  bool destroyed = false;

  btTransform reportedTransform = btTransform::getIdentity();    // the last transform event's
  btTransform transformBeforeStep = btTransform::getIdentity();  // of the centre of mass
  btVector3 velocityAfterStep{0, 0, 0};                          // after the last sub-step the body took part in
  btVector3 omegaAfterStep{0, 0, 0};

  bool IsDynamic() const { return mass > 0; }
};

namespace newton {

// What the passes of every sub-step read of a body, kept per slot in one
// contiguous array so that they do not visit the bodies that are asleep.
struct BodyState {
  // The rigid body while the body is dynamic and in Bullet's world, else null.
  btRigidBody* simulated = nullptr;
  // The state the program was last told. Outside Bullet's step every
  // change of a body's activity is reported at once, so this is the body's
  // activity there, and the passes need not look at the rigid body of one
  // reported asleep.
  bool reportedActive = false;
  bool awake = false;  // active when the last sub-step ended
  // Active in a sub-step since its transform was last compared with the
  // one last reported; only such a body can have moved.
  bool moved = false;
};

// A body active after a sub-step, with what the freezing of its island needs.
struct ActiveBody {
  NewtonBody* body;
  int island;    // Bullet's island tag
  bool resting;  // may freeze, and has rested for its frame count
};

}  // namespace newton

struct NewtonWorld {
  NewtonWorld();
  ~NewtonWorld();

  btDefaultCollisionConfiguration configuration{newton::CollisionPools()};
  btCollisionDispatcher dispatcher{&configuration};
  btDbvtBroadphase broadphase;
  btSequentialImpulseConstraintSolver solver;
  newton::SimulationWorld dynamics{&dispatcher, &broadphase, &solver, &configuration};
  newton::CollidableFilter filter{this};

  // Bodies in creation order; a destroyed body leaves a null until the list
  // is compacted outside every event.
  std::vector<NewtonBody*> bodies;
  std::vector<newton::BodyState> states;  // per slot of bodies
  std::size_t holes = 0;
  std::vector<NewtonBody*> dead;     // destroyed, freed when the world settles
  std::vector<NewtonBody*> pending;  // created during a sub-step
  // Scratch lists of a sub-step, kept so that stepping does not allocate.
  std::vector<NewtonBody*> joining;
  std::vector<newton::ActiveBody> active;
  std::vector<NewtonBody*> leaving;
  std::vector<unsigned char> islandsAtRest;  // by Bullet's island tag
  std::vector<NewtonCollision*> shapes;
  std::uint64_t nextSerial = 1;

  btVector3 boxMin{-newton::kDefaultWorldExtent, -newton::kDefaultWorldExtent, -newton::kDefaultWorldExtent};
  btVector3 boxMax{newton::kDefaultWorldExtent, newton::kDefaultWorldExtent, newton::kDefaultWorldExtent};
  float minimumFrameRate = newton::kLowestFrameRate;
  float timeStep = 1.0f / newton::kLowestFrameRate;
  int solverModel = 0;
  int frictionModel = 0;
  int platformArchitecture = 2;
  void* userData = nullptr;
  NewtonBodyLeaveWorld leaveWorldCallback = nullptr;

  // How many calls that may run user code are open on this world.
  int depth = 0;
  bool stepping = false;  // inside Bullet's stepSimulation
  bool updated = false;   // stepped at least once
  bool destroyed = false;

  std::map<std::pair<int, int>, newton::Material> materials;
  int groupCount = 1;
};

namespace newton {

inline NewtonWorld* Mutable(const NewtonWorld* world) { return const_cast<NewtonWorld*>(world); }
inline NewtonBody* Mutable(const NewtonBody* body) { return const_cast<NewtonBody*>(body); }
inline NewtonCollision* Mutable(const NewtonCollision* collision) { return const_cast<NewtonCollision*>(collision); }

// A world that is alive and not being destroyed, or null.
inline NewtonWorld* LiveWorld(const NewtonWorld* world) {
  return world && !world->destroyed ? Mutable(world) : nullptr;
}
// A body that is alive, or null.
inline NewtonBody* LiveBody(const NewtonBody* body) { return body && !body->destroyed ? Mutable(body) : nullptr; }

// Keeps a world open while user code may run in it: bodies destroyed
// meanwhile are freed, and a world destroyed meanwhile is deleted, when the
// outermost scope closes.
class WorldScope {
 public:
  explicit WorldScope(NewtonWorld* world) : world_(world) { ++world_->depth; }
  ~WorldScope();
  WorldScope(const WorldScope&) = delete;
  WorldScope& operator=(const WorldScope&) = delete;

 private:
  NewtonWorld* world_;
};

// Matrices: 16 floats, the rows the body's axes, then the position.
inline bool IsFinite(float value) { return std::isfinite(value); }
// Tests every value without stopping early, so that the loop vectorises:
// each body's sub-step tests some thirty of them.
inline bool AreFinite(const float* values, int count) {
  bool finite = true;
  for (int i = 0; i < count; ++i) finite &= std::isfinite(values[i]);
  return finite;
}
// False when the matrix has a non-finite element or no usable rotation.
bool ReadMatrix(const float* matrix, btTransform& transform);
void WriteMatrix(const btTransform& transform, float* matrix);

// Body helpers shared by the files of the library.
btTransform OriginTransform(const NewtonBody& body);
void PlaceBody(NewtonBody& body, const btTransform& origin);
void UpdateMembership(NewtonBody& body);
void UpdateState(NewtonBody& body);
void RemoveFromSimulation(NewtonBody& body);
void AddToSimulation(NewtonBody& body);
void RefreshShape(NewtonBody& body);
inline bool IsActive(const NewtonBody& body) { return body.inSimulation && body.IsDynamic() && body.rigid->isActive(); }
void ReportActivity(NewtonBody& body);
void Wake(NewtonBody& body);
void Freeze(NewtonBody& body);
void DestroyBody(NewtonBody& body);
bool OverlapsWorld(const NewtonBody& body);
void ApplyContinuousCollision(NewtonBody& body);
btVector3 ShapeCentre(const NewtonBody& body);

// Shapes.
void RetainShape(NewtonCollision& collision);
void ReleaseShape(NewtonCollision& collision);
void FreeShape(NewtonCollision* collision);
std::unique_ptr<btConvexShape> MakeOffsetShape(btConvexShape* child, const btTransform& offset);

// Materials.
const Material& MaterialOf(const NewtonWorld& world, int group0, int group1);
void InstallMaterialHooks();
void RefreshPairs(NewtonWorld& world);
void ApplySolverSettings(NewtonWorld& world);

// Stepping.
void InstallStepping(NewtonWorld& world);
void Step(NewtonWorld& world, float timeStep);

}  // namespace newton
