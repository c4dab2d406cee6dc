// Freeing the plug-in state at unload on Windows: DllMain, which does
// nothing else. Only an unload by FreeLibrary (a null reserved argument)
// frees the state; at process exit the physics library may already be gone,
// and the process's memory goes with it anyway. Nothing runs unless
// Quarvel_Init has run, as on the other platforms.
#include <windows.h>

#include "plugin/state.h"
#include "plugin/unload.h"

namespace kinetarium {
namespace {

constinit bool resetAtUnload = false;

}  // namespace

void FreeStateAtUnload() { resetAtUnload = true; }

}  // namespace kinetarium

extern "C" BOOL WINAPI DllMain(HINSTANCE /*instance*/, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_DETACH && reserved == nullptr && kinetarium::resetAtUnload) kinetarium::Reset();
  return TRUE;
}
