// The parser: builds the program tree from the tokens. It knows the grammar
// only; names are resolved and types checked by the checker.
#pragma once

#include <vector>

#include "platform/quarvel/scanner.h"
#include "platform/quarvel/tree.h"

namespace quarvel {

// A syntax error is a CompileError at the offending token.
Program Parse(const std::vector<Token>& tokens);

// Words that cannot name a variable or a function.
bool IsKeyword(std::string_view lowerName);

}  // namespace quarvel
