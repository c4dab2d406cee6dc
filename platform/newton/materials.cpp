// Material groups and the defaults of their pairs, the contact hook and the
// pair filter that apply them in Bullet, and the solver settings.
#include <BulletCollision/CollisionDispatch/btCollisionObjectWrapper.h>
#include <BulletCollision/CollisionDispatch/btManifoldResult.h>

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "platform/newton/allocation.h"
#include "platform/newton/body.h"
#include "platform/newton/material.h"
#include "platform/newton/math_functions.h"
#include "platform/newton/world.h"

namespace newton {
namespace {

constexpr float kLeastCoefficient = 0.01f;

// The resting penetration at the softest setting; none at softness 1.
constexpr float kSoftestPenetration = 0.002f;

const Material kDefaultMaterial{};

// The entry of a pair of existing groups, made if need be; null when the
// groups do not exist or memory is short for the entry.
Material* PairOf(NewtonWorld& world, int group0, int group1) noexcept {
  if (group0 < 0 || group1 < 0 || group0 >= world.groupCount || group1 >= world.groupCount) return nullptr;
  try {
    return &world.materials[{std::min(group0, group1), std::max(group0, group1)}];
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

const NewtonBody* BodyOf(const btCollisionObjectWrapper* wrapper) {
  return static_cast<const NewtonBody*>(wrapper->getCollisionObject()->getUserPointer());
}

// Gives each new contact the softness of its pair; its bounce and friction
// are set before each solve. Bullet's hook is process-wide, so the world
// comes from the body.
bool ContactAdded(btManifoldPoint& point, const btCollisionObjectWrapper* wrapper0, int, int,
                  const btCollisionObjectWrapper* wrapper1, int, int) {
  const NewtonBody* body0 = BodyOf(wrapper0);
  const NewtonBody* body1 = BodyOf(wrapper1);
  if (!body0 || !body1) return false;
  const Material& material = MaterialOf(*body0->world, 0, 0);
  point.m_contactERP = material.contactErp;
  point.m_contactPointFlags |= BT_CONTACT_FLAG_HAS_CONTACT_ERP;
  return true;
}

// Every body is in the default group, so the pair (0, 0) is the one whose
// changes reach contacts.
bool IsUsedPair(int group0, int group1) { return group0 == 0 && group1 == 0; }

// Adds the dynamic bodies of the pairs the broadphase holds: the bodies
// whose contacts a change of the pair's defaults changes.
void CollectPaired(NewtonWorld& world, std::vector<NewtonBody*>& found) {
  btOverlappingPairCache* cache = world.dynamics.getPairCache();
  const btBroadphasePair* pairs = cache->getOverlappingPairArrayPtr();
  for (int i = 0; i < cache->getNumOverlappingPairs(); ++i) {
    for (const btBroadphaseProxy* proxy : {pairs[i].m_pProxy0, pairs[i].m_pProxy1}) {
      auto* object = static_cast<const btCollisionObject*>(proxy->m_clientObject);
      auto* body = static_cast<NewtonBody*>(object->getUserPointer());
      if (body && body->IsDynamic()) found.push_back(body);
    }
  }
}

// Wakes the bodies found, as a change of their matrix would, with each
// change of activity reported inside the call.
void WakeAll(NewtonWorld& world, std::vector<NewtonBody*>& found) {
  std::sort(found.begin(), found.end(),
            [](const NewtonBody* left, const NewtonBody* right) { return left->slot < right->slot; });
  found.erase(std::unique(found.begin(), found.end()), found.end());
  WorldScope scope(&world);
  for (NewtonBody* body : found) {
    if (body->destroyed) continue;
    Wake(*body);
    ReportActivity(*body);
    if (world.destroyed) return;
  }
}

// When memory is short for the list of the bodies to wake, every dynamic
// body is woken instead, in creation order.
void WakeEvery(NewtonWorld& world) {
  WorldScope scope(&world);
  std::size_t count = world.bodies.size();
  for (std::size_t i = 0; i < count; ++i) {
    NewtonBody* body = world.bodies[i];
    if (!body || !body->IsDynamic()) continue;
    Wake(*body);
    ReportActivity(*body);
    if (world.destroyed) return;
  }
}

// After a change of the defaults of a pair that bodies use: wakes the
// bodies that touch or overlap another.
void WakePaired(NewtonWorld& world) {
  std::vector<NewtonBody*> found;
  try {
    CollectPaired(world, found);
  } catch (const std::bad_alloc&) {
    WakeEvery(world);
    return;
  }
  WakeAll(world, found);
}

// Pairs the bodies anew after a change of the collidable flags, and wakes
// the bodies of the pairs that were there and of those that are now.
void RepairAndWake(NewtonWorld& world) {
  std::vector<NewtonBody*> found;
  bool listed = true;
  try {
    CollectPaired(world, found);
  } catch (const std::bad_alloc&) {
    listed = false;
  }
  RefreshPairs(world);
  try {
    if (listed) CollectPaired(world, found);
  } catch (const std::bad_alloc&) {
    listed = false;
  }
  if (listed) {
    WakeAll(world, found);
  } else {
    WakeEvery(world);
  }
}

}  // namespace

bool CollidableFilter::needBroadphaseCollision(btBroadphaseProxy* proxy0, btBroadphaseProxy* proxy1) const {
  // Bullet's own group and mask test comes first: static bodies never pair.
  bool collides = (proxy0->m_collisionFilterGroup & proxy1->m_collisionFilterMask) != 0 &&
                  (proxy1->m_collisionFilterGroup & proxy0->m_collisionFilterMask) != 0;
  return collides && MaterialOf(*world_, 0, 0).collidable;
}

const Material& MaterialOf(const NewtonWorld& world, int group0, int group1) {
  auto entry = world.materials.find({std::min(group0, group1), std::max(group0, group1)});
  return entry == world.materials.end() ? kDefaultMaterial : entry->second;
}

void InstallMaterialHooks() { gContactAddedCallback = ContactAdded; }

void RefreshPairs(NewtonWorld& world) noexcept {
  // Every body is taken out and back, in creation order, so that the
  // broadphase pairs them anew under the changed table. A body for which
  // memory is short keeps its pairs.
  for (NewtonBody* body : world.bodies) {
    if (!body || !body->inSimulation) continue;
    try {
      world.dynamics.ReserveBody();
    } catch (const std::bad_alloc&) {
      continue;
    }
    RemoveFromSimulation(*body);
    AddToSimulation(*body);
  }
  for (NewtonBody* body : world.bodies) {
    if (body) ApplyContinuousCollision(*body);
  }
}

void ApplySolverSettings(NewtonWorld& world) {
  btContactSolverInfo& info = world.dynamics.getSolverInfo();
  switch (world.solverModel) {
    case 0:
      info.m_numIterations = 64;
      info.m_leastSquaresResidualThreshold = 1e-7f;
      break;
    case 1:
      info.m_numIterations = 16;
      info.m_leastSquaresResidualThreshold = 1e-4f;
      break;
    default:
      info.m_numIterations = world.solverModel;
      info.m_leastSquaresResidualThreshold = 0;
      break;
  }
  // The depth to which a contact may sink at rest, without pushing back, is
  // the solver's slop: 2 mm·(1 − s)/0.99 for the softness s of the default
  // pair, the pair of every body. Unlike a compliant contact, the slop keeps
  // the full weight on the contact, and so the friction that it allows.
  float softness = MaterialOf(world, 0, 0).softness;
  info.m_linearSlop = kSoftestPenetration * (1 - softness) / (1 - kLeastCoefficient);
  int mode = info.m_solverMode & ~(SOLVER_USE_2_FRICTION_DIRECTIONS | SOLVER_SIMD);
  if (world.frictionModel == 0) mode |= SOLVER_USE_2_FRICTION_DIRECTIONS;
  // Each contact's friction directions are set before the solve.
  mode |= SOLVER_ENABLE_FRICTION_DIRECTION_CACHING;
  if (world.platformArchitecture > 0) mode |= SOLVER_SIMD;
  info.m_solverMode = mode;
}

}  // namespace newton

using namespace newton;

extern "C" {

int NewtonMaterialGetDefaultGroupID(const NewtonWorld*) { return 0; }

int NewtonMaterialCreateGroupID(const NewtonWorld* world) {
  NewtonWorld* live = LiveWorld(world);
  return live ? live->groupCount++ : 0;
}

void NewtonMaterialDestroyAllGroupID(const NewtonWorld* world) {
  NewtonWorld* live = LiveWorld(world);
  if (!live || !RefillReserve()) return;
  live->materials.clear();
  live->groupCount = 1;
  ApplySolverSettings(*live);
  RepairAndWake(*live);
}

void NewtonMaterialSetDefaultSoftness(const NewtonWorld* world, int id0, int id1, dFloat value) {
  NewtonWorld* live = LiveWorld(world);
  Material* material = live && IsFinite(value) ? PairOf(*live, id0, id1) : nullptr;
  if (!material) return;
  material->softness = std::clamp(value, kLeastCoefficient, 1.0f);
  material->contactErp = ContactErp(material->softness);
  ApplySolverSettings(*live);
  if (IsUsedPair(id0, id1)) WakePaired(*live);
}

void NewtonMaterialSetDefaultElasticity(const NewtonWorld* world, int id0, int id1, dFloat elasticCoef) {
  NewtonWorld* live = LiveWorld(world);
  Material* material = live && IsFinite(elasticCoef) ? PairOf(*live, id0, id1) : nullptr;
  if (!material) return;
  material->elasticity = std::clamp(elasticCoef, kLeastCoefficient, 2.0f);
  if (IsUsedPair(id0, id1)) WakePaired(*live);
}

void NewtonMaterialSetDefaultCollidable(const NewtonWorld* world, int id0, int id1, int state) {
  NewtonWorld* live = LiveWorld(world);
  Material* material = live ? PairOf(*live, id0, id1) : nullptr;
  if (!material || material->collidable == (state != 0) || !RefillReserve()) return;
  material->collidable = state != 0;
  if (IsUsedPair(id0, id1)) {
    RepairAndWake(*live);
  } else {
    RefreshPairs(*live);
  }
}

void NewtonMaterialSetContinuousCollisionMode(const NewtonWorld* world, int id0, int id1, int state) {
  NewtonWorld* live = LiveWorld(world);
  Material* material = live ? PairOf(*live, id0, id1) : nullptr;
  if (!material) return;
  material->continuous = state != 0;
  for (NewtonBody* body : live->bodies) {
    if (body) ApplyContinuousCollision(*body);
  }
}

void NewtonMaterialSetDefaultFriction(const NewtonWorld* world, int id0, int id1, dFloat staticFriction,
                                      dFloat kineticFriction) {
  NewtonWorld* live = LiveWorld(world);
  if (!live || !IsFinite(staticFriction) || !IsFinite(kineticFriction)) return;
  Material* material = PairOf(*live, id0, id1);
  if (!material) return;
  material->frictionless = staticFriction < kLeastCoefficient;
  material->kineticFriction = std::clamp(kineticFriction, kLeastCoefficient, 2.0f);
  material->staticFriction = std::max(std::clamp(staticFriction, kLeastCoefficient, 2.0f), material->kineticFriction);
  if (IsUsedPair(id0, id1)) WakePaired(*live);
}

}  // extern "C"
