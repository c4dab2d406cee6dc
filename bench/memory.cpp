// Bytes per body, from the allocator's count of bytes in use (glibc's
// mallinfo2, allocation overhead included) and the process's anonymous
// mappings: 100 000 boxes through raw Bullet, through the physics library,
// and through the plug-in over the physics library, each against the same
// scene with no boxes. The plug-in's share is the difference of the last
// two.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "bench/scene/newton_scene.h"
#include "bench/scene/raw_bullet.h"
#include "bench/support/bench_host.h"
#include "bench/support/summary.h"
#include "plugin/declarations.h"

#ifndef KINETARIUM_BENCH_LIBRARY
#define KINETARIUM_BENCH_LIBRARY "the physics library"
#endif

namespace {

constexpr int kBodies = 100000;

// The bytes of the process's anonymous mappings: the allocator's own
// large chunks, and the blocks that the physics library maps itself for
// its largest arenas of bodies, which the allocator does not count.
std::size_t AnonymousMappings() {
  std::ifstream maps("/proc/self/maps");
  std::size_t bytes = 0;
  std::string line;
  while (std::getline(maps, line)) {
    std::istringstream fields(line);
    std::string range, permissions, offset, device, inode, path;
    fields >> range >> permissions >> offset >> device >> inode >> path;
    if (inode != "0" || !path.empty()) continue;  // a file, the heap, the stack or the kernel's pages
    std::size_t dash = range.find('-');
    std::uintptr_t start = std::stoull(range.substr(0, dash), nullptr, 16);
    std::uintptr_t end = std::stoull(range.substr(dash + 1), nullptr, 16);
    bytes += end - start;
  }
  return bytes;
}

// What the process holds: the allocator's heap in use and every anonymous
// mapping (the allocator's mapped chunks among them, so its own count of
// those is left out).
std::size_t HeapInUse() {
  struct mallinfo2 info = mallinfo2();
  return info.uordblks + AnonymousMappings();
}

// The scene through the physics library, queried once, so that whatever
// the library puts off until its world is first queried is counted too.
std::unique_ptr<bench::NewtonScene> LibraryScene(int count) {
  auto scene = std::make_unique<bench::NewtonScene>(count, false);
  float lowest[3] = {-900, -900, -900}, highest[3] = {-899, -899, -899};
  NewtonWorldForEachBodyInAABBDo(scene->world(), lowest, highest, [](const NewtonBody*) {});
  return scene;
}

// Runs measure() in a child process and returns the figure it sends back,
// NaN when there is no child: each figure starts from the same heap,
// whatever the benchmarks before it built. The physics library keeps the
// large blocks of a destroyed world for the next one, which a later scene
// would take without the allocator counting them.
template <typename Measure>
double InChildProcess(Measure measure) {
  int ends[2];
  if (pipe(ends) != 0) return std::nan("");
  pid_t child = fork();
  if (child == 0) {
    close(ends[0]);
    double figure = measure();
    ssize_t written = write(ends[1], &figure, sizeof figure);
    _exit(written == sizeof figure ? 0 : 1);
  }
  close(ends[1]);
  double figure = std::nan("");
  if (child < 0 || read(ends[0], &figure, sizeof figure) != sizeof figure) figure = std::nan("");
  close(ends[0]);
  int status = 0;
  if (child > 0 && (waitpid(child, &status, 0) != child || status != 0)) figure = std::nan("");
  return figure;
}

// Runs make(count) for no bodies and for kBodies and reports the bytes that
// the bodies added, per body.
template <typename Make>
void MeasureBytes(benchmark::State& state, Make make) {
  double perBody = 0.0;
  for (auto _ : state) {
    perBody = InChildProcess([&] {
      std::size_t before = HeapInUse();
      auto empty = make(0);
      std::size_t emptyBytes = HeapInUse() - before;
      empty.reset();
      before = HeapInUse();
      auto full = make(kBodies);
      std::size_t fullBytes = HeapInUse() - before;
      full.reset();
      return (static_cast<double>(fullBytes) - static_cast<double>(emptyBytes)) / kBodies;
    });
    if (std::isnan(perBody)) state.SkipWithError("the measuring process failed");
  }
  state.counters["bytes_per_body"] = perBody;
}

// The scene made through the plug-in's script functions.
class PluginScene {
 public:
  explicit PluginScene(int count) {
    Call("NewtonCreate", bench::BenchFrame(0));
    world_ = last_;
    bench::BenchFrame box(4);
    Call("NewtonCreateBox",
         box.Int(1, world_).Real(2, bench::kBoxSide).Real(3, bench::kBoxSide).Real(4, bench::kBoxSide));
    std::int32_t shape = last_;
    float matrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    for (int i = 0; i < count; ++i) {
      bench::BenchFrame body(2);
      Call("NewtonCreateBody", body.Int(1, world_).Int(2, shape));
      std::int32_t id = last_;
      bench::Position at = bench::StackPosition(i);
      matrix[12] = at.x;
      matrix[13] = at.y;
      matrix[14] = at.z;
      bench::BenchFrame place(2);
      Call("NewtonBodySetMatrix", place.Int(1, id).Array(2, matrix, 16));
      bench::BenchFrame mass(5);
      Call("NewtonBodySetMassMatrix", mass.Int(1, id)
                                          .Real(2, bench::kBoxMass)
                                          .Real(3, bench::kBoxInertia)
                                          .Real(4, bench::kBoxInertia)
                                          .Real(5, bench::kBoxInertia));
    }
    // Whatever the library puts off until its world is first queried is
    // counted too.
    float lowest[3] = {-900, -900, -900}, highest[3] = {-899, -899, -899};
    bench::BenchFrame query(4);
    Call("NewtonWorldForEachBodyInAABBDo",
         query.Int(1, world_).Array(2, lowest, 3).Array(3, highest, 3).Text(4, "Handler"));
  }
  ~PluginScene() {
    bench::BenchFrame destroy(1);
    Call("NewtonDestroy", destroy.Int(1, world_));
  }

  static bench::HandlerRegistry& Registry() { return bench::PluginRegistry(); }

 private:
  void Call(const char* name, bench::BenchFrame&& frame) { Call(name, frame); }
  void Call(const char* name, bench::BenchFrame& frame) {
    Registry().Handler(name)(frame);
    last_ = frame.intResult;
  }

  std::int32_t world_ = 0;
  std::int32_t last_ = 0;
};

void RawBullet(benchmark::State& state) {
  MeasureBytes(state, [](int count) { return std::make_unique<bench::RawBulletScene>(count, false); });
}

void Library(benchmark::State& state) { MeasureBytes(state, LibraryScene); }

void PluginOverLibrary(benchmark::State& state) {
  PluginScene::Registry();
  MeasureBytes(state, [](int count) { return std::make_unique<PluginScene>(count); });
}

BENCHMARK(RawBullet)->Name("Memory/raw Bullet")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(Library)->Name("Memory/library")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(PluginOverLibrary)->Name("Memory/plug-in over library")->Iterations(1)->Unit(benchmark::kMillisecond);

constexpr double kGoalAgainstRaw = 1.1;

void Summarise(bench::Summary& summary) {
  summary.Describe(
      "Bytes in use by the allocator (glibc's mallinfo2, its overhead included) and in the process's anonymous "
      "mappings (the allocator's large chunks, and the blocks that the library maps itself for its largest "
      "arenas of bodies) after building 100 000 boxes "
      "(through the library and the plug-in, followed by a query of the world, so that nothing put off to the "
      "first query is left out), less those after building the same scene with none, per box; each counted "
      "once, in a process of its own that starts from the same heap.");
  double raw = summary.Get("Memory/raw Bullet").Counter("bytes_per_body");
  summary.Add("Raw Bullet: bytes per box (rigid body, motion state, broadphase proxy)", bench::Format("%.0f B", raw));
  double library = summary.Get("Memory/library").Counter("bytes_per_body");
  summary.Add(bench::Format("%s: bytes per box", KINETARIUM_BENCH_LIBRARY),
              bench::Format("%.0f B (%.2f× raw Bullet)", library, library / raw),
              bench::Format("≤ %.1f× raw Bullet", kGoalAgainstRaw),
              bench::Summary::Verdict(library <= raw * kGoalAgainstRaw));
  double plugin = summary.Get("Memory/plug-in over library").Counter("bytes_per_body");
  summary.Add("Plug-in: bytes per box (body record and handle table)",
              bench::Format("%.0f B (%.0f B with %s)", plugin - library, plugin, KINETARIUM_BENCH_LIBRARY));
}

}  // namespace

int main(int argc, char** argv) { return bench::Main(argc, argv, "Memory per body, 100 000 boxes", Summarise); }
