// The common main of every benchmark executable: it runs the benchmarks,
// keeps each one's median (or its single run), and prints the figures that
// the executable exists for as rows of a Markdown table, which it also
// writes to the file named by --summary=PATH, with the figures it exports
// for later groups in PATH.values.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace bench {

struct Measured {
  double realTimeNs = 0.0;  // per iteration: the median of the repetitions
  std::map<std::string, double> counters;
  // The least and the greatest of each counter over the repetitions, when
  // the benchmark was repeated with WithSpread; empty otherwise.
  std::map<std::string, double> least;
  std::map<std::string, double> most;
  int repetitions = 1;

  double Counter(const std::string& name) const;
  // "spread a–b over k repetitions" of the counter, in the format of one
  // value, or "one repetition".
  std::string Spread(const std::string& name, const char* format) const;
};

// By benchmark name, e.g. "AddForceXYZ/plugin".
using Results = std::map<std::string, Measured>;

struct Row {
  std::string figure;
  std::string measured;
  std::string goal;     // empty when the figure has none
  std::string verdict;  // "met", "missed" or empty
};

class Summary {
 public:
  explicit Summary(const Results& results) : results_(results) {}

  // The run of that name. A row added after a missing run was asked for,
  // since the last BeginRows, says "not measured".
  const Measured& Get(const std::string& name);
  bool Has(const std::string& name) const { return results_.count(name) != 0; }

  // Starts rows that depend on the runs asked for from now on.
  void BeginRows() { incomplete_ = false; }
  void Add(std::string figure, std::string measured, std::string goal = {}, std::string verdict = {});
  // How the group's figures were measured: a paragraph under its heading.
  void Describe(std::string method) { method_ = std::move(method); }
  const std::string& method() const { return method_; }
  static std::string Verdict(bool met) { return met ? "met" : "missed"; }

  // A figure for later groups: written as "key=value" to the summary's
  // .values file, and read back by a group run with --values-from=FILE.
  void Export(const std::string& key, double value) { exported_[key] = value; }
  // The value of another group, or NaN when that group was not run first.
  double Imported(const std::string& key) const;
  void Import(const std::string& key, double value) { imported_[key] = value; }

  const std::vector<Row>& rows() const { return rows_; }
  const std::map<std::string, double>& exported() const { return exported_; }
  const std::vector<std::string>& missing() const { return missing_; }

 private:
  const Results& results_;
  std::vector<Row> rows_;
  std::vector<std::string> missing_;
  std::map<std::string, double> exported_;
  std::map<std::string, double> imported_;
  std::string method_;
  bool incomplete_ = false;
};

// printf into a std::string.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

using SummariseFunction = void (*)(Summary& summary);

// Asks a repeated benchmark for the least and the greatest of its
// repetitions besides the median, which the summary keeps as its spread.
// Verdicts are taken on the median.
benchmark::internal::Benchmark* WithSpread(benchmark::internal::Benchmark* benchmark);

// The median of the values (the upper middle one of an even count); 0 for
// none.
double Median(std::vector<double> values);

// For a benchmark that makes its runs itself: sets the counter `name` to
// the median of the runs' values, name_least and name_most to the least and
// the greatest, and "runs" to their number.
void SetRunCounters(benchmark::State& state, const std::string& name, const std::vector<double>& values);
// "spread a–b over k runs" of a counter set by SetRunCounters.
std::string RunSpread(const Measured& run, const std::string& name, const char* format);

// Runs the benchmarks given on the command line (Google Benchmark's flags),
// then the summary; `title` heads the group's table.
int Main(int argc, char** argv, const char* title, SummariseFunction summarise);

}  // namespace bench
