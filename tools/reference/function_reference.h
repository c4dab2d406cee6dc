// Renders, from the declaration table, the reference page of the script
// functions and the list of their signatures as a host shows them.
#pragma once

#include <string>

namespace kinetarium {

std::string FunctionReference();

// One line per script function, in declaration order, as `quarvel
// functions` prints what the plug-in declared: "NewtonUpdate(integer, real)",
// "NewtonCreate() as integer".
std::string FunctionSignatures();

}  // namespace kinetarium
