// The physics library against raw Bullet on the same scene: N boxes dropped
// onto a static floor, 600 steps of 1/60 s, with the library's solver and
// sleeping settings given to raw Bullet as well. Each run reports the
// milliseconds per step over all steps and over the settled last two
// seconds, and the step from which every box sleeps; the two are run in
// pairs and their ratio is taken within each pair.
#include <benchmark/benchmark.h>

#include <algorithm>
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
// directions and SIMD rows, split impulse, the whole of last step's impulses
// carried over, the contact ERP and slop of the default softness 0.1, no
// gyroscopic term, damping 0.1 by the same law, and freezing after 10
// sub-steps under speed² and omega² of 0.01. Bullet counts rest in time and
// deactivates when it exceeds the limit, so the limit sits half a step under
// 10 steps.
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
  settings.gyroscopic = false;
  return settings;
}

struct SceneFigures {
  double msPerStep;
  double msPerSettledStep;
  int allAsleepStep;  // the first step after which no box got a force callback; -1 for never
};

template <typename Scene>
SceneFigures RunScene(Scene& scene) {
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
  return {1e3 * total / kSteps, 1e3 * settled / kSettledSteps, lastAwake == kSteps - 1 ? -1 : lastAwake + 2};
}

double Median(std::vector<double> values) {
  std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
  return values[values.size() / 2];
}

// Runs the scene through the library and through raw Bullet in pairs, the
// order alternating, and keeps the medians of each and of the ratio within
// each pair, so that a change of the machine's load falls on both.
void Compare(benchmark::State& state) {
  int count = static_cast<int>(state.range(0));
  int pairs = count >= 10000 ? 3 : 7;
  std::vector<double> ours, raw, ratio, oursSettled, rawSettled, settledRatio;
  SceneFigures oursFigures{}, rawFigures{};
  for (auto _ : state) {
    for (int pair = 0; pair < pairs; ++pair) {
      for (int turn = 0; turn < 2; ++turn) {
        if ((pair + turn) % 2 == 0) {
          bench::NewtonScene scene(count, true);
          oursFigures = RunScene(scene);
        } else {
          bench::RawBulletScene scene(count, true, LibrarySettings());
          rawFigures = RunScene(scene);
        }
      }
      ours.push_back(oursFigures.msPerStep);
      raw.push_back(rawFigures.msPerStep);
      ratio.push_back(oursFigures.msPerStep / rawFigures.msPerStep);
      oursSettled.push_back(oursFigures.msPerSettledStep);
      rawSettled.push_back(rawFigures.msPerSettledStep);
      settledRatio.push_back(oursFigures.msPerSettledStep / rawFigures.msPerSettledStep);
    }
  }
  state.counters["library_ms"] = Median(ours);
  state.counters["raw_ms"] = Median(raw);
  state.counters["ratio"] = Median(ratio);
  state.counters["library_settled_ms"] = Median(oursSettled);
  state.counters["raw_settled_ms"] = Median(rawSettled);
  state.counters["settled_ratio"] = Median(settledRatio);
  // The scene is deterministic: every run sleeps at the same step.
  state.counters["library_asleep"] = oursFigures.allAsleepStep;
  state.counters["raw_asleep"] = rawFigures.allAsleepStep;
}

constexpr int kCounts[] = {100, 1000, 10000};

void Register() {
  for (int count : kCounts) {
    benchmark::RegisterBenchmark("Drop", Compare)->Arg(count)->Iterations(1)->Unit(benchmark::kSecond);
  }
}

constexpr double kGoalRatio = 1.10;
constexpr double kSleepTolerance = 0.10;

std::string SleepText(double step) { return step < 0 ? "never" : bench::Format("%.0f", step); }

void Summarise(bench::Summary& summary) {
  double growthOurs = 0.0, growthRaw = 0.0;
  for (int count : kCounts) {
    summary.BeginRows();
    const bench::Measured& run = summary.Get(bench::Format("Drop/%d", count));
    double ratio = run.Counter("ratio");
    summary.Add(bench::Format("N = %d: ms per step, all 600 steps", count),
                bench::Format("%.3f library, %.3f raw Bullet: ratio %.2f", run.Counter("library_ms"),
                              run.Counter("raw_ms"), ratio),
                bench::Format("ratio ≤ %.2f", kGoalRatio), bench::Summary::Verdict(ratio <= kGoalRatio));
    double settled = run.Counter("settled_ratio");
    summary.Add(bench::Format("N = %d: ms per step, settled last 2 s", count),
                bench::Format("%.4f library, %.4f raw Bullet: ratio %.2f", run.Counter("library_settled_ms"),
                              run.Counter("raw_settled_ms"), settled),
                bench::Format("ratio ≤ %.2f", kGoalRatio), bench::Summary::Verdict(settled <= kGoalRatio));
    double oursSleep = run.Counter("library_asleep");
    double rawSleep = run.Counter("raw_asleep");
    bool same = oursSleep > 0 && rawSleep > 0 && oursSleep <= rawSleep * (1 + kSleepTolerance) &&
                oursSleep >= rawSleep * (1 - kSleepTolerance);
    summary.Add(bench::Format("N = %d: step from which all boxes sleep", count),
                bench::Format("%s library, %s raw Bullet", SleepText(oursSleep).c_str(), SleepText(rawSleep).c_str()),
                "within 10 %", bench::Summary::Verdict(same));
  }
  summary.BeginRows();
  const bench::Measured& small = summary.Get(bench::Format("Drop/%d", kCounts[0]));
  const bench::Measured& large = summary.Get(bench::Format("Drop/%d", kCounts[2]));
  growthOurs = large.Counter("library_ms") / small.Counter("library_ms");
  growthRaw = large.Counter("raw_ms") / small.Counter("raw_ms");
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
