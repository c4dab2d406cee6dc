// A fixed BASIC-like program for replays: boxes and spheres dropped on a
// floor, pushed by a force handler, one destroyed half-way. It returns every
// body's matrix after the last step, so that two runs can be compared bit
// for bit.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/fake_host.h"

namespace reliability {

// Builds a small scene through the plug-in's script functions, steps it and flattens the bodies'
// matrices into one list. Start positions, masses and user data come from the loop index and the
// time step is fixed, so the inputs are the same on each run. Push is added to the service before
// any body names it, and it asks the plug-in which body it is running for.
inline constexpr int kReplaySteps = 240;

inline std::vector<float> RunReplay() {
  using testing_support::Matrix;
  testing_support::LoadedPlugin plugin;
  plugin.service.Add("Push", [&plugin] {
    std::int32_t body = plugin.CallInt("NewtonGetCallbackBody", {});
    float mass = plugin.Call("NewtonBodyGetMass", {body}).realResult;
    // User data is the body's loop index, so side is -1, 0 or 1: index 5 gives 5 % 3 - 1 = 1.
    float side = static_cast<float>(plugin.CallInt("NewtonBodyGetUserData", {body}) % 3) - 1.0f;
    plugin.Call("NewtonBodyAddForceXYZ", {body, side * 2.0f, -9.8f * mass, 0.0f});
    plugin.Call("NewtonBodyAddTorqueXYZ", {body, 0.0f, 0.1f * side, 0.0f});
  });
  std::int32_t world = plugin.CallInt("NewtonCreate", {});
  std::int32_t floorShape = plugin.CallInt("NewtonCreateBox", {world, 40.0f, 1.0f, 40.0f});
  std::int32_t box = plugin.CallInt("NewtonCreateBox", {world, 1.0f, 1.0f, 1.0f});
  std::int32_t sphere = plugin.CallInt("NewtonCreateSphere", {world, 0.5f, 0.5f, 0.5f});
  std::int32_t floor = plugin.CallInt("NewtonCreateBody", {world, floorShape});
  plugin.Call("NewtonBodySetMatrix", {floor, Matrix{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, -0.5f, 0, 1}});
  std::vector<std::int32_t> bodies = {floor};
  for (int i = 0; i < 24; ++i) {
    std::int32_t body = plugin.CallInt("NewtonCreateBody", {world, i % 2 ? sphere : box});
    float x = static_cast<float>(i % 4) * 0.9f - 1.4f;
    // The integer division stacks layers of four: i = 7 gets x = 3 * 0.9 - 1.4 = 1.3 and y = 1 +
    // 1.1 = 2.1.
    float y = 1.0f + static_cast<float>(i / 4) * 1.1f;
    float z = static_cast<float>(i % 3) * 0.3f;
    plugin.Call("NewtonBodySetMatrix", {body, Matrix{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1}});
    plugin.Call("NewtonBodySetMassMatrix", {body, 1.0f + static_cast<float>(i % 5), 0.5f, 0.5f, 0.5f});
    plugin.Call("NewtonBodySetUserData", {body, i});
    plugin.Call("NewtonBodySetForceAndTorqueCallback", {body, std::string("Push")});
    bodies.push_back(body);
  }
  for (int step = 0; step < kReplaySteps; ++step) {
    plugin.Call("NewtonUpdate", {world, 1.0f / 60.0f});
    // The floor is at index 0, so bodies[5] is the body made at i = 4. It goes after update 121 of
    // 240.
    if (step == kReplaySteps / 2) plugin.Call("NewtonDestroyBody", {world, bodies[5]});
  }
  std::vector<float> matrices;
  for (std::int32_t body : bodies) {
    std::vector<float> matrix = plugin.Call("NewtonBodyGetMatrix2", {body}).arrayResult;
    matrices.insert(matrices.end(), matrix.begin(), matrix.end());
  }
  plugin.Call("NewtonDestroy", {world});
  return matrices;
}

}  // namespace reliability
