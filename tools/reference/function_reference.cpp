// The reference page: one row per script function, in declaration order.
#include "tools/reference/function_reference.h"

#include "plugin/declarations.h"

namespace kinetarium {
namespace {

// With no default case, a compiler can warn when a new kind is not handled here. The views point
// to string literals, so they stay valid.
std::string_view KindName(FunctionKind kind) {
  switch (kind) {
    case FunctionKind::kProcedure:
      return "procedure";
    case FunctionKind::kFunction:
      return "function";
    case FunctionKind::kArrayFunction:
      return "array function";
  }
  return "";
}

// The kind is tested first, and the result type counts only for plain functions. There, any type
// other than real is shown as an integer.
std::string ResultName(const ScriptFunction& function) {
  if (function.kind == FunctionKind::kProcedure) return "none";
  if (function.kind == FunctionKind::kArrayFunction) return "real array (2 dims, 4 by 4)";
  return function.result == quarvel::kParamReal ? "real" : "integer";
}

}  // namespace

// The page is a fixed introduction followed by the table rows. Since a test compares it with the
// table's output, any change to this text or to a declaration means generating the page again.
std::string FunctionReference() {
  std::string page =
      "# Script functions\n\n"
      "Every script function of the plug-in, in declaration order. This page is generated from the\n"
      "declaration table (`cmake --build --preset debug --target reference`); a test fails when it\n"
      "differs from the table.\n\n"
      "Ids of worlds, bodies and collision shapes are integers; 0 names no object. A function given an id\n"
      "that names no live object of the kind it expects does nothing and returns 0, 0.0 or a 4 by 4 array\n"
      "of zeros. At most 1 048 575 worlds, bodies and shapes live at once, and an id's slot is retired\n"
      "after its last generation, so one run is given about 2^31 ids in all; a create past either limit\n"
      "returns 0, as a failed create does, without a word.\n\n"
      "When the physics library runs out of memory, a create returns 0 and other functions change\n"
      "nothing, but for an update, which stops in the sub-step it ran out in, and a change of a\n"
      "material, which applies but may wake more bodies (docs/physics.md says what each does).\n"
      "Memory that the plug-in itself cannot get for a call makes a create return 0 or stops the\n"
      "program with a run-time error; no object is left without its id.\n\n"
      "A matrix is a 4 by 4 real array; a vector a real array of 3.\n\n"
      "| # | Function | Kind | Parameters | Result | Description |\n"
      "|---|---|---|---|---|---|\n";
  // Raised before use, so rows count from 1. A declaration inserted in the middle renumbers all
  // rows after it.
  int number = 0;
  for (const ScriptFunction& function : ScriptFunctions()) {
    std::string parameters = function.parameters.empty() ? "none" : std::string(function.parameters);
    // The views are turned into strings because + does not join a string and a view in older C++
    // standards. The texts go in unescaped, so a '|' or a line break in a parameter list or
    // summary would break the row.
    page += "| " + std::to_string(++number) + " | `" + std::string(function.name) + "` | " +
            std::string(KindName(function.kind)) + " | " + parameters + " | " + ResultName(function) + " | " +
            std::string(function.summary) + " |\n";
  }
  return page;
}

}  // namespace kinetarium
