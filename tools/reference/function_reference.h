// Renders the reference page of the script functions from the declaration
// table.
#pragma once

#include <string>

namespace kinetarium {

std::string FunctionReference();

}  // namespace kinetarium
