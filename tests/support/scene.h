// A small scene for the plug-in's tests: the plug-in loaded with the fake
// host, and a world with a shape and a body made through script calls.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/fake_host.h"
#include "tests/support/fake_newton.h"

namespace testing_support {

// 16 distinct reals, for matrices whose order must survive a trip.
inline Matrix CountingMatrix(float start = 1.0f) {
  Matrix matrix(16);
  for (int i = 0; i < 16; ++i) matrix[static_cast<std::size_t>(i)] = start + static_cast<float>(i);
  return matrix;
}

inline const Matrix kIdentity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

struct Scene {
  explicit Scene(bool withService = true) : plugin(withService) {
    fake_newton::Reset();
    world = plugin.CallInt("NewtonCreate", {});
    shape = plugin.CallInt("NewtonCreateNull", {world});
    body = plugin.CallInt("NewtonCreateBody", {world, shape});
    fake_newton::Calls().clear();
  }
  ~Scene() { plugin.Call("NewtonDestroy", {world}); }
  Scene(const Scene&) = delete;
  Scene& operator=(const Scene&) = delete;

  std::int32_t NewBody() { return plugin.CallInt("NewtonCreateBody", {world, shape}); }

  TestFrame Call(const std::string& name, std::vector<Value> arguments) {
    return plugin.Call(name, std::move(arguments));
  }
  std::int32_t CallInt(const std::string& name, std::vector<Value> arguments) {
    return plugin.CallInt(name, std::move(arguments));
  }

  LoadedPlugin plugin;
  std::int32_t world = 0;
  std::int32_t shape = 0;
  std::int32_t body = 0;
};

}  // namespace testing_support
