// The whole stack: the dropping-boxes scene with 1 000 boxes as a BASIC
// program run by the quarvel host through the plug-in and the physics
// library, against the same scene in C++ on the library; and quarvel's cost
// per script-function call and per event against Lua 5.4's registered C
// function and its lua_pcall callback, all measured in one run.
//
// quarvel runs in this process with the plug-in loaded once; each program
// is compiled before its timing starts. A program's own set-up is taken out
// by timing it again with no work (no steps, no calls, no events) and
// subtracting.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include "bench/scene/newton_scene.h"
#include "bench/support/summary.h"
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
constexpr int kCalls = 2000000;
constexpr int kEventBodies = 1000;
constexpr int kEventRounds = 1000;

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
void BasicCalls(benchmark::State& state) { RunProgram(state, CallsProgram(state.range(0) != 0)); }
void BasicEvents(benchmark::State& state) { RunProgram(state, EventsProgram(static_cast<int>(state.range(0)))); }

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

// Lua 5.4 running the same loop as CallsProgram: a registered C function
// called kCalls times, or an assignment of 0.
void LuaCalls(benchmark::State& state) {
  lua_State* lua = luaL_newstate();
  luaL_openlibs(lua);
  lua_register(lua, "f", ReturnNothing);
  std::string chunk = "local f = f local x for i = 1, " + std::to_string(kCalls) +
                      (state.range(0) ? " do x = f() end" : " do x = 0 end");
  if (luaL_loadstring(lua, chunk.c_str()) != LUA_OK) state.SkipWithError("cannot load the Lua chunk");
  int function = luaL_ref(lua, LUA_REGISTRYINDEX);
  for (auto _ : state) {
    lua_rawgeti(lua, LUA_REGISTRYINDEX, function);
    Clock::time_point start = Clock::now();
    int status = lua_pcall(lua, 0, 0, 0);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    if (status != LUA_OK) state.SkipWithError("the Lua chunk failed");
  }
  lua_close(lua);
}

// Lua 5.4 running an empty Lua function from C through lua_pcall, once per
// event, as a host runs a script's event handler.
void LuaEvents(benchmark::State& state) {
  lua_State* lua = luaL_newstate();
  luaL_openlibs(lua);
  if (luaL_dostring(lua, "function Nothing() end") != LUA_OK) state.SkipWithError("cannot load the Lua chunk");
  lua_getglobal(lua, "Nothing");
  int function = luaL_ref(lua, LUA_REGISTRYINDEX);
  constexpr int kEvents = kEventBodies * kEventRounds;
  for (auto _ : state) {
    Clock::time_point start = Clock::now();
    for (int i = 0; i < kEvents; ++i) {
      lua_rawgeti(lua, LUA_REGISTRYINDEX, function);
      if (lua_pcall(lua, 0, 0, 0) != LUA_OK) state.SkipWithError("the Lua handler failed");
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
  lua_close(lua);
}

void Register() {
  auto configure = [](benchmark::internal::Benchmark* benchmark) {
    benchmark->Iterations(1)->Repetitions(5)->UseManualTime()->Unit(benchmark::kMillisecond);
  };
  configure(benchmark::RegisterBenchmark("Scene/BASIC", BasicScene)->Arg(kSceneSteps));
  configure(benchmark::RegisterBenchmark("Scene/BASIC", BasicScene)->Arg(0));
  configure(benchmark::RegisterBenchmark("Scene/C++", CppScene));
  configure(benchmark::RegisterBenchmark("Calls/quarvel", BasicCalls)->Arg(1));
  configure(benchmark::RegisterBenchmark("Calls/quarvel", BasicCalls)->Arg(0));
  configure(benchmark::RegisterBenchmark("Calls/Lua", LuaCalls)->Arg(1));
  configure(benchmark::RegisterBenchmark("Calls/Lua", LuaCalls)->Arg(0));
  configure(benchmark::RegisterBenchmark("Events/quarvel", BasicEvents)->Arg(kEventRounds));
  configure(benchmark::RegisterBenchmark("Events/quarvel", BasicEvents)->Arg(0));
  configure(benchmark::RegisterBenchmark("Events/Lua", LuaEvents));
}

void Summarise(bench::Summary& summary) {
  summary.Describe(
      "Google Benchmark, repetitions in random interleaving; the medians. The split of the BASIC step takes "
      "the plug-in's shares of a call and of an event from the first two groups of this run.");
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
  double quarvelCall = (summary.Get("Calls/quarvel/1").realTimeNs - summary.Get("Calls/quarvel/0").realTimeNs) / kCalls;
  double luaCall = (summary.Get("Calls/Lua/1").realTimeNs - summary.Get("Calls/Lua/0").realTimeNs) / kCalls;
  summary.Add("Script-function call: quarvel (plug-in function) against Lua 5.4 (registered C function)",
              bench::Format("%.1f ns against %.1f ns: ×%.2f", quarvelCall, luaCall, quarvelCall / luaCall),
              "quarvel ≤ Lua", bench::Summary::Verdict(quarvelCall <= luaCall));

  summary.BeginRows();
  double quarvelEvent = (summary.Get(bench::Format("Events/quarvel/%d", kEventRounds)).realTimeNs -
                         summary.Get("Events/quarvel/0").realTimeNs) /
                        (kEventBodies * kEventRounds);
  double luaEvent = summary.Get("Events/Lua").realTimeNs / (kEventBodies * kEventRounds);
  summary.Add(
      "Event: quarvel (physics iteration to an empty BASIC handler) against Lua 5.4 (lua_pcall of an "
      "empty function)",
      bench::Format("%.1f ns against %.1f ns: ×%.2f", quarvelEvent, luaEvent, quarvelEvent / luaEvent), "quarvel ≤ Lua",
      bench::Summary::Verdict(quarvelEvent <= luaEvent));
}

}  // namespace

int main(int argc, char** argv) {
  Register();
  return bench::Main(argc, argv, "The whole stack: BASIC through quarvel", Summarise);
}
