// The cost of one event through the plug-in: the physics library calls the
// trampoline, which finds the body's record, reads the handler field and
// runs the user function through the host's service (which does nothing but
// count). Against it, the same physics library calling a plain C callback
// that counts too. The library's update raises one event per body, so the
// one script call that starts the update is shared by all its events.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "bench/support/allocations.h"
#include "bench/support/bench_host.h"
#include "bench/support/summary.h"
#include "physics/newton.h"
#include "plugin/declarations.h"

namespace {

constexpr int kBodies = 1000;

std::uint64_t plainCalls = 0;

void PlainForceAndTorque(const NewtonBody*) { ++plainCalls; }
void PlainTransform(const NewtonBody*, const dFloat*) { ++plainCalls; }

struct Plugin {
  bench::CountingService service;
  bench::HandlerRegistry registry{service};

  Plugin() { kinetarium::RegisterScriptFunctions(registry); }

  std::int32_t Call(const char* name, bench::BenchFrame& frame) {
    registry.Handler(name)(frame);
    return frame.intResult;
  }
};

Plugin& ThePlugin() {
  static Plugin plugin;
  return plugin;
}

// A world of kBodies bodies made through the plug-in, each with a BASIC
// handler for the event that `setter` names.
std::int32_t PluginWorld(const char* setter) {
  Plugin& plugin = ThePlugin();
  bench::BenchFrame create(0);
  std::int32_t world = plugin.Call("NewtonCreate", create);
  bench::BenchFrame box(4);
  box.Int(1, world).Real(2, 1.0f).Real(3, 1.0f).Real(4, 1.0f);
  std::int32_t shape = plugin.Call("NewtonCreateBox", box);
  for (int i = 0; i < kBodies; ++i) {
    bench::BenchFrame body(2);
    body.Int(1, world).Int(2, shape);
    bench::BenchFrame set(2);
    set.Int(1, plugin.Call("NewtonCreateBody", body)).Text(2, "Handler");
    plugin.Call(setter, set);
  }
  return world;
}

void DestroyPluginWorld(std::int32_t world) {
  bench::BenchFrame destroy(1);
  destroy.Int(1, world);
  ThePlugin().Call("NewtonDestroy", destroy);
}

void RunPlugin(benchmark::State& state, const char* setter) {
  std::int32_t world = PluginWorld(setter);
  quarvel::ScriptHandler update = ThePlugin().registry.Handler("NewtonUpdate");
  bench::BenchFrame frame(2);
  frame.Int(1, world).Real(2, 1.0f / 60.0f);
  std::uint64_t calls = ThePlugin().service.calls;
  std::uint64_t allocations = bench::AllocationCount();
  for (auto _ : state) {
    update(frame);
    benchmark::ClobberMemory();
  }
  double events = static_cast<double>(ThePlugin().service.calls - calls);
  if (events != static_cast<double>(state.iterations()) * kBodies) state.SkipWithError("a handler was not run");
  state.counters["allocations"] = static_cast<double>(bench::AllocationCount() - allocations) / events;
  state.SetItemsProcessed(state.iterations() * kBodies);
  DestroyPluginWorld(world);
}

template <typename Callback>
void RunPlain(benchmark::State& state, void (*install)(const NewtonBody*, Callback), Callback callback) {
  NewtonWorld* world = NewtonCreate(nullptr, nullptr);
  NewtonCollision* shape = NewtonCreateBox(world, 1.0f, 1.0f, 1.0f, nullptr);
  for (int i = 0; i < kBodies; ++i) install(NewtonCreateBody(world, shape), callback);
  std::uint64_t calls = plainCalls;
  for (auto _ : state) {
    NewtonUpdate(world, 1.0f / 60.0f);
    benchmark::ClobberMemory();
  }
  if (plainCalls - calls != static_cast<std::uint64_t>(state.iterations()) * kBodies)
    state.SkipWithError("a callback was not run");
  state.SetItemsProcessed(state.iterations() * kBodies);
  NewtonDestroy(world);
}

void ForceAndTorquePlain(benchmark::State& state) {
  RunPlain<NewtonApplyForceAndTorque>(state, NewtonBodySetForceAndTorqueCallback, PlainForceAndTorque);
}
void ForceAndTorquePlugin(benchmark::State& state) { RunPlugin(state, "NewtonBodySetForceAndTorqueCallback"); }
void TransformPlain(benchmark::State& state) {
  RunPlain<NewtonSetTransform>(state, NewtonBodySetTransformCallback, PlainTransform);
}
void TransformPlugin(benchmark::State& state) { RunPlugin(state, "NewtonBodySetTransformCallback"); }

BENCHMARK(ForceAndTorquePlain)->Name("ForceAndTorque/plain");
BENCHMARK(ForceAndTorquePlugin)->Name("ForceAndTorque/plugin");
BENCHMARK(TransformPlain)->Name("Transform/plain");
BENCHMARK(TransformPlugin)->Name("Transform/plugin");

constexpr double kGoalNs = 5.0;

void Summarise(bench::Summary& summary) {
  const char* cases[][2] = {{"ForceAndTorque", "force-and-torque event"}, {"Transform", "transform event"}};
  for (const auto& [name, label] : cases) {
    summary.BeginRows();
    double plain = summary.Get(std::string(name) + "/plain").realTimeNs / kBodies;
    const bench::Measured& pluginRun = summary.Get(std::string(name) + "/plugin");
    double plugin = pluginRun.realTimeNs / kBodies;
    double added = plugin - plain;
    summary.Export(std::string(name) + "/share_ns", added);
    summary.Add(bench::Format("One %s: plug-in's share", label),
                bench::Format("%.2f ns (%.2f through the trampoline − %.2f plain C callback)", added, plugin, plain),
                bench::Format("≤ %.0f ns", kGoalNs), bench::Summary::Verdict(added <= kGoalNs));
    double allocations = pluginRun.Counter("allocations");
    summary.Add(bench::Format("One %s: allocations", label), bench::Format("%.3f", allocations), "0",
                bench::Summary::Verdict(allocations == 0.0));
  }
}

}  // namespace

int main(int argc, char** argv) { return bench::Main(argc, argv, "Event overhead (do-nothing physics)", Summarise); }
