// The cost per body of building a world of boxes through the physics
// library: each body is created, placed and given its mass, the path of
// every program that sets up a scene.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "bench/support/summary.h"
#include "tests/newton/physics.h"

namespace newton_test {
namespace {

constexpr int kSmallWorld = 1000;
constexpr int kLargeWorld = 100000;

// Builds `count` unit boxes on a grid two metres apart, in a world box
// large enough to hold them all.
void BuildBoxes(NewtonWorld* world, int count) {
  float lowest[3] = {-1000, -1000, -1000}, highest[3] = {1000, 1000, 1000};
  NewtonSetWorldSize(world, lowest, highest);
  NewtonCollision* cube = NewtonCreateBox(world, 1, 1, 1, nullptr);
  int side = static_cast<int>(std::ceil(std::cbrt(static_cast<double>(count))));
  for (int i = 0; i < count; ++i) {
    NewtonBody* body = NewtonCreateBody(world, cube);
    Matrix place = Translation(2.0f * (i % side), 2.0f * (i / side % side), 2.0f * (i / (side * side)));
    NewtonBodySetMatrix(body, place.data());
    NewtonBodySetMassMatrix(body, 1, 0.1f, 0.1f, 0.1f);
  }
  NewtonReleaseCollision(world, cube);
}

// The bodies met by a walk of the world, which has no room for a context.
std::vector<NewtonBody*>& Collected() {
  static std::vector<NewtonBody*> bodies;
  return bodies;
}

// Times the building of the world; its destruction is left out.
void BuildWorld(benchmark::State& state) {
  int count = static_cast<int>(state.range(0));
  for (auto _ : state) {
    NewtonWorld* world = NewtonCreate(nullptr, nullptr);
    BuildBoxes(world, count);
    state.PauseTiming();
    NewtonDestroy(world);
    state.ResumeTiming();
  }
  state.counters["bodies"] = count;
}
BENCHMARK(BuildWorld)->ArgName("boxes")->Arg(kSmallWorld)->Arg(kLargeWorld)->Unit(benchmark::kMillisecond);

// Times destroying every body of the world one by one, in creation order;
// the building is left out.
void DestroyBodies(benchmark::State& state) {
  int count = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    NewtonWorld* world = NewtonCreate(nullptr, nullptr);
    BuildBoxes(world, count);
    std::vector<NewtonBody*> bodies;
    NewtonWorldForEachBodyDo(world,
                             [](const NewtonBody* body) { Collected().push_back(const_cast<NewtonBody*>(body)); });
    bodies.swap(Collected());
    state.ResumeTiming();
    for (NewtonBody* body : bodies) NewtonDestroyBody(world, body);
    state.PauseTiming();
    NewtonDestroy(world);
    state.ResumeTiming();
  }
  state.counters["bodies"] = count;
}
BENCHMARK(DestroyBodies)->ArgName("boxes")->Arg(kSmallWorld)->Arg(kLargeWorld)->Unit(benchmark::kMillisecond);

void Summarise(bench::Summary& summary) {
  summary.BeginRows();
  const bench::Measured& small = summary.Get(bench::Format("BuildWorld/boxes:%d", kSmallWorld));
  const bench::Measured& large = summary.Get(bench::Format("BuildWorld/boxes:%d", kLargeWorld));
  double smallPerBody = small.realTimeNs / kSmallWorld, largePerBody = large.realTimeNs / kLargeWorld;
  summary.Add(bench::Format("Building a world of %d boxes (create, set matrix, set mass), per body", kSmallWorld),
              bench::Format("%.2f µs", smallPerBody / 1e3));
  summary.Add(bench::Format("Building a world of %d boxes, per body", kLargeWorld),
              bench::Format("%.2f µs, %.1f times the cost per body of %d", largePerBody / 1e3,
                            largePerBody / smallPerBody, kSmallWorld));
  summary.BeginRows();
  const bench::Measured& smallDestroy = summary.Get(bench::Format("DestroyBodies/boxes:%d", kSmallWorld));
  const bench::Measured& largeDestroy = summary.Get(bench::Format("DestroyBodies/boxes:%d", kLargeWorld));
  double smallDestroyPerBody = smallDestroy.realTimeNs / kSmallWorld;
  double largeDestroyPerBody = largeDestroy.realTimeNs / kLargeWorld;
  summary.Add(bench::Format("Destroying the %d boxes one by one, per body", kSmallWorld),
              bench::Format("%.2f µs", smallDestroyPerBody / 1e3));
  summary.Add(bench::Format("Destroying the %d boxes one by one, per body", kLargeWorld),
              bench::Format("%.2f µs, %.1f times the cost per body of %d", largeDestroyPerBody / 1e3,
                            largeDestroyPerBody / smallDestroyPerBody, kSmallWorld));
}

}  // namespace
}  // namespace newton_test

int main(int argc, char** argv) {
  return bench::Main(argc, argv, "Building a world of the physics library", newton_test::Summarise);
}
