// Memory pages: the largest blocks of a world's bodies, mapped on their own
// and backed by the system in one call rather than a fault per page; and the
// large blocks kept for the next world.
#pragma once

#include <cstddef>

namespace newton {

// The size of a block mapped on its own: a whole number of pages.
inline constexpr std::size_t kMappedBlock = std::size_t{4} << 20;

// The large blocks of a world (its largest arena blocks, its broadphase's
// largest node blocks), kept when the world is destroyed for the next world
// built, up to kSpareBytes in all: the C allocator would give them back to
// the system, and the next world would have them zeroed by the system again
// a page at a time. What is kept is freed when the library is unloaded, or
// when a new block cannot be had without it. Worlds stepped on threads of
// their own share these blocks, so taking and giving back is guarded.
inline constexpr std::size_t kSpareBytes = std::size_t{32} << 20;

// A block of `size` bytes, aligned at least as the C++ allocator aligns: one
// kept of that size and kind, else a new one. When `mapped` is set, the
// block is a mapping of its own, its pages backed at once, where the system
// has such mappings. Throws std::bad_alloc when memory runs out.
void* TakeBlock(std::size_t size, bool mapped);
// Gives back a block that TakeBlock gave, of the size and kind asked for:
// kept while the blocks kept stay within kSpareBytes, freed otherwise.
void GiveBackBlock(void* block, std::size_t size, bool mapped) noexcept;

}  // namespace newton
