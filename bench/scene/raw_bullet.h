// The benchmark scene driven directly through Bullet from C++: the yardstick
// that the physics library is measured against.
#pragma once

#include <memory>

#include "bench/scene/scene.h"

namespace bench {

// The settings in which the raw scene must match the library's own.
struct RawBulletSettings {
  int solverIterations = 10;
  float leastSquaresResidualThreshold = 0.0f;
  float linearSleepThreshold = 0.1f;   // m/s
  float angularSleepThreshold = 0.1f;  // rad/s
  float deactivationTime = 10.0f / 60.0f;
  float restitution = 0.4f;
  float friction = 0.9f;
  float linearDamping = 0.1f;
  float angularDamping = 0.1f;
  // Bullet's own defaults, unless a scene asks for the library's.
  float warmstartingFactor = 0.85f;
  float contactErp = 0.2f;           // the share of a penetration removed per step
  float linearSlop = 0.0f;           // m of resting penetration that is not pushed back
  float splitImpulseTurnErp = 0.1f;  // the share of the split impulse's turn applied
  bool gyroscopic = true;            // Bullet's implicit gyroscopic term on every body
};

class RawBulletScene {
 public:
  // Builds the floor and `count` boxes; placed by DropPosition when `drop`,
  // else by StackPosition.
  RawBulletScene(int count, bool drop, const RawBulletSettings& settings = {});
  ~RawBulletScene();
  RawBulletScene(const RawBulletScene&) = delete;
  RawBulletScene& operator=(const RawBulletScene&) = delete;

  // One step of kStep; returns what the callbacks saw.
  StepEvents Step();

 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

}  // namespace bench
