// The integration of a body's motion over a sub-step, and continuous
// collision: a fast body's motion is swept with a sphere from the centre of
// its shape and clamped at the first body in the way.
#include <BulletCollision/CollisionShapes/btSphereShape.h>
#include <LinearMath/btTransformUtil.h>

#include <algorithm>
#include <cmath>
#include <new>

#include "platform/newton/body.h"
#include "platform/newton/material.h"
#include "platform/newton/math_functions.h"
#include "platform/newton/shape.h"
#include "platform/newton/world.h"

namespace newton {
namespace {

// The sweep of continuous collision: the closest body in the way that the
// body collides with, ignoring contacts that the motion leaves.
class SweepCallback final : public btCollisionWorld::ClosestConvexResultCallback {
 public:
  SweepCallback(const btRigidBody& self, const btVector3& from, const btVector3& to, btScalar allowedPenetration)
      : ClosestConvexResultCallback(from, to), self_(self), allowedPenetration_(allowedPenetration) {
    m_collisionFilterGroup = self.getBroadphaseHandle()->m_collisionFilterGroup;
    m_collisionFilterMask = self.getBroadphaseHandle()->m_collisionFilterMask;
  }

  bool needsCollision(btBroadphaseProxy* proxy) const override {
    if (proxy->m_clientObject == &self_) return false;
    if (!ClosestConvexResultCallback::needsCollision(proxy)) return false;
    auto* other = static_cast<const btCollisionObject*>(proxy->m_clientObject);
    auto* body = static_cast<const NewtonBody*>(self_.getUserPointer());
    return other->hasContactResponse() && MaterialOf(*body->world, 0, 0).collidable;
  }

  btScalar addSingleResult(btCollisionWorld::LocalConvexResult& result, bool normalInWorldSpace) override {
    if (result.m_hitCollisionObject == &self_ || !result.m_hitCollisionObject->hasContactResponse()) return 1;
    btVector3 normal = normalInWorldSpace
                           ? result.m_hitNormalLocal
                           : result.m_hitCollisionObject->getWorldTransform().getBasis() * result.m_hitNormalLocal;
    if (normal.dot(m_convexToWorld - m_convexFromWorld) >= -allowedPenetration_) return 1;
    return ClosestConvexResultCallback::addSingleResult(result, normalInWorldSpace);
  }

 private:
  const btRigidBody& self_;
  btScalar allowedPenetration_;
};

// The transform a body reaches after dt seconds at its velocities. Bullet's
// own integration turns a body through at most a quarter turn per sub-step,
// which capped a spin at 47 rad/s at 60 sub-steps a second; this one turns
// it through the whole angle |ω|·dt about ω.
void IntegrateTransform(const btRigidBody& rigid, btScalar dt, btTransform& predicted) {
  const btTransform& now = rigid.getWorldTransform();
  const btVector3& omega = rigid.getAngularVelocity();
  if (!AreFinite(omega.m_floats, 3)) {
    // Only an overflow in the solver leaves such a spin; Bullet's own
    // integration keeps the orientation then, and the body is put back
    // after the sub-step.
    btTransformUtil::integrateTransform(now, rigid.getLinearVelocity(), omega, dt, predicted);
    return;
  }
  predicted.setOrigin(now.getOrigin() + rigid.getLinearVelocity() * dt);
  // |ω| without squaring the components, which overflows for a huge spin.
  btScalar largest = std::max({std::abs(omega.x()), std::abs(omega.y()), std::abs(omega.z())});
  btScalar speed = largest > 0 ? largest * (omega / largest).length() : 0;
  btScalar half = 0.5f * speed * dt;
  // sin(|ω|·dt/2)/|ω|, by its series where the angle is too small to divide.
  // The sine and cosine of one angle are worked out in one call.
  btScalar scale, cosine;
  if (half < 1e-3f) {
    scale = 0.5f * dt * (1 - half * half / 6);
    cosine = std::cos(half);
  } else {
    scale = std::sin(half) / speed;
    cosine = std::cos(half);
  }
  btQuaternion turn(omega.x() * scale, omega.y() * scale, omega.z() * scale, cosine);
  btQuaternion orientation = turn * now.getRotation();
  orientation.normalize();
  predicted.setRotation(orientation);
}

}  // namespace

btVector3 ShapeCentre(const NewtonBody& body) {
  return body.Collision()->offset.getOrigin() - body.settings.centreOfMass;
}

void ApplyContinuousCollision(NewtonBody& body) {
  float radius = body.Collision()->smallestHalfExtent;
  bool on = body.settings.continuous && radius > 0 && MaterialOf(*body.world, 0, 0).continuous;
  body.rigid->setCcdMotionThreshold(on ? radius : 0);
  body.rigid->setCcdSweptSphereRadius(on ? radius : 0);
}

void SimulationWorld::integrateTransforms(btScalar timeStep) {
  btTransform predicted;
  // Without a sweep, which sees the bodies integrated before it, the order
  // does not matter, and only the bodies of islands awake move; the hit
  // fraction is read only by the sweep below, of bodies that move.
  bool sweeps = !islandsGathered_;
  if (!sweeps && getDispatchInfo().m_useContinuous) {
    for (const IslandBody& entry : islandBodies_) {
      sweeps = sweeps || static_cast<btRigidBody*>(entry.body)->getCcdSquareMotionThreshold() > 0;
    }
  }
  if (!sweeps) {
    // Bullet's deactivation pass and the checks after the sub-step follow
    // in the same walk, while each body is at hand; only actions, which the
    // library does not add, would run between the two passes.
    bool deactivates = m_actions.size() == 0;
    auto* world = static_cast<NewtonWorld*>(getWorldUserInfo());
    std::size_t count = islandBodies_.size();
    bool prefetch = count >= kPrefetchFrom;
    // Each body's new transform is a long chain of divisions and square
    // roots that depends on nothing of the other bodies: worked out for all
    // of them in a walk of their own, the chains of neighbouring bodies run
    // side by side instead of waiting for the rest of each body's pass.
    // Short of memory for the list, each is worked out where it is used.
    bool ahead = true;
    try {
      if (integrated_.size() < count) integrated_.resize(count);
    } catch (const std::bad_alloc&) {
      ahead = false;
    }
    if (ahead) {
      for (std::size_t i = 0; i < count; ++i) {
        // Only the transform and the velocities are read here.
        if (prefetch && i + kAhead < count) {
          const auto& next = *static_cast<const btRigidBody*>(islandBodies_[i + kAhead].body);
          Prefetch(&next.getWorldTransform(), sizeof(btTransform));
          Prefetch(&next.getLinearVelocity(), sizeof(btVector3));
          Prefetch(&next.getAngularVelocity(), sizeof(btVector3));
        }
        IntegrateTransform(*static_cast<btRigidBody*>(islandBodies_[i].body), timeStep, integrated_[i]);
      }
    }
    for (std::size_t i = 0; i < count; ++i) {
      if (prefetch && i + kAhead < count)
        Prefetch(islandBodies_[i + kAhead].body->getUserPointer(), sizeof(NewtonBody));
      auto* rigid = static_cast<btRigidBody*>(islandBodies_[i].body);
      rigid->setHitFraction(1);
      if (!ahead) IntegrateTransform(*rigid, timeStep, predicted);
      rigid->proceedToTransform(ahead ? integrated_[i] : predicted);
      if (!deactivates) continue;
      UpdateDeactivation(*rigid, timeStep);
      CheckAfterMotion(*world, *static_cast<NewtonBody*>(rigid->getUserPointer()), timeStep);
    }
    deactivated_ = deactivates;
    return;
  }
  for (int i = 0; i < m_nonStaticRigidBodies.size(); ++i) {
    btRigidBody* rigid = m_nonStaticRigidBodies[i];
    rigid->setHitFraction(1);
    if (!rigid->isActive() || rigid->isStaticOrKinematicObject()) continue;
    IntegrateTransform(*rigid, timeStep, predicted);
    btScalar threshold = rigid->getCcdSquareMotionThreshold();
    if (getDispatchInfo().m_useContinuous && threshold > 0) {
      btVector3 centre = ShapeCentre(*static_cast<const NewtonBody*>(rigid->getUserPointer()));
      btTransform from = rigid->getWorldTransform();
      from.setOrigin(from(centre));
      btTransform to(from.getBasis(), predicted(centre));
      if ((to.getOrigin() - from.getOrigin()).length2() > threshold) {
        btScalar allowed = getDispatchInfo().m_allowedCcdPenetration;
        SweepCallback sweep(*rigid, from.getOrigin(), to.getOrigin(), allowed);
        btSphereShape sphere(rigid->getCcdSweptSphereRadius());
        convexSweepTest(&sphere, from, to, sweep, allowed);
        if (sweep.hasHit() && sweep.m_closestHitFraction < 1) {
          IntegrateTransform(*rigid, timeStep * sweep.m_closestHitFraction, predicted);
          rigid->setHitFraction(0);
        }
      }
    }
    rigid->proceedToTransform(predicted);
  }
}

// Bullet's predictive contacts sweep from the centre of mass; the motion
// clamping above replaces them.
void SimulationWorld::createPredictiveContacts(btScalar) { releasePredictiveContacts(); }

}  // namespace newton
