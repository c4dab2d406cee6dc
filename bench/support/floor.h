// The floor of any host call: one virtual call through an interface pointer
// with four arguments. The implementation lives in its own file, so that the
// compiler of a benchmark sees only the interface and must make the call.
#pragma once

#include <cstdint>

namespace bench {

class FourArguments {
 public:
  virtual void Call(std::int32_t id, float x, float y, float z) = 0;

 protected:
  ~FourArguments() = default;
};

// The target of the floor's calls, which keeps its arguments.
FourArguments& FloorTarget();

}  // namespace bench
