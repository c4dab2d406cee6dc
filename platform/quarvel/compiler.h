// The compiler: turns a checked program tree into bytecode, once, before
// the program runs.
#pragma once

#include "platform/quarvel/bytecode.h"
#include "platform/quarvel/declarations.h"
#include "platform/quarvel/tree.h"

namespace quarvel {

// The program must have passed the checker against the same functions.
Bytecode Compile(const Program& program, const FunctionTable& plugins);

}  // namespace quarvel
