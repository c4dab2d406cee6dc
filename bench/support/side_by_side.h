// Measures several ways of doing the same thing side by side: each path
// runs a chunk of calls in turn, round after round, so that the machine's
// changing load falls on every path alike, and each path's figure is the
// median of its chunks.
#pragma once

#include <cstdint>
#include <vector>

namespace bench {

// Runs the path's call `count` times.
using Path = void (*)(std::int64_t count);

struct PathFigures {
  double nsPerCall;            // median over the chunks
  double allocationsPerCall;   // over all chunks
  std::vector<double> rounds;  // ns per call in each round
};

std::vector<PathFigures> SideBySide(const std::vector<Path>& paths, int rounds, std::int64_t chunk);

// The median over the rounds of a's time less b's: the chunks of one round
// ran moments apart, under the same load.
double MedianDifference(const PathFigures& a, const PathFigures& b);

}  // namespace bench
