// World events: the leave-world handler of the body's own world, and the two
// iterations, which run the user function for each body before returning.
#include <gtest/gtest.h>

#include "bindings/handles.h"
#include "bindings/records.h"
#include "tests/support/scene.h"

namespace {

using testing_support::Matrix;
using testing_support::Scene;

// The record is the world's library user data, so the id must belong to a live world and the
// pointer must not be used after that world is destroyed.
kinetarium::WorldRecord* RecordOf(std::int32_t world) {
  return static_cast<kinetarium::WorldRecord*>(::NewtonWorldGetUserData(kinetarium::FindWorld(world)));
}

// Runs one iteration and returns the body ids in visiting order, each read from the callback
// context. The caller's args must themselves name "Visit" as the user function.
std::vector<std::int32_t> Visited(Scene& scene, const std::string& function, std::vector<testing_support::Value> args) {
  std::vector<std::int32_t> visited;
  // Registered before the call, because the iteration looks the name up when it is called.
  scene.plugin.service.Add("Visit", [&] { visited.push_back(scene.CallInt("NewtonGetCallbackBody", {})); });
  scene.Call(function, std::move(args));
  return visited;
}

TEST(WorldEvents, ForEachVisitsEveryBodyBeforeReturning) {
  Scene scene;
  std::int32_t second = scene.NewBody();
  std::int32_t third = scene.NewBody();
  std::vector<std::int32_t> visited = Visited(scene, "NewtonWorldForEachBodyDo", {scene.world, std::string("Visit")});
  EXPECT_EQ(visited, (std::vector<std::int32_t>{scene.body, second, third}));
  // Nothing resets the context when the iteration ends, so it still names the last body visited.
  EXPECT_EQ(scene.CallInt("NewtonGetCallbackBody", {}), third);
}

TEST(WorldEvents, IterationsOverNoBodiesStoreTheHandleAndLeaveTheContext) {
  Scene scene;
  std::int32_t empty = scene.CallInt("NewtonCreate", {});
  fake_newton::RaiseForceAndTorque(kinetarium::FindBody(scene.body));  // no handler: context only
  scene.Call("NewtonBodySetForceAndTorqueCallback", {scene.body, std::string("")});
  // Leaves scene.body in the context, so the check after both iterations can show that neither of
  // them overwrote it.
  fake_newton::RaiseForceAndTorque(kinetarium::FindBody(scene.body));
  EXPECT_TRUE(Visited(scene, "NewtonWorldForEachBodyDo", {empty, std::string("Visit")}).empty());
  EXPECT_TRUE(Visited(scene, "NewtonWorldForEachBodyInAABBDo",
                      {empty, Matrix{-1, -1, -1}, Matrix{1, 1, 1}, std::string("Visit")})
                  .empty());
  EXPECT_EQ(scene.CallInt("NewtonGetCallbackBody", {}), scene.body);
  // The name is resolved by the call itself, not on the first visit, so a handle is stored even
  // with no body to visit; 0 would mean no user function was found. Both fields are read before
  // the world, and its record with it, is destroyed.
  EXPECT_NE(RecordOf(empty)->forEachHandler, 0);
  EXPECT_NE(RecordOf(empty)->boxIterationHandler, 0);
  scene.Call("NewtonDestroy", {empty});
}

// The stored handle is 0 here, yet the library still calls back for each body and the context is
// written each time, ending at the body created last.
TEST(WorldEvents, IterationWithoutHandlerStillPassesEveryBody) {
  Scene scene;
  std::int32_t last = scene.NewBody();
  scene.Call("NewtonWorldForEachBodyDo", {scene.world, std::string("NoSuchFunction")});
  EXPECT_EQ(scene.CallInt("NewtonGetCallbackBody", {}), last);
  EXPECT_TRUE(scene.plugin.service.runs.empty());
}

// The box iteration hands the library its corners in reverse order; the
// library takes the box they span, so the same bodies are found.
TEST(WorldEvents, BoxIterationFindsTheBodiesInTheBox) {
  Scene scene;
  std::int32_t far = scene.NewBody();
  Matrix away = testing_support::kIdentity;
  // Elements 12 to 14 hold the position, so this body sits at x = 50, far outside a box that
  // reaches only from -1 to 1.
  away[12] = 50.0f;
  scene.Call("NewtonBodySetMatrix", {far, away});
  // The upper corner is given first, so the swapped order reaches the library as [-1, -1, -1],
  // then [1, 1, 1].
  std::vector<std::int32_t> visited = Visited(scene, "NewtonWorldForEachBodyInAABBDo",
                                              {scene.world, Matrix{1, 1, 1}, Matrix{-1, -1, -1}, std::string("Visit")});
  EXPECT_EQ(visited, std::vector<std::int32_t>{scene.body});
  EXPECT_EQ(fake_newton::CallsNamed("NewtonWorldForEachBodyInAABBDo").back(),
            "NewtonWorldForEachBodyInAABBDo(W1, [-1, -1, -1], [1, 1, 1], callback)");
}

// A body leaving its world runs that world's handler, the latest one set.
TEST(WorldEvents, LeaveWorldRunsTheHandlerOfTheBodysOwnWorld) {
  Scene scene;
  std::int32_t otherWorld = scene.CallInt("NewtonCreate", {});
  // The second world gets a shape of its own for its body.
  std::int32_t otherShape = scene.CallInt("NewtonCreateNull", {otherWorld});
  std::int32_t otherBody = scene.CallInt("NewtonCreateBody", {otherWorld, otherShape});
  std::vector<std::string> log;
  for (const char* name : {"LeftFirst", "LeftSecond", "LeftOther"}) {
    // The name is captured by value because the loop variable changes; it points to a string
    // literal, which outlives the handler.
    scene.plugin.service.Add(name, [&log, &scene, name] {
      log.push_back(std::string(name) + " " + std::to_string(scene.CallInt("NewtonGetCallbackBody", {})));
    });
  }
  scene.Call("NewtonSetBodyLeaveWorldEvent", {scene.world, std::string("LeftFirst")});
  scene.Call("NewtonSetBodyLeaveWorldEvent", {scene.world, std::string("LeftSecond")});
  scene.Call("NewtonSetBodyLeaveWorldEvent", {otherWorld, std::string("LeftOther")});
  // The handler comes from the record of the body's world, so neither body needs a setter call of
  // its own.
  fake_newton::RaiseLeaveWorld(kinetarium::FindBody(scene.body));
  fake_newton::RaiseLeaveWorld(kinetarium::FindBody(otherBody));
  EXPECT_EQ(log, (std::vector<std::string>{"LeftSecond " + std::to_string(scene.body),
                                           "LeftOther " + std::to_string(otherBody)}));
  scene.Call("NewtonDestroy", {otherWorld});
}

// Re-running the same iteration from inside it replaces the handle, and the
// rest of the outer iteration runs the new user function.
TEST(WorldEvents, NestedIterationReplacesTheHandlerForTheRestOfTheOuterOne) {
  Scene scene;
  scene.NewBody();
  scene.NewBody();
  std::vector<std::string> log;
  scene.plugin.service.Add("Outer", [&] {
    log.push_back("outer");
    scene.Call("NewtonWorldForEachBodyDo", {scene.world, std::string("Inner")});
  });
  scene.plugin.service.Add("Inner", [&] { log.push_back("inner"); });
  scene.Call("NewtonWorldForEachBodyDo", {scene.world, std::string("Outer")});
  // With three bodies, the first visit logs "outer" and its nested iteration logs "inner" three
  // times. The outer iteration then reads the replaced handle for bodies two and three, adding two
  // more: 1 + 3 + 2 = 6 entries. A handle fixed at the start would run "Outer" three times and log
  // 12.
  EXPECT_EQ(log, (std::vector<std::string>{"outer", "inner", "inner", "inner", "inner", "inner"}));
}

}  // namespace
