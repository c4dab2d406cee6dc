// Worlds: the library's world behind NewtonWorld, with Bullet's world in
// it, the per-slot state that the sub-steps read, and the scope that keeps a
// world open while user code runs in it.
#pragma once

#include <BulletCollision/BroadphaseCollision/btOverlappingPairCallback.h>
#include <BulletCollision/CollisionDispatch/btCollisionDispatcher.h>
#include <BulletCollision/CollisionDispatch/btDefaultCollisionConfiguration.h>
#include <BulletDynamics/ConstraintSolver/btSequentialImpulseConstraintSolver.h>
#include <BulletDynamics/Dynamics/btDiscreteDynamicsWorld.h>
#include <LinearMath/btVector3.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <new>
#include <utility>
#include <vector>

#include "physics/newton.h"
#include "platform/newton/body.h"
#include "platform/newton/broadphase.h"
#include "platform/newton/material.h"

namespace newton {

inline constexpr int kVersion = 153;
inline constexpr float kDefaultWorldExtent = 100.0f;
inline constexpr float kLowestFrameRate = 60.0f;
inline constexpr float kHighestFrameRate = 1000.0f;
// One update simulates at most this much time, so that one call cannot run
// away with a huge time step.
inline constexpr float kLongestUpdate = 1.0f;
// A solver model n >= 2 runs n iterations, at most this many, so that one
// update cannot run away with a huge count.
inline constexpr int kMostSolverIterations = 256;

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
  // Takes ahead the memory that adding one more body takes, so that the
  // addition cannot run out of it halfway; the additions above take it
  // first. Throws std::bad_alloc when memory runs out.
  void ReserveBody();
  // After a step that ran out of memory: the solver's lists and the marks
  // it left on bodies, so that the next step starts from none.
  void ResetAfterFailedStep();

  // Bullet's passes over every non-static body that the library's bodies do
  // not need: gravity is zero, damping is the library's own, there are no
  // motion states and no kinematic bodies. Motion is predicted only for the
  // bodies active in the sub-step, and forces are cleared only where they
  // were applied.
  void applyGravity() override {}
  void clearForces() override;
  void synchronizeMotionStates() override {}

  // Bullet's island pass sorts every body of the world by island and walks
  // the sorted list twice each sub-step, asleep or not. The same islands are
  // found, woken or put to sleep, and solved here in one walk of the bodies:
  // only the bodies of islands that are awake are gathered, and their
  // contacts reach the solver in the order and in the batches Bullet gives
  // them.
  // Whether Bullet may have woken a body asleep in its last sub-step: a body
  // reported asleep is asleep still unless so.
  bool MayHaveWoken() const { return mayHaveWoken_; }

  // A contact of an island awake, with the island's tag.
  struct IslandContact {
    int island;
    btPersistentManifold* manifold;
  };

  void calculateSimulationIslands() override;
  void solveConstraints(btContactSolverInfo& info) override;
  // After that pass, only the bodies of the islands awake are integrated
  // and have their deactivation updated; a body asleep does not move, and
  // its velocity was cleared when its island was put to sleep.
  void updateActivationState(btScalar timeStep) override;
  // Bullet's deactivation pass for a body of an island awake.
  static void UpdateDeactivation(btRigidBody& rigid, btScalar timeStep);

  // The collision pass notes the contacts of the pairs it looks at, that is
  // of the pairs with a body awake, so that the island pass need not walk
  // the contacts of bodies asleep. Bullet's near callback, skipping a pair
  // of bodies asleep as Bullet's check does, before the rest of that check.
  void performDiscreteCollisionDetection() override;
  static void NearCallback(btBroadphasePair& pair, btCollisionDispatcher& dispatcher, const btDispatcherInfo& info);

  // Bullet updates the bounds of every active body, walking every body to
  // find them, and dispatches every pair, asleep or not. In a sub-step the
  // active bodies are known, those given forces or woken in it, so only
  // their bounds are updated, and only the pairs with one of them are
  // dispatched, in the order of the pair cache: the pairs are kept from
  // the last collision pass, with the pair cache's changes since, unless a
  // body has woken, which needs one walk of every pair.
  void updateAabbs() override;
  btOverlappingPairCallback* PairTracker() { return &pairTracker_; }

 protected:
  void saveKinematicState(btScalar) override {}
  void predictUnconstraintMotion(btScalar timeStep) override;
  void integrateTransforms(btScalar timeStep) override;
  void createPredictiveContacts(btScalar timeStep) override;

 private:
  // A body of an island that is awake, by Bullet's island tag.
  struct IslandBody {
    int island;
    btCollisionObject* body;
  };
  // Scratch lists of the island pass, kept so that stepping does not allocate.
  std::vector<std::pair<int, btCollisionObject*>> elements_;
  std::vector<unsigned char> islandAwake_;
  std::vector<IslandBody> islandBodies_;
  // The transforms the bodies of islandBodies_ reach in the sub-step.
  std::vector<btTransform> integrated_;
  // Whether islandBodies_ holds every non-static body that is active.
  bool islandsGathered_ = false;
  // Whether the integration pass has updated the deactivation of those bodies.
  bool deactivated_ = false;
  bool mayHaveWoken_ = true;
  // The contacts of the pairs the last collision pass looked at.
  // A contact noted by the collision pass, with its place in the
  // dispatcher's list and its bodies.
  struct TouchedContact {
    int index;
    btPersistentManifold* manifold;
    const btCollisionObject* body0;
    const btCollisionObject* body1;
  };
  btAlignedObjectArray<TouchedContact> touched_;
  btAlignedObjectArray<btPersistentManifold*> pairContacts_;
  bool recording_ = false;
  bool recorded_ = false;
  // The pairs noted that join islands, and whether one reaches a body asleep.
  std::vector<std::pair<btCollisionObject*, btCollisionObject*>> merging_;
  bool reachesAsleep_ = false;
  // The islands of the sub-step found among its active bodies alone.
  bool activeIslands_ = false;
  int islandCount_ = 0;
  std::vector<btCollisionObject*> activeBodies_;
  std::vector<int> activeIndex_;            // by place in activeBodies_: place in the collision objects
  std::vector<int> activeIsland_;           // by place in activeBodies_: the island's tag
  std::vector<int> rank_;                   // by place in activeBodies_ of a root: the island's tag
  std::vector<int> slotOf_;                 // by place in the collision objects: 1 + place in activeBodies_
  std::vector<int> parent_;                 // union-find over activeBodies_
  std::vector<std::pair<int, int>> roots_;  // place in the collision objects, place in activeBodies_

  // Told by the pair cache of each pair it adds or removes.
  class TrackedPairs final : public btOverlappingPairCallback {
   public:
    explicit TrackedPairs(SimulationWorld& world) : world_(world) {}
    btBroadphasePair* addOverlappingPair(btBroadphaseProxy* proxy0, btBroadphaseProxy* proxy1) override;
    void* removeOverlappingPair(btBroadphaseProxy* proxy0, btBroadphaseProxy* proxy1, btDispatcher*) override;
    // The pair cache removes the pairs of a proxy one by one.
    void removeOverlappingPairsContainingProxy(btBroadphaseProxy*, btDispatcher*) override {}

   private:
    SimulationWorld& world_;
  };
  friend class TrackedPairs;

  void NoteStaticActive(btRigidBody* body) noexcept;
  bool GatherActive();
  void DispatchActivePairs();
  void Untrack(btCollisionObject* body);
  static bool Tracked(const btBroadphaseProxy* proxy) {
    return static_cast<const btCollisionObject*>(proxy->m_clientObject)->getUserIndex3() >= 0;
  }
  // Static bodies in Bullet's world that never sleep: Bullet puts a static
  // body to sleep when it joins the world unless it may not deactivate.
  std::vector<btCollisionObject*> staticActive_;
  bool staticActiveListed_ = true;  // false once memory ran out for the list
  // The active bodies of this collision pass, in the order of the collision
  // objects, while activeKnown_.
  std::vector<btCollisionObject*> active_;
  bool activeKnown_ = false;
  // The bodies active at the last collision pass of a sub-step, each with
  // its place here as its user index 3, and, while pairsKnown_, exactly the
  // pairs of the pair cache with one of them.
  std::vector<btCollisionObject*> tracked_;
  std::vector<std::pair<btBroadphaseProxy*, btBroadphaseProxy*>> trackedPairs_;
  bool pairsKnown_ = false;
  std::vector<btBroadphasePair*> dispatchOrder_;
  TrackedPairs pairTracker_{*this};

  void GatherIslands(bool& woke, bool& gathered);
  void GatherActiveIslands();
  btAlignedObjectArray<IslandContact> islandManifolds_;
  std::vector<btPersistentManifold*> islandPlaces_;  // scratch of the sort by island
  std::vector<int> touchedMarks_;                    // by place in the dispatcher's list: 1 + place in touched_
  btAlignedObjectArray<btCollisionObject*> batchBodies_;
  btAlignedObjectArray<btPersistentManifold*> batchManifolds_;
};

// Bullet's sequential-impulse solver, which gives the contacts of each
// island it solves their bounce and friction as it turns them into rows,
// and takes away after
// each iteration the friction of a contact whose normal impulse has fallen
// to zero: Bullet skips such a contact's friction rows, which left the
// friction of an earlier iteration on it, and so on the lifted edge of a
// sliding box. Only islands that are awake are solved, so the contacts of
// bodies asleep cost nothing.
class ContactSolver final : public btSequentialImpulseConstraintSolver {
 public:
  explicit ContactSolver(NewtonWorld* world) : world_(world) {}
  // Empties the lists of a solve that did not finish.
  void Reset();

 protected:
  void convertContacts(btPersistentManifold** manifolds, int numManifolds, const btContactSolverInfo& info) override;
  btScalar solveSingleIteration(int iteration, btCollisionObject** bodies, int numBodies,
                                btPersistentManifold** manifolds, int numManifolds, btTypedConstraint** constraints,
                                int numConstraints, const btContactSolverInfo& info,
                                btIDebugDraw* debugDrawer) override;

 private:
  NewtonWorld* world_;
};

// Bullet's pools of contact manifolds and collision algorithms. Its default
// of 4096 each costs every world over 4 MB and 5 ms to create; beyond the
// pools Bullet allocates from the heap, which a busy world barely notices.
inline btDefaultCollisionConstructionInfo CollisionPools() {
  btDefaultCollisionConstructionInfo info;
  info.m_defaultMaxPersistentManifoldPoolSize = 256;
  info.m_defaultMaxCollisionAlgorithmPoolSize = 256;
  return info;
}

// What the passes of every sub-step read of a body, kept per slot in one
// contiguous array so that they do not visit the bodies that are asleep.
struct BodyState {
  // The rigid body while the body is dynamic and in Bullet's world, else null.
  btRigidBody* simulated = nullptr;
  // The sub-step in which the findings below are valid.
  std::uint64_t checkedIn = 0;
  // The state the program was last told. Outside Bullet's step every
  // change of a body's activity is reported at once, so this is the body's
  // activity there, and the passes need not look at the rigid body of one
  // reported asleep.
  bool reportedActive = false;
  bool awake = false;  // active when the last sub-step ended
  // Active in a sub-step since its transform was last compared with the
  // one last reported; only such a body can have moved.
  bool moved = false;
  // What the pass that moved the body found after its motion, while the
  // body was at hand, valid in the sub-step numbered checkedIn: whether it
  // left the world box, whether it has rested for its window, its island.
  bool outside = false;
  bool resting = false;
  // In the world's list of slots that the passes visit.
  bool listed = false;
  int island = -1;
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

  // Before Bullet's world, so that it outlives it.
  newton::BodyArena bodyArena;

  btDefaultCollisionConfiguration configuration{newton::CollisionPools()};
  btCollisionDispatcher dispatcher{&configuration};
  newton::Broadphase broadphase;
  newton::ContactSolver solver{this};
  newton::SimulationWorld dynamics{&dispatcher, &broadphase, &solver, &configuration};
  newton::CollidableFilter filter{this};

  // Bodies in creation order; a destroyed body leaves a null until the list
  // is compacted outside every event.
  std::vector<NewtonBody*> bodies;
  std::vector<newton::BodyState> states;  // per slot of bodies
  std::size_t holes = 0;
  // Destroyed, freed when the world settles, in the order destroyed. The
  // bodies are linked through themselves, so that destroying a body never
  // allocates.
  NewtonBody* firstDead = nullptr;
  NewtonBody* lastDead = nullptr;
  std::vector<NewtonBody*> pending;     // created during a sub-step
  std::size_t reportedActiveCount = 0;  // slots whose state has reportedActive
  // The slots whose state may have reportedActive, awake or moved, each
  // listed in its state, so that the passes over the slots visit those
  // alone; unless listedComplete, for lack of memory, they visit every slot.
  std::vector<std::uint32_t> listedSlots;  // as the bodies keep their slots
  bool listedSorted = true;
  bool listedComplete = true;
  // The rigid bodies given forces for the sub-step, and those woken during
  // it before Bullet's motion is predicted: the bodies that Bullet's own
  // passes before the collision pass need to visit.
  std::vector<btRigidBody*> moving;
  // False when a body could not be added to moving for lack of memory: the
  // passes that read it then visit every non-static body.
  bool movingListed = true;
  // Scratch lists of a sub-step, kept so that stepping does not allocate.
  std::vector<newton::ActiveBody> active;
  std::vector<NewtonBody*> leaving;
  std::vector<unsigned char> islandsAtRest;  // by Bullet's island tag
  std::vector<NewtonCollision*> shapes;
  std::uint64_t subStep = 0;  // the number of the sub-step being or last simulated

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

// A world that is alive and not being destroyed, or null.
inline NewtonWorld* LiveWorld(const NewtonWorld* world) {
  return world && !world->destroyed ? Mutable(world) : nullptr;
}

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

// Stepping.
void InstallStepping(NewtonWorld& world);
// Lists the slot for the passes over the slots, when it is not yet; the
// passes of a sub-step mostly find it listed, which is decided here inline.
void AddListedSlot(NewtonWorld& world, std::size_t slot) noexcept;
inline void ListSlot(NewtonWorld& world, std::size_t slot) noexcept {
  if (!world.states[slot].listed && world.listedComplete) AddListedSlot(world, slot);
}
void Step(NewtonWorld& world, float timeStep);
// Inside a sub-step, once a body has moved and its deactivation has been
// updated: the checks that follow the sub-step, made while the body is at
// hand and kept in its slot's state.
void CheckAfterMotion(NewtonWorld& world, NewtonBody& body, btScalar dt);
// Adds a body to the bodies that the passes of the sub-step visit.
inline void NoteMoving(NewtonWorld& world, btRigidBody& rigid) noexcept {
  try {
    world.moving.push_back(&rigid);
  } catch (const std::bad_alloc&) {
    world.movingListed = false;
  }
}

}  // namespace newton
