// The two entry points and the plug-in object's operations.
#include <gtest/gtest.h>

#include <cstring>

#include "bindings/handles.h"
#include "bindings/records.h"
#include "events/context.h"
#include "tests/support/fake_host.h"
#include "tests/support/fake_newton.h"

extern "C" std::int32_t Quarvel_Query(char* description, std::int32_t* major, std::int32_t* minor);
extern "C" quarvel::IDLL_Quarvel_Plugin* Quarvel_Init();

namespace {

TEST(EntryPoints, QueryWritesExactlyTheDescriptionAndVersion) {
  char buffer[32];
  std::memset(buffer, '#', sizeof buffer);
  std::int32_t major = -7, minor = -7;
  EXPECT_EQ(Quarvel_Query(buffer, &major, &minor), 3);
  EXPECT_EQ(std::memcmp(buffer, "for Quarvel\0", 12), 0);
  for (std::size_t i = 12; i < sizeof buffer; ++i) EXPECT_EQ(buffer[i], '#') << "byte " << i;
  EXPECT_EQ(major, 1);
  EXPECT_EQ(minor, 0);
  EXPECT_EQ(kinetarium::userFunctionService, nullptr);
}

TEST(EntryPoints, ObjectsAreIndependentAndShareThePluginWideState) {
  testing_support::LoadedPlugin first;
  quarvel::IDLL_Quarvel_Plugin* second = Quarvel_Init();
  EXPECT_NE(second, first.plugin);
  std::int32_t world = first.CallInt("NewtonCreate", {});
  first.Call("NewtonWorldSetUserData", {world, 42});
  second->Release();
  // The first object, the service pointer and the records outlive the second.
  EXPECT_EQ(kinetarium::userFunctionService, &first.service);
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

TEST(EntryPoints, ReleaseKeepsThePluginWideValues) {
  std::int32_t world, body;
  auto* plugin = new testing_support::LoadedPlugin();
  world = plugin->CallInt("NewtonCreate", {});
  std::int32_t shape = plugin->CallInt("NewtonCreateNull", {world});
  body = plugin->CallInt("NewtonCreateBody", {world, shape});
  plugin->Call("NewtonBodySetUserData", {body, 9});
  plugin->Call("NewtonBodySetMatrix", {body, testing_support::Matrix(16, 2.0f)});
  quarvel::UserFunctionService* service = kinetarium::userFunctionService;
  // Another object is alive, so the release is not the host's last.
  quarvel::IDLL_Quarvel_Plugin* second = Quarvel_Init();
  plugin->plugin->Release();
  plugin->plugin = second;  // the harness releases this one
  EXPECT_EQ(kinetarium::userFunctionService, service);
  EXPECT_EQ(kinetarium::ScratchMatrix[5], 2.0f);
  EXPECT_EQ(plugin->CallInt("NewtonBodyGetUserData", {body}), 9);
  plugin->Call("NewtonDestroy", {world});
  delete plugin;
}

// The last object released destroys the worlds the program left, running no
// handler, and frees the handle table, since a host unloads the library next.
TEST(EntryPoints, LastReleaseLeavesNothingBehind) {
  std::int32_t world, body;
  int destructorRuns = 0;
  {
    testing_support::LoadedPlugin plugin;
    world = plugin.CallInt("NewtonCreate", {});
    std::int32_t shape = plugin.CallInt("NewtonCreateNull", {world});
    body = plugin.CallInt("NewtonCreateBody", {world, shape});
    plugin.service.Add("Destructor", [&] { ++destructorRuns; });
    plugin.Call("NewtonBodySetDestructorCallback", {body, std::string("Destructor")});
    quarvel::IDLL_Quarvel_Plugin* second = Quarvel_Init();
    second->Release();
    EXPECT_NE(kinetarium::FindBody(body), nullptr);
  }
  EXPECT_EQ(destructorRuns, 0);
  EXPECT_EQ(fake_newton::LiveWorlds(), 0);
  EXPECT_EQ(fake_newton::LiveBodies(), 0);
  EXPECT_EQ(kinetarium::LiveIdCount(), 0u);
  EXPECT_EQ(kinetarium::handleTable.slots, nullptr);
  testing_support::LoadedPlugin plugin;
  EXPECT_EQ(kinetarium::FindWorld(world), nullptr);
  EXPECT_EQ(plugin.CallInt("NewtonBodyGetUserData", {body}), 0);
}

}  // namespace
