// The handle table: issuing and withdrawing ids, and growing the storage.
#include "bindings/handles.h"

#include <cstring>

#include "bindings/records.h"

namespace kinetarium {

namespace {

HandleTable& table = pluginState.handles;

std::int32_t MakeId(std::uint32_t index, std::uint32_t generation) {
  return static_cast<std::int32_t>((generation << kIndexBits) | (index + 1));
}

bool Grow() {
  if (table.capacity >= kMaxSlots) return false;
  std::uint32_t capacity = table.capacity ? table.capacity * 2 : 64;
  if (capacity > kMaxSlots) capacity = kMaxSlots;
  auto* slots = new HandleSlot[capacity];
  if (table.count) std::memcpy(slots, table.slots, sizeof(HandleSlot) * table.count);
  delete[] table.slots;
  table.slots = slots;
  table.capacity = capacity;
  return true;
}

void ReleaseRecord(HandleSlot& slot) {
  if (slot.kind == ObjectKind::kWorld) delete static_cast<WorldRecord*>(slot.record);
  if (slot.kind == ObjectKind::kBody) DeleteBodyRecord(static_cast<BodyRecord*>(slot.record));
  slot.record = nullptr;
}

void FreeSlot(std::uint32_t index) {
  HandleSlot& slot = table.slots[index];
  ReleaseRecord(slot);
  slot.object = nullptr;
  slot.kind = ObjectKind::kFree;
  slot.dying = false;
  --table.live;
  // A slot whose generation is used up is retired rather than reused.
  if (++slot.generation >= kGenerationLimit) return;
  slot.nextFree = table.freeHead;
  table.freeHead = index + 1;
}

}  // namespace

std::int32_t IssueId(ObjectKind kind, void* object, void* record, std::int32_t worldId) {
  std::uint32_t index;
  if (table.freeHead) {
    index = table.freeHead - 1;
    table.freeHead = table.slots[index].nextFree;
  } else {
    if (table.count == table.capacity && !Grow()) return 0;
    index = table.count++;
    table.slots[index].generation = 0;
  }
  HandleSlot& slot = table.slots[index];
  slot.object = object;
  slot.record = record;
  slot.serial = table.nextSerial++;
  slot.worldId = worldId;
  slot.nextFree = 0;
  slot.kind = kind;
  slot.dying = false;
  ++table.live;
  return MakeId(index, slot.generation);
}

void WithdrawId(std::int32_t id) {
  if (id <= 0) return;
  auto bits = static_cast<std::uint32_t>(id);
  std::uint32_t index = (bits & kMaxSlots) - 1;
  if (index >= table.count) return;
  HandleSlot& slot = table.slots[index];
  if (slot.kind == ObjectKind::kFree || slot.generation != bits >> kIndexBits) return;
  FreeSlot(index);
}

std::uint64_t NextSerial() { return table.nextSerial; }

void WithdrawMembers(std::int32_t worldId, std::uint64_t issuedBefore, bool includeShapes) {
  for (std::uint32_t index = 0; index < table.count; ++index) {
    HandleSlot& slot = table.slots[index];
    if (slot.worldId != worldId) continue;
    bool body = slot.kind == ObjectKind::kBody && slot.serial < issuedBefore;
    bool shape = includeShapes && slot.kind == ObjectKind::kCollision;
    if (body || shape) FreeSlot(index);
  }
}

std::uint32_t LiveIdCount() { return table.live; }

void ForEachLiveId(ObjectKind kind, void (*visit)(std::int32_t id, HandleSlot& slot)) {
  for (std::uint32_t index = 0; index < table.count; ++index) {
    HandleSlot& slot = table.slots[index];
    if (slot.kind == kind) visit(MakeId(index, slot.generation), slot);
  }
}

void FreeHandleStorage() {
  delete[] table.slots;
  table = HandleTable{};
}

}  // namespace kinetarium
