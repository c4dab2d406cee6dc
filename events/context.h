// Running the BASIC handlers of events through the user-function service.
// The callback context they read lives in the plug-in state.
#pragma once

#include <cstdint>

#include "plugin/state.h"

namespace kinetarium {

// The handle of the named user function, or 0 when there is no service.
inline std::int32_t ResolveHandler(const char* name) {
  quarvel::UserFunctionService* service = pluginState.userFunctionService;
  return service ? service->FindUserFunction(name) : 0;
}

// Runs the user function unless the handle is 0. The caller must not touch
// a record afterwards: the user function may have destroyed its object.
inline void RunHandler(std::int32_t handle) {
  quarvel::UserFunctionService* service = pluginState.userFunctionService;
  if (handle && service) service->CallUserFunction(handle);
}

}  // namespace kinetarium
