// The failing allocator: see failing_allocator.h. Every allocation of the
// process comes through here, libraries' among them.
#include "tests/support/failing_allocator.h"

#include <malloc.h>

#include <cstddef>
#include <cstdlib>
#include <new>

namespace {

long failAt = 0;
long failUntil = 0;  // the first allocation after a run that fails
bool forGood = false;
long allocations = 0;
bool counting = false;
bool failed = false;
std::size_t room = 0;  // given back since the limit was reached

bool AtLimit() { return counting && forGood && allocations >= failAt; }

void* Allocate(std::size_t size, std::size_t alignment) {
  if (counting && ++allocations >= failAt && allocations < failUntil && !forGood) {
    failed = true;
    return nullptr;
  }
  if (size == 0) size = 1;
  void* memory = alignment <= alignof(std::max_align_t)
                     ? std::malloc(size)
                     : std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
  if (memory && AtLimit()) {
    std::size_t taken = malloc_usable_size(memory);
    if (taken > room) {
      std::free(memory);
      failed = true;
      return nullptr;
    }
    room -= taken;
  }
  return memory;
}

void* AllocateOrThrow(std::size_t size, std::size_t alignment) {
  void* memory = Allocate(size, alignment);
  if (!memory) throw std::bad_alloc();
  return memory;
}

void Free(void* memory) {
  // The size must be read before the block is freed. Usable size is the unit Allocate charges too,
  // so both sides balance.
  if (memory && AtLimit()) room += malloc_usable_size(memory);
  std::free(memory);
}

}  // namespace

namespace failing_allocator {

void Arm(long k, bool untilTheEnd) {
  failAt = k;
  failUntil = k + 1;
  forGood = untilTheEnd;
  allocations = 0;
  room = 0;
  failed = false;
  counting = true;
}

void ArmRun(long k, long count) {
  Arm(k, false);
  failUntil = k + count;
}

// While paused, allocations are not counted and freed blocks add nothing to room.
void Pause() { counting = false; }
void Resume() { counting = true; }
bool Failed() { return failed; }

}  // namespace failing_allocator

void* operator new(std::size_t size) { return AllocateOrThrow(size, 0); }
void* operator new[](std::size_t size) { return AllocateOrThrow(size, 0); }
void* operator new(std::size_t size, std::align_val_t alignment) {
  return AllocateOrThrow(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return AllocateOrThrow(size, static_cast<std::size_t>(alignment));
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size, 0); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size, 0); }
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return Allocate(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return Allocate(size, static_cast<std::size_t>(alignment));
}
void operator delete(void* memory) noexcept { Free(memory); }
void operator delete[](void* memory) noexcept { Free(memory); }
void operator delete(void* memory, std::size_t) noexcept { Free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { Free(memory); }
void operator delete(void* memory, std::align_val_t) noexcept { Free(memory); }
void operator delete[](void* memory, std::align_val_t) noexcept { Free(memory); }
void operator delete(void* memory, std::size_t, std::align_val_t) noexcept { Free(memory); }
void operator delete[](void* memory, std::size_t, std::align_val_t) noexcept { Free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { Free(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { Free(memory); }
void operator delete(void* memory, std::align_val_t, const std::nothrow_t&) noexcept { Free(memory); }
void operator delete[](void* memory, std::align_val_t, const std::nothrow_t&) noexcept { Free(memory); }
