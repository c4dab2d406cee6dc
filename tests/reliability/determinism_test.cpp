// Replays: the same program gives bit-identical body matrices when it runs
// again in the same process and when it runs in another process.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/reliability/replay.h"

namespace {

std::vector<std::uint32_t> Bits(const std::vector<float>& values) {
  std::vector<std::uint32_t> bits;
  for (float value : values) bits.push_back(std::bit_cast<std::uint32_t>(value));
  return bits;
}

std::vector<std::uint32_t> BitsFromAnotherProcess() {
  std::vector<std::uint32_t> bits;
  FILE* output = popen(REPLAY_PROGRAM, "r");
  if (!output) return bits;
  unsigned word = 0;
  while (std::fscanf(output, "%x", &word) == 1) bits.push_back(word);
  EXPECT_EQ(pclose(output), 0);
  return bits;
}

TEST(Determinism, ReplaysAreBitIdenticalInOneProcessAndInTwo) {
  std::vector<float> first = reliability::RunReplay();
  // Something happened: the bodies fell and none became non-finite.
  ASSERT_EQ(first.size(), 25u * 16u);
  int fallen = 0;
  for (std::size_t body = 1; body < 25; ++body) {
    for (std::size_t i = 0; i < 16; ++i) ASSERT_TRUE(std::isfinite(first[body * 16 + i]));
    if (body != 6 && first[body * 16 + 13] < 1.0f + static_cast<float>((body - 1) / 4) * 1.1f - 0.2f) ++fallen;
  }
  EXPECT_GT(fallen, 12);

  EXPECT_EQ(Bits(reliability::RunReplay()), Bits(first)) << "a second run in the same process differs";
  EXPECT_EQ(BitsFromAnotherProcess(), Bits(first)) << "a run in another process differs";
  EXPECT_EQ(BitsFromAnotherProcess(), Bits(first)) << "a second other process differs";
}

}  // namespace
