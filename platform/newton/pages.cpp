// Huge pages for large blocks: madvise on Linux, nothing elsewhere.
#include "platform/newton/pages.h"

#include <cstdint>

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

}  // namespace newton
