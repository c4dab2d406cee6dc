// The handle table: the 32-bit ids under which worlds, bodies and collision
// shapes travel through BASIC, since the library's own handles are pointers.
#pragma once

#include <cstdint>

#include "physics/newton.h"

namespace kinetarium {

struct WorldRecord;
struct BodyRecord;

enum class ObjectKind : std::uint8_t { kFree = 0, kWorld, kBody, kCollision };

// An id is (generation << kIndexBits) | (slot index + 1): always positive, and
// 0 never names an object. A slot's generation rises each time its id is
// withdrawn, and a slot whose generation runs out is retired, so an id once
// withdrawn is never issued again.
inline constexpr int kIndexBits = 20;
inline constexpr std::uint32_t kMaxSlots = (1u << kIndexBits) - 1;
inline constexpr std::uint32_t kGenerationLimit = 1u << (31 - kIndexBits);

struct HandleSlot {
  void* object;          // the library's handle
  void* record;          // the WorldRecord or BodyRecord, null for shapes
  std::uint64_t serial;  // creation order, to tell bodies made during a call
  std::int32_t worldId;  // for bodies and shapes: their world
  std::uint32_t generation;
  std::uint32_t nextFree;  // index + 1 of the next free slot, 0 at the end
  ObjectKind kind;
  bool dying;  // a world whose destruction is running
};

// The table's storage: a plain array that grows by doubling. It is
// constant-initialised, so loading the library runs no code.
struct HandleTable {
  HandleSlot* slots;
  std::uint32_t count;     // slots in use or freed, never shrinks
  std::uint32_t capacity;  // slots allocated
  std::uint32_t freeHead;  // index + 1 of the first free slot, 0 when none
  std::uint32_t live;
  std::uint64_t nextSerial;
};

// Only handles.cpp changes it; FindSlot reads it inline, since every script
// call looks up at least one id.
extern constinit HandleTable handleTable;

// Issues an id for the object, or returns 0 when the table is full.
std::int32_t IssueId(ObjectKind kind, void* object, void* record, std::int32_t worldId);

// The live slot named by id if it holds an object of that kind, else null.
inline HandleSlot* FindSlot(std::int32_t id, ObjectKind kind) {
  if (id <= 0) return nullptr;
  auto bits = static_cast<std::uint32_t>(id);
  std::uint32_t index = (bits & kMaxSlots) - 1;
  if (index >= handleTable.count) return nullptr;
  HandleSlot& slot = handleTable.slots[index];
  if (slot.kind != kind || slot.generation != bits >> kIndexBits) return nullptr;
  return &slot;
}
// Withdraws the id and frees the record it owns; a stale id is ignored.
void WithdrawId(std::int32_t id);
// The serial the next issued id will carry.
std::uint64_t NextSerial();
// Withdraws every body of the world issued before the serial, or every body
// and shape of the world when serial is the maximum.
void WithdrawMembers(std::int32_t worldId, std::uint64_t issuedBefore, bool includeShapes);
// The number of live ids, for tests and benchmarks.
std::uint32_t LiveIdCount();
// Calls visit for every live id of the kind, in slot order.
void ForEachLiveId(ObjectKind kind, void (*visit)(std::int32_t id, HandleSlot& slot));
// Frees the table's storage and the pool of body records when none is in
// use, so that a host unloading the library after its last plug-in object
// keeps no memory of ours.
void ReleaseIdleStorage();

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
