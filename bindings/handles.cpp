// The handle table: issuing and withdrawing ids, and growing the storage.
#include "bindings/handles.h"

#include <cstring>
#include <new>

#include "bindings/records.h"

namespace kinetarium {

namespace {

HandleTable& table = pluginState.handles;

std::int32_t MakeId(std::uint32_t index, std::uint32_t generation) {
  // Adding 1 to the index keeps slot 0 of generation 0 from yielding 0, the id handlers return for
  // failure; it yields 1.
  return static_cast<std::int32_t>((generation << kIndexBits) | (index + 1));
}

}  // namespace

bool GrowHandleTable() {
  if (table.capacity >= kMaxSlots) return false;
  std::uint32_t capacity = table.capacity ? table.capacity * 2 : 64;
  if (capacity > kMaxSlots) capacity = kMaxSlots;
  // Short of memory, no id is issued, as past the last slot.
  auto* slots = new (std::nothrow) HandleSlot[capacity];
  if (!slots) return false;
  if (table.count) std::memcpy(slots, table.slots, sizeof(HandleSlot) * table.count);
  // Growth moves every slot, so a HandleSlot pointer or reference taken earlier dangles from here
  // on, while ids stay good because they carry an index.
  delete[] table.slots;
  table.slots = slots;
  table.capacity = capacity;
  return true;
}

std::uint64_t NextSerial() { return table.nextSerial; }

// The serial bound spares bodies issued later: with issuedBefore 10, serial 9 goes and 10 stays.
// Shapes ignore the bound and go only when includeShapes is set.
void WithdrawMembers(std::int32_t worldId, std::uint64_t issuedBefore, bool includeShapes) {
  for (std::uint32_t index = 0; index < table.count; ++index) {
    HandleSlot& slot = table.slots[index];
    if (slot.worldId != worldId) continue;
    bool body = slot.kind == ObjectKind::kBody && slot.serial < issuedBefore;
    bool shape = includeShapes && slot.kind == ObjectKind::kCollision;
    if (body || shape) FreeSlot(index);
  }
}

std::uint32_t LiveIdCount() {
  std::uint32_t live = 0;
  for (std::uint32_t index = 0; index < table.count; ++index) live += table.slots[index].kind != ObjectKind::kFree;
  return live;
}

// The slot reference given to visit lasts only until the table grows.
void ForEachLiveId(ObjectKind kind, void (*visit)(std::int32_t id, HandleSlot& slot)) {
  for (std::uint32_t index = 0; index < table.count; ++index) {
    HandleSlot& slot = table.slots[index];
    if (slot.kind == kind) visit(MakeId(index, slot.generation), slot);
  }
}

void FreeHandleStorage() {
  delete[] table.slots;
  // Resetting count along with the pointer keeps the loops above from walking deleted slots; the
  // serial counter starts over too.
  table = HandleTable{};
}

}  // namespace kinetarium
