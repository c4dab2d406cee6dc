// The compiler. One pass over the checked tree per function; every operand
// is converted to the type its operation takes where it is computed, so
// that the VM's instructions each work on one type. Jumps are emitted with
// an unknown target and patched once the target is reached.
#include "platform/quarvel/compiler.h"

#include "platform/quarvel/builtins.h"
#include "platform/quarvel/values.h"

#include <algorithm>
#include <bit>

namespace quarvel {
namespace {

class ChunkCompiler {
 public:
  ChunkCompiler(Bytecode& bytecode, const Program& program, const FunctionTable& plugins, Chunk& chunk)
      : bytecode_(bytecode), program_(program), plugins_(plugins), chunk_(chunk) {}

  void CompileBlock(const Block& block) {
    for (const StatementPointer& statement : block) CompileStatement(*statement);
  }

  // The end of a function's body returns the zero of its result type.
  void EndFunction(SourcePosition position) { Emit(Opcode::kReturnZero, position, 0); }

  // Main runs out into kHalt, an instruction apart from the kEnd that an `end` statement emits.
  void EndMain(SourcePosition position) { Emit(Opcode::kHalt, position, 0); }

 private:
  // Appends an instruction that changes the stack's height by `effect`.
  std::size_t Emit(Opcode op, SourcePosition position, int effect, std::int32_t a = 0, std::int32_t b = 0,
                   std::uint8_t flag = 0, std::int32_t c = 0) {
    // Code and positions grow together, so that positions[i] is the source place of code[i]; an
    // instruction added to one alone would shift the places of all that follow.
    chunk_.code.push_back({op, flag, a, b, c});
    chunk_.positions.push_back(position);
    // The height is followed at compile time, and its peak becomes the chunk's maxStack. An effect
    // given too small would therefore make maxStack too small as well.
    height_ += effect;
    chunk_.maxStack = std::max(chunk_.maxStack, height_);
    return chunk_.code.size() - 1;
  }
  std::int32_t Here() const { return static_cast<std::int32_t>(chunk_.code.size()); }
  // Points an emitted jump at the next instruction to come: a jump patched when the chunk has 9
  // instructions gets a = 9. The place is noted in jumpedTo_ for AssignLastOperation.
  void PatchA(std::size_t at) {
    chunk_.code[at].a = Here();
    jumpedTo_ = Here();
  }
  // For the instructions that prepare a `for` loop, whose `a` already holds the loop's variable.
  void PatchB(std::size_t at) {
    chunk_.code[at].b = Here();
    jumpedTo_ = Here();
  }

  void PushZero(ValueType type, SourcePosition position) {
    switch (type) {
      case ValueType::kInteger:
        Emit(Opcode::kPushInteger, position, 1, 0);
        break;
      case ValueType::kReal:
        Emit(Opcode::kPushReal, position, 1, 0);
        break;
      case ValueType::kString:
        Emit(Opcode::kPushString, position, 1, -1);
        break;
    }
  }

  // Replaces the top value in place, so the height stays. Equal types, and strings, emit nothing.
  void ConvertTop(ValueType from, ValueType to, SourcePosition position) {
    if (from == ValueType::kInteger && to == ValueType::kReal) Emit(Opcode::kIntegerToReal, position, 0);
    if (from == ValueType::kReal && to == ValueType::kInteger) Emit(Opcode::kRealToInteger, position, 0);
  }

  void CompileValueAs(const Expression& expression, ValueType type) {
    // A number written in the program is converted once, here.
    if (expression.kind == Expression::Kind::kInteger && type == ValueType::kReal) {
      // The operand field is an integer, so it carries the bits of the float and not its value: 3
      // becomes the bit pattern of 3.0f. Every kPushReal must be written this way.
      Emit(Opcode::kPushReal, expression.position, 1,
           std::bit_cast<std::int32_t>(static_cast<float>(expression.integer)));
      return;
    }
    if (expression.kind == Expression::Kind::kReal && type == ValueType::kInteger) {
      Emit(Opcode::kPushInteger, expression.position, 1, TruncateToInteger(expression.real));
      return;
    }
    if (expression.kind == Expression::Kind::kName && expression.target == Expression::Target::kVariable &&
        expression.type == ValueType::kInteger && type == ValueType::kReal) {
      // One instruction loads and converts, in place of a load followed by kIntegerToReal.
      Emit(expression.variable.global ? Opcode::kLoadGlobalIntegerAsReal : Opcode::kLoadLocalIntegerAsReal,
           expression.position, 1, expression.variable.index);
      return;
    }
    CompileValue(expression);
    ConvertTop(expression.type, type, expression.position);
  }

  // +, - and * whose right operand is a number written in the program or a
  // variable of the operation's type take it in the instruction itself.
  bool CompileWithOperand(TokenKind op, ValueType type, const Expression& right, SourcePosition position) {
    int base = op == TokenKind::kPlus ? 0 : op == TokenKind::kMinus ? 6 : op == TokenKind::kStar ? 12 : -1;
    if (base < 0) return false;
    base += type == ValueType::kReal ? 3 : 0;
    auto first = static_cast<int>(Opcode::kAddIntegerConstant);
    std::int32_t operand = 0;
    if (right.kind == Expression::Kind::kInteger || right.kind == Expression::Kind::kReal) {
      float real = right.kind == Expression::Kind::kReal ? right.real : static_cast<float>(right.integer);
      operand = type == ValueType::kReal                   ? std::bit_cast<std::int32_t>(real)
                : right.kind == Expression::Kind::kInteger ? right.integer
                                                           : TruncateToInteger(right.real);
    } else if (right.kind == Expression::Kind::kName && right.target == Expression::Target::kVariable &&
               right.type == type) {
      base += right.variable.global ? 2 : 1;
      operand = right.variable.index;
    } else {
      return false;
    }
    auto operation = static_cast<Opcode>(first + base);
    if (!FollowLastOperation(operation, operand)) Emit(operation, position, 0, operand);
    return true;
  }

  // An operation on the result of the operation just before goes into that
  // instruction as its second operation, when no jump lands between them:
  // the result between the two stays in a register rather than making a
  // round trip through the stack.
  bool FollowLastOperation(Opcode operation, std::int32_t operand) {
    if (chunk_.code.empty() || jumpedTo_ == Here()) return false;
    Instruction& last = chunk_.code.back();
    if (!IsOperandOperation(last.op) || last.flag != 0 || last.b != 0 ||
        IsRealOperandOperation(last.op) != IsRealOperandOperation(operation)) {
      return false;
    }
    last.flag = SecondOperationFlag(operation);
    last.c = operand;
    return true;
  }

  // An assignment that ends with a lone operation after a pair moves the
  // pair's second operation into the last instruction, so that the last two
  // operations, where the assigned variable is most often read, run in
  // registers up to the store.
  void PairLastOperations() {
    std::size_t size = chunk_.code.size();
    if (size < 2 || jumpedTo_ == Here() - 1) return;
    Instruction& last = chunk_.code[size - 1];
    Instruction& before = chunk_.code[size - 2];
    if (!IsOperandOperation(last.op) || last.flag != 0 || !IsOperandOperation(before.op) || before.flag == 0 ||
        before.b != 0) {
      return;
    }
    last.flag = SecondOperationFlag(last.op);
    last.c = last.a;
    last.op = SecondOperation(before.flag, IsRealOperandOperation(before.op));
    last.a = before.c;
    before.flag = 0;
    before.c = 0;
  }

  // A whole array passes this test as well; where that matters, as in CompileAssignment, the
  // caller looks at arrayDimensions itself.
  static bool IsVariableOf(const Expression& expression, ValueType type) {
    return expression.kind == Expression::Kind::kName && expression.target == Expression::Target::kVariable &&
           expression.type == type;
  }

  // Whether evaluating the expression may run a user function or a plug-in
  // function, which could change any variable.
  static bool MayCall(const Expression& expression) {
    switch (expression.kind) {
      case Expression::Kind::kInteger:
      case Expression::Kind::kReal:
      case Expression::Kind::kString:
        return false;
      case Expression::Kind::kName:
        // A builtin or an array element does not count as a call in itself, but its operands are
        // still searched below: an element whose index calls a user function gives true.
        if (expression.target != Expression::Target::kVariable && expression.target != Expression::Target::kElement &&
            expression.target != Expression::Target::kBuiltin) {
          return true;
        }
        break;
      case Expression::Kind::kUnary:
      case Expression::Kind::kBinary:
        break;
      // A kind not listed counts as a call, which costs a shortcut but cannot reorder a call and a
      // variable.
      default:
        return true;
    }
    for (const ExpressionPointer& operand : expression.operands) {
      if (MayCall(*operand)) return true;
    }
    return false;
  }

  // A condition, as an integer that is 0 for false.
  void CompileCondition(const Expression& condition) {
    CompileValue(condition);
    if (condition.type == ValueType::kReal) Emit(Opcode::kTruthReal, condition.position, 0);
  }

  // A number as 1 or 0.
  void CompileTruth(const Expression& expression) {
    CompileValue(expression);
    Emit(expression.type == ValueType::kReal ? Opcode::kTruthReal : Opcode::kTruthInteger, expression.position, 0);
  }

  // A statement leaves height_ as it found it. The jumps around bodies rest on this: the code
  // where paths meet is compiled for one height, whichever path was taken.
  void CompileStatement(const Statement& statement) {
    SourcePosition position = statement.position;
    switch (statement.kind) {
      case Statement::Kind::kAssign:
        return CompileAssignment(statement);
      case Statement::Kind::kCall:
        return CompileCall(*statement.value, false, -1);
      case Statement::Kind::kIf: {
        // Each branch is its condition, a jump to the next branch when false, the body, and a jump
        // to the end. With two conditions and an else, two jumps wait in `ends` until the else
        // body has been compiled.
        std::vector<std::size_t> ends;
        for (const Branch& branch : statement.branches) {
          CompileCondition(*branch.condition);
          std::size_t skip = Emit(Opcode::kJumpIfFalse, branch.condition->position, -1);
          CompileBlock(branch.body);
          ends.push_back(Emit(Opcode::kJump, position, 0));
          // Patched after the jump to the end has been emitted, so that a false condition lands
          // behind that jump and not on it.
          PatchA(skip);
        }
        CompileBlock(statement.elseBody);
        for (std::size_t end : ends) PatchA(end);
        return;
      }
      case Statement::Kind::kWhile: {
        // Taken before the condition, so that the jump back evaluates the condition again on each
        // pass.
        std::int32_t start = Here();
        CompileCondition(*statement.value);
        std::size_t exit = Emit(Opcode::kJumpIfFalse, statement.value->position, -1);
        CompileLoopBody(statement.body, LoopKind::kWhile);
        Emit(Opcode::kJump, position, 0, start);
        PatchA(exit);
        PatchExits();
        return;
      }
      case Statement::Kind::kDo:
        return CompileDo(statement);
      case Statement::Kind::kSelect:
        return CompileSelect(statement);
      case Statement::Kind::kExit:
        return CompileExit(statement);
      // No instruction is needed for this, nor for `local` and `global` below, since variables
      // already carry their slots in the tree.
      case Statement::Kind::kConst:
        return;
      case Statement::Kind::kRandomize:
        CompileValueAs(*statement.value, ValueType::kInteger);
        // The effect is -1 because this builtin takes its seed and leaves no result, unlike those
        // that go through CompileCallBuiltin.
        Emit(Opcode::kCallBuiltin, position, -1, static_cast<std::int32_t>(Builtin::kRandomize), 1);
        return;
      case Statement::Kind::kFor:
        return CompileFor(statement);
      case Statement::Kind::kDim:
        for (const ExpressionPointer& item : statement.items) CompileDim(*item);
        return;
      case Statement::Kind::kLocal:
      case Statement::Kind::kGlobal:
        return;
      case Statement::Kind::kPrint: {
        PrintSite site;
        for (std::size_t i = 0; i < statement.items.size(); ++i) {
          const Expression& item = *statement.items[i];
          // A whole array is not put on the stack: an integer with its encoded slot stands in for
          // it, and wholeArray in the site tells the VM to read that integer as a variable.
          bool whole = item.target == Expression::Target::kVariable && item.arrayDimensions > 0;
          if (whole) {
            Emit(Opcode::kPushInteger, item.position, 1, EncodeSlot(item.variable));
          } else {
            CompileValue(item);
          }
          // The separators run parallel to the items, one for each, and so do the two lists of the
          // site.
          site.spaceAfter.push_back(statement.separators[i] == TokenKind::kComma);
          site.wholeArray.push_back(whole);
        }
        site.newline = statement.printNewline;
        auto count = static_cast<int>(statement.items.size());
        Emit(Opcode::kPrint, position, -count, count, Add(bytecode_.prints, std::move(site)));
        return;
      }
      case Statement::Kind::kAssert: {
        // The message is compiled behind the jump, so it is evaluated only when the assertion
        // fails. kAssertFail takes it off again, so that both paths arrive at the same height.
        CompileCondition(*statement.value);
        std::size_t fine = Emit(Opcode::kJumpIfTrue, statement.value->position, -1);
        CompileValue(*statement.limit);
        Emit(Opcode::kAssertFail, position, -1);
        PatchA(fine);
        return;
      }
      case Statement::Kind::kReturn:
        if (statement.value && IsLocalNumber(*statement.value, chunk_.resultType)) {
          // A local number of the result's type is returned as it is: the
          // instruction pushes it and returns.
          Emit(Opcode::kReturnLocalNumber, position, 1, statement.value->variable.index);
          --height_;
          return;
        }
        if (!statement.value) {
          Emit(Opcode::kReturnZero, position, 0);
          return;
        }
        // The result must have the function's declared type, because callers compile what follows
        // a call for that type.
        CompileValueAs(*statement.value, chunk_.resultType);
        Emit(Opcode::kReturn, position, -1);
        return;
      case Statement::Kind::kEnd:
        Emit(Opcode::kEnd, position, 0);
        return;
    }
  }

  // The body of a loop, whose exits are patched once its end is known.
  void CompileLoopBody(const Block& body, LoopKind kind) {
    loops_.push_back({kind, height_, {}});
    CompileBlock(body);
  }
  // Must run after the loop's last instruction has been emitted, because the exits are made to
  // land at the next one.
  void PatchExits() {
    for (std::size_t exit : loops_.back().exits) PatchA(exit);
    loops_.pop_back();
  }

  void CompileDo(const Statement& statement) {
    std::int32_t start = Here();
    // Stays unused in a loop without a condition, hence the test before it is patched. Such a loop
    // is left by an exit, a return or the end of the program.
    std::size_t leave = 0;
    if (statement.value && statement.conditionFirst) {
      CompileCondition(*statement.value);
      // `until` leaves when the condition is true and `while` when it is false, so the same code
      // serves both with the jump reversed.
      leave =
          Emit(statement.untilCondition ? Opcode::kJumpIfTrue : Opcode::kJumpIfFalse, statement.value->position, -1);
    }
    CompileLoopBody(statement.body, LoopKind::kDo);
    if (statement.value && !statement.conditionFirst) {
      // Out when the condition says so, else back by a jump, which counts
      // as the loop's pass against a step budget.
      CompileCondition(*statement.value);
      leave =
          Emit(statement.untilCondition ? Opcode::kJumpIfTrue : Opcode::kJumpIfFalse, statement.value->position, -1);
    }
    // Goes back to before a leading condition, or to the body itself when the condition trails.
    // Both kinds of loop are left by falling or jumping past this instruction.
    Emit(Opcode::kJump, statement.position, 0, start);
    if (statement.value) PatchA(leave);
    PatchExits();
  }

  void CompileSelect(const Statement& statement) {
    // The selected value is evaluated once, converted and kept in this variable, so that the
    // conditions of the cases need not run it again. The rest is laid out like an `if`, and the
    // first case that holds wins.
    const Expression& hidden = *statement.target;
    CompileValueAs(*statement.value, hidden.type);
    Store(hidden.variable, hidden.type, statement.value->position);
    std::vector<std::size_t> ends;
    for (const SelectCase& selectCase : statement.cases) {
      CompileCondition(*selectCase.condition);
      std::size_t next = Emit(Opcode::kJumpIfFalse, selectCase.condition->position, -1);
      CompileBlock(selectCase.body);
      ends.push_back(Emit(Opcode::kJump, statement.position, 0));
      PatchA(next);
    }
    CompileBlock(statement.elseBody);
    for (std::size_t end : ends) PatchA(end);
  }

  // Leaves the innermost loop of the kind, dropping what the loops inside
  // it keep on the stack; `exit function` returns the zero of the result.
  void CompileExit(const Statement& statement) {
    if (statement.exits == LoopKind::kFunction) {
      Emit(Opcode::kReturnZero, statement.position, 0);
      return;
    }
    // Searched from the back, where the innermost loop is. The result is used at once, so the tree
    // may hold an `exit` only within a loop of its kind.
    auto loop = std::find_if(loops_.rbegin(), loops_.rend(),
                             [&](const LoopContext& context) { return context.kind == statement.exits; });
    int height = height_;
    // A `for` loop keeps two values on the stack. An `exit while` from a `for` inside the `while`
    // therefore emits two pops, since the height is 2 above the one noted for the `while`.
    for (int k = loop->height; k < height; ++k) Emit(Opcode::kPop, statement.position, -1);
    loop->exits.push_back(Emit(Opcode::kJump, statement.position, 0));
    // The pops happen only on the way out. The statements that follow are compiled as if the exit
    // had not been taken, so the height is put back.
    height_ = height;
  }

  static bool IsLocalNumber(const Expression& expression, ValueType type) {
    return expression.kind == Expression::Kind::kName && expression.target == Expression::Target::kVariable &&
           !expression.variable.global && expression.arrayDimensions == 0 && expression.type == type &&
           type != ValueType::kString;
  }

  void CompileAssignment(const Statement& statement) {
    const Expression& target = *statement.target;
    const Expression& value = *statement.value;
    if (target.target == Expression::Target::kElement) {
      // A number variable of the element's type, stored at one constant
      // index, goes from the variable straight into the element.
      std::int32_t from = IsVariableOf(value, target.type) ? EncodeSlot(value.variable) : -1;
      // The encoded slot travels in the instruction's 8-bit flag, so it must not exceed 255; slot
      // 256 takes the general way through the stack.
      if (from >= 0 && from <= UINT8_MAX && target.type != ValueType::kString && value.arrayDimensions == 0 &&
          target.operands.size() == 1 && target.operands[0]->kind == Expression::Kind::kInteger) {
        return CompileElement(target, Opcode::kStoreElement, 0, -1, from);
      }
      // The value first, then the indices, as the program reads.
      CompileValueAs(value, target.type);
      return CompileElement(target, Opcode::kStoreElement, -1);
    }
    std::int32_t slot = EncodeSlot(target.variable);
    // A whole array is assigned: a plug-in function delivers its result right into the variable,
    // and anything else is copied from one array variable to another.
    if (target.arrayDimensions > 0) {
      if (value.target == Expression::Target::kPluginFunction) return CompileCall(value, false, slot);
      Emit(Opcode::kCopyArray, statement.position, 0, slot, EncodeSlot(value.variable));
      return;
    }
    // A number taken from an element of its own type at a constant index
    // goes straight into the variable.
    std::int32_t into = EncodeSlot(target.variable);
    // The type must match exactly, as no conversion takes place between element and variable, and
    // the slot must again fit the flag.
    if (value.target == Expression::Target::kElement && value.type == target.type &&
        target.type != ValueType::kString && value.operands.size() == 1 &&
        value.operands[0]->kind == Expression::Kind::kInteger && into <= UINT8_MAX) {
      return CompileElement(value, Opcode::kLoadElement, 0, into);
    }
    CompileValueAs(value, target.type);
    // When the value needed a conversion, as with an integer sum for a real variable, the
    // conversion is the last instruction, so this declines and a store follows.
    if (AssignLastOperation(target.variable)) return;
    Store(target.variable, target.type, statement.position);
  }

  // An assignment whose value ends with an operation that has its right
  // operand in the instruction, or with a join of two string variables, is
  // made by that instruction, which puts its result straight into the
  // variable rather than on the stack. Not when a jump lands after the
  // operation, which would skip the assignment.
  bool AssignLastOperation(VariableSlot slot) {
    if (chunk_.code.empty() || jumpedTo_ == Here()) return false;
    Instruction& last = chunk_.code.back();
    std::int32_t* target = nullptr;
    if (IsOperandOperation(last.op)) {
      PairLastOperations();
      target = &last.b;
    }
    if (last.op == Opcode::kJoinVariables) target = &last.c;
    if (!target || *target != 0) return false;
    *target = EncodeSlot(slot) + 1;
    --height_;
    return true;
  }

  // Integers and reals share the number instructions, so the value must have been converted to the
  // variable's type before this.
  void Store(VariableSlot slot, ValueType type, SourcePosition position) {
    bool text = type == ValueType::kString;
    Opcode op = slot.global ? (text ? Opcode::kStoreGlobalString : Opcode::kStoreGlobalNumber)
                            : (text ? Opcode::kStoreLocalString : Opcode::kStoreLocalNumber);
    Emit(op, position, -1, slot.index);
  }

  void CompileFor(const Statement& statement) {
    const Expression& variable = *statement.target;
    LoopSite site;
    site.variable = EncodeSlot(variable.variable);
    site.name = variable.text;
    bool integer = variable.type == ValueType::kInteger;
    ValueType type = integer ? ValueType::kInteger : ValueType::kReal;
    CompileValueAs(*statement.value, type);
    CompileValueAs(*statement.limit, type);
    SourcePosition stepPosition = statement.position;
    if (statement.step) {
      stepPosition = statement.step->position;
      // An integer loop converts its step itself, so that a real step that
      // becomes 0 can be reported as such.
      CompileValue(*statement.step);
      if (integer) {
        site.stepIsReal = statement.step->type == ValueType::kReal;
      } else {
        ConvertTop(statement.step->type, ValueType::kReal, stepPosition);
      }
    } else if (integer) {
      Emit(Opcode::kPushInteger, stepPosition, 1, 1);
    } else {
      Emit(Opcode::kPushReal, stepPosition, 1, std::bit_cast<std::int32_t>(1.0f));
    }
    std::int32_t variableCode = site.variable;
    std::int32_t index = Add(bytecode_.loops, std::move(site));
    // While the body runs, an integer loop keeps its limit and its step on
    // the stack, a real loop those and its run.
    int outside = height_ - 3;
    int kept = integer ? 2 : 3;
    std::size_t prepare = Emit(integer ? Opcode::kForIntegerPrepare : Opcode::kForRealPrepare, stepPosition, kept - 3,
                               variableCode, 0, 0, index);
    std::int32_t body = Here();
    loops_.push_back({LoopKind::kFor, outside, {}});
    CompileBlock(statement.body);
    // Without a step, or with a positive one written as a number, a loop
    // counts up, and its pass needs no test of the step's sign.
    bool up = !statement.step || (statement.step->kind == Expression::Kind::kInteger && statement.step->integer > 0) ||
              (!integer && statement.step->kind == Expression::Kind::kReal && statement.step->real > 0.0f);
    VariableSlot slot = DecodeSlot(variableCode);
    if (up && integer) {
      Emit(slot.global ? Opcode::kForUpGlobal : Opcode::kForUpLocal, stepPosition, 0, slot.index, body, 0, index);
    } else if (up) {
      Emit(slot.global ? Opcode::kForRealUpGlobal : Opcode::kForRealUpLocal, stepPosition, 0, slot.index, body, 0,
           index);
    } else {
      Emit(integer ? Opcode::kForIntegerNext : Opcode::kForRealNext, stepPosition, 0, variableCode, body, 0, index);
    }
    PatchB(prepare);
    height_ -= kept;
    PatchExits();
  }

  void CompileDim(const Expression& item) {
    std::int32_t name = Add(bytecode_.names, item.text);
    for (std::size_t k = 0; k < item.operands.size(); ++k) {
      // Each bound is followed at once by its kDimBound, with its own position and its number in
      // the flag. `dim a(3, n)` emits 3, bound 0, n, bound 1, then a kDim that takes both off the
      // stack.
      CompileValueAs(*item.operands[k], ValueType::kInteger);
      Emit(Opcode::kDimBound, item.operands[k]->position, 0, name, 0, static_cast<std::uint8_t>(k));
    }
    ElementSite site;
    site.variable = EncodeSlot(item.variable);
    site.dimensions = static_cast<int>(item.operands.size());
    site.name = item.text;
    Emit(Opcode::kDim, item.position, -site.dimensions, Add(bytecode_.elements, std::move(site)));
  }

  // The indices, then the element instruction; `effect` is what it does to
  // the stack beyond taking the indices. A load of constant indices with a
  // number variable `into` (encoded) stores the element there.
  void CompileElement(const Expression& element, Opcode op, int effect, std::int32_t into = -1,
                      std::int32_t from = -1) {
    ElementSite site;
    site.variable = EncodeSlot(element.variable);
    site.dimensions = static_cast<int>(element.operands.size());
    site.name = element.text;
    bool constant = true;
    for (std::size_t k = 0; k < element.operands.size(); ++k) {
      site.indexPositions[k] = element.operands[k]->position;
      constant = constant && element.operands[k]->kind == Expression::Kind::kInteger;
    }
    if (constant) {
      // Indices written as integers stay in the site, off the stack.
      for (std::size_t k = 0; k < element.operands.size(); ++k) site.constantIndices[k] = element.operands[k]->integer;
      // The variable, the number of indices and the first index go in the
      // instruction too, for the VM's path of an index in range.
      std::int32_t variable = site.variable;
      std::int32_t first = site.constantIndices[0];
      auto dimensions = static_cast<std::uint8_t>(site.dimensions);
      std::int32_t index = Add(bytecode_.elements, std::move(site));
      // A local array that no parameter refers to elsewhere, with a local
      // number, takes the VM's shortest path.
      VariableSlot array = DecodeSlot(variable);
      bool direct = !array.global && array.index >= chunk_.parameterCount;
      bool integer = element.type == ValueType::kInteger;
      if (direct && into >= 0 && !DecodeSlot(into).global) {
        Emit(integer ? Opcode::kLoadOwnIntegerElement : Opcode::kLoadOwnRealElement, element.position, effect, index,
             array.index, static_cast<std::uint8_t>(DecodeSlot(into).index), first);
        return;
      }
      if (direct && from >= 0 && !DecodeSlot(from).global) {
        Emit(integer ? Opcode::kStoreOwnIntegerElement : Opcode::kStoreOwnRealElement, element.position, effect, index,
             array.index, static_cast<std::uint8_t>(DecodeSlot(from).index), first);
        return;
      }
      if (into >= 0) {
        Emit(Opcode::kLoadElementInto, element.position, effect, index, variable, static_cast<std::uint8_t>(into),
             first);
        return;
      }
      if (from >= 0) {
        Emit(Opcode::kStoreElementFrom, element.position, effect, index, variable, static_cast<std::uint8_t>(from),
             first);
        return;
      }
      Emit(op == Opcode::kLoadElement ? Opcode::kLoadElementConstant : Opcode::kStoreElementConstant, element.position,
           effect, index, variable, dimensions, first);
      return;
    }
    for (std::size_t k = 0; k < element.operands.size(); ++k) {
      CompileValueAs(*element.operands[k], ValueType::kInteger);
    }
    int dimensions = site.dimensions;
    Emit(op, element.position, effect - dimensions, Add(bytecode_.elements, std::move(site)));
  }

  // A call in a statement or a value; an array function's result goes to
  // the variable `arrayTarget` (encoded) when it is not -1.
  void CompileCall(const Expression& call, bool pushResult, std::int32_t arrayTarget) {
    switch (call.target) {
      case Expression::Target::kBuiltin:
        CompileBuiltin(call);
        // Builtins and user functions push a result in any case, so a call made as a statement has
        // to drop it.
        if (!pushResult) Emit(Opcode::kPop, call.position, -1);
        return;
      case Expression::Target::kUserFunction: {
        const FunctionDefinition& function = *program_.functions[static_cast<std::size_t>(call.callee)];
        for (std::size_t k = 0; k < call.operands.size(); ++k) {
          // An array goes by reference: its variable, which the call
          // resolves in the caller's frame.
          if (function.parameters[k].dimensions > 0) {
            Emit(Opcode::kPushInteger, call.operands[k]->position, 1, EncodeSlot(call.operands[k]->variable));
          } else {
            CompileValueAs(*call.operands[k], function.parameters[k].type);
          }
        }
        auto count = static_cast<int>(call.operands.size());
        // The callee's number indexes both the program's functions and the chunks that Compile
        // fills in the same order. Three arguments give 1 - 3 = -2: they are taken and one result
        // is left.
        Emit(Opcode::kCallUser, call.position, 1 - count, call.callee);
        if (!pushResult) Emit(Opcode::kPop, call.position, -1);
        return;
      }
      default:
        break;
    }
    const FunctionDeclaration& function = plugins_.functions()[static_cast<std::size_t>(call.callee)];
    // Plug-in calls are described by a site. pushResult is part of it, so no pop is needed when
    // the result is not wanted.
    PluginCallSite site;
    site.function = call.callee;
    site.pushResult = pushResult;
    site.arrayTarget = arrayTarget;
    for (std::size_t k = 0; k < call.operands.size(); ++k) {
      const ParameterDeclaration& parameter = function.parameters[k];
      const Expression& argument = *call.operands[k];
      ArgumentSource source;
      // Arrays and by-reference arguments are named by their variable and take no place on the
      // stack; only the others are compiled and counted in scalarCount.
      if (parameter.dimensions > 0 || parameter.byReference) {
        source.byVariable = true;
        source.variable = EncodeSlot(argument.variable);
        source.name = argument.text;
      } else {
        CompileValueAs(argument, FromParamType(parameter.type));
        ++site.scalarCount;
      }
      site.arguments.push_back(std::move(source));
    }
    // With two scalars and one array, a call within a value changes the height by 1 - 2 = -1, and
    // one made as a statement by -2.
    int effect = (pushResult ? 1 : 0) - site.scalarCount;
    Emit(Opcode::kCallPlugin, call.position, effect, Add(bytecode_.calls, std::move(site)));
  }

  void CompileBuiltin(const Expression& call) {
    SourcePosition position = call.position;
    // Builtins up to kLen in the enum have instructions of their own, the later ones share
    // kCallBuiltin. One added before kLen needs a case below, or no code would be emitted for it.
    if (call.operands.empty() || call.builtin > Builtin::kLen) return CompileCallBuiltin(call);
    const Expression& argument = *call.operands[0];
    switch (call.builtin) {
      case Builtin::kSqrt:
        CompileValue(argument);
        // The argument is not converted here; flag 1 tells the instruction that it is an integer.
        Emit(Opcode::kSqrt, position, 0, 0, 0, argument.type == ValueType::kInteger ? 1 : 0);
        return;
      case Builtin::kAbs:
        CompileValue(argument);
        Emit(argument.type == ValueType::kReal ? Opcode::kAbsReal : Opcode::kAbsInteger, position, 0);
        return;
      case Builtin::kSin:
      case Builtin::kCos:
      case Builtin::kTan: {
        CompileValueAs(argument, ValueType::kReal);
        Opcode op = call.builtin == Builtin::kSin   ? Opcode::kSin
                    : call.builtin == Builtin::kCos ? Opcode::kCos
                                                    : Opcode::kTan;
        Emit(op, position, 0);
        return;
      }
      case Builtin::kAtan2:
        CompileValueAs(argument, ValueType::kReal);
        CompileValueAs(*call.operands[1], ValueType::kReal);
        Emit(Opcode::kAtan2, position, -1);
        return;
      case Builtin::kInt:
        CompileValue(argument);
        // An integer has nothing to round, so it is its own result.
        if (argument.type == ValueType::kReal) Emit(Opcode::kFloor, position, 0);
        return;
      case Builtin::kStr:
        CompileValue(argument);
        Emit(Opcode::kFormat, position, 0);
        return;
      case Builtin::kLen:
        CompileValue(argument);
        Emit(Opcode::kLength, position, 0);
        return;
      default:
        return;
    }
  }

  // The arguments converted as the builtin's signature says, then the one
  // instruction that runs the rarer builtins.
  void CompileCallBuiltin(const Expression& call) {
    // Both lookups are dereferenced without a test: the checker has to have accepted the name and
    // the number of arguments. The form has one letter for each argument.
    const BuiltinSignature& signature = *FindBuiltin(call.name);
    std::string_view form = *FormFor(signature, call.operands.size());
    for (std::size_t k = 0; k < call.operands.size(); ++k) {
      const Expression& argument = *call.operands[k];
      switch (form[k]) {
        case 'i':
          CompileValueAs(argument, ValueType::kInteger);
          break;
        case 'r':
          CompileValueAs(argument, ValueType::kReal);
          break;
        // Takes the type of the call's own result, so an integer argument is converted when the
        // result is real.
        case 'n':
          CompileValueAs(argument, call.type);
          break;
        default:
          CompileValue(argument);
          break;
      }
    }
    auto count = static_cast<int>(call.operands.size());
    // The count goes along as `b`, since the form of a builtin depends on how many arguments it
    // was given.
    Emit(Opcode::kCallBuiltin, call.position, 1 - count, static_cast<std::int32_t>(call.builtin), count);
  }

  // Adds exactly one value to the stack, in the expression's own type; a caller that needs another
  // type goes through CompileValueAs.
  void CompileValue(const Expression& expression) {
    SourcePosition position = expression.position;
    switch (expression.kind) {
      case Expression::Kind::kInteger:
        Emit(Opcode::kPushInteger, position, 1, expression.integer);
        return;
      case Expression::Kind::kReal:
        Emit(Opcode::kPushReal, position, 1, std::bit_cast<std::int32_t>(expression.real));
        return;
      case Expression::Kind::kString:
        if (expression.text.empty()) {
          // An empty string takes no entry in the table; index -1 stands for it.
          Emit(Opcode::kPushString, position, 1, -1);
        } else {
          Emit(Opcode::kPushString, position, 1, Add(bytecode_.strings, expression.literal));
        }
        return;
      case Expression::Kind::kUnary:
        return CompileUnary(expression);
      case Expression::Kind::kBinary:
        return CompileBinary(expression);
      case Expression::Kind::kName:
        break;
    }
    switch (expression.target) {
      case Expression::Target::kVariable: {
        bool text = expression.type == ValueType::kString;
        VariableSlot slot = expression.variable;
        Opcode op = slot.global ? (text ? Opcode::kLoadGlobalString : Opcode::kLoadGlobalNumber)
                                : (text ? Opcode::kLoadLocalString : Opcode::kLoadLocalNumber);
        Emit(op, position, 1, slot.index);
        return;
      }
      case Expression::Target::kElement:
        return CompileElement(expression, Opcode::kLoadElement, 1);
      default:
        return CompileCall(expression, true, -1);
    }
  }

  void CompileUnary(const Expression& expression) {
    const Expression& operand = *expression.operands[0];
    CompileValue(operand);
    bool real = operand.type == ValueType::kReal;
    // The operand's type picks the instruction. An operator other than `not` and minus leaves the
    // operand as it is.
    if (expression.op == TokenKind::kNot) {
      Emit(real ? Opcode::kNotReal : Opcode::kNotInteger, expression.position, 0);
    } else if (expression.op == TokenKind::kMinus) {
      Emit(real ? Opcode::kNegateReal : Opcode::kNegateInteger, expression.position, 0);
    }
  }

  void CompileBinary(const Expression& expression) {
    const Expression& left = *expression.operands[0];
    const Expression& right = *expression.operands[1];
    SourcePosition position = expression.position;
    if (expression.op == TokenKind::kAnd || expression.op == TokenKind::kOr) {
      // The right operand runs only when the left one leaves it open.
      CompileTruth(left);
      // The effect of -1 is that of falling through, where the left truth is dropped and the right
      // one takes its place. A taken jump keeps the left one, so both ways meet with one value: `0
      // and f(1)` leaves 0 without calling f.
      std::size_t done =
          Emit(expression.op == TokenKind::kAnd ? Opcode::kJumpIfFalseKeep : Opcode::kJumpIfTrueKeep, position, -1);
      CompileTruth(right);
      PatchA(done);
      return;
    }
    // Testing the left side is enough provided the checker lets a string meet only a string.
    if (left.type == ValueType::kString) {
      // Strings in variables are joined where they are, without the copies
      // of their shared characters that the stack would take.
      auto isVariable = [](const Expression& operand) {
        return operand.kind == Expression::Kind::kName && operand.target == Expression::Target::kVariable;
      };
      if (expression.op == TokenKind::kPlus && isVariable(right)) {
        if (isVariable(left)) {
          // Both slots are in the instruction and `c` stays 0, so that AssignLastOperation can put
          // the target there: joining two variables into a third takes one instruction.
          Emit(Opcode::kJoinVariables, position, 1, EncodeSlot(left.variable), EncodeSlot(right.variable));
        } else {
          CompileValue(left);
          Emit(Opcode::kConcatenateVariable, position, 0, EncodeSlot(right.variable));
        }
        return;
      }
      CompileValue(left);
      CompileValue(right);
      if (expression.op == TokenKind::kPlus) {
        Emit(Opcode::kConcatenate, position, -1);
      } else {
        // One instruction serves all comparisons of strings; the operator's token goes in the
        // flag, so its value must fit 8 bits.
        Emit(Opcode::kCompareString, position, -1, 0, 0, static_cast<std::uint8_t>(expression.op));
      }
      return;
    }
    bool real = expression.op == TokenKind::kBackslash
                    ? false
                    : left.type == ValueType::kReal || right.type == ValueType::kReal ||
                          expression.op == TokenKind::kCaret || expression.op == TokenKind::kSlash;
    ValueType type = real ? ValueType::kReal : ValueType::kInteger;
    // + and * of a variable and a value that no call can change: the value
    // first, then the variable taken in the instruction (the two orders
    // give the same number).
    bool commutes = expression.op == TokenKind::kPlus || expression.op == TokenKind::kStar;
    // In `x + f(1)` the call might change x, so x has to be read first and the shortcut does not
    // apply. In `x + i * 2` the product is computed first and x is then added from its slot.
    if (commutes && IsVariableOf(left, type) && !IsVariableOf(right, type) && !MayCall(right)) {
      CompileValueAs(right, type);
      CompileWithOperand(expression.op, type, left, position);
      return;
    }
    CompileValueAs(left, type);
    if (CompileWithOperand(expression.op, type, right, position)) return;
    CompileValueAs(right, type);
    Emit(ArithmeticOpcode(expression.op, real), position, -1);
  }

  // For a comparison, `real` is the type of the operands. The two divisions share a case because
  // CompileBinary gives `/` as real and `\` as integer, and the default is the one comparison
  // left, greater or equal.
  static Opcode ArithmeticOpcode(TokenKind op, bool real) {
    switch (op) {
      case TokenKind::kPlus:
        return real ? Opcode::kAddReal : Opcode::kAddInteger;
      case TokenKind::kMinus:
        return real ? Opcode::kSubtractReal : Opcode::kSubtractInteger;
      case TokenKind::kStar:
        return real ? Opcode::kMultiplyReal : Opcode::kMultiplyInteger;
      case TokenKind::kSlash:
      case TokenKind::kBackslash:
        return real ? Opcode::kDivideReal : Opcode::kDivideInteger;
      case TokenKind::kMod:
        return real ? Opcode::kModuloReal : Opcode::kModuloInteger;
      case TokenKind::kCaret:
        return Opcode::kPower;
      case TokenKind::kEqual:
        return real ? Opcode::kEqualReal : Opcode::kEqualInteger;
      case TokenKind::kNotEqual:
        return real ? Opcode::kNotEqualReal : Opcode::kNotEqualInteger;
      case TokenKind::kLess:
        return real ? Opcode::kLessReal : Opcode::kLessInteger;
      case TokenKind::kLessEqual:
        return real ? Opcode::kLessEqualReal : Opcode::kLessEqualInteger;
      case TokenKind::kGreater:
        return real ? Opcode::kGreaterReal : Opcode::kGreaterInteger;
      default:
        return real ? Opcode::kGreaterEqualReal : Opcode::kGreaterEqualInteger;
    }
  }

  // Takes the item by value and returns its index, which instructions carry as an operand. Entries
  // are appended and not shared, so a string written twice gets two entries.
  template <typename Item>
  static std::int32_t Add(std::vector<Item>& items, Item item) {
    items.push_back(std::move(item));
    return static_cast<std::int32_t>(items.size() - 1);
  }

  Bytecode& bytecode_;
  const Program& program_;
  const FunctionTable& plugins_;
  Chunk& chunk_;
  // The latest place a jump was patched to land, -1 before any.
  std::int32_t jumpedTo_ = -1;
  // Counted from 0 at the start of the chunk.
  int height_ = 0;
  struct LoopContext {
    LoopKind kind;
    int height;  // the stack's height outside the loop
    std::vector<std::size_t> exits;
  };
  // The innermost open loop is last.
  std::vector<LoopContext> loops_;
};

}  // namespace

Bytecode Compile(const Program& program, const FunctionTable& plugins) {
  Bytecode bytecode;
  bytecode.globals = program.globals;
  bytecode.warnedHandlers = program.warnedHandlers;
  bytecode.main.name = "(main)";
  {
    // Main and the functions add to the same tables of the bytecode, so an index in an instruction
    // holds whichever chunk it is in.
    ChunkCompiler compiler(bytecode, program, plugins, bytecode.main);
    compiler.CompileBlock(program.main);
    compiler.EndMain({});
  }
  // Sized in one go before the loop, because each compiler keeps a reference to its chunk, which
  // growing the vector could move. The order must stay that of the program, as calls refer to
  // functions by number.
  bytecode.functions.resize(program.functions.size());
  for (std::size_t i = 0; i < program.functions.size(); ++i) {
    const FunctionDefinition& function = *program.functions[i];
    Chunk& chunk = bytecode.functions[i];
    chunk.name = function.written;
    chunk.locals = function.locals;
    chunk.parameterCount = static_cast<int>(function.parameters.size());
    for (const Parameter& parameter : function.parameters) {
      chunk.arrayParameters = chunk.arrayParameters || parameter.dimensions > 0;
    }
    chunk.resultType = function.resultType;
    // A single array or string among the locals is enough to clear numbersOnly.
    for (const SlotInfo& slot : function.locals) {
      if (slot.dimensions > 0 || slot.type == ValueType::kString) chunk.numbersOnly = false;
    }
    ChunkCompiler compiler(bytecode, program, plugins, chunk);
    compiler.CompileBlock(function.body);
    // Emitted even behind a closing `return`, so that a body which runs to its end always meets an
    // instruction that returns.
    compiler.EndFunction(function.position);
  }
  return bytecode;
}

}  // namespace quarvel
