// Creating and destroying a body. Inline, so that each compiles into the
// host's handler that reads its arguments, with no call between: they are
// among the calls a program makes most.
#pragma once

#include <cstdint>

#include "bindings/arguments.h"
#include "bindings/handles.h"
#include "bindings/records.h"
#include "physics/newton.h"
#include "recorder/recorder.h"

namespace kinetarium::script {

inline void NewtonCreateBody(quarvel::CallFrame& frame, Arguments<2> args) {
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

inline void NewtonDestroyBody(quarvel::CallFrame&, Arguments<2> args) {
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

}  // namespace kinetarium::script
