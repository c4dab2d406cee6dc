// The program tree that the parser builds, the checker annotates and the
// compiler turns into bytecode.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/host_interfaces.h"
#include "platform/quarvel/scanner.h"
#include "platform/quarvel/source.h"

namespace quarvel {

enum class ValueType : std::uint8_t { kInteger, kReal, kString };

// A name's type is its suffix: `#` real, `$` string, none integer.
inline ValueType TypeOfName(std::string_view name) {
  if (!name.empty() && name.back() == '#') return ValueType::kReal;
  if (!name.empty() && name.back() == '$') return ValueType::kString;
  return ValueType::kInteger;
}

const char* Describe(ValueType type);

// The value type of a plug-in's declaration type code.
inline ValueType FromParamType(std::int32_t type) {
  switch (type) {
    case kParamInteger:
      return ValueType::kInteger;
    case kParamReal:
      return ValueType::kReal;
    default:
      return ValueType::kString;
  }
}

// The builtin functions; the first nine have instructions of their own,
// the others run through one instruction that names them.
enum class Builtin : std::uint8_t {
  kSqrt,
  kAbs,
  kSin,
  kCos,
  kTan,
  kAtan2,
  kInt,
  kStr,
  kLen,
  kMid,
  kLeft,
  kRight,
  kInstr,
  kVal,
  kChr,
  kAsc,
  kUpper,
  kLower,
  kTrim,
  kFormat,
  kPi,
  kExp,
  kLog,
  kLog10,
  kMin,
  kMax,
  kSgn,
  kAsin,
  kAcos,
  kAtan,
  kCeil,
  kRound,
  kIsNan,
  kIsInf,
  kInf,
  kNan,
  kRnd,
  kTimer,
  kRandomize,  // the `randomize` statement
};

// Where a variable lives: in the program's globals or in the running
// function's locals.
struct VariableSlot {
  bool global = true;
  int index = -1;
};

struct Expression;
using ExpressionPointer = std::unique_ptr<Expression>;

struct Expression {
  enum class Kind : std::uint8_t { kInteger, kReal, kString, kName, kUnary, kBinary };
  // What a name turned out to be, decided by the checker.
  enum class Target : std::uint8_t { kNone, kVariable, kElement, kBuiltin, kUserFunction, kPluginFunction };

  Kind kind = Kind::kInteger;
  SourcePosition position;
  std::int32_t integer = 0;
  float real = 0.0f;
  std::string text;  // a string literal, or a name as written
  // A string literal's characters, shared by every value made from it
  // (null for the empty string).
  std::shared_ptr<const std::string> literal;
  std::string name;  // a name in lower case
  TokenKind op = TokenKind::kPlus;
  bool hasParentheses = false;
  // Call arguments, array indices, or the operands of an operator.
  std::vector<ExpressionPointer> operands;
  // The height of the expression's tree, which the parser bounds.
  int depth = 1;

  // Set by the checker.
  ValueType type = ValueType::kInteger;
  int arrayDimensions = 0;  // not 0: the expression is a whole array
  Target target = Target::kNone;
  VariableSlot variable;
  int callee = -1;  // user function or plug-in function
  Builtin builtin = Builtin::kSqrt;
};

struct Statement;
using StatementPointer = std::unique_ptr<Statement>;
using Block = std::vector<StatementPointer>;

struct Branch {
  ExpressionPointer condition;
  Block body;
};

// What an `exit` leaves.
enum class LoopKind : std::uint8_t { kFor, kWhile, kDo, kFunction };

// One `case` of a `select case`: its values, ranges and comparisons, which
// the checker turns into one condition on the selected value.
struct CaseItem {
  ExpressionPointer value;  // the value, the low end of a range, or what `is` compares with
  ExpressionPointer high;   // the high end of a range, or null
  TokenKind comparison = TokenKind::kEqual;
  SourcePosition position;
};

struct SelectCase {
  std::vector<CaseItem> items;
  ExpressionPointer condition;  // set by the checker
  Block body;
};

struct Statement {
  enum class Kind : std::uint8_t {
    kAssign,
    kCall,
    kIf,
    kWhile,
    kFor,
    kDo,
    kSelect,
    kExit,
    kConst,
    kDim,
    kLocal,
    kGlobal,
    kPrint,
    kAssert,
    kRandomize,
    kReturn,
    kEnd
  };

  Kind kind = Kind::kCall;
  SourcePosition position;
  // kAssign: target = value. kCall: value. kReturn: value or null.
  // kFor: target = value to limit step step. kWhile: value is the condition.
  // kAssert: value, then the message in `limit`. kRandomize: the seed.
  ExpressionPointer target;
  ExpressionPointer value;
  ExpressionPointer limit;
  ExpressionPointer step;
  // kPrint: the items, each followed by its separator (`;`, `,` or a line
  // break). kDim, kLocal and kGlobal: the names declared; a kDim that is `local dim`
  // has `localArrays` set.
  std::vector<ExpressionPointer> items;
  std::vector<TokenKind> separators;
  bool printNewline = true;
  bool localArrays = false;
  // kIf: the `if` and `elseif` branches, then the `else` body.
  std::vector<Branch> branches;
  Block elseBody;
  // kWhile, kFor and kDo.
  Block body;
  // kDo: the condition in `value`, or none; tested before the body (`do
  // while`) or after it (`loop until`), and whether it is an `until`.
  bool conditionFirst = false;
  bool untilCondition = false;
  // kExit.
  LoopKind exits = LoopKind::kFor;
  // kSelect: the selected `value`, kept in the hidden variable `target`
  // while the cases are tested; `elseBody` is the `case else`.
  std::vector<SelectCase> cases;
  // kConst: the constant in `target`, its expression in `value`.
};

struct Parameter {
  std::string name;  // lower case
  std::string written;
  ValueType type = ValueType::kInteger;
  SourcePosition position;
  int dimensions = 0;  // an array passed by reference: `v#()` 1, `m#(,)` 2
};

// The kind, type and shape of a variable's storage.
struct SlotInfo {
  std::string written;
  ValueType type = ValueType::kInteger;
  int dimensions = 0;  // 0 for a scalar
};

struct FunctionDefinition {
  std::string name;  // lower case
  std::string written;
  SourcePosition position;
  ValueType resultType = ValueType::kInteger;
  std::vector<Parameter> parameters;
  Block body;
  // Set by the checker: the parameters first, then the other locals.
  std::vector<SlotInfo> locals;
};

struct Program {
  Block main;
  std::vector<std::unique_ptr<FunctionDefinition>> functions;
  // Set by the checker.
  std::vector<SlotInfo> globals;
  // The handler names the checker has warned of (lower case), which the
  // run need not warn of again.
  std::vector<std::string> warnedHandlers;
};

}  // namespace quarvel
