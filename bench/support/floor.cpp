// The floor's target: see floor.h.
#include "bench/support/floor.h"

namespace bench {
namespace {

// Keeps the latest call's four arguments in one static object, which callers reach only as the
// interface that FloorTarget returns.
class FourArgumentsSink final : public FourArguments {
 public:
  void Call(std::int32_t id, float x, float y, float z) override {
    id_ = id;
    x_ = x;
    y_ = y;
    z_ = z;
  }

 private:
  std::int32_t id_ = 0;
  float x_ = 0, y_ = 0, z_ = 0;
};

FourArgumentsSink sink;

}  // namespace

FourArguments& FloorTarget() { return sink; }

}  // namespace bench
