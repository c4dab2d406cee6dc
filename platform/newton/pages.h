// Memory pages: asking the system to back a large block with huge pages,
// where it can, so that first touching a world's bodies costs a fault per
// huge page rather than per small one.
#pragma once

#include <cstddef>

namespace newton {

// The size of a huge page, and the size of a block that the allocator maps
// on its own, in whole huge pages, with the allocator's own words at its start.
inline constexpr std::size_t kHugePage = std::size_t{2} << 20;
inline constexpr std::size_t kMappedBlockOverhead = 32;

// Asks that the block, fresh from the allocator and mapped on its own, be
// backed by huge pages; does nothing where the system has no such request.
void UseHugePages(void* block, std::size_t size) noexcept;

// The large blocks of a world (its largest arena blocks, its broadphase's
// largest node blocks), kept when the world is destroyed for the next world
// built, up to kSpareBytes in all: the C allocator would give them back to
// the system, and the next world would have them zeroed by the system again
// a page at a time. What is kept is freed when the library is unloaded, or
// when a new block cannot be had without it. Worlds stepped on threads of
// their own share these blocks, so taking and giving back is guarded.
inline constexpr std::size_t kSpareBytes = std::size_t{32} << 20;

// A block of `size` bytes, aligned as the C++ allocator aligns: one kept of
// that size, else a new one, asked for huge pages when `hugePages` is set.
// Throws std::bad_alloc when memory runs out.
void* TakeBlock(std::size_t size, bool hugePages);
// Gives back a block that TakeBlock gave, of the size asked for: kept while
// the blocks kept stay within kSpareBytes, freed otherwise.
void GiveBackBlock(void* block, std::size_t size) noexcept;

}  // namespace newton
