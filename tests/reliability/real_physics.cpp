// The reliability tests' events raised with the real physics library, by
// script calls alone: a step raises force, activation and transform events
// of moving bodies, a body flung out of the world box leaves it, and a
// destroyed body's destructor runs inside the destroying call.
#include <gtest/gtest.h>

#include "tests/reliability/physics_under_test.h"

namespace reliability {

using testing_support::Matrix;

void ResetPhysics() {}

void PrepareEvent(testing_support::LoadedPlugin& plugin, const EventCase& event, std::int32_t world, std::int32_t own) {
  switch (event.event) {
    case Event::kTransform:
      // Only a body that moved has a transform event.
      plugin.Call("NewtonBodySetVelocityXYZ", {own, 0.0f, -1.0f, 0.0f});
      break;
    case Event::kActivation:
      // A new body's first step reports it awake; the event under test is
      // the next change.
      plugin.Call("NewtonUpdate", {world, 1.0f / 60.0f});
      break;
    default:
      break;
  }
  if (!event.namedByCall) plugin.Call(event.setter, {event.worldEvent ? world : own, std::string("Act")});
}

void RaiseInStep(testing_support::LoadedPlugin& plugin, const EventCase& event, std::int32_t world, std::int32_t own) {
  switch (event.event) {
    case Event::kActivation:
      // Each change is reported inside the call that makes it: the first
      // raise only freezes the awake body, a second wakes and freezes it.
      plugin.Call("NewtonWorldUnfreezeBody", {world, own});
      plugin.Call("NewtonWorldFreezeBody", {world, own});
      return;
    case Event::kLeaveWorld:
      // Back inside the world box, then flung out of it within one step.
      plugin.Call("NewtonBodySetMatrix", {own, Matrix{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}});
      plugin.Call("NewtonBodySetVelocityXYZ", {own, 1e5f, 0.0f, 0.0f});
      plugin.Call("NewtonUpdate", {world, 1.0f / 60.0f});
      return;
    default:
      plugin.Call("NewtonUpdate", {world, 1.0f / 60.0f});
      return;
  }
}

// The table of docs/physics.md: an update of the world whose event runs is
// ignored, and a body whose destructor runs takes no more changes; all else
// happens at once.
Outcome ExpectedOutcome(Event event, Action action) {
  if (action == Action::kUpdateSameWorld) return Outcome::kIgnored;
  if (event == Event::kDestructor && (action == Action::kDestroyOwnBody || action == Action::kSetMatrixAndVelocity ||
                                      action == Action::kReplaceHandler)) {
    return Outcome::kIgnored;
  }
  return Outcome::kAtOnce;
}

// The library's objects are its own; LeakSanitizer finds what it keeps.
void ExpectNothingLeftInPhysics() {}

}  // namespace reliability
