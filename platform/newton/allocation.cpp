// Bullet's allocator hooks: the global operator new and delete, so that
// failure is std::bad_alloc and all of the library's memory, Bullet's and
// its own, comes from one allocator; and the reserve behind them.
#include "platform/newton/allocation.h"

#include <LinearMath/btAlignedAllocator.h>

#include <cstddef>
#include <new>

#include "platform/newton/broadphase.h"

namespace newton {
namespace {

// Room for many thousands of the small blocks (tree nodes, pairs, contacts)
// that Bullet takes in one call; its arrays grow without harm when they
// cannot, since an array is left as it was.
constexpr std::size_t kReserveSize = std::size_t{1} << 20;

// Given back when the library is unloaded.
struct Reserve {
  void* block = nullptr;
  ~Reserve() { ::operator delete(block); }
} reserve;

void* Allocate(std::size_t size) {
  try {
    return ::operator new(size);
  } catch (const std::bad_alloc&) {
    if (!reserve.block) throw;
  }
  ::operator delete(reserve.block);
  reserve.block = nullptr;
  return ::operator new(size);
}

// A node of a broadphase's pool goes back to its pool.
void Free(void* memory) {
  if (!NodePool::Release(memory)) ::operator delete(memory);
}

}  // namespace

void InstallAllocator() {
  // Bullet allocates nothing of its own before the first world is created,
  // so nothing it took from its default allocator reaches these.
  static const bool installed = [] {
    btAlignedAllocSetCustom(Allocate, Free);
    return true;
  }();
  (void)installed;
}

bool RefillReserve() noexcept {
  if (!reserve.block) reserve.block = ::operator new(kReserveSize, std::nothrow);
  return reserve.block != nullptr;
}

}  // namespace newton
