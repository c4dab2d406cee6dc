// Soak: a million bodies created and destroyed in 2000 worlds, each body
// with its four handlers set and stepped once, its world with a leave-world
// handler. It reports the process's resident memory, now and at its peak,
// after the first worlds and after the last: the plug-in and the physics
// library must give back what each world took.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "bench/support/bench_host.h"
#include "bench/support/summary.h"
#include "bindings/handles.h"
#include "plugin/declarations.h"

namespace {

constexpr int kWorlds = 2000;
constexpr int kBodiesPerWorld = 500;
// The first figures are taken once this many worlds have come and gone, so
// that the allocator and the handle table have reached their working size.
constexpr int kWarmUpWorlds = 40;
// Memory is flat when the peak grows by no more than this after warm-up.
constexpr double kFlatGrowth = 0.05;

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

using bench::Plugin;

// One world's life: bodies on a grid with every handler set, a step, half
// of them destroyed one by one and the rest with the world.
void WorldRound(Plugin& plugin, std::vector<std::int32_t>& bodies) {
  bench::BenchFrame create(0);
  std::int32_t world = plugin.Call("NewtonCreate", create);
  bench::BenchFrame leave(2);
  leave.Int(1, world).Text(2, "Handler");
  plugin.Call("NewtonSetBodyLeaveWorldEvent", leave);
  bench::BenchFrame sphere(4);
  sphere.Int(1, world).Real(2, 0.5f).Real(3, 0.5f).Real(4, 0.5f);
  std::int32_t shape = plugin.Call("NewtonCreateSphere", sphere);
  bodies.clear();
  for (int i = 0; i < kBodiesPerWorld; ++i) {
    bench::BenchFrame make(2);
    make.Int(1, world).Int(2, shape);
    std::int32_t body = plugin.Call("NewtonCreateBody", make);
    float place[16] = {
        1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, static_cast<float>(i % 25) * 2.0f, static_cast<float>(i / 25) * 2.0f, 0, 1};
    bench::BenchFrame matrix(2);
    matrix.Int(1, body).Array(2, place, 16);
    plugin.Call("NewtonBodySetMatrix", matrix);
    bench::BenchFrame mass(5);
    mass.Int(1, body).Real(2, 1.0f).Real(3, 1.0f).Real(4, 1.0f).Real(5, 1.0f);
    plugin.Call("NewtonBodySetMassMatrix", mass);
    for (const char* setter : {"NewtonBodySetForceAndTorqueCallback", "NewtonBodySetTransformCallback",
                               "NewtonBodySetDestructorCallback", "NewtonBodySetAutoactiveCallback"}) {
      bench::BenchFrame set(2);
      set.Int(1, body).Text(2, "Handler");
      plugin.Call(setter, set);
    }
    bodies.push_back(body);
  }
  bench::BenchFrame update(2);
  update.Int(1, world).Real(2, 1.0f / 60.0f);
  plugin.Call("NewtonUpdate", update);
  for (std::size_t i = 0; i < bodies.size(); i += 2) {
    bench::BenchFrame destroy(2);
    destroy.Int(1, world).Int(2, bodies[i]);
    plugin.Call("NewtonDestroyBody", destroy);
  }
  bench::BenchFrame release(2);
  release.Int(1, world).Int(2, shape);
  plugin.Call("NewtonReleaseCollision", release);
  bench::BenchFrame destroyWorld(1);
  destroyWorld.Int(1, world);
  plugin.Call("NewtonDestroy", destroyWorld);
}

void Soak(benchmark::State& state) {
  for (auto _ : state) {
    Plugin plugin;
    std::vector<std::int32_t> bodies;
    bodies.reserve(kBodiesPerWorld);
    for (int round = 0; round < kWorlds; ++round) {
      WorldRound(plugin, bodies);
      if (round + 1 == kWarmUpWorlds) {
        state.counters["start_peak_mib"] = StatusMiB("VmHWM");
        state.counters["start_rss_mib"] = StatusMiB("VmRSS");
      }
    }
    state.counters["end_peak_mib"] = StatusMiB("VmHWM");
    state.counters["end_rss_mib"] = StatusMiB("VmRSS");
    state.counters["handler_runs"] = static_cast<double>(plugin.service.calls);
    if (kinetarium::LiveIdCount() != 0) state.SkipWithError("ids left after every world was destroyed");
  }
}
BENCHMARK(Soak)->Name("Soak/million bodies")->Iterations(1)->Unit(benchmark::kSecond);

void Summarise(bench::Summary& summary) {
  summary.Describe("One run; resident memory read from VmRSS and VmHWM in /proc/self/status.");
  const bench::Measured& soak = summary.Get("Soak/million bodies");
  double startPeak = soak.Counter("start_peak_mib");
  double endPeak = soak.Counter("end_peak_mib");
  summary.Add(bench::Format("Resident memory after %d worlds (%d bodies): now, peak", kWarmUpWorlds,
                            kWarmUpWorlds * kBodiesPerWorld),
              bench::Format("%.1f MiB, %.1f MiB", soak.Counter("start_rss_mib"), startPeak));
  summary.Add(
      bench::Format("Resident memory after %d worlds (%d bodies): now, peak", kWorlds, kWorlds * kBodiesPerWorld),
      bench::Format("%.1f MiB, %.1f MiB", soak.Counter("end_rss_mib"), endPeak),
      bench::Format("peak ≤ %.0f %% above the first", kFlatGrowth * 100),
      bench::Summary::Verdict(endPeak <= startPeak * (1 + kFlatGrowth)));
  summary.Add("Handlers run", bench::Format("%.0f", soak.Counter("handler_runs")));
  summary.Add("Time for the whole soak", bench::Format("%.1f s", soak.realTimeNs / 1e9));
}

}  // namespace

int main(int argc, char** argv) {
  return bench::Main(argc, argv, "Soak: a million bodies in 2000 worlds, with handlers", Summarise);
}
