// The contacts of a sub-step before Bullet's solver sees them: each point's
// bounce, decided once when its bodies meet, and its friction, static while
// the contact can hold and kinetic while it slips.
#include <BulletCollision/NarrowPhaseCollision/btPersistentManifold.h>
#include <BulletDynamics/Dynamics/btRigidBody.h>

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "platform/newton/material.h"
#include "platform/newton/world.h"

namespace newton {
namespace {

// What a point remembers between sub-steps, in the pointer-sized word that
// Bullet keeps with a point for as long as the point persists.
constexpr std::uintptr_t kTouching = 1;  // met, and its bounce decided
constexpr std::uintptr_t kSlipping = 2;  // kinetic friction

std::uintptr_t StateOf(const btManifoldPoint& point) {
  return reinterpret_cast<std::uintptr_t>(point.m_userPersistentData);
}
void SetState(btManifoldPoint& point, std::uintptr_t state) {
  point.m_userPersistentData = reinterpret_cast<void*>(state);
}

// Bullet clears the word of a point it drops only when a destroyed-contact
// hook is set; the word holds no resource to free.
bool ContactDestroyed(void*) { return true; }

bool IsMoving(const btRigidBody& rigid) { return !rigid.isStaticOrKinematicObject() && rigid.isActive(); }

// The two bodies of a manifold, with the acceleration their forces give them
// in the sub-step of dt seconds, and the solver settings the contacts need.
struct Pair {
  const btRigidBody* a;
  const btRigidBody* b;
  btVector3 accelerationA;
  btVector3 accelerationB;
  btScalar dt;
  btScalar slop;
  btScalar erp;  // of a contact without its own
};

// The velocity of the point on a relative to the point on b, before this
// sub-step's forces act.
btVector3 RelativeVelocity(const btManifoldPoint& point, const Pair& pair) {
  return pair.a->getVelocityInLocalPoint(point.getPositionWorldOnA() - pair.a->getCenterOfMassPosition()) -
         pair.b->getVelocityInLocalPoint(point.getPositionWorldOnB() - pair.b->getCenterOfMassPosition());
}

// What the forces press each body with along the normal, the larger of the
// two: a box on a box is pressed by the weight of both, though they fall
// together.
btScalar Pressed(const Pair& pair, const btVector3& normal) {
  return std::max(std::abs(normal.dot(pair.accelerationA)), std::abs(normal.dot(pair.accelerationB)));
}

// The speed at which the contact must part after this sub-step so that the
// pair keeps e² of the energy it met the surface with: e·v on the contact,
// whatever the part of the sub-step in which it met. approach is the speed
// at which the points close before this sub-step's forces act, acceleration
// the closing acceleration of those forces, distance the distance between
// the surfaces (negative where they overlap) and left the distance above
// the resting depth after the sub-step, less the parting speed's share of
// it. Bullet integrates the velocity first and the position with the new
// velocity, which keeps v²/2 + a·x + a·dt·v/2 constant between contacts (x
// the distance, v the closing speed). That sum now, measured from the
// surface, is the energy the pair met with; the fall into the resting depth
// below the surface adds none, so that a body set down on another does not
// bounce. e² times it is what the parting speed u must carry from the
// resting depth: u²/2 + a·(left + u·dt) − a·dt·u/2. Negative when that
// would not lift the pair clear of the resting depth, whose slop is depth:
// the pair then just closes, rather than hop inside it.
btScalar PartingSpeed(btScalar approach, btScalar acceleration, btScalar distance, btScalar left, btScalar depth,
                      btScalar dt, btScalar elasticity) {
  btScalar energy = 0.5f * approach * approach + acceleration * distance + 0.5f * acceleration * dt * approach;
  btScalar bounce = elasticity * elasticity * energy;
  btScalar kept = bounce - acceleration * left;
  if (energy <= 0 || bounce <= acceleration * depth || kept <= 0) return -1;
  // u² + a·dt·u − 2·kept = 0.
  btScalar root = std::sqrt(acceleration * acceleration * dt * dt + 8 * kept);
  return std::max<btScalar>(0.5f * (root - acceleration * dt), 0);
}

// A point's bounce: decided once, in the sub-step in which its bodies meet,
// from the speed they meet with; none while they stay in touch, also at the
// new points of bodies that roll or rock on each other (inTouch).
void PrepareBounce(btManifoldPoint& point, const btVector3& velocity, const Pair& pair, const Material& material,
                   bool inTouch) {
  const btVector3& normal = point.m_normalWorldOnB;  // from b towards a
  btScalar approach = -normal.dot(velocity);
  btScalar closing = approach - normal.dot(pair.accelerationA - pair.accelerationB) * pair.dt;
  btScalar acceleration = std::max<btScalar>((closing - approach) / pair.dt, 0);
  // The distance between the surfaces, negative where they overlap, and the
  // one Bullet's solver works with: it lets a contact sink by the slop
  // before it pushes back, and lets a pair close by a gap within a sub-step.
  btScalar distance = point.getDistance();
  btScalar solverGap = distance + pair.slop;
  std::uintptr_t state = StateOf(point);
  point.m_combinedRestitution = 0;
  if (!(state & kTouching)) {
    if (closing * pair.dt >= solverGap) {
      state |= kTouching;
      // A pair that meets at less than twice the speed its forces add in
      // one sub-step is coming to rest, not bouncing.
      if (!inTouch && closing > kRestSubSteps * Pressed(pair, normal) * pair.dt && approach > 0) {
        // The split impulse takes out the share ERP of an overlap in this sub-step, and none of a gap.
        btScalar erp = (point.m_contactPointFlags & BT_CONTACT_FLAG_HAS_CONTACT_ERP) ? point.m_contactERP : pair.erp;
        btScalar left = solverGap > 0 ? solverGap : solverGap * (1 - erp);
        btScalar parting =
            PartingSpeed(approach, acceleration, distance, left, pair.slop, pair.dt, material.elasticity);
        // Bullet's solver aims at restitution·approach − gap/dt for a point still apart.
        if (parting >= 0)
          point.m_combinedRestitution = (parting + std::max<btScalar>(solverGap, 0) / pair.dt) / approach;
      }
    }
  } else if (solverGap > 0 && closing < 0) {
    state &= ~kTouching;  // parted: the next meeting bounces again
  }
  SetState(point, state);
}

// The friction of a manifold's points, decided for the manifold as a whole
// so that its points neither differ in their coefficient nor pull in
// different directions, which would turn a sliding body about the normal.
// The speeds the contact must take out in this sub-step, along the normal
// and across it, are in the ratio of the forces it needs: static friction
// holds while the pair's forces ask at most μs of it, and a contact that
// slips stays kinetic until μk could stop it. A contact that the last solve
// held, and that slides at less than a quarter of what static friction
// takes out in a sub-step, is judged by what the forces ask alone: that
// much of the speed across it is what the solver left of its own rounding.
// The pressing is at least what the pair's forces add in the sub-step, so
// that a contact the solver leaves closing slower for a sub-step still holds
// by the weight on it, and with the speed of the contact's bounce added.
// Only a contact that the solver presses in this sub-step, and that the
// pair's own forces or approach press, tells that ratio: one that parts for
// a bounce, or that the bodies beyond it press, as in a stack, keeps its
// state.
void PrepareFriction(btPersistentManifold& manifold, const btVector3* velocities, const Pair& pair,
                     const Material& material) {
  int points = manifold.getNumContacts();
  if (material.frictionless) {
    for (int i = 0; i < points; ++i) manifold.getContactPoint(i).m_combinedFriction = 0;
    return;
  }
  btVector3 across(0, 0, 0), normal(0, 0, 0);
  btScalar closing = 0, distance = 0, parting = 0;
  btScalar normalImpulse = 0;  // of the last solve
  bool slipping = false;
  btVector3 pushedBy = (pair.accelerationA - pair.accelerationB) * pair.dt;
  for (int i = 0; i < points; ++i) {
    const btManifoldPoint& point = manifold.getContactPoint(i);
    btVector3 pushed = velocities[i] + pushedBy;
    btScalar pointClosing = -point.m_normalWorldOnB.dot(pushed);
    across += pushed + point.m_normalWorldOnB * pointClosing;
    normal += point.m_normalWorldOnB;
    closing += pointClosing;
    distance += point.getDistance();
    // The speed at which the point's bounce parts it after the sub-step.
    btScalar approach = -point.m_normalWorldOnB.dot(velocities[i]);
    btScalar gap = std::max<btScalar>(point.getDistance() + pair.slop, 0);
    parting += std::max<btScalar>(point.m_combinedRestitution * approach - gap / pair.dt, 0);
    slipping |= (StateOf(point) & kSlipping) != 0;
    normalImpulse += point.m_appliedImpulse;
  }
  btScalar share = btScalar(1) / static_cast<btScalar>(points);
  across *= share;
  closing *= share;
  distance *= share;
  parting *= share;
  normal.normalize();
  btScalar acceleration = std::max<btScalar>(-normal.dot(pushedBy) / pair.dt, 0);
  btScalar pressing = std::max(closing - std::max<btScalar>(distance, 0) / pair.dt, acceleration * pair.dt) + parting;
  // Whether the solver will press the contact in this sub-step at all.
  bool meets = closing * pair.dt > std::max<btScalar>(distance + pair.slop, 0);
  btScalar sliding = across.length();
  btScalar inverseMass = pair.a->getInvMass() + pair.b->getInvMass();
  btScalar weight = inverseMass > 0 ? acceleration * pair.dt / inverseMass : 0;
  bool held = normalImpulse > 0.5f * weight;  // the last solve pressed the contact with its weight
  btVector3 tangentialPush = pushedBy - normal * normal.dot(pushedBy);
  btScalar asked = tangentialPush.length();
  if (meets && pressing > 0.5f * Pressed(pair, normal) * pair.dt) {
    btScalar limit = material.staticFriction * pressing;
    bool rounding = held && (across - tangentialPush).length() < 0.25f * limit;
    if (!slipping && (rounding ? asked : sliding) > limit) {
      slipping = true;
    } else if (slipping && sliding <= material.kineticFriction * pressing) {
      slipping = false;
    }
  }
  btScalar friction = slipping ? material.kineticFriction : material.staticFriction;
  // The directions are a function of the point's normal alone: points with
  // the same normal, as those of a face lying on another, take those of the
  // last point worked out, as they were written.
  const btManifoldPoint* worked = nullptr;
  bool workedAlong = false;  // its directions follow across, else its normal alone
  for (int i = 0; i < points; ++i) {
    btManifoldPoint& point = manifold.getContactPoint(i);
    point.m_combinedFriction = friction;
    const btVector3& pointNormal = point.m_normalWorldOnB;
    if (worked && std::memcmp(&worked->m_normalWorldOnB, &pointNormal, sizeof pointNormal) == 0) {
      if (workedAlong) {
        point.m_lateralFrictionDir1 = worked->m_lateralFrictionDir1;
        point.m_lateralFrictionDir2 = worked->m_lateralFrictionDir2;
      } else {
        // The plane's axes, of which only the three components are written.
        for (int axis = 0; axis < 3; ++axis) {
          point.m_lateralFrictionDir1[axis] = worked->m_lateralFrictionDir1[axis];
          point.m_lateralFrictionDir2[axis] = worked->m_lateralFrictionDir2[axis];
        }
      }
    } else {
      btVector3 along = across - pointNormal * pointNormal.dot(across);
      workedAlong = along.length2() > SIMD_EPSILON;
      if (workedAlong) {
        point.m_lateralFrictionDir1 = along.normalized();
        point.m_lateralFrictionDir2 = point.m_lateralFrictionDir1.cross(pointNormal).normalized();
      } else {
        btPlaneSpace1(pointNormal, point.m_lateralFrictionDir1, point.m_lateralFrictionDir2);
      }
      worked = &point;
    }
    point.m_contactPointFlags |= BT_CONTACT_FLAG_LATERAL_FRICTION_INITIALIZED;
    std::uintptr_t state = StateOf(point);
    SetState(point, slipping ? state | kSlipping : state & ~kSlipping);
  }
}

// What every contact of a solve reads of the world, looked up once.
struct Solve {
  const Material& material;
  btScalar dt;
  btScalar slop;
  btScalar erp;  // of a contact without its own
};

// Gives the contacts of a manifold their bounce and friction for the sub-step.
void PrepareManifold(btPersistentManifold& manifold, const Solve& solve) {
  int points = manifold.getNumContacts();
  if (points == 0) return;
  const btRigidBody* a = btRigidBody::upcast(manifold.getBody0());
  const btRigidBody* b = btRigidBody::upcast(manifold.getBody1());
  if (!a || !b || (!IsMoving(*a) && !IsMoving(*b))) return;
  Pair pair{a,          b,        a->getTotalForce() * a->getInvMass(), b->getTotalForce() * b->getInvMass(), solve.dt,
            solve.slop, solve.erp};
  bool inTouch = false;
  for (int j = 0; j < points; ++j) inTouch |= (StateOf(manifold.getContactPoint(j)) & kTouching) != 0;
  // The relative velocity of each point, read by both decisions.
  btVector3 velocities[MANIFOLD_CACHE_SIZE];
  for (int j = 0; j < points; ++j) velocities[j] = RelativeVelocity(manifold.getContactPoint(j), pair);
  for (int j = 0; j < points; ++j) {
    PrepareBounce(manifold.getContactPoint(j), velocities[j], pair, solve.material, inTouch);
  }
  PrepareFriction(manifold, velocities, pair, solve.material);
}

}  // namespace

void InstallContactHooks() { gContactDestroyedCallback = ContactDestroyed; }

void ContactSolver::convertContacts(btPersistentManifold** manifolds, int numManifolds,
                                    const btContactSolverInfo& info) {
  // Each manifold's bounce and friction are decided just before Bullet
  // turns its points into rows, while the points are in the cache.
  bool prepare = info.m_timeStep > 0;
  const btContactSolverInfo& settings = world_->dynamics.getSolverInfo();
  Solve solve{MaterialOf(*world_, 0, 0), info.m_timeStep, settings.m_linearSlop, settings.m_erp2};
  // The manifolds lie apart in memory, where the processor cannot guess them.
  bool prefetch = static_cast<std::size_t>(numManifolds) >= kPrefetchFrom;
  for (int i = 0; i < numManifolds; ++i) {
    if (prefetch && i + 2 < numManifolds) Prefetch(manifolds[i + 2], sizeof(btPersistentManifold));
    if (prepare) PrepareManifold(*manifolds[i], solve);
    convertContact(manifolds[i], info);
  }
}

void ContactSolver::Reset() {
  m_tmpSolverBodyPool.resizeNoInitialize(0);
  m_tmpSolverContactConstraintPool.resizeNoInitialize(0);
  m_tmpSolverNonContactConstraintPool.resizeNoInitialize(0);
  m_tmpSolverContactFrictionConstraintPool.resizeNoInitialize(0);
  m_tmpSolverContactRollingFrictionConstraintPool.resizeNoInitialize(0);
  m_orderTmpConstraintPool.resizeNoInitialize(0);
  m_orderNonContactConstraintPool.resizeNoInitialize(0);
  m_orderFrictionConstraintPool.resizeNoInitialize(0);
  m_tmpConstraintSizesPool.resizeNoInitialize(0);
}

btScalar ContactSolver::solveSingleIteration(int iteration, btCollisionObject** bodies, int numBodies,
                                             btPersistentManifold** manifolds, int numManifolds,
                                             btTypedConstraint** constraints, int numConstraints,
                                             const btContactSolverInfo& info, btIDebugDraw* debugDrawer) {
  btScalar residual = btSequentialImpulseConstraintSolver::solveSingleIteration(
      iteration, bodies, numBodies, manifolds, numManifolds, constraints, numConstraints, info, debugDrawer);
  // Each contact's friction rows follow those of the contact before, so
  // walking the contacts visits the friction rows in their order while
  // reading only the rows of contacts left without impulse.
  int contacts = m_tmpSolverContactConstraintPool.size();
  int frictions = m_tmpSolverContactFrictionConstraintPool.size();
  for (int i = 0; i < contacts; ++i) {
    const btSolverConstraint& contact = m_tmpSolverContactConstraintPool[i];
    if (contact.m_appliedImpulse > 0) continue;
    int end = i + 1 < contacts ? m_tmpSolverContactConstraintPool[i + 1].m_frictionIndex : frictions;
    for (int j = contact.m_frictionIndex; j < end; ++j) {
      btSolverConstraint& friction = m_tmpSolverContactFrictionConstraintPool[j];
      assert(friction.m_frictionIndex == i);
      if (friction.m_appliedImpulse == 0) continue;
      friction.m_lowerLimit = 0;
      friction.m_upperLimit = 0;
      btScalar change = resolveSingleConstraintRowGeneric(m_tmpSolverBodyPool[friction.m_solverBodyIdA],
                                                          m_tmpSolverBodyPool[friction.m_solverBodyIdB], friction);
      residual = std::max(residual, change * change);
    }
  }
  return residual;
}

}  // namespace newton
