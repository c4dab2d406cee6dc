// The pool of body records.
#include "bindings/records.h"

#include <cstddef>
#include <new>

#include "plugin/state.h"

namespace kinetarium {

// Grows the body-record pool one 256-slot block at a time and frees whole blocks together, since a
// single record only moves on and off the free list.
constexpr std::size_t kRecordsPerBlock = 256;

struct RecordBlock {
  RecordBlock* next;
  RecordSlot slots[kRecordsPerBlock];
};

namespace {

RecordPool& pool = pluginState.records;

}  // namespace

void RefillBodyRecordPool() {
  auto* block = new RecordBlock;
  block->next = pool.blocks;
  pool.blocks = block;
  // Counting down leaves slot 0 at the head, so a fresh block is used in address order.
  for (std::size_t i = kRecordsPerBlock; i-- > 0;) {
    RecordSlot* slot = &block->slots[i];
    slot->nextFree = pool.freeSlots;
    pool.freeSlots = slot;
    KINETARIUM_POISON(slot, sizeof(RecordSlot));
  }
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
