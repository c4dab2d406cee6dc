// The program's text whole: its own file's tokens with the files it
// includes inserted where their `include` lines stand.
#pragma once

#include <vector>

#include "platform/quarvel/scanner.h"
#include "platform/quarvel/source.h"

namespace quarvel {

// Scans the program and, in place of each `include "file.bas"` that starts
// a statement, the tokens of that file, read relative to the including
// file and kept in `program` so that positions in it can be shown. A file
// is inserted once, however its path is written; a file that includes
// itself, directly or through others, is a CompileError, and so is a file
// that cannot be read.
std::vector<Token> ScanProgram(SourceFile& program);

}  // namespace quarvel
