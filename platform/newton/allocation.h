// Bullet's memory, taken through its allocator hooks so that running out of
// it fails cleanly: Bullet itself uses what an allocator gives without
// looking, so the hook throws std::bad_alloc instead of returning null, and
// each creating function catches it and returns null.
#pragma once

namespace newton {

// Installs the hooks; the first creating call does so, before Bullet
// allocates anything for it.
void InstallAllocator();

}  // namespace newton
