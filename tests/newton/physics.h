// Helpers of the physics library's tests: a world that cleans up after
// itself, matrices, bodies and a gravity callback.
#pragma once

#include <array>
#include <cmath>

#include "physics/newton.h"

namespace newton_test {

inline constexpr float kGravity = 9.8f;

using Matrix = std::array<float, 16>;
using Vector = std::array<float, 3>;

inline Matrix Translation(float x, float y, float z) { return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1}; }

// A rotation about the z axis by angle, then a translation.
inline Matrix RotationZ(float angle, float x = 0, float y = 0, float z = 0) {
  float c = std::cos(angle), s = std::sin(angle);
  return {c, s, 0, 0, -s, c, 0, 0, 0, 0, 1, 0, x, y, z, 1};
}

inline Matrix MatrixOf(const NewtonBody* body) {
  Matrix matrix{};
  NewtonBodyGetMatrix(body, matrix.data());
  return matrix;
}

inline Vector PositionOf(const NewtonBody* body) {
  Matrix matrix = MatrixOf(body);
  return {matrix[12], matrix[13], matrix[14]};
}

// Semi-implicit Euler, as Bullet integrates: after n sub-steps of dt under a
// constant acceleration a a body has moved a·dt²·n(n+1)/2.
inline double DiscreteDrop(double acceleration, double dt, int steps) {
  return acceleration * dt * dt * steps * (steps + 1) / 2;
}

inline float HeightOf(const NewtonBody* body) { return MatrixOf(body)[13]; }

// Adds the weight of the body; the library has no world gravity.
inline void ApplyGravity(const NewtonBody* body) {
  float mass, ixx, iyy, izz;
  NewtonBodyGetMassMatrix(body, &mass, &ixx, &iyy, &izz);
  float weight[3] = {0, -kGravity * mass, 0};
  NewtonBodyAddForce(body, weight);
}

// A world destroyed at the end of the test unless the test destroyed it.
class World {
 public:
  World() : world_(NewtonCreate(nullptr, nullptr)) {}
  ~World() {
    if (world_) NewtonDestroy(world_);
  }
  World(const World&) = delete;
  World& operator=(const World&) = delete;

  NewtonWorld* get() const { return world_; }
  operator NewtonWorld*() const { return world_; }
  // For tests that destroy the world themselves.
  void Forget() { world_ = nullptr; }

  void Run(float seconds, float step = 1.0f / 60) {
    int count = static_cast<int>(std::lround(seconds / step));
    for (int i = 0; i < count; ++i) NewtonUpdate(world_, step);
  }

 private:
  NewtonWorld* world_;
};

// A body of the shape at the position; dynamic when mass is positive, with
// the inertia of a solid ball of radius 0.5, gravity and no damping.
inline NewtonBody* MakeBody(NewtonWorld* world, NewtonCollision* shape, float mass, float x, float y, float z,
                            bool gravity = true) {
  NewtonBody* body = NewtonCreateBody(world, shape);
  Matrix place = Translation(x, y, z);
  NewtonBodySetMatrix(body, place.data());
  if (mass > 0) {
    float inertia = 0.1f * mass;
    NewtonBodySetMassMatrix(body, mass, inertia, inertia, inertia);
    NewtonBodySetLinearDamping(body, 0);
    float noDamping[3] = {0, 0, 0};
    NewtonBodySetAngularDamping(body, noDamping);
    if (gravity) NewtonBodySetForceAndTorqueCallback(body, ApplyGravity);
  }
  return body;
}

// A static floor whose top face is at height 0.
inline NewtonBody* MakeFloor(NewtonWorld* world) {
  NewtonCollision* slab = NewtonCreateBox(world, 40, 1, 40, nullptr);
  NewtonBody* floor = MakeBody(world, slab, 0, 0, -0.5f, 0);
  NewtonReleaseCollision(world, slab);
  return floor;
}

}  // namespace newton_test
