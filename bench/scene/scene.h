// The benchmark scene, the same for every physics path: N unit boxes of
// mass 1 in a grid, dropped onto a static floor, gravity applied in a
// force callback, a transform callback on every body, stepped at 1/60 s.
#pragma once

#include <cstdint>

namespace bench {

inline constexpr float kStep = 1.0f / 60.0f;
inline constexpr float kGravity = -9.8f;
inline constexpr float kBoxSide = 1.0f;
inline constexpr float kBoxMass = 1.0f;
// Principal inertia of a unit cube of mass 1.
inline constexpr float kBoxInertia = kBoxMass * (kBoxSide * kBoxSide * 2.0f) / 12.0f;
inline constexpr float kFloorSide = 190.0f;
inline constexpr float kFloorThickness = 1.0f;

struct Position {
  float x, y, z;
};

// The centre of box `index` of `count`: one layer for the dropping scene,
// 1.5 apart, bottoms 1.5 above the floor; centred on the origin.
Position DropPosition(int index, int count);

// The centre of box `index` for the memory count: columns 2 apart and
// layers 2 apart, so that no two boxes touch.
Position StackPosition(int index);

// What the callbacks of one step saw, the same for every path.
struct StepEvents {
  std::int64_t forceCallbacks = 0;
  std::int64_t transformCallbacks = 0;
  double heightSum = 0.0;  // of the transform matrices, so nothing is left unread
};

}  // namespace bench
