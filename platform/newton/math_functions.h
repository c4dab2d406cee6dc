// The small mathematics the library shares: finiteness tests and the
// conversion between the interface's matrices and Bullet's transforms.
#pragma once

#include <LinearMath/btTransform.h>

#include <cmath>

namespace newton {

inline bool IsFinite(float value) { return std::isfinite(value); }
// Tests every value without stopping early, so that the loop vectorises:
// each body's sub-step tests some thirty of them.
inline bool AreFinite(const float* values, int count) {
  bool finite = true;
  for (int i = 0; i < count; ++i) finite &= std::isfinite(values[i]);
  return finite;
}

// Matrices: 16 floats, the rows the body's axes, then the position.
// False when the matrix has a non-finite element or no usable rotation.
bool ReadMatrix(const float* matrix, btTransform& transform);
void WriteMatrix(const btTransform& transform, float* matrix);

}  // namespace newton
