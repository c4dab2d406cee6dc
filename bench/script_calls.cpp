// The cost of a script-function call through the plug-in, against the same
// physics call made directly from C++ and against the floor of any host
// call: one virtual call through an interface pointer that reads four
// arguments. The physics library does nothing, so what is left is the
// plug-in's own share: the handler reached through its table pointer, its
// argument reads through the call frame, the handle look-up and the
// forwarded call. A third path makes only the call-frame calls that the
// handler makes, with nothing of the plug-in's, to split that share between
// the host's interface and the plug-in's own work.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "bench/support/allocations.h"
#include "bench/support/bench_host.h"
#include "bench/support/summary.h"
#include "physics/newton.h"
#include "plugin/declarations.h"

namespace {

constexpr float kMatrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1.5f, 2.5f, 3.5f, 1};

// The plug-in, registered once with the benchmark host, and one world with
// one box shape and one body made through it.
struct PluginScene {
  bench::CountingService service;
  bench::HandlerRegistry registry{service};
  std::int32_t world = 0;
  std::int32_t shape = 0;
  std::int32_t body = 0;

  PluginScene() {
    kinetarium::RegisterScriptFunctions(registry);
    bench::BenchFrame create(0);
    registry.Handler("NewtonCreate")(create);
    world = create.intResult;
    bench::BenchFrame box(4);
    box.Int(1, world).Real(2, 1.0f).Real(3, 1.0f).Real(4, 1.0f);
    registry.Handler("NewtonCreateBox")(box);
    shape = box.intResult;
    bench::BenchFrame body_frame(2);
    body_frame.Int(1, world).Int(2, shape);
    registry.Handler("NewtonCreateBody")(body_frame);
    body = body_frame.intResult;
  }
};

PluginScene& Plugin() {
  static PluginScene scene;
  return scene;
}

// The same objects made directly in the physics library.
struct DirectScene {
  NewtonWorld* world = NewtonCreate(nullptr, nullptr);
  NewtonCollision* shape = NewtonCreateBox(world, 1.0f, 1.0f, 1.0f, nullptr);
  NewtonBody* body = NewtonCreateBody(world, shape);
  std::int32_t userValue = 7;

  DirectScene() { NewtonBodySetUserData(body, &userValue); }
};

DirectScene& Direct() {
  static DirectScene scene;
  return scene;
}

// Reports the allocations the loop made per iteration.
class AllocationMeter {
 public:
  explicit AllocationMeter(benchmark::State& state) : state_(state), start_(bench::AllocationCount()) {}
  ~AllocationMeter() {
    double made = static_cast<double>(bench::AllocationCount() - start_);
    state_.counters["allocations"] = made / static_cast<double>(state_.iterations());
  }

 private:
  benchmark::State& state_;
  std::uint64_t start_;
};

// Runs one script function with the frame, as the host would.
void RunScript(benchmark::State& state, const char* name, bench::BenchFrame& frame) {
  quarvel::ScriptHandler handler = Plugin().registry.Handler(name);
  AllocationMeter meter(state);
  for (auto _ : state) {
    benchmark::DoNotOptimize(handler);
    handler(frame);
    benchmark::ClobberMemory();
  }
}

// The floor.
class FourArguments {
 public:
  virtual void Call(std::int32_t id, float x, float y, float z) = 0;

 protected:
  ~FourArguments() = default;
};

class FourArgumentsSink final : public FourArguments {
 public:
  void Call(std::int32_t id, float x, float y, float z) override {
    id_ = id;
    x_ = x;
    y_ = y;
    z_ = z;
  }

 private:
  std::int32_t id_ = 0;
  float x_ = 0, y_ = 0, z_ = 0;
};

void Floor(benchmark::State& state) {
  FourArgumentsSink sink;
  FourArguments* target = &sink;
  for (auto _ : state) {
    benchmark::DoNotOptimize(target);
    target->Call(1, 2.0f, 3.0f, 4.0f);
    benchmark::ClobberMemory();
  }
}

// An empty loop: what every benchmark loop costs by itself.
void EmptyLoop(benchmark::State& state) {
  for (auto _ : state) benchmark::ClobberMemory();
}

// The call-frame calls of each handler, and nothing else.
float frameVector[3];
float frameMatrix[16];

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

void GetUserDataFrameCalls(quarvel::CallFrame& frame) { frame.ReturnInt(frame.IntArg(1)); }

void CreateBodyFrameCalls(quarvel::CallFrame& frame) {
  benchmark::DoNotOptimize(frame.IntArg(2));
  benchmark::DoNotOptimize(frame.IntArg(1));
  frame.ReturnInt(1);
}

void DestroyBodyFrameCalls(quarvel::CallFrame& frame) {
  benchmark::DoNotOptimize(frame.IntArg(2));
  benchmark::DoNotOptimize(frame.IntArg(1));
}

// Runs handlers the way RunScript runs the plug-in's.
void RunFrameCalls(benchmark::State& state, quarvel::ScriptHandler handler, bench::BenchFrame& frame) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(handler);
    handler(frame);
    benchmark::ClobberMemory();
  }
}

void AddForceFrame(benchmark::State& state) {
  bench::BenchFrame frame(4);
  RunFrameCalls(state, AddForceFrameCalls, frame);
}
void SetMatrixFrame(benchmark::State& state) {
  bench::BenchFrame frame(2);
  RunFrameCalls(state, SetMatrixFrameCalls, frame);
}
void GetMatrixFrame(benchmark::State& state) {
  bench::BenchFrame frame(1);
  RunFrameCalls(state, GetMatrixFrameCalls, frame);
}
void GetUserDataFrame(benchmark::State& state) {
  bench::BenchFrame frame(1);
  RunFrameCalls(state, GetUserDataFrameCalls, frame);
}
void CreateDestroyFrame(benchmark::State& state) {
  quarvel::ScriptHandler create = CreateBodyFrameCalls;
  quarvel::ScriptHandler destroy = DestroyBodyFrameCalls;
  bench::BenchFrame createFrame(2);
  bench::BenchFrame destroyFrame(2);
  for (auto _ : state) {
    benchmark::DoNotOptimize(create);
    create(createFrame);
    destroyFrame.Int(2, createFrame.intResult);
    destroy(destroyFrame);
    benchmark::ClobberMemory();
  }
}

void AddForceDirect(benchmark::State& state) {
  NewtonBody* body = Direct().body;
  AllocationMeter meter(state);
  for (auto _ : state) {
    benchmark::DoNotOptimize(body);
    float force[3] = {1.0f, 2.0f, 3.0f};
    NewtonBodyAddForce(body, force);
    benchmark::ClobberMemory();
  }
}

void AddForcePlugin(benchmark::State& state) {
  bench::BenchFrame frame(4);
  frame.Int(1, Plugin().body).Real(2, 1.0f).Real(3, 2.0f).Real(4, 3.0f);
  RunScript(state, "NewtonBodyAddForceXYZ", frame);
}

void SetMatrixDirect(benchmark::State& state) {
  NewtonBody* body = Direct().body;
  float matrix[16];
  __builtin_memcpy(matrix, kMatrix, sizeof matrix);
  AllocationMeter meter(state);
  for (auto _ : state) {
    benchmark::DoNotOptimize(body);
    NewtonBodySetMatrix(body, matrix);
    benchmark::ClobberMemory();
  }
}

void SetMatrixPlugin(benchmark::State& state) {
  bench::BenchFrame frame(2);
  frame.Int(1, Plugin().body).Array(2, kMatrix, 16);
  RunScript(state, "NewtonBodySetMatrix", frame);
}

void GetMatrixDirect(benchmark::State& state) {
  NewtonBody* body = Direct().body;
  float matrix[16];
  AllocationMeter meter(state);
  for (auto _ : state) {
    benchmark::DoNotOptimize(body);
    NewtonBodyGetMatrix(body, matrix);
    benchmark::DoNotOptimize(matrix);
  }
}

void GetMatrixPlugin(benchmark::State& state) {
  bench::BenchFrame frame(1);
  frame.Int(1, Plugin().body);
  RunScript(state, "NewtonBodyGetMatrix2", frame);
}

void GetUserDataDirect(benchmark::State& state) {
  NewtonBody* body = Direct().body;
  AllocationMeter meter(state);
  for (auto _ : state) {
    benchmark::DoNotOptimize(body);
    std::int32_t value = *static_cast<std::int32_t*>(NewtonBodyGetUserData(body));
    benchmark::DoNotOptimize(value);
  }
}

void GetUserDataPlugin(benchmark::State& state) {
  bench::BenchFrame frame(1);
  frame.Int(1, Plugin().body);
  RunScript(state, "NewtonBodyGetUserData", frame);
}

void CreateDestroyDirect(benchmark::State& state) {
  NewtonWorld* world = Direct().world;
  NewtonCollision* shape = Direct().shape;
  AllocationMeter meter(state);
  for (auto _ : state) {
    benchmark::DoNotOptimize(world);
    NewtonBody* body = NewtonCreateBody(world, shape);
    benchmark::DoNotOptimize(body);
    NewtonDestroyBody(world, body);
  }
}

// One iteration is one "NewtonCreateBody" and one "NewtonDestroyBody".
void CreateDestroyPlugin(benchmark::State& state) {
  PluginScene& scene = Plugin();
  quarvel::ScriptHandler create = scene.registry.Handler("NewtonCreateBody");
  quarvel::ScriptHandler destroy = scene.registry.Handler("NewtonDestroyBody");
  bench::BenchFrame createFrame(2);
  createFrame.Int(1, scene.world).Int(2, scene.shape);
  bench::BenchFrame destroyFrame(2);
  destroyFrame.Int(1, scene.world);
  AllocationMeter meter(state);
  for (auto _ : state) {
    benchmark::DoNotOptimize(create);
    create(createFrame);
    destroyFrame.Int(2, createFrame.intResult);
    destroy(destroyFrame);
    benchmark::ClobberMemory();
  }
}

BENCHMARK(Floor)->Name("Floor");
BENCHMARK(EmptyLoop)->Name("Empty loop");
BENCHMARK(AddForceFrame)->Name("NewtonBodyAddForceXYZ/frame calls");
BENCHMARK(SetMatrixFrame)->Name("NewtonBodySetMatrix/frame calls");
BENCHMARK(GetMatrixFrame)->Name("NewtonBodyGetMatrix2/frame calls");
BENCHMARK(GetUserDataFrame)->Name("NewtonBodyGetUserData/frame calls");
BENCHMARK(CreateDestroyFrame)->Name("NewtonCreateBody+NewtonDestroyBody/frame calls");
BENCHMARK(AddForceDirect)->Name("NewtonBodyAddForceXYZ/direct");
BENCHMARK(AddForcePlugin)->Name("NewtonBodyAddForceXYZ/plugin");
BENCHMARK(SetMatrixDirect)->Name("NewtonBodySetMatrix/direct");
BENCHMARK(SetMatrixPlugin)->Name("NewtonBodySetMatrix/plugin");
BENCHMARK(GetMatrixDirect)->Name("NewtonBodyGetMatrix2/direct");
BENCHMARK(GetMatrixPlugin)->Name("NewtonBodyGetMatrix2/plugin");
BENCHMARK(GetUserDataDirect)->Name("NewtonBodyGetUserData/direct");
BENCHMARK(GetUserDataPlugin)->Name("NewtonBodyGetUserData/plugin");
BENCHMARK(CreateDestroyDirect)->Name("NewtonCreateBody+NewtonDestroyBody/direct");
BENCHMARK(CreateDestroyPlugin)->Name("NewtonCreateBody+NewtonDestroyBody/plugin");

constexpr double kGoalNs = 10.0;

void Summarise(bench::Summary& summary) {
  double floor = summary.Get("Floor").realTimeNs;
  summary.Add("Floor: one virtual call reading four arguments", bench::Format("%.2f ns", floor));
  double loop = summary.Get("Empty loop").realTimeNs;
  const char* cases[][2] = {{"NewtonBodyAddForceXYZ", "0"},
                            {"NewtonBodySetMatrix", "0"},
                            {"NewtonBodyGetMatrix2", "0"},
                            {"NewtonBodyGetUserData", "0"},
                            {"NewtonCreateBody+NewtonDestroyBody", "1"}};
  for (const auto& [name, allowed] : cases) {
    summary.BeginRows();
    const bench::Measured& direct = summary.Get(std::string(name) + "/direct");
    const bench::Measured& frameCalls = summary.Get(std::string(name) + "/frame calls");
    const bench::Measured& plugin = summary.Get(std::string(name) + "/plugin");
    double added = plugin.realTimeNs - direct.realTimeNs;
    summary.Add(bench::Format("%s: plug-in's share per call", name),
                bench::Format("%.2f ns = %.2f through the plug-in − %.2f direct; %.1f× the floor", added,
                              plugin.realTimeNs, direct.realTimeNs, added / floor),
                bench::Format("≤ %.0f ns", kGoalNs), bench::Summary::Verdict(added <= kGoalNs));
    summary.Export(std::string(name) + "/share_ns", added);
    double host = frameCalls.realTimeNs - loop;
    summary.Add(bench::Format("%s: that share split", name),
                bench::Format("%.2f ns the host's call of the handler and its call-frame calls, %.2f ns the "
                              "plug-in's own work",
                              host, added - host));
    double allocations = plugin.Counter("allocations");
    summary.Add(bench::Format("%s: allocations per call", name), bench::Format("%.3f", allocations),
                std::string("≤ ") + allowed, bench::Summary::Verdict(allocations <= std::stod(allowed) + 0.001));
  }
}

}  // namespace

int main(int argc, char** argv) {
  return bench::Main(argc, argv, "Script-call overhead (do-nothing physics)", Summarise);
}
