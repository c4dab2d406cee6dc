// The scene through the physics library: the floor is a static box, every
// box gets the force-and-torque callback that applies gravity and the
// transform callback, and all else stays at the library's defaults.
#include "bench/scene/newton_scene.h"

namespace bench {
namespace {

// The library's callbacks carry no context of their own; the scene being
// stepped is one at a time.
StepEvents* stepEvents = nullptr;

void ApplyGravity(const NewtonBody* body) {
  ++stepEvents->forceCallbacks;
  const float force[3] = {0.0f, kGravity * kBoxMass, 0.0f};
  NewtonBodyAddForce(body, force);
}

void Transform(const NewtonBody*, const dFloat* matrix) {
  ++stepEvents->transformCallbacks;
  stepEvents->heightSum += matrix[13];
}

}  // namespace

NewtonScene::NewtonScene(int count, bool drop) : world_(NewtonCreate(nullptr, nullptr)) {
  NewtonCollision* floorShape = NewtonCreateBox(world_, kFloorSide, kFloorThickness, kFloorSide, nullptr);
  NewtonBody* floor = NewtonCreateBody(world_, floorShape);
  float matrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, -0.5f * kFloorThickness, 0, 1};
  NewtonBodySetMatrix(floor, matrix);
  NewtonReleaseCollision(world_, floorShape);

  NewtonCollision* box = NewtonCreateBox(world_, kBoxSide, kBoxSide, kBoxSide, nullptr);
  for (int i = 0; i < count; ++i) {
    Position at = drop ? DropPosition(i, count) : StackPosition(i);
    NewtonBody* body = NewtonCreateBody(world_, box);
    matrix[12] = at.x;
    matrix[13] = at.y;
    matrix[14] = at.z;
    NewtonBodySetMatrix(body, matrix);
    NewtonBodySetMassMatrix(body, kBoxMass, kBoxInertia, kBoxInertia, kBoxInertia);
    NewtonBodySetForceAndTorqueCallback(body, ApplyGravity);
    NewtonBodySetTransformCallback(body, Transform);
  }
  NewtonReleaseCollision(world_, box);
}

NewtonScene::~NewtonScene() { NewtonDestroy(world_); }

StepEvents NewtonScene::Step() {
  StepEvents events;
  stepEvents = &events;
  NewtonUpdate(world_, kStep);
  stepEvents = nullptr;
  return events;
}

}  // namespace bench
