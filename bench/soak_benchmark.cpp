// Soak: a million bodies created and destroyed in thousands of worlds, each
// body with its handlers set and stepped once, through the fake host. It
// reports the process's resident memory after the first rounds and at the
// end: the plug-in and the physics library must give back what they take.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <fstream>
#include <string>

#include "bindings/handles.h"
#include "tests/support/fake_host.h"
#ifdef SOAK_FAKE_PHYSICS
#include "tests/support/fake_newton.h"
#endif

namespace {

using testing_support::LoadedPlugin;
using testing_support::Matrix;

// A field of /proc/self/status in MiB: VmRSS now, VmHWM the peak so far.
double StatusMiB(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == field + ":") {
      double kib = 0;
      status >> kib;
      return kib / 1024.0;
    }
    status.ignore(1 << 10, '\n');
  }
  return 0;
}

// One world's life: bodies with every handler set, a step, half of them
// destroyed one by one and the rest with the world.
void WorldRound(LoadedPlugin& plugin, int bodies) {
  std::int32_t world = plugin.CallInt("NewtonCreate", {});
  plugin.Call("NewtonSetBodyLeaveWorldEvent", {world, std::string("Handler")});
  std::int32_t shape = plugin.CallInt("NewtonCreateSphere", {world, 0.5f, 0.5f, 0.5f});
  std::vector<std::int32_t> ids;
  ids.reserve(static_cast<std::size_t>(bodies));
  for (int i = 0; i < bodies; ++i) {
    std::int32_t body = plugin.CallInt("NewtonCreateBody", {world, shape});
    Matrix place = {
        1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, static_cast<float>(i % 20) * 2.0f, static_cast<float>(i / 20) * 2.0f, 0, 1};
    plugin.Call("NewtonBodySetMatrix", {body, place});
    plugin.Call("NewtonBodySetMassMatrix", {body, 1.0f, 1.0f, 1.0f, 1.0f});
    for (const char* setter : {"NewtonBodySetForceAndTorqueCallback", "NewtonBodySetTransformCallback",
                               "NewtonBodySetDestructorCallback", "NewtonBodySetAutoactiveCallback"}) {
      plugin.Call(setter, {body, std::string("Handler")});
    }
    ids.push_back(body);
  }
  plugin.Call("NewtonUpdate", {world, 1.0f / 60.0f});
  for (std::size_t i = 0; i < ids.size(); i += 2) plugin.Call("NewtonDestroyBody", {world, ids[i]});
  plugin.Call("NewtonReleaseCollision", {world, shape});
  plugin.Call("NewtonDestroy", {world});
  // The fake host logs every look-up and run, and the recording library
  // every call: those logs are the harness's memory, not the plug-in's, so
  // they are dropped with each world.
  plugin.service.lookups.clear();
  plugin.service.runs.clear();
#ifdef SOAK_FAKE_PHYSICS
  fake_newton::Reset();
#endif
}

void BM_SoakMillionBodies(benchmark::State& state) {
  const int worlds = static_cast<int>(state.range(0));
  const int bodiesPerWorld = static_cast<int>(state.range(1));
  const int warmUp = worlds / 50;
  for (auto _ : state) {
    LoadedPlugin plugin;
    std::int64_t handlerRuns = 0;
    plugin.service.Add("Handler", [&handlerRuns] { ++handlerRuns; });
    double startPeak = 0, startResident = 0;
    for (int round = 0; round < worlds; ++round) {
      WorldRound(plugin, bodiesPerWorld);
      if (round + 1 == warmUp) {
        startPeak = StatusMiB("VmHWM");
        startResident = StatusMiB("VmRSS");
      }
    }
    state.counters["start_peak_rss_mib"] = startPeak;
    state.counters["start_rss_mib"] = startResident;
    state.counters["end_peak_rss_mib"] = StatusMiB("VmHWM");
    state.counters["end_rss_mib"] = StatusMiB("VmRSS");
    state.counters["handler_runs"] = static_cast<double>(handlerRuns);
    state.counters["ids_left"] = kinetarium::LiveIdCount();
    if (kinetarium::LiveIdCount() != 0) state.SkipWithError("ids left after every world was destroyed");
  }
  state.counters["bodies"] = static_cast<double>(worlds) * bodiesPerWorld;
  state.counters["worlds"] = worlds;
}
// 2000 worlds of 500 bodies: a million bodies.
BENCHMARK(BM_SoakMillionBodies)->Args({2000, 500})->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
