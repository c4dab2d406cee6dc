// The physics library against raw Bullet on the same scene: N boxes dropped
// onto a static floor, 600 steps of 1/60 s, with the library's solver and
// sleeping settings given to raw Bullet as well. Both scenes are built, then
// stepped in turn ten steps at a time, the order swapping from chunk to
// chunk, so that the machine's changing load falls on both alike; a run's
// ratio is that of the two sums of its chunks, and the figures are the
// medians over several runs. The same interleaving measures the growth of
// the cost from 100 to 10 000 boxes, and a world of sleeping boxes with a
// few active ones against the active ones alone.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/scene/newton_scene.h"
#include "bench/scene/raw_bullet.h"
#include "bench/support/summary.h"
#include "physics/newton.h"

namespace {

constexpr int kSteps = 600;
constexpr int kChunk = 10;
constexpr int kActiveSteps = 90;
constexpr int kSettledSteps = 120;

// The library's defaults (platform/newton), which raw Bullet is given too:
// the exact solver model's 64 iterations with its early exit, two friction
// directions and SIMD rows, split impulse that turns a body as much as it
// moves it, the whole of last step's impulses carried over, the contact ERP
// and slop of the default softness 0.1, no gyroscopic term, damping 0.1 by
// the same law, and freezing after 10 sub-steps under speed² and omega² of
// 0.01. Bullet counts rest in time and deactivates when it exceeds the
// limit, so the limit sits half a step under 10 steps. Bullet's rest has no
// counterpart of the library's test of acceleration: a box that its contact
// is still stopping rests in raw Bullet, not in the library, so the library
// solves the boxes' contacts for two steps more before they freeze.
bench::RawBulletSettings LibrarySettings() {
  bench::RawBulletSettings settings;
  settings.solverIterations = 64;
  settings.leastSquaresResidualThreshold = 1e-7f;
  settings.linearSleepThreshold = 0.1f;
  settings.angularSleepThreshold = 0.1f;
  settings.deactivationTime = 9.5f / 60.0f;
  settings.restitution = 0.4f;
  settings.friction = 0.9f;
  settings.linearDamping = 0.1f;
  settings.angularDamping = 0.1f;
  settings.warmstartingFactor = 1.0f;
  settings.contactErp = 0.8f;
  settings.linearSlop = 0.002f * (1.0f - 0.1f) / (1.0f - 0.01f);
  settings.splitImpulseTurnErp = 1.0f;
  settings.gyroscopic = false;
  return settings;
}

using Clock = std::chrono::steady_clock;

// One scene of an interleaved run: how to step it, and what each of its
// steps cost and saw.
struct Stepped {
  std::function<bench::StepEvents()> step;
  std::vector<double> seconds;            // per step
  std::vector<std::int64_t> forceEvents;  // per step
};

// Steps every scene `steps` times, kChunk steps at a time in turn; the
// scene that goes first moves on by one from chunk to chunk.
void Interleave(std::vector<Stepped>& scenes, int steps) {
  std::size_t count = scenes.size();
  for (Stepped& scene : scenes) {
    scene.seconds.assign(steps, 0.0);
    scene.forceEvents.assign(steps, 0);
  }
  double heightSum = 0.0;
  for (int first = 0; first < steps; first += kChunk) {
    int last = std::min(steps, first + kChunk);
    for (std::size_t turn = 0; turn < count; ++turn) {
      Stepped& scene = scenes[(turn + static_cast<std::size_t>(first / kChunk)) % count];
      for (int step = first; step < last; ++step) {
        Clock::time_point start = Clock::now();
        bench::StepEvents events = scene.step();
        scene.seconds[step] = std::chrono::duration<double>(Clock::now() - start).count();
        scene.forceEvents[step] = events.forceCallbacks;
        heightSum += events.heightSum;
      }
    }
  }
  benchmark::DoNotOptimize(heightSum);
}

// Milliseconds per step over steps [from, to).
double MsPerStep(const Stepped& scene, int from, int to) {
  double total = 0.0;
  for (int step = from; step < to; ++step) total += scene.seconds[step];
  return 1e3 * total / (to - from);
}

// The step from which no box got a force callback; -1 for never.
int AllAsleepStep(const Stepped& scene) {
  int lastAwake = -1;
  for (int step = 0; step < static_cast<int>(scene.forceEvents.size()); ++step) {
    if (scene.forceEvents[step] > 0) lastAwake = step;
  }
  return lastAwake == static_cast<int>(scene.forceEvents.size()) - 1 ? -1 : lastAwake + 2;
}

template <typename Scene>
Stepped Steps(Scene& scene) {
  return {[&scene] { return scene.Step(); }, {}, {}};
}

int RunsFor(int count) { return count >= 10000 ? 5 : count >= 1000 ? 9 : 21; }

// The dropping scene through the library and raw Bullet, interleaved, in
// several runs; the order in which the two are built alternates.
void Compare(benchmark::State& state) {
  int count = static_cast<int>(state.range(0));
  int runs = RunsFor(count);
  struct Phase {
    const char* name;
    int from, to;
  };
  const Phase phases[] = {{"all", 0, kSteps}, {"active", 0, kActiveSteps}, {"settled", kSteps - kSettledSteps, kSteps}};
  std::map<std::string, std::vector<double>> figures;
  int oursAsleep = 0, rawAsleep = 0;
  for (auto _ : state) {
    for (int run = 0; run < runs; ++run) {
      std::unique_ptr<bench::NewtonScene> ours;
      std::unique_ptr<bench::RawBulletScene> raw;
      if (run % 2 == 0) ours = std::make_unique<bench::NewtonScene>(count, true);
      raw = std::make_unique<bench::RawBulletScene>(count, true, LibrarySettings());
      if (run % 2 != 0) ours = std::make_unique<bench::NewtonScene>(count, true);
      std::vector<Stepped> scenes;
      if (run % 2 == 0) {
        scenes.push_back(Steps(*ours));
        scenes.push_back(Steps(*raw));
      } else {
        scenes.push_back(Steps(*raw));
        scenes.push_back(Steps(*ours));
      }
      Interleave(scenes, kSteps);
      const Stepped& oursSteps = scenes[run % 2 == 0 ? 0 : 1];
      const Stepped& rawSteps = scenes[run % 2 == 0 ? 1 : 0];
      for (const Phase& phase : phases) {
        double library = MsPerStep(oursSteps, phase.from, phase.to);
        double bullet = MsPerStep(rawSteps, phase.from, phase.to);
        figures[std::string(phase.name) + "_library_ms"].push_back(library);
        figures[std::string(phase.name) + "_raw_ms"].push_back(bullet);
        figures[std::string(phase.name) + "_ratio"].push_back(library / bullet);
      }
      // The scene is deterministic: every run sleeps at the same step.
      oursAsleep = AllAsleepStep(oursSteps);
      rawAsleep = AllAsleepStep(rawSteps);
    }
  }
  for (const auto& [name, values] : figures) bench::SetRunCounters(state, name, values);
  state.counters["library_asleep"] = oursAsleep;
  state.counters["raw_asleep"] = rawAsleep;
}

constexpr int kCounts[] = {100, 1000, 10000};

// The cost per step of 10 000 boxes over that of 100, library and raw
// Bullet, all four scenes interleaved in each run.
void Growth(benchmark::State& state) {
  constexpr int kRuns = 3;
  std::vector<double> ours, raw;
  for (auto _ : state) {
    for (int run = 0; run < kRuns; ++run) {
      bench::NewtonScene oursSmall(kCounts[0], true), oursLarge(kCounts[2], true);
      bench::RawBulletScene rawSmall(kCounts[0], true, LibrarySettings()),
          rawLarge(kCounts[2], true, LibrarySettings());
      std::vector<Stepped> scenes;
      scenes.push_back(Steps(oursSmall));
      scenes.push_back(Steps(rawSmall));
      scenes.push_back(Steps(oursLarge));
      scenes.push_back(Steps(rawLarge));
      if (run % 2 != 0) std::reverse(scenes.begin(), scenes.end());
      Interleave(scenes, kSteps);
      auto all = [&](std::size_t index) { return MsPerStep(scenes[run % 2 == 0 ? index : 3 - index], 0, kSteps); };
      ours.push_back(all(2) / all(0));
      raw.push_back(all(3) / all(1));
    }
  }
  bench::SetRunCounters(state, "library_growth", ours);
  bench::SetRunCounters(state, "raw_growth", raw);
}

// A world of boxes resting on the floor, `asleep` of them left to freeze
// and `active` ones that may not, apart from the others; gravity from the
// force callback.
class RestingScene {
 public:
  RestingScene(int asleep, int active) : world_(NewtonCreate(nullptr, nullptr)) {
    float lowest[3] = {-200, -200, -200}, highest[3] = {200, 200, 200};
    NewtonSetWorldSize(world_, lowest, highest);
    NewtonCollision* floorShape =
        NewtonCreateBox(world_, bench::kFloorSide, bench::kFloorThickness, bench::kFloorSide, nullptr);
    float matrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, -0.5f * bench::kFloorThickness, 0, 1};
    NewtonBodySetMatrix(NewtonCreateBody(world_, floorShape), matrix);
    NewtonReleaseCollision(world_, floorShape);
    NewtonCollision* box = NewtonCreateBox(world_, bench::kBoxSide, bench::kBoxSide, bench::kBoxSide, nullptr);
    // The sleeping boxes a 100 by 100 grid around the origin, the active
    // ones a 10 by 10 grid beyond its edge.
    for (int i = 0; i < asleep + active; ++i) {
      bool sleeper = i < asleep;
      int index = sleeper ? i : i - asleep;
      int side = sleeper ? 100 : 10;
      matrix[12] = (sleeper ? -74.25f : 78.0f) + 1.5f * static_cast<float>(index % side);
      matrix[13] = 0.5f * bench::kBoxSide;
      matrix[14] = (sleeper ? -74.25f : -6.75f) + 1.5f * static_cast<float>(index / side);
      NewtonBody* body = NewtonCreateBody(world_, box);
      NewtonBodySetMatrix(body, matrix);
      NewtonBodySetMassMatrix(body, bench::kBoxMass, bench::kBoxInertia, bench::kBoxInertia, bench::kBoxInertia);
      NewtonBodySetForceAndTorqueCallback(body, ApplyGravity);
      if (!sleeper) NewtonBodySetAutoFreeze(body, 0);
    }
    NewtonReleaseCollision(world_, box);
  }
  ~RestingScene() { NewtonDestroy(world_); }
  RestingScene(const RestingScene&) = delete;
  RestingScene& operator=(const RestingScene&) = delete;

  bench::StepEvents Step() {
    bench::StepEvents events;
    stepEvents = &events;
    NewtonUpdate(world_, bench::kStep);
    stepEvents = nullptr;
    return events;
  }

 private:
  static void ApplyGravity(const NewtonBody* body) {
    ++stepEvents->forceCallbacks;
    const float force[3] = {0.0f, bench::kGravity * bench::kBoxMass, 0.0f};
    NewtonBodyAddForce(body, force);
  }

  static inline bench::StepEvents* stepEvents = nullptr;
  NewtonWorld* world_;
};

constexpr int kSleepers = 10000;
constexpr int kAwake = 100;
constexpr int kMeasuredSteps = 300;

// Steps the scene until only its active boxes get force callbacks; false
// when that has not happened within kSteps.
bool SettleSleepers(RestingScene& scene) {
  for (int step = 0; step < kSteps; ++step) {
    if (scene.Step().forceCallbacks == kAwake) return true;
  }
  return false;
}

void MostlyAsleep(benchmark::State& state) {
  constexpr int kRuns = 5;
  std::vector<double> mixed, alone, ratio;
  for (auto _ : state) {
    for (int run = 0; run < kRuns; ++run) {
      RestingScene sleepers(kSleepers, kAwake);
      RestingScene activeAlone(0, kAwake);
      if (!SettleSleepers(sleepers) || !SettleSleepers(activeAlone)) {
        state.SkipWithError("the resting boxes did not fall asleep");
        return;
      }
      std::vector<Stepped> scenes;
      scenes.push_back(Steps(sleepers));
      scenes.push_back(Steps(activeAlone));
      if (run % 2 != 0) std::swap(scenes[0], scenes[1]);
      Interleave(scenes, kMeasuredSteps);
      const Stepped& mixedSteps = scenes[run % 2 == 0 ? 0 : 1];
      const Stepped& aloneSteps = scenes[run % 2 == 0 ? 1 : 0];
      for (std::int64_t events : mixedSteps.forceEvents) {
        if (events != kAwake) {
          state.SkipWithError("a sleeping box woke up");
          return;
        }
      }
      mixed.push_back(MsPerStep(mixedSteps, 0, kMeasuredSteps));
      alone.push_back(MsPerStep(aloneSteps, 0, kMeasuredSteps));
      ratio.push_back(mixed.back() / alone.back());
    }
  }
  bench::SetRunCounters(state, "mixed_ms", mixed);
  bench::SetRunCounters(state, "alone_ms", alone);
  bench::SetRunCounters(state, "ratio", ratio);
}

void Register() {
  for (int count : kCounts) {
    benchmark::RegisterBenchmark("Drop", Compare)->Arg(count)->Iterations(1)->Unit(benchmark::kSecond);
  }
  benchmark::RegisterBenchmark("Growth", Growth)->Iterations(1)->Unit(benchmark::kSecond);
  benchmark::RegisterBenchmark("MostlyAsleep", MostlyAsleep)->Iterations(1)->Unit(benchmark::kSecond);
}

constexpr double kGoalAll = 0.75;
constexpr double kGoalActive = 0.90;
constexpr double kGoalSettled = 0.10;
constexpr double kGoalGrowth = 1.10;
constexpr double kGoalMostlyAsleep = 2.0;
constexpr double kSleepTolerance = 0.10;

std::string SleepText(double step) { return step < 0 ? "never" : bench::Format("%.0f", step); }

void Summarise(bench::Summary& summary) {
  summary.Describe(
      "Each run builds both scenes and steps them in turn, ten steps at a time, the one going first swapping "
      "from chunk to chunk; a figure is the median over the runs (21 at N = 100, 9 at 1 000, 5 at 10 000) of "
      "the run's milliseconds per step, and a ratio the median of the runs' ratios, with the least and "
      "greatest run beside it. The goals hold at N = 1 000 and 10 000; the figures at N = 100 are shown "
      "for the growth. The growth runs the four scenes at 100 and 10 000 boxes interleaved the same way; "
      "the mostly sleeping world is stepped beside the world of its active boxes alone, once its sleeping "
      "boxes have frozen.");
  struct Phase {
    const char* name;
    const char* label;
    double goal;
  };
  const Phase phases[] = {{"all", "all 600 steps", kGoalAll},
                          {"active", "the first 90 steps, boxes active", kGoalActive},
                          {"settled", "settled last 2 s", kGoalSettled}};
  for (int count : kCounts) {
    summary.BeginRows();
    const bench::Measured& run = summary.Get(bench::Format("Drop/%d", count));
    bool judged = count >= 1000;
    for (const Phase& phase : phases) {
      std::string name = phase.name;
      double ratio = run.Counter(name + "_ratio");
      summary.Add(
          bench::Format("N = %d: ms per step, %s", count, phase.label),
          bench::Format("%.4g library, %.4g raw Bullet: ratio %.3g (%s)", run.Counter(name + "_library_ms"),
                        run.Counter(name + "_raw_ms"), ratio, bench::RunSpread(run, name + "_ratio", "%.3g").c_str()),
          judged ? bench::Format("ratio ≤ %.2f", phase.goal) : std::string(),
          judged ? bench::Summary::Verdict(ratio <= phase.goal) : std::string());
    }
    double oursSleep = run.Counter("library_asleep");
    double rawSleep = run.Counter("raw_asleep");
    bool same = oursSleep > 0 && rawSleep > 0 && oursSleep <= rawSleep * (1 + kSleepTolerance) &&
                oursSleep >= rawSleep * (1 - kSleepTolerance);
    summary.Add(bench::Format("N = %d: step from which all boxes sleep", count),
                bench::Format("%s library, %s raw Bullet", SleepText(oursSleep).c_str(), SleepText(rawSleep).c_str()),
                "within 10 %", bench::Summary::Verdict(same));
  }
  summary.BeginRows();
  const bench::Measured& growth = summary.Get("Growth");
  double growthOurs = growth.Counter("library_growth");
  double growthRaw = growth.Counter("raw_growth");
  summary.Add("Growth of ms per step from N = 100 to 10 000, all 600 steps",
              bench::Format("×%.1f library (%s), ×%.1f raw Bullet (%s)", growthOurs,
                            bench::RunSpread(growth, "library_growth", "%.1f").c_str(), growthRaw,
                            bench::RunSpread(growth, "raw_growth", "%.1f").c_str()),
              bench::Format("library ≤ raw × %.2f", kGoalGrowth),
              bench::Summary::Verdict(growthOurs <= growthRaw * kGoalGrowth));
  summary.BeginRows();
  const bench::Measured& asleep = summary.Get("MostlyAsleep");
  double ratio = asleep.Counter("ratio");
  summary.Add(bench::Format("%d sleeping boxes and %d active ones against the %d active alone: ms per step", kSleepers,
                            kAwake, kAwake),
              bench::Format("%.4f against %.4f: ratio %.2f (%s)", asleep.Counter("mixed_ms"),
                            asleep.Counter("alone_ms"), ratio, bench::RunSpread(asleep, "ratio", "%.2f").c_str()),
              bench::Format("ratio ≤ %.0f", kGoalMostlyAsleep), bench::Summary::Verdict(ratio <= kGoalMostlyAsleep));
}

}  // namespace

int main(int argc, char** argv) {
  Register();
  return bench::Main(argc, argv, "Physics library against raw Bullet (boxes dropped on a floor)", Summarise);
}
