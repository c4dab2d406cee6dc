// Huge pages for large blocks: madvise on Linux, nothing elsewhere; and the
// large blocks kept from destroyed worlds for the next one.
#include "platform/newton/pages.h"

#include <atomic>
#include <cstdint>
#include <new>

#include "platform/newton/poison.h"

#if defined(__linux__)
#include <sys/mman.h>
#if !defined(MADV_COLLAPSE)
#define MADV_COLLAPSE 25
#endif
#endif

namespace newton {

#if defined(__linux__)

void UseHugePages(void* block, std::size_t size) noexcept {
  // The allocator maps a large block on its own pages, its own words on the
  // first; the whole mapping is asked for huge pages, and the first huge
  // page, which those words have already touched, is collapsed into one.
  constexpr std::uintptr_t kPage = 4096;
  auto begin = reinterpret_cast<std::uintptr_t>(block) & ~(kPage - 1);
  auto end = (reinterpret_cast<std::uintptr_t>(block) + size + kPage - 1) & ~(kPage - 1);
  if (madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE) != 0) return;
  if ((begin & (kHugePage - 1)) == 0 && begin + kHugePage <= end) {
    madvise(reinterpret_cast<void*>(begin), kHugePage, MADV_COLLAPSE);
  }
}

#else

void UseHugePages(void*, std::size_t) noexcept {}

#endif

namespace {

// A block kept: its first words hold its size and the next block kept, the
// rest is poisoned under AddressSanitizer, so that a body of a destroyed
// world used afterwards is still caught.
struct Spare {
  std::size_t size;
  Spare* next;
};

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
      ::operator delete(spare);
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

// The kept block of `size` bytes, taken off the list, or null.
void* TakeSpare(std::size_t size) noexcept {
  SparesLock lock;
  for (Spare** link = &spares.first; *link; link = &(*link)->next) {
    Spare* spare = *link;
    if (spare->size == size) {
      *link = spare->next;
      spares.bytes -= size;
      KINETARIUM_UNPOISON(spare, size);
      return spare;
    }
  }
  return nullptr;
}

}  // namespace

void* TakeBlock(std::size_t size, bool hugePages) {
  if (void* spare = TakeSpare(size)) return spare;
  void* block = ::operator new(size, std::nothrow);
  if (!block) {
    {
      SparesLock lock;
      spares.FreeAll();
    }
    block = ::operator new(size);
  }
  if (hugePages) UseHugePages(block, size);
  return block;
}

void GiveBackBlock(void* block, std::size_t size) noexcept {
  {
    SparesLock lock;
    if (!spares.closed && size >= sizeof(Spare) && spares.bytes + size <= kSpareBytes) {
      auto* spare = static_cast<Spare*>(block);
      spare->size = size;
      spare->next = spares.first;
      spares.first = spare;
      spares.bytes += size;
      KINETARIUM_POISON(static_cast<unsigned char*>(block) + sizeof(Spare), size - sizeof(Spare));
      return;
    }
  }
  ::operator delete(block);
}

}  // namespace newton
