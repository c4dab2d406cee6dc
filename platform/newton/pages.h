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

}  // namespace newton
