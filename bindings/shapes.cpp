// Material groups and their pair defaults, and the collision shapes: null,
// sphere and box, each with or without an offset matrix.
#include <cstdint>
#include <type_traits>

#include "bindings/arguments.h"
#include "bindings/handlers.h"
#include "bindings/handles.h"
#include "bindings/records.h"
#include "recorder/recorder.h"

namespace kinetarium::script {
namespace {

// Turns script calls on material groups and collision shapes into library calls. Each call looks
// up its world id, and an id that names no live world makes it do nothing, or return 0 where it
// has a result. The templates hold the shared argument patterns, and most of the named functions
// only pick a library function for one. A new shape passes from the library through ReturnShape,
// which issues its id, to the recorder; a release undoes both the shape and the id.
template <int (*query)(const NewtonWorld*)>
void WorldQuery(CallFrame& frame, Arguments<1> args) {
  NewtonWorld* world = FindWorld(args.Int(1));
  frame.ReturnInt(world ? query(world) : 0);
}

// The pair defaults take a world, two group ids and one value.
template <typename Value, void (*apply)(const NewtonWorld*, int, int, Value)>
void PairDefault(CallFrame&, Arguments<4> args) {
  NewtonWorld* world = FindWorld(args.Int(1));
  if (!world) return;
  // Value decides how argument 4 is read: as a real for softness and elasticity, as an integer for
  // the two collision settings.
  if constexpr (std::is_same_v<Value, dFloat>) {
    apply(world, args.Int(2), args.Int(3), args.Real(4));
  } else {
    apply(world, args.Int(2), args.Int(3), args.Int(4));
  }
}

// Issues an id for a new shape of the world and returns it; a shape the
// table has no room for is released again.
std::int32_t ReturnShape(CallFrame& frame, std::int32_t worldId, NewtonWorld* world, NewtonCollision* shape) {
  std::int32_t id = shape ? IssueId(ObjectKind::kCollision, shape, nullptr, worldId) : 0;
  // A full table gives 0 for a shape that does exist; without an id, no script call could name it
  // to release it.
  if (shape && !id) ::NewtonReleaseCollision(world, shape);
  frame.ReturnInt(id);
  return id;
}

constexpr float kNoSize[3] = {0, 0, 0};

using ShapeFunction = NewtonCollision* (*)(const NewtonWorld*, dFloat, dFloat, dFloat, const dFloat*);

// world, x, y, z, and with an offset a 4 by 4 matrix last, copied into
// the scratch matrix and handed to the library from there.
template <ShapeFunction create, recorder::ShapeKind kind, bool withOffset>
void CreateShape(CallFrame& frame, Arguments<withOffset ? 5 : 4> args) {
  std::int32_t worldId = args.Int(1);
  NewtonWorld* world = FindWorld(worldId);
  if (!world) return frame.ReturnInt(0);
  const float* offset = nullptr;
  if constexpr (withOffset) {
    // Read only once the world is known to be live, so a call with a stale world id leaves the
    // scratch matrix, which NewtonGetCallbackMatrix also returns, as it was.
    args.Matrix(5, pluginState.scratchMatrix);
    offset = pluginState.scratchMatrix;
  }
  float size[3] = {args.Real(2), args.Real(3), args.Real(4)};
  std::int32_t id = ReturnShape(frame, worldId, world, create(world, size[0], size[1], size[2], offset));
  recorder::OnShapeCreated(worldId, id, kind, size, offset);
}

}  // namespace

void NewtonMaterialGetDefaultGroupID(CallFrame& frame, Arguments<1> args) {
  WorldQuery<::NewtonMaterialGetDefaultGroupID>(frame, args);
}
void NewtonMaterialCreateGroupID(CallFrame& frame, Arguments<1> args) {
  WorldQuery<::NewtonMaterialCreateGroupID>(frame, args);
}

void NewtonMaterialDestroyAllGroupID(CallFrame&, Arguments<1> args) {
  if (NewtonWorld* world = FindWorld(args.Int(1))) ::NewtonMaterialDestroyAllGroupID(world);
}

void NewtonMaterialSetDefaultSoftness(CallFrame& frame, Arguments<4> args) {
  PairDefault<dFloat, ::NewtonMaterialSetDefaultSoftness>(frame, args);
}
void NewtonMaterialSetDefaultElasticity(CallFrame& frame, Arguments<4> args) {
  PairDefault<dFloat, ::NewtonMaterialSetDefaultElasticity>(frame, args);
}
void NewtonMaterialSetDefaultCollidable(CallFrame& frame, Arguments<4> args) {
  PairDefault<int, ::NewtonMaterialSetDefaultCollidable>(frame, args);
}
void NewtonMaterialSetContinuousCollisionMode(CallFrame& frame, Arguments<4> args) {
  PairDefault<int, ::NewtonMaterialSetContinuousCollisionMode>(frame, args);
}

// Friction takes two real values for a pair, one more than PairDefault passes on, so it calls the
// library itself.
void NewtonMaterialSetDefaultFriction(CallFrame&, Arguments<5> args) {
  if (NewtonWorld* world = FindWorld(args.Int(1))) {
    ::NewtonMaterialSetDefaultFriction(world, args.Int(2), args.Int(3), args.Real(4), args.Real(5));
  }
}

void NewtonCreateNull(CallFrame& frame, Arguments<1> args) {
  std::int32_t worldId = args.Int(1);
  NewtonWorld* world = FindWorld(worldId);
  if (!world) return frame.ReturnInt(0);
  std::int32_t id = ReturnShape(frame, worldId, world, ::NewtonCreateNull(world));
  recorder::OnShapeCreated(worldId, id, recorder::ShapeKind::kNull, kNoSize, nullptr);
}

void NewtonCreateSphere(CallFrame& frame, Arguments<4> args) {
  CreateShape<::NewtonCreateSphere, recorder::ShapeKind::kSphere, false>(frame, args);
}
void NewtonCreateSphereByOffset(CallFrame& frame, Arguments<5> args) {
  CreateShape<::NewtonCreateSphere, recorder::ShapeKind::kSphere, true>(frame, args);
}
void NewtonCreateBox(CallFrame& frame, Arguments<4> args) {
  CreateShape<::NewtonCreateBox, recorder::ShapeKind::kBox, false>(frame, args);
}
void NewtonCreateBoxByOffset(CallFrame& frame, Arguments<5> args) {
  CreateShape<::NewtonCreateBox, recorder::ShapeKind::kBox, true>(frame, args);
}

void NewtonReleaseCollision(CallFrame&, Arguments<2> args) {
  std::int32_t worldId = args.Int(1);
  std::int32_t shapeId = args.Int(2);
  NewtonWorld* world = FindWorld(worldId);
  // A live shape of another world counts as not found, so a shape is released only through the
  // world it was issued for.
  NewtonCollision* shape = FindCollisionOf(worldId, shapeId);
  if (!world || !shape) return;
  ::NewtonReleaseCollision(world, shape);
  // Withdrawing raises the slot's generation, so a second release with the same id finds nothing.
  // After id 1 (slot 0, generation 0) is withdrawn, that slot's next id is (1 << 20) | 1 =
  // 1048577.
  WithdrawId(shapeId);
}

}  // namespace kinetarium::script
