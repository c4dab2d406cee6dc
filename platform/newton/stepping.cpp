// Stepping a world: equal sub-steps, the force callbacks and damping before
// each, then leaving the world, freezing and activation after each, and the
// transform events after the last.
#include <algorithm>
#include <cmath>

#include "platform/newton/objects.h"

namespace newton {
namespace {

// A sub-step shorter than this is not simulated: Bullet takes it for zero.
constexpr float kShortestSubStep = 1e-6f;
// T × frame rate is rounded down to a whole number of sub-steps when it is
// this close, so that float rounding does not add a sub-step.
constexpr double kSubStepRounding = 1e-3;

// The fraction of a velocity that damping c leaves after dt seconds: c is
// the fraction lost per second, so 0 keeps the speed and 1 stops the body.
btScalar DampingFactor(btScalar coefficient, btScalar dt) {
  if (coefficient <= 0) return 1;
  if (coefficient >= 1) return 0;
  return std::pow(1 - coefficient, dt);
}

void ApplyDamping(NewtonBody& body, btScalar dt) {
  btRigidBody& rigid = *body.rigid;
  rigid.setLinearVelocity(rigid.getLinearVelocity() * DampingFactor(body.linearDamping, dt));
  // Angular damping acts per principal axis, that is per axis of the body.
  const btMatrix3x3& basis = rigid.getWorldTransform().getBasis();
  btVector3 local = rigid.getAngularVelocity() * basis;
  for (int axis = 0; axis < 3; ++axis) local[axis] *= DampingFactor(body.angularDamping[axis], dt);
  rigid.setAngularVelocity(basis * local);
}

// Bullet's pre-tick: each active dynamic body's force callback, then its
// sums and its damping for the sub-step.
void BeforeSubStep(btDynamicsWorld* dynamics, btScalar dt) {
  auto* world = static_cast<NewtonWorld*>(dynamics->getWorldUserInfo());
  std::size_t count = world->bodies.size();
  for (std::size_t i = 0; i < count; ++i) {
    NewtonBody* body = world->bodies[i];
    if (!body || !IsActive(*body)) continue;
    body->force.setZero();
    body->torque.setZero();
    if (body->forceCallback) {
      body->forceCallback(body);
      if (world->destroyed) return;
      if (body->destroyed || !IsActive(*body)) continue;
    }
    btRigidBody& rigid = *body->rigid;
    rigid.clearForces();
    if (AreFinite(body->force.m_floats, 3)) rigid.applyCentralForce(body->force);
    if (AreFinite(body->torque.m_floats, 3)) rigid.applyTorque(body->torque);
    ApplyDamping(*body, dt);
    body->transformBeforeStep = rigid.getWorldTransform();
  }
}

// Counts the sub-steps a body has spent at rest: its squared speeds under
// its thresholds, and still under them if it kept its present acceleration
// for another frame count of sub-steps, so that a body that a force speeds up
// from rest is not frozen before it gets going. A body that the solver is
// still pushing out of a penetration moves without velocity: it is not at
// rest either.
void CountRest(NewtonBody& body, btScalar dt) {
  const btRigidBody& rigid = *body.rigid;
  const btVector3& velocity = rigid.getLinearVelocity();
  const btVector3& omega = rigid.getAngularVelocity();
  btScalar frames = static_cast<btScalar>(body.freezeFrames);
  btVector3 coming = velocity + (velocity - body.velocityAfterStep) * frames;
  btVector3 comingOmega = omega + (omega - body.omegaAfterStep) * frames;
  btVector3 push = (rigid.getCenterOfMassPosition() - body.transformBeforeStep.getOrigin()) / dt - velocity;
  bool resting = body.autoFreeze && velocity.length2() < body.freezeSpeed2 && omega.length2() < body.freezeOmega2 &&
                 coming.length2() < body.freezeSpeed2 && comingOmega.length2() < body.freezeOmega2 &&
                 push.length2() < body.freezeSpeed2;
  body.restFrames = resting ? body.restFrames + 1 : 0;
  body.velocityAfterStep = velocity;
  body.omegaAfterStep = omega;
}

// Forces and speeds near the float range can overflow in a sub-step; such a
// body is put back where the sub-step began, at rest, so that no non-finite
// value stays in the simulation.
void KeepFinite(NewtonBody& body) {
  btRigidBody& rigid = *body.rigid;
  const btTransform& transform = rigid.getWorldTransform();
  bool finite = AreFinite(transform.getOrigin().m_floats, 3) && AreFinite(rigid.getLinearVelocity().m_floats, 3) &&
                AreFinite(rigid.getAngularVelocity().m_floats, 3);
  for (int row = 0; row < 3 && finite; ++row) finite = AreFinite(transform.getBasis()[row].m_floats, 3);
  if (finite) return;
  rigid.setWorldTransform(body.transformBeforeStep);
  rigid.setInterpolationWorldTransform(body.transformBeforeStep);
  rigid.setLinearVelocity(btVector3(0, 0, 0));
  rigid.setAngularVelocity(btVector3(0, 0, 0));
  body.world->dynamics.updateSingleAabb(&rigid);
}

// Freezes every island whose bodies have all rested for their frame counts.
void FreezeIslands(const std::vector<NewtonBody*>& active) {
  std::vector<std::pair<std::int64_t, NewtonBody*>> islands;
  islands.reserve(active.size());
  for (NewtonBody* body : active) {
    if (body->destroyed || !IsActive(*body)) continue;
    int tag = body->rigid->getIslandTag();
    std::int64_t key = tag >= 0 ? tag : -static_cast<std::int64_t>(body->serial);
    islands.emplace_back(key, body);
  }
  std::stable_sort(islands.begin(), islands.end(),
                   [](const auto& left, const auto& right) { return left.first < right.first; });
  for (std::size_t first = 0; first < islands.size();) {
    std::size_t last = first;
    bool mayFreeze = true;
    for (; last < islands.size() && islands[last].first == islands[first].first; ++last) {
      const NewtonBody& body = *islands[last].second;
      mayFreeze = mayFreeze && body.autoFreeze && body.restFrames >= body.freezeFrames;
    }
    if (mayFreeze) {
      for (std::size_t i = first; i < last; ++i) Freeze(*islands[i].second);
    }
    first = last;
  }
}

// After a sub-step: bodies created during it join, bodies out of the world
// box leave, resting islands freeze, and changes of activity are reported.
void AfterSubStep(NewtonWorld& world, btScalar dt) {
  std::vector<NewtonBody*> pending;
  pending.swap(world.pending);
  for (NewtonBody* body : pending) {
    if (body->destroyed) continue;
    body->pending = false;
    UpdateMembership(*body);
  }

  std::size_t count = world.bodies.size();
  std::vector<NewtonBody*> active;
  std::vector<NewtonBody*> leaving;
  for (std::size_t i = 0; i < count; ++i) {
    NewtonBody* body = world.bodies[i];
    if (!body || !IsActive(*body)) continue;
    KeepFinite(*body);
    CountRest(*body, dt);
    if (!OverlapsWorld(*body)) {
      leaving.push_back(body);
    } else {
      active.push_back(body);
    }
    // Bullet wakes a body it finds touched; one that may not freeze stays awake for good.
    if (!body->autoFreeze && body->rigid->getActivationState() != DISABLE_DEACTIVATION) {
      body->rigid->forceActivationState(DISABLE_DEACTIVATION);
    }
  }

  for (NewtonBody* body : leaving) {
    if (body->destroyed) continue;
    body->outside = true;
    UpdateMembership(*body);
    if (world.leaveWorldCallback) world.leaveWorldCallback(body);
    if (world.destroyed) return;
  }

  FreezeIslands(active);

  for (std::size_t i = 0; i < count; ++i) {
    NewtonBody* body = world.bodies[i];
    if (!body) continue;
    ReportActivity(*body);
    if (world.destroyed) return;
  }
}

// After the last sub-step: a transform event for each body that moved.
void RaiseTransforms(NewtonWorld& world) {
  std::size_t count = world.bodies.size();
  for (std::size_t i = 0; i < count; ++i) {
    NewtonBody* body = world.bodies[i];
    if (!body || !body->inSimulation || !body->IsDynamic()) continue;
    const btTransform& now = body->rigid->getWorldTransform();
    if (now == body->reportedTransform) continue;
    body->reportedTransform = now;
    if (!body->transformCallback) continue;
    float matrix[16];
    WriteMatrix(OriginTransform(*body), matrix);
    body->transformCallback(body, matrix);
    if (world.destroyed) return;
  }
}

}  // namespace

void InstallStepping(NewtonWorld& world) { world.dynamics.setInternalTickCallback(BeforeSubStep, &world, true); }

void Step(NewtonWorld& world, float timeStep) {
  timeStep = std::min(timeStep, kLongestUpdate);
  double exact = static_cast<double>(timeStep) * world.minimumFrameRate;
  int count = std::max(1, static_cast<int>(std::ceil(exact - kSubStepRounding)));
  float dt = timeStep / static_cast<float>(count);
  if (dt < kShortestSubStep) return;
  world.timeStep = dt;
  world.updated = true;
  WorldScope scope(&world);
  for (int step = 0; step < count; ++step) {
    world.stepping = true;
    world.dynamics.stepSimulation(dt, 0, dt);
    world.stepping = false;
    if (world.destroyed) return;
    AfterSubStep(world, dt);
    if (world.destroyed) return;
  }
  RaiseTransforms(world);
}

}  // namespace newton

using namespace newton;

extern "C" {

void NewtonUpdate(const NewtonWorld* world, dFloat timestep) {
  NewtonWorld* live = LiveWorld(world);
  // An update of a world from inside one of its own events does nothing.
  if (!live || live->depth > 0 || !IsFinite(timestep) || timestep <= 0) return;
  Step(*live, timestep);
}

dFloat NewtonGetTimeStep(const NewtonWorld* world) { return world ? world->timeStep : 0; }

}  // extern "C"
