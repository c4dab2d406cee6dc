// The declaration table (filled in as the bindings land).
#include "plugin/declarations.h"

namespace kinetarium {

void RegisterScriptFunctions(quarvel::FunctionRegistry& registry) {
  registry.FetchInterface(quarvel::kUserFunctionServiceName, quarvel::kUserFunctionServiceMajor,
                          quarvel::kUserFunctionServiceMinor);
}

}  // namespace kinetarium
