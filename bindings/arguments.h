// The few things every handler needs: its arguments by position, first to
// last, and the ways it hands results back to BASIC.
#pragma once

#include <cstdint>

#include "host/host_interfaces.h"

namespace kinetarium {

// Reads the arguments of a call with `count` arguments as the script
// function lists them: argument k of n is the frame's index n - k + 1.
class Arguments {
 public:
  Arguments(quarvel::CallFrame& frame, std::int32_t count) : frame_(frame), count_(count) {}

  std::int32_t Int(std::int32_t k) const { return frame_.IntArg(Index(k)); }
  float Real(std::int32_t k) const { return frame_.RealArg(Index(k)); }
  const char* Text(std::int32_t k) const { return frame_.TextArg(Index(k)); }
  void Vector(std::int32_t k, float* destination) const { frame_.ReadRealArrayArg(Index(k), destination, 1, 3); }
  void Matrix(std::int32_t k, float* destination) const { frame_.ReadRealArrayArg(Index(k), destination, 2, 4, 4); }

  // Writes 16 reals back into the matrix variable passed as argument k.
  void WriteMatrix(std::int32_t k, const float* matrix) const {
    frame_.SetOutType(quarvel::kWriteBackType);
    frame_.SetOutArrayDims(2, 4, 4);
    frame_.WriteOutArg(Index(k), matrix);
  }
  // Writes one real back into the by-reference variable passed as argument k.
  void WriteReal(std::int32_t k, const float* value) const {
    frame_.SetOutType(quarvel::kWriteBackType);
    frame_.SetOutScalar();
    frame_.WriteOutArg(Index(k), value);
  }

  quarvel::CallFrame& frame() const { return frame_; }

 private:
  std::int32_t Index(std::int32_t k) const { return count_ - k + 1; }

  quarvel::CallFrame& frame_;
  std::int32_t count_;
};

// The result of an array function whose object is not there: 4 by 4 zeros.
inline constexpr float kZeroMatrix[16] = {};

inline void ReturnMatrix(quarvel::CallFrame& frame, const float* matrix) { frame.ReturnRealArray(matrix, 2, 4, 4); }

}  // namespace kinetarium
