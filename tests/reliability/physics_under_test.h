// The physics library the reliability tests run against: how each event is
// raised with it, and what it documents that a handler's action does.
#pragma once

#include <cstdint>

#include "tests/support/fake_host.h"

namespace reliability {

enum class Event { kForceAndTorque, kTransform, kActivation, kLeaveWorld, kDestructor, kForEach, kBoxIteration };

enum class Action {
  kDestroyOwnBody,
  kDestroyOtherBody,
  kDestroyAllBodies,
  kDestroyWorld,
  kUpdateSameWorld,
  kUpdateOtherWorld,
  kIterateWorld,
  kCreateBody,
  kSetMatrixAndVelocity,
  kReplaceHandler,
};

// Done while the handler runs, at the end of the step it runs in, or never.
enum class Outcome { kAtOnce, kDeferred, kIgnored };

struct EventCase {
  Event event;
  const char* name;
  const char* setter;  // the script function that names its handler
  bool worldEvent;     // named per world rather than per body
  bool namedByCall;    // the iterations name their handler in the call itself
};

// Every event, as the fault matrix walks them.
inline constexpr EventCase kEvents[] = {
    {Event::kForceAndTorque, "force", "NewtonBodySetForceAndTorqueCallback", false, false},
    {Event::kTransform, "transform", "NewtonBodySetTransformCallback", false, false},
    {Event::kActivation, "activation", "NewtonBodySetAutoactiveCallback", false, false},
    {Event::kLeaveWorld, "leave world", "NewtonSetBodyLeaveWorldEvent", true, false},
    {Event::kDestructor, "destructor", "NewtonBodySetDestructorCallback", false, false},
    {Event::kForEach, "for each body", "NewtonWorldForEachBodyDo", true, true},
    {Event::kBoxIteration, "box iteration", "NewtonWorldForEachBodyInAABBDo", true, true},
};

// Forgets what an earlier case left in the library's test hooks.
void ResetPhysics();
// Names the user function "Act" for the event of the body `own` (or its
// world), and sets up whatever the event needs to happen.
void PrepareEvent(testing_support::LoadedPlugin& plugin, const EventCase& event, std::int32_t world, std::int32_t own);
// Makes the script calls that raise an event of a step (force and torque,
// transform, activation, leave world) for `own`, as the library under test
// raises it.
void RaiseInStep(testing_support::LoadedPlugin& plugin, const EventCase& event, std::int32_t world, std::int32_t own);

Outcome ExpectedOutcome(Event event, Action action);

// After every world is destroyed, the library holds no object.
void ExpectNothingLeftInPhysics();

}  // namespace reliability
