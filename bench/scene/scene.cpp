// Placement of the benchmark scene's boxes.
#include "bench/scene/scene.h"

#include <cmath>

namespace bench {

// Turns a box's index into a centre on an origin-centred grid, filling x before z; of 10 boxes
// (side 4), index 5 lands at (-0.75, 2, -0.75).
Position DropPosition(int index, int count) {
  int side = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(count))));
  float spacing = 1.5f;
  float origin = -0.5f * spacing * static_cast<float>(side - 1);
  return {origin + spacing * static_cast<float>(index % side), 2.0f,
          origin + spacing * static_cast<float>(index / side)};
}

// Index 2551 is place 51 of layer 1: (-47, 3, -47).
Position StackPosition(int index) {
  constexpr int kSide = 50;
  float origin = -0.5f * 2.0f * (kSide - 1);
  int layer = index / (kSide * kSide);
  int inLayer = index % (kSide * kSide);
  return {origin + 2.0f * static_cast<float>(inLayer % kSide), 1.0f + 2.0f * static_cast<float>(layer),
          origin + 2.0f * static_cast<float>(inLayer / kSide)};
}

}  // namespace bench
