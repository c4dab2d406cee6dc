// The common main of the benchmark executables: see summary.h.
#include "bench/support/summary.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>

namespace bench {
namespace {

// Names both the statistic that WithSpread registers and the aggregate that ReportRuns looks for,
// so the two must stay one string.
constexpr const char* kLeast = "least";
constexpr const char* kMost = "most";

// The factor from a reported time to nanoseconds: a run of 2.5 in milliseconds becomes 2.5 * 1e6 =
// 2500000 ns.
double NanosecondsPer(benchmark::TimeUnit unit) {
  switch (unit) {
    case benchmark::kNanosecond:
      return 1.0;
    case benchmark::kMicrosecond:
      return 1e3;
    case benchmark::kMillisecond:
      return 1e6;
    case benchmark::kSecond:
      return 1e9;
  }
  return 1.0;
}

// Prints as the console reporter does and keeps each benchmark's median,
// with the least and greatest repetition where it asks for them, or its
// only run when it was not repeated.
class CollectingReporter final : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      // A failed run leaves no result, but the flag makes Main return 1 after the table is
      // printed.
      if (run.error_occurred) {
        failed = true;
        continue;
      }
      bool aggregate = run.run_type == Run::RT_Aggregate;
      bool median = aggregate && run.aggregate_name == "median";
      bool least = aggregate && run.aggregate_name == kLeast;
      bool most = aggregate && run.aggregate_name == kMost;
      // With five repetitions each iteration run carries repetitions == 5 and is skipped here, so
      // only its aggregates are kept.
      bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
      if (!median && !least && !most && !single) continue;
      // Named as registered, without the iteration or repetition settings.
      std::string name = run.run_name.function_name;
      // "Scene/BASIC" registered with Arg(600) becomes "Scene/BASIC/600", the name Summary::Get
      // must be given.
      if (!run.run_name.args.empty()) name += "/" + run.run_name.args;
      // The median, least and most of a benchmark arrive as separate runs and fill one entry, in
      // whatever order they come.
      Measured& measured = results[name];
      std::map<std::string, double>& counters = least ? measured.least : most ? measured.most : measured.counters;
      for (const auto& [counterName, counter] : run.counters) counters[counterName] = counter.value;
      // The time joins the counters here so that Measured::Spread can be asked for "real_time_ns";
      // the median's time goes to realTimeNs instead.
      if (least) counters["real_time_ns"] = run.GetAdjustedRealTime() * NanosecondsPer(run.time_unit);
      if (most) counters["real_time_ns"] = run.GetAdjustedRealTime() * NanosecondsPer(run.time_unit);
      // Keeps the least and most runs from overwriting the median's time.
      if (!median && !single) continue;
      measured.realTimeNs = run.GetAdjustedRealTime() * NanosecondsPer(run.time_unit);
      measured.repetitions = static_cast<int>(run.repetitions);
    }
  }

  Results results;
  bool failed = false;
};

}  // namespace

benchmark::internal::Benchmark* WithSpread(benchmark::internal::Benchmark* benchmark) {
  return benchmark
      ->ComputeStatistics(kLeast,
                          [](const std::vector<double>& values) {
                            // Dereferencing the end iterator of an empty vector is undefined,
                            // hence the 0.
                            return values.empty() ? 0.0 : *std::min_element(values.begin(), values.end());
                          })
      ->ComputeStatistics(kMost, [](const std::vector<double>& values) {
        return values.empty() ? 0.0 : *std::max_element(values.begin(), values.end());
      });
}

// Takes a copy because nth_element reorders it. For {4, 1, 3, 2} the index is 4 / 2 = 2, which
// gives 3.
double Median(std::vector<double> values) {
  if (values.empty()) return 0.0;
  std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
  return values[values.size() / 2];
}

void SetRunCounters(benchmark::State& state, const std::string& name, const std::vector<double>& values) {
  if (values.empty()) return;
  state.counters[name] = Median(values);
  state.counters[name + "_least"] = *std::min_element(values.begin(), values.end());
  state.counters[name + "_most"] = *std::max_element(values.begin(), values.end());
  // One count serves all names set on a state, so the last call's size is what RunSpread prints.
  state.counters["runs"] = static_cast<double>(values.size());
}

// `format` must hold one conversion for a double. A least of 0.71 and a most of 0.8 over 101 runs
// give, with "%.2f", "spread 0.71–0.80 over 101 runs".
std::string RunSpread(const Measured& run, const std::string& name, const char* format) {
  return "spread " + Format(format, run.Counter(name + "_least")) + "–" + Format(format, run.Counter(name + "_most")) +
         Format(" over %.0f runs", run.Counter("runs"));
}

std::string Measured::Spread(const std::string& name, const char* format) const {
  auto low = least.find(name);
  auto high = most.find(name);
  if (repetitions <= 1 || low == least.end() || high == most.end()) return "one repetition";
  return "spread " + Format(format, low->second) + "–" + Format(format, high->second) + " over " +
         std::to_string(repetitions) + " repetitions";
}

double Measured::Counter(const std::string& name) const {
  auto found = counters.find(name);
  return found == counters.end() ? 0.0 : found->second;
}

// An unknown name gives an empty Measured, static so that the reference stays valid. Callers may
// go on computing with its zeros, because incomplete_ makes Add discard the outcome until
// BeginRows.
const Measured& Summary::Get(const std::string& name) {
  static const Measured kNone{};
  auto found = results_.find(name);
  if (found != results_.end()) return found->second;
  missing_.push_back(name);
  incomplete_ = true;
  return kNone;
}

// NaN carries through sums and products, so a caller can test its final figure once instead of
// each key.
double Summary::Imported(const std::string& key) const {
  auto found = imported_.find(key);
  return found == imported_.end() ? std::nan("") : found->second;
}

void Summary::Add(std::string figure, std::string measured, std::string goal, std::string verdict) {
  // The texts were computed from zeros: a ratio of 0 would pass "≤ 0.90" as "met". The goal is
  // kept.
  if (incomplete_) {
    measured = "not measured";
    verdict.clear();
  }
  rows_.push_back({std::move(figure), std::move(measured), std::move(goal), std::move(verdict)});
}

std::string Format(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  va_list again;
  // The measuring pass uses up `arguments`, so the second pass needs its own copy.
  va_copy(again, arguments);
  int length = std::vsnprintf(nullptr, 0, format, arguments);
  va_end(arguments);
  std::string text(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
  // The size passed counts the terminator: "0.90" has length 4 and is written as 5 bytes, the last
  // onto the string's own null.
  if (length > 0) std::vsnprintf(text.data(), text.size() + 1, format, again);
  va_end(again);
  return text;
}

int Main(int argc, char** argv, const char* title, SummariseFunction summarise) {
  std::string summaryPath;
  std::vector<std::string> valueFiles;
  std::vector<char*> arguments;
  for (int i = 0; i < argc; ++i) {
    // These two flags are taken out before Initialize, since ReportUnrecognizedArguments would
    // reject them. The numbers 10 and 14 are the prefixes' lengths.
    if (std::strncmp(argv[i], "--summary=", 10) == 0) {
      summaryPath = argv[i] + 10;
    } else if (std::strncmp(argv[i], "--values-from=", 14) == 0) {
      valueFiles.push_back(argv[i] + 14);
    } else {
      arguments.push_back(argv[i]);
    }
  }
  int count = static_cast<int>(arguments.size());
  benchmark::Initialize(&count, arguments.data());
  if (benchmark::ReportUnrecognizedArguments(count, arguments.data())) return 1;

  // Must outlive `summary`, which refers to its results without copying them.
  CollectingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  Summary summary(reporter.results);
  for (const std::string& path : valueFiles) {
    std::ifstream file(path);
    std::string line;
    while (std::getline(file, line)) {
      std::size_t equals = line.find('=');
      // Splits at the first equals sign and skips lines without one; a key found again replaces
      // the earlier value.
      if (equals != std::string::npos) summary.Import(line.substr(0, equals), std::stod(line.substr(equals + 1)));
    }
  }
  summarise(summary);
  std::string table = std::string("### ") + title + "\n\n";
  if (!summary.method().empty()) table += summary.method() + "\n\n";
  table += "| Figure | Measured | Goal | |\n|---|---|---|---|\n";
  for (const Row& row : summary.rows()) {
    table += "| " + row.figure + " | " + row.measured + " | " + (row.goal.empty() ? "–" : row.goal) + " | " +
             row.verdict + " |\n";
  }
  for (const std::string& name : summary.missing()) {
    std::cerr << "no result for benchmark " << name << "\n";
  }
  std::cout << "\n" << table << std::flush;
  if (!summaryPath.empty()) {
    std::ofstream file(summaryPath);
    file << table << "\n";
    std::ofstream values(summaryPath + ".values");
    // Seventeen significant digits let a double survive the trip through text and std::stod
    // unchanged.
    values.precision(17);
    for (const auto& [key, value] : summary.exported()) values << key << "=" << value << "\n";
    if (!file || !values) {
      std::cerr << "cannot write " << summaryPath << "\n";
      return 1;
    }
  }
  return reporter.failed ? 1 : 0;
}

}  // namespace bench
