// The whole stack: the dropping-boxes scene with 1 000 boxes as a BASIC
// program run by the quarvel host through the plug-in and the physics
// library, against the same scene in C++ on the library; and quarvel's cost
// per script-function call and per event against Lua 5.4's registered C
// function and its lua_pcall callback, measured side by side.
//
// quarvel runs in this process with the plug-in loaded once; each program
// is compiled before its timing starts. A program's own set-up is taken out
// by timing it again with no work (no steps, no calls, no events) and
// subtracting. The calls and the events are compared in rounds: each round
// runs every path once, in an order that turns from round to round, so that
// the machine's changing load falls on them alike; a figure is the median
// over the rounds, a ratio the median of the rounds' ratios.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include "bench/scene/newton_scene.h"
#include "bench/support/summary.h"
#include "physics/newton.h"
#include "platform/quarvel/checker.h"
#include "platform/quarvel/compiler.h"
#include "platform/quarvel/parser.h"
#include "platform/quarvel/plugins.h"
#include "platform/quarvel/scanner.h"
#include "platform/quarvel/source.h"
#include "platform/quarvel/vm.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kSceneBodies = 1000;
constexpr int kSceneSteps = 600;
// Per run of a comparison's path, and the rounds of the comparison.
constexpr int kCalls = 200000;
constexpr int kEventBodies = 1000;
constexpr int kEventRounds = 200;
constexpr int kEvents = kEventBodies * kEventRounds;
constexpr int kComparisonRounds = 101;

// The host with the plug-in loaded, for the whole process.
class Host {
 public:
  Host() {
    std::string error;
    if (!plugins_.Load(KINETARIUM_PLUGIN_PATH, error)) {
      std::fprintf(stderr, "cannot load the plug-in: %s\n", error.c_str());
      std::exit(1);
    }
  }

  // Compiles the program, then runs it; returns the seconds of the run, or
  // a negative number when it did not end cleanly.
  double Run(const std::string& text) {
    quarvel::SourceFile source("bench.bas", text);
    quarvel::Program program = quarvel::Parse(quarvel::Scan(source));
    quarvel::Check(program, plugins_.functions());
    std::ostringstream out, err;
    quarvel::Bytecode bytecode = quarvel::Compile(program, plugins_.functions());
    quarvel::VirtualMachine machine(bytecode, source, plugins_.functions(), out, err);
    plugins_.service().target = &machine;
    Clock::time_point start = Clock::now();
    int status = machine.Run();
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    plugins_.service().target = nullptr;
    if (status != 0) std::fprintf(stderr, "the program failed:\n%s", err.str().c_str());
    return status == 0 ? seconds : -1.0;
  }

 private:
  quarvel::PluginSet plugins_;
};

Host& TheHost() {
  static Host host;
  return host;
}

// The scene of the physics benchmark, with its gravity and its transform
// callback written in BASIC.
std::string SceneProgram(int steps) {
  int side = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(kSceneBodies))));
  float origin = -0.5f * 1.5f * static_cast<float>(side - 1);
  char text[2048];
  std::snprintf(text, sizeof text, R"(heightSum# = 0
world = NewtonCreate()
dim place#(3, 3)
place#(0, 0) = 1 : place#(1, 1) = 1 : place#(2, 2) = 1 : place#(3, 3) = 1
floorShape = NewtonCreateBox(world, %.9g, %.9g, %.9g)
floorBody = NewtonCreateBody(world, floorShape)
place#(3, 1) = %.9g
NewtonBodySetMatrix(floorBody, place#)
NewtonReleaseCollision(world, floorShape)
box = NewtonCreateBox(world, 1, 1, 1)
for i = 0 to %d
  body = NewtonCreateBody(world, box)
  place#(3, 0) = %.9g + 1.5 * (i mod %d)
  place#(3, 1) = 2
  place#(3, 2) = %.9g + 1.5 * (i / %d)
  NewtonBodySetMatrix(body, place#)
  NewtonBodySetMassMatrix(body, 1, %.9g, %.9g, %.9g)
  NewtonBodySetForceAndTorqueCallback(body, "ApplyGravity")
  NewtonBodySetTransformCallback(body, "Moved")
next
NewtonReleaseCollision(world, box)
for s = 1 to %d
  NewtonUpdate(world, 1.0 / 60)
next
NewtonDestroy(world)

function ApplyGravity()
  NewtonBodyAddForceXYZ(NewtonGetCallbackBody(), 0, %.9g, 0)
endfunction

function Moved()
  m# = NewtonGetCallbackMatrix()
  heightSum# = heightSum# + m#(3, 1)
endfunction
)",
                bench::kFloorSide, bench::kFloorThickness, bench::kFloorSide, -0.5f * bench::kFloorThickness,
                kSceneBodies - 1, origin, side, origin, side, bench::kBoxInertia, bench::kBoxInertia,
                bench::kBoxInertia, steps, bench::kGravity * bench::kBoxMass);
  return text;
}

std::string CallsProgram(bool call) {
  return "for i = 1 to " + std::to_string(kCalls) + "\n" + (call ? "  x = NewtonGetCallbackBody()\n" : "  x = 0\n") +
         "next\n";
}

// A call of four scalars, which the handler reads before its library call.
std::string ArgumentsProgram(bool call) {
  return "world = NewtonCreate()\nbox = NewtonCreateBox(world, 1, 1, 1)\nbody = NewtonCreateBody(world, box)\n"
         "for i = 1 to " +
         std::to_string(kCalls) + "\n" + (call ? "  NewtonBodyAddForceXYZ(body, 0.5, i, 2)\n" : "  x = 0\n") +
         "next\nNewtonDestroy(world)\n";
}

std::string EventsProgram(int rounds) {
  return "world = NewtonCreate()\nbox = NewtonCreateBox(world, 1, 1, 1)\nfor i = 1 to " + std::to_string(kEventBodies) +
         "\n  body = NewtonCreateBody(world, box)\nnext\nfor r = 1 to " + std::to_string(rounds) +
         "\n  NewtonWorldForEachBodyDo(world, \"Nothing\")\nnext\nNewtonDestroy(world)\n\nfunction "
         "Nothing()\nendfunction\n";
}

void RunProgram(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    double seconds = TheHost().Run(text);
    if (seconds < 0) {
      state.SkipWithError("the BASIC program failed");
      return;
    }
    state.SetIterationTime(seconds);
  }
}

void BasicScene(benchmark::State& state) { RunProgram(state, SceneProgram(static_cast<int>(state.range(0)))); }

void CppScene(benchmark::State& state) {
  for (auto _ : state) {
    bench::NewtonScene scene(kSceneBodies, true);
    std::int64_t forces = 0, transforms = 0;
    Clock::time_point start = Clock::now();
    for (int step = 0; step < kSceneSteps; ++step) {
      bench::StepEvents events = scene.Step();
      forces += events.forceCallbacks;
      transforms += events.transformCallbacks;
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    state.counters["force_events"] = static_cast<double>(forces);
    state.counters["transform_events"] = static_cast<double>(transforms);
  }
}

int ReturnNothing(lua_State* lua) {
  lua_pushinteger(lua, 0);
  return 1;
}

// The body that AddForce's calls push, as the plug-in's handler finds its
// body from the handle it reads.
NewtonBody* forcedBody = nullptr;

// Reads a body handle and three reals, then adds the force to the body.
int AddForce(lua_State* lua) {
  lua_Integer handle = luaL_checkinteger(lua, 1);
  float force[3] = {static_cast<float>(luaL_checknumber(lua, 2)), static_cast<float>(luaL_checknumber(lua, 3)),
                    static_cast<float>(luaL_checknumber(lua, 4))};
  if (handle == 1 && forcedBody) NewtonBodyAddForce(forcedBody, force);
  return 0;
}

// A Lua state for the comparisons: the registered C function `f` and the
// empty Lua function `Nothing`.
class Lua {
 public:
  Lua() : lua_(luaL_newstate()) {
    luaL_openlibs(lua_);
    lua_register(lua_, "f", ReturnNothing);
    lua_register(lua_, "addForce", AddForce);
    if (luaL_dostring(lua_, "function Nothing() end") != LUA_OK) Refuse("cannot define the Lua handler");
    lua_getglobal(lua_, "Nothing");
    handler_ = luaL_ref(lua_, LUA_REGISTRYINDEX);
    withCalls_ = Load(" do x = f() end");
    withoutCalls_ = Load(" do x = 0 end");
    withArguments_ = Load(" do addForce(1, 0.5, i, 2) end");
  }
  ~Lua() { lua_close(lua_); }
  Lua(const Lua&) = delete;
  Lua& operator=(const Lua&) = delete;

  lua_State* state() const { return lua_; }
  int handler() const { return handler_; }

  // The same loop as CallsProgram: the C function called kCalls times, or
  // an assignment of 0; the seconds it took.
  double RunCalls(bool call) { return RunChunk(call ? withCalls_ : withoutCalls_); }
  // ArgumentsProgram's loop, on a body of its own world.
  double RunArguments() {
    NewtonWorld* world = NewtonCreate(nullptr, nullptr);
    NewtonCollision* box = NewtonCreateBox(world, 1, 1, 1, nullptr);
    forcedBody = NewtonCreateBody(world, box);
    NewtonReleaseCollision(world, box);
    double seconds = RunChunk(withArguments_);
    forcedBody = nullptr;
    NewtonDestroy(world);
    return seconds;
  }

  // The handler run kEvents times from C through lua_pcall, as a host runs
  // a script's event handler; the seconds it took.
  double RunHandler() {
    Clock::time_point start = Clock::now();
    for (int i = 0; i < kEvents; ++i) {
      lua_rawgeti(lua_, LUA_REGISTRYINDEX, handler_);
      if (lua_pcall(lua_, 0, 0, 0) != LUA_OK) Refuse("the Lua handler failed");
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
  }

 private:
  [[noreturn]] static void Refuse(const char* message) {
    std::fprintf(stderr, "%s\n", message);
    std::exit(1);
  }
  double RunChunk(int chunk) {
    lua_rawgeti(lua_, LUA_REGISTRYINDEX, chunk);
    Clock::time_point start = Clock::now();
    int status = lua_pcall(lua_, 0, 0, 0);
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (status != LUA_OK) Refuse("the Lua chunk failed");
    return seconds;
  }
  int Load(const char* body) {
    std::string chunk = "local f, addForce = f, addForce local x for i = 1, " + std::to_string(kCalls) + body;
    if (luaL_loadstring(lua_, chunk.c_str()) != LUA_OK) Refuse("cannot load the Lua chunk");
    return luaL_ref(lua_, LUA_REGISTRYINDEX);
  }

  lua_State* lua_;
  int handler_ = LUA_NOREF;
  int withCalls_ = LUA_NOREF;
  int withoutCalls_ = LUA_NOREF;
  int withArguments_ = LUA_NOREF;
};

// Lua handling the events of the physics iteration that EventsProgram
// makes: a world of the same bodies, whose callback finds the handler the
// way the plug-in's trampoline does (the body's record, then its world's)
// and runs it through lua_pcall.
class LuaIteration {
 public:
  explicit LuaIteration(const Lua& lua) : world_(NewtonCreate(nullptr, nullptr)), bodies_(kEventBodies) {
    record_ = {lua.state(), lua.handler()};
    NewtonWorldSetUserData(world_, &record_);
    NewtonCollision* box = NewtonCreateBox(world_, 1, 1, 1, nullptr);
    for (int i = 0; i < kEventBodies; ++i) {
      bodies_[static_cast<std::size_t>(i)].id = i + 1;
      NewtonBodySetUserData(NewtonCreateBody(world_, box), &bodies_[static_cast<std::size_t>(i)]);
    }
    NewtonReleaseCollision(world_, box);
  }
  ~LuaIteration() { NewtonDestroy(world_); }
  LuaIteration(const LuaIteration&) = delete;
  LuaIteration& operator=(const LuaIteration&) = delete;

  // kEventRounds iterations over the world; the seconds they took.
  double Run() {
    Clock::time_point start = Clock::now();
    for (int round = 0; round < kEventRounds; ++round) NewtonWorldForEachBodyDo(world_, Raise);
    return std::chrono::duration<double>(Clock::now() - start).count();
  }

 private:
  struct WorldRecord {
    lua_State* lua;
    int handler;
  };
  struct BodyRecord {
    int id = 0;
  };
  static inline int callbackBody = 0;

  static void Raise(const NewtonBody* body) {
    auto* bodyRecord = static_cast<const BodyRecord*>(NewtonBodyGetUserData(body));
    if (!bodyRecord) return;
    callbackBody = bodyRecord->id;
    auto* world = static_cast<const WorldRecord*>(NewtonWorldGetUserData(NewtonBodyGetWorld(body)));
    if (!world) return;
    lua_rawgeti(world->lua, LUA_REGISTRYINDEX, world->handler);
    if (lua_pcall(world->lua, 0, 0, 0) != LUA_OK) lua_pop(world->lua, 1);
  }

  NewtonWorld* world_;
  WorldRecord record_{};
  std::vector<BodyRecord> bodies_;
};

// One comparison: each round runs every path once, the order turning by
// one from round to round; returns each path's seconds, round by round.
std::vector<std::vector<double>> InRounds(const std::vector<double (*)(void*)>& paths, void* context) {
  std::vector<std::vector<double>> seconds(paths.size());
  for (int round = 0; round < kComparisonRounds; ++round) {
    for (std::size_t k = 0; k < paths.size(); ++k) {
      std::size_t path = (k + static_cast<std::size_t>(round)) % paths.size();
      seconds[path].push_back(paths[path](context));
    }
  }
  return seconds;
}

struct Comparison {
  Host& host;
  Lua lua;
  std::string withCalls = CallsProgram(true);
  std::string withoutCalls = CallsProgram(false);
  std::string withArguments = ArgumentsProgram(true);
  std::string withoutArguments = ArgumentsProgram(false);
  std::string withEvents = EventsProgram(kEventRounds);
  std::string withoutEvents = EventsProgram(0);
};

double Checked(double seconds) {
  if (seconds < 0) {
    std::fprintf(stderr, "the BASIC program failed\n");
    std::exit(1);
  }
  return seconds;
}

// Script calls: quarvel's loop with and without the call, Lua's the same;
// and the same of the call of four scalars.
void Calls(benchmark::State& state) {
  Comparison comparison{TheHost(), {}};
  std::vector<double> quarvel, lua, ratio, quarvelFour, luaFour, ratioFour;
  for (auto _ : state) {
    auto seconds = InRounds({
                                [](void* c) {
                                  auto& k = *static_cast<Comparison*>(c);
                                  return Checked(k.host.Run(k.withCalls));
                                },
                                [](void* c) {
                                  auto& k = *static_cast<Comparison*>(c);
                                  return Checked(k.host.Run(k.withoutCalls));
                                },
                                [](void* c) { return static_cast<Comparison*>(c)->lua.RunCalls(true); },
                                [](void* c) { return static_cast<Comparison*>(c)->lua.RunCalls(false); },
                                [](void* c) {
                                  auto& k = *static_cast<Comparison*>(c);
                                  return Checked(k.host.Run(k.withArguments));
                                },
                                [](void* c) {
                                  auto& k = *static_cast<Comparison*>(c);
                                  return Checked(k.host.Run(k.withoutArguments));
                                },
                                [](void* c) { return static_cast<Comparison*>(c)->lua.RunArguments(); },
                            },
                            &comparison);
    for (int round = 0; round < kComparisonRounds; ++round) {
      auto r = static_cast<std::size_t>(round);
      double ours = (seconds[0][r] - seconds[1][r]) * 1e9 / kCalls;
      double theirs = (seconds[2][r] - seconds[3][r]) * 1e9 / kCalls;
      quarvel.push_back(ours);
      lua.push_back(theirs);
      ratio.push_back(ours / theirs);
      double oursFour = (seconds[4][r] - seconds[5][r]) * 1e9 / kCalls;
      double theirsFour = (seconds[6][r] - seconds[3][r]) * 1e9 / kCalls;
      quarvelFour.push_back(oursFour);
      luaFour.push_back(theirsFour);
      ratioFour.push_back(oursFour / theirsFour);
    }
  }
  bench::SetRunCounters(state, "quarvel_ns", quarvel);
  bench::SetRunCounters(state, "lua_ns", lua);
  bench::SetRunCounters(state, "ratio", ratio);
  bench::SetRunCounters(state, "four_quarvel_ns", quarvelFour);
  bench::SetRunCounters(state, "four_lua_ns", luaFour);
  bench::SetRunCounters(state, "four_ratio", ratioFour);
}

// Events: quarvel's program with and without its iterations, Lua's handler
// run by lua_pcall alone, and the same through the library's iteration.
void Events(benchmark::State& state) {
  Comparison comparison{TheHost(), {}};
  LuaIteration iteration(comparison.lua);
  struct Context {
    Comparison& comparison;
    LuaIteration& iteration;
  } context{comparison, iteration};
  std::vector<double> quarvel, pcall, iterated, pcallRatio, iteratedRatio;
  for (auto _ : state) {
    auto seconds = InRounds({
                                [](void* c) {
                                  auto& k = static_cast<Context*>(c)->comparison;
                                  return Checked(k.host.Run(k.withEvents));
                                },
                                [](void* c) {
                                  auto& k = static_cast<Context*>(c)->comparison;
                                  return Checked(k.host.Run(k.withoutEvents));
                                },
                                [](void* c) { return static_cast<Context*>(c)->comparison.lua.RunHandler(); },
                                [](void* c) { return static_cast<Context*>(c)->iteration.Run(); },
                            },
                            &context);
    for (int round = 0; round < kComparisonRounds; ++round) {
      auto r = static_cast<std::size_t>(round);
      double ours = (seconds[0][r] - seconds[1][r]) * 1e9 / kEvents;
      double alone = seconds[2][r] * 1e9 / kEvents;
      double through = seconds[3][r] * 1e9 / kEvents;
      quarvel.push_back(ours);
      pcall.push_back(alone);
      iterated.push_back(through);
      pcallRatio.push_back(ours / alone);
      iteratedRatio.push_back(ours / through);
    }
  }
  bench::SetRunCounters(state, "quarvel_ns", quarvel);
  bench::SetRunCounters(state, "pcall_ns", pcall);
  bench::SetRunCounters(state, "iterated_ns", iterated);
  bench::SetRunCounters(state, "pcall_ratio", pcallRatio);
  bench::SetRunCounters(state, "iterated_ratio", iteratedRatio);
}

void Register() {
  auto configure = [](benchmark::internal::Benchmark* benchmark) {
    benchmark->Iterations(1)->Repetitions(5)->UseManualTime()->Unit(benchmark::kMillisecond);
  };
  configure(benchmark::RegisterBenchmark("Scene/BASIC", BasicScene)->Arg(kSceneSteps));
  configure(benchmark::RegisterBenchmark("Scene/BASIC", BasicScene)->Arg(0));
  configure(benchmark::RegisterBenchmark("Scene/C++", CppScene));
  benchmark::RegisterBenchmark("Calls", Calls)->Iterations(1)->Unit(benchmark::kSecond);
  benchmark::RegisterBenchmark("Events", Events)->Iterations(1)->Unit(benchmark::kSecond);
}

void Summarise(bench::Summary& summary) {
  summary.Describe(
      "The scene: Google Benchmark, repetitions in random interleaving; the medians. The split of the BASIC "
      "step takes the plug-in's shares of a call and of an event from the first two groups of this run. The "
      "calls and the events: each round runs every path once (quarvel's program with its work and without, "
      "Lua's the same), in an order that turns from round to round; a figure is the median over the rounds, a "
      "ratio the median of the rounds' ratios, with the least and greatest beside it. The events' goal, ×0.64, is "
      "the ratio that the host's earlier tree-walking evaluator measured in this bench, side by side with Lua "
      "(×0.63–0.65): the VM keeps at least its margin.");
  summary.BeginRows();
  double basic =
      (summary.Get(bench::Format("Scene/BASIC/%d", kSceneSteps)).realTimeNs - summary.Get("Scene/BASIC/0").realTimeNs) /
      kSceneSteps / 1e6;
  const bench::Measured& cppRun = summary.Get("Scene/C++");
  double cpp = cppRun.realTimeNs / kSceneSteps / 1e6;
  summary.Add("Scene of 1 000 boxes: ms per step, BASIC program through quarvel, plug-in and library",
              bench::Format("%.3f, against %.3f for the C++ program on the library: ×%.2f", basic, cpp, basic / cpp));

  // The plug-in's part, from its measured share per event and per call
  // (groups 1 and 2): each force event runs NewtonGetCallbackBody and
  // NewtonBodyAddForceXYZ, each transform event NewtonGetCallbackMatrix
  // (costed as NewtonBodyGetUserData and NewtonBodyGetMatrix2, the measured
  // calls of the same shape).
  double forces = cppRun.Counter("force_events") / kSceneSteps;
  double transforms = cppRun.Counter("transform_events") / kSceneSteps;
  double forceShare = summary.Imported("ForceAndTorque/share_ns") + summary.Imported("NewtonBodyGetUserData/share_ns") +
                      summary.Imported("NewtonBodyAddForceXYZ/share_ns");
  double transformShare = summary.Imported("Transform/share_ns") + summary.Imported("NewtonBodyGetMatrix2/share_ns");
  double plugin = (forces * forceShare + transforms * transformShare) / 1e6;
  if (std::isnan(plugin)) {
    summary.Add("Split of the BASIC step", "needs groups 1 and 2 first: run the bench target");
  } else {
    double interpreter = basic - cpp - plugin;
    summary.Add("Split of the BASIC step",
                bench::Format("physics %.3f ms (%.0f %%), plug-in %.3f ms (%.0f %%), interpreter %.3f ms (%.0f %%); "
                              "%.0f force and %.0f transform events per step",
                              cpp, 100 * cpp / basic, plugin, 100 * plugin / basic, interpreter,
                              100 * interpreter / basic, forces, transforms));
  }

  summary.BeginRows();
  const bench::Measured& calls = summary.Get("Calls");
  summary.Add("Script-function call: quarvel (plug-in function) against Lua 5.4 (registered C function)",
              bench::Format("%.1f ns against %.1f ns: ×%.2f (%s)", calls.Counter("quarvel_ns"), calls.Counter("lua_ns"),
                            calls.Counter("ratio"), bench::RunSpread(calls, "ratio", "%.2f").c_str()),
              "≤ 0.90 × Lua", bench::Summary::Verdict(calls.Counter("ratio") <= 0.90));
  summary.Add(
      "Script-function call of four scalars: quarvel (NewtonBodyAddForceXYZ) against Lua 5.4 (a C function that "
      "reads them and adds the force through the library)",
      bench::Format("%.1f ns against %.1f ns: ×%.2f (%s)", calls.Counter("four_quarvel_ns"),
                    calls.Counter("four_lua_ns"), calls.Counter("four_ratio"),
                    bench::RunSpread(calls, "four_ratio", "%.2f").c_str()),
      "≤ 0.90 × Lua", bench::Summary::Verdict(calls.Counter("four_ratio") <= 0.90));

  summary.BeginRows();
  const bench::Measured& events = summary.Get("Events");
  summary.Add(
      "Event: quarvel (physics iteration to an empty BASIC handler) against Lua 5.4 (lua_pcall of an "
      "empty function)",
      bench::Format("%.1f ns against %.1f ns: ×%.2f (%s)", events.Counter("quarvel_ns"), events.Counter("pcall_ns"),
                    events.Counter("pcall_ratio"), bench::RunSpread(events, "pcall_ratio", "%.2f").c_str()),
      "≤ 0.64 × Lua", bench::Summary::Verdict(events.Counter("pcall_ratio") <= 0.64));
  summary.Add(
      "Event, both through the same physics iteration: quarvel against Lua 5.4 (a C callback that finds the "
      "handler as the plug-in does, then lua_pcall)",
      bench::Format("%.1f ns against %.1f ns: ×%.2f (%s)", events.Counter("quarvel_ns"), events.Counter("iterated_ns"),
                    events.Counter("iterated_ratio"), bench::RunSpread(events, "iterated_ratio", "%.2f").c_str()));
}

}  // namespace

int main(int argc, char** argv) {
  Register();
  return bench::Main(argc, argv, "The whole stack: BASIC through quarvel", Summarise);
}
