// The cost of one 1/60 s update of the physics library: a ten-box stack
// under each solver and friction model, and many bodies falling onto a floor.
#include <benchmark/benchmark.h>

#include <cmath>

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

// N spheres and boxes raining onto a floor in a grid; each iteration is one
// update of the whole scene, so the first second of the fall is measured.
void FallingBodies(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    {
      World world;
      MakeFloor(world);
      NewtonCollision* ball = NewtonCreateSphere(world, 0.4f, 0.4f, 0.4f, nullptr);
      NewtonCollision* cube = NewtonCreateBox(world, 0.8f, 0.8f, 0.8f, nullptr);
      int side = static_cast<int>(std::ceil(std::sqrt(count / 4.0)));
      for (int i = 0; i < count; ++i) {
        int layer = i / (side * side), cell = i % (side * side);
        MakeBody(world, i % 2 ? ball : cube, 1, (cell % side - side / 2) * 1.0f, 1 + layer * 1.0f,
                 (cell / side - side / 2) * 1.0f);
      }
      state.ResumeTiming();
      world.Run(1);
      state.PauseTiming();
    }
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * count * 60);  // body updates
}
BENCHMARK(FallingBodies)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace newton_test
