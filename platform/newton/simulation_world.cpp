// Bullet's passes over the non-static bodies, cut down to the bodies that
// move in the sub-step.
#include "platform/newton/world.h"

namespace newton {

// Bullet damps every non-static body and predicts its motion, asleep or
// not. The library damps the bodies itself, and a sleeping body does not
// move; its predicted transform is worked out again when it wakes, before
// any bounds are taken from it.
void SimulationWorld::predictUnconstraintMotion(btScalar timeStep) {
  auto* world = static_cast<NewtonWorld*>(getWorldUserInfo());
  for (btRigidBody* rigid : world->moving) {
    if (!rigid->isActive() || rigid->isStaticOrKinematicObject()) continue;
    rigid->predictIntegratedTransform(timeStep, rigid->getInterpolationWorldTransform());
  }
}

// Forces are applied only to the bodies of the list, and cleared before.
void SimulationWorld::clearForces() {
  auto* world = static_cast<NewtonWorld*>(getWorldUserInfo());
  for (btRigidBody* rigid : world->moving) rigid->clearForces();
}

}  // namespace newton
