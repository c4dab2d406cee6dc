// Bullet's allocator hooks: the C allocator, with failure as an exception.
#include "platform/newton/allocation.h"

#include <LinearMath/btAlignedAllocator.h>

#include <cstdlib>
#include <new>

#include "platform/newton/broadphase.h"

namespace newton {
namespace {

void* Allocate(std::size_t size) {
  void* memory = std::malloc(size);
  if (!memory) throw std::bad_alloc();
  return memory;
}

// A node of a broadphase's pool goes back to its pool.
void Free(void* memory) {
  if (!NodePool::Release(memory)) std::free(memory);
}

}  // namespace

void InstallAllocator() {
  // Bullet's default is malloc and free as well, so memory it took before
  // is freed correctly through these.
  static const bool installed = [] {
    btAlignedAllocSetCustom(Allocate, Free);
    return true;
  }();
  (void)installed;
}

}  // namespace newton
