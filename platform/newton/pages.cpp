// The large blocks of a world: mappings of their own, populated in one
// call, on Linux, ordinary blocks elsewhere; and the large blocks kept from
// destroyed worlds for the next one.
#include "platform/newton/pages.h"

#include <atomic>
#include <cstdint>
#include <new>

#include "platform/newton/poison.h"

#if defined(__linux__)
#include <sys/mman.h>
#if !defined(MADV_POPULATE_WRITE)
#define MADV_POPULATE_WRITE 23
#endif
#endif

namespace newton {
namespace {

#if defined(__linux__)

// A mapping of its own, whose pages the system backs in one call rather
// than a fault at a time as the world's bodies first touch them. The C
// allocator maps a block this large on its own only until blocks as large
// have been freed; from then on it carved it from its heap, each page then
// a fault of its own. Small pages, for all that the block would fill two
// huge ones: where the system hands its free memory back to a hypervisor, a
// huge page is taken from that memory, and first touching it cost about
// twice what small pages did, which come from memory still backed. On a
// system older than the call, the pages fault in as they are touched.
void* MapBlock(std::size_t size) noexcept {
  void* block = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) return nullptr;
  madvise(block, size, MADV_POPULATE_WRITE);
  return block;
}

void UnmapBlock(void* block, std::size_t size) noexcept { munmap(block, size); }

#else

void* MapBlock(std::size_t size) noexcept { return ::operator new(size, std::nothrow); }

void UnmapBlock(void* block, std::size_t) noexcept { ::operator delete(block); }

#endif

// A block kept: its first words hold its size, its kind and the next block
// kept, the rest is poisoned under AddressSanitizer, so that a body of a
// destroyed world used afterwards is still caught.
struct Spare {
  std::size_t size;
  bool mapped;
  Spare* next;
};

// A new block, or null.
void* NewBlock(std::size_t size, bool mapped) noexcept {
  return mapped ? MapBlock(size) : ::operator new(size, std::nothrow);
}

void FreeBlock(void* block, std::size_t size, bool mapped) noexcept {
  if (mapped) {
    UnmapBlock(block, size);
  } else {
    ::operator delete(block);
  }
}

// Freed when the library is unloaded; blocks given back after that are freed
// at once.
struct Spares {
  Spare* first = nullptr;
  std::size_t bytes = 0;
  bool closed = false;

  void FreeAll() noexcept {
    while (Spare* spare = first) {
      KINETARIUM_UNPOISON(spare, spare->size);
      first = spare->next;
      FreeBlock(spare, spare->size, spare->mapped);
    }
    bytes = 0;
  }
  ~Spares() {
    FreeAll();
    closed = true;
  }
} spares;

// Taken around every change of the blocks kept: a spin, since a change is a
// few stores and comes once per large block of a world.
std::atomic_flag sparesBusy = ATOMIC_FLAG_INIT;

class SparesLock {
 public:
  SparesLock() noexcept {
    while (sparesBusy.test_and_set(std::memory_order_acquire)) {
    }
  }
  ~SparesLock() { sparesBusy.clear(std::memory_order_release); }
  SparesLock(const SparesLock&) = delete;
  SparesLock& operator=(const SparesLock&) = delete;
};

// The kept block of `size` bytes and of that kind, taken off the list, or null.
void* TakeSpare(std::size_t size, bool mapped) noexcept {
  SparesLock lock;
  for (Spare** link = &spares.first; *link; link = &(*link)->next) {
    Spare* spare = *link;
    if (spare->size == size && spare->mapped == mapped) {
      *link = spare->next;
      spares.bytes -= size;
      KINETARIUM_UNPOISON(spare, size);
      return spare;
    }
  }
  return nullptr;
}

}  // namespace

void* TakeBlock(std::size_t size, bool mapped) {
  if (void* spare = TakeSpare(size, mapped)) return spare;
  void* block = NewBlock(size, mapped);
  if (!block) {
    {
      SparesLock lock;
      spares.FreeAll();
    }
    block = mapped ? MapBlock(size) : ::operator new(size);
    if (!block) throw std::bad_alloc();
  }
  return block;
}

void GiveBackBlock(void* block, std::size_t size, bool mapped) noexcept {
  {
    SparesLock lock;
    if (!spares.closed && size >= sizeof(Spare) && spares.bytes + size <= kSpareBytes) {
      auto* spare = static_cast<Spare*>(block);
      spare->size = size;
      spare->mapped = mapped;
      spare->next = spares.first;
      spares.first = spare;
      spares.bytes += size;
      KINETARIUM_POISON(static_cast<unsigned char*>(block) + sizeof(Spare), size - sizeof(Spare));
      return;
    }
  }
  FreeBlock(block, size, mapped);
}

}  // namespace newton
