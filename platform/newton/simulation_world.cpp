// Bullet's passes over the non-static bodies, cut down to the bodies that
// move in the sub-step.
#include <BulletCollision/BroadphaseCollision/btCollisionAlgorithm.h>
#include <BulletCollision/CollisionDispatch/btSimulationIslandManager.h>
#include <BulletCollision/NarrowPhaseCollision/btPersistentManifold.h>

#include <algorithm>
#include <cassert>
#include <cstring>

#include "platform/newton/world.h"

namespace newton {

// Bullet damps every non-static body and predicts its motion, asleep or
// not. The library damps the bodies itself, and a sleeping body does not
// move; its predicted transform is worked out again when it wakes, before
// any bounds are taken from it.
void SimulationWorld::predictUnconstraintMotion(btScalar timeStep) {
  auto* world = static_cast<NewtonWorld*>(getWorldUserInfo());
  auto predict = [timeStep](btRigidBody* rigid) {
    if (!rigid->isActive() || rigid->isStaticOrKinematicObject()) return;
    rigid->predictIntegratedTransform(timeStep, rigid->getInterpolationWorldTransform());
  };
  if (!world->movingListed) {
    for (int i = 0; i < m_nonStaticRigidBodies.size(); ++i) predict(m_nonStaticRigidBodies[i]);
    return;
  }
  std::size_t count = world->moving.size();
  bool prefetch = count >= kPrefetchFrom;
  for (std::size_t i = 0; i < count; ++i) {
    if (prefetch && i + kAhead < count) Prefetch(world->moving[i + kAhead], sizeof(btRigidBody));
    predict(world->moving[i]);
  }
}

// Forces are applied only to the bodies of the list, and cleared before.
void SimulationWorld::clearForces() {
  auto* world = static_cast<NewtonWorld*>(getWorldUserInfo());
  if (!world->movingListed) {
    btDiscreteDynamicsWorld::clearForces();
    return;
  }
  for (btRigidBody* rigid : world->moving) rigid->clearForces();
}

void SimulationWorld::ResetAfterFailedStep() {
  for (int i = 0; i < m_nonStaticRigidBodies.size(); ++i) m_nonStaticRigidBodies[i]->setCompanionId(-1);
  // A batch whose solving ran out of memory still lists its bodies and
  // contacts; the next step would solve them again, after the broadphase
  // may have freed those contacts.
  batchBodies_.resize(0);
  batchManifolds_.resize(0);
  recording_ = false;
  recorded_ = false;
  activeKnown_ = false;
  activeIslands_ = false;
  islandsGathered_ = false;
  mayHaveWoken_ = true;
}

namespace {

// The island of a contact: that of its first body, or of its second when
// the first is static.
int IslandOf(const btCollisionObject* first, const btCollisionObject* second) {
  int island = first->getIslandTag();
  return island >= 0 ? island : second->getIslandTag();
}

// A contact with the island it is solved in, read once.
using IslandContact = SimulationWorld::IslandContact;

struct ByIsland {
  bool operator()(const IslandContact& left, const IslandContact& right) const { return left.island < right.island; }
};

// Sorts contacts by island as Bullet's quick sort does. Where no island has
// two contacts that order is the only one, and each contact is put in its
// place by its tag instead, in one pass.
void SortByIsland(btAlignedObjectArray<IslandContact>& contacts, std::vector<btPersistentManifold*>& places) {
  int count = contacts.size();
  if (count < 2) return;
  int highest = -1;
  for (int i = 0; i < count; ++i) {
    if (contacts[i].island < -1) {
      contacts.quickSort(ByIsland());
      return;
    }
    highest = std::max(highest, contacts[i].island);
  }
  places.assign(static_cast<std::size_t>(highest) + 2, nullptr);
  for (int i = 0; i < count; ++i) {
    btPersistentManifold*& place = places[static_cast<std::size_t>(contacts[i].island + 1)];
    if (place) {
      contacts.quickSort(ByIsland());
      return;
    }
    place = contacts[i].manifold;
  }
  int next = 0;
  for (std::size_t i = 0; i < places.size(); ++i) {
    if (places[i]) contacts[next++] = {static_cast<int>(i) - 1, places[i]};
  }
}

// What Bullet's deactivation pass does to a body asleep: it stops it.
void StopAsleep(btRigidBody& rigid) {
  const btVector3 zero(0, 0, 0);
  if (std::memcmp(&rigid.getLinearVelocity(), &zero, sizeof zero) != 0) rigid.setLinearVelocity(zero);
  if (std::memcmp(&rigid.getAngularVelocity(), &zero, sizeof zero) != 0) rigid.setAngularVelocity(zero);
}

bool KeepsAwake(int state) { return state == ACTIVE_TAG || state == DISABLE_DEACTIVATION; }

}  // namespace

// An island stays awake when one of its bodies is active and may not
// sleep; its sleeping bodies are woken. An island without such a body
// sleeps whole. The island tags are the roots of Bullet's union-find.
void SimulationWorld::GatherIslands(bool& woke, bool& gathered) {
  btUnionFind& unions = m_islandManager->getUnionFind();
  btCollisionObjectArray& objects = getCollisionObjectArray();
  int count = unions.getNumElements();
  // Every non-static body is in an island unless there are kinematic ones;
  // without deactivation Bullet keeps every body active.
  gathered = count == m_nonStaticRigidBodies.size() && !gDisableDeactivation && gDeactivationTime != 0;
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
}

// Bullet's islands when none of them reaches a body asleep: the active
// bodies joined by the pairs the collision pass noted, in the order of
// Bullet's own union-find, so that each island has the root Bullet would
// give it. An island's tag is the rank of its root's place in the list of
// collision objects among the roots, in the order of Bullet's tags.
void SimulationWorld::calculateSimulationIslands() {
  activeIslands_ = false;
  auto* world = static_cast<NewtonWorld*>(getWorldUserInfo());
  if (m_constraints.size() != 0 || m_predictiveManifolds.size() != 0 || !recorded_ || reachesAsleep_ ||
      world->destroyed || !world->movingListed || getDispatchInfo().m_deterministicOverlappingPairs ||
      gDisableDeactivation || gDeactivationTime == 0) {
    btDiscreteDynamicsWorld::calculateSimulationIslands();
    return;
  }
  btCollisionObjectArray& objects = getCollisionObjectArray();
  if (slotOf_.size() < static_cast<std::size_t>(objects.size()))
    slotOf_.resize(static_cast<std::size_t>(objects.size()), 0);
  // Every body active in the sub-step was given its forces or woken in it.
  // The lists grow before any body is marked, so that the marks are all
  // cleared again below.
  activeBodies_.clear();
  activeIndex_.clear();
  std::size_t movingCount = world->moving.size();
  activeBodies_.reserve(movingCount);
  activeIndex_.reserve(movingCount);
  activeIsland_.reserve(movingCount);
  parent_.reserve(movingCount);
  rank_.reserve(movingCount);
  islandAwake_.reserve(movingCount);
  bool prefetch = movingCount >= kPrefetchFrom;
  for (std::size_t m = 0; m < movingCount; ++m) {
    if (prefetch && m + kFarAhead < movingCount) Prefetch(world->moving[m + kFarAhead], sizeof(btCollisionObject));
    btRigidBody* rigid = world->moving[m];
    int index = rigid->getWorldArrayIndex();
    if (index < 0 || index >= objects.size() || objects[index] != rigid) continue;
    if (!rigid->isActive() || rigid->isStaticOrKinematicObject() || slotOf_[static_cast<std::size_t>(index)] != 0)
      continue;
    activeBodies_.push_back(rigid);
    activeIndex_.push_back(index);
    slotOf_[static_cast<std::size_t>(index)] = static_cast<int>(activeBodies_.size());
  }
#ifndef NDEBUG
  for (int i = 0; i < m_nonStaticRigidBodies.size(); ++i) {
    const btRigidBody* rigid = m_nonStaticRigidBodies[i];
    assert(!rigid->isActive() || slotOf_[static_cast<std::size_t>(rigid->getWorldArrayIndex())] != 0);
  }
#endif
  std::size_t count = activeBodies_.size();
  parent_.resize(count);
  for (std::size_t i = 0; i < count; ++i) parent_[i] = static_cast<int>(i);
  auto find = [this](int x) {
    while (parent_[static_cast<std::size_t>(x)] != x) {
      parent_[static_cast<std::size_t>(x)] = parent_[static_cast<std::size_t>(parent_[static_cast<std::size_t>(x)])];
      x = parent_[static_cast<std::size_t>(x)];
    }
    return x;
  };
  bool complete = true;
  for (const auto& [first, second] : merging_) {
    int p = slotOf_[static_cast<std::size_t>(first->getWorldArrayIndex())] - 1;
    int q = slotOf_[static_cast<std::size_t>(second->getWorldArrayIndex())] - 1;
    if (p < 0 || q < 0) {
      complete = false;
      break;
    }
    // As Bullet unites: the root of the first joins that of the second.
    int i = find(p), j = find(q);
    if (i != j) parent_[static_cast<std::size_t>(i)] = j;
  }
  for (int index : activeIndex_) slotOf_[static_cast<std::size_t>(index)] = 0;
  if (!complete) {
    btDiscreteDynamicsWorld::calculateSimulationIslands();
    return;
  }
  roots_.clear();
  for (std::size_t i = 0; i < count; ++i) {
    int root = find(static_cast<int>(i));
    parent_[i] = root;
    if (root == static_cast<int>(i)) roots_.push_back({activeIndex_[i], root});
  }
  if (!std::is_sorted(roots_.begin(), roots_.end())) std::sort(roots_.begin(), roots_.end());
  // The tag of each root, by its place in activeBodies_.
  rank_.resize(count);
  for (std::size_t rank = 0; rank < roots_.size(); ++rank) {
    rank_[static_cast<std::size_t>(roots_[rank].second)] = static_cast<int>(rank);
  }
  // Each body takes its root's tag; an island with a body that may not
  // sleep stays awake, noted while the body is at hand.
  islandCount_ = static_cast<int>(roots_.size());
  islandAwake_.assign(static_cast<std::size_t>(islandCount_), 0);
  activeIsland_.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    btCollisionObject* body = activeBodies_[i];
    int island = rank_[static_cast<std::size_t>(parent_[i])];
    body->setIslandTag(island);
    body->setCompanionId(-1);
    body->setHitFraction(1);
    activeIsland_[i] = island;
    if (KeepsAwake(body->getActivationState())) islandAwake_[static_cast<std::size_t>(island)] = 1;
  }
  activeIslands_ = true;
}

// The islands found among the active bodies: one that has a body that may
// not sleep stays awake, any other sleeps whole.
void SimulationWorld::GatherActiveIslands() {
  islandBodies_.clear();
  for (std::size_t i = 0; i < activeBodies_.size(); ++i) {
    btCollisionObject* body = activeBodies_[i];
    int island = activeIsland_[i];
    if (islandAwake_[static_cast<std::size_t>(island)] != 0) {
      islandBodies_.push_back({island, body});
    } else {
      body->setActivationState(ISLAND_SLEEPING);
      StopAsleep(*static_cast<btRigidBody*>(body));
    }
  }
}

void SimulationWorld::solveConstraints(btContactSolverInfo& info) {
  // The library makes no joints and no deterministic pair order; Bullet's
  // own pass handles a world that has either.
  islandsGathered_ = false;
  deactivated_ = false;
  mayHaveWoken_ = true;
  if (m_constraints.size() != 0 || getDispatchInfo().m_deterministicOverlappingPairs) {
    activeIslands_ = false;
    btDiscreteDynamicsWorld::solveConstraints(info);
    return;
  }
  btDispatcher* dispatcher = getDispatcher();
  m_constraintSolver->prepareSolve(getNumCollisionObjects(), dispatcher->getNumManifolds());

  bool woke = false;
  bool gathered = false;
  if (activeIslands_) {
    GatherActiveIslands();
    gathered = true;
  } else {
    GatherIslands(woke, gathered);
  }
  islandsGathered_ = gathered;
  // The bodies are often gathered in the order of their islands already.
  auto byIsland = [](const IslandBody& left, const IslandBody& right) { return left.island < right.island; };
  if (!std::is_sorted(islandBodies_.begin(), islandBodies_.end(), byIsland)) {
    std::stable_sort(islandBodies_.begin(), islandBodies_.end(), byIsland);
  }
  activeIslands_ = false;

  // The contacts that touch a body awake, sorted by island as Bullet sorts
  // them, so that each island's contacts keep Bullet's order.
  islandManifolds_.resize(0);
  auto gather = [&](btPersistentManifold* manifold, const btCollisionObject* first, const btCollisionObject* second) {
    if (first->getActivationState() == ISLAND_SLEEPING && second->getActivationState() == ISLAND_SLEEPING) return;
    // A kinematic body does not join an island but wakes what it touches.
    if (first->isKinematicObject() && first->getActivationState() != ISLAND_SLEEPING && first->hasContactResponse()) {
      second->activate();
      woke = true;
    }
    if (second->isKinematicObject() && second->getActivationState() != ISLAND_SLEEPING &&
        second->hasContactResponse()) {
      first->activate();
      woke = true;
    }
    if (dispatcher->needsResponse(first, second)) islandManifolds_.push_back({IslandOf(first, second), manifold});
  };
  // Unless the pass woke a body asleep, whose contacts with others asleep
  // the collision pass did not look at, the contacts it noted are all
  // those that touch a body awake; in the dispatcher's order they are the
  // list Bullet walks, less contacts it would pass over.
  if (recorded_ && gathered && !woke) {
    int manifolds = dispatcher->getNumManifolds();
    int count = touched_.size();
    // The places noted with the contacts hold unless a contact left the
    // dispatcher's list after it was noted; then they are read anew.
    bool placesHold = true;
    for (int i = 0; i < count && placesHold; ++i) {
      int index = touched_[i].index;
      placesHold =
          index >= 0 && index < manifolds && dispatcher->getManifoldByIndexInternal(index) == touched_[i].manifold;
    }
    if (!placesHold) {
      for (int i = 0; i < count; ++i) touched_[i].index = touched_[i].manifold->m_index1a;
    }
    if (4 * count >= manifolds) {
      // Where the contacts noted are a good share of all, marking their
      // places and walking the dispatcher's list gives that order without a
      // sort.
      touchedMarks_.resize(static_cast<std::size_t>(manifolds), 0);
      for (int i = 0; i < count; ++i) touchedMarks_[static_cast<std::size_t>(touched_[i].index)] = i + 1;
      bool prefetch = static_cast<std::size_t>(count) >= kPrefetchFrom;
      for (int i = 0; i < manifolds; ++i) {
        if (prefetch && i + static_cast<int>(kFarAhead) < manifolds) {
          int ahead = touchedMarks_[static_cast<std::size_t>(i) + kFarAhead];
          if (ahead != 0) {
            Prefetch(touched_[ahead - 1].body0, sizeof(btCollisionObject));
            Prefetch(touched_[ahead - 1].body1, sizeof(btCollisionObject));
          }
        }
        int mark = touchedMarks_[static_cast<std::size_t>(i)];
        if (mark == 0) continue;
        touchedMarks_[static_cast<std::size_t>(i)] = 0;
        const TouchedContact& contact = touched_[mark - 1];
        gather(contact.manifold, contact.body0, contact.body1);
      }
    } else {
      touched_.quickSort(
          [](const TouchedContact& left, const TouchedContact& right) { return left.index < right.index; });
      for (int i = 0; i < count; ++i) gather(touched_[i].manifold, touched_[i].body0, touched_[i].body1);
    }
  } else {
    int manifolds = dispatcher->getNumManifolds();
    for (int i = 0; i < manifolds; ++i) {
      btPersistentManifold* manifold = dispatcher->getManifoldByIndexInternal(i);
      gather(manifold, manifold->getBody0(), manifold->getBody1());
    }
  }
  recorded_ = false;
  mayHaveWoken_ = woke;
  SortByIsland(islandManifolds_, islandPlaces_);

  // Islands are solved in the order of their tags, small ones together
  // until a batch holds more than the solver's batch size of contacts. A
  // contact whose bodies are both static sorts first and, as in Bullet,
  // leaves every island without contacts.
  int manifoldCount = islandManifolds_.size();
  bool blocked = manifoldCount > 0 && islandManifolds_[0].island < 0;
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
      while (next < manifoldCount && islandManifolds_[next].island < island) ++next;
      while (next < manifoldCount && islandManifolds_[next].island == island) {
        batchManifolds_.push_back(islandManifolds_[next++].manifold);
      }
    }
    if (info.m_minimumSolverBatchSize <= 1 || batchManifolds_.size() > info.m_minimumSolverBatchSize) solveBatch();
  }
  solveBatch();
  m_constraintSolver->allSolved(info, m_debugDrawer);
}

void SimulationWorld::performDiscreteCollisionDetection() {
  touched_.resize(0);
  merging_.clear();
  reachesAsleep_ = false;
  recording_ = true;
  activeKnown_ = GatherActive();
  updateAabbs();
  computeOverlappingPairs();
  if (activeKnown_) {
    DispatchActivePairs();
  } else {
    getDispatcher()->dispatchAllCollisionPairs(getPairCache(), getDispatchInfo(), getDispatcher());
  }
  activeKnown_ = false;
  recording_ = false;
  recorded_ = true;
}

void SimulationWorld::NearCallback(btBroadphasePair& pair, btCollisionDispatcher& dispatcher,
                                   const btDispatcherInfo& info) {
  auto* first = static_cast<btCollisionObject*>(pair.m_pProxy0->m_clientObject);
  auto* second = static_cast<btCollisionObject*>(pair.m_pProxy1->m_clientObject);
  if (!first->isActive() && !second->isActive()) return;
  btCollisionDispatcher::defaultNearCallback(pair, dispatcher, info);
  SimulationWorld& world = static_cast<NewtonBody*>(first->getUserPointer())->world->dynamics;
  if (!world.recording_) return;
  // The pairs that join islands, and whether one joins a body asleep or
  // involves a kinematic body, which only Bullet's island pass handles.
  if (first->mergesSimulationIslands() && second->mergesSimulationIslands()) {
    world.merging_.push_back({first, second});
    world.reachesAsleep_ = world.reachesAsleep_ || !first->isActive() || !second->isActive();
  }
  world.reachesAsleep_ = world.reachesAsleep_ || first->isKinematicObject() || second->isKinematicObject();
  // Bullet gives a static body no island on every sub-step.
  for (btCollisionObject* body : {first, second}) {
    if (!body->isStaticOrKinematicObject()) continue;
    body->setIslandTag(-1);
    body->setCompanionId(-2);
  }
  if (!pair.m_algorithm) return;
  pair.m_algorithm->getAllContactManifolds(world.pairContacts_);
  // Noted with its place and bodies while at hand, so that the island pass
  // need not read it to order and gather it.
  for (int i = 0; i < world.pairContacts_.size(); ++i) {
    btPersistentManifold* manifold = world.pairContacts_[i];
    world.touched_.push_back({manifold->m_index1a, manifold, manifold->getBody0(), manifold->getBody1()});
  }
  world.pairContacts_.resize(0);
}

void SimulationWorld::updateActivationState(btScalar timeStep) {
  if (!islandsGathered_) {
    btDiscreteDynamicsWorld::updateActivationState(timeStep);
    return;
  }
  if (deactivated_) {
    deactivated_ = false;
    return;
  }
  for (const IslandBody& entry : islandBodies_) UpdateDeactivation(*static_cast<btRigidBody*>(entry.body), timeStep);
}

// Bullet's pass for a body that is neither static nor kinematic.
void SimulationWorld::UpdateDeactivation(btRigidBody& rigid, btScalar timeStep) {
  rigid.updateDeactivation(timeStep);
  if (rigid.wantsSleeping()) {
    if (rigid.getActivationState() == ACTIVE_TAG) rigid.setActivationState(WANTS_DEACTIVATION);
    if (rigid.getActivationState() == ISLAND_SLEEPING) StopAsleep(rigid);
  } else if (rigid.getActivationState() != DISABLE_DEACTIVATION) {
    rigid.setActivationState(ACTIVE_TAG);
  }
}

}  // namespace newton
