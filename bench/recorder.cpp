// The flight recorder's memory and costs: 10 000 bodies recorded over 600
// updates through the plug-in's script functions, over the do-nothing
// physics library (which keeps each body's matrix), so that every byte and
// nanosecond counted is the recorder's. Memory is the allocator's count of
// bytes in use (glibc's mallinfo2) before the first update and after the
// last, and the process's peak resident size, writing included.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include "bench/support/bench_host.h"
#include "bench/support/summary.h"
#include "plugin/declarations.h"
#include "plugin/state.h"
#include "recorder/recorder.h"

namespace {

constexpr int kBodies = 10000;
constexpr int kUpdates = 600;
constexpr double kGoalMegabytes = 300;

std::size_t HeapInUse() {
  struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

double PeakResidentMegabytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

std::int32_t Call(const char* name, bench::BenchFrame& frame) {
  bench::PluginRegistry().Handler(name)(frame);
  return frame.intResult;
}

// A world of kBodies unit boxes in rows, each at its own place.
std::int32_t BuildWorld() {
  bench::BenchFrame create(0);
  std::int32_t world = Call("NewtonCreate", create);
  bench::BenchFrame box(4);
  std::int32_t shape = Call("NewtonCreateBox", box.Int(1, world).Real(2, 1).Real(3, 1).Real(4, 1));
  float matrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  for (int i = 0; i < kBodies; ++i) {
    bench::BenchFrame body(2);
    std::int32_t id = Call("NewtonCreateBody", body.Int(1, world).Int(2, shape));
    matrix[12] = static_cast<float>(i % 100);
    matrix[13] = static_cast<float>(i / 100);
    bench::BenchFrame place(2);
    Call("NewtonBodySetMatrix", place.Int(1, id).Array(2, matrix, 16));
  }
  return world;
}

using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

// Seconds for kUpdates updates of the world.
double Updates(std::int32_t world) {
  auto start = Clock::now();
  for (int u = 0; u < kUpdates; ++u) {
    bench::BenchFrame update(2);
    Call("NewtonUpdate", update.Int(1, world).Real(2, 1.0f / 60));
  }
  return Seconds(Clock::now() - start).count();
}

void Destroy(std::int32_t world) {
  bench::BenchFrame destroy(1);
  Call("NewtonDestroy", destroy.Int(1, world));
}

void Recording(benchmark::State& state) {
  std::filesystem::path file = std::filesystem::temp_directory_path() / "kinetarium-bench-recording.glb";
  for (auto _ : state) {
    bench::PluginRegistry();
    // The same world first unrecorded, made before the recorder starts, so
    // that the recorder's share of an update can be told apart.
    std::int32_t plain = BuildWorld();
    double plainSeconds = Updates(plain);
    Destroy(plain);
    kinetarium::recorder::Start(file.string().c_str());
    std::int32_t world = BuildWorld();
    std::size_t before = HeapInUse();
    double recordedSeconds = Updates(world);
    std::size_t held = HeapInUse() - before;
    double peakRecording = PeakResidentMegabytes();
    auto start = Clock::now();
    Destroy(world);
    double writeSeconds = Seconds(Clock::now() - start).count();
    kinetarium::Reset();

    constexpr double kSamples = static_cast<double>(kBodies) * kUpdates;
    state.counters["held_mb"] = static_cast<double>(held) / 1e6;
    state.counters["peak_recording_mb"] = peakRecording;
    state.counters["peak_written_mb"] = PeakResidentMegabytes();
    state.counters["ns_per_body_update"] = recordedSeconds * 1e9 / kSamples;
    state.counters["plain_ns_per_body_update"] = plainSeconds * 1e9 / kSamples;
    state.counters["write_s"] = writeSeconds;
    state.counters["file_mb"] = static_cast<double>(std::filesystem::file_size(file)) / 1e6;
  }
  std::filesystem::remove(file);
}

BENCHMARK(Recording)->Name("Recorder/10000 bodies, 600 updates")->Iterations(1)->Unit(benchmark::kMillisecond);

void Summarise(bench::Summary& summary) {
  summary.Describe(
      "10 000 boxes recorded over 600 updates through the plug-in's script functions, over the do-nothing physics "
      "library, once in a fresh process. Memory held is the allocator's count of bytes in use (glibc's mallinfo2) "
      "after the last update less that before the first; peak resident is the process's (getrusage), the bodies "
      "and the benchmark's own code included. The same world is first updated unrecorded, for the recorder's share "
      "of an update.");
  const bench::Measured& run = summary.Get("Recorder/10000 bodies, 600 updates");
  double held = run.Counter("held_mb");
  summary.Add("Memory held by the recording of 10 000 bodies over 600 updates", bench::Format("%.1f MB", held),
              bench::Format("≤ %.0f MB", kGoalMegabytes), bench::Summary::Verdict(held <= kGoalMegabytes));
  summary.Add("Peak resident memory of the process: after recording, after writing the file",
              bench::Format("%.1f MB, %.1f MB", run.Counter("peak_recording_mb"), run.Counter("peak_written_mb")),
              bench::Format("≤ %.0f MB while recording", kGoalMegabytes),
              bench::Summary::Verdict(run.Counter("peak_recording_mb") <= kGoalMegabytes));
  double recorded = run.Counter("ns_per_body_update");
  double plain = run.Counter("plain_ns_per_body_update");
  summary.Add("An update, per body: recorded, and the same world unrecorded",
              bench::Format("%.1f ns, %.1f ns: the recorder's share %.1f ns", recorded, plain, recorded - plain));
  summary.Add("Writing the file when the world is destroyed",
              bench::Format("%.2f s, %.1f MB", run.Counter("write_s"), run.Counter("file_mb")));
}

}  // namespace

int main(int argc, char** argv) {
  return bench::Main(argc, argv, "Flight recorder: 10 000 bodies over 600 updates", Summarise);
}
