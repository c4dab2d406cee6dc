// Bullet's allocator hooks: the global operator new and delete, so that
// failure is std::bad_alloc and all of the library's memory, Bullet's and
// its own, comes from one allocator; and the reserve behind them.
#include "platform/newton/allocation.h"

#include <LinearMath/btAlignedAllocator.h>

#include <atomic>
#include <cstddef>
#include <new>

#include "platform/newton/broadphase.h"

namespace newton {
namespace {

// Room for many thousands of the small blocks (tree nodes, pairs, contacts)
// that Bullet takes in one call; its arrays grow without harm when they
// cannot, since an array is left as it was.
constexpr std::size_t kReserveSize = std::size_t{1} << 20;

// One for the process, which worlds on threads of their own share: the
// thread that takes it gives it back. Given back when the library is
// unloaded.
struct Reserve {
  std::atomic<void*> block{nullptr};
  ~Reserve() { ::operator delete(block.load()); }
} reserve;

// The blocks held on this thread, the innermost.
thread_local HeldBlocks* held = nullptr;

void* Allocate(std::size_t size) {
  if (held) {
    if (void* block = held->Take(size)) return block;
  }
  try {
    return ::operator new(size);
  } catch (const std::bad_alloc&) {
    void* block = reserve.block.exchange(nullptr);
    if (!block) throw;
    ::operator delete(block);
  }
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

HeldBlocks::HeldBlocks(std::size_t count, std::size_t size) : size_(size), outer_(held) {
  blocks_.reserve(count);
  try {
    for (std::size_t i = 0; i < count; ++i) blocks_.push_back(Allocate(size));
  } catch (const std::bad_alloc&) {
    for (void* block : blocks_) ::operator delete(block);
    throw;
  }
  held = this;
}

HeldBlocks::~HeldBlocks() {
  held = outer_;
  for (void* block : blocks_) ::operator delete(block);
}

void* HeldBlocks::Take(std::size_t size) noexcept {
  if (size > size_ || blocks_.empty()) return nullptr;
  void* block = blocks_.back();
  blocks_.pop_back();
  return block;
}

bool RefillReserve() noexcept {
  if (reserve.block.load(std::memory_order_relaxed)) return true;
  void* block = ::operator new(kReserveSize, std::nothrow);
  if (!block) return false;
  // Another thread may have taken it back meanwhile.
  void* none = nullptr;
  if (!reserve.block.compare_exchange_strong(none, block)) ::operator delete(block);
  return true;
}

}  // namespace newton
