// The two entry points, the plug-in object's operations, and the plug-in
// state that every object shares and that outlives them.
#include <gtest/gtest.h>

#include <cstring>

#include "bindings/handles.h"
#include "plugin/state.h"
#include "tests/support/fake_host.h"
#include "tests/support/fake_newton.h"

extern "C" std::int32_t Quarvel_Query(char* description, std::int32_t* major, std::int32_t* minor);
extern "C" quarvel::IDLL_Quarvel_Plugin* Quarvel_Init();

namespace {

using kinetarium::pluginState;
using testing_support::LoadedPlugin;
using testing_support::TestService;

TEST(EntryPoints, QueryWritesExactlyTheDescriptionAndVersion) {
  char buffer[32];
  std::memset(buffer, '#', sizeof buffer);
  std::int32_t major = -7, minor = -7;
  EXPECT_EQ(Quarvel_Query(buffer, &major, &minor), 3);
  EXPECT_EQ(std::memcmp(buffer, "for Quarvel\0", 12), 0);
  for (std::size_t i = 12; i < sizeof buffer; ++i) EXPECT_EQ(buffer[i], '#') << "byte " << i;
  EXPECT_EQ(major, 1);
  EXPECT_EQ(minor, 0);
  EXPECT_EQ(pluginState.userFunctionService, nullptr);
}

TEST(EntryPoints, ObjectsAreIndependentAndShareThePluginWideState) {
  LoadedPlugin first;
  quarvel::IDLL_Quarvel_Plugin* second = Quarvel_Init();
  EXPECT_NE(second, first.plugin);
  std::int32_t world = first.CallInt("NewtonCreate", {});
  first.Call("NewtonWorldSetUserData", {world, 42});
  second->Release();
  // The first object, the service pointer and the records outlive the second.
  EXPECT_EQ(pluginState.userFunctionService, &first.service);
  EXPECT_EQ(first.CallInt("NewtonWorldGetUserData", {world}), 42);
  first.Call("NewtonDestroy", {world});
}

TEST(EntryPoints, NoticesAndErrorTextChangeNothing) {
  testing_support::LoadedPlugin plugin;
  char buffer[16];
  std::memset(buffer, 'x', sizeof buffer);
  plugin.plugin->CopyErrorText(buffer);
  EXPECT_TRUE(plugin.plugin->Prepare());
  plugin.plugin->HostNotice1();
  plugin.plugin->HostNotice2();
  plugin.plugin->HostNotice3();
  plugin.plugin->HostNotice4();
  plugin.plugin->HostNotice5();
  plugin.plugin->CopyErrorText(buffer);
  for (char byte : buffer) EXPECT_EQ(byte, 'x');
  EXPECT_EQ(fake_newton::Calls().size(), 0u);
}

// A host may release its only object and make a new one while the library
// stays loaded: the worlds, bodies, records, handlers and buffers are all
// still there, and Release makes no physics call.
TEST(EntryPoints, ReleaseOfTheLastObjectKeepsEverything) {
  TestService service;
  int pushes = 0;
  service.Add("Push", [&] { ++pushes; });
  auto* registry = new testing_support::RecordingRegistry();
  registry->fetchResult = static_cast<quarvel::UserFunctionService*>(&service);
  quarvel::IDLL_Quarvel_Plugin* plugin = Quarvel_Init();
  plugin->RegisterFunctions(*registry);
  auto call = [&](const char* name, std::vector<testing_support::Value> arguments) {
    testing_support::TestFrame frame(std::move(arguments));
    registry->handlers.at(name)(frame);
    return frame.intResult;
  };
  std::int32_t world = call("NewtonCreate", {});
  std::int32_t body = call("NewtonCreateBody", {world, call("NewtonCreateNull", {world})});
  call("NewtonWorldSetUserData", {world, 5});
  call("NewtonBodySetUserData", {body, 9});
  call("NewtonBodySetForceAndTorqueCallback", {body, std::string("Push")});
  call("NewtonBodySetMatrix", {body, testing_support::Matrix(16, 2.0f)});
  fake_newton::Calls().clear();

  plugin->Release();
  delete registry;
  EXPECT_EQ(fake_newton::Calls(), std::vector<std::string>{});

  LoadedPlugin again;
  EXPECT_EQ(pluginState.userFunctionService, &again.service);
  again.registry.fetchResult = static_cast<quarvel::UserFunctionService*>(&service);
  again.plugin->RegisterFunctions(again.registry);
  EXPECT_EQ(again.CallInt("NewtonWorldGetUserData", {world}), 5);
  EXPECT_EQ(again.CallInt("NewtonBodyGetUserData", {body}), 9);
  EXPECT_EQ(pluginState.scratchMatrix[5], 2.0f);
  again.Call("NewtonUpdate", {world, 0.5f});
  EXPECT_EQ(pushes, 1);
  EXPECT_EQ(again.CallInt("NewtonGetCallbackBody", {}), body);
  again.Call("NewtonDestroy", {world});
}

// Every registration sets the service, so events run the user functions of
// the latest one, whichever object made it; with no service they run none.
TEST(EntryPoints, LaterRegistrationReplacesTheService) {
  struct Case {
    const char* name;
    bool secondHasService;
    std::vector<std::string> secondRuns;
  };
  for (const Case& c : {Case{"another service", true, {"Second"}}, Case{"no service", false, {}}}) {
    SCOPED_TRACE(c.name);
    kinetarium::Reset();
    LoadedPlugin first;
    first.service.Add("First", [] {});
    std::int32_t world = first.CallInt("NewtonCreate", {});
    std::int32_t body = first.CallInt("NewtonCreateBody", {world, first.CallInt("NewtonCreateNull", {world})});
    first.Call("NewtonBodySetForceAndTorqueCallback", {body, std::string("First")});

    LoadedPlugin second(c.secondHasService);
    second.service.Add("Second", [] {});  // the same handle, 1, in the other service
    second.Call("NewtonUpdate", {world, 0.5f});
    EXPECT_EQ(first.service.runs, std::vector<std::string>{});
    EXPECT_EQ(second.service.runs, c.secondRuns);
    first.Call("NewtonDestroy", {world});
  }
}

// What the library's unload runs: the worlds left alive are destroyed with
// their bodies and shapes, no handler runs, and no storage is kept.
TEST(EntryPoints, ResetDestroysWhatIsLeftWithoutRunningHandlers) {
  std::int32_t world, body;
  {
    LoadedPlugin plugin;
    world = plugin.CallInt("NewtonCreate", {});
    std::int32_t shape = plugin.CallInt("NewtonCreateNull", {world});
    body = plugin.CallInt("NewtonCreateBody", {world, shape});
    plugin.CallInt("NewtonCreateBody", {plugin.CallInt("NewtonCreate", {}), shape});
    plugin.service.Add("Gone", [] { ADD_FAILURE() << "a handler ran during the reset"; });
    plugin.Call("NewtonBodySetDestructorCallback", {body, std::string("Gone")});
    plugin.Call("NewtonSetBodyLeaveWorldEvent", {world, std::string("Gone")});
    kinetarium::Reset();
  }
  EXPECT_EQ(fake_newton::LiveWorlds(), 0);
  EXPECT_EQ(fake_newton::LiveBodies(), 0);
  EXPECT_EQ(fake_newton::LiveCollisions(), 0);
  EXPECT_EQ(kinetarium::LiveIdCount(), 0u);
  EXPECT_EQ(pluginState.handles.slots, nullptr);
  EXPECT_EQ(pluginState.records.blocks, nullptr);
  EXPECT_EQ(pluginState.userFunctionService, nullptr);
  LoadedPlugin plugin;
  EXPECT_EQ(kinetarium::FindWorld(world), nullptr);
  EXPECT_EQ(plugin.CallInt("NewtonBodyGetUserData", {body}), 0);
}

}  // namespace
