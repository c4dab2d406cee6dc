// The pool of body records.
#include "bindings/records.h"

#include <cstddef>
#include <new>

#include "plugin/state.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KINETARIUM_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(KINETARIUM_ADDRESS_SANITIZER)
#include <sanitizer/asan_interface.h>
#define KINETARIUM_POISON(address, size) ASAN_POISON_MEMORY_REGION(address, size)
#define KINETARIUM_UNPOISON(address, size) ASAN_UNPOISON_MEMORY_REGION(address, size)
#else
#define KINETARIUM_POISON(address, size) ((void)(address), (void)(size))
#define KINETARIUM_UNPOISON(address, size) ((void)(address), (void)(size))
#endif

namespace kinetarium {

constexpr std::size_t kRecordsPerBlock = 256;

union RecordSlot {
  BodyRecord record;
  RecordSlot* nextFree;
};

struct RecordBlock {
  RecordBlock* next;
  RecordSlot slots[kRecordsPerBlock];
};

namespace {

RecordPool& pool = pluginState.records;

// A free slot holds only its link; under AddressSanitizer the rest of it is
// poisoned, so that a record used after its body is gone is still caught.
void PushFree(RecordSlot* slot) {
  KINETARIUM_UNPOISON(slot, sizeof(RecordSlot));
  slot->nextFree = pool.freeSlots;
  pool.freeSlots = slot;
  KINETARIUM_POISON(slot, sizeof(RecordSlot));
}

}  // namespace

BodyRecord* NewBodyRecord() {
  if (!pool.freeSlots) {
    auto* block = new RecordBlock;
    block->next = pool.blocks;
    pool.blocks = block;
    for (std::size_t i = kRecordsPerBlock; i-- > 0;) PushFree(&block->slots[i]);
  }
  RecordSlot* slot = pool.freeSlots;
  KINETARIUM_UNPOISON(slot, sizeof(RecordSlot));
  pool.freeSlots = slot->nextFree;
  ++pool.inUse;
  return new (&slot->record) BodyRecord{};
}

void DeleteBodyRecord(BodyRecord* record) {
  if (!record) return;
  --pool.inUse;
  // The record is the first member of its slot, so the two share an address.
  PushFree(reinterpret_cast<RecordSlot*>(record));
}

void FreeBodyRecordPool() {
  while (pool.blocks) {
    RecordBlock* next = pool.blocks->next;
    KINETARIUM_UNPOISON(pool.blocks, sizeof(RecordBlock));
    delete pool.blocks;
    pool.blocks = next;
  }
  pool = RecordPool{};
}

}  // namespace kinetarium
