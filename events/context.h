// The callback context that BASIC handlers read, and the user-function
// service that runs them. All of it is plug-in-wide and zero at load.
#pragma once

#include <cstdint>

#include "host/host_interfaces.h"

namespace kinetarium {

// The body id of the latest event that entered any trampoline.
extern constinit std::int32_t callbackBody;
// The state of the latest activation event, as the same 32 bits.
extern constinit std::int32_t callbackState;
// The callback matrix is ScratchMatrix itself (bindings/records.h).

// Set by every registration; null when the host offers no service.
extern constinit quarvel::UserFunctionService* userFunctionService;

// The handle of the named user function, or 0 when there is no service.
inline std::int32_t ResolveHandler(const char* name) {
  return userFunctionService ? userFunctionService->FindUserFunction(name) : 0;
}

// Runs the user function unless the handle is 0. The caller must not touch
// a record afterwards: the user function may have destroyed its object.
inline void RunHandler(std::int32_t handle) {
  if (handle && userFunctionService) userFunctionService->CallUserFunction(handle);
}

}  // namespace kinetarium
