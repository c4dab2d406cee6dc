// Counts the program's calls of operator new, so that a benchmark can say
// how many allocations one call of a script function makes.
#pragma once

#include <cstdint>

namespace bench {

std::uint64_t AllocationCount();

}  // namespace bench
