// The few things every handler needs: its arguments by position, first to
// last, and the ways it hands results back to BASIC. A handler receives its
// arguments as Arguments<N>, N the number its row in the declaration table
// lists; the table checks N against the row, and a position past N does not
// compile.
#pragma once

#include <cstdint>

#include "host/host_interfaces.h"

namespace kinetarium {

// Reads the arguments of a call with N arguments as the script function
// lists them: argument k of N is the frame's index N - k + 1.
template <int N>
class Arguments {
 public:
  static constexpr int kCount = N;

  // Argument k, 1 to N, known when the handler compiles.
  class Position {
   public:
    consteval Position(int k) : index_(N - k + 1) {
      if (k < 1 || k > N) throw "argument position past the handler's arity";
    }
    std::int32_t index() const { return index_; }

   private:
    std::int32_t index_;
  };

  explicit Arguments(quarvel::CallFrame& frame) : frame_(frame) {}

  std::int32_t Int(Position k) const { return frame_.IntArg(k.index()); }
  float Real(Position k) const { return frame_.RealArg(k.index()); }
  const char* Text(Position k) const { return frame_.TextArg(k.index()); }
  void Vector(Position k, float* destination) const { frame_.ReadRealArrayArg(k.index(), destination, 1, 3); }
  void Matrix(Position k, float* destination) const { frame_.ReadRealArrayArg(k.index(), destination, 2, 4, 4); }

  // Writes 16 reals back into the matrix variable passed as argument k.
  void WriteMatrix(Position k, const float* matrix) const {
    frame_.SetOutType(quarvel::kWriteBackType);
    frame_.SetOutArrayDims(2, 4, 4);
    frame_.WriteOutArg(k.index(), matrix);
  }
  // Writes one real back into the by-reference variable passed as argument k.
  void WriteReal(Position k, const float* value) const {
    frame_.SetOutType(quarvel::kWriteBackType);
    frame_.SetOutScalar();
    frame_.WriteOutArg(k.index(), value);
  }

 private:
  quarvel::CallFrame& frame_;
};

// A handler of a script function with N arguments.
template <int N>
using Handler = void (*)(quarvel::CallFrame& frame, Arguments<N> args);

template <int N>
constexpr int ArityOf(Handler<N> /*handler*/) {
  return N;
}

// The host's shape of a handler, made from ours: the arguments are read
// through Arguments of the handler's own N.
template <auto handler>
void BindArguments(quarvel::CallFrame& frame) {
  handler(frame, Arguments<ArityOf(handler)>(frame));
}

// The result of an array function whose object is not there: 4 by 4 zeros.
inline constexpr float kZeroMatrix[16] = {};

inline void ReturnMatrix(quarvel::CallFrame& frame, const float* matrix) { frame.ReturnRealArray(matrix, 2, 4, 4); }

}  // namespace kinetarium
