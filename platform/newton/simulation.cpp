// What bodies and worlds share: matrices, a body's place in Bullet's world,
// waking and freezing, deferred destruction, and continuous collision.
#include <algorithm>
#include <cassert>
#include <cmath>

#include "platform/newton/objects.h"

namespace newton {

// The first two rows give the x and y axes by Gram-Schmidt and the cross product gives z, so scale
// and shear drop out: rows (2,0,0) and (1,3,0) become (1,0,0) and (0,1,0), with z (0,0,1). Fails
// on a non-finite entry, a first row of nearly no length, or a second row nearly parallel to the
// first. The transform is written only on success, so a caller keeps its old value otherwise.
bool ReadMatrix(const float* matrix, btTransform& transform) {
  if (!AreFinite(matrix, 16)) return false;
  btVector3 x(matrix[0], matrix[1], matrix[2]);
  btVector3 y(matrix[4], matrix[5], matrix[6]);
  btScalar xLength = x.length();
  if (xLength < 1e-6f) return false;
  x /= xLength;
  y -= x * x.dot(y);
  btScalar yLength = y.length();
  if (yLength < 1e-6f) return false;
  y /= yLength;
  btVector3 z = x.cross(y);  // right-handed whatever the third row said
  // The constructor takes its elements row by row, so the axes, which are rows in the caller's
  // matrix, go in as columns here.
  transform.setBasis(btMatrix3x3(x.x(), y.x(), z.x(), x.y(), y.y(), z.y(), x.z(), y.z(), z.z()));
  transform.setOrigin(btVector3(matrix[12], matrix[13], matrix[14]));
  return true;
}

// The inverse layout of ReadMatrix: each basis column becomes a row of four floats, and the
// translation goes to elements 12 to 14.
void WriteMatrix(const btTransform& transform, float* matrix) {
  const btMatrix3x3& basis = transform.getBasis();
  for (int row = 0; row < 3; ++row) {
    btVector3 axis = basis.getColumn(row);
    matrix[4 * row + 0] = axis.x();
    matrix[4 * row + 1] = axis.y();
    matrix[4 * row + 2] = axis.z();
    matrix[4 * row + 3] = 0;
  }
  matrix[12] = transform.getOrigin().x();
  matrix[13] = transform.getOrigin().y();
  matrix[14] = transform.getOrigin().z();
  matrix[15] = 1;
}

// Bullet keeps a body's transform at its centre of mass, so the rotated centre is taken off to get
// the body's own origin. Unrotated at (5,3,0) with its centre at (0,1,0), the origin is (5,2,0).
btTransform OriginTransform(const NewtonBody& body) {
  btTransform transform = body.rigid->getWorldTransform();
  transform.setOrigin(transform.getOrigin() - transform.getBasis() * body.centreOfMass);
  return transform;
}

// The inverse of OriginTransform. The inertia tensor is refreshed after the transform is set
// because it depends on the new rotation, and the bounds are updated only for a body in the
// simulation, since any other has no broadphase proxy.
void PlaceBody(NewtonBody& body, const btTransform& origin) {
  btTransform centre(origin.getBasis(), origin(body.centreOfMass));
  body.rigid->setWorldTransform(centre);
  body.rigid->setInterpolationWorldTransform(centre);
  body.rigid->updateInertiaTensor();
  if (body.inSimulation) body.world->dynamics.updateSingleAabb(body.rigid.get());
  body.reportedTransform = centre;
  body.restFrames = 0;
}

// Must run after a change to any of the three conditions, because the pointer in the state list
// stands for all of them at once.
void UpdateState(NewtonBody& body) {
  bool simulated = body.inSimulation && body.IsDynamic() && !body.destroyed;
  body.world->states[body.slot].simulated = simulated ? body.rigid.get() : nullptr;
}

void AddToSimulation(NewtonBody& body) {
  body.world->dynamics.addRigidBody(body.rigid.get());
  body.inSimulation = true;
  UpdateState(body);
}

void RemoveFromSimulation(NewtonBody& body) {
  body.world->dynamics.removeRigidBody(body.rigid.get());
  body.inSimulation = false;
  UpdateState(body);
}

// Call this after changing destroyed, outside or pending; it does nothing when the body is already
// where it belongs.
void UpdateMembership(NewtonBody& body) {
  bool wanted = !body.destroyed && !body.outside && !body.pending;
  if (wanted && !body.inSimulation) AddToSimulation(body);
  if (!wanted && body.inSimulation) RemoveFromSimulation(body);
}

// The centre of the shape seen from the centre of mass, in the body's axes: an offset of (0,2,0)
// with a centre of mass at (0,0.5,0) gives (0,1.5,0).
btVector3 ShapeCentre(const NewtonBody& body) { return body.collision->offset.getOrigin() - body.centreOfMass; }

// A threshold of zero makes integrateTransforms skip the sweep. A box of 1 by 2 by 4 gets 0.5 for
// both values, so it is swept once its centre moves more than 0.5 in a sub-step. The null shape
// has no extent and is never swept.
void ApplyContinuousCollision(NewtonBody& body) {
  float radius = body.collision->smallestHalfExtent;
  bool on = body.continuous && radius > 0 && MaterialOf(*body.world, 0, 0).continuous;
  body.rigid->setCcdMotionThreshold(on ? radius : 0);
  body.rigid->setCcdSweptSphereRadius(on ? radius : 0);
}

// Bullet wants the shape relative to the centre of mass. The shift is combined with the
// collision's offset and wrapped around the centred shape directly, so one wrapper does the work
// of two.
void RefreshShape(NewtonBody& body) {
  NewtonCollision& collision = *body.collision;
  std::unique_ptr<btConvexShape> shifted;
  btCollisionShape* shape = collision.Shape();
  if (collision.centred && !body.centreOfMass.fuzzyZero()) {
    btTransform toCentreOfMass(btMatrix3x3::getIdentity(), -body.centreOfMass);
    shifted = MakeOffsetShape(collision.centred.get(), toCentreOfMass * collision.offset);
    shape = shifted.get();
  }
  // Taking the body out and back drops its pairs, so that the broadphase
  // finds them anew for the new shape.
  bool inSimulation = body.inSimulation;
  if (inSimulation) RemoveFromSimulation(body);
  body.rigid->setCollisionShape(shape);
  // The old wrapper is freed by this assignment, so the rigid body must already point at the new
  // shape.
  body.shifted = std::move(shifted);
  if (inSimulation) AddToSimulation(body);
  ApplyContinuousCollision(body);
}

void ReportActivity(NewtonBody& body) {
  if (body.destroyed) return;
  bool active = IsActive(body);
  bool& reported = body.world->states[body.slot].reportedActive;
  if (active == reported) return;
  // Noted before the callback runs, so that a nested report of the same state is not sent twice.
  reported = active;
  if (!body.activationCallback) return;
  // Keeps the body and world allocated until the callback returns, even if it destroys them.
  WorldScope scope(body.world);
  body.activationCallback(&body, active ? 1u : 0u);
}

void Wake(NewtonBody& body) {
  body.restFrames = 0;
  if (!body.inSimulation || !body.IsDynamic()) return;
  if (body.autoFreeze) {
    body.rigid->activate(true);
  } else {
    body.rigid->forceActivationState(DISABLE_DEACTIVATION);
  }
}

void Freeze(NewtonBody& body) {
  if (!body.inSimulation || !body.IsDynamic()) return;
  // Forced, because Bullet's plain setter leaves a body in DISABLE_DEACTIVATION as it is.
  body.rigid->forceActivationState(ISLAND_SLEEPING);
  body.rigid->setLinearVelocity(btVector3(0, 0, 0));
  body.rigid->setAngularVelocity(btVector3(0, 0, 0));
  body.restFrames = 0;
}

bool OverlapsWorld(const NewtonBody& body) {
  btVector3 aabbMin, aabbMax;
  body.rigid->getAabb(aabbMin, aabbMax);
  return TestAabbAgainstAabb2(aabbMin, aabbMax, body.world->boxMin, body.world->boxMax);
}

// The body is only unlinked here; its memory goes when the outermost WorldScope ends. That may be
// the scope below, so a caller without one of its own must not touch the body afterwards. A
// repeated call, even from the destructor callback, returns at once.
void DestroyBody(NewtonBody& body) {
  if (body.destroyed) return;
  NewtonWorld& world = *body.world;
  WorldScope scope(&world);
  body.destroyed = true;
  UpdateMembership(body);
  // A hole is left rather than the list shifted, so the slots of other bodies hold while a walk is
  // under way.
  world.bodies[body.slot] = nullptr;
  world.states[body.slot] = BodyState{};
  ++world.holes;
  world.dead.push_back(&body);
  if (body.destructorCallback) body.destructorCallback(&body);
}

namespace {

// The body goes before its shape, because its shifted wrapper points into the collision.
void FreeBody(NewtonBody* body) {
  NewtonCollision* collision = body->collision;
  delete body;
  if (collision) ReleaseShape(*collision);
}

// Frees what was destroyed while user code could still see it, and deletes
// a world that was destroyed.
void Settle(NewtonWorld* world) {
  std::vector<NewtonBody*> dead;
  dead.swap(world->dead);
  for (NewtonBody* body : dead) FreeBody(body);
  // The list is compacted once holes make up half of it, so that
  // destroying bodies one by one costs each a share of one pass rather than
  // a pass each; every walk of the list skips the holes meanwhile.
  if (world->holes > 0 && 2 * world->holes >= world->bodies.size()) {
    // Packs in place: kept never passes slot, so no unread entry is overwritten. With A, hole, C,
    // hole, C moves from slot 2 to 1 and both lists shrink to two. Slots may therefore change
    // whenever an outermost scope ends.
    std::size_t kept = 0;
    for (std::size_t slot = 0; slot < world->bodies.size(); ++slot) {
      NewtonBody* body = world->bodies[slot];
      if (!body) continue;
      body->slot = kept;
      world->bodies[kept] = body;
      world->states[kept] = world->states[slot];
      ++kept;
    }
    world->bodies.resize(kept);
    world->states.resize(kept);
    world->holes = 0;
  }
  if (world->destroyed) {
    // Shapes the program still holds go too. They are deleted directly because FreeShape would
    // edit the list being walked.
    std::vector<NewtonCollision*> shapes;
    shapes.swap(world->shapes);
    for (NewtonCollision* collision : shapes) delete collision;
    delete world;
  }
}

// The sweep of continuous collision: the closest body in the way that the
// body collides with, ignoring contacts that the motion leaves.
class SweepCallback final : public btCollisionWorld::ClosestConvexResultCallback {
 public:
  // Takes the body's own group and mask so that the sweep filters as its pairs do; the body must
  // be in the simulation to have a proxy.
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
    // The dot product is the distance moved into the surface, negated. Moving (0,-2,0) against a
    // normal of (0,1,0) gives -2 and counts as a hit; a motion along or out of the surface does
    // not, and returning without the base call leaves the closest hit unchanged.
    if (normal.dot(m_convexToWorld - m_convexFromWorld) >= -allowedPenetration_) return 1;
    return ClosestConvexResultCallback::addSingleResult(result, normalInWorldSpace);
  }

 private:
  const btRigidBody& self_;
  btScalar allowedPenetration_;
};

}  // namespace

// Only the outermost scope settles, and that may delete the world, so nothing may use it after
// this.
WorldScope::~WorldScope() {
  if (--world_->depth == 0) Settle(world_);
}

namespace {

int& NonStaticIndex(btRigidBody* rigid) { return static_cast<NewtonBody*>(rigid->getUserPointer())->nonStaticIndex; }

}  // namespace

// Bullet appends a non-static body at the end of its list, so the count beforehand is its index.
// For a static body the list does not grow and no index is noted.
void SimulationWorld::addRigidBody(btRigidBody* body) {
  int count = m_nonStaticRigidBodies.size();
  btDiscreteDynamicsWorld::addRigidBody(body);
  if (m_nonStaticRigidBodies.size() > count) NonStaticIndex(body) = count;
}

void SimulationWorld::addRigidBody(btRigidBody* body, int group, int mask) {
  int count = m_nonStaticRigidBodies.size();
  btDiscreteDynamicsWorld::addRigidBody(body, group, mask);
  if (m_nonStaticRigidBodies.size() > count) NonStaticIndex(body) = count;
}

// Uses the noted index in place of a linear search. Removing index 1 of four moves the body at 3
// to 1 and renumbers it.
void SimulationWorld::removeRigidBody(btRigidBody* body) {
  int& index = NonStaticIndex(body);
  assert(index >= 0 ? m_nonStaticRigidBodies[index] == body
                    : m_nonStaticRigidBodies.findLinearSearch(body) == m_nonStaticRigidBodies.size());
  if (index >= 0) {
    // Bullet's own removal: the last body takes the place of the removed one.
    int last = m_nonStaticRigidBodies.size() - 1;
    m_nonStaticRigidBodies.swap(index, last);
    m_nonStaticRigidBodies.pop_back();
    if (index < last) NonStaticIndex(m_nonStaticRigidBodies[index]) = index;
    // Must come last, since index is a reference into the body and is read above.
    index = -1;
  }
  // The base class is called directly because the dynamics world's version would lead back to
  // removeRigidBody.
  btCollisionWorld::removeCollisionObject(body);
}

void SimulationWorld::integrateTransforms(btScalar timeStep) {
  btTransform predicted;
  for (int i = 0; i < m_nonStaticRigidBodies.size(); ++i) {
    btRigidBody* rigid = m_nonStaticRigidBodies[i];
    rigid->setHitFraction(1);
    if (!rigid->isActive() || rigid->isStaticOrKinematicObject()) continue;
    rigid->predictIntegratedTransform(timeStep, predicted);
    btScalar threshold = rigid->getCcdSquareMotionThreshold();
    if (getDispatchInfo().m_useContinuous && threshold > 0) {
      // The sphere is swept from the shape's centre, which can lie away from the centre of mass,
      // so movement caused by rotation counts too.
      btVector3 centre = ShapeCentre(*static_cast<const NewtonBody*>(rigid->getUserPointer()));
      btTransform from = rigid->getWorldTransform();
      from.setOrigin(from(centre));
      btTransform to(from.getBasis(), predicted(centre));
      // Both sides are squared: with a threshold of 0.5, a move of 0.6 compares 0.36 with 0.25 and
      // is swept.
      if ((to.getOrigin() - from.getOrigin()).length2() > threshold) {
        btScalar allowed = getDispatchInfo().m_allowedCcdPenetration;
        SweepCallback sweep(*rigid, from.getOrigin(), to.getOrigin(), allowed);
        btSphereShape sphere(rigid->getCcdSweptSphereRadius());
        convexSweepTest(&sphere, from, to, sweep, allowed);
        if (sweep.hasHit() && sweep.m_closestHitFraction < 1) {
          // Predicts again from the current transform for the time up to the hit, which shortens
          // the rotation as well: a quarter of the way along, a step of 1/60 becomes 1/240.
          rigid->predictIntegratedTransform(timeStep * sweep.m_closestHitFraction, predicted);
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
