// Freeing the plug-in state when the library is unloaded. How a platform
// tells a library that it is going differs, so each has a small file of its
// own beside this header.
#pragma once

namespace kinetarium {

// Arranges, at the first call, that Reset() runs when the library is
// unloaded. Quarvel_Init calls it, so that nothing runs when the library is
// loaded.
void FreeStateAtUnload();

}  // namespace kinetarium
