// Compiled, not run, by arity_check.cmake: a row of the declaration table
// for a handler of two arguments. PROBE 0 is right and must compile; PROBE 1
// gives the row three parameters, PROBE 2 reads a third argument, and
// neither may compile.
#include "plugin/declarations.h"

namespace {

void TwoArguments(quarvel::CallFrame& frame, kinetarium::Arguments<2> args) {
#if PROBE == 2
  frame.ReturnInt(args.Int(3));
#else
  frame.ReturnInt(args.Int(2));
#endif
}

#if PROBE == 1
constexpr std::string_view kParameters = "world: integer; body: integer; value: integer";
#else
constexpr std::string_view kParameters = "world: integer; body: integer";
#endif

constexpr kinetarium::ScriptFunction kRow = kinetarium::Row<TwoArguments>(
    "Probe", kinetarium::FunctionKind::kFunction, quarvel::kParamInteger, kParameters, "A probe.");

}  // namespace

quarvel::ScriptHandler ProbeHandler() { return kRow.handler; }
