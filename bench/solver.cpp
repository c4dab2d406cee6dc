// The cost of one 1/60 s update of a ten-box stack under each solver and
// friction model of the physics library, and how well each keeps the stack.
#include <benchmark/benchmark.h>

#include <cmath>

#include "bench/support/summary.h"
#include "tests/newton/physics.h"

namespace newton_test {
namespace {

// Ten unit boxes stacked on a floor, kept awake so that every update solves
// the whole stack; returns the top box.
NewtonBody* BuildStack(NewtonWorld* world, int solverModel, int frictionModel) {
  NewtonSetSolverModel(world, solverModel);
  NewtonSetFrictionModel(world, frictionModel);
  MakeFloor(world);
  NewtonCollision* cube = NewtonCreateBox(world, 1, 1, 1, nullptr);
  NewtonBody* top = nullptr;
  for (int i = 0; i < 10; ++i) {
    top = MakeBody(world, cube, 1, 0.01f * (i % 2), 0.5f + i, 0);
    NewtonBodySetAutoFreeze(top, 0);
  }
  return top;
}

// Times one update of the settled stack, and reports how far the top box of
// the same stack drifts in its first 10 s awake.
void TenBoxStack(benchmark::State& state) {
  int solverModel = static_cast<int>(state.range(0)), frictionModel = static_cast<int>(state.range(1));
  World world;
  BuildStack(world, solverModel, frictionModel);
  world.Run(1);
  for (auto _ : state) NewtonUpdate(world, 1.0f / 60);

  World measured;
  NewtonBody* top = BuildStack(measured, solverModel, frictionModel);
  measured.Run(10);
  Vector position = PositionOf(top);
  state.counters["drift_10s_m"] = std::hypot(position[0] - 0.01f, position[1] - 9.5f, position[2]);
}
BENCHMARK(TenBoxStack)
    ->ArgNames({"solver", "friction"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({10, 0})
    ->Args({0, 1})
    ->Unit(benchmark::kMicrosecond);

struct Model {
  const char* name;
  const char* label;
};
constexpr Model kModels[] = {
    {"TenBoxStack/solver:0/friction:0", "exact solver, two friction directions (the default)"},
    {"TenBoxStack/solver:1/friction:0", "adaptive solver, two friction directions"},
    {"TenBoxStack/solver:10/friction:0", "10 iterations, two friction directions"},
    {"TenBoxStack/solver:0/friction:1", "exact solver, one friction direction"},
};

void Summarise(bench::Summary& summary) {
  summary.Describe("Google Benchmark, 10 repetitions of at least 0.2 s in random interleaving; the medians.");
  for (const Model& model : kModels) {
    summary.BeginRows();
    const bench::Measured& run = summary.Get(model.name);
    summary.Add(bench::Format("One update of an awake ten-box stack, %s", model.label),
                bench::Format("%.0f µs; the top box drifts %.3f m in 10 s awake", run.realTimeNs / 1e3,
                              run.Counter("drift_10s_m")));
  }
}

}  // namespace
}  // namespace newton_test

int main(int argc, char** argv) {
  return bench::Main(argc, argv, "Solver settings of the physics library", newton_test::Summarise);
}
