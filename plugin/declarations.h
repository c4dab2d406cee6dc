// The table of every script function the plug-in declares, and the one loop
// that turns it into registry calls.
#pragma once

#include "host/host_interfaces.h"

namespace kinetarium {

// Fetches the user-function service, then declares every script function in
// table order.
void RegisterScriptFunctions(quarvel::FunctionRegistry& registry);

}  // namespace kinetarium
