// Rigid bodies: creation and destruction, matrices and placement at the
// centre of mass, mass, forces and velocities, damping, the per-body
// switches and the callbacks.
#include <BulletCollision/NarrowPhaseCollision/btPersistentManifold.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>

#include "platform/newton/allocation.h"
#include "platform/newton/body.h"
#include "platform/newton/math_functions.h"
#include "platform/newton/shape.h"
#include "platform/newton/world.h"

namespace newton {
namespace {

// Reads three floats without a check of its own; the callers have the pointer and the values
// tested by BodyWithVector first.
btVector3 ReadVector(const dFloat* vector) { return btVector3(vector[0], vector[1], vector[2]); }

// A live body and a finite vector, or null.
NewtonBody* BodyWithVector(const NewtonBody* body, const dFloat* vector) {
  NewtonBody* live = LiveBody(body);
  // One NaN in a force or velocity would spread into the body's transform when it is integrated,
  // so the whole vector is refused and not just the bad component.
  return live && vector && AreFinite(vector, 3) ? live : nullptr;
}

// What the program changed wakes the body; the change of activity, if any,
// is reported inside the call.
void Touch(NewtonBody& body) {
  Wake(body);
  ReportActivity(body);
}

// Shared by both matrix setters; stop also clears the velocities. The body and matrix are checked
// and the reserve is taken before anything changes, so a refused call leaves the body as it was.
void SetMatrix(const NewtonBody* body, const dFloat* matrix, bool stop) {
  NewtonBody* live = LiveBody(body);
  btTransform origin;
  if (!live || !matrix || !ReadMatrix(matrix, origin)) return;
  if (!RefillReserve()) return;
  try {
    PlaceBody(*live, origin);
    if (stop) {
      live->rigid->setLinearVelocity(btVector3(0, 0, 0));
      live->rigid->setAngularVelocity(btVector3(0, 0, 0));
    }
    // A body marked as outside the world rejoins here once its new place overlaps the world again;
    // the test therefore has to follow PlaceBody.
    if (live->outside && OverlapsWorld(*live)) {
      // The memory first, so that the body is in the world once it is no longer outside it.
      live->world->dynamics.ReserveBody();
      live->outside = false;
      UpdateMembership(*live);
    }
  } catch (const std::bad_alloc&) {
    return;
  }
  Touch(*live);
}

// Bullet's update of a body's bounds in the broadphase, for a body just
// placed: Bullet works the bounds of a dynamic body out at its transform and
// at its interpolation transform and joins the two, and placing sets both to
// the same, so that once gives the same bounds at half the cost. Bounds too
// large for a moving body take it out of the simulation, as Bullet's do.
void UpdatePlacedBounds(NewtonBody& body) {
  btRigidBody& rigid = *body.rigid;
  btVector3 lowest, highest;
  rigid.getCollisionShape()->getAabb(rigid.getWorldTransform(), lowest, highest);
  btVector3 threshold(gContactBreakingThreshold, gContactBreakingThreshold, gContactBreakingThreshold);
  lowest -= threshold;
  highest += threshold;
  if (rigid.isStaticObject() || (highest - lowest).length2() < btScalar(1e12)) {
    btDiscreteDynamicsWorld& dynamics = body.world->dynamics;
    dynamics.getBroadphase()->setAabb(rigid.getBroadphaseHandle(), lowest, highest, dynamics.getDispatcher());
  } else {
    rigid.setActivationState(DISABLE_SIMULATION);
  }
}

// The bit is cleared first and then set on request, so the body's other flags are kept in both
// cases.
void SetCoriolis(btRigidBody& rigid, bool on) {
  int flags = rigid.getFlags() & ~BT_ENABLE_GYROSCOPIC_FORCE_IMPLICIT_BODY;
  rigid.setFlags(on ? flags | BT_ENABLE_GYROSCOPIC_FORCE_IMPLICIT_BODY : flags);
}

}  // namespace

// Bullet's transform sits at the centre of mass, while callers work with the body's origin. This
// is the inverse of PlaceBody: with no rotation, a rigid body at (5, 3, 0) and a centre of mass of
// (0, 1, 0) give the origin (5, 2, 0).
btTransform OriginTransform(const NewtonBody& body) {
  btTransform transform = body.rigid->getWorldTransform();
  transform.setOrigin(transform.getOrigin() - transform.getBasis() * body.settings.centreOfMass);
  return transform;
}

void PlaceBody(NewtonBody& body, const btTransform& origin) {
  btTransform centre(origin.getBasis(), origin(body.settings.centreOfMass));
  body.rigid->setWorldTransform(centre);
  body.rigid->setInterpolationWorldTransform(centre);
  body.rigid->updateInertiaTensor();
  if (body.inSimulation) UpdatePlacedBounds(body);
  body.step.reportedTransform = centre;
  body.step.restTime = 0;
}

// Gives the body a shape placed relative to its centre of mass. Whatever can fail is done first,
// so false means that the body still has its old shape; after that the swap runs to its end.
bool RefreshShape(NewtonBody& body, NewtonCollision& collision) noexcept {
  std::unique_ptr<btConvexShape> shifted;
  btCollisionShape* shape = collision.Shape();
  bool inSimulation = body.inSimulation;
  try {
    // A collision can be shared by several bodies with different centres of mass, so a body whose
    // centre is off its origin gets a shifted shape of its own. The others use the collision's
    // shape directly.
    if (collision.centred && !body.settings.centreOfMass.fuzzyZero()) {
      // Moves the shape back by the centre of mass. An offset of (0, 3, 0) with a centre of (0, 1,
      // 0) puts it at (0, 2, 0) from Bullet's origin.
      btTransform toCentreOfMass(btMatrix3x3::getIdentity(), -body.settings.centreOfMass);
      shifted = MakeOffsetShape(collision.centred.get(), toCentreOfMass * collision.offset);
      shifted->setUserPointer(&collision);
      shape = shifted.get();
    }
    // Taking the body out and back drops its pairs, so that the broadphase
    // finds them anew for the new shape; the memory to add it back is taken first.
    if (inSimulation) body.world->dynamics.ReserveBody();
  } catch (const std::bad_alloc&) {
    return false;
  }
  if (inSimulation) RemoveFromSimulation(body);
  // Read before release() empties the pointer. The body then owns the shifted shape, and release()
  // gives up this function's claim without deleting it.
  bool owned = shifted != nullptr;
  body.ReplaceShape(shape, owned);
  shifted.release();
  if (inSimulation) AddToSimulation(body);
  ApplyContinuousCollision(body);
  return true;
}

}  // namespace newton

using namespace newton;

extern "C" {

// Returns null for a missing world or shape, a shape of another world, or lack of memory. The new
// body has mass 0, and so is static until NewtonBodySetMassMatrix is called.
NewtonBody* NewtonCreateBody(const NewtonWorld* world, const NewtonCollision* collision) {
  NewtonWorld* live = LiveWorld(world);
  NewtonCollision* shape = Mutable(collision);
  if (!live || !shape || shape->world != live || !RefillReserve()) return nullptr;
  // What can run out of memory comes first, before the body is anywhere.
  void* place = nullptr;
  try {
    place = live->bodyArena.Allocate();
    // The two lists grow together, and room made here means that the pushes below cannot throw
    // once the body has been constructed.
    ReserveOneMore(live->bodies);
    ReserveOneMore(live->states);
    if (live->stepping) ReserveOneMore(live->pending);
    live->dynamics.ReserveBody();
  } catch (const std::bad_alloc&) {
    // The place is still null when the arena itself failed, and then there is nothing to give
    // back.
    if (place) live->bodyArena.Release(place);
    return nullptr;
  }
  btRigidBody::btRigidBodyConstructionInfo info(0, nullptr, shape->Shape());
  info.m_linearDamping = kDefaultLinearDamping;
  // Built inside the arena's block, so its memory must go back to the arena and not through
  // delete.
  auto* body = new (place) NewtonBody(info);
  body->world = live;
  RetainShape(*shape);
  body->rigid->setUserPointer(body);
  // The library decides when a body freezes; Bullet's own test never fires.
  body->rigid->setSleepingThresholds(0, 0);
  // Bullet calls its contact-added callback just for contacts where at least one of the objects
  // carries this flag.
  body->rigid->setCollisionFlags(body->rigid->getCollisionFlags() | btCollisionObject::CF_CUSTOM_MATERIAL_CALLBACK);
  // Bullet turns gyroscopic forces on for a new rigid body; here they stay off until
  // NewtonBodyCoriolisForcesMode asks for them.
  SetCoriolis(*body->rigid, false);
  body->step.reportedTransform = body->rigid->getWorldTransform();
  // The slot is the index that the push below gives the body, so it is read first: with three
  // bodies present, the new one gets slot 3. Its entry in states is added at the same time.
  body->slot = static_cast<std::uint32_t>(live->bodies.size());
  live->bodies.push_back(body);
  live->states.emplace_back();
  if (live->stepping) {
    // A body created during a sub-step takes part from the next one.
    body->pending = true;
    live->pending.push_back(body);
  } else {
    UpdateMembership(*body);
  }
  return body;
}

void NewtonDestroyBody(const NewtonWorld* world, const NewtonBody* body) {
  NewtonBody* live = LiveBody(body);
  if (live && live->world == world) DestroyBody(*live);
}

NewtonWorld* NewtonBodyGetWorld(const NewtonBody* body) { return body ? body->world : nullptr; }

void NewtonBodySetUserData(const NewtonBody* body, void* userData) {
  if (body) Mutable(body)->settings.userData = userData;
}

void* NewtonBodyGetUserData(const NewtonBody* body) { return body ? body->settings.userData : nullptr; }

void NewtonBodySetMatrix(const NewtonBody* body, const dFloat* matrix) { SetMatrix(body, matrix, false); }

// There are no joints, so the jointed set is the body alone.
void NewtonBodySetMatrixRecursive(const NewtonBody* body, const dFloat* matrix) { SetMatrix(body, matrix, true); }

// Converts back from the centre of mass, so the caller reads the same origin that
// NewtonBodySetMatrix was given.
void NewtonBodyGetMatrix(const NewtonBody* body, dFloat* matrix) {
  if (body && matrix) WriteMatrix(OriginTransform(*body), matrix);
}

void NewtonBodySetMassMatrix(const NewtonBody* body, dFloat mass, dFloat Ixx, dFloat Iyy, dFloat Izz) {
  NewtonBody* live = LiveBody(body);
  if (!live || !IsFinite(mass) || !IsFinite(Ixx) || !IsFinite(Iyy) || !IsFinite(Izz)) return;
  // Has to be read before the settings are overwritten, since the comparison with the new kind
  // decides whether the body is taken out and added again.
  bool wasDynamic = live->IsDynamic();
  bool dynamic = mass >= kMinimumMass;
  // A change of kind takes the body out of Bullet's world and back, with
  // the memory to add it back taken first.
  if (live->inSimulation && dynamic != wasDynamic) {
    try {
      live->world->dynamics.ReserveBody();
    } catch (const std::bad_alloc&) {
      return;
    }
  }
  // The settings keep the inertia as the caller gave it, for NewtonBodyGetMassMatrix; the raised
  // values below go to Bullet alone.
  live->settings.mass = dynamic ? mass : 0;
  live->settings.inertia = dynamic ? btVector3(Ixx, Iyy, Izz) : btVector3(0, 0, 0);
  // Bullet files a body as static or dynamic when it is added, so a change
  // of kind takes the body out and back.
  bool inSimulation = live->inSimulation;
  if (inSimulation && dynamic != wasDynamic) RemoveFromSimulation(*live);
  btRigidBody& rigid = *live->rigid;
  if (dynamic) {
    // Bullet takes an inertia of zero as infinite, which would stop the body turning about that
    // axis. The minimum prevents this and also replaces negative values.
    btVector3 inertia(std::max(Ixx, kMinimumInertia), std::max(Iyy, kMinimumInertia), std::max(Izz, kMinimumInertia));
    rigid.setMassProps(mass, inertia);
  } else {
    rigid.setMassProps(0, btVector3(0, 0, 0));
    // The velocity setters refuse a static body, so a speed left over from its dynamic time could
    // not be cleared through them later.
    rigid.setLinearVelocity(btVector3(0, 0, 0));
    rigid.setAngularVelocity(btVector3(0, 0, 0));
  }
  // setMassProps changes the local inertia alone; the world tensor has to be derived from it
  // again.
  rigid.updateInertiaTensor();
  if (inSimulation && dynamic != wasDynamic) AddToSimulation(*live);
  UpdateState(*live);
  Touch(*live);
}

void NewtonBodyGetMassMatrix(const NewtonBody* body, dFloat* mass, dFloat* Ixx, dFloat* Iyy, dFloat* Izz) {
  if (!body) return;
  if (mass) *mass = body->settings.mass;
  if (Ixx) *Ixx = body->settings.inertia.x();
  if (Iyy) *Iyy = body->settings.inertia.y();
  if (Izz) *Izz = body->settings.inertia.z();
}

// Collects in the body's step data and not in Bullet's body: adding (1, 0, 0) and then (0, 2, 0)
// gives (1, 2, 0).
void NewtonBodyAddForce(const NewtonBody* body, const dFloat* force) {
  if (NewtonBody* live = BodyWithVector(body, force)) live->step.force += ReadVector(force);
}

void NewtonBodyAddTorque(const NewtonBody* body, const dFloat* torque) {
  if (NewtonBody* live = BodyWithVector(body, torque)) live->step.torque += ReadVector(torque);
}

void NewtonBodySetForce(const NewtonBody* body, const dFloat* force) {
  if (NewtonBody* live = BodyWithVector(body, force)) live->step.force = ReadVector(force);
}

void NewtonBodySetTorque(const NewtonBody* body, const dFloat* torque) {
  if (NewtonBody* live = BodyWithVector(body, torque)) live->step.torque = ReadVector(torque);
}

void NewtonBodySetOmega(const NewtonBody* body, const dFloat* omega) {
  NewtonBody* live = BodyWithVector(body, omega);
  if (!live || !live->IsDynamic()) return;
  live->rigid->setAngularVelocity(ReadVector(omega));
  Touch(*live);
}

void NewtonBodySetVelocity(const NewtonBody* body, const dFloat* velocity) {
  NewtonBody* live = BodyWithVector(body, velocity);
  if (!live || !live->IsDynamic()) return;
  live->rigid->setLinearVelocity(ReadVector(velocity));
  Touch(*live);
}

void NewtonBodySetCentreOfMass(const NewtonBody* body, const dFloat* centre) {
  NewtonBody* live = BodyWithVector(body, centre);
  if (!live) return;
  // Taken before the centre changes, because OriginTransform subtracts the centre of mass held in
  // the settings.
  btTransform origin = OriginTransform(*live);
  btVector3 previous = live->settings.centreOfMass;
  live->settings.centreOfMass = ReadVector(centre);
  // RefreshShape reads the new centre from the settings, so it is stored beforehand and put back
  // if the shape cannot be made.
  if (!RefillReserve() || !RefreshShape(*live, *live->Collision())) {
    live->settings.centreOfMass = previous;
    return;
  }
  try {
    // Holds the origin still: with it at (5, 2, 0), unrotated, a centre changed from zero to (0,
    // 1, 0) moves Bullet's body from (5, 2, 0) to (5, 3, 0).
    PlaceBody(*live, origin);
  } catch (const std::bad_alloc&) {
    // Bullet's reserve ran out: the body stays where it is placed, with
    // bounds of its old place until it moves.
  }
  Touch(*live);
}

void NewtonBodySetLinearDamping(const NewtonBody* body, dFloat linearDamp) {
  NewtonBody* live = LiveBody(body);
  if (!live || !IsFinite(linearDamp)) return;
  // Bullet sets both dampings in one call, so the present angular value is passed back unchanged.
  live->rigid->setDamping(std::clamp(linearDamp, 0.0f, 1.0f), live->rigid->getAngularDamping());
  live->step.dampingStep = 0;
}

void NewtonBodySetAngularDamping(const NewtonBody* body, const dFloat* angularDamp) {
  NewtonBody* live = BodyWithVector(body, angularDamp);
  if (!live) return;
  // Bullet has one angular damping for all axes, so the three values stay in the settings. An
  // input of (0.2, 1.5, -1) is kept as (0.2, 1, 0).
  for (int axis = 0; axis < 3; ++axis) live->settings.angularDamping[axis] = std::clamp(angularDamp[axis], 0.0f, 1.0f);
  live->step.dampingStep = 0;
}

void NewtonBodySetContinuousCollisionMode(const NewtonBody* body, int mode) {
  NewtonBody* live = LiveBody(body);
  if (!live) return;
  live->settings.continuous = mode != 0;
  // RefreshShape does this too, so the mode also holds after a change of shape.
  ApplyContinuousCollision(*live);
}

void NewtonBodySetJointRecursiveCollision(const NewtonBody* body, int state) {
  if (NewtonBody* live = LiveBody(body)) live->settings.jointRecursiveCollision = state != 0;
}

void NewtonBodyCoriolisForcesMode(const NewtonBody* body, int mode) {
  NewtonBody* live = LiveBody(body);
  if (!live) return;
  live->settings.coriolis = mode != 0;
  SetCoriolis(*live->rigid, live->settings.coriolis);
}

void NewtonBodySetCollision(const NewtonBody* body, const NewtonCollision* collision) {
  NewtonBody* live = LiveBody(body);
  NewtonCollision* shape = Mutable(collision);
  if (!live || !shape || shape->world != live->world) return;
  // Must be fetched before RefreshShape, after which the body leads to the new collision.
  NewtonCollision* previous = live->Collision();
  if (!RefillReserve() || !RefreshShape(*live, *shape)) return;
  // The new shape is retained before the old one is released, so that setting the same collision
  // again cannot drop its last reference in between.
  RetainShape(*shape);
  ReleaseShape(*previous);
  Touch(*live);
}

void NewtonBodySetAutoFreeze(const NewtonBody* body, int state) {
  NewtonBody* live = LiveBody(body);
  if (!live) return;
  live->settings.autoFreeze = state != 0;
  if (live->settings.autoFreeze && live->rigid->getActivationState() == DISABLE_DEACTIVATION) {
    // Bullet's ordinary setter ignores a change away from DISABLE_DEACTIVATION, so the state has
    // to be forced.
    live->rigid->forceActivationState(ACTIVE_TAG);
  }
  if (!live->settings.autoFreeze) Touch(*live);
}

void NewtonBodySetFreezeTreshold(const NewtonBody* body, dFloat freezeSpeed2, dFloat freezeOmega2, int framesCount) {
  NewtonBody* live = LiveBody(body);
  if (!live || !IsFinite(freezeSpeed2) || !IsFinite(freezeOmega2)) return;
  // Negative limits become 0 and the frame count is at least 1: (-1, 0.5, 0) is stored as 0, 0.5
  // and 1.
  live->settings.freezeSpeed2 = std::max(freezeSpeed2, 0.0f);
  live->settings.freezeOmega2 = std::max(freezeOmega2, 0.0f);
  live->settings.freezeFrames = std::max(framesCount, 1);
}

void NewtonBodySetTransformCallback(const NewtonBody* body, NewtonSetTransform callback) {
  // Each kind of callback has one place in the settings, so a later call replaces the earlier
  // callback.
  if (NewtonBody* live = LiveBody(body)) live->settings.transformCallback = callback;
}

void NewtonBodySetDestructorCallback(const NewtonBody* body, NewtonBodyDestructor callback) {
  if (NewtonBody* live = LiveBody(body)) live->settings.destructorCallback = callback;
}

void NewtonBodySetAutoactiveCallback(const NewtonBody* body, NewtonBodyActivationState callback) {
  if (NewtonBody* live = LiveBody(body)) live->settings.activationCallback = callback;
}

void NewtonBodySetForceAndTorqueCallback(const NewtonBody* body, NewtonApplyForceAndTorque callback) {
  if (NewtonBody* live = LiveBody(body)) live->settings.forceCallback = callback;
}

}  // extern "C"
