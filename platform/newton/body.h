// Rigid bodies: the library's body behind NewtonBody, what the program set
// on it apart from what its sub-steps keep, and the operations on a body
// that the files of the library share.
#pragma once

#include <BulletCollision/CollisionShapes/btConvexShape.h>
#include <BulletDynamics/Dynamics/btRigidBody.h>
#include <LinearMath/btTransform.h>
#include <LinearMath/btVector3.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "physics/newton.h"
#include "platform/newton/broadphase.h"
#include "platform/newton/pages.h"

namespace newton {

inline constexpr float kMinimumMass = 0.001f;
inline constexpr float kMinimumInertia = 0.001f;
inline constexpr float kDefaultLinearDamping = 0.1f;

// A vector kept as its three floats, without the fourth that btVector3 pads
// itself with; it turns into a btVector3 where it is computed with.
struct PackedVector {
  float m_floats[3] = {0, 0, 0};

  PackedVector() = default;
  PackedVector(btScalar x, btScalar y, btScalar z) : m_floats{x, y, z} {}
  PackedVector(const btVector3& vector) : m_floats{vector.x(), vector.y(), vector.z()} {}
  operator btVector3() const { return btVector3(m_floats[0], m_floats[1], m_floats[2]); }

  float& operator[](int axis) { return m_floats[axis]; }
  float operator[](int axis) const { return m_floats[axis]; }
  float x() const { return m_floats[0]; }
  float y() const { return m_floats[1]; }
  float z() const { return m_floats[2]; }
  void setZero() { m_floats[0] = m_floats[1] = m_floats[2] = 0; }
  bool fuzzyZero() const { return btVector3(*this).fuzzyZero(); }
  PackedVector& operator+=(const btVector3& other) { return *this = btVector3(*this) + other; }
};

// A transform kept as the twelve floats that matter: the rows of its basis
// and its origin.
struct PackedTransform {
  PackedVector rows[3];
  PackedVector origin;

  PackedTransform(const btTransform& transform)
      : rows{transform.getBasis()[0], transform.getBasis()[1], transform.getBasis()[2]},
        origin(transform.getOrigin()) {}
  operator btTransform() const {
    const PackedVector* r = rows;
    return btTransform(btMatrix3x3(r[0][0], r[0][1], r[0][2], r[1][0], r[1][1], r[1][2], r[2][0], r[2][1], r[2][2]),
                       origin);
  }
  btVector3 getOrigin() const { return origin; }

  // Whether the transform is this one, compared as btTransform compares.
  friend bool operator==(const btTransform& transform, const PackedTransform& packed) {
    return transform == static_cast<btTransform>(packed);
  }
};

// What the program set on a body; only its calls change it.
struct BodySettings {
  void* userData = nullptr;
  NewtonSetTransform transformCallback = nullptr;
  NewtonBodyDestructor destructorCallback = nullptr;
  NewtonBodyActivationState activationCallback = nullptr;
  NewtonApplyForceAndTorque forceCallback = nullptr;

  // A static body has mass 0.
  float mass = 0;
  PackedVector inertia{0, 0, 0};
  PackedVector centreOfMass{0, 0, 0};

  // The linear damping is kept in the rigid body's own field for it, which
  // only Bullet's damping pass reads; the library damps the bodies itself.
  PackedVector angularDamping{0.1f, 0.1f, 0.1f};
  bool continuous = false;
  bool coriolis = false;
  bool jointRecursiveCollision = true;

  bool autoFreeze = true;
  float freezeSpeed2 = 0.01f;
  float freezeOmega2 = 0.01f;
  int freezeFrames = 10;  // frames of the lowest sub-step rate, whatever the world's
};

// What the sub-steps keep of a body from one to the next.
struct BodyStepState {
  // The force and torque sums of the sub-step, filled by the force callback.
  PackedVector force{0, 0, 0};
  PackedVector torque{0, 0, 0};

  // The factors that the damping leaves of the speeds over a sub-step of
  // dampingStep seconds; worked out again when the sub-step or the damping
  // changes, since the power function is costly beside the rest of a body's
  // sub-step.
  btScalar dampingStep = 0;
  btScalar linearFactor = 1;
  PackedVector angularFactor{1, 1, 1};

  btScalar restTime = 0;  // seconds of consecutive sub-steps under the thresholds

  PackedTransform reportedTransform = btTransform::getIdentity();    // the last transform event's
  PackedTransform transformBeforeStep = btTransform::getIdentity();  // of the centre of mass
  PackedVector velocityAfterStep{0, 0, 0};                           // after the last sub-step the body took part in
  PackedVector omegaAfterStep{0, 0, 0};
};

// A rigid body that lives in its owner's own storage, built with the owner
// and ended with it; used like a pointer to it.
class InPlaceRigidBody {
 public:
  explicit InPlaceRigidBody(const btRigidBody::btRigidBodyConstructionInfo& info) { new (storage_) btRigidBody(info); }
  ~InPlaceRigidBody() { get()->~btRigidBody(); }
  InPlaceRigidBody(const InPlaceRigidBody&) = delete;
  InPlaceRigidBody& operator=(const InPlaceRigidBody&) = delete;

  // As a pointer held by the owner: constness of the owner is not passed on.
  btRigidBody* get() const {
    return std::launder(reinterpret_cast<btRigidBody*>(const_cast<unsigned char*>(storage_)));
  }
  btRigidBody* operator->() const { return get(); }
  btRigidBody& operator*() const { return *get(); }

 private:
  alignas(btRigidBody) unsigned char storage_[sizeof(btRigidBody)];
};

}  // namespace newton

struct NewtonBody {
  explicit NewtonBody(const btRigidBody::btRigidBodyConstructionInfo& info) : rigid(info) {}
  ~NewtonBody() { ReplaceShape(nullptr, false); }
  NewtonBody(const NewtonBody&) = delete;
  NewtonBody& operator=(const NewtonBody&) = delete;

  // Gives the rigid body its shape, which the body owns when `owned`, and
  // frees the one it owned before.
  void ReplaceShape(btCollisionShape* shape, bool owned) {
    btCollisionShape* previous = ownsShape ? rigid->getCollisionShape() : nullptr;
    if (shape) rigid->setCollisionShape(shape);
    ownsShape = owned;
    delete previous;
  }

  // The rigid body lives in the body, so that with the bodies of a world's
  // arena the rigid bodies that Bullet walks lie side by side.
  newton::InPlaceRigidBody rigid;
  NewtonWorld* world = nullptr;
  // Index in the world's list of bodies, which keeps them in creation order.
  std::uint32_t slot = 0;
  int nonStaticIndex = -1;  // index in Bullet's list of non-static bodies, or -1

  // Next to the rigid body, since every pass over the bodies reads both.
  bool inSimulation = false;  // added to Bullet's world
  bool pending = false;       // created during a sub-step, added after it
  bool outside = false;       // left the world box
  bool destroyed = false;
  // The rigid body's shape is the body's own: its shape moved so that the
  // centre of mass is Bullet's body origin, when the centre of mass is not
  // at the body's origin.
  bool ownsShape = false;

  newton::BodySettings settings;
  newton::BodyStepState step;
  union {
    // The broadphase proxy's storage while the body is in Bullet's world.
    alignas(btDbvtProxy) unsigned char proxyStorage[sizeof(btDbvtProxy)];
    // Once the body is destroyed, and so out of Bullet's world: the next
    // body destroyed in the world's list of the dead.
    NewtonBody* nextDead;
  };

  bool IsDynamic() const { return settings.mass > 0; }
  // The program's shape of the body, which each of its Bullet shapes points to.
  NewtonCollision* Collision() const {
    return static_cast<NewtonCollision*>(rigid->getCollisionShape()->getUserPointer());
  }
};

namespace newton {

// The storage of a world's bodies: blocks of many, each larger than the one
// before, so that the bodies lie together in creation order; the place of a
// freed body goes to the next body created. The freed places are linked
// through their own storage, so that the arena keeps nothing per body.
class BodyArena {
 public:
  BodyArena() = default;
  ~BodyArena();
  BodyArena(const BodyArena&) = delete;
  BodyArena& operator=(const BodyArena&) = delete;

  // Throws std::bad_alloc when memory runs out.
  void* Allocate();
  void Release(void* place);

 private:
  struct alignas(NewtonBody) Place {
    unsigned char bytes[sizeof(NewtonBody)];
  };
  static constexpr std::size_t kFirstBlock = 8;
  // The largest block is a mapping of its own, so that a world of many
  // bodies has its memory backed a block at a time.
  static constexpr std::size_t kLargestBlock = kMappedBlock / sizeof(Place);

  std::vector<Place*> blocks_;
  void* free_ = nullptr;       // the freed places, each holding the next's address
  std::size_t used_ = 0;       // places handed out of the last block
  std::size_t blockSize_ = 0;  // places in the last block
};

// A walk of many bodies asks for the memory of the one kAhead places
// ahead, so that it does not wait for memory at each body; a walk of fewer
// than kPrefetchFrom finds them in the cache and does without.
inline constexpr std::size_t kAhead = 6;
// The same for a walk that does little with each body.
inline constexpr std::size_t kFarAhead = 16;
inline constexpr std::size_t kPrefetchFrom = 2048;
inline void Prefetch(const void* object, std::size_t size) {
  const char* bytes = static_cast<const char*>(object);
  for (std::size_t offset = 0; offset < size; offset += 64) __builtin_prefetch(bytes + offset);
}

inline NewtonBody* Mutable(const NewtonBody* body) { return const_cast<NewtonBody*>(body); }
// A body that is alive, or null.
inline NewtonBody* LiveBody(const NewtonBody* body) { return body && !body->destroyed ? Mutable(body) : nullptr; }

// Placement: the transform of the body's origin, which Bullet keeps at the
// centre of mass, and the shape moved to the centre of mass.
btTransform OriginTransform(const NewtonBody& body);
void PlaceBody(NewtonBody& body, const btTransform& origin);
// Gives the body the collision, with its shape moved to the centre of mass;
// false, with nothing changed, when memory runs out.
bool RefreshShape(NewtonBody& body, NewtonCollision& collision) noexcept;

// Membership of Bullet's world and activity.
void UpdateMembership(NewtonBody& body);
void UpdateState(NewtonBody& body);
void RemoveFromSimulation(NewtonBody& body);
void AddToSimulation(NewtonBody& body);
inline bool IsActive(const NewtonBody& body) { return body.inSimulation && body.IsDynamic() && body.rigid->isActive(); }
void ReportActivity(NewtonBody& body);
void Wake(NewtonBody& body);
void Freeze(NewtonBody& body);
bool OverlapsWorld(const NewtonBody& body);

// Lifetime: the body leaves every list at once and is freed when its world
// settles.
void DestroyBody(NewtonBody& body);

// Continuous collision.
void ApplyContinuousCollision(NewtonBody& body);
btVector3 ShapeCentre(const NewtonBody& body);

}  // namespace newton
