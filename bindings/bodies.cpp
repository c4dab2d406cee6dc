// Body lifecycle, matrices, mass and inertia, and the body's world. Every
// matrix passes through the scratch matrix and stays there; the setters are
// in bindings/body_arrays.h.
#include <cstdint>

#include "bindings/arguments.h"
#include "bindings/handlers.h"
#include "bindings/handles.h"
#include "bindings/records.h"
#include "recorder/recorder.h"

namespace kinetarium::script {
void NewtonCreateBody(CallFrame& frame, Arguments<2> args) {
  std::int32_t worldId = args.Int(1);
  std::int32_t shapeId = args.Int(2);
  // A shape of the world names a live world too: one look-up checks both.
  HandleSlot* shapeSlot = FindSlot(shapeId, ObjectKind::kCollision);
  if (!shapeSlot || shapeSlot->worldId != worldId) return frame.ReturnInt(0);
  NewtonWorld* world = WorldOf(*shapeSlot);
  auto* shape = static_cast<NewtonCollision*>(shapeSlot->object);
  // The record first: memory that runs out for it leaves no body behind.
  BodyRecord* record = NewBodyRecord();
  NewtonBody* body = ::NewtonCreateBody(world, shape);
  if (!body) {
    DeleteBodyRecord(record);
    return frame.ReturnInt(0);
  }
  std::int32_t id = IssueId(ObjectKind::kBody, body, record, worldId);
  if (!id) {
    ::NewtonDestroyBody(world, body);
    DeleteBodyRecord(record);
    return frame.ReturnInt(0);
  }
  record->id = id;
  // The record goes on the body before the host sees the id: returning the
  // result may run out of memory, and then the body must still find it.
  ::NewtonBodySetUserData(body, record);
  recorder::OnBodyCreated(worldId, id, shapeId);
  frame.ReturnInt(id);
}

void NewtonDestroyBody(CallFrame&, Arguments<2> args) {
  std::int32_t worldId = args.Int(1);
  std::int32_t bodyId = args.Int(2);
  // A body of the world names a live world too: one look-up checks both.
  HandleSlot* slot = FindSlot(bodyId, ObjectKind::kBody);
  if (!slot || slot->worldId != worldId || slot->dying) return;
  NewtonWorld* world = WorldOf(*slot);
  // The record stays valid while the library raises the destructor event; a
  // handler that destroys the body again finds it dying and does nothing.
  slot->dying = true;
  ::NewtonDestroyBody(world, static_cast<NewtonBody*>(slot->object));
  WithdrawBodyId(bodyId);
}

void NewtonBodyGetMatrix(CallFrame&, Arguments<2> args) {
  NewtonBody* body = FindBody(args.Int(1));
  if (!body) return;
  ::NewtonBodyGetMatrix(body, pluginState.scratchMatrix);
  args.WriteMatrix(2, pluginState.scratchMatrix);
}

void NewtonBodyGetMatrix2(CallFrame& frame, Arguments<1> args) {
  NewtonBody* body = FindBody(args.Int(1));
  if (!body) return ReturnMatrix(frame, kZeroMatrix);
  ::NewtonBodyGetMatrix(body, pluginState.scratchMatrix);
  ReturnMatrix(frame, pluginState.scratchMatrix);
}

void NewtonBodySetMassMatrix(CallFrame&, Arguments<5> args) {
  if (NewtonBody* body = FindBody(args.Int(1))) {
    ::NewtonBodySetMassMatrix(body, args.Real(2), args.Real(3), args.Real(4), args.Real(5));
  }
}

void NewtonBodySetMass(CallFrame&, Arguments<2> args) {
  if (NewtonBody* body = FindBody(args.Int(1))) ::NewtonBodySetMassMatrix(body, args.Real(2), 1.0f, 1.0f, 1.0f);
}

void NewtonBodyGetMassMatrix(CallFrame&, Arguments<5> args) {
  NewtonBody* body = FindBody(args.Int(1));
  if (!body) return;
  float mass, inertiaX, inertiaY, inertiaZ;
  ::NewtonBodyGetMassMatrix(body, &mass, &inertiaX, &inertiaY, &inertiaZ);
  args.WriteReal(2, &mass);
  args.WriteReal(3, &inertiaX);
  args.WriteReal(4, &inertiaY);
  args.WriteReal(5, &inertiaZ);
}

void NewtonBodyGetMass(CallFrame& frame, Arguments<1> args) {
  NewtonBody* body = FindBody(args.Int(1));
  if (!body) return frame.ReturnReal(0.0f);
  float mass, inertiaX, inertiaY, inertiaZ;
  ::NewtonBodyGetMassMatrix(body, &mass, &inertiaX, &inertiaY, &inertiaZ);
  frame.ReturnReal(mass);
}

// The handle table knows each body's world, so the world's id needs no
// search over the library's handles.
void NewtonBodyGetWorld(CallFrame& frame, Arguments<1> args) {
  HandleSlot* slot = FindSlot(args.Int(1), ObjectKind::kBody);
  frame.ReturnInt(slot ? slot->worldId : 0);
}

}  // namespace kinetarium::script
