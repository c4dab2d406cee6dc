// The checker: resolves every name of the program (variables, arrays, user
// functions, builtins, plug-in functions), gives every expression its type
// and checks each call against its declaration, before anything runs.
#pragma once

#include "platform/quarvel/declarations.h"
#include "platform/quarvel/tree.h"

namespace quarvel {

// Whether a lower-case name is that of a builtin function.
bool IsBuiltinName(const std::string& lowerName);

// Annotates the tree in place; the first fault found is a CompileError.
// Returns the warnings: what compiles but most likely does not do what
// was meant.
std::vector<Diagnostic> Check(Program& program, const FunctionTable& plugins);

}  // namespace quarvel
