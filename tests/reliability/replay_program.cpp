// Runs the replay program once and prints the bits of every real of its
// body matrices, one hexadecimal word a line.
#include <bit>
#include <cstdint>
#include <cstdio>

#include "tests/reliability/replay.h"

int main() {
  for (float value : reliability::RunReplay()) std::printf("%08x\n", std::bit_cast<std::uint32_t>(value));
  return 0;
}
