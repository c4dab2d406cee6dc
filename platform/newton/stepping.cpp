// Stepping a world: equal sub-steps, the force callbacks and damping before
// each, then leaving the world, freezing and activation after each, and the
// transform events after the last.
#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

#include "platform/newton/allocation.h"
#include "platform/newton/body.h"
#include "platform/newton/math_functions.h"
#include "platform/newton/world.h"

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
  if (body.step.dampingStep != dt) {
    body.step.dampingStep = dt;
    body.step.linearFactor = DampingFactor(body.rigid->getLinearDamping(), dt);
    for (int axis = 0; axis < 3; ++axis) {
      body.step.angularFactor[axis] = DampingFactor(body.settings.angularDamping[axis], dt);
    }
  }
  btRigidBody& rigid = *body.rigid;
  rigid.setLinearVelocity(rigid.getLinearVelocity() * body.step.linearFactor);
  // Angular damping acts per principal axis, that is per axis of the body.
  const btMatrix3x3& basis = rigid.getWorldTransform().getBasis();
  btVector3 local = rigid.getAngularVelocity() * basis;
  for (int axis = 0; axis < 3; ++axis) local[axis] *= body.step.angularFactor[axis];
  rigid.setAngularVelocity(basis * local);
}

bool Flagged(const BodyState& state) { return state.reportedActive || state.awake || state.moved; }

// Drops the listed slots whose state has no flag left, and sorts the rest;
// after the list ran short of memory, lists every flagged slot anew.
void PruneListed(NewtonWorld& world) {
  std::vector<std::uint32_t>& slots = world.listedSlots;
  if (!world.listedComplete) {
    try {
      slots.reserve(world.states.size());
    } catch (const std::bad_alloc&) {
      return;
    }
    slots.clear();
    for (std::size_t slot = 0; slot < world.states.size(); ++slot) {
      BodyState& state = world.states[slot];
      state.listed = Flagged(state);
      if (state.listed) slots.push_back(static_cast<std::uint32_t>(slot));
    }
    world.listedComplete = true;
    world.listedSorted = true;
    return;
  }
  std::erase_if(slots, [&world](std::uint32_t slot) {
    BodyState& state = world.states[slot];
    state.listed = Flagged(state);
    return !state.listed;
  });
  if (!world.listedSorted) std::sort(slots.begin(), slots.end());
  world.listedSorted = true;
}

// Calls visit for each slot under count that is listed, in the order of the
// slots, the slots listed by the calls themselves included, as a walk of
// every slot that reads each slot's state anew would; every slot when the
// list is short. Stops when visit returns false.
// Before each visit, ahead is called for the slot that many visits later,
// if the walk gets there as the list stands, so that it can ask for the
// memory that visit will read; it must change nothing.
template <typename Ahead, typename Visit>
void ForListedSlots(NewtonWorld& world, std::size_t count, std::size_t distance, Ahead ahead, Visit visit) {
  if (!world.listedComplete) {
    for (std::size_t slot = 0; slot < count; ++slot) {
      if (slot + distance < count) ahead(slot + distance);
      if (!visit(slot)) return;
    }
    return;
  }
  if (!world.listedSorted) PruneListed(world);
  std::vector<std::uint32_t>& slots = world.listedSlots;
  for (std::size_t place = 0; place < slots.size(); ++place) {
    std::size_t slot = slots[place];
    if (slot >= count) return;
    if (place + distance < slots.size() && slots[place + distance] < count) ahead(slots[place + distance]);
    if (!visit(slot)) return;
    if (!world.listedComplete) {
      for (++slot; slot < count; ++slot) {
        if (slot + distance < count) ahead(slot + distance);
        if (!visit(slot)) return;
      }
      return;
    }
    if (!world.listedSorted) {
      std::sort(slots.begin(), slots.end());
      world.listedSorted = true;
      place = static_cast<std::size_t>(std::upper_bound(slots.begin(), slots.end(), slot) - slots.begin()) - 1;
    }
  }
}

template <typename Visit>
void ForListedSlots(NewtonWorld& world, std::size_t count, Visit visit) {
  ForListedSlots(
      world, count, 0, [](std::size_t) {}, visit);
}

// Bullet's pre-tick: each active dynamic body's force callback, then its
// sums and its damping for the sub-step.
void BeforeSubStep(btDynamicsWorld* dynamics, btScalar dt) {
  auto* world = static_cast<NewtonWorld*>(dynamics->getWorldUserInfo());
  world->moving.clear();
  world->movingListed = true;
  PruneListed(*world);
#ifndef NDEBUG
  for (std::size_t i = 0; i < world->states.size(); ++i) {
    assert(!world->listedComplete || world->states[i].listed || !Flagged(world->states[i]));
  }
#endif
  bool prefetch = world->reportedActiveCount >= kPrefetchFrom;
  auto ahead = [world, prefetch](std::size_t i) {
    if (prefetch && world->states[i].reportedActive && world->bodies[i]) Prefetch(world->bodies[i], sizeof(NewtonBody));
  };
  ForListedSlots(*world, world->bodies.size(), kAhead, ahead, [world, dt](std::size_t i) {
    // The slot's state is read anew each time: a callback may create,
    // destroy, wake or freeze bodies.
    const BodyState& state = world->states[i];
    if (!state.reportedActive) {
      assert(!world->bodies[i] || !IsActive(*world->bodies[i]));
      return true;
    }
    btRigidBody* simulated = state.simulated;
    if (!simulated || !simulated->isActive()) return true;
    NewtonBody* body = world->bodies[i];
    body->step.force.setZero();
    body->step.torque.setZero();
    if (body->settings.forceCallback) {
      body->settings.forceCallback(body);
      if (world->destroyed) return false;
      if (body->destroyed || !IsActive(*body)) return true;
    }
    btRigidBody& rigid = *body->rigid;
    rigid.clearForces();
    if (AreFinite(body->step.force.m_floats, 3)) rigid.applyCentralForce(body->step.force);
    if (AreFinite(body->step.torque.m_floats, 3)) rigid.applyTorque(body->step.torque);
    ApplyDamping(*body, dt);
    body->step.transformBeforeStep = rigid.getWorldTransform();
    NoteMoving(*world, rigid);
    return true;
  });
}

// A frame of a body's freeze frame count lasts a sub-step of the lowest
// rate, whatever rate the world runs at, so that a body rests for the same
// time before it freezes, and the same thrust keeps it awake, at every rate.
constexpr btScalar kFreezeFrame = 1.0f / kLowestFrameRate;

btScalar RestWindow(const NewtonBody& body) { return static_cast<btScalar>(body.settings.freezeFrames) * kFreezeFrame; }

// Adds up the time a body has spent at rest: its squared speeds under its
// thresholds, and still under them if it kept its present acceleration for
// another rest window, so that a body that a force speeds up from rest is
// not frozen before it gets going. A body that the solver is still pushing
// out of a penetration moves without velocity: it is not at rest either.
void CountRest(NewtonBody& body, btScalar dt) {
  const btRigidBody& rigid = *body.rigid;
  const btVector3& velocity = rigid.getLinearVelocity();
  const btVector3& omega = rigid.getAngularVelocity();
  const BodySettings& settings = body.settings;
  // Each test is worked out only when the ones before it hold.
  auto resting = [&] {
    if (!settings.autoFreeze || !(velocity.length2() < settings.freezeSpeed2) ||
        !(omega.length2() < settings.freezeOmega2))
      return false;
    // The sub-steps in a rest window; exactly the frame count at the lowest rate.
    btScalar ahead = static_cast<btScalar>(settings.freezeFrames) * (kFreezeFrame / dt);
    btVector3 coming = velocity + (velocity - body.step.velocityAfterStep) * ahead;
    if (!(coming.length2() < settings.freezeSpeed2)) return false;
    btVector3 comingOmega = omega + (omega - body.step.omegaAfterStep) * ahead;
    if (!(comingOmega.length2() < settings.freezeOmega2)) return false;
    btVector3 push = (rigid.getCenterOfMassPosition() - body.step.transformBeforeStep.getOrigin()) / dt - velocity;
    return push.length2() < settings.freezeSpeed2;
  };
  body.step.restTime = resting() ? body.step.restTime + dt : 0;
  body.step.velocityAfterStep = velocity;
  body.step.omegaAfterStep = omega;
}

// Forces and speeds near the float range can overflow in a sub-step; such a
// body is put back where the sub-step began, at rest, so that no non-finite
// value stays in the simulation.
bool IsFiniteMotion(const btRigidBody& rigid) {
  const btTransform& transform = rigid.getWorldTransform();
  const btMatrix3x3& basis = transform.getBasis();
  const btVector3* vectors[] = {
      &transform.getOrigin(), &rigid.getLinearVelocity(), &rigid.getAngularVelocity(), &basis[0], &basis[1], &basis[2]};
  bool finite = true;
  for (const btVector3* vector : vectors) finite = AreFinite(vector->m_floats, 3) && finite;
  return finite;
}

void KeepFinite(NewtonBody& body) {
  btRigidBody& rigid = *body.rigid;
  if (IsFiniteMotion(rigid)) return;
  rigid.setWorldTransform(body.step.transformBeforeStep);
  rigid.setInterpolationWorldTransform(body.step.transformBeforeStep);
  rigid.setLinearVelocity(btVector3(0, 0, 0));
  rigid.setAngularVelocity(btVector3(0, 0, 0));
  body.world->dynamics.updateSingleAabb(&rigid);
}

// Whether a body has rested for its window, to the nearest sub-step of dt:
// the float sum of the sub-steps may fall a little short of their count.
bool Resting(const NewtonBody& body, btScalar dt) {
  return body.settings.autoFreeze && body.step.restTime > RestWindow(body) - dt / 2;
}

// Freezes every island whose bodies have all rested for their windows;
// a body outside every island, with tag -1, is an island of its own. Bullet's
// island tags are indices of its collision objects. After user code has run,
// the list is brought up to date first.
void FreezeIslands(NewtonWorld& world, btScalar dt, bool userCodeRan) {
  std::vector<ActiveBody>& active = world.active;
  if (userCodeRan) {
    std::erase_if(active, [](const ActiveBody& entry) { return entry.body->destroyed || !IsActive(*entry.body); });
    for (ActiveBody& entry : active) entry = {entry.body, entry.body->rigid->getIslandTag(), Resting(*entry.body, dt)};
  }
  int islands = 0;
  for (const ActiveBody& entry : active) islands = std::max(islands, entry.island + 1);
  std::vector<unsigned char>& atRest = world.islandsAtRest;
  atRest.assign(static_cast<std::size_t>(islands), 1);
  for (const ActiveBody& entry : active) {
    if (entry.island >= 0 && !entry.resting) atRest[static_cast<std::size_t>(entry.island)] = 0;
  }
  for (const ActiveBody& entry : active) {
    if (entry.island >= 0 ? atRest[static_cast<std::size_t>(entry.island)] != 0 : entry.resting) Freeze(*entry.body);
  }
}

// After a body's motion in a sub-step, with its motion finite: its rest,
// whether it left the world box, and its island, kept in its state. Bullet
// wakes a body it finds touched; one that may not freeze stays awake for good.
void CheckMotion(NewtonBody& body, BodyState& state, btScalar dt) {
  CountRest(body, dt);
  state.outside = !OverlapsWorld(body);
  state.island = body.rigid->getIslandTag();
  state.resting = Resting(body, dt);
  if (!body.settings.autoFreeze && body.rigid->getActivationState() != DISABLE_DEACTIVATION) {
    body.rigid->forceActivationState(DISABLE_DEACTIVATION);
  }
}

// Bodies created during a sub-step join Bullet's world. When memory runs
// out, those not yet joined wait for the next sub-step.
void JoinPending(NewtonWorld& world) {
  std::vector<NewtonBody*>& pending = world.pending;
  std::size_t joined = 0;
  try {
    for (; joined < pending.size(); ++joined) {
      NewtonBody* body = pending[joined];
      if (body->destroyed) continue;
      body->pending = false;
      UpdateMembership(*body);
    }
  } catch (const std::bad_alloc&) {
    pending[joined]->pending = true;
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(joined));
    throw;
  }
  pending.clear();
}

// After a sub-step: bodies created during it join, bodies out of the world
// box leave, resting islands freeze, and changes of activity are reported.
void AfterSubStep(NewtonWorld& world, btScalar dt) {
  bool joined = !world.pending.empty();
  JoinPending(world);
  // A body reported asleep is asleep unless Bullet woke it in the step.
  bool mayHaveWoken = joined || world.dynamics.MayHaveWoken();

  std::size_t count = world.bodies.size();
  std::vector<ActiveBody>& active = world.active;
  std::vector<NewtonBody*>& leaving = world.leaving;
  active.clear();
  leaving.clear();
  // Bullet may have woken a body in the step; else only those awake before.
  auto visit = [&](std::size_t i) {
    BodyState& state = world.states[i];
    if (!mayHaveWoken && !state.awake && !state.reportedActive) {
      assert(state.checkedIn != world.subStep);
      return;
    }
    NewtonBody* body = world.bodies[i];
    if (state.checkedIn == world.subStep) {
      // Checked by the pass that moved it, which found it active.
      state.awake = true;
    } else {
      state.awake = state.simulated && state.simulated->isActive();
      if (!state.awake) return;
      KeepFinite(*body);
      CheckMotion(*body, state, dt);
    }
    state.moved = true;
    ListSlot(world, i);
    if (state.outside) {
      leaving.push_back(body);
    } else {
      active.push_back({body, state.island, state.resting});
    }
  };
  if (mayHaveWoken) {
    for (std::size_t i = 0; i < count; ++i) visit(i);
  } else {
    ForListedSlots(world, count, [&visit](std::size_t i) {
      visit(i);
      return true;
    });
  }

  // Taking bodies out of Bullet's world, and the program's callbacks, may
  // change what the list of active bodies holds.
  bool changed = false;
  for (NewtonBody* body : leaving) {
    if (body->destroyed) continue;
    body->outside = true;
    UpdateMembership(*body);
    changed = true;
    if (world.leaveWorldCallback) world.leaveWorldCallback(body);
    if (world.destroyed) return;
  }

  FreezeIslands(world, dt, changed);

  bool prefetch = active.size() >= kPrefetchFrom;
  auto ahead = [&world, prefetch](std::size_t i) {
    if (prefetch && world.states[i].simulated) Prefetch(world.states[i].simulated, sizeof(btCollisionObject));
  };
  ForListedSlots(world, count, kFarAhead, ahead, [&world](std::size_t i) {
    // Since the pass above, only freezing has changed the activity of a body
    // without reporting it, and only a body that was awake can freeze.
    const BodyState& state = world.states[i];
    if (!state.awake && !state.reportedActive) {
      assert(!world.bodies[i] || !IsActive(*world.bodies[i]));
      return true;
    }
    bool isActive = state.simulated && state.simulated->isActive();
    if (isActive == state.reportedActive) return true;
    NewtonBody* body = world.bodies[i];
    if (!body) return true;
    ReportActivity(*body);
    return !world.destroyed;
  });
}

// After the last sub-step: a transform event for each body that moved. A
// body moves only while it is active, or when the program places it, which
// updates the transform reported; so only bodies that were active are
// compared.
void RaiseTransforms(NewtonWorld& world) {
  bool prefetch = world.reportedActiveCount >= kPrefetchFrom;
  auto ahead = [&world, prefetch](std::size_t i) {
    if (!prefetch || !world.states[i].simulated) return;
    const NewtonBody& next = *world.bodies[i];
    Prefetch(&next.rigid->getWorldTransform(), sizeof(btTransform));
    Prefetch(&next.step.reportedTransform, sizeof next.step.reportedTransform);
    Prefetch(&next.settings.transformCallback, sizeof next.settings.transformCallback);
  };
  ForListedSlots(world, world.bodies.size(), kFarAhead, ahead, [&world](std::size_t i) {
    // A body in Bullet's world and dynamic has a rigid body in its state;
    // the body is read only if it may have moved.
    BodyState& state = world.states[i];
    if (!state.moved || !state.simulated) return true;
    NewtonBody* body = world.bodies[i];
    state.moved = false;
    const btTransform& now = body->rigid->getWorldTransform();
    if (now == body->step.reportedTransform) return true;
    body->step.reportedTransform = now;
    if (!body->settings.transformCallback) return true;
    float matrix[16];
    WriteMatrix(OriginTransform(*body), matrix);
    body->settings.transformCallback(body, matrix);
    return !world.destroyed;
  });
}

// After a sub-step that ran out of memory: what Bullet's passes left
// half-done is cleared, and the changes of activity that the sub-step made
// are reported, so that the world steps on from where it was left.
void RecoverFromFailedStep(NewtonWorld& world) {
  world.solver.Reset();
  world.dynamics.ResetAfterFailedStep();
  // Bodies destroyed meanwhile are freed when the update ends.
  std::erase_if(world.pending, [](const NewtonBody* body) { return body->destroyed; });
  std::size_t count = world.bodies.size();
  for (std::size_t i = 0; i < count; ++i) {
    BodyState& state = world.states[i];
    state.awake = state.simulated && state.simulated->isActive();
    state.moved = state.moved || state.awake;
    if (state.awake) ListSlot(world, i);
  }
  for (std::size_t i = 0; i < count; ++i) {
    NewtonBody* body = world.bodies[i];
    if (!body) continue;
    ReportActivity(*body);
    if (world.destroyed) return;
  }
}

}  // namespace

void CheckAfterMotion(NewtonWorld& world, NewtonBody& body, btScalar dt) {
  // A body whose motion overflowed is put back after the sub-step, and checked then.
  if (!body.rigid->isActive() || !IsFiniteMotion(*body.rigid)) return;
  BodyState& state = world.states[body.slot];
  CheckMotion(body, state, dt);
  state.checkedIn = world.subStep;
}

void AddListedSlot(NewtonWorld& world, std::size_t slot) noexcept {
  BodyState& state = world.states[slot];
  try {
    world.listedSlots.push_back(static_cast<std::uint32_t>(slot));
  } catch (const std::bad_alloc&) {
    world.listedComplete = false;
    return;
  }
  state.listed = true;
  std::size_t count = world.listedSlots.size();
  if (count > 1 && world.listedSlots[count - 2] > slot) world.listedSorted = false;
}

void InstallStepping(NewtonWorld& world) { world.dynamics.setInternalTickCallback(BeforeSubStep, &world, true); }

void Step(NewtonWorld& world, float timeStep) {
  timeStep = std::min(timeStep, kLongestUpdate);
  double exact = static_cast<double>(timeStep) * world.minimumFrameRate;
  int count = std::max(1, static_cast<int>(std::ceil(exact - kSubStepRounding)));
  float dt = timeStep / static_cast<float>(count);
  if (dt < kShortestSubStep) return;
  world.timeStep = dt;
  world.updated = true;
  // A world whose bodies all sleep has nothing to simulate: nothing can
  // move and no event is due. Bodies still wait to join only after an
  // update that ran out of memory.
  if (world.reportedActiveCount == 0 && world.pending.empty()) return;
  WorldScope scope(&world);
  try {
    if (!world.pending.empty()) {
      JoinPending(world);
      for (std::size_t i = 0; i < world.bodies.size() && !world.destroyed; ++i) {
        if (NewtonBody* body = world.bodies[i]) ReportActivity(*body);
      }
      if (world.destroyed || world.reportedActiveCount == 0) return;
    }
    for (int step = 0; step < count; ++step) {
      ++world.subStep;
      world.stepping = true;
      world.dynamics.stepSimulation(dt, 0, dt);
      world.stepping = false;
      if (world.destroyed) return;
      AfterSubStep(world, dt);
      if (world.destroyed) return;
    }
    RaiseTransforms(world);
  } catch (const std::bad_alloc&) {
    world.stepping = false;
    if (!world.destroyed) RecoverFromFailedStep(world);
  }
}

}  // namespace newton

using namespace newton;

extern "C" {

void NewtonUpdate(const NewtonWorld* world, dFloat timestep) {
  NewtonWorld* live = LiveWorld(world);
  // An update of a world from inside one of its own events does nothing.
  if (!live || live->depth > 0 || !IsFinite(timestep) || timestep <= 0 || !RefillReserve()) return;
  Step(*live, timestep);
}

dFloat NewtonGetTimeStep(const NewtonWorld* world) { return world ? world->timeStep : 0; }

}  // extern "C"
