// The evaluator. Errors unwind as C++ exceptions through the program's own
// code only: where a user function runs inside a plug-in's call, the error
// is kept, every further call becomes a no-op, and the error is raised again
// once the plug-in's call has returned into the program.
#include "platform/quarvel/evaluator.h"

#include <array>
#include <cctype>
#include <cmath>
#include <memory>
#include <span>

namespace quarvel {
namespace {

// Unwinds the program's code after an error kept while a plug-in ran.
struct Interruption {};
// Unwinds the program's code for `end`.
struct Stop {};

constexpr std::size_t kMaxTraceLines = 8;
// Limits that keep a runaway program from taking all memory.
constexpr std::int64_t kMaxArrayElements = 1 << 22;
constexpr std::size_t kMaxStringLength = 1 << 24;

std::int32_t Wrap(std::int64_t value) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(value)); }

// The six comparison operators, for any ordered operands: 1 or 0.
template <typename Operand>
Value Compare(TokenKind op, Operand a, Operand b) {
  switch (op) {
    case TokenKind::kEqual:
      return Value::Integer(a == b);
    case TokenKind::kNotEqual:
      return Value::Integer(a != b);
    case TokenKind::kLess:
      return Value::Integer(a < b);
    case TokenKind::kLessEqual:
      return Value::Integer(a <= b);
    case TokenKind::kGreater:
      return Value::Integer(a > b);
    default:
      return Value::Integer(a >= b);
  }
}

// Who ran a user function that an event ran outside any plug-in call.
const std::string kThePlugIn = "the plug-in";

// A block of the local stack for one call, released however the call ends.
class LocalBlock {
 public:
  LocalBlock(LocalStack& stack, const std::vector<SlotInfo>& slots)
      : stack_(stack), block_(stack.Push(slots)), count_(slots.size()) {}
  ~LocalBlock() { stack_.Pop(block_, count_); }
  LocalBlock(const LocalBlock&) = delete;
  LocalBlock& operator=(const LocalBlock&) = delete;

  Variable* get() const { return block_; }

 private:
  LocalStack& stack_;
  Variable* block_;
  std::size_t count_;
};

// The arguments of one plug-in call: made in place on the C++ stack, only
// as many as the call has, or on the heap past `kInline`.
template <std::size_t kInline>
class ArgumentBuffer {
 public:
  explicit ArgumentBuffer(std::size_t count) : count_(count) {
    if (count > kInline) {
      heap_ = std::make_unique<CallArgument[]>(count);
      data_ = heap_.get();
    } else {
      data_ = reinterpret_cast<CallArgument*>(storage_);
      std::uninitialized_default_construct_n(data_, count);
    }
  }
  ~ArgumentBuffer() {
    if (!heap_) std::destroy_n(data_, count_);
  }
  ArgumentBuffer(const ArgumentBuffer&) = delete;
  ArgumentBuffer& operator=(const ArgumentBuffer&) = delete;

  std::span<CallArgument> arguments() const { return {data_, count_}; }

 private:
  std::size_t count_;
  CallArgument* data_;
  std::unique_ptr<CallArgument[]> heap_;
  alignas(CallArgument) unsigned char storage_[kInline * sizeof(CallArgument)];
};

// Kept out of line, so that the plug-in call it ends stays small.
[[noreturn]] [[gnu::noinline]] void Interrupt() { throw Interruption{}; }

std::string Lower(const char* text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

}  // namespace

Interpreter::Interpreter(const Program& program, const SourceFile& source, const FunctionTable& plugins,
                         std::ostream& out, std::ostream& err)
    : program_(program),
      source_(source),
      plugins_(plugins),
      out_(out),
      err_(err),
      globals_(MakeVariables(program.globals)) {
  frames_.reserve(kMaxCallDepth);
}

int Interpreter::Run() {
  try {
    ExecuteBlock(program_.main);
  } catch (const RuntimeError& error) {
    Report(error);
    return 1;
  } catch (const Interruption&) {
    if (pending_) {
      Report(*pending_);
      return 1;
    }
  } catch (const Stop&) {
  }
  out_.flush();
  return 0;
}

RuntimeError Interpreter::MakeError(SourcePosition position, const std::string& message) const {
  RuntimeError error{position, message, {}};
  for (auto frame = frames_.rbegin(); frame != frames_.rend(); ++frame) {
    if (error.trace.size() == kMaxTraceLines) {
      error.trace.push_back("... and " + std::to_string(frames_.size() - kMaxTraceLines) + " more");
      break;
    }
    std::string where = source_.name() + ":" + std::to_string(frame->callPosition.line);
    error.trace.push_back("in " + frame->function->written + ", " +
                          (frame->runBy ? "run by " + *frame->runBy + " at " + where : "called at " + where));
  }
  return error;
}

void Interpreter::Fail(SourcePosition position, const std::string& message) const {
  throw MakeError(position, message);
}

void Interpreter::Report(const RuntimeError& error) const {
  out_.flush();
  err_ << FormatDiagnostic(source_, error.position, "run-time error", error.message);
  for (const std::string& line : error.trace) err_ << "  " << line << "\n";
}

void Interpreter::ReportCallError(const std::string& message) {
  if (pending_) return;
  SourcePosition position = activeCall_ ? activeCall_->position : SourcePosition{};
  pending_ = MakeError(position, message);
}

std::int32_t Interpreter::FindUserFunction(const char* name) {
  if (!name) return 0;
  std::string lower = Lower(name);
  std::string takesParameters;
  for (std::size_t i = 0; i < program_.functions.size(); ++i) {
    const FunctionDefinition& function = *program_.functions[i];
    if (function.name != lower) continue;
    if (function.parameters.empty()) return static_cast<std::int32_t>(i + 1);
    takesParameters = function.written;
  }
  if (warned_.insert(lower).second) {
    std::string where;
    if (activeCall_) {
      where =
          source_.name() + ":" + std::to_string(activeCall_->position.line) + ": " + activeCall_->function->name + ": ";
    }
    out_.flush();
    err_ << "quarvel: warning: " << where
         << (takesParameters.empty()
                 ? "no user function named '" + std::string(name) + "'"
                 : "user function '" + takesParameters + "' takes parameters, so it cannot handle an event")
         << "; the event is ignored\n";
  }
  return 0;
}

void Interpreter::CallUserFunction(std::int32_t handle) {
  if (pending_ || stopping_) return;
  if (handle < 1 || static_cast<std::size_t>(handle) > program_.functions.size()) {
    return ReportCallError("the plug-in ran user function handle " + std::to_string(handle) +
                           ", which names no user function");
  }
  const FunctionDefinition& function = *program_.functions[static_cast<std::size_t>(handle - 1)];
  if (!function.parameters.empty()) {
    return ReportCallError("the plug-in ran user function " + function.written + ", which takes parameters");
  }
  SourcePosition position = activeCall_ ? activeCall_->position : SourcePosition{};
  const std::string* runBy = activeCall_ ? &activeCall_->function->name : &kThePlugIn;
  try {
    LocalBlock locals(locals_, function.locals);
    CallUser(function, locals.get(), position, runBy);
  } catch (const RuntimeError& error) {
    if (!pending_) pending_ = error;
  } catch (const Interruption&) {
  } catch (const Stop&) {
    stopping_ = true;
  } catch (const std::exception& exception) {
    if (!pending_) pending_ = MakeError(position, std::string("the host failed: ") + exception.what());
  }
}

Variable& Interpreter::VariableAt(VariableSlot slot) {
  if (slot.global) return globals_[static_cast<std::size_t>(slot.index)];
  return frames_.back().locals[slot.index];
}

Interpreter::Flow Interpreter::ExecuteBlock(const Block& block) {
  for (const StatementPointer& statement : block) {
    if (Execute(*statement) == Flow::kReturn) return Flow::kReturn;
  }
  return Flow::kNormal;
}

Interpreter::Flow Interpreter::Execute(const Statement& statement) {
  switch (statement.kind) {
    case Statement::Kind::kAssign:
      ExecuteAssignment(statement);
      return Flow::kNormal;
    case Statement::Kind::kCall:
      EvaluateCall(*statement.value, nullptr);
      return Flow::kNormal;
    case Statement::Kind::kIf:
      for (const Branch& branch : statement.branches) {
        if (IsTrue(*branch.condition)) return ExecuteBlock(branch.body);
      }
      return ExecuteBlock(statement.elseBody);
    case Statement::Kind::kWhile:
      while (IsTrue(*statement.value)) {
        if (ExecuteBlock(statement.body) == Flow::kReturn) return Flow::kReturn;
      }
      return Flow::kNormal;
    case Statement::Kind::kFor:
      return ExecuteFor(statement);
    case Statement::Kind::kDim:
      for (const ExpressionPointer& item : statement.items) ExecuteDim(*item);
      return Flow::kNormal;
    case Statement::Kind::kLocal:
      return Flow::kNormal;
    case Statement::Kind::kPrint:
      ExecutePrint(statement);
      return Flow::kNormal;
    case Statement::Kind::kAssert:
      if (!IsTrue(*statement.value)) {
        Fail(statement.position, "assertion failed: " + FormatValue(Evaluate(*statement.limit)));
      }
      return Flow::kNormal;
    case Statement::Kind::kReturn:
      if (statement.value) {
        Value result = Evaluate(*statement.value);
        Convert(result, frames_.back().function->resultType);
        frames_.back().result = std::move(result);
      }
      return Flow::kReturn;
    case Statement::Kind::kEnd:
      throw Stop{};
  }
  return Flow::kNormal;
}

void Interpreter::ExecuteAssignment(const Statement& statement) {
  const Expression& target = *statement.target;
  const Expression& value = *statement.value;
  if (target.target == Expression::Target::kElement) {
    Value result = Evaluate(value);
    Array& array = VariableAt(target.variable).array;
    std::size_t element = ElementIndex(target, array);
    array.Set(element, result);
    return;
  }
  Variable& variable = VariableAt(target.variable);
  if (target.arrayDimensions > 0) {
    if (value.target == Expression::Target::kPluginFunction) {
      Array result;
      EvaluateCall(value, &result);
      VariableAt(target.variable).array = std::move(result);
    } else {
      Array copy = VariableAt(value.variable).array;
      variable.array = std::move(copy);
    }
    return;
  }
  Value result = value.target == Expression::Target::kPluginFunction ? CallPlugin(value, nullptr) : Evaluate(value);
  Convert(result, target.type);
  VariableAt(target.variable).scalar.Store(std::move(result));
}

Interpreter::Flow Interpreter::ExecuteFor(const Statement& statement) {
  const Expression& target = *statement.target;
  Value start = Evaluate(*statement.value);
  Value limit = Evaluate(*statement.limit);
  Value step = statement.step ? Evaluate(*statement.step) : Value::Integer(1);
  if (target.type == ValueType::kInteger) {
    std::int64_t last = limit.AsInteger();
    std::int64_t increment = step.AsInteger();
    if (increment == 0) Fail(statement.step->position, "the loop's step is 0");
    std::int64_t current = start.AsInteger();
    while (increment > 0 ? current <= last : current >= last) {
      VariableAt(target.variable).scalar.SetInteger(static_cast<std::int32_t>(current));
      if (ExecuteBlock(statement.body) == Flow::kReturn) return Flow::kReturn;
      current = std::int64_t{VariableAt(target.variable).scalar.integer} + increment;
      if (current > INT32_MAX || current < INT32_MIN) return Flow::kNormal;
    }
    VariableAt(target.variable).scalar = Value::Integer(static_cast<std::int32_t>(current));
    return Flow::kNormal;
  }
  float last = limit.AsReal();
  float increment = step.AsReal();
  if (increment == 0.0f || std::isnan(increment)) {
    Fail(statement.step->position, "the loop's step is " + FormatReal(increment));
  }
  float current = start.AsReal();
  while (increment > 0 ? current <= last : current >= last) {
    VariableAt(target.variable).scalar.SetReal(current);
    if (ExecuteBlock(statement.body) == Flow::kReturn) return Flow::kReturn;
    float previous = VariableAt(target.variable).scalar.real;
    current = previous + increment;
    if (current == previous) {
      Fail(statement.step->position,
           "the loop's step is too small to change " + target.text + " at " + FormatReal(previous));
    }
  }
  VariableAt(target.variable).scalar = Value::Real(current);
  return Flow::kNormal;
}

void Interpreter::ExecuteDim(const Expression& item) {
  std::int32_t sizes[2] = {1, 1};
  for (std::size_t k = 0; k < item.operands.size(); ++k) {
    std::int32_t bound = Evaluate(*item.operands[k]).AsInteger();
    if (bound < 0) Fail(item.operands[k]->position, "an array bound must be 0 or more, not " + std::to_string(bound));
    if (bound >= kMaxArrayElements) Fail(item.operands[k]->position, "array " + item.text + " is too large");
    sizes[k] = bound + 1;
  }
  if (std::int64_t{sizes[0]} * sizes[1] > kMaxArrayElements) {
    Fail(item.position, "array " + item.text + " is too large");
  }
  Array& array = VariableAt(item.variable).array;
  array.dimensions = static_cast<int>(item.operands.size());
  array.Resize(sizes[0], sizes[1]);
}

void Interpreter::ExecutePrint(const Statement& statement) {
  std::string line;
  for (std::size_t i = 0; i < statement.items.size(); ++i) {
    line += FormatValue(Evaluate(*statement.items[i]));
    if (statement.separators[i] == TokenKind::kComma) line += ' ';
  }
  if (statement.printNewline) line += '\n';
  out_ << line;
}

std::size_t Interpreter::ElementIndex(const Expression& element, Array& array) {
  std::int64_t index[2] = {0, 0};
  for (std::size_t k = 0; k < element.operands.size(); ++k) {
    index[k] = Evaluate(*element.operands[k]).AsInteger();
  }
  // The indices are evaluated first: they may call functions that resize
  // the array.
  for (std::size_t k = 0; k < element.operands.size(); ++k) {
    if (array.Count() == 0)
      Fail(element.position, "array " + element.text + " has no elements yet; give it its size with dim");
    if (index[k] < 0 || index[k] >= array.sizes[k]) {
      Fail(element.operands[k]->position, "index " + std::to_string(index[k]) + " of " + element.text +
                                              " is out of range 0 to " + std::to_string(array.sizes[k] - 1));
    }
  }
  return static_cast<std::size_t>(index[0] * array.sizes[1] + index[1]);
}

bool Interpreter::IsTrue(const Expression& condition) {
  Value value = Evaluate(condition);
  return value.type == ValueType::kReal ? value.real != 0.0f : value.integer != 0;
}

Value Interpreter::Evaluate(const Expression& expression) {
  switch (expression.kind) {
    case Expression::Kind::kInteger:
      return Value::Integer(expression.integer);
    case Expression::Kind::kReal:
      return Value::Real(expression.real);
    case Expression::Kind::kString:
      return Value::Text(expression.literal);
    case Expression::Kind::kUnary:
      return EvaluateUnary(expression);
    case Expression::Kind::kBinary:
      return EvaluateBinary(expression);
    case Expression::Kind::kName:
      break;
  }
  switch (expression.target) {
    case Expression::Target::kVariable:
      return VariableAt(expression.variable).scalar;
    case Expression::Target::kElement: {
      Array& array = VariableAt(expression.variable).array;
      std::size_t element = ElementIndex(expression, array);
      return array.Get(element);
    }
    default:
      return expression.target == Expression::Target::kPluginFunction ? CallPlugin(expression, nullptr)
                                                                      : EvaluateCall(expression, nullptr);
  }
}

Value Interpreter::EvaluateUnary(const Expression& expression) {
  Value operand = Evaluate(*expression.operands[0]);
  if (expression.op == TokenKind::kNot) {
    return Value::Integer(operand.type == ValueType::kReal ? operand.real == 0.0f : operand.integer == 0);
  }
  if (expression.op == TokenKind::kPlus) return operand;
  if (operand.type == ValueType::kReal) return Value::Real(-operand.real);
  return Value::Integer(Wrap(-std::int64_t{operand.integer}));
}

Value Interpreter::EvaluateBinary(const Expression& expression) {
  const Expression& leftExpression = *expression.operands[0];
  const Expression& rightExpression = *expression.operands[1];
  if (expression.op == TokenKind::kAnd || expression.op == TokenKind::kOr) {
    bool left = IsTrue(leftExpression);
    if (expression.op == TokenKind::kAnd ? !left : left) return Value::Integer(left ? 1 : 0);
    return Value::Integer(IsTrue(rightExpression) ? 1 : 0);
  }
  Value left = Evaluate(leftExpression);
  Value right = Evaluate(rightExpression);
  if (left.type == ValueType::kString) {
    int order = left.text().compare(right.text());
    switch (expression.op) {
      case TokenKind::kPlus:
        if (left.text().size() + right.text().size() > kMaxStringLength) {
          Fail(expression.position,
               "the string would be longer than " + std::to_string(kMaxStringLength) + " characters");
        }
        return Value::Text(left.text() + right.text());
      default:
        return Compare(expression.op, order, 0);
    }
  }
  bool isMod = expression.op == TokenKind::kMod;
  if (expression.op == TokenKind::kCaret) return Value::Real(std::pow(left.AsReal(), right.AsReal()));
  if (left.type == ValueType::kReal || right.type == ValueType::kReal) {
    float a = left.AsReal();
    float b = right.AsReal();
    if (isMod) {
      if (b == 0.0f) Fail(expression.position, "division by zero");
      return Value::Real(std::fmod(a, b));
    }
    switch (expression.op) {
      case TokenKind::kPlus:
        return Value::Real(a + b);
      case TokenKind::kMinus:
        return Value::Real(a - b);
      case TokenKind::kStar:
        return Value::Real(a * b);
      case TokenKind::kSlash:
        if (b == 0.0f) Fail(expression.position, "division by zero");
        return Value::Real(a / b);
      default:
        return Compare(expression.op, a, b);
    }
  }
  std::int64_t a = left.integer;
  std::int64_t b = right.integer;
  if (isMod) {
    if (b == 0) Fail(expression.position, "division by zero");
    return Value::Integer(Wrap(a % b));
  }
  switch (expression.op) {
    case TokenKind::kPlus:
      return Value::Integer(Wrap(a + b));
    case TokenKind::kMinus:
      return Value::Integer(Wrap(a - b));
    case TokenKind::kStar:
      return Value::Integer(Wrap(a * b));
    case TokenKind::kSlash:
      if (b == 0) Fail(expression.position, "division by zero");
      return Value::Integer(Wrap(a / b));
    default:
      return Compare(expression.op, a, b);
  }
}

Value Interpreter::EvaluateBuiltin(const Expression& call) {
  Value argument = Evaluate(*call.operands[0]);
  switch (call.builtin) {
    case Builtin::kSqrt:
      if (argument.AsReal() < 0.0f) Fail(call.position, "sqrt of the negative number " + FormatValue(argument));
      return Value::Real(std::sqrt(argument.AsReal()));
    case Builtin::kAbs:
      if (argument.type == ValueType::kReal) return Value::Real(std::fabs(argument.real));
      return Value::Integer(Wrap(argument.integer < 0 ? -std::int64_t{argument.integer} : argument.integer));
    case Builtin::kSin:
      return Value::Real(std::sin(argument.AsReal()));
    case Builtin::kCos:
      return Value::Real(std::cos(argument.AsReal()));
    case Builtin::kTan:
      return Value::Real(std::tan(argument.AsReal()));
    case Builtin::kAtan2:
      return Value::Real(std::atan2(argument.AsReal(), Evaluate(*call.operands[1]).AsReal()));
    case Builtin::kInt:
      return Value::Integer(argument.type == ValueType::kReal ? TruncateToInteger(std::floor(argument.real))
                                                              : argument.integer);
    case Builtin::kStr:
      return Value::Text(FormatValue(argument));
    case Builtin::kLen:
      return Value::Integer(static_cast<std::int32_t>(argument.text().size()));
  }
  return {};
}

Value Interpreter::EvaluateCall(const Expression& call, Array* arrayResult) {
  switch (call.target) {
    case Expression::Target::kBuiltin:
      return EvaluateBuiltin(call);
    case Expression::Target::kUserFunction:
      return EvaluateUserCall(call);
    default:
      return CallPlugin(call, arrayResult);
  }
}

Value Interpreter::EvaluateUserCall(const Expression& call) {
  const FunctionDefinition& function = *program_.functions[static_cast<std::size_t>(call.callee)];
  // The arguments go straight into the callee's parameters, evaluated while
  // the caller's frame is still the running one.
  LocalBlock locals(locals_, function.locals);
  for (std::size_t k = 0; k < call.operands.size(); ++k) {
    Value argument = Evaluate(*call.operands[k]);
    Convert(argument, function.parameters[k].type);
    locals.get()[k].scalar.Store(std::move(argument));
  }
  return CallUser(function, locals.get(), call.position, nullptr);
}

Value Interpreter::CallUser(const FunctionDefinition& function, Variable* locals, SourcePosition position,
                            const std::string* runBy) {
  if (frames_.size() >= kMaxCallDepth) {
    Fail(position, "calls nested more than " + std::to_string(kMaxCallDepth) + " deep in " + function.written +
                       "; does a function or an event handler call itself without end?");
  }
  frames_.push_back(Frame{&function, locals, position, runBy, Value::Zero(function.resultType)});
  struct Pop {
    std::vector<Frame>& frames;
    ~Pop() { frames.pop_back(); }
  } pop{frames_};
  ExecuteBlock(function.body);
  return std::move(frames_.back().result);
}

Value Interpreter::CallPlugin(const Expression& call, Array* arrayResult) {
  const FunctionDeclaration& function = plugins_.functions()[static_cast<std::size_t>(call.callee)];
  if (pending_ || stopping_) Interrupt();
  // Most calls fit the arguments kept on the stack, made only as many as
  // the call has; longer ones allocate.
  constexpr std::size_t kInlineArguments = 6;
  const std::size_t count = call.operands.size();
  ArgumentBuffer<kInlineArguments> buffer(count);
  std::span<CallArgument> arguments = buffer.arguments();
  for (std::size_t k = 0; k < count; ++k) {
    const ParameterDeclaration& parameter = function.parameters[k];
    const Expression& argument = *call.operands[k];
    if (parameter.dimensions > 0 || parameter.byReference) {
      arguments[k].variable = &VariableAt(argument.variable);
      arguments[k].name = &argument.text;
    } else {
      Value value = Evaluate(argument);
      Convert(value, FromParamType(parameter.type));
      arguments[k].value.Store(std::move(value));
    }
  }
  ScriptCall frame(function, arguments, *this,
                   function.kind == DeclarationKind::kArrayFunction ? arrayResult : nullptr);
  ActiveCall active{&function, call.position, activeCall_};
  activeCall_ = &active;
  try {
    function.handler(frame);
  } catch (...) {
    ReportCallError("the plug-in's handler let an exception escape");
  }
  activeCall_ = active.outer;
  if (pending_ || stopping_) Interrupt();
  if (function.kind == DeclarationKind::kArrayFunction && arrayResult && !frame.hasArrayResult) {
    Fail(call.position, function.name + " returned no array");
  }
  return frame.Result();
}

}  // namespace quarvel
