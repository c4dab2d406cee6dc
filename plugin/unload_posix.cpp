// Freeing the plug-in state at unload on POSIX systems. The destructor of a
// function-local static runs when the library is unloaded (dlclose), or at
// exit when it never is. It is registered at the first Quarvel_Init, after
// the physics library was loaded and set up, and such destructors run last
// registered first, so at exit too the physics library is still whole when
// the worlds left alive are destroyed.
#include "plugin/state.h"
#include "plugin/unload.h"

namespace kinetarium {
namespace {

struct ResetAtUnload {
  ~ResetAtUnload() { Reset(); }
};

}  // namespace

void FreeStateAtUnload() { static ResetAtUnload atUnload; }

}  // namespace kinetarium
