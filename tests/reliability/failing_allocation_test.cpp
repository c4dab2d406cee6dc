// Running out of memory in a script function of the plug-in, with the real
// physics library: a scripted program runs with its k-th allocation failing,
// for every k. A call either does its work, returns 0 for a create, or lets
// std::bad_alloc out, which the host reports as a run-time error that ends
// the program. Either way every object the physics library holds has its id,
// and unloading the plug-in frees everything (under AddressSanitizer).
#include <gtest/gtest.h>

#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include "bindings/handles.h"
#include "bindings/records.h"
#include "physics/newton.h"
#include "tests/support/failing_allocator.h"
#include "tests/support/fake_host.h"

namespace {

using testing_support::LoadedPlugin;
using testing_support::Matrix;
using testing_support::TestFrame;
using testing_support::Value;

// A program, call by call, as the host runs it: it stops at the first call
// whose handler runs out of memory. Only the handlers' allocations count.
class Program {
 public:
  explicit Program(LoadedPlugin& plugin) : plugin_(plugin) {}

  std::int32_t Call(const std::string& name, std::vector<Value> arguments) {
    if (stopped_) return 0;
    TestFrame frame(std::move(arguments));
    quarvel::ScriptHandler handler = plugin_.registry.handlers.at(name);
    failing_allocator::Resume();
    try {
      handler(frame);
    } catch (const std::bad_alloc&) {
      stopped_ = true;
    }
    failing_allocator::Pause();
    return stopped_ ? 0 : frame.intResult;
  }

 private:
  LoadedPlugin& plugin_;
  bool stopped_ = false;
};

// Bodies of the world that no id names: a body the plug-in made and lost.
int lost = 0;
void CountLost(const NewtonBody* body) {
  auto* record = static_cast<const kinetarium::BodyRecord*>(NewtonBodyGetUserData(body));
  if (!record || kinetarium::FindBody(record->id) != body) ++lost;
}

int BodiesWithoutId(std::int32_t world) {
  const kinetarium::HandleSlot* slot = kinetarium::FindSlot(world, kinetarium::ObjectKind::kWorld);
  if (!slot) return 0;
  lost = 0;
  NewtonWorldForEachBodyDo(static_cast<const NewtonWorld*>(slot->object), CountLost);
  return lost;
}

TEST(FailingAllocation, EveryAllocationOfAProgramLeavesEveryObjectWithItsId) {
  bool reachedEnd = false;
  for (long failAt = 1; !reachedEnd; ++failAt) {
    LoadedPlugin plugin;
    Program program(plugin);
    std::vector<std::int32_t> bodies;
    failing_allocator::Arm(failAt, false);
    failing_allocator::Pause();
    std::int32_t world = program.Call("NewtonCreate", {});
    std::int32_t box = program.Call("NewtonCreateBox", {world, 1.0f, 1.0f, 1.0f});
    bodies.push_back(program.Call("NewtonCreateBody", {world, box}));
    for (int i = 0; i < 70; ++i) {
      std::int32_t body = program.Call("NewtonCreateBody", {world, box});
      program.Call("NewtonBodySetMassMatrix", {body, 1.0f, 1.0f, 1.0f, 1.0f});
      Matrix place = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1.5f * static_cast<float>(i), 2, 0, 1};
      program.Call("NewtonBodySetMatrix", {body, place});
      bodies.push_back(body);
    }
    for (int i = 0; i < 3; ++i) program.Call("NewtonUpdate", {world, 1.0f / 60.0f});
    program.Call("NewtonDestroyBody", {world, bodies[1]});
    // A second world, left for the unload to free.
    std::int32_t other = program.Call("NewtonCreate", {});
    program.Call("NewtonCreateBody", {other, program.Call("NewtonCreateSphere", {other, 0.5f, 0.5f, 0.5f})});
    reachedEnd = !failing_allocator::Failed();
    EXPECT_EQ(BodiesWithoutId(world), 0) << "allocation " << failAt;
    if (HasFailure()) break;
  }
}

}  // namespace
