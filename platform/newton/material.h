// Material groups: the defaults of a pair of groups, the pair filter that
// applies them in the broadphase, and the solver settings they feed.
#pragma once

#include <BulletCollision/BroadphaseCollision/btOverlappingPairCache.h>
#include <LinearMath/btScalar.h>

class btPersistentManifold;

#include <cmath>

#include "physics/newton.h"

namespace newton {

// Softness s in [0.01, 1] sets how a contact yields. Its ERP, the share of
// a penetration removed per sub-step, is 1 + 0.2·log10(s): 0.6, 0.8 and 1
// for 0.01, 0.1 and 1.
inline float ContactErp(float softness) { return 1.0f + 0.2f * std::log10(softness); }

// The defaults of a pair of material groups, with their clamps applied.
struct Material {
  float softness = 0.1f;
  float contactErp = ContactErp(0.1f);  // of the softness, kept for every new contact
  float elasticity = 0.4f;
  float staticFriction = 0.9f;
  float kineticFriction = 0.5f;
  bool frictionless = false;
  bool collidable = true;
  bool continuous = true;
};

// Applies the collidable flag of the material pair on top of Bullet's own
// group and mask test.
class CollidableFilter final : public btOverlapFilterCallback {
 public:
  explicit CollidableFilter(NewtonWorld* world) : world_(world) {}
  bool needBroadphaseCollision(btBroadphaseProxy* proxy0, btBroadphaseProxy* proxy1) const override;

 private:
  NewtonWorld* world_;
};

// A pair that meets at less than this many times the speed that the forces
// on either body add along the contact normal in one sub-step is coming to
// rest: it does not bounce. Under gravity g and sub-steps of dt that is
// 2·g·dt, 0.33 m/s at 60 sub-steps a second and 0.02 m/s at 1000.
inline constexpr float kRestSubSteps = 2;

const Material& MaterialOf(const NewtonWorld& world, int group0, int group1);
void InstallMaterialHooks();
void InstallContactHooks();
// Pairs every body anew after the collidable flags changed.
void RefreshPairs(NewtonWorld& world) noexcept;
void ApplySolverSettings(NewtonWorld& world);

}  // namespace newton
