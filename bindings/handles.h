// The handle table: the 32-bit ids under which worlds, bodies and collision
// shapes travel through BASIC, since the library's own handles are pointers.
#pragma once

#include <cassert>
#include <cstdint>

#include "bindings/records.h"
#include "physics/newton.h"
#include "plugin/state.h"

namespace kinetarium {

// An id is (generation << kIndexBits) | (slot index + 1): always positive, and
// 0 never names an object. A slot's generation rises each time its id is
// withdrawn, and a slot whose generation runs out is retired, so an id once
// withdrawn is never issued again. So at most kMaxSlots objects live at once,
// and one run issues at most about kMaxSlots * kGenerationLimit (2^31) ids;
// past either, an id is not issued.
inline constexpr int kIndexBits = 20;
inline constexpr std::uint32_t kMaxSlots = (1u << kIndexBits) - 1;
inline constexpr std::uint32_t kGenerationLimit = 1u << (31 - kIndexBits);

// Grows the table's storage; false when it is at its largest or memory ran out.
bool GrowHandleTable();

// Issues an id for the object, or returns 0 when the table is full. Inline,
// since creating a body is one of the calls a program makes most.
inline std::int32_t IssueId(ObjectKind kind, void* object, void* record, std::int32_t worldId) {
  HandleTable& table = pluginState.handles;
  std::uint32_t index;
  if (table.freeHead) {
    index = table.freeHead - 1;
    table.freeHead = table.slots[index].nextFree;
  } else {
    if (table.count == table.capacity && !GrowHandleTable()) return 0;
    index = table.count++;
    table.slots[index].generation = 0;
  }
  HandleSlot& slot = table.slots[index];
  slot.object = object;
  slot.record = record;
  slot.serial = table.nextSerial++;
  slot.worldId = worldId;
  // A live slot's nextFree is never read: the free list links free slots only.
  slot.kind = kind;
  slot.dying = false;
  return static_cast<std::int32_t>((slot.generation << kIndexBits) | (index + 1));
}

// The live slot named by id if it holds an object of that kind, else null.
inline HandleSlot* FindSlot(std::int32_t id, ObjectKind kind) {
  if (id <= 0) return nullptr;
  auto bits = static_cast<std::uint32_t>(id);
  std::uint32_t index = (bits & kMaxSlots) - 1;
  const HandleTable& table = pluginState.handles;
  if (index >= table.count) return nullptr;
  HandleSlot& slot = table.slots[index];
  if (slot.kind != kind || slot.generation != bits >> kIndexBits) return nullptr;
  return &slot;
}
// Empties the slot at the index, whose record is freed already, and puts it
// on the free list.
inline void ReleaseSlot(std::uint32_t index) {
  HandleTable& table = pluginState.handles;
  HandleSlot& slot = table.slots[index];
  slot.record = nullptr;
  slot.object = nullptr;
  slot.kind = ObjectKind::kFree;
  slot.dying = false;
  // A slot whose generation is used up is retired rather than reused.
  if (++slot.generation >= kGenerationLimit) return;
  slot.nextFree = table.freeHead;
  table.freeHead = index + 1;
}

// Frees the slot at the index, and the record it owns.
inline void FreeSlot(std::uint32_t index) {
  HandleSlot& slot = pluginState.handles.slots[index];
  if (slot.kind == ObjectKind::kWorld) delete static_cast<WorldRecord*>(slot.record);
  if (slot.kind == ObjectKind::kBody) DeleteBodyRecord(static_cast<BodyRecord*>(slot.record));
  ReleaseSlot(index);
}

// Withdraws the id and frees the record it owns; a stale id is ignored.
inline void WithdrawId(std::int32_t id) {
  if (id <= 0) return;
  const HandleTable& table = pluginState.handles;
  auto bits = static_cast<std::uint32_t>(id);
  std::uint32_t index = (bits & kMaxSlots) - 1;
  if (index >= table.count) return;
  const HandleSlot& slot = table.slots[index];
  if (slot.kind == ObjectKind::kFree || slot.generation != bits >> kIndexBits) return;
  FreeSlot(index);
}

// Withdraws the id of a body whose destroying call has returned, and frees
// its record; nothing when a handler that the call ran withdrew it already.
// The slot is found again by index, since such a handler may have grown the
// table. Every live body slot owns a record.
inline void WithdrawBodyId(std::int32_t id) {
  const HandleTable& table = pluginState.handles;
  auto bits = static_cast<std::uint32_t>(id);
  std::uint32_t index = (bits & kMaxSlots) - 1;
  const HandleSlot& slot = table.slots[index];
  if (slot.kind != ObjectKind::kBody || slot.generation != bits >> kIndexBits) return;
  DeleteBodyRecord(static_cast<BodyRecord*>(slot.record));
  ReleaseSlot(index);
}
// The serial the next issued id will carry.
std::uint64_t NextSerial();
// Withdraws every body of the world issued before the serial, or every body
// and shape of the world when serial is the maximum.
void WithdrawMembers(std::int32_t worldId, std::uint64_t issuedBefore, bool includeShapes);
// The number of live ids, for tests and benchmarks.
std::uint32_t LiveIdCount();
// Calls visit for every live id of the kind, in slot order.
void ForEachLiveId(ObjectKind kind, void (*visit)(std::int32_t id, HandleSlot& slot));
// Frees the table's storage, whatever it holds.
void FreeHandleStorage();

inline NewtonWorld* FindWorld(std::int32_t id) {
  HandleSlot* slot = FindSlot(id, ObjectKind::kWorld);
  return slot ? static_cast<NewtonWorld*>(slot->object) : nullptr;
}

inline NewtonBody* FindBody(std::int32_t id) {
  HandleSlot* slot = FindSlot(id, ObjectKind::kBody);
  return slot ? static_cast<NewtonBody*>(slot->object) : nullptr;
}

inline NewtonCollision* FindCollision(std::int32_t id) {
  HandleSlot* slot = FindSlot(id, ObjectKind::kCollision);
  return slot ? static_cast<NewtonCollision*>(slot->object) : nullptr;
}

// The world of a live body or shape. A world's members are withdrawn before
// the world itself, so a member's world is always live and its slot needs no
// check of its own.
inline NewtonWorld* WorldOf(const HandleSlot& member) {
  auto bits = static_cast<std::uint32_t>(member.worldId);
  const HandleSlot& world = pluginState.handles.slots[(bits & kMaxSlots) - 1];
  assert(world.kind == ObjectKind::kWorld && world.generation == bits >> kIndexBits);
  return static_cast<NewtonWorld*>(world.object);
}

// A body or shape only when it belongs to that world.
inline NewtonBody* FindBodyOf(std::int32_t worldId, std::int32_t id) {
  HandleSlot* slot = FindSlot(id, ObjectKind::kBody);
  return slot && slot->worldId == worldId ? static_cast<NewtonBody*>(slot->object) : nullptr;
}

inline NewtonCollision* FindCollisionOf(std::int32_t worldId, std::int32_t id) {
  HandleSlot* slot = FindSlot(id, ObjectKind::kCollision);
  return slot && slot->worldId == worldId ? static_cast<NewtonCollision*>(slot->object) : nullptr;
}

}  // namespace kinetarium
