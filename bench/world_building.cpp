// The cost per body of building a world of boxes through the physics
// library: each body is created, placed and given its mass, the path of
// every program that sets up a scene. Worlds of 1 000 and of 100 000 boxes,
// through the library and through raw Bullet, are built in turn in each run,
// so that the ratios compare builds made moments apart; creating every body
// at the identity first and placing them afterwards is measured beside
// creating them in place the same way.
#include <benchmark/benchmark.h>
#include <btBulletDynamicsCommon.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/summary.h"
#include "tests/newton/physics.h"

namespace newton_test {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kSmallWorld = 1000;
constexpr int kLargeWorld = 100000;
constexpr int kSmallBuilds = 20;  // small worlds per run, for a time worth measuring
constexpr int kRuns = 3;
constexpr int kPlacedWorld = 20000;
constexpr int kPlacedRuns = 11;  // each build is short, and the two differ little

// Box i of a grid two metres apart.
Matrix GridPlace(int i, int count) {
  int side = static_cast<int>(std::ceil(std::cbrt(static_cast<double>(count))));
  return Translation(2.0f * (i % side), 2.0f * (i / side % side), 2.0f * (i / (side * side)));
}

NewtonWorld* LargeWorld() {
  NewtonWorld* world = NewtonCreate(nullptr, nullptr);
  float lowest[3] = {-1000, -1000, -1000}, highest[3] = {1000, 1000, 1000};
  NewtonSetWorldSize(world, lowest, highest);
  return world;
}

// Builds `count` unit boxes on the grid, each created, placed and given
// its mass.
void BuildBoxes(NewtonWorld* world, int count) {
  NewtonCollision* cube = NewtonCreateBox(world, 1, 1, 1, nullptr);
  for (int i = 0; i < count; ++i) {
    NewtonBody* body = NewtonCreateBody(world, cube);
    Matrix place = GridPlace(i, count);
    NewtonBodySetMatrix(body, place.data());
    NewtonBodySetMassMatrix(body, 1, 0.1f, 0.1f, 0.1f);
  }
  NewtonReleaseCollision(world, cube);
}

// The same boxes, every one created with its mass at the identity first,
// then every one placed.
void BuildThenPlace(NewtonWorld* world, int count) {
  NewtonCollision* cube = NewtonCreateBox(world, 1, 1, 1, nullptr);
  std::vector<NewtonBody*> bodies;
  bodies.reserve(count);
  for (int i = 0; i < count; ++i) {
    NewtonBody* body = NewtonCreateBody(world, cube);
    NewtonBodySetMassMatrix(body, 1, 0.1f, 0.1f, 0.1f);
    bodies.push_back(body);
  }
  for (int i = 0; i < count; ++i) {
    Matrix place = GridPlace(i, count);
    NewtonBodySetMatrix(bodies[i], place.data());
  }
  NewtonReleaseCollision(world, cube);
}

// The boxes built in raw Bullet: a rigid body each, with its mass and
// place, added to a world with the library's broadphase.
struct RawWorld {
  btDefaultCollisionConfiguration configuration;
  btCollisionDispatcher dispatcher{&configuration};
  btDbvtBroadphase broadphase;
  btSequentialImpulseConstraintSolver solver;
  btDiscreteDynamicsWorld world{&dispatcher, &broadphase, &solver, &configuration};
  btBoxShape cube{btVector3(0.5f, 0.5f, 0.5f)};
  std::vector<std::unique_ptr<btRigidBody>> bodies;

  void Build(int count) {
    bodies.reserve(count);
    btVector3 inertia(0.1f, 0.1f, 0.1f);
    for (int i = 0; i < count; ++i) {
      Matrix place = GridPlace(i, count);
      btRigidBody::btRigidBodyConstructionInfo info(1, nullptr, &cube, inertia);
      info.m_startWorldTransform.setOrigin(btVector3(place[12], place[13], place[14]));
      bodies.push_back(std::make_unique<btRigidBody>(info));
      world.addRigidBody(bodies.back().get());
    }
  }
  ~RawWorld() {
    for (auto& body : bodies) world.removeRigidBody(body.get());
  }
};

// Asks the world for the bodies in a box that holds none, so that whatever
// the library put off until its world is first queried is done too.
void QueryEmptyBox(NewtonWorld* world) {
  float lowest[3] = {-900, -900, -900}, highest[3] = {-899, -899, -899};
  NewtonWorldForEachBodyInAABBDo(world, lowest, highest, [](const NewtonBody*) {});
}

// Microseconds per body of `builds` builds of `count` boxes, the first
// query included, teardown left out.
double LibraryBuild(int count, int builds, void (*build)(NewtonWorld*, int)) {
  double seconds = 0.0;
  for (int i = 0; i < builds; ++i) {
    NewtonWorld* world = LargeWorld();
    Clock::time_point start = Clock::now();
    build(world, count);
    QueryEmptyBox(world);
    seconds += std::chrono::duration<double>(Clock::now() - start).count();
    NewtonDestroy(world);
  }
  return 1e6 * seconds / (static_cast<double>(count) * builds);
}

double RawBuild(int count, int builds) {
  double seconds = 0.0;
  for (int i = 0; i < builds; ++i) {
    auto world = std::make_unique<RawWorld>();
    Clock::time_point start = Clock::now();
    world->Build(count);
    seconds += std::chrono::duration<double>(Clock::now() - start).count();
  }
  return 1e6 * seconds / (static_cast<double>(count) * builds);
}

void Build(benchmark::State& state) {
  std::vector<double> small, large, rawSmall, rawLarge, growth, againstRaw;
  for (auto _ : state) {
    for (int run = 0; run < kRuns; ++run) {
      // The four builds of a run in an order that turns from run to run.
      std::function<void()> builds[] = {
          [&] { small.push_back(LibraryBuild(kSmallWorld, kSmallBuilds, BuildBoxes)); },
          [&] { rawSmall.push_back(RawBuild(kSmallWorld, kSmallBuilds)); },
          [&] { large.push_back(LibraryBuild(kLargeWorld, 1, BuildBoxes)); },
          [&] { rawLarge.push_back(RawBuild(kLargeWorld, 1)); },
      };
      for (int turn = 0; turn < 4; ++turn) builds[(turn + run) % 4]();
      growth.push_back(large.back() / small.back());
      againstRaw.push_back(large.back() / rawLarge.back());
    }
  }
  bench::SetRunCounters(state, "small_us", small);
  bench::SetRunCounters(state, "large_us", large);
  bench::SetRunCounters(state, "raw_small_us", rawSmall);
  bench::SetRunCounters(state, "raw_large_us", rawLarge);
  bench::SetRunCounters(state, "growth", growth);
  bench::SetRunCounters(state, "against_raw", againstRaw);
}
BENCHMARK(Build)->Iterations(1)->Unit(benchmark::kSecond);

void PlaceAfterwards(benchmark::State& state) {
  std::vector<double> inPlace, afterwards, ratio;
  for (auto _ : state) {
    for (int run = 0; run < kPlacedRuns; ++run) {
      double placed = 0.0, moved = 0.0;
      if (run % 2 == 0) placed = LibraryBuild(kPlacedWorld, 1, BuildBoxes);
      moved = LibraryBuild(kPlacedWorld, 1, BuildThenPlace);
      if (run % 2 != 0) placed = LibraryBuild(kPlacedWorld, 1, BuildBoxes);
      inPlace.push_back(placed);
      afterwards.push_back(moved);
      ratio.push_back(moved / placed);
    }
  }
  bench::SetRunCounters(state, "in_place_us", inPlace);
  bench::SetRunCounters(state, "afterwards_us", afterwards);
  bench::SetRunCounters(state, "ratio", ratio);
}
BENCHMARK(PlaceAfterwards)->Iterations(1)->Unit(benchmark::kSecond);

// Times destroying every body of the world one by one, in creation order;
// the building is left out.
std::vector<NewtonBody*>& Collected() {
  static std::vector<NewtonBody*> bodies;
  return bodies;
}

void DestroyBodies(benchmark::State& state) {
  int count = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    NewtonWorld* world = LargeWorld();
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
BENCHMARK(DestroyBodies)
    ->ArgName("boxes")
    ->Arg(kSmallWorld)
    ->Arg(kLargeWorld)
    ->Repetitions(3)
    ->MinTime(0.05)
    ->Unit(benchmark::kMillisecond);

constexpr double kGoalGrowth = 1.3;
constexpr double kGoalAgainstRaw = 1.0;
constexpr double kGoalPlaceAfterwards = 1.0;

void Summarise(bench::Summary& summary) {
  summary.Describe(bench::Format(
      "Each run builds %d worlds of %d boxes and one of %d through the library, each build ended by a query of "
      "the world for what lies in an empty box (so that nothing put off to the first query is left out), and "
      "the same through raw Bullet, "
      "in an order that turns from run to run; a figure is the median over %d runs of the microseconds per "
      "body, a ratio the median of the runs' ratios, with the least and greatest run beside it. Placing "
      "afterwards and building in place are built one after the other in each of %d runs, their order "
      "alternating. The library keeps up to 32 MiB of a destroyed world's largest blocks for the next world, "
      "so that a build after the first takes that much less fresh memory from the system. The two sizes do "
      "not meet memory alike: after the first build of the process, a world of %d boxes is built in memory "
      "that the C allocator kept from earlier builds, while most of a world of %d boxes, beyond the blocks "
      "kept, is fresh from the system, which must back and zero it first; so the cost per body of the large "
      "world against the small one holds the cost of fresh memory as well as that of the larger tree. In "
      "the run whose first build is a small one, that world too is built in fresh memory, and shows as the "
      "greatest of the small builds' runs, and that run's growth compares the two sizes both in fresh memory. "
      "Destruction is timed by Google Benchmark, the median of its repetitions.",
      kSmallBuilds, kSmallWorld, kLargeWorld, kRuns, kPlacedRuns, kSmallWorld, kLargeWorld));
  summary.BeginRows();
  const bench::Measured& build = summary.Get("Build");
  summary.Add(
      bench::Format("Building a world of %d boxes (create, set matrix, set mass), per body", kSmallWorld),
      bench::Format("%.2f µs library, %.2f µs raw Bullet", build.Counter("small_us"), build.Counter("raw_small_us")));
  double growth = build.Counter("growth");
  summary.Add(bench::Format("Building a world of %d boxes, per body, against %d", kLargeWorld, kSmallWorld),
              bench::Format("%.2f µs: ×%.2f the cost per body of %d (%s)", build.Counter("large_us"), growth,
                            kSmallWorld, bench::RunSpread(build, "growth", "%.2f").c_str()),
              bench::Format("≤ ×%.1f", kGoalGrowth), bench::Summary::Verdict(growth <= kGoalGrowth));
  double againstRaw = build.Counter("against_raw");
  summary.Add(
      bench::Format("Building a world of %d boxes, per body, against raw Bullet", kLargeWorld),
      bench::Format("%.2f µs library, %.2f µs raw Bullet: ratio %.2f (%s)", build.Counter("large_us"),
                    build.Counter("raw_large_us"), againstRaw, bench::RunSpread(build, "against_raw", "%.2f").c_str()),
      bench::Format("ratio ≤ %.1f", kGoalAgainstRaw), bench::Summary::Verdict(againstRaw <= kGoalAgainstRaw));
  summary.BeginRows();
  const bench::Measured& placed = summary.Get("PlaceAfterwards");
  double ratio = placed.Counter("ratio");
  summary.Add(
      bench::Format("%d boxes created at the identity, then placed, against created in place, per body", kPlacedWorld),
      bench::Format("%.2f µs against %.2f µs: ratio %.2f (%s)", placed.Counter("afterwards_us"),
                    placed.Counter("in_place_us"), ratio, bench::RunSpread(placed, "ratio", "%.2f").c_str()),
      bench::Format("ratio ≤ %.1f", kGoalPlaceAfterwards), bench::Summary::Verdict(ratio <= kGoalPlaceAfterwards));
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
