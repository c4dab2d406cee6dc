// Bullet's memory, taken through its allocator hooks so that running out of
// it fails cleanly: Bullet itself uses what an allocator gives without
// looking, so the hook throws std::bad_alloc instead of returning null, and
// each creating function catches it and returns null.
#pragma once

#include <vector>

namespace newton {

// Installs the hooks; the first creating call does so, before Bullet
// allocates anything for it.
void InstallAllocator();

// Makes room for one more element ahead of a push_back, so that the push
// cannot run out of memory; the room doubles as push_back's would, since
// growing by one each time would copy the whole list on every call.
template <typename T>
void ReserveOneMore(std::vector<T>& list) {
  if (list.size() == list.capacity()) list.reserve(list.empty() ? 8 : 2 * list.size());
}

}  // namespace newton
