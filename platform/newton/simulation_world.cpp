// Bullet's passes over the non-static bodies, cut down to the bodies that
// move in the sub-step.
#include <BulletCollision/BroadphaseCollision/btCollisionAlgorithm.h>
#include <BulletCollision/CollisionDispatch/btSimulationIslandManager.h>
#include <BulletCollision/NarrowPhaseCollision/btPersistentManifold.h>

#include <algorithm>
#include <cstring>

#include "platform/newton/world.h"

namespace newton {

// Bullet damps every non-static body and predicts its motion, asleep or
// not. The library damps the bodies itself, and a sleeping body does not
// move; its predicted transform is worked out again when it wakes, before
// any bounds are taken from it.
void SimulationWorld::predictUnconstraintMotion(btScalar timeStep) {
  auto* world = static_cast<NewtonWorld*>(getWorldUserInfo());
  for (btRigidBody* rigid : world->moving) {
    if (!rigid->isActive() || rigid->isStaticOrKinematicObject()) continue;
    rigid->predictIntegratedTransform(timeStep, rigid->getInterpolationWorldTransform());
  }
}

// Forces are applied only to the bodies of the list, and cleared before.
void SimulationWorld::clearForces() {
  auto* world = static_cast<NewtonWorld*>(getWorldUserInfo());
  for (btRigidBody* rigid : world->moving) rigid->clearForces();
}

namespace {

// The island of a contact: that of its first body, or of its second when
// the first is static.
int IslandOf(const btPersistentManifold* manifold) {
  int island = manifold->getBody0()->getIslandTag();
  return island >= 0 ? island : manifold->getBody1()->getIslandTag();
}

struct ByIsland {
  bool operator()(const btPersistentManifold* left, const btPersistentManifold* right) const {
    return IslandOf(left) < IslandOf(right);
  }
};

// What Bullet's deactivation pass does to a body asleep: it stops it.
void StopAsleep(btRigidBody& rigid) {
  const btVector3 zero(0, 0, 0);
  if (std::memcmp(&rigid.getLinearVelocity(), &zero, sizeof zero) != 0) rigid.setLinearVelocity(zero);
  if (std::memcmp(&rigid.getAngularVelocity(), &zero, sizeof zero) != 0) rigid.setAngularVelocity(zero);
}

bool KeepsAwake(int state) { return state == ACTIVE_TAG || state == DISABLE_DEACTIVATION; }

}  // namespace

void SimulationWorld::solveConstraints(btContactSolverInfo& info) {
  // The library makes no joints and no deterministic pair order; Bullet's
  // own pass handles a world that has either.
  islandsGathered_ = false;
  if (m_constraints.size() != 0 || getDispatchInfo().m_deterministicOverlappingPairs) {
    btDiscreteDynamicsWorld::solveConstraints(info);
    return;
  }
  btDispatcher* dispatcher = getDispatcher();
  m_constraintSolver->prepareSolve(getNumCollisionObjects(), dispatcher->getNumManifolds());

  // An island stays awake when one of its bodies is active and may not
  // sleep; its sleeping bodies are woken. An island without such a body
  // sleeps whole. The island tags are the roots of Bullet's union-find.
  btUnionFind& unions = m_islandManager->getUnionFind();
  btCollisionObjectArray& objects = getCollisionObjectArray();
  int count = unions.getNumElements();
  // Every non-static body is in an island unless there are kinematic ones;
  // without deactivation Bullet keeps every body active.
  bool gathered = count == m_nonStaticRigidBodies.size() && !gDisableDeactivation && gDeactivationTime != 0;
  elements_.resize(static_cast<std::size_t>(count));
  islandAwake_.assign(static_cast<std::size_t>(count), 0);
  for (int i = 0; i < count; ++i) {
    btCollisionObject* body = objects[unions.getElement(i).m_sz];
    int island = body->getIslandTag();
    elements_[static_cast<std::size_t>(i)] = {body->getActivationState(), body};
    gathered = gathered && elements_[static_cast<std::size_t>(i)].first != DISABLE_SIMULATION;
    if (KeepsAwake(elements_[static_cast<std::size_t>(i)].first)) islandAwake_[static_cast<std::size_t>(island)] = 1;
  }
  islandBodies_.clear();
  bool woke = false;
  for (const auto& [state, body] : elements_) {
    int island = body->getIslandTag();
    if (islandAwake_[static_cast<std::size_t>(island)] != 0) {
      if (state == ISLAND_SLEEPING) {
        woke = true;
        body->setActivationState(WANTS_DEACTIVATION);
        body->setDeactivationTime(0);
      }
      islandBodies_.push_back({island, body});
      continue;
    }
    if (state != ISLAND_SLEEPING) body->setActivationState(ISLAND_SLEEPING);
    if (gathered) StopAsleep(*static_cast<btRigidBody*>(body));
  }
  islandsGathered_ = gathered;
  std::stable_sort(islandBodies_.begin(), islandBodies_.end(),
                   [](const IslandBody& left, const IslandBody& right) { return left.island < right.island; });

  // The contacts that touch a body awake, sorted by island as Bullet sorts
  // them, so that each island's contacts keep Bullet's order.
  islandManifolds_.resize(0);
  auto gather = [&](btPersistentManifold* manifold) {
    const btCollisionObject* first = manifold->getBody0();
    const btCollisionObject* second = manifold->getBody1();
    if (first->getActivationState() == ISLAND_SLEEPING && second->getActivationState() == ISLAND_SLEEPING) return;
    // A kinematic body does not join an island but wakes what it touches.
    if (first->isKinematicObject() && first->getActivationState() != ISLAND_SLEEPING && first->hasContactResponse()) {
      second->activate();
    }
    if (second->isKinematicObject() && second->getActivationState() != ISLAND_SLEEPING &&
        second->hasContactResponse()) {
      first->activate();
    }
    if (dispatcher->needsResponse(first, second)) islandManifolds_.push_back(manifold);
  };
  // Unless the pass woke a body asleep, whose contacts with others asleep
  // the collision pass did not look at, the contacts it noted are all
  // those that touch a body awake; in the dispatcher's order they are the
  // list Bullet walks, less contacts it would pass over.
  if (recorded_ && gathered && !woke) {
    touched_.quickSort([](const btPersistentManifold* left, const btPersistentManifold* right) {
      return left->m_index1a < right->m_index1a;
    });
    for (int i = 0; i < touched_.size(); ++i) gather(touched_[i]);
  } else {
    int manifolds = dispatcher->getNumManifolds();
    for (int i = 0; i < manifolds; ++i) gather(dispatcher->getManifoldByIndexInternal(i));
  }
  recorded_ = false;
  islandManifolds_.quickSort(ByIsland());

  // Islands are solved in the order of their tags, small ones together
  // until a batch holds more than the solver's batch size of contacts. A
  // contact whose bodies are both static sorts first and, as in Bullet,
  // leaves every island without contacts.
  int manifoldCount = islandManifolds_.size();
  bool blocked = manifoldCount > 0 && IslandOf(islandManifolds_[0]) < 0;
  int next = 0;
  auto solveBatch = [&] {
    m_constraintSolver->solveGroup(batchBodies_.size() != 0 ? &batchBodies_[0] : nullptr, batchBodies_.size(),
                                   batchManifolds_.size() != 0 ? &batchManifolds_[0] : nullptr, batchManifolds_.size(),
                                   nullptr, 0, info, m_debugDrawer, dispatcher);
    batchBodies_.resize(0);
    batchManifolds_.resize(0);
  };
  std::size_t bodyCount = islandBodies_.size();
  for (std::size_t start = 0, end = 0; start < bodyCount; start = end) {
    int island = islandBodies_[start].island;
    for (end = start; end < bodyCount && islandBodies_[end].island == island; ++end) {
      batchBodies_.push_back(islandBodies_[end].body);
    }
    if (!blocked) {
      // Contacts of islands that sleep were passed over by Bullet too.
      while (next < manifoldCount && IslandOf(islandManifolds_[next]) < island) ++next;
      while (next < manifoldCount && IslandOf(islandManifolds_[next]) == island) {
        batchManifolds_.push_back(islandManifolds_[next++]);
      }
    }
    if (info.m_minimumSolverBatchSize <= 1 || batchManifolds_.size() > info.m_minimumSolverBatchSize) solveBatch();
  }
  solveBatch();
  m_constraintSolver->allSolved(info, m_debugDrawer);
}

void SimulationWorld::performDiscreteCollisionDetection() {
  touched_.resize(0);
  recording_ = true;
  btDiscreteDynamicsWorld::performDiscreteCollisionDetection();
  recording_ = false;
  recorded_ = true;
}

void SimulationWorld::NearCallback(btBroadphasePair& pair, btCollisionDispatcher& dispatcher,
                                   const btDispatcherInfo& info) {
  auto* first = static_cast<btCollisionObject*>(pair.m_pProxy0->m_clientObject);
  auto* second = static_cast<btCollisionObject*>(pair.m_pProxy1->m_clientObject);
  if (!first->isActive() && !second->isActive()) return;
  btCollisionDispatcher::defaultNearCallback(pair, dispatcher, info);
  if (!pair.m_algorithm) return;
  SimulationWorld& world = static_cast<NewtonBody*>(first->getUserPointer())->world->dynamics;
  if (!world.recording_) return;
  pair.m_algorithm->getAllContactManifolds(world.pairContacts_);
  for (int i = 0; i < world.pairContacts_.size(); ++i) world.touched_.push_back(world.pairContacts_[i]);
  world.pairContacts_.resize(0);
}

void SimulationWorld::updateActivationState(btScalar timeStep) {
  if (!islandsGathered_) {
    btDiscreteDynamicsWorld::updateActivationState(timeStep);
    return;
  }
  // Bullet's pass for a body that is neither static nor kinematic.
  for (const IslandBody& entry : islandBodies_) {
    auto* rigid = static_cast<btRigidBody*>(entry.body);
    rigid->updateDeactivation(timeStep);
    if (rigid->wantsSleeping()) {
      if (rigid->getActivationState() == ACTIVE_TAG) rigid->setActivationState(WANTS_DEACTIVATION);
      if (rigid->getActivationState() == ISLAND_SLEEPING) StopAsleep(*rigid);
    } else if (rigid->getActivationState() != DISABLE_DEACTIVATION) {
      rigid->setActivationState(ACTIVE_TAG);
    }
  }
}

}  // namespace newton
