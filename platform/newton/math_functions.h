// The small mathematics the library shares: finiteness tests and the
// conversion between the interface's matrices and Bullet's transforms.
#pragma once

#include <LinearMath/btTransform.h>

#include <cmath>

namespace newton {

inline bool IsFinite(float value) { return std::isfinite(value); }
// Tests every value without stopping early, in few instructions: each
// body's sub-step tests some thirty of them. A value times zero is zero when
// the value is finite and not a number otherwise, so that the sum of such
// products tells whether all are finite.
inline bool AreFinite(const float* values, int count) {
  float sum = 0;
  for (int i = 0; i < count; ++i) sum += values[i] * 0.0f;
  return sum == 0;
}

// Matrices: 16 floats, the rows the body's axes, then the position.
// False when the matrix has a non-finite element or no usable rotation.
bool ReadMatrix(const float* matrix, btTransform& transform);
void WriteMatrix(const btTransform& transform, float* matrix);

}  // namespace newton
