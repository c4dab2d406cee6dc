// What a handler may do: for each of the seven events, a handler that
// destroys, steps, iterates, creates, moves or replaces, and what the BASIC
// program sees of it at once, at the end of the step, or never. After the
// outermost call the state is consistent: live ids work, withdrawn ids are
// stale, events never reached a withdrawn body, and nothing is left over.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "bindings/handles.h"
#include "tests/reliability/physics_under_test.h"
#include "tests/support/fake_host.h"

namespace {

using testing_support::LoadedPlugin;
using testing_support::Matrix;
using testing_support::Value;
using namespace reliability;

const std::pair<Action, const char*> kActions[] = {
    {Action::kDestroyOwnBody, "destroy own body"},
    {Action::kDestroyOtherBody, "destroy another body"},
    {Action::kDestroyAllBodies, "destroy all bodies"},
    {Action::kDestroyWorld, "destroy the world"},
    {Action::kUpdateSameWorld, "update the same world"},
    {Action::kUpdateOtherWorld, "update another world"},
    {Action::kIterateWorld, "iterate the world"},
    {Action::kCreateBody, "create a body"},
    {Action::kSetMatrixAndVelocity, "set own matrix and velocity"},
    {Action::kReplaceHandler, "replace the handler"},
};

// Makes the script calls that raise the event for `own`: a destructor,
// iteration by its own call, the rest through the library's step.
void Raise(LoadedPlugin& plugin, const EventCase& event, std::int32_t world, std::int32_t own) {
  switch (event.event) {
    case Event::kDestructor:
      plugin.Call("NewtonDestroyBody", {world, own});
      return;
    case Event::kForEach:
      plugin.Call("NewtonWorldForEachBodyDo", {world, std::string("Act")});
      return;
    case Event::kBoxIteration:
      plugin.Call("NewtonWorldForEachBodyInAABBDo",
                  {world, Matrix{-100, -100, -100}, Matrix{100, 100, 100}, std::string("Act")});
      return;
    default:
      RaiseInStep(plugin, event, world, own);
  }
}

std::string NameOf(Outcome outcome) {
  switch (outcome) {
    case Outcome::kAtOnce:
      return "at once";
    case Outcome::kDeferred:
      return "deferred";
    case Outcome::kIgnored:
      return "ignored";
  }
  return "?";
}

const Matrix kMoved = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0.25f, 0.5f, 0.75f, 1};

// Two worlds: `world` with the event's body and another body, `otherWorld`
// with one body. Every body has a force handler that counts its steps.
struct Stage {
  Stage() {
    world = plugin.CallInt("NewtonCreate", {});
    otherWorld = plugin.CallInt("NewtonCreate", {});
    shape = plugin.CallInt("NewtonCreateSphere", {world, 0.5f, 0.5f, 0.5f});
    otherShape = plugin.CallInt("NewtonCreateSphere", {otherWorld, 0.5f, 0.5f, 0.5f});
    own = NewBody(world, shape, 0.0f);
    other = NewBody(world, shape, 3.0f);
    elsewhere = NewBody(otherWorld, otherShape, 0.0f);
    plugin.service.Add("Tick", [this] { Enter(), ++ticks[Body()]; });
    plugin.service.Add("Visit", [this] { Enter(), ++visits; });
    plugin.service.Add("Other", [this] { Enter(), ++otherRuns; });
    for (std::int32_t body : {own, other, elsewhere}) Set("NewtonBodySetForceAndTorqueCallback", body, "Tick");
  }

  std::int32_t NewBody(std::int32_t inWorld, std::int32_t ofShape, float x) {
    std::int32_t body = plugin.CallInt("NewtonCreateBody", {inWorld, ofShape});
    plugin.Call("NewtonBodySetMassMatrix", {body, 1.0f, 1.0f, 1.0f, 1.0f});
    Matrix place = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, 0, 0, 1};
    plugin.Call("NewtonBodySetMatrix", {body, place});
    return body;
  }

  void Set(const std::string& setter, std::int32_t object, const std::string& handler) {
    plugin.Call(setter, {object, handler});
  }

  std::int32_t Body() { return plugin.CallInt("NewtonGetCallbackBody", {}); }

  // Every handler notes whether the body of its event is still live.
  void Enter() {
    std::int32_t body = Body();
    if (!kinetarium::FindBody(body)) deadBodiesSeen.push_back(body);
  }

  void Update(std::int32_t which) { plugin.Call("NewtonUpdate", {which, 1.0f / 60.0f}); }

  LoadedPlugin plugin;
  std::int32_t world, otherWorld, shape, otherShape, own, other, elsewhere;
  std::map<std::int32_t, int> ticks;
  int visits = 0;
  int otherRuns = 0;
  std::vector<std::int32_t> deadBodiesSeen;
};

// What the handler did, as the program can see it at once inside the
// handler and again after the outermost call.
struct Probe {
  std::function<bool()> seen;
  bool atOnce = false;
  // A replaced handler takes effect at the next event, which is at once.
  bool atNextEvent = false;
};

Outcome Observed(const Probe& probe) {
  if (probe.atOnce) return Outcome::kAtOnce;
  if (!probe.seen()) return Outcome::kIgnored;
  return probe.atNextEvent ? Outcome::kAtOnce : Outcome::kDeferred;
}

// Runs the action once, from the handler of the event for the stage's
// `own` body, and returns how to see that it took effect.
Probe Act(Stage& stage, Action action, const EventCase& event, std::int32_t& created) {
  Probe probe;
  auto& plugin = stage.plugin;
  switch (action) {
    case Action::kDestroyOwnBody:
      plugin.Call("NewtonDestroyBody", {stage.world, stage.own});
      probe.seen = [&stage] { return !kinetarium::FindBody(stage.own); };
      // A body whose destructor event runs is already being destroyed.
      if (event.event == Event::kDestructor) probe.seen = [] { return false; };
      break;
    case Action::kDestroyOtherBody:
      plugin.Call("NewtonDestroyBody", {stage.world, stage.other});
      probe.seen = [&stage] { return !kinetarium::FindBody(stage.other); };
      break;
    case Action::kDestroyAllBodies:
      plugin.Call("NewtonDestroyAllBodies", {stage.world});
      probe.seen = [&stage] { return !kinetarium::FindBody(stage.other); };
      break;
    case Action::kDestroyWorld:
      plugin.Call("NewtonDestroy", {stage.world});
      probe.seen = [&stage] { return !kinetarium::FindWorld(stage.world) && !kinetarium::FindBody(stage.other); };
      break;
    case Action::kUpdateSameWorld: {
      int before = stage.ticks[stage.other];
      stage.Update(stage.world);
      probe.atOnce = stage.ticks[stage.other] > before;
      // The outer step ticks the other body itself, so a later step cannot
      // be told apart: an update that did not run at once counts as ignored.
      probe.seen = [] { return false; };
      return probe;
    }
    case Action::kUpdateOtherWorld: {
      int before = stage.ticks[stage.elsewhere];
      stage.Update(stage.otherWorld);
      probe.atOnce = stage.ticks[stage.elsewhere] > before;
      probe.seen = [] { return false; };
      return probe;
    }
    case Action::kIterateWorld: {
      int before = stage.visits;
      plugin.Call("NewtonWorldForEachBodyDo", {stage.world, std::string("Visit")});
      probe.atOnce = stage.visits > before;
      probe.seen = [] { return false; };
      return probe;
    }
    case Action::kCreateBody:
      created = stage.NewBody(stage.world, stage.shape, 6.0f);
      plugin.Call("NewtonBodySetUserData", {created, 77});
      probe.seen = [&plugin, &created] { return created && plugin.CallInt("NewtonBodyGetUserData", {created}) == 77; };
      break;
    case Action::kSetMatrixAndVelocity:
      plugin.Call("NewtonBodySetMatrix", {stage.own, kMoved});
      plugin.Call("NewtonBodySetVelocityXYZ", {stage.own, 0.0f, 0.0f, 0.0f});
      probe.seen = [&plugin, &stage] {
        if (!kinetarium::FindBody(stage.own)) return false;
        std::vector<float> matrix = plugin.Call("NewtonBodyGetMatrix2", {stage.own}).arrayResult;
        return matrix == kMoved;
      };
      break;
    case Action::kReplaceHandler:
      // The box iteration names its handler only with a box, and so runs it.
      if (event.event == Event::kBoxIteration) {
        plugin.Call(event.setter, {stage.world, Matrix{-1, -1, -1}, Matrix{1, 1, 1}, std::string("Other")});
      } else {
        stage.Set(event.setter, event.worldEvent ? stage.world : stage.own, "Other");
      }
      // Seen when the next event of this kind runs the new handler.
      probe.seen = [&stage] { return stage.otherRuns > 0; };
      probe.atNextEvent = true;
      return probe;
  }
  probe.atOnce = probe.seen();
  return probe;
}

TEST(FaultMatrix, EveryHandlerActionHasItsOutcomeAndLeavesAConsistentState) {
  for (const EventCase& event : kEvents) {
    for (const auto& [action, actionName] : kActions) {
      SCOPED_TRACE(std::string(event.name) + " handler: " + actionName);
      ResetPhysics();
      Probe probe;
      std::int32_t created = 0;
      int acted = 0;
      {
        Stage stage;
        stage.plugin.service.Add("Act", [&] {
          stage.Enter();
          if (stage.Body() != stage.own || acted++) return;
          probe = Act(stage, action, event, created);
        });
        PrepareEvent(stage.plugin, event, stage.world, stage.own);
        Raise(stage.plugin, event, stage.world, stage.own);
        // The action itself may raise the event again (moving a body wakes
        // it), which the handler then only notes.
        ASSERT_GE(acted, 1) << "the event did not reach the handler";
        int actedAfterFirstCall = acted;

        if (action == Action::kReplaceHandler && kinetarium::FindBody(stage.own) && !event.namedByCall &&
            event.event != Event::kDestructor) {
          Raise(stage.plugin, event, stage.world, stage.own);
          EXPECT_EQ(acted, actedAfterFirstCall) << "the replaced handler ran again";
        }
        Outcome outcome = Observed(probe);
        EXPECT_EQ(NameOf(outcome), NameOf(ExpectedOutcome(event.event, action)));

        EXPECT_TRUE(stage.deadBodiesSeen.empty()) << "an event reached a withdrawn body";
        // Every id is live or stale as the program's calls left it.
        bool worldLives = kinetarium::FindWorld(stage.world) != nullptr;
        bool destroyedAll = action == Action::kDestroyWorld || action == Action::kDestroyAllBodies;
        bool ownLives = !destroyedAll && action != Action::kDestroyOwnBody && event.event != Event::kDestructor;
        bool otherLives = !destroyedAll && action != Action::kDestroyOtherBody;
        EXPECT_EQ(worldLives, action != Action::kDestroyWorld);
        EXPECT_EQ(kinetarium::FindBody(stage.own) != nullptr, ownLives);
        EXPECT_EQ(kinetarium::FindBody(stage.other) != nullptr, otherLives);
        EXPECT_NE(kinetarium::FindBody(stage.elsewhere), nullptr);
        for (std::int32_t body : {stage.own, stage.other, stage.elsewhere, created}) {
          bool live = kinetarium::FindBody(body) != nullptr;
          stage.plugin.Call("NewtonBodySetUserData", {body, 5});
          EXPECT_EQ(stage.plugin.CallInt("NewtonBodyGetUserData", {body}), live ? 5 : 0) << body;
        }
        // Each world that lives steps on and takes new bodies.
        for (std::int32_t world : {stage.world, stage.otherWorld}) {
          if (!kinetarium::FindWorld(world)) continue;
          std::int32_t shape = world == stage.world ? stage.shape : stage.otherShape;
          std::int32_t fresh = stage.NewBody(world, shape, -3.0f);
          ASSERT_NE(fresh, 0);
          stage.Set("NewtonBodySetForceAndTorqueCallback", fresh, "Tick");
          stage.Update(world);
          EXPECT_EQ(stage.ticks[fresh], 1);
        }
        EXPECT_TRUE(stage.deadBodiesSeen.empty()) << "an event reached a withdrawn body";
        for (std::int32_t world : {stage.world, stage.otherWorld}) stage.plugin.Call("NewtonDestroy", {world});
        EXPECT_EQ(kinetarium::LiveIdCount(), 0u);
      }
      ExpectNothingLeftInPhysics();
    }
  }
}

}  // namespace
