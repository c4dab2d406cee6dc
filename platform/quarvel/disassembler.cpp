// The disassembler. Each line: the instruction's index, its line and
// column in the program, its name and its operands, with what they name.
#include "platform/quarvel/disassembler.h"

#include "platform/quarvel/builtins.h"

#include <bit>
#include <cstdio>

#include "platform/quarvel/values.h"

namespace quarvel {
namespace {

// Turns compiled bytecode into a text listing, main first and then the functions, all appended to
// one string. For each instruction, Describe supplies the opcode's name and Operands decodes the
// instruction's fields, which mean something different from opcode to opcode and often index side
// tables of the bytecode. List must select the current chunk before operands are decoded, because
// local slots are named from that chunk. Plug-in calls are named through the function table, which
// must be the one the program was compiled against.
std::string Quote(const std::string& text) {
  std::string quoted = "\"";
  for (char c : text) {
    // A quote inside the text is doubled, so say "hi" is listed as "say ""hi""".
    if (c == '"') {
      quoted += "\"\"";
    } else if (static_cast<unsigned char>(c) < 32) {
      // Control characters, line breaks among them, become a question mark, so that an instruction
      // stays on one line. The cast matters where char is signed: bytes from 128 up would be
      // negative there and count as below 32.
      quoted += '?';
    } else {
      quoted += c;
    }
  }
  return quoted + "\"";
}

class Lister {
 public:
  Lister(const Bytecode& bytecode, const FunctionTable& plugins) : bytecode_(bytecode), plugins_(plugins) {}

  // Functions are listed in table order, the same order that kCallUser indexes.
  std::string Run() {
    List(bytecode_.main);
    for (const Chunk& chunk : bytecode_.functions) List(chunk);
    return text_;
  }

 private:
  void List(const Chunk& chunk) {
    // Variable looks up local slots through this pointer. The same slot number can be another
    // variable in another chunk, so it must be set before the first operand is decoded.
    chunk_ = &chunk;
    // Adds the plural: 1 gives "1 local", 0 gives "0 locals".
    auto count = [](std::size_t n, const char* what) { return std::to_string(n) + " " + what + (n == 1 ? "" : "s"); };
    // Main is recognised by its address, not by a name, so List needs the chunk inside bytecode_
    // itself; a copy of main would be headed as a function.
    text_ += (&chunk == &bytecode_.main ? std::string("main") : "function " + chunk.name) + " (" +
             count(static_cast<std::size_t>(chunk.parameterCount), "parameter") + ", " +
             count(chunk.locals.size(), "local") + ", stack " + std::to_string(chunk.maxStack) + ")\n";
    // The positions run parallel to the code: entry i holds the line and column of instruction i,
    // so that list must be at least as long as the code.
    for (std::size_t i = 0; i < chunk.code.size(); ++i) {
      const Instruction& instruction = chunk.code[i];
      char head[64];
      // The columns take 42 characters as long as the numbers fit their widths, well within the
      // buffer, and snprintf cuts off anything longer. The longest opcode names have 23
      // characters, so a column of 24 leaves a space before the operands; a longer name would run
      // into them.
      std::snprintf(head, sizeof head, "%6zu %5d:%-4d %-24s", i, chunk.positions[i].line, chunk.positions[i].column,
                    Describe(instruction.op));
      // Without operands the line ends in the padding of the name column, which the loop below
      // strips.
      std::string line = head + Operands(instruction);
      while (!line.empty() && line.back() == ' ') line.pop_back();
      text_ += line + "\n";
    }
    text_ += "\n";
  }

  // Takes a slot code, which packs the scope and the index into one number, and picks the globals
  // or the current chunk's locals by it. Global slot 3, written as speed, gives "global 3
  // (speed)". An index outside the list is printed with a question mark as its name instead of
  // being read past the end.
  std::string Variable(std::int32_t code) const {
    VariableSlot slot = DecodeSlot(code);
    const std::vector<SlotInfo>& slots = slot.global ? bytecode_.globals : chunk_->locals;
    std::string name = slot.index >= 0 && static_cast<std::size_t>(slot.index) < slots.size()
                           ? slots[static_cast<std::size_t>(slot.index)].written
                           : "?";
    return std::string(slot.global ? "global " : "local ") + std::to_string(slot.index) + " (" + name + ")";
  }
  // Opcodes that fix the scope by their name hold a bare index, not a slot code. It is encoded
  // first, because Variable would otherwise decode the bare number as a scope and index of its
  // own.
  std::string Global(std::int32_t index) const { return Variable(EncodeSlot({true, index})); }
  std::string Local(std::int32_t index) const { return Variable(EncodeSlot({false, index})); }
  std::string Target(std::int32_t target) const { return "-> " + std::to_string(target); }
  // The variable an operation puts its result into, if any.
  std::string Assigned(std::int32_t target) const { return target == 0 ? "" : ", into " + Variable(target - 1); }

  // The second operation an operand instruction goes on with, if any.
  std::string Second(const Instruction& instruction) const {
    if (instruction.flag == 0) return "";
    Instruction second{SecondOperation(instruction.flag, IsRealOperandOperation(instruction.op)), 0, instruction.c};
    return ", then " + std::string(Describe(second.op)) + " " + Operands(second);
  }

  std::string Operands(const Instruction& instruction) const {
    std::int32_t a = instruction.a;
    std::int32_t b = instruction.b;
    switch (instruction.op) {
      case Opcode::kPushInteger:
        return std::to_string(a);
      case Opcode::kPushReal:
        return FormatReal(std::bit_cast<float>(a));
      case Opcode::kPushString:
        return a < 0 ? "\"\"" : Quote(*bytecode_.strings[static_cast<std::size_t>(a)]);
      case Opcode::kLoadGlobalNumber:
      case Opcode::kLoadGlobalString:
      case Opcode::kStoreGlobalNumber:
      case Opcode::kStoreGlobalString:
        return Global(a);
      case Opcode::kLoadGlobalIntegerAsReal:
        return Global(a);
      case Opcode::kLoadLocalIntegerAsReal:
        return Local(a);
      case Opcode::kAddIntegerGlobal:
      case Opcode::kAddRealGlobal:
      case Opcode::kSubtractIntegerGlobal:
      case Opcode::kSubtractRealGlobal:
      case Opcode::kMultiplyIntegerGlobal:
      case Opcode::kMultiplyRealGlobal:
        return Global(a) + Second(instruction) + Assigned(b);
      case Opcode::kAddIntegerLocal:
      case Opcode::kAddRealLocal:
      case Opcode::kSubtractIntegerLocal:
      case Opcode::kSubtractRealLocal:
      case Opcode::kMultiplyIntegerLocal:
      case Opcode::kMultiplyRealLocal:
        return Local(a) + Second(instruction) + Assigned(b);
      case Opcode::kAddRealConstant:
      case Opcode::kSubtractRealConstant:
      case Opcode::kMultiplyRealConstant:
        return FormatReal(std::bit_cast<float>(a)) + Second(instruction) + Assigned(b);
      case Opcode::kAddIntegerConstant:
      case Opcode::kSubtractIntegerConstant:
      case Opcode::kMultiplyIntegerConstant:
        return std::to_string(a) + Second(instruction) + Assigned(b);
      case Opcode::kLoadLocalNumber:
      case Opcode::kReturnLocalNumber:
      case Opcode::kLoadLocalString:
      case Opcode::kStoreLocalNumber:
      case Opcode::kStoreLocalString:
        return Local(a);
      case Opcode::kCompareString:
        return Describe(static_cast<TokenKind>(instruction.flag));
      case Opcode::kJump:
      case Opcode::kJumpIfFalse:
      case Opcode::kJumpIfTrue:
      case Opcode::kJumpIfFalseKeep:
      case Opcode::kJumpIfTrueKeep:
        return Target(a);
      case Opcode::kSqrt:
        return instruction.flag ? "integer" : "real";
      case Opcode::kLoadElementConstant:
      case Opcode::kStoreElementConstant: {
        const ElementSite& site = bytecode_.elements[static_cast<std::size_t>(a)];
        return Variable(site.variable) + "(" + std::to_string(site.constantIndices[0]) +
               (site.dimensions == 2 ? ", " + std::to_string(site.constantIndices[1]) : std::string()) + ")";
      }
      case Opcode::kLoadElementInto: {
        const ElementSite& site = bytecode_.elements[static_cast<std::size_t>(a)];
        return Variable(instruction.flag) + " = " + Variable(site.variable) + "(" +
               std::to_string(site.constantIndices[0]) + ")";
      }
      case Opcode::kStoreElementFrom: {
        const ElementSite& site = bytecode_.elements[static_cast<std::size_t>(a)];
        return Variable(site.variable) + "(" + std::to_string(site.constantIndices[0]) +
               ") = " + Variable(instruction.flag);
      }
      case Opcode::kLoadOwnIntegerElement:
      case Opcode::kLoadOwnRealElement: {
        const ElementSite& site = bytecode_.elements[static_cast<std::size_t>(a)];
        return Local(instruction.flag) + " = " + Variable(site.variable) + "(" +
               std::to_string(site.constantIndices[0]) + ")";
      }
      case Opcode::kStoreOwnIntegerElement:
      case Opcode::kStoreOwnRealElement: {
        const ElementSite& site = bytecode_.elements[static_cast<std::size_t>(a)];
        return Variable(site.variable) + "(" + std::to_string(site.constantIndices[0]) +
               ") = " + Local(instruction.flag);
      }
      case Opcode::kLoadElement:
      case Opcode::kStoreElement:
      case Opcode::kDim: {
        const ElementSite& site = bytecode_.elements[static_cast<std::size_t>(a)];
        return Variable(site.variable) + ", " + std::to_string(site.dimensions) +
               (site.dimensions == 1 ? " index" : " indices");
      }
      case Opcode::kDimBound:
        return "bound " + std::to_string(instruction.flag) + " of " + bytecode_.names[static_cast<std::size_t>(a)];
      case Opcode::kForUpGlobal:
      case Opcode::kForRealUpGlobal:
        return Global(a) + ", body " + Target(b);
      case Opcode::kForUpLocal:
      case Opcode::kForRealUpLocal:
        return Local(a) + ", body " + Target(b);
      case Opcode::kConcatenateVariable:
        return Variable(a);
      case Opcode::kJoinVariables:
        return Variable(a) + " + " + Variable(b) + Assigned(instruction.c);
      case Opcode::kCopyArray:
        return Variable(a) + " = " + Variable(b);
      case Opcode::kCallUser:
        return bytecode_.functions[static_cast<std::size_t>(a)].name;
      case Opcode::kCallBuiltin:
        return std::string(a == static_cast<std::int32_t>(Builtin::kRandomize) ? "randomize"
                                                                               : BuiltinName(static_cast<Builtin>(a))) +
               ", " + std::to_string(b) + (b == 1 ? " argument" : " arguments");
      case Opcode::kCallPlugin: {
        const PluginCallSite& site = bytecode_.calls[static_cast<std::size_t>(a)];
        std::string text = plugins_.functions()[static_cast<std::size_t>(site.function)].name + "(";
        for (std::size_t k = 0; k < site.arguments.size(); ++k) {
          if (k) text += ", ";
          text += site.arguments[k].byVariable ? Variable(site.arguments[k].variable) : "value";
        }
        text += ")";
        if (site.arrayTarget >= 0) text += " into " + Variable(site.arrayTarget);
        if (!site.pushResult) text += ", result dropped";
        return text;
      }
      case Opcode::kPrint:
        return std::to_string(a) + (a == 1 ? " item" : " items") +
               (bytecode_.prints[static_cast<std::size_t>(b)].newline ? ", line break" : "");
      case Opcode::kForIntegerPrepare:
      case Opcode::kForRealPrepare:
        return Variable(a) + ", exit " + Target(b);
      case Opcode::kForIntegerNext:
      case Opcode::kForRealNext:
        return Variable(a) + ", body " + Target(b);
      default:
        return "";
    }
  }

  const Bytecode& bytecode_;
  const FunctionTable& plugins_;
  // Null until List sets it; only local slots read it.
  const Chunk* chunk_ = nullptr;
  std::string text_;
};

}  // namespace

// The lister is a temporary, but Run returns its text by value, so the result outlives it.
std::string Disassemble(const Bytecode& bytecode, const FunctionTable& plugins) {
  return Lister(bytecode, plugins).Run();
}

const char* Describe(Opcode op) {
  switch (op) {
    case Opcode::kPushInteger:
      return "PushInteger";
    case Opcode::kPushReal:
      return "PushReal";
    case Opcode::kPushString:
      return "PushString";
    case Opcode::kPop:
      return "Pop";
    case Opcode::kLoadGlobalNumber:
      return "LoadGlobalNumber";
    case Opcode::kLoadLocalNumber:
      return "LoadLocalNumber";
    case Opcode::kLoadGlobalString:
      return "LoadGlobalString";
    case Opcode::kLoadLocalString:
      return "LoadLocalString";
    case Opcode::kStoreGlobalNumber:
      return "StoreGlobalNumber";
    case Opcode::kStoreLocalNumber:
      return "StoreLocalNumber";
    case Opcode::kStoreGlobalString:
      return "StoreGlobalString";
    case Opcode::kStoreLocalString:
      return "StoreLocalString";
    case Opcode::kIntegerToReal:
      return "IntegerToReal";
    case Opcode::kRealToInteger:
      return "RealToInteger";
    case Opcode::kAddInteger:
      return "AddInteger";
    case Opcode::kSubtractInteger:
      return "SubtractInteger";
    case Opcode::kMultiplyInteger:
      return "MultiplyInteger";
    case Opcode::kDivideInteger:
      return "DivideInteger";
    case Opcode::kModuloInteger:
      return "ModuloInteger";
    case Opcode::kAddReal:
      return "AddReal";
    case Opcode::kSubtractReal:
      return "SubtractReal";
    case Opcode::kMultiplyReal:
      return "MultiplyReal";
    case Opcode::kDivideReal:
      return "DivideReal";
    case Opcode::kModuloReal:
      return "ModuloReal";
    case Opcode::kPower:
      return "Power";
    case Opcode::kLoadElementConstant:
      return "LoadElementConstant";
    case Opcode::kStoreElementConstant:
      return "StoreElementConstant";
    case Opcode::kLoadElementInto:
      return "LoadElementInto";
    case Opcode::kStoreElementFrom:
      return "StoreElementFrom";
    case Opcode::kLoadOwnIntegerElement:
      return "LoadOwnIntegerElement";
    case Opcode::kLoadOwnRealElement:
      return "LoadOwnRealElement";
    case Opcode::kStoreOwnIntegerElement:
      return "StoreOwnIntegerElement";
    case Opcode::kStoreOwnRealElement:
      return "StoreOwnRealElement";
    case Opcode::kForUpGlobal:
      return "ForUpGlobal";
    case Opcode::kForUpLocal:
      return "ForUpLocal";
    case Opcode::kConcatenateVariable:
      return "ConcatenateVariable";
    case Opcode::kJoinVariables:
      return "JoinVariables";
    case Opcode::kAddIntegerConstant:
      return "AddIntegerConstant";
    case Opcode::kAddIntegerLocal:
      return "AddIntegerLocal";
    case Opcode::kAddIntegerGlobal:
      return "AddIntegerGlobal";
    case Opcode::kAddRealConstant:
      return "AddRealConstant";
    case Opcode::kAddRealLocal:
      return "AddRealLocal";
    case Opcode::kAddRealGlobal:
      return "AddRealGlobal";
    case Opcode::kSubtractIntegerConstant:
      return "SubtractIntegerConstant";
    case Opcode::kSubtractIntegerLocal:
      return "SubtractIntegerLocal";
    case Opcode::kSubtractIntegerGlobal:
      return "SubtractIntegerGlobal";
    case Opcode::kSubtractRealConstant:
      return "SubtractRealConstant";
    case Opcode::kSubtractRealLocal:
      return "SubtractRealLocal";
    case Opcode::kSubtractRealGlobal:
      return "SubtractRealGlobal";
    case Opcode::kMultiplyIntegerConstant:
      return "MultiplyIntegerConstant";
    case Opcode::kMultiplyIntegerLocal:
      return "MultiplyIntegerLocal";
    case Opcode::kMultiplyIntegerGlobal:
      return "MultiplyIntegerGlobal";
    case Opcode::kMultiplyRealConstant:
      return "MultiplyRealConstant";
    case Opcode::kMultiplyRealLocal:
      return "MultiplyRealLocal";
    case Opcode::kMultiplyRealGlobal:
      return "MultiplyRealGlobal";
    case Opcode::kLoadGlobalIntegerAsReal:
      return "LoadGlobalIntegerAsReal";
    case Opcode::kLoadLocalIntegerAsReal:
      return "LoadLocalIntegerAsReal";
    case Opcode::kNegateInteger:
      return "NegateInteger";
    case Opcode::kNegateReal:
      return "NegateReal";
    case Opcode::kNotInteger:
      return "NotInteger";
    case Opcode::kNotReal:
      return "NotReal";
    case Opcode::kTruthInteger:
      return "TruthInteger";
    case Opcode::kTruthReal:
      return "TruthReal";
    case Opcode::kEqualInteger:
      return "EqualInteger";
    case Opcode::kNotEqualInteger:
      return "NotEqualInteger";
    case Opcode::kLessInteger:
      return "LessInteger";
    case Opcode::kLessEqualInteger:
      return "LessEqualInteger";
    case Opcode::kGreaterInteger:
      return "GreaterInteger";
    case Opcode::kGreaterEqualInteger:
      return "GreaterEqualInteger";
    case Opcode::kEqualReal:
      return "EqualReal";
    case Opcode::kNotEqualReal:
      return "NotEqualReal";
    case Opcode::kLessReal:
      return "LessReal";
    case Opcode::kLessEqualReal:
      return "LessEqualReal";
    case Opcode::kGreaterReal:
      return "GreaterReal";
    case Opcode::kGreaterEqualReal:
      return "GreaterEqualReal";
    case Opcode::kCompareString:
      return "CompareString";
    case Opcode::kConcatenate:
      return "Concatenate";
    case Opcode::kJump:
      return "Jump";
    case Opcode::kJumpIfFalse:
      return "JumpIfFalse";
    case Opcode::kJumpIfTrue:
      return "JumpIfTrue";
    case Opcode::kJumpIfFalseKeep:
      return "JumpIfFalseKeep";
    case Opcode::kJumpIfTrueKeep:
      return "JumpIfTrueKeep";
    case Opcode::kSqrt:
      return "Sqrt";
    case Opcode::kAbsInteger:
      return "AbsInteger";
    case Opcode::kAbsReal:
      return "AbsReal";
    case Opcode::kSin:
      return "Sin";
    case Opcode::kCos:
      return "Cos";
    case Opcode::kTan:
      return "Tan";
    case Opcode::kAtan2:
      return "Atan2";
    case Opcode::kFloor:
      return "Floor";
    case Opcode::kFormat:
      return "Format";
    case Opcode::kLength:
      return "Length";
    case Opcode::kCallBuiltin:
      return "CallBuiltin";
    case Opcode::kLoadElement:
      return "LoadElement";
    case Opcode::kStoreElement:
      return "StoreElement";
    case Opcode::kDimBound:
      return "DimBound";
    case Opcode::kDim:
      return "Dim";
    case Opcode::kCopyArray:
      return "CopyArray";
    case Opcode::kCallUser:
      return "CallUser";
    case Opcode::kCallPlugin:
      return "CallPlugin";
    case Opcode::kReturn:
      return "Return";
    case Opcode::kReturnZero:
      return "ReturnZero";
    case Opcode::kReturnLocalNumber:
      return "ReturnLocalNumber";
    case Opcode::kPrint:
      return "Print";
    case Opcode::kAssertFail:
      return "AssertFail";
    case Opcode::kForIntegerPrepare:
      return "ForIntegerPrepare";
    case Opcode::kForIntegerNext:
      return "ForIntegerNext";
    case Opcode::kForRealPrepare:
      return "ForRealPrepare";
    case Opcode::kForRealNext:
      return "ForRealNext";
    case Opcode::kForRealUpGlobal:
      return "ForRealUpGlobal";
    case Opcode::kForRealUpLocal:
      return "ForRealUpLocal";
    case Opcode::kEnd:
      return "End";
    case Opcode::kHalt:
      return "Halt";
  }
  return "?";
}

}  // namespace quarvel
