// The bytecode a checked program is compiled to: per function a list of
// instructions with the source position of each, and, for the whole
// program, the constants and the descriptions of call, element, loop and
// print sites that instructions name by index.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/quarvel/source.h"
#include "platform/quarvel/tree.h"

namespace quarvel {

// Every operand's type is known when the program is compiled, so each
// instruction works on one type and never looks at a value's type at run
// time. "top" is the value on top of the VM's stack; "a" and "b" are the
// instruction's operands.
enum class Opcode : std::uint8_t {
  kPushInteger,  // push a
  kPushReal,     // push the real whose bits are a
  kPushString,   // push string constant a (-1: the empty string)
  kPop,
  kLoadGlobalNumber,  // push global a
  kLoadLocalNumber,   // push local a
  kLoadGlobalString,
  kLoadLocalString,
  kStoreGlobalNumber,  // pop into global a
  kStoreLocalNumber,
  kStoreGlobalString,
  kStoreLocalString,
  kIntegerToReal,  // top converted
  kRealToInteger,
  kAddInteger,
  kSubtractInteger,
  kMultiplyInteger,
  kDivideInteger,
  kModuloInteger,
  kAddReal,
  kSubtractReal,
  kMultiplyReal,
  kDivideReal,
  kModuloReal,
  kPower,
  // The same three operations with the right operand in the instruction:
  // the constant a, or local or global a, of the operation's type. With
  // flag not 0, a second of these operations follows on the result, its
  // operand c (see SecondOperation). With b not 0, the result goes into the
  // number variable b - 1 (encoded) rather than on top: the assignment that
  // the operation ends.
  kAddIntegerConstant,
  kAddIntegerLocal,
  kAddIntegerGlobal,
  kAddRealConstant,
  kAddRealLocal,
  kAddRealGlobal,
  kSubtractIntegerConstant,
  kSubtractIntegerLocal,
  kSubtractIntegerGlobal,
  kSubtractRealConstant,
  kSubtractRealLocal,
  kSubtractRealGlobal,
  kMultiplyIntegerConstant,
  kMultiplyIntegerLocal,
  kMultiplyIntegerGlobal,
  kMultiplyRealConstant,
  kMultiplyRealLocal,
  kMultiplyRealGlobal,
  kLoadGlobalIntegerAsReal,  // push integer global a as a real
  kLoadLocalIntegerAsReal,
  kNegateInteger,
  kNegateReal,
  kNotInteger,
  kNotReal,
  kTruthInteger,  // a number as 1 or 0
  kTruthReal,
  kEqualInteger,
  kNotEqualInteger,
  kLessInteger,
  kLessEqualInteger,
  kGreaterInteger,
  kGreaterEqualInteger,
  kEqualReal,
  kNotEqualReal,
  kLessReal,
  kLessEqualReal,
  kGreaterReal,
  kGreaterEqualReal,
  kCompareString,  // flag: the comparison's TokenKind
  kConcatenate,
  kConcatenateVariable,  // top + the string variable a (encoded)
  kJoinVariables,        // push variable a + variable b (encoded strings); or,
                         // with c not 0, put it into variable c - 1 (encoded)
  kJump,                 // to a
  kJumpIfFalse,          // pop an integer; to a when it is 0
  kJumpIfTrue,           // pop an integer; to a when it is not 0
  kJumpIfFalseKeep,      // top is 0 or 1: to a keeping it when 0, else pop it
  kJumpIfTrueKeep,       // the same when 1
  kSqrt,                 // flag 1: top is an integer
  kAbsInteger,
  kAbsReal,
  kSin,
  kCos,
  kTan,
  kAtan2,
  kFloor,                // int() of a real
  kFormat,               // str$()
  kLength,               // len()
  kCallBuiltin,          // builtin a (a Builtin) of b arguments, on top
  kLoadElement,          // element site a; the indices on top
  kStoreElement,         // element site a; the value, then the indices
  kLoadElementConstant,  // the same two with the site's constant indices;
                         // also variable b (encoded), flag indices, the first c
  kStoreElementConstant,
  kLoadElementInto,   // kLoadElementConstant of one index, the value stored
                      // into the number variable flag (encoded)
  kStoreElementFrom,  // kStoreElementConstant of one index, the value taken
                      // from the number variable flag (encoded)
  // kLoadElementInto and kStoreElementFrom of a function's own integer or
  // real array (a local that is not a parameter), b its local, to or from
  // the local flag.
  kLoadOwnIntegerElement,
  kLoadOwnRealElement,
  kStoreOwnIntegerElement,
  kStoreOwnRealElement,
  kDimBound,           // check top as bound `flag` of the array named a
  kDim,                // element site a; the bounds on top
  kCopyArray,          // variable a = variable b, whole arrays (encoded slots)
  kCallUser,           // user function a; its arguments on top
  kCallPlugin,         // call site a; its scalar arguments on top
  kReturn,             // the result on top
  kReturnZero,         // return the zero of the result's type
  kReturnLocalNumber,  // return local a, a number of the result's type
  kPrint,              // print site a; its a items on top
  kAssertFail,         // the message on top
  kForIntegerPrepare,  // variable a (encoded), loop site c; exit to b. Top: start, limit, step
  kForIntegerNext,     // variable a (encoded), loop site c; back to b
  kForUpGlobal,        // kForIntegerNext counting up, over global a
  kForUpLocal,         // the same over local a
  kForRealPrepare,     // the same of a real loop, which keeps all three on top
  kForRealNext,
  kForRealUpGlobal,  // kForRealNext counting up, over global a
  kForRealUpLocal,   // the same over local a
  kEnd,              // the `end` statement
  kHalt,             // the end of the main program
};

inline constexpr std::size_t kOpcodeCount = static_cast<std::size_t>(Opcode::kHalt) + 1;

struct Instruction {
  Opcode op = Opcode::kHalt;
  std::uint8_t flag = 0;
  std::int32_t a = 0;
  std::int32_t b = 0;
  std::int32_t c = 0;
};

// The operations with their right operand in the instruction are laid out
// by operation (+, -, *), then type (integer, real), then where the operand
// comes from (constant, local, global).
inline bool IsOperandOperation(Opcode op) {
  return op >= Opcode::kAddIntegerConstant && op <= Opcode::kMultiplyRealGlobal;
}
inline bool IsRealOperandOperation(Opcode op) {
  return IsOperandOperation(op) && (static_cast<int>(op) - static_cast<int>(Opcode::kAddIntegerConstant)) / 3 % 2 == 1;
}
// An operand operation's flag when it comes second, after another of its
// type in the same instruction: bits 0-1 where its operand comes from (1
// the constant, 2 a local, 3 a global), bits 2-3 the operation (0 +, 1 -,
// 2 *). SecondOperation gives the opcode back.
inline std::uint8_t SecondOperationFlag(Opcode op) {
  int index = static_cast<int>(op) - static_cast<int>(Opcode::kAddIntegerConstant);
  return static_cast<std::uint8_t>((index / 6) << 2 | (index % 3 + 1));
}
inline Opcode SecondOperation(std::uint8_t flag, bool real) {
  return static_cast<Opcode>(static_cast<int>(Opcode::kAddIntegerConstant) + (flag >> 2) * 6 + (real ? 3 : 0) +
                             (flag & 3) - 1);
}

// A variable slot in one operand: globals even, locals odd.
inline std::int32_t EncodeSlot(VariableSlot slot) { return slot.index * 2 + (slot.global ? 0 : 1); }
inline VariableSlot DecodeSlot(std::int32_t code) { return {(code & 1) == 0, code >> 1}; }

// An array element as the program names it, for the checks of its indices.
struct ElementSite {
  std::int32_t variable = 0;  // encoded
  int dimensions = 1;
  std::string name;  // as written there
  SourcePosition indexPositions[2];
  // Indices written as numbers, for the instructions that take them from
  // here rather than from the stack.
  std::int32_t constantIndices[2] = {0, 0};
};

struct ArgumentSource {
  // A by-reference real or an array is passed as its variable; any other
  // argument is a value on the stack.
  bool byVariable = false;
  std::int32_t variable = 0;  // encoded
  std::string name;           // as written, for the plug-in's messages
};

struct PluginCallSite {
  int function = 0;
  std::vector<ArgumentSource> arguments;
  int scalarCount = 0;
  bool pushResult = false;
  // An array function's result goes into this variable (encoded), or
  // nowhere when it is -1.
  std::int32_t arrayTarget = -1;
};

struct LoopSite {
  std::int32_t variable = 0;  // encoded
  std::string name;
  bool stepIsReal = false;
};

struct PrintSite {
  std::vector<bool> spaceAfter;  // a `,` after the item
  std::vector<bool> wholeArray;  // the item is an array variable (encoded)
  bool newline = true;
};

// The code of the main program or of one user function.
struct Chunk {
  std::string name;  // as written; "(main)" for the main program
  std::vector<Instruction> code;
  std::vector<SourcePosition> positions;  // one per instruction
  std::vector<SlotInfo> locals;
  int parameterCount = 0;
  // Whether a parameter is an array, which the call passes as the
  // caller's variable (encoded) rather than as a value.
  bool arrayParameters = false;
  ValueType resultType = ValueType::kInteger;
  // The most values the chunk has on the stack at once.
  int maxStack = 0;
  // Every local is a number, not an array: a call sets its numbers and
  // releases nothing.
  bool numbersOnly = true;
};

struct Bytecode {
  Chunk main;
  std::vector<Chunk> functions;  // in the order the program defines them
  std::vector<std::shared_ptr<const std::string>> strings;
  std::vector<std::string> names;
  std::vector<ElementSite> elements;
  std::vector<PluginCallSite> calls;
  std::vector<LoopSite> loops;
  std::vector<PrintSite> prints;
  std::vector<SlotInfo> globals;
  std::vector<std::string> warnedHandlers;  // lower case
};

}  // namespace quarvel
