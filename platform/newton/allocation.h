// Bullet's memory, taken through its allocator hooks so that running out of
// it fails cleanly: Bullet itself uses what an allocator gives without
// looking, so the hook throws std::bad_alloc instead of returning null, and
// each function of the library catches it at its boundary.
#pragma once

#include <cstddef>
#include <vector>

namespace newton {

// Installs the hooks; the first creating call does so, before Bullet
// allocates anything for it.
void InstallAllocator();

// Bullet does not undo what it changed when one of its allocations fails
// halfway through a change, so the hook keeps memory in reserve: when an
// allocation fails, the reserve goes back to the system and the allocation
// is tried again, so that the change Bullet is making completes. A call
// that may allocate takes the reserve back first; false when there is not
// memory enough for it, and the call then changes nothing.
bool RefillReserve() noexcept;

// Blocks taken ahead for a change of Bullet's that allocates between two
// steps it cannot be stopped between: while they are held, on this thread,
// an allocation of at most `size` bytes takes one of them rather than
// asking the system, so it cannot fail. Those left are given back at the
// end. Throws std::bad_alloc, holding nothing, when they cannot be had.
class HeldBlocks {
 public:
  HeldBlocks(std::size_t count, std::size_t size);
  ~HeldBlocks();
  HeldBlocks(const HeldBlocks&) = delete;
  HeldBlocks& operator=(const HeldBlocks&) = delete;

  // One of the blocks, for an allocation of `size` bytes, or null.
  void* Take(std::size_t size) noexcept;

 private:
  std::vector<void*> blocks_;
  std::size_t size_;
  HeldBlocks* outer_;
};

// Makes room for one more element ahead of a push_back, so that the push
// cannot run out of memory; the room doubles as push_back's would, since
// growing by one each time would copy the whole list on every call.
template <typename T>
void ReserveOneMore(std::vector<T>& list) {
  if (list.size() == list.capacity()) list.reserve(list.empty() ? 8 : 2 * list.size());
}

}  // namespace newton
