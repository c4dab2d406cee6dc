// The cost of one event through the plug-in: the physics library calls the
// trampoline, which finds the body's record, reads the handler field and
// runs the user function through the host's service (which does nothing but
// count). Against it, the same physics library calling a plain C callback
// that counts too, side by side. The library's update raises one event per
// body, so the one script call that starts the update is shared by all its
// events.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "bench/support/bench_host.h"
#include "bench/support/side_by_side.h"
#include "bench/support/summary.h"
#include "physics/newton.h"
#include "plugin/declarations.h"

namespace {

constexpr int kBodies = 1000;

std::uint64_t plainCalls = 0;

void PlainForceAndTorque(const NewtonBody*) { ++plainCalls; }
void PlainTransform(const NewtonBody*, const dFloat*) { ++plainCalls; }

using bench::Plugin;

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

// The worlds of the four paths: kBodies bodies each, made through the
// plug-in or directly, with one kind of event set.
struct Worlds {
  bench::BenchFrame forceUpdate{2};
  bench::BenchFrame transformUpdate{2};
  NewtonWorld* forcePlain = nullptr;
  NewtonWorld* transformPlain = nullptr;
  quarvel::ScriptHandler update = nullptr;
};

Worlds& TheWorlds() {
  static Worlds worlds = [] {
    Worlds made;
    made.forceUpdate.Int(1, PluginWorld("NewtonBodySetForceAndTorqueCallback")).Real(2, 1.0f / 60.0f);
    made.transformUpdate.Int(1, PluginWorld("NewtonBodySetTransformCallback")).Real(2, 1.0f / 60.0f);
    made.update = ThePlugin().registry.Handler("NewtonUpdate");
    made.forcePlain = NewtonCreate(nullptr, nullptr);
    made.transformPlain = NewtonCreate(nullptr, nullptr);
    NewtonCollision* shape = NewtonCreateBox(made.forcePlain, 1.0f, 1.0f, 1.0f, nullptr);
    for (int i = 0; i < kBodies; ++i) {
      NewtonBodySetForceAndTorqueCallback(NewtonCreateBody(made.forcePlain, shape), PlainForceAndTorque);
      NewtonBodySetTransformCallback(NewtonCreateBody(made.transformPlain, shape), PlainTransform);
    }
    return made;
  }();
  return worlds;
}

// One call of a path is one update, which raises kBodies events.
void ForceAndTorquePlugin(std::int64_t count) {
  Worlds& worlds = TheWorlds();
  for (std::int64_t i = 0; i < count; ++i) worlds.update(worlds.forceUpdate);
}
void TransformPlugin(std::int64_t count) {
  Worlds& worlds = TheWorlds();
  for (std::int64_t i = 0; i < count; ++i) worlds.update(worlds.transformUpdate);
}
void ForceAndTorquePlain(std::int64_t count) {
  NewtonWorld* world = TheWorlds().forcePlain;
  for (std::int64_t i = 0; i < count; ++i) NewtonUpdate(world, 1.0f / 60.0f);
}
void TransformPlain(std::int64_t count) {
  NewtonWorld* world = TheWorlds().transformPlain;
  for (std::int64_t i = 0; i < count; ++i) NewtonUpdate(world, 1.0f / 60.0f);
}

constexpr int kRounds = 100;
constexpr std::int64_t kChunk = 20;

void Measure(benchmark::State& state, bench::Path plain, bench::Path plugin) {
  TheWorlds();
  for (auto _ : state) {
    std::uint64_t handlers = ThePlugin().service.calls;
    std::uint64_t callbacks = plainCalls;
    std::vector<bench::PathFigures> figures = bench::SideBySide({plain, plugin}, kRounds, kChunk);
    // Every update must have run every body's handler or callback.
    std::uint64_t updates = (ThePlugin().service.calls - handlers) / kBodies;
    if (updates < static_cast<std::uint64_t>(kRounds * kChunk) || (ThePlugin().service.calls - handlers) % kBodies ||
        plainCalls - callbacks != (ThePlugin().service.calls - handlers)) {
      state.SkipWithError("an event was lost");
    }
    state.counters["plain_ns"] = figures[0].nsPerCall / kBodies;
    state.counters["plugin_ns"] = figures[1].nsPerCall / kBodies;
    state.counters["share_ns"] = bench::MedianDifference(figures[1], figures[0]) / kBodies;
    state.counters["allocations"] = figures[1].allocationsPerCall / kBodies;
  }
}

BENCHMARK_CAPTURE(Measure, ForceAndTorque, ForceAndTorquePlain, ForceAndTorquePlugin)
    ->Name("ForceAndTorque")
    ->Iterations(1)
    ->Apply([](benchmark::internal::Benchmark* registered) { bench::WithSpread(registered); })
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Measure, Transform, TransformPlain, TransformPlugin)
    ->Name("Transform")
    ->Iterations(1)
    ->Apply([](benchmark::internal::Benchmark* registered) { bench::WithSpread(registered); })
    ->Unit(benchmark::kMillisecond);

constexpr double kGoalNs = 5.0;

void Summarise(bench::Summary& summary) {
  summary.Describe(
      "An update of 1 000 bodies with a BASIC handler each, through the plug-in's trampoline, and the same "
      "update with a plain C callback, run in turn 20 updates at a time for 100 rounds; the share is the "
      "median over the rounds of the difference, per event. Each case is repeated 11 times in random order; "
      "the verdict is the median repetition's, with the least and greatest beside it.");
  const char* cases[][2] = {{"ForceAndTorque", "force-and-torque event"}, {"Transform", "transform event"}};
  for (const auto& [name, label] : cases) {
    summary.BeginRows();
    const bench::Measured& run = summary.Get(name);
    double added = run.Counter("share_ns");
    summary.Export(std::string(name) + "/share_ns", added);
    summary.Add(
        bench::Format("One %s: plug-in's share", label),
        bench::Format("%.2f ns (%s; through the trampoline %.2f, plain C callback %.2f)", added,
                      run.Spread("share_ns", "%.2f").c_str(), run.Counter("plugin_ns"), run.Counter("plain_ns")),
        bench::Format("≤ %.0f ns", kGoalNs), bench::Summary::Verdict(added <= kGoalNs));
    double allocations = run.Counter("allocations");
    summary.Add(bench::Format("One %s: allocations", label), bench::Format("%.3f", allocations), "0",
                bench::Summary::Verdict(allocations == 0.0));
  }
}

}  // namespace

int main(int argc, char** argv) { return bench::Main(argc, argv, "Event overhead (do-nothing physics)", Summarise); }
