// The collision pass of a sub-step cut down to its active bodies: their
// bounds alone are updated, and only the pairs with one of them are
// dispatched, kept from one pass to the next with the pair cache's changes.
#include <BulletCollision/BroadphaseCollision/btOverlappingPairCache.h>

#include <algorithm>
#include <cassert>
#include <new>

#include "platform/newton/body.h"
#include "platform/newton/world.h"

namespace newton {
namespace {

// A tracked list larger than this share of the pair cache is not kept:
// walking every pair then costs less than finding each of them.
constexpr std::size_t kLargestTrackedShare = 4;

bool TooMany(std::size_t tracked, int pairs) {
  return tracked * kLargestTrackedShare > static_cast<std::size_t>(pairs);
}

// Asks for what the near callback of a pair reads first: its two bodies
// and its collision algorithm.
void PrefetchPair(const btBroadphasePair& pair) {
  Prefetch(pair.m_pProxy0->m_clientObject, sizeof(btCollisionObject));
  Prefetch(pair.m_pProxy1->m_clientObject, sizeof(btCollisionObject));
  if (pair.m_algorithm) __builtin_prefetch(pair.m_algorithm);
}

}  // namespace

// The bodies active in the sub-step were given their forces or woken in it,
// or are static ones that joined Bullet's world active. Outside a sub-step,
// or when Bullet orders the pairs itself, Bullet's own passes run.
bool SimulationWorld::GatherActive() {
  auto* world = static_cast<NewtonWorld*>(getWorldUserInfo());
  if (!world->stepping || !world->movingListed || !staticActiveListed_ || m_forceUpdateAllAabbs ||
      getDispatchInfo().m_deterministicOverlappingPairs)
    return false;
  btCollisionObjectArray& objects = getCollisionObjectArray();
  active_.clear();
  // Short of memory for the list, Bullet's passes run instead.
  try {
    active_.reserve(world->moving.size() + staticActive_.size());
  } catch (const std::bad_alloc&) {
    return false;
  }
  for (btRigidBody* rigid : world->moving) {
    int index = rigid->getWorldArrayIndex();
    if (index < 0 || index >= objects.size() || objects[index] != rigid || !rigid->isActive()) continue;
    active_.push_back(rigid);
  }
  for (btCollisionObject* body : staticActive_) {
    if (body->isActive()) active_.push_back(body);
  }
  // The bodies are given their forces in creation order, which is mostly
  // that of the collision objects; a body woken twice is listed twice.
  auto byPlace = [](const btCollisionObject* left, const btCollisionObject* right) {
    return left->getWorldArrayIndex() < right->getWorldArrayIndex();
  };
  auto notAfter = [](const btCollisionObject* left, const btCollisionObject* right) {
    return left->getWorldArrayIndex() >= right->getWorldArrayIndex();
  };
  if (std::adjacent_find(active_.begin(), active_.end(), notAfter) != active_.end()) {
    std::sort(active_.begin(), active_.end(), byPlace);
    active_.erase(std::unique(active_.begin(), active_.end()), active_.end());
  }
#ifndef NDEBUG
  int activeObjects = 0;
  for (int i = 0; i < objects.size(); ++i) activeObjects += objects[i]->isActive() ? 1 : 0;
  assert(static_cast<std::size_t>(activeObjects) == active_.size());
#endif
  return true;
}

void SimulationWorld::updateAabbs() {
  if (!activeKnown_) {
    btDiscreteDynamicsWorld::updateAabbs();
    return;
  }
  std::size_t count = active_.size();
  bool prefetch = count >= kPrefetchFrom;
  for (std::size_t i = 0; i < count; ++i) {
    if (prefetch && i + kAhead < count) {
      const btCollisionObject* next = active_[i + kAhead];
      Prefetch(next, sizeof(btCollisionObject));
      Prefetch(next->getBroadphaseHandle(), sizeof(btDbvtProxy));
    }
    updateSingleAabb(active_[i]);
  }
}

// Dispatches the pairs that Bullet's walk of every pair would not skip,
// those with a body active, in the order of that walk.
void SimulationWorld::DispatchActivePairs() {
  // A body active now that was not at the last pass brings pairs of its
  // own, found by walking every pair.
  bool woken = false;
  for (btCollisionObject* body : active_) woken = woken || body->getUserIndex3() < 0;
  for (btCollisionObject* body : tracked_) body->setUserIndex3(-1);
  tracked_.clear();
  bool listed = true;
  try {
    tracked_.reserve(active_.size());
    if (pairsKnown_ && !woken) dispatchOrder_.reserve(trackedPairs_.size());
  } catch (const std::bad_alloc&) {
    // Short of memory, no body is tracked, and every pair is walked.
    listed = false;
  }
  if (listed) {
    tracked_.assign(active_.begin(), active_.end());
    for (std::size_t i = 0; i < tracked_.size(); ++i) tracked_[i]->setUserIndex3(static_cast<int>(i));
  }

  auto& dispatcher = *static_cast<btCollisionDispatcher*>(getDispatcher());
  btNearCallback nearCallback = dispatcher.getNearCallback();
  const btDispatcherInfo& info = getDispatchInfo();
  btOverlappingPairCache& cache = *getPairCache();
  btBroadphasePairArray& pairs = cache.getOverlappingPairArray();
  if (listed && pairsKnown_ && !woken) {
    // The bodies that fell asleep take their pairs with them, unless the
    // other body is active still.
    std::erase_if(trackedPairs_, [](const auto& pair) { return !Tracked(pair.first) && !Tracked(pair.second); });
    dispatchOrder_.clear();
    for (const auto& [first, second] : trackedPairs_) {
      btBroadphasePair* pair = cache.findPair(first, second);
      assert(pair);
      if (pair) dispatchOrder_.push_back(pair);
    }
    std::sort(dispatchOrder_.begin(), dispatchOrder_.end());
#ifndef NDEBUG
    int withActive = 0;
    for (int i = 0; i < pairs.size(); ++i) {
      withActive += Tracked(pairs[i].m_pProxy0) || Tracked(pairs[i].m_pProxy1) ? 1 : 0;
    }
    assert(static_cast<std::size_t>(withActive) == dispatchOrder_.size());
#endif
    std::size_t count = dispatchOrder_.size();
    bool prefetch = count >= kPrefetchFrom;
    for (std::size_t i = 0; i < count; ++i) {
      if (prefetch && i + kAhead < count) PrefetchPair(*dispatchOrder_[i + kAhead]);
      nearCallback(*dispatchOrder_[i], dispatcher, info);
    }
    return;
  }
  // The list is known again only once the walk has gone through every
  // pair; Bullet's dispatch may run out of memory on the way.
  trackedPairs_.clear();
  pairsKnown_ = false;
  bool collecting = listed;
  bool prefetch = static_cast<std::size_t>(pairs.size()) >= kPrefetchFrom;
  for (int i = 0; i < pairs.size(); ++i) {
    if (prefetch && i + static_cast<int>(kAhead) < pairs.size()) PrefetchPair(pairs[i + static_cast<int>(kAhead)]);
    btBroadphasePair& pair = pairs[i];
    if (collecting && (Tracked(pair.m_pProxy0) || Tracked(pair.m_pProxy1))) {
      try {
        trackedPairs_.push_back({pair.m_pProxy0, pair.m_pProxy1});
        collecting = !TooMany(trackedPairs_.size(), pairs.size());
      } catch (const std::bad_alloc&) {
        collecting = false;
      }
    }
    nearCallback(pair, dispatcher, info);
  }
  pairsKnown_ = collecting;
  if (!pairsKnown_) trackedPairs_.clear();
}

void SimulationWorld::Untrack(btCollisionObject* body) {
  int place = body->getUserIndex3();
  if (place < 0) return;
  btCollisionObject* last = tracked_.back();
  tracked_[static_cast<std::size_t>(place)] = last;
  last->setUserIndex3(place);
  tracked_.pop_back();
  body->setUserIndex3(-1);
}

btBroadphasePair* SimulationWorld::TrackedPairs::addOverlappingPair(btBroadphaseProxy* proxy0,
                                                                    btBroadphaseProxy* proxy1) {
  if (!world_.pairsKnown_ || (!Tracked(proxy0) && !Tracked(proxy1))) return nullptr;
  // Called inside the pair cache's own change, which must not be broken off.
  bool kept = true;
  try {
    world_.trackedPairs_.push_back({proxy0, proxy1});
  } catch (const std::bad_alloc&) {
    kept = false;
  }
  if (!kept || TooMany(world_.trackedPairs_.size(), world_.getPairCache()->getNumOverlappingPairs())) {
    world_.pairsKnown_ = false;
    world_.trackedPairs_.clear();
  }
  return nullptr;
}

void* SimulationWorld::TrackedPairs::removeOverlappingPair(btBroadphaseProxy* proxy0, btBroadphaseProxy* proxy1,
                                                           btDispatcher*) {
  if (!world_.pairsKnown_ || (!Tracked(proxy0) && !Tracked(proxy1))) return nullptr;
  auto& tracked = world_.trackedPairs_;
  auto found = std::find_if(tracked.begin(), tracked.end(), [&](const auto& pair) {
    return (pair.first == proxy0 && pair.second == proxy1) || (pair.first == proxy1 && pair.second == proxy0);
  });
  assert(found != tracked.end());
  if (found != tracked.end()) {
    *found = tracked.back();
    tracked.pop_back();
  }
  return nullptr;
}

}  // namespace newton
