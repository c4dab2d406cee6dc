// The records the plug-in keeps beside each world and body, attached as the
// object's physics user data, and the pool the body records come from.
#pragma once

#include <cstdint>
#include <new>

#include "bindings/poison.h"
#include "plugin/state.h"

namespace kinetarium {

struct WorldRecord {
  std::int32_t userValue;
  std::int32_t leaveWorldHandler;
  std::int32_t forEachHandler;
  std::int32_t boxIterationHandler;
};

struct BodyRecord {
  std::int32_t userValue;
  std::int32_t transformHandler;
  std::int32_t destructorHandler;
  std::int32_t activationHandler;
  std::int32_t forceAndTorqueHandler;
  // The body's id as BASIC sees it, so that an event finds it without a search.
  std::int32_t id;
};

// Body records come from blocks of many, so that creating a body allocates
// only once per block; a returned record goes back to the pool. A new
// record is all zero. Inline, since creating and destroying a body are
// among the calls a program makes most.
union RecordSlot {
  BodyRecord record;
  RecordSlot* nextFree;
};

// Gives the pool a block of free slots; throws std::bad_alloc when memory
// runs out.
void RefillBodyRecordPool();

inline BodyRecord* NewBodyRecord() {
  RecordPool& pool = pluginState.records;
  if (!pool.freeSlots) RefillBodyRecordPool();
  RecordSlot* slot = pool.freeSlots;
  KINETARIUM_UNPOISON(slot, sizeof(RecordSlot));
  pool.freeSlots = slot->nextFree;
  return new (&slot->record) BodyRecord{};
}

// A free slot holds only its link; under AddressSanitizer the rest of it is
// poisoned, so that a record used after its body is gone is still caught.
inline void DeleteBodyRecord(BodyRecord* record) {
  if (!record) return;
  RecordPool& pool = pluginState.records;
  // The record is the first member of its slot, so the two share an address.
  auto* slot = reinterpret_cast<RecordSlot*>(record);
  KINETARIUM_UNPOISON(slot, sizeof(RecordSlot));
  slot->nextFree = pool.freeSlots;
  pool.freeSlots = slot;
  KINETARIUM_POISON(slot, sizeof(RecordSlot));
}

// Frees the pool's blocks, whatever they hold.
void FreeBodyRecordPool();

}  // namespace kinetarium
