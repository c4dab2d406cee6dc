// Destruction and events: destructor handlers find the dying body's and the
// world's records, records and ids go after the destroying call, and a user
// function may destroy the very object whose event is running.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bindings/handles.h"
#include "tests/support/scene.h"

namespace {

using testing_support::LoadedPlugin;

struct DestroyingCall {
  std::string function;
  bool destroysWorld;
};

const DestroyingCall kDestroyingCalls[] = {
    {"NewtonDestroyBody", false}, {"NewtonDestroyAllBodies", false}, {"NewtonDestroy", true}};

TEST(Destruction, DestructorHandlersReadUserValuesThenRecordsGo) {
  for (const DestroyingCall& call : kDestroyingCalls) {
    SCOPED_TRACE(call.function);
    LoadedPlugin plugin;
    std::int32_t world = plugin.CallInt("NewtonCreate", {});
    std::int32_t shape = plugin.CallInt("NewtonCreateNull", {world});
    std::int32_t body = plugin.CallInt("NewtonCreateBody", {world, shape});
    plugin.Call("NewtonWorldSetUserData", {world, 21});
    plugin.Call("NewtonBodySetUserData", {body, 34});
    std::vector<std::int32_t> seen;
    plugin.service.Add("Gone", [&] {
      std::int32_t dying = plugin.CallInt("NewtonGetCallbackBody", {});
      seen.push_back(dying);
      seen.push_back(plugin.CallInt("NewtonBodyGetUserData", {dying}));
      seen.push_back(plugin.CallInt("NewtonWorldGetUserData", {plugin.CallInt("NewtonBodyGetWorld", {dying})}));
    });
    plugin.Call("NewtonBodySetDestructorCallback", {body, std::string("Gone")});
    if (call.function == "NewtonDestroyBody") {
      plugin.Call(call.function, {world, body});
    } else {
      plugin.Call(call.function, {world});
    }
    EXPECT_EQ(seen, (std::vector<std::int32_t>{body, 34, 21}));
    EXPECT_EQ(kinetarium::FindBody(body), nullptr);
    EXPECT_EQ(plugin.CallInt("NewtonBodyGetUserData", {body}), 0);
    EXPECT_EQ(kinetarium::FindWorld(world) == nullptr, call.destroysWorld);
    if (!call.destroysWorld) plugin.Call("NewtonDestroy", {world});
    EXPECT_EQ(kinetarium::LiveIdCount(), 0u);
  }
}

// A destructor handler that creates a body during "destroy all bodies":
// the new body survives the call with a working id.
TEST(Destruction, BodiesCreatedDuringDestroyAllSurviveIt) {
  LoadedPlugin plugin;
  std::int32_t world = plugin.CallInt("NewtonCreate", {});
  std::int32_t shape = plugin.CallInt("NewtonCreateNull", {world});
  std::int32_t body = plugin.CallInt("NewtonCreateBody", {world, shape});
  std::int32_t created = 0;
  plugin.service.Add("Replace", [&] { created = plugin.CallInt("NewtonCreateBody", {world, shape}); });
  plugin.Call("NewtonBodySetDestructorCallback", {body, std::string("Replace")});
  plugin.Call("NewtonDestroyAllBodies", {world});
  ASSERT_NE(created, 0);
  EXPECT_EQ(kinetarium::FindBody(body), nullptr);
  EXPECT_NE(kinetarium::FindBody(created), nullptr);
  plugin.Call("NewtonBodySetUserData", {created, 5});
  EXPECT_EQ(plugin.CallInt("NewtonBodyGetUserData", {created}), 5);
  plugin.Call("NewtonDestroy", {world});
  EXPECT_EQ(kinetarium::LiveIdCount(), 0u);
}

// A destructor handler that creates enough bodies to move the handle table:
// the destroyed body's id still goes after the call, and every new one lives.
TEST(Destruction, TableGrownByADestructorHandler) {
  LoadedPlugin plugin;
  std::int32_t world = plugin.CallInt("NewtonCreate", {});
  std::int32_t shape = plugin.CallInt("NewtonCreateNull", {world});
  std::int32_t body = plugin.CallInt("NewtonCreateBody", {world, shape});
  std::vector<std::int32_t> created;
  plugin.service.Add("Crowd", [&] {
    for (int i = 0; i < 200; ++i) created.push_back(plugin.CallInt("NewtonCreateBody", {world, shape}));
  });
  plugin.Call("NewtonBodySetDestructorCallback", {body, std::string("Crowd")});
  plugin.Call("NewtonDestroyBody", {world, body});
  EXPECT_EQ(kinetarium::FindBody(body), nullptr);
  ASSERT_EQ(created.size(), 200u);
  for (std::int32_t id : created) {
    ASSERT_NE(kinetarium::FindBody(id), nullptr);
    plugin.Call("NewtonBodySetUserData", {id, id});
  }
  for (std::int32_t id : created) EXPECT_EQ(plugin.CallInt("NewtonBodyGetUserData", {id}), id);
  EXPECT_EQ(kinetarium::LiveIdCount(), 202u);
  plugin.Call("NewtonDestroy", {world});
  EXPECT_EQ(kinetarium::LiveIdCount(), 0u);
}

// User functions that destroy their own body, the world, or destroy again
// what is already being destroyed: nothing touches a released record, and
// everything is released once.
TEST(Destruction, HandlersMayDestroyWhatTheirEventConcerns) {
  struct Case {
    std::string what;
    std::string event;  // setter of the event whose handler destroys
    std::string action;
  };
  const Case kCases[] = {
      {"own body from its force event", "NewtonBodySetForceAndTorqueCallback", "NewtonDestroyBody"},
      {"the world from a force event", "NewtonBodySetForceAndTorqueCallback", "NewtonDestroy"},
      {"all bodies from a transform event", "NewtonBodySetTransformCallback", "NewtonDestroyAllBodies"},
      {"own body again from its destructor", "NewtonBodySetDestructorCallback", "NewtonDestroyBody"},
      {"the world again from a destructor", "NewtonBodySetDestructorCallback", "NewtonDestroy"},
      {"all bodies again from a destructor", "NewtonBodySetDestructorCallback", "NewtonDestroyAllBodies"},
  };
  for (const Case& test : kCases) {
    SCOPED_TRACE(test.what);
    LoadedPlugin plugin;
    std::int32_t world = plugin.CallInt("NewtonCreate", {});
    std::int32_t shape = plugin.CallInt("NewtonCreateNull", {world});
    std::int32_t body = plugin.CallInt("NewtonCreateBody", {world, shape});
    std::int32_t other = plugin.CallInt("NewtonCreateBody", {world, shape});
    int runs = 0;
    plugin.service.Add("Destroy", [&] {
      ++runs;
      std::int32_t dying = plugin.CallInt("NewtonGetCallbackBody", {});
      if (test.action == "NewtonDestroyBody") {
        plugin.Call(test.action, {world, dying});
      } else {
        plugin.Call(test.action, {world});
      }
    });
    plugin.Call(test.event, {body, std::string("Destroy")});
    plugin.Call("NewtonUpdate", {world, 0.1f});
    if (test.event == "NewtonBodySetDestructorCallback") plugin.Call("NewtonDestroyBody", {world, body});
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(kinetarium::FindBody(body), nullptr);
    EXPECT_EQ(fake_newton::LiveBodies() == 0, kinetarium::FindBody(other) == nullptr);
    plugin.Call("NewtonDestroy", {world});
    EXPECT_EQ(kinetarium::LiveIdCount(), 0u);
    EXPECT_EQ(fake_newton::LiveWorlds(), 0);
  }
}

}  // namespace
