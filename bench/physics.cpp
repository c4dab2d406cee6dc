// The physics library against raw Bullet on the same scene: N boxes dropped
// onto a static floor, 600 steps of 1/60 s, with the library's solver and
// sleeping settings given to raw Bullet as well. Each run reports the
// milliseconds per step over all steps and over the settled last two
// seconds, and the step from which every box sleeps.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "bench/scene/newton_scene.h"
#include "bench/scene/raw_bullet.h"
#include "bench/support/summary.h"

namespace {

constexpr int kSteps = 600;
constexpr int kSettledSteps = 120;

// The library's defaults (platform/newton), which raw Bullet is given too:
// the exact solver model's 64 iterations with its early exit, two friction
// directions and SIMD rows, split impulse, damping 0.1 by the same law, and
// freezing after 10 sub-steps under speed² and omega² of 0.01. Bullet
// counts rest in time and deactivates when it exceeds the limit, so the
// limit sits half a step under 10 steps.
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
  return settings;
}

template <typename Scene>
void RunScene(benchmark::State& state, Scene& scene) {
  using Clock = std::chrono::steady_clock;
  std::vector<double> seconds(kSteps);
  int lastAwake = -1;
  double heightSum = 0.0;
  for (int step = 0; step < kSteps; ++step) {
    Clock::time_point start = Clock::now();
    bench::StepEvents events = scene.Step();
    seconds[step] = std::chrono::duration<double>(Clock::now() - start).count();
    if (events.forceCallbacks > 0) lastAwake = step;
    heightSum += events.heightSum;
  }
  benchmark::DoNotOptimize(heightSum);
  double total = 0.0;
  double settled = 0.0;
  for (int step = 0; step < kSteps; ++step) {
    total += seconds[step];
    if (step >= kSteps - kSettledSteps) settled += seconds[step];
  }
  state.SetIterationTime(total);
  state.counters["ms_per_step"] = 1e3 * total / kSteps;
  state.counters["ms_per_settled_step"] = 1e3 * settled / kSettledSteps;
  // The first step after which no box got a force callback; -1 for never.
  state.counters["all_asleep_step"] = lastAwake == kSteps - 1 ? -1 : lastAwake + 2;
}

void Library(benchmark::State& state) {
  for (auto _ : state) {
    bench::NewtonScene scene(static_cast<int>(state.range(0)), true);
    RunScene(state, scene);
  }
}

void RawBullet(benchmark::State& state) {
  for (auto _ : state) {
    bench::RawBulletScene scene(static_cast<int>(state.range(0)), true, LibrarySettings());
    RunScene(state, scene);
  }
}

constexpr int kCounts[] = {100, 1000, 10000};

int Repetitions(int count) { return count >= 10000 ? 3 : 5; }

void Register() {
  for (int count : kCounts) {
    benchmark::RegisterBenchmark("Drop/library", Library)
        ->Arg(count)
        ->Iterations(1)
        ->Repetitions(Repetitions(count))
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Drop/raw Bullet", RawBullet)
        ->Arg(count)
        ->Iterations(1)
        ->Repetitions(Repetitions(count))
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  }
}

constexpr double kGoalRatio = 1.10;
constexpr double kSleepTolerance = 0.10;

std::string SleepText(double step) { return step < 0 ? "never" : bench::Format("%.0f", step); }

void Summarise(bench::Summary& summary) {
  double growthOurs = 0.0, growthRaw = 0.0;
  for (int count : kCounts) {
    summary.BeginRows();
    const bench::Measured& ours = summary.Get(bench::Format("Drop/library/%d", count));
    const bench::Measured& raw = summary.Get(bench::Format("Drop/raw Bullet/%d", count));
    double oursStep = ours.Counter("ms_per_step");
    double rawStep = raw.Counter("ms_per_step");
    summary.Add(bench::Format("N = %d: ms per step, all 600 steps", count),
                bench::Format("%.3f library, %.3f raw Bullet: ratio %.2f", oursStep, rawStep, oursStep / rawStep),
                bench::Format("ratio ≤ %.2f", kGoalRatio), bench::Summary::Verdict(oursStep / rawStep <= kGoalRatio));
    double oursSettled = ours.Counter("ms_per_settled_step");
    double rawSettled = raw.Counter("ms_per_settled_step");
    summary.Add(
        bench::Format("N = %d: ms per step, settled last 2 s", count),
        bench::Format("%.4f library, %.4f raw Bullet: ratio %.2f", oursSettled, rawSettled, oursSettled / rawSettled),
        bench::Format("ratio ≤ %.2f", kGoalRatio), bench::Summary::Verdict(oursSettled / rawSettled <= kGoalRatio));
    double oursSleep = ours.Counter("all_asleep_step");
    double rawSleep = raw.Counter("all_asleep_step");
    bool same = oursSleep > 0 && rawSleep > 0 && oursSleep <= rawSleep * (1 + kSleepTolerance) &&
                oursSleep >= rawSleep * (1 - kSleepTolerance);
    summary.Add(bench::Format("N = %d: step from which all boxes sleep", count),
                bench::Format("%s library, %s raw Bullet", SleepText(oursSleep).c_str(), SleepText(rawSleep).c_str()),
                "within 10 %", bench::Summary::Verdict(same));
    if (count == kCounts[0]) {
      growthOurs = oursStep;
      growthRaw = rawStep;
    }
    if (count == kCounts[2]) {
      growthOurs = oursStep / growthOurs;
      growthRaw = rawStep / growthRaw;
    }
  }
  summary.BeginRows();
  for (int count : {kCounts[0], kCounts[2]}) {
    summary.Get(bench::Format("Drop/library/%d", count));
    summary.Get(bench::Format("Drop/raw Bullet/%d", count));
  }
  summary.Add("Growth of ms per step from N = 100 to 10 000",
              bench::Format("×%.1f library, ×%.1f raw Bullet", growthOurs, growthRaw),
              bench::Format("library ≤ raw × %.2f", kGoalRatio),
              bench::Summary::Verdict(growthOurs <= growthRaw * kGoalRatio));
}

}  // namespace

int main(int argc, char** argv) {
  Register();
  return bench::Main(argc, argv, "Physics library against raw Bullet (boxes dropped on a floor)", Summarise);
}
