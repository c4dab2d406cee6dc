// The plug-in-wide scratch buffers, zero when the library is loaded, and the
// pool of body records.
#include "bindings/records.h"

#include <cstddef>
#include <new>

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

constinit float ScratchVector[3] = {};
constinit float ScratchMatrix[16] = {};

namespace {

constexpr std::size_t kRecordsPerBlock = 256;

union RecordSlot {
  BodyRecord record;
  RecordSlot* nextFree;
};

struct RecordBlock {
  RecordBlock* next;
  RecordSlot slots[kRecordsPerBlock];
};

constinit RecordBlock* blocks = nullptr;
constinit RecordSlot* freeSlots = nullptr;
constinit std::size_t recordsInUse = 0;

// A free slot holds only its link; under AddressSanitizer the rest of it is
// poisoned, so that a record used after its body is gone is still caught.
void PushFree(RecordSlot* slot) {
  KINETARIUM_UNPOISON(slot, sizeof(RecordSlot));
  slot->nextFree = freeSlots;
  freeSlots = slot;
  KINETARIUM_POISON(slot, sizeof(RecordSlot));
}

}  // namespace

BodyRecord* NewBodyRecord() {
  if (!freeSlots) {
    auto* block = new RecordBlock;
    block->next = blocks;
    blocks = block;
    for (std::size_t i = kRecordsPerBlock; i-- > 0;) PushFree(&block->slots[i]);
  }
  RecordSlot* slot = freeSlots;
  KINETARIUM_UNPOISON(slot, sizeof(RecordSlot));
  freeSlots = slot->nextFree;
  ++recordsInUse;
  return new (&slot->record) BodyRecord{};
}

void DeleteBodyRecord(BodyRecord* record) {
  if (!record) return;
  --recordsInUse;
  // The record is the first member of its slot, so the two share an address.
  PushFree(reinterpret_cast<RecordSlot*>(record));
}

void ReleaseIdleBodyRecords() {
  if (recordsInUse) return;
  while (blocks) {
    RecordBlock* next = blocks->next;
    KINETARIUM_UNPOISON(blocks, sizeof(RecordBlock));
    delete blocks;
    blocks = next;
  }
  freeSlots = nullptr;
}

}  // namespace kinetarium
