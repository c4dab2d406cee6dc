// The cost of a script-function call through the plug-in, against the same
// physics call made directly from C++ and against the floor of any host
// call: one virtual call through an interface pointer that reads four
// arguments. The physics library does nothing, so what is left is the
// plug-in's own share: the handler reached through its table pointer, its
// argument reads through the call frame, the handle look-up and the
// forwarded call. A third path makes only the call-frame calls that the
// handler makes, with nothing of the plug-in's, to split that share between
// the host's interface and the plug-in's own work. The paths of each case
// run side by side.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bench/support/bench_host.h"
#include "bench/support/floor.h"
#include "bench/support/side_by_side.h"
#include "bench/support/summary.h"
#include "physics/newton.h"
#include "plugin/declarations.h"

namespace {

// Times several ways of making the same call and reports the differences between them as costs.
// Register makes one benchmark per entry of kCases; MeasureCase hands that entry's paths to
// SideBySide and stores the resulting figures as counters; Summarise looks the counters up by the
// same names and sets them against the goals. The paths work on two lazily built scenes and on
// global call frames, which SetUp has to fill before a path runs, because the handlers in them
// start out null.
constexpr int kRounds = 100;
// Calls in one turn of a path; with 100 rounds each path makes 2 000 000 calls per repetition.
constexpr std::int64_t kChunk = 20000;
constexpr float kMatrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1.5f, 2.5f, 3.5f, 1};

// The plug-in, registered once with the benchmark host, and one world with
// one box shape and one body made through it.
struct PluginScene {
  bench::CountingService service;
  // Built from the service, so the service has to be declared first.
  bench::HandlerRegistry registry{service};
  std::int32_t world = 0;
  std::int32_t shape = 0;
  std::int32_t body = 0;

  // Each call's integer result is the handle that the next call takes as an argument, so the order
  // world, shape, body is fixed.
  PluginScene() {
    kinetarium::RegisterScriptFunctions(registry);
    bench::BenchFrame create(0);
    registry.Handler("NewtonCreate")(create);
    world = create.intResult;
    bench::BenchFrame box(4);
    box.Int(1, world).Real(2, 1.0f).Real(3, 1.0f).Real(4, 1.0f);
    registry.Handler("NewtonCreateBox")(box);
    shape = box.intResult;
    bench::BenchFrame bodyFrame(2);
    bodyFrame.Int(1, world).Int(2, shape);
    registry.Handler("NewtonCreateBody")(bodyFrame);
    body = bodyFrame.intResult;
  }
};

PluginScene& Plugin() {
  // Built on first use and kept until the process ends, so the functions are registered once and
  // the handles stay valid for every case.
  static PluginScene scene;
  return scene;
}

// The same objects made directly in the physics library.
struct DirectScene {
  // The initialisers run in declaration order, and each one uses the object made before it.
  NewtonWorld* world = NewtonCreate(nullptr, nullptr);
  NewtonCollision* shape = NewtonCreateBox(world, 1.0f, 1.0f, 1.0f, nullptr);
  NewtonBody* body = NewtonCreateBody(world, shape);
  std::int32_t userValue = 7;

  // Stores the address of a member, which GetUserDataDirect later reads through; the scene must
  // therefore stay where it was built, as the static in Direct does.
  DirectScene() { NewtonBodySetUserData(body, &userValue); }
};

DirectScene& Direct() {
  static DirectScene scene;
  return scene;
}

// A script function with the frame of one call, run as the host runs it.
struct ScriptCall {
  // Null until SetUp assigns it.
  quarvel::ScriptHandler handler;
  bench::BenchFrame frame;
};

// The call is a template argument so that each instantiation is a plain function of a count, the
// form that a path needs, with no extra parameter to pass inside the timing.
template <ScriptCall& call>
void RunScript(std::int64_t count) {
  quarvel::ScriptHandler handler = call.handler;
  for (std::int64_t i = 0; i < count; ++i) {
    // Makes the compiler assume that the pointer may have changed, so it has to make a real
    // indirect call even to the handlers defined in this file, which it could otherwise inline.
    benchmark::DoNotOptimize(handler);
    handler(call.frame);
    // Forces pending writes out to memory and later reads to be made afresh, so work cannot be
    // merged across iterations.
    benchmark::ClobberMemory();
  }
}

// The plug-in's handlers, and handlers that make only the same call-frame
// calls.
ScriptCall addForcePlugin{nullptr, bench::BenchFrame(4)};
ScriptCall setMatrixPlugin{nullptr, bench::BenchFrame(2)};
ScriptCall getMatrixPlugin{nullptr, bench::BenchFrame(1)};
ScriptCall getUserDataPlugin{nullptr, bench::BenchFrame(1)};
ScriptCall addForceFrame{nullptr, bench::BenchFrame(4)};
ScriptCall setMatrixFrame{nullptr, bench::BenchFrame(2)};
ScriptCall getMatrixFrame{nullptr, bench::BenchFrame(1)};
ScriptCall getUserDataFrame{nullptr, bench::BenchFrame(1)};

float frameVector[3];
// Written by SetMatrixFrameCalls and returned by GetMatrixFrameCalls; only the transfer of its 16
// floats matters, not their values.
float frameMatrix[16];

// The reading side counts arguments from the last one: of four, IntArg(4) is the body that SetUp
// stores with Int(1, ...), and RealArg(3) is the value stored with Real(2, ...).
void AddForceFrameCalls(quarvel::CallFrame& frame) {
  benchmark::DoNotOptimize(frame.IntArg(4));
  frameVector[0] = frame.RealArg(3);
  frameVector[1] = frame.RealArg(2);
  frameVector[2] = frame.RealArg(1);
}

void SetMatrixFrameCalls(quarvel::CallFrame& frame) {
  benchmark::DoNotOptimize(frame.IntArg(2));
  frame.ReadRealArrayArg(1, frameMatrix, 2, 4, 4);
}

void GetMatrixFrameCalls(quarvel::CallFrame& frame) {
  benchmark::DoNotOptimize(frame.IntArg(1));
  frame.ReturnRealArray(frameMatrix, 2, 4, 4);
}

// Returns the handle itself in place of a stored value, which keeps the one read and the one
// integer return but leaves out the look-up.
void GetUserDataFrameCalls(quarvel::CallFrame& frame) { frame.ReturnInt(frame.IntArg(1)); }

void CreateBodyFrameCalls(quarvel::CallFrame& frame) {
  benchmark::DoNotOptimize(frame.IntArg(2));
  benchmark::DoNotOptimize(frame.IntArg(1));
  // No body is made; the 1 only gives CreateDestroyWith a result to pass on to the destroy frame.
  frame.ReturnInt(1);
}

void DestroyBodyFrameCalls(quarvel::CallFrame& frame) {
  benchmark::DoNotOptimize(frame.IntArg(2));
  benchmark::DoNotOptimize(frame.IntArg(1));
}

void SetUp() {
  static bool done = false;
  // MeasureCase calls this at the start of every run, repetitions included, but the handlers and
  // arguments need setting only once.
  if (done) return;
  done = true;
  PluginScene& plugin = Plugin();
  Direct();
  addForcePlugin.handler = plugin.registry.Handler("NewtonBodyAddForceXYZ");
  // Arguments are stored here, outside the timed loops, so filling the frame is not charged to the
  // plug-in in the four cases that use RunScript.
  addForcePlugin.frame.Int(1, plugin.body).Real(2, 1.0f).Real(3, 2.0f).Real(4, 3.0f);
  setMatrixPlugin.handler = plugin.registry.Handler("NewtonBodySetMatrix");
  setMatrixPlugin.frame.Int(1, plugin.body).Array(2, kMatrix, 16);
  getMatrixPlugin.handler = plugin.registry.Handler("NewtonBodyGetMatrix2");
  getMatrixPlugin.frame.Int(1, plugin.body);
  getUserDataPlugin.handler = plugin.registry.Handler("NewtonBodyGetUserData");
  getUserDataPlugin.frame.Int(1, plugin.body);
  addForceFrame.handler = AddForceFrameCalls;
  setMatrixFrame.handler = SetMatrixFrameCalls;
  getMatrixFrame.handler = GetMatrixFrameCalls;
  getUserDataFrame.handler = GetUserDataFrameCalls;
}

// An empty loop: what every path's loop costs by itself.
void EmptyLoop(std::int64_t count) {
  // The clobber keeps the compiler from deleting a loop that has no other effect.
  for (std::int64_t i = 0; i < count; ++i) benchmark::ClobberMemory();
}

// The floor: a virtual call that the compiler cannot resolve, since the
// target is defined in another file.
void Floor(std::int64_t count) {
  bench::FourArguments* target = &bench::FloorTarget();
  for (std::int64_t i = 0; i < count; ++i) {
    // Hides where the pointer leads, so the virtual call is looked up again in every iteration.
    benchmark::DoNotOptimize(target);
    target->Call(1, 2.0f, 3.0f, 4.0f);
    benchmark::ClobberMemory();
  }
}

void AddForceDirect(std::int64_t count) {
  NewtonBody* body = Direct().body;
  for (std::int64_t i = 0; i < count; ++i) {
    benchmark::DoNotOptimize(body);
    // Built inside the loop, so the direct path also pays for storing the three components.
    float force[3] = {1.0f, 2.0f, 3.0f};
    NewtonBodyAddForce(body, force);
    benchmark::ClobberMemory();
  }
}

void SetMatrixDirect(std::int64_t count) {
  NewtonBody* body = Direct().body;
  float matrix[16];
  __builtin_memcpy(matrix, kMatrix, sizeof matrix);
  for (std::int64_t i = 0; i < count; ++i) {
    benchmark::DoNotOptimize(body);
    NewtonBodySetMatrix(body, matrix);
    benchmark::ClobberMemory();
  }
}

void GetMatrixDirect(std::int64_t count) {
  NewtonBody* body = Direct().body;
  float matrix[16];
  for (std::int64_t i = 0; i < count; ++i) {
    benchmark::DoNotOptimize(body);
    NewtonBodyGetMatrix(body, matrix);
    // Marks the result as used, so that reading the matrix cannot be dropped as dead work.
    benchmark::DoNotOptimize(matrix);
    benchmark::ClobberMemory();
  }
}

void GetUserDataDirect(std::int64_t count) {
  NewtonBody* body = Direct().body;
  for (std::int64_t i = 0; i < count; ++i) {
    benchmark::DoNotOptimize(body);
    // Follows the pointer to the integer, so the direct path ends with the value in hand and not
    // just its address.
    std::int32_t value = *static_cast<std::int32_t*>(NewtonBodyGetUserData(body));
    benchmark::DoNotOptimize(value);
    benchmark::ClobberMemory();
  }
}

void CreateDestroyDirect(std::int64_t count) {
  NewtonWorld* world = Direct().world;
  NewtonCollision* shape = Direct().shape;
  for (std::int64_t i = 0; i < count; ++i) {
    benchmark::DoNotOptimize(world);
    NewtonBody* body = NewtonCreateBody(world, shape);
    benchmark::DoNotOptimize(body);
    // Destroying each body at once keeps the world at the same size however large the count is.
    NewtonDestroyBody(world, body);
    benchmark::ClobberMemory();
  }
}

// One call is one "NewtonCreateBody" and one "NewtonDestroyBody".
void CreateDestroyWith(std::int64_t count, quarvel::ScriptHandler create, quarvel::ScriptHandler destroy) {
  bench::BenchFrame createFrame(2);
  createFrame.Int(1, Plugin().world).Int(2, Plugin().shape);
  bench::BenchFrame destroyFrame(2);
  destroyFrame.Int(1, Plugin().world);
  for (std::int64_t i = 0; i < count; ++i) {
    benchmark::DoNotOptimize(create);
    create(createFrame);
    // The handle comes from the call just made, so this store has to sit inside the timed loop.
    // The plug-in and the frame-only path both pay for it, so it cancels out of the plug-in's own
    // work but not out of its share.
    destroyFrame.Int(2, createFrame.intResult);
    destroy(destroyFrame);
    benchmark::ClobberMemory();
  }
}

void CreateDestroyPlugin(std::int64_t count) {
  // Static, so that the look-up by name happens in the first chunk only.
  static quarvel::ScriptHandler create = Plugin().registry.Handler("NewtonCreateBody");
  static quarvel::ScriptHandler destroy = Plugin().registry.Handler("NewtonDestroyBody");
  CreateDestroyWith(count, create, destroy);
}

void CreateDestroyFrame(std::int64_t count) { CreateDestroyWith(count, CreateBodyFrameCalls, DestroyBodyFrameCalls); }

// The paths of one case.
struct Case {
  // Also the name the benchmark is registered under, by which Summarise finds its results.
  const char* name;
  bench::Path direct;
  bench::Path frameCalls;
  bench::Path plugin;
  int allowedAllocations;
  double goalNs;  // of the plug-in's share
};

// The last two columns are the allocations allowed per call and the goal in nanoseconds. One call
// of the last case is two script calls, and its goal is 20 ns where the single calls have 10.
const Case kCases[] = {
    {"NewtonBodyAddForceXYZ", AddForceDirect, RunScript<addForceFrame>, RunScript<addForcePlugin>, 0, 10},
    {"NewtonBodySetMatrix", SetMatrixDirect, RunScript<setMatrixFrame>, RunScript<setMatrixPlugin>, 0, 10},
    {"NewtonBodyGetMatrix2", GetMatrixDirect, RunScript<getMatrixFrame>, RunScript<getMatrixPlugin>, 0, 10},
    {"NewtonBodyGetUserData", GetUserDataDirect, RunScript<getUserDataFrame>, RunScript<getUserDataPlugin>, 0, 10},
    {"NewtonCreateBody+NewtonDestroyBody", CreateDestroyDirect, CreateDestroyFrame, CreateDestroyPlugin, 1, 20},
};

void MeasureCase(benchmark::State& state, const Case& measured) {
  SetUp();
  for (auto _ : state) {
    std::vector<bench::PathFigures> figures =
        bench::SideBySide({EmptyLoop, Floor, measured.direct, measured.frameCalls, measured.plugin}, kRounds, kChunk);
    // The indices follow the order of the list passed to SideBySide, so a path added or moved
    // there must be renumbered here.
    state.counters["loop"] = figures[0].nsPerCall;
    state.counters["floor"] = figures[1].nsPerCall;
    state.counters["direct"] = figures[2].nsPerCall;
    state.counters["frame"] = figures[3].nsPerCall;
    state.counters["plugin"] = figures[4].nsPerCall;
    state.counters["plugin_allocations"] = figures[4].allocationsPerCall;
    // The difference is taken round by round before the median, so it need not equal plugin less
    // direct. With plug-in chunks of 5, 9 and 7 ns and direct ones of 1, 2 and 6, the differences
    // are 4, 7 and 1 and the share is 4, while the medians differ by 5.
    state.counters["share"] = bench::MedianDifference(figures[4], figures[2]);
    // The frame-only path makes no physics call, so the empty loop is what has to be taken off it,
    // not the direct path.
    state.counters["host"] = bench::MedianDifference(figures[3], figures[0]);
  }
}

void Register() {
  for (const Case& measured : kCases) {
    // One iteration is enough, as MeasureCase already runs all the rounds inside it.
    bench::WithSpread(benchmark::RegisterBenchmark(measured.name, MeasureCase, measured))
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
  }
}

void Summarise(bench::Summary& summary) {
  summary.Describe(
      "Five paths per case (an empty loop, the floor, the direct physics call, the call-frame calls alone, the "
      "script function through the plug-in) run in turn, 20 000 calls at a time, for 100 rounds; a path's figure "
      "is the median of its chunks, the plug-in's share the median over the rounds of its chunk less the direct "
      "path's. Each case is repeated 11 times in random order; the verdict is the median repetition's, with the "
      "least and greatest repetition beside it. The floor is a virtual call through an interface whose "
      "implementation the compiler of the loop does not see.");
  for (const Case& measured : kCases) {
    summary.BeginRows();
    const bench::Measured& run = summary.Get(measured.name);
    double floor = run.Counter("floor");
    double direct = run.Counter("direct");
    double plugin = run.Counter("plugin");
    double added = run.Counter("share");
    summary.Export(std::string(measured.name) + "/share_ns", added);
    summary.Add(bench::Format("%s: plug-in's share per call", measured.name),
                bench::Format("%.2f ns (%s; through the plug-in %.2f, direct %.2f); %.1f× the floor of %.2f ns", added,
                              run.Spread("share", "%.2f").c_str(), plugin, direct, added / floor, floor),
                bench::Format("≤ %.0f ns", measured.goalNs), bench::Summary::Verdict(added <= measured.goalNs));
    // The share has the loop and the physics call taken off, and this figure has the loop taken
    // off, so subtracting it leaves the plug-in's own work: a share of 6 ns with 4 ns here leaves
    // 2 ns.
    double host = run.Counter("host");
    summary.Add(bench::Format("%s: that share split", measured.name),
                bench::Format("%.2f ns the host's call of the handler and its call-frame calls, %.2f ns the "
                              "plug-in's own work",
                              host, added - host));
    double allocations = run.Counter("plugin_allocations");
    // The margin of 0.001 in the verdict equals 20 allocations in 20 000 calls, so a stray one
    // does not fail a case that is allowed none.
    summary.Add(bench::Format("%s: allocations per call", measured.name), bench::Format("%.3f", allocations),
                bench::Format("≤ %d", measured.allowedAllocations),
                bench::Summary::Verdict(allocations <= measured.allowedAllocations + 0.001));
  }
}

}  // namespace

int main(int argc, char** argv) {
  // The cases are registered at run time, so this has to come before bench::Main.
  Register();
  return bench::Main(argc, argv, "Script-call overhead (do-nothing physics)", Summarise);
}
