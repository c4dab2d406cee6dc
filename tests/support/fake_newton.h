// A recording physics library for the plug-in's tests. It implements every
// function of physics/newton.h, records each call with its arguments, keeps
// worlds and bodies as the real library does (user data, matrices, mass,
// callbacks, destructor events inside the destroying call, iteration in
// creation order) and lets a test raise the callbacks it was given.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "physics/newton.h"

namespace fake_newton {

// Objects are named in the log by kind and creation number: W1, B2, C3.
std::string NameOf(const void* object);

// The calls received since the last Reset, e.g. "NewtonUpdate(W1, 0.5)".
std::vector<std::string>& Calls();
// Forgets the calls, the answers and the update hook, and restarts the
// names; objects stay as they are.
void Reset();
// The calls whose name starts with the prefix.
std::vector<std::string> CallsNamed(const std::string& prefix);

// Values the fake returns, set by a test.
struct Answers {
  float timeStep = 0.125f;
  int version = 153;
  bool failCreation = false;  // worlds, shapes and bodies come back null
};
Answers& answers();

// Live objects, for checks that nothing was left behind.
int LiveWorlds();
int LiveBodies();
int LiveCollisions();

// Raising events, as the library would from inside a physics call.
void RaiseForceAndTorque(const NewtonBody* body);
void RaiseTransform(const NewtonBody* body, const float* matrix);
void RaiseActivation(const NewtonBody* body, unsigned state);
void RaiseLeaveWorld(const NewtonBody* body);

// Runs during NewtonUpdate of the world; by default an update raises the
// force-and-torque event of every body, then the transform event of every
// body, each with its callback installed.
void SetUpdateHook(std::function<void(const NewtonWorld*)> hook);

}  // namespace fake_newton
