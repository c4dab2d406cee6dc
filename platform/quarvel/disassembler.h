// The disassembler: the bytecode as text, an instruction a line, for the
// people who work on the compiler and the VM (`quarvel run --listing`).
#pragma once

#include <string>

#include "platform/quarvel/bytecode.h"
#include "platform/quarvel/declarations.h"

namespace quarvel {

std::string Disassemble(const Bytecode& bytecode, const FunctionTable& plugins);

const char* Describe(Opcode op);

}  // namespace quarvel
