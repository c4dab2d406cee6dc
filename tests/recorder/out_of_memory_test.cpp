// The recorder running out of memory: the world's recording is dropped, the
// call that ran out still does its physics, no exception leaves the
// handler, and the world goes on unrecorded. This program replaces the
// global operator new with one that can be told to fail.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>

#include "recorder/recorder.h"
#include "tests/support/fake_host.h"
#include "tests/support/fake_newton.h"

namespace {

// The allocation after this many more succeeds throws; 0 fails none.
int allocationsBeforeFailure = 0;

}  // namespace

void* operator new(std::size_t size) {
  if (allocationsBeforeFailure > 0 && --allocationsBeforeFailure == 0) throw std::bad_alloc();
  if (void* memory = std::malloc(size ? size : 1)) return memory;
  throw std::bad_alloc();
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }

namespace {

using testing_support::LoadedPlugin;

TEST(RecorderOutOfMemory, DropsTheWorldsRecordingAndTheWorldGoesOn) {
  std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("kinetarium-recorder-memory-" + std::to_string(::getpid()));
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  kinetarium::recorder::Start(folder.string().c_str());
  {
    LoadedPlugin plugin;
    std::int32_t world = plugin.CallInt("NewtonCreate", {});
    std::int32_t body =
        plugin.CallInt("NewtonCreateBody", {world, plugin.CallInt("NewtonCreateBox", {world, 1.0f, 1.0f, 1.0f})});
    ASSERT_GT(body, 0);
    fake_newton::Calls().clear();
    testing::internal::CaptureStderr();
    // The frame is made first, so that the first allocation after arming is
    // the recorder's, for its first sample of the world.
    testing_support::TestFrame frame({world, 0.5f});
    quarvel::ScriptHandler update = plugin.registry.handlers.at("NewtonUpdate");
    allocationsBeforeFailure = 1;
    update(frame);
    allocationsBeforeFailure = 0;
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("the recording of world " + std::to_string(world) + " is dropped"), std::string::npos) << said;
    EXPECT_EQ(fake_newton::CallsNamed("NewtonUpdate").size(), 1u) << "the step was not taken";
    plugin.Call("NewtonUpdate", {world, 0.5f});
    EXPECT_EQ(fake_newton::CallsNamed("NewtonUpdate").size(), 2u);
    plugin.Call("NewtonDestroy", {world});
  }
  EXPECT_TRUE(std::filesystem::is_empty(folder)) << "a dropped recording was written";
  std::filesystem::remove_all(folder);
}

}  // namespace
