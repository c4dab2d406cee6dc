// Collision shapes: the null shape, spheres and exact ellipsoids, boxes, the
// convex wrapper that places a shape by an offset, and shape references.
#include <BulletCollision/CollisionShapes/btBoxShape.h>
#include <BulletCollision/CollisionShapes/btConvexInternalShape.h>
#include <BulletCollision/CollisionShapes/btEmptyShape.h>
#include <BulletCollision/CollisionShapes/btSphereShape.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>

#include "platform/newton/allocation.h"
#include "platform/newton/math_functions.h"
#include "platform/newton/shape.h"
#include "platform/newton/world.h"

namespace newton {
namespace {

// An exact ellipsoid. Its support point in direction v is C²v/|Cv| with C the
// diagonal of the radii; Bullet's margin is taken off along v, which leaves
// a convex core as long as the margin stays below the smallest radius of
// curvature, so that core plus margin is the ellipsoid itself.
class EllipsoidShape final : public btConvexInternalShape {
 public:
  explicit EllipsoidShape(const btVector3& radii) : radii_(radii) {
    m_shapeType = CUSTOM_CONVEX_SHAPE_TYPE;
    btScalar smallest = radii.x() < radii.y() ? std::min(radii.x(), radii.z()) : std::min(radii.y(), radii.z());
    btScalar largest = radii.x() > radii.y() ? std::max(radii.x(), radii.z()) : std::max(radii.y(), radii.z());
    m_collisionMargin = std::min(btScalar(0.04), btScalar(0.5) * smallest * smallest / largest);
  }

  btVector3 localGetSupportingVertexWithoutMargin(const btVector3& direction) const override {
    btVector3 scaled = radii_ * direction;
    btScalar length = scaled.length();
    btScalar directionLength = direction.length();
    if (length < SIMD_EPSILON || directionLength < SIMD_EPSILON) return btVector3(radii_.x() - m_collisionMargin, 0, 0);
    return radii_ * scaled / length - direction * (m_collisionMargin / directionLength);
  }

  void batchedUnitVectorGetSupportingVertexWithoutMargin(const btVector3* directions, btVector3* supports,
                                                         int count) const override {
    for (int i = 0; i < count; ++i) supports[i] = localGetSupportingVertexWithoutMargin(directions[i]);
  }

  void getAabb(const btTransform& transform, btVector3& aabbMin, btVector3& aabbMax) const override {
    const btMatrix3x3& basis = transform.getBasis();
    btVector3 extent;
    for (int axis = 0; axis < 3; ++axis) extent[axis] = (basis[axis] * radii_).length();
    aabbMin = transform.getOrigin() - extent;
    aabbMax = transform.getOrigin() + extent;
  }

  void calculateLocalInertia(btScalar mass, btVector3& inertia) const override {
    btVector3 squares = radii_ * radii_;
    inertia = btVector3(squares.y() + squares.z(), squares.x() + squares.z(), squares.x() + squares.y()) * (mass / 5);
  }

  void setMargin(btScalar) override {}  // the margin is part of the exact shape
  const char* getName() const override { return "Ellipsoid"; }

 private:
  btVector3 radii_;
};

// A convex shape placed in the body's frame by a transform. Unlike a
// compound it stays convex, so continuous collision keeps working.
class OffsetConvexShape final : public btConvexInternalShape {
 public:
  OffsetConvexShape(btConvexShape* child, const btTransform& offset) : child_(child), offset_(offset) {
    m_shapeType = CUSTOM_CONVEX_SHAPE_TYPE;
  }

  btVector3 localGetSupportingVertexWithoutMargin(const btVector3& direction) const override {
    btVector3 local = direction * offset_.getBasis();  // the transpose turns the direction into the child's frame
    return offset_(child_->localGetSupportingVertexWithoutMargin(local));
  }

  void batchedUnitVectorGetSupportingVertexWithoutMargin(const btVector3* directions, btVector3* supports,
                                                         int count) const override {
    for (int i = 0; i < count; ++i) supports[i] = localGetSupportingVertexWithoutMargin(directions[i]);
  }

  void getAabb(const btTransform& transform, btVector3& aabbMin, btVector3& aabbMax) const override {
    child_->getAabb(transform * offset_, aabbMin, aabbMax);
  }

  void calculateLocalInertia(btScalar mass, btVector3& inertia) const override {
    child_->calculateLocalInertia(mass, inertia);
  }

  btScalar getMargin() const override { return child_->getMargin(); }
  void setMargin(btScalar) override {}
  const char* getName() const override { return "Offset"; }

 private:
  btConvexShape* child_;
  btTransform offset_;
};

// Registers a new shape with its world, which frees it at the latest when it is destroyed.
NewtonCollision* Register(NewtonWorld& world, NewtonCollision* collision) {
  // A body finds its shape through the Bullet shape it is given.
  collision->Shape()->setUserPointer(collision);
  collision->world = &world;
  collision->slot = world.shapes.size();
  world.shapes.push_back(collision);
  return collision;
}

// Reads the offset matrix; false when it cannot be used.
bool ReadOffset(const dFloat* matrix, NewtonCollision& collision) {
  if (!matrix) return true;
  return ReadMatrix(matrix, collision.offset);
}

void PlaceByOffset(NewtonCollision& collision, const dFloat* matrix) {
  if (matrix) collision.placed = MakeOffsetShape(collision.centred.get(), collision.offset);
}

float ClampSize(float size) { return std::clamp(size, kMinimumSize, kMaximumSize); }

}  // namespace

std::unique_ptr<btConvexShape> MakeOffsetShape(btConvexShape* child, const btTransform& offset) {
  return std::make_unique<OffsetConvexShape>(child, offset);
}

void RetainShape(NewtonCollision& collision) { ++collision.bodyReferences; }

void ReleaseShape(NewtonCollision& collision) {
  --collision.bodyReferences;
  if (collision.bodyReferences == 0 && !collision.heldByProgram) FreeShape(&collision);
}

void FreeShape(NewtonCollision* collision) {
  // The list's order does not matter, so the last shape takes the freed
  // one's place rather than the list being searched and shifted.
  auto& shapes = collision->world->shapes;
  NewtonCollision* last = shapes.back();
  shapes[collision->slot] = last;
  last->slot = collision->slot;
  shapes.pop_back();
  delete collision;
}

}  // namespace newton

using namespace newton;

extern "C" {

NewtonCollision* NewtonCreateNull(const NewtonWorld* world) {
  NewtonWorld* live = LiveWorld(world);
  if (!live) return nullptr;
  try {
    auto collision = std::make_unique<NewtonCollision>();
    collision->empty = std::make_unique<btEmptyShape>();
    ReserveOneMore(live->shapes);
    return Register(*live, collision.release());
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

NewtonCollision* NewtonCreateSphere(const NewtonWorld* world, dFloat radiusX, dFloat radiusY, dFloat radiusZ,
                                    const dFloat* offsetMatrix) {
  NewtonWorld* live = LiveWorld(world);
  if (!live || !IsFinite(radiusX) || !IsFinite(radiusY) || !IsFinite(radiusZ)) return nullptr;
  try {
    auto collision = std::make_unique<NewtonCollision>();
    if (!ReadOffset(offsetMatrix, *collision)) return nullptr;
    btVector3 radii(ClampSize(radiusX), ClampSize(radiusY), ClampSize(radiusZ));
    if (radii.x() == radii.y() && radii.y() == radii.z()) {
      collision->centred = std::make_unique<btSphereShape>(radii.x());
    } else {
      collision->centred = std::make_unique<EllipsoidShape>(radii);
    }
    collision->smallestHalfExtent = radii[radii.minAxis()];
    PlaceByOffset(*collision, offsetMatrix);
    ReserveOneMore(live->shapes);
    return Register(*live, collision.release());
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

NewtonCollision* NewtonCreateBox(const NewtonWorld* world, dFloat dx, dFloat dy, dFloat dz,
                                 const dFloat* offsetMatrix) {
  NewtonWorld* live = LiveWorld(world);
  if (!live || !IsFinite(dx) || !IsFinite(dy) || !IsFinite(dz)) return nullptr;
  try {
    auto collision = std::make_unique<NewtonCollision>();
    if (!ReadOffset(offsetMatrix, *collision)) return nullptr;
    btVector3 halfExtents(ClampSize(dx) / 2, ClampSize(dy) / 2, ClampSize(dz) / 2);
    collision->centred = std::make_unique<btBoxShape>(halfExtents);
    collision->smallestHalfExtent = halfExtents[halfExtents.minAxis()];
    PlaceByOffset(*collision, offsetMatrix);
    ReserveOneMore(live->shapes);
    return Register(*live, collision.release());
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void NewtonReleaseCollision(const NewtonWorld* world, const NewtonCollision* collision) {
  NewtonCollision* shape = Mutable(collision);
  if (!world || !shape || shape->world != world || !shape->heldByProgram) return;
  shape->heldByProgram = false;
  if (shape->bodyReferences == 0) FreeShape(shape);
}

}  // extern "C"
