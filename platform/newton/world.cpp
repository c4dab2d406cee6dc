// Worlds: creation and destruction, settings, the world box, freezing by
// hand, user data and the two iterations over bodies.
#include <LinearMath/btAabbUtil2.h>

#include <algorithm>
#include <new>
#include <vector>

#include "platform/newton/allocation.h"
#include "platform/newton/body.h"
#include "platform/newton/material.h"
#include "platform/newton/math_functions.h"
#include "platform/newton/world.h"

NewtonWorld::NewtonWorld() {
  dynamics.setGravity(btVector3(0, 0, 0));
  // Bullet updates the bounds of sleeping and static bodies too unless told
  // not to; they do not move, and a body placed by the program has its
  // bounds updated at once.
  dynamics.setForceUpdateAllAabbs(false);
  btContactSolverInfo& info = dynamics.getSolverInfo();
  info.m_splitImpulse = 1;
  // Every penetration is resolved by split impulse, which adds no energy,
  // so bounces reach the height that the elasticity gives.
  info.m_splitImpulsePenetrationThreshold = 0;
  // Carrying the whole of last sub-step's impulses over keeps stacks standing with few iterations.
  info.m_warmstartingFactor = 1;
  // The library decides each contact's bounce itself, before the solver runs.
  info.m_restitutionVelocityThreshold = 0;
  // The split impulse turns a body as much as it moves it, so that a box
  // pushed into the resting depth at one edge, as friction does to a
  // sliding box, is set level again rather than left pitched.
  info.m_splitImpulseTurnErp = 1;
  dynamics.getPairCache()->setOverlapFilterCallback(&filter);
  dynamics.getPairCache()->setInternalGhostPairCallback(dynamics.PairTracker());
  dispatcher.setNearCallback(newton::SimulationWorld::NearCallback);
  newton::InstallStepping(*this);
  newton::InstallMaterialHooks();
  newton::InstallContactHooks();
  newton::ApplySolverSettings(*this);
}

NewtonWorld::~NewtonWorld() = default;

namespace newton {
namespace {

void ReadBox(const dFloat* p0, const dFloat* p1, btVector3& boxMin, btVector3& boxMax) {
  btVector3 first(p0[0], p0[1], p0[2]);
  btVector3 second(p1[0], p1[1], p1[2]);
  boxMin = first;
  boxMin.setMin(second);
  boxMax = first;
  boxMax.setMax(second);
}

void ResetWorldBox(NewtonWorld& world) {
  world.boxMin = btVector3(-kDefaultWorldExtent, -kDefaultWorldExtent, -kDefaultWorldExtent);
  world.boxMax = btVector3(kDefaultWorldExtent, kDefaultWorldExtent, kDefaultWorldExtent);
}

// Destroys the bodies that exist now; bodies created meanwhile survive.
void DestroyBodies(NewtonWorld& world) {
  std::size_t count = world.bodies.size();
  for (std::size_t i = 0; i < count; ++i) {
    if (NewtonBody* body = world.bodies[i]) DestroyBody(*body);
  }
}

// Collects the broadphase's candidates for a box; the user code runs only
// after the tree walk has ended.
class BoxCollector final : public btBroadphaseAabbCallback {
 public:
  explicit BoxCollector(std::vector<NewtonBody*>& found) : found_(found) {}
  bool process(const btBroadphaseProxy* proxy) override {
    auto* object = static_cast<const btCollisionObject*>(proxy->m_clientObject);
    if (auto* body = static_cast<NewtonBody*>(object->getUserPointer())) found_.push_back(body);
    return true;
  }

 private:
  std::vector<NewtonBody*>& found_;
};

NewtonBody* BodyOf(const NewtonWorld* world, const NewtonBody* body) {
  NewtonBody* live = LiveBody(body);
  return live && live->world == world ? live : nullptr;
}

}  // namespace
}  // namespace newton

using namespace newton;

extern "C" {

NewtonWorld* NewtonCreate(NewtonAllocMemory, NewtonFreeMemory) {
  InstallAllocator();
  if (!RefillReserve()) return nullptr;
  try {
    return new NewtonWorld;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void NewtonDestroy(const NewtonWorld* world) {
  NewtonWorld* live = LiveWorld(world);
  if (!live) return;
  WorldScope scope(live);
  live->destroyed = true;
  DestroyBodies(*live);
}

void NewtonDestroyAllBodies(const NewtonWorld* world) {
  NewtonWorld* live = LiveWorld(world);
  if (!live) return;
  WorldScope scope(live);
  DestroyBodies(*live);
  ResetWorldBox(*live);
}

void NewtonSetPlatformArchitecture(const NewtonWorld* world, int mode) {
  NewtonWorld* live = LiveWorld(world);
  if (!live) return;
  live->platformArchitecture = std::clamp(mode, 0, 2);
  ApplySolverSettings(*live);
}

void NewtonSetSolverModel(const NewtonWorld* world, int model) {
  NewtonWorld* live = LiveWorld(world);
  if (!live) return;
  live->solverModel = std::clamp(model, 0, newton::kMostSolverIterations);
  ApplySolverSettings(*live);
}

void NewtonSetFrictionModel(const NewtonWorld* world, int model) {
  NewtonWorld* live = LiveWorld(world);
  if (!live) return;
  live->frictionModel = model == 0 ? 0 : 1;
  ApplySolverSettings(*live);
}

void NewtonSetMinimumFrameRate(const NewtonWorld* world, dFloat frameRate) {
  NewtonWorld* live = LiveWorld(world);
  if (!live || !IsFinite(frameRate)) return;
  live->minimumFrameRate = std::clamp(frameRate, kLowestFrameRate, kHighestFrameRate);
  if (!live->updated) live->timeStep = 1.0f / live->minimumFrameRate;
}

void NewtonSetWorldSize(const NewtonWorld* world, const dFloat* minPoint, const dFloat* maxPoint) {
  NewtonWorld* live = LiveWorld(world);
  if (!live || !minPoint || !maxPoint || !AreFinite(minPoint, 3) || !AreFinite(maxPoint, 3)) return;
  ReadBox(minPoint, maxPoint, live->boxMin, live->boxMax);
}

void NewtonWorldFreezeBody(const NewtonWorld* world, const NewtonBody* body) {
  NewtonBody* live = BodyOf(world, body);
  if (!live) return;
  Freeze(*live);
  ReportActivity(*live);
}

void NewtonWorldUnfreezeBody(const NewtonWorld* world, const NewtonBody* body) {
  NewtonBody* live = BodyOf(world, body);
  if (!live) return;
  Wake(*live);
  ReportActivity(*live);
}

int NewtonWorldGetVersion(const NewtonWorld*) { return kVersion; }

void NewtonWorldSetUserData(const NewtonWorld* world, void* userData) {
  if (world) Mutable(world)->userData = userData;
}

void* NewtonWorldGetUserData(const NewtonWorld* world) { return world ? world->userData : nullptr; }

void NewtonSetBodyLeaveWorldEvent(const NewtonWorld* world, NewtonBodyLeaveWorld callback) {
  if (NewtonWorld* live = LiveWorld(world)) live->leaveWorldCallback = callback;
}

void NewtonWorldForEachBodyDo(const NewtonWorld* world, NewtonBodyIterator callback) {
  NewtonWorld* live = LiveWorld(world);
  if (!live || !callback) return;
  WorldScope scope(live);
  std::size_t count = live->bodies.size();
  for (std::size_t i = 0; i < count; ++i) {
    NewtonBody* body = live->bodies[i];
    if (!body) continue;
    callback(body);
    if (live->destroyed) return;
  }
}

void NewtonWorldForEachBodyInAABBDo(const NewtonWorld* world, const dFloat* p0, const dFloat* p1,
                                    NewtonBodyIterator callback) {
  NewtonWorld* live = LiveWorld(world);
  if (!live || !callback || !p0 || !p1 || !AreFinite(p0, 3) || !AreFinite(p1, 3) || !RefillReserve()) return;
  btVector3 boxMin, boxMax;
  ReadBox(p0, p1, boxMin, boxMax);

  // The broadphase holds the bodies in the simulation, with their bounds of
  // the last collision pass; bodies outside it are tested one by one. When
  // memory is short for the list, no body is visited.
  std::vector<NewtonBody*> candidates;
  try {
    live->dynamics.updateAabbs();
    BoxCollector collector(candidates);
    live->broadphase.aabbTest(boxMin, boxMax, collector);
    for (NewtonBody* body : live->bodies) {
      if (body && !body->inSimulation) candidates.push_back(body);
    }
  } catch (const std::bad_alloc&) {
    return;
  }
  std::erase_if(candidates, [&](const NewtonBody* body) {
    btVector3 aabbMin, aabbMax;
    body->rigid->getAabb(aabbMin, aabbMax);
    return !TestAabbAgainstAabb2(aabbMin, aabbMax, boxMin, boxMax);
  });
  std::sort(candidates.begin(), candidates.end(),
            [](const NewtonBody* left, const NewtonBody* right) { return left->slot < right->slot; });

  WorldScope scope(live);
  for (NewtonBody* body : candidates) {
    if (body->destroyed) continue;
    callback(body);
    if (live->destroyed) return;
  }
}

}  // extern "C"
