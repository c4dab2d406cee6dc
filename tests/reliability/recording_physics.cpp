// The reliability tests' events raised with the recording physics library:
// an update raises the force, activation, leave-world and transform events
// of every body, in that order.
#include <gtest/gtest.h>

#include "tests/reliability/physics_under_test.h"
#include "tests/support/fake_newton.h"

namespace reliability {

namespace {

void UpdateRaisingEveryBodyEvent(const NewtonWorld* world) {
  ::NewtonWorldForEachBodyDo(world, [](const NewtonBody* body) { fake_newton::RaiseForceAndTorque(body); });
  ::NewtonWorldForEachBodyDo(world, [](const NewtonBody* body) { fake_newton::RaiseActivation(body, 1); });
  ::NewtonWorldForEachBodyDo(world, [](const NewtonBody* body) { fake_newton::RaiseLeaveWorld(body); });
  ::NewtonWorldForEachBodyDo(world, [](const NewtonBody* body) {
    float matrix[16];
    ::NewtonBodyGetMatrix(body, matrix);
    fake_newton::RaiseTransform(body, matrix);
  });
}

}  // namespace

void ResetPhysics() {
  fake_newton::Reset();
  fake_newton::SetUpdateHook(UpdateRaisingEveryBodyEvent);
}

void PrepareEvent(testing_support::LoadedPlugin& plugin, const EventCase& event, std::int32_t world, std::int32_t own) {
  if (event.namedByCall) return;
  plugin.Call(event.setter, {event.worldEvent ? world : own, std::string("Act")});
}

// One update raises every event of a step for every body.
void RaiseInStep(testing_support::LoadedPlugin& plugin, const EventCase&, std::int32_t world, std::int32_t) {
  plugin.Call("NewtonUpdate", {world, 1.0f / 60.0f});
}

// The recording library does everything at once, and ignores an update of
// a world whose update is running.
Outcome ExpectedOutcome(Event event, Action action) {
  bool duringUpdate = event == Event::kForceAndTorque || event == Event::kTransform || event == Event::kActivation ||
                      event == Event::kLeaveWorld;
  if (action == Action::kUpdateSameWorld && duringUpdate) return Outcome::kIgnored;
  if (event == Event::kDestructor && (action == Action::kDestroyOwnBody || action == Action::kReplaceHandler)) {
    return Outcome::kIgnored;
  }
  return Outcome::kAtOnce;
}

void ExpectNothingLeftInPhysics() {
  EXPECT_EQ(fake_newton::LiveWorlds(), 0);
  EXPECT_EQ(fake_newton::LiveBodies(), 0);
  EXPECT_EQ(fake_newton::LiveCollisions(), 0);
}

}  // namespace reliability
