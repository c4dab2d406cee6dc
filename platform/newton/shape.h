// Collision shapes: the library's shape behind NewtonCollision, with its
// offset, and the references that bodies and the program hold on it.
#pragma once

#include <BulletCollision/CollisionShapes/btCollisionShape.h>
#include <BulletCollision/CollisionShapes/btConvexShape.h>
#include <LinearMath/btTransform.h>

#include <cstddef>
#include <memory>

#include "physics/newton.h"

namespace newton {

inline constexpr float kMinimumSize = 0.001f;
// Larger shapes overflow the collision arithmetic of bodies that touch them.
inline constexpr float kMaximumSize = 10000.0f;

}  // namespace newton

struct NewtonCollision {
  NewtonWorld* world = nullptr;
  // The shape in its own frame; null for the null shape, which uses empty.
  std::unique_ptr<btConvexShape> centred;
  std::unique_ptr<btCollisionShape> empty;
  // The centred shape moved by the offset matrix, when there is one.
  std::unique_ptr<btConvexShape> placed;
  btTransform offset = btTransform::getIdentity();
  float smallestHalfExtent = 0;
  std::size_t slot = 0;  // index in the world's list of shapes
  int bodyReferences = 0;
  bool heldByProgram = true;

  btCollisionShape* Shape() const {
    if (placed) return placed.get();
    if (centred) return centred.get();
    return empty.get();
  }
};

namespace newton {

inline NewtonCollision* Mutable(const NewtonCollision* collision) { return const_cast<NewtonCollision*>(collision); }

void RetainShape(NewtonCollision& collision);
// Frees the shape once neither a body nor the program holds it.
void ReleaseShape(NewtonCollision& collision);
void FreeShape(NewtonCollision* collision);
std::unique_ptr<btConvexShape> MakeOffsetShape(btConvexShape* child, const btTransform& offset);

}  // namespace newton
