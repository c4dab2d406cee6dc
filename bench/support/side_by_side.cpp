// Side-by-side measurement: see side_by_side.h.
#include "bench/support/side_by_side.h"

#include <algorithm>
#include <chrono>

#include "bench/support/allocations.h"
#include "bench/support/summary.h"

namespace bench {
// Times each path once per round and turns the chunk times into per-call figures, in the order of
// the paths given. MedianDifference then compares two of these results round by round. chunk must
// be above zero, as it divides both times and allocations.
std::vector<PathFigures> SideBySide(const std::vector<Path>& paths, int rounds, std::int64_t chunk) {
  using Clock = std::chrono::steady_clock;
  std::vector<std::vector<double>> chunks(paths.size());
  std::vector<std::uint64_t> allocations(paths.size(), 0);
  // Rounds for a while first, not counted: the first tenths of a second of
  // a busy process run slower here, and caches and predictors warm up.
  Clock::time_point warmUntil = Clock::now() + std::chrono::milliseconds(300);
  while (Clock::now() < warmUntil) {
    for (Path path : paths) path(chunk);
  }
  for (int round = 0; round < rounds; ++round) {
    for (std::size_t i = 0; i < paths.size(); ++i) {
      // Read before the clock starts, so that the timed span holds little but the chunk.
      std::uint64_t allocated = AllocationCount();
      Clock::time_point start = Clock::now();
      paths[i](chunk);
      double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
      allocations[i] += AllocationCount() - allocated;
      // Stored after the second allocation count, so that this vector's own growth is not charged
      // to a path.
      chunks[i].push_back(ns / static_cast<double>(chunk));
    }
  }
  std::vector<PathFigures> figures;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    figures.push_back({Median(chunks[i]),
                       static_cast<double>(allocations[i]) / (static_cast<double>(rounds) * static_cast<double>(chunk)),
                       chunks[i]});
  }
  return figures;
}

double MedianDifference(const PathFigures& a, const PathFigures& b) {
  std::vector<double> differences;
  // Pairs equal rounds and drops any surplus: 10, 20, 12 against 8, 17, 11 gives 2, 3, 1 and so 2,
  // where the medians differ by 1.
  for (std::size_t round = 0; round < a.rounds.size() && round < b.rounds.size(); ++round) {
    differences.push_back(a.rounds[round] - b.rounds[round]);
  }
  return Median(differences);
}

}  // namespace bench
