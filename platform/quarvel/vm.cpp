// The virtual machine. Script calls push frames on the VM's own stacks, so
// neither recursion nor the size of an expression grows the C++ stack; only
// an event re-enters the dispatch loop, from inside a plug-in's call.
//
// Errors unwind as C++ exceptions through the program's own code only:
// where a user function runs inside a plug-in's call, the error is kept,
// every further call becomes a no-op, and the error is raised again once
// the plug-in's call has returned into the program.
#include "platform/quarvel/vm.h"

#include <algorithm>
#include <bit>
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
// The most values the VM's stack holds, whatever the program.
constexpr std::size_t kMaxStackValues = std::size_t{1} << 20;

std::int32_t Wrap(std::int64_t value) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(value)); }

template <typename Operand>
bool Compare(TokenKind op, Operand a, Operand b) {
  switch (op) {
    case TokenKind::kEqual:
      return a == b;
    case TokenKind::kNotEqual:
      return a != b;
    case TokenKind::kLess:
      return a < b;
    case TokenKind::kLessEqual:
      return a <= b;
    case TokenKind::kGreater:
      return a > b;
    default:
      return a >= b;
  }
}

// Who ran a user function that an event ran outside any plug-in call.
const std::string kThePlugIn = "the plug-in";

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

void SetInteger(Value& value, std::int32_t integer) {
  value.type = ValueType::kInteger;
  value.integer = integer;
}
void SetReal(Value& value, float real) {
  value.type = ValueType::kReal;
  value.real = real;
}
void CopyNumber(Value& to, const Value& from) {
  to.type = from.type;
  to.integer = from.integer;
  to.real = from.real;
}
void SetText(Value& value, std::string text) {
  value.type = ValueType::kString;
  if (text.empty()) {
    value.characters.reset();
  } else {
    value.characters = std::make_shared<const std::string>(std::move(text));
  }
}

std::size_t LargestStack(const Bytecode& bytecode) {
  std::size_t largest = static_cast<std::size_t>(bytecode.main.maxStack);
  for (const Chunk& chunk : bytecode.functions) largest = std::max(largest, static_cast<std::size_t>(chunk.maxStack));
  return largest;
}

}  // namespace

VirtualMachine::VirtualMachine(const Bytecode& bytecode, const SourceFile& source, const FunctionTable& plugins,
                               std::ostream& out, std::ostream& err, RunLimits limits)
    : bytecode_(bytecode),
      source_(source),
      plugins_(plugins),
      out_(out),
      err_(err),
      budget_(limits.memoryBytes),
      steps_(limits.steps > 0 ? limits.steps : INT64_MAX),
      stepLimit_(limits.steps),
      globals_(MakeVariables(bytecode.globals)) {
  frames_.reserve(kMaxCallDepth);
  // Every frame fits beside the others at the deepest nesting of calls.
  std::size_t capacity = std::min(kMaxStackValues, (kMaxCallDepth + 1) * LargestStack(bytecode) + 1);
  stack_ = std::make_unique<Value[]>(capacity);
  stackEnd_ = stack_.get() + capacity;
  stackTop_ = stack_.get();
  for (std::size_t i = 0; i < bytecode.functions.size(); ++i) {
    userFunctions_.emplace(Lower(bytecode.functions[i].name), i);
  }
  // Names warned of when the program was compiled are not warned of again.
  warned_.insert(bytecode.warnedHandlers.begin(), bytecode.warnedHandlers.end());
}

int VirtualMachine::Run() {
  started_ = std::chrono::steady_clock::now();
  try {
    if (bytecode_.main.maxStack > stackEnd_ - stack_.get()) {
      Fail({1, 1}, "the program's expressions need more than " + std::to_string(kMaxStackValues) + " values of stack");
    }
    Execute(&bytecode_.main, nullptr, stack_.get());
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

RuntimeError VirtualMachine::MakeError(SourcePosition position, const std::string& message) const {
  RuntimeError error{position, message, {}};
  for (auto frame = frames_.rbegin(); frame != frames_.rend(); ++frame) {
    if (error.trace.size() == kMaxTraceLines) {
      error.trace.push_back("... and " + std::to_string(frames_.size() - kMaxTraceLines) + " more");
      break;
    }
    std::string where = source_.Where(frame->callPosition);
    error.trace.push_back("in " + frame->chunk->name + ", " +
                          (frame->runBy ? "run by " + *frame->runBy + " at " + where : "called at " + where));
  }
  return error;
}

void VirtualMachine::Fail(SourcePosition position, const std::string& message) const {
  throw MakeError(position, message);
}

void VirtualMachine::Report(const RuntimeError& error) const {
  out_.flush();
  err_ << FormatDiagnostic(source_, error.position, "run-time error", error.message);
  for (const std::string& line : error.trace) err_ << "  " << line << "\n";
}

void VirtualMachine::ReportCallError(const std::string& message) {
  if (pending_) return;
  SourcePosition position = activeCall_ ? activeCall_->position : SourcePosition{};
  pending_ = MakeError(position, message);
}

std::int32_t VirtualMachine::FindUserFunction(const char* name) {
  if (!name) return 0;
  std::string lower = Lower(name);
  std::string takesParameters;
  auto found = userFunctions_.find(lower);
  if (found != userFunctions_.end()) {
    const Chunk& function = bytecode_.functions[found->second];
    if (function.parameterCount == 0) return static_cast<std::int32_t>(found->second + 1);
    takesParameters = function.name;
  }
  if (warned_.insert(lower).second) {
    std::string where;
    if (activeCall_) {
      where = source_.Where(activeCall_->position) + ": " + activeCall_->function->name + ": ";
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

void VirtualMachine::CallUserFunction(std::int32_t handle) {
  if (pending_ || stopping_) return;
  if (handle < 1 || static_cast<std::size_t>(handle) > bytecode_.functions.size()) {
    return ReportCallError("the plug-in ran user function handle " + std::to_string(handle) +
                           ", which names no user function");
  }
  const Chunk& function = bytecode_.functions[static_cast<std::size_t>(handle - 1)];
  if (function.parameterCount != 0) {
    return ReportCallError("the plug-in ran user function " + function.name + ", which takes parameters");
  }
  SourcePosition position = activeCall_ ? activeCall_->position : SourcePosition{};
  const std::string* runBy = activeCall_ ? &activeCall_->function->name : &kThePlugIn;
  std::size_t depth = frames_.size();
  Value* base = stackTop_;
  try {
    Variable* locals = EnterFunction(function, base, 0, position, runBy, true, nullptr, nullptr, nullptr);
    Execute(&function, locals, base);
  } catch (const RuntimeError& error) {
    if (!pending_) pending_ = error;
  } catch (const Interruption&) {
  } catch (const Stop&) {
    stopping_ = true;
  } catch (const std::exception& exception) {
    UnwindTo(depth, base);
    if (!pending_) pending_ = MakeError(position, std::string("the host failed: ") + exception.what());
  }
  UnwindTo(depth, base);
  stackTop_ = base;
}

Variable* VirtualMachine::EnterFunction(const Chunk& function, Value* top, int count, SourcePosition position,
                                        const std::string* runBy, bool entry, const Chunk* caller,
                                        Variable* callerLocals, const Instruction* returnTo) {
  if (frames_.size() >= kMaxCallDepth) {
    Fail(position, "calls nested more than " + std::to_string(kMaxCallDepth) + " deep in " + function.name +
                       "; does a function or an event handler call itself without end?");
  }
  if (--steps_ == 0) OutOfSteps(position);
  Value* base = top - count;
  if (function.maxStack > stackEnd_ - base) {
    Fail(position, "calls nested too deeply in " + function.name + " for the VM's stack of " +
                       std::to_string(stackEnd_ - stack_.get()) + " values");
  }
  Variable* locals = locals_.Push(function.locals);
  if (function.arrayParameters) {
    for (int k = 0; k < count; ++k) {
      if (function.locals[static_cast<std::size_t>(k)].dimensions > 0) {
        locals[k].reference = &VariableAt(base[k].integer, callerLocals);
      } else {
        locals[k].scalar.Store(std::move(base[k]));
      }
    }
  } else {
    for (int k = 0; k < count; ++k) locals[k].scalar.Store(std::move(base[k]));
  }
  frames_.push_back(Frame{&function, returnTo, caller, callerLocals, locals, base, position, runBy, entry});
  return locals;
}

void VirtualMachine::TakeMemory(std::size_t bytes, SourcePosition position) {
  if (!budget_.Take(bytes)) {
    Fail(position, "out of memory: the program's strings and arrays would take more than " +
                       std::to_string(budget_.limit()) + " bytes (see --memory-limit)");
  }
}

void VirtualMachine::SetCountedText(Value& value, std::string text, SourcePosition position) {
  value.type = ValueType::kString;
  if (text.empty()) {
    value.characters.reset();
    return;
  }
  std::size_t bytes = text.size();
  TakeMemory(bytes, position);
  struct GiveBack {
    MemoryBudget* budget;
    std::size_t bytes;
    void operator()(const std::string* characters) const {
      budget->Give(bytes);
      delete characters;
    }
  };
  try {
    value.characters = std::shared_ptr<const std::string>(new std::string(std::move(text)), GiveBack{&budget_, bytes});
  } catch (...) {
    budget_.Give(bytes);
    throw;
  }
}

void VirtualMachine::OutOfSteps(SourcePosition position) const {
  Fail(position, "the program ran more than " + std::to_string(stepLimit_) + " loop passes and calls");
}

void VirtualMachine::LeaveFrame() {
  Frame& frame = frames_.back();
  for (std::size_t i = 0; i < frame.chunk->locals.size(); ++i) budget_.Give(frame.locals[i].array.bytes);
  locals_.Pop(frame.locals, frame.chunk->locals.size());
  frames_.pop_back();
}

void VirtualMachine::UnwindTo(std::size_t depth, Value* top) {
  while (frames_.size() > depth) LeaveFrame();
  for (Value* value = top; value < stackEnd_; ++value) value->characters.reset();
}

std::size_t VirtualMachine::ElementIndex(const ElementSite& site, const Array& array, const Value* indices,
                                         SourcePosition position) const {
  std::int64_t index[2] = {indices[0].integer, site.dimensions == 2 ? indices[1].integer : 0};
  for (int k = 0; k < site.dimensions; ++k) {
    if (array.Count() == 0) Fail(position, "array " + site.name + " has no elements yet; give it its size with dim");
    if (index[k] < 0 || index[k] >= array.sizes[k]) {
      Fail(site.indexPositions[k], "index " + std::to_string(index[k]) + " of " + site.name + " is out of range 0 to " +
                                       std::to_string(array.sizes[k] - 1));
    }
  }
  return static_cast<std::size_t>(index[0] * array.sizes[1] + index[1]);
}

void VirtualMachine::Dim(const ElementSite& site, Array& array, const Value* bounds, SourcePosition position) {
  std::int32_t sizes[2] = {1, 1};
  for (int k = 0; k < site.dimensions; ++k) sizes[k] = bounds[k].integer + 1;
  if (std::int64_t{sizes[0]} * sizes[1] > kMaxArrayElements) Fail(position, "array " + site.name + " is too large");
  std::size_t bytes = array.BytesFor(static_cast<std::size_t>(sizes[0]) * static_cast<std::size_t>(sizes[1]));
  if (bytes > array.bytes) {
    TakeMemory(bytes - array.bytes, position);
  } else {
    budget_.Give(array.bytes - bytes);
  }
  array.dimensions = site.dimensions;
  array.Resize(sizes[0], sizes[1]);
}

void VirtualMachine::Print(const PrintSite& site, Value* items, int count) {
  std::string line;
  for (int i = 0; i < count; ++i) {
    line += FormatValue(items[i]);
    if (site.spaceAfter[static_cast<std::size_t>(i)]) line += ' ';
  }
  if (site.newline) line += '\n';
  out_ << line;
}

Value* VirtualMachine::CallPlugin(const PluginCallSite& site, SourcePosition position, Value* top, Variable* locals) {
  const FunctionDeclaration& function = plugins_.functions()[static_cast<std::size_t>(site.function)];
  if (pending_ || stopping_) Interrupt();
  // Most calls fit the arguments kept on the C++ stack, made only as many
  // as the call has; longer ones allocate.
  constexpr std::size_t kInlineArguments = 6;
  const std::size_t count = site.arguments.size();
  ArgumentBuffer<kInlineArguments> buffer(count);
  std::span<CallArgument> arguments = buffer.arguments();
  Value* scalars = top - site.scalarCount;
  Value* next = scalars;
  for (std::size_t k = 0; k < count; ++k) {
    const ArgumentSource& source = site.arguments[k];
    if (source.byVariable) {
      arguments[k].variable = &VariableAt(source.variable, locals);
      arguments[k].name = &source.name;
    } else {
      arguments[k].value.Store(std::move(*next++));
    }
  }
  top = scalars;
  Array result;
  bool wantsArray = site.arrayTarget >= 0 && function.kind == DeclarationKind::kArrayFunction;
  ScriptCall frame(function, arguments, *this, wantsArray ? &result : nullptr);
  ActiveCall active{&function, position, activeCall_};
  activeCall_ = &active;
  Value* outerTop = stackTop_;
  stackTop_ = top;
  try {
    function.handler(frame);
  } catch (const std::exception& exception) {
    ReportCallError(std::string("the plug-in's handler let an exception escape: ") + exception.what());
  } catch (...) {
    ReportCallError("the plug-in's handler let an exception escape, of a type that is not std::exception");
  }
  stackTop_ = outerTop;
  activeCall_ = active.outer;
  if (pending_ || stopping_) Interrupt();
  if (wantsArray) {
    if (!frame.hasArrayResult) Fail(position, function.name + " returned no array");
    Array& target = VariableAt(site.arrayTarget, locals).array;
    TakeMemory(result.bytes, position);
    budget_.Give(target.bytes);
    target = std::move(result);
  }
  if (site.pushResult) {
    CopyNumber(*top, frame.Result());
    ++top;
  }
  return top;
}

void VirtualMachine::Execute(const Chunk* chunk, Variable* locals, Value* top) {
  const Instruction* pc = chunk->code.data();
  // The position of the instruction running now.
  Variable* const globals = globals_.data();
  const Bytecode& bytecode = bytecode_;
  // The position of the instruction running now.
  auto here = [&] { return chunk->positions[static_cast<std::size_t>(pc - 1 - chunk->code.data())]; };
  // Memory that runs out anywhere in an instruction is reported where it ran.
  try {
    while (true) {
      const Instruction& instruction = *pc++;
      switch (instruction.op) {
        case Opcode::kPushInteger:
          SetInteger(*top++, instruction.a);
          break;
        case Opcode::kPushReal:
          SetReal(*top++, std::bit_cast<float>(instruction.a));
          break;
        case Opcode::kPushString:
          top->type = ValueType::kString;
          if (instruction.a >= 0) top->characters = bytecode.strings[static_cast<std::size_t>(instruction.a)];
          ++top;
          break;
        case Opcode::kPop:
          (--top)->characters.reset();
          break;
        case Opcode::kLoadGlobalNumber:
          CopyNumber(*top++, globals[instruction.a].scalar);
          break;
        case Opcode::kLoadLocalNumber:
          CopyNumber(*top++, locals[instruction.a].scalar);
          break;
        case Opcode::kLoadGlobalString:
          top->type = ValueType::kString;
          top->characters = globals[instruction.a].scalar.characters;
          ++top;
          break;
        case Opcode::kLoadLocalString:
          top->type = ValueType::kString;
          top->characters = locals[instruction.a].scalar.characters;
          ++top;
          break;
        case Opcode::kStoreGlobalNumber:
          CopyNumber(globals[instruction.a].scalar, *--top);
          break;
        case Opcode::kStoreLocalNumber:
          CopyNumber(locals[instruction.a].scalar, *--top);
          break;
        case Opcode::kStoreGlobalString:
          globals[instruction.a].scalar.characters = std::move((--top)->characters);
          break;
        case Opcode::kStoreLocalString:
          locals[instruction.a].scalar.characters = std::move((--top)->characters);
          break;
        case Opcode::kIntegerToReal:
          Convert(top[-1], ValueType::kReal);
          break;
        case Opcode::kRealToInteger:
          Convert(top[-1], ValueType::kInteger);
          break;
        case Opcode::kAddInteger:
          --top;
          top[-1].integer = Wrap(std::int64_t{top[-1].integer} + top->integer);
          break;
        case Opcode::kSubtractInteger:
          --top;
          top[-1].integer = Wrap(std::int64_t{top[-1].integer} - top->integer);
          break;
        case Opcode::kMultiplyInteger:
          --top;
          top[-1].integer = Wrap(std::int64_t{top[-1].integer} * top->integer);
          break;
        case Opcode::kDivideInteger:
          --top;
          if (top->integer == 0) Fail(here(), "division by zero");
          top[-1].integer = Wrap(std::int64_t{top[-1].integer} / top->integer);
          break;
        case Opcode::kModuloInteger:
          --top;
          if (top->integer == 0) Fail(here(), "division by zero");
          top[-1].integer = Wrap(std::int64_t{top[-1].integer} % top->integer);
          break;
        case Opcode::kAddReal:
          --top;
          top[-1].real = top[-1].real + top->real;
          break;
        case Opcode::kSubtractReal:
          --top;
          top[-1].real = top[-1].real - top->real;
          break;
        case Opcode::kMultiplyReal:
          --top;
          top[-1].real = top[-1].real * top->real;
          break;
        case Opcode::kDivideReal:
          --top;
          if (top->real == 0.0f) Fail(here(), "division by zero");
          top[-1].real = top[-1].real / top->real;
          break;
        case Opcode::kModuloReal:
          --top;
          if (top->real == 0.0f) Fail(here(), "division by zero");
          top[-1].real = std::fmod(top[-1].real, top->real);
          break;
        case Opcode::kPower:
          --top;
          top[-1].real = std::pow(top[-1].real, top->real);
          break;
        case Opcode::kNegateInteger:
          top[-1].integer = Wrap(-std::int64_t{top[-1].integer});
          break;
        case Opcode::kNegateReal:
          top[-1].real = -top[-1].real;
          break;
        case Opcode::kNotInteger:
          top[-1].integer = top[-1].integer == 0;
          break;
        case Opcode::kNotReal:
          SetInteger(top[-1], top[-1].real == 0.0f);
          break;
        case Opcode::kTruthInteger:
          top[-1].integer = top[-1].integer != 0;
          break;
        case Opcode::kTruthReal:
          SetInteger(top[-1], top[-1].real != 0.0f);
          break;
        case Opcode::kEqualInteger:
          --top;
          top[-1].integer = top[-1].integer == top->integer;
          break;
        case Opcode::kNotEqualInteger:
          --top;
          top[-1].integer = top[-1].integer != top->integer;
          break;
        case Opcode::kLessInteger:
          --top;
          top[-1].integer = top[-1].integer < top->integer;
          break;
        case Opcode::kLessEqualInteger:
          --top;
          top[-1].integer = top[-1].integer <= top->integer;
          break;
        case Opcode::kGreaterInteger:
          --top;
          top[-1].integer = top[-1].integer > top->integer;
          break;
        case Opcode::kGreaterEqualInteger:
          --top;
          top[-1].integer = top[-1].integer >= top->integer;
          break;
        case Opcode::kEqualReal:
          --top;
          SetInteger(top[-1], top[-1].real == top->real);
          break;
        case Opcode::kNotEqualReal:
          --top;
          SetInteger(top[-1], top[-1].real != top->real);
          break;
        case Opcode::kLessReal:
          --top;
          SetInteger(top[-1], top[-1].real < top->real);
          break;
        case Opcode::kLessEqualReal:
          --top;
          SetInteger(top[-1], top[-1].real <= top->real);
          break;
        case Opcode::kGreaterReal:
          --top;
          SetInteger(top[-1], top[-1].real > top->real);
          break;
        case Opcode::kGreaterEqualReal:
          --top;
          SetInteger(top[-1], top[-1].real >= top->real);
          break;
        case Opcode::kCompareString: {
          --top;
          int order = top[-1].text().compare(top->text());
          top->characters.reset();
          top[-1].characters.reset();
          SetInteger(top[-1], Compare(static_cast<TokenKind>(instruction.flag), order, 0));
          break;
        }
        case Opcode::kConcatenate: {
          --top;
          const std::string& left = top[-1].text();
          const std::string& right = top->text();
          if (left.size() + right.size() > kMaxStringLength) {
            Fail(here(), "the string would be longer than " + std::to_string(kMaxStringLength) + " characters");
          }
          if (!right.empty()) SetCountedText(top[-1], left + right, here());
          top->characters.reset();
          break;
        }
        case Opcode::kJump:
          // A jump back is a loop's pass.
          if (instruction.a < pc - chunk->code.data() && --steps_ == 0) OutOfSteps(here());
          pc = chunk->code.data() + instruction.a;
          break;
        case Opcode::kJumpIfFalse:
          if ((--top)->integer == 0) pc = chunk->code.data() + instruction.a;
          break;
        case Opcode::kJumpIfTrue:
          if ((--top)->integer != 0) pc = chunk->code.data() + instruction.a;
          break;
        case Opcode::kJumpIfFalseKeep:
          if (top[-1].integer == 0) {
            pc = chunk->code.data() + instruction.a;
          } else {
            --top;
          }
          break;
        case Opcode::kJumpIfTrueKeep:
          if (top[-1].integer != 0) {
            pc = chunk->code.data() + instruction.a;
          } else {
            --top;
          }
          break;
        case Opcode::kSqrt: {
          float value = top[-1].AsReal();
          if (value < 0.0f) Fail(here(), "sqrt of the negative number " + FormatValue(top[-1]));
          SetReal(top[-1], std::sqrt(value));
          break;
        }
        case Opcode::kAbsInteger: {
          std::int64_t value = top[-1].integer;
          top[-1].integer = Wrap(value < 0 ? -value : value);
          break;
        }
        case Opcode::kAbsReal:
          top[-1].real = std::fabs(top[-1].real);
          break;
        case Opcode::kSin:
          top[-1].real = std::sin(top[-1].real);
          break;
        case Opcode::kCos:
          top[-1].real = std::cos(top[-1].real);
          break;
        case Opcode::kTan:
          top[-1].real = std::tan(top[-1].real);
          break;
        case Opcode::kAtan2:
          --top;
          top[-1].real = std::atan2(top[-1].real, top->real);
          break;
        case Opcode::kFloor:
          SetInteger(top[-1], TruncateToInteger(std::floor(top[-1].real)));
          break;
        case Opcode::kFormat:
          SetText(top[-1], FormatValue(top[-1]));
          break;
        case Opcode::kLength: {
          auto length = static_cast<std::int32_t>(top[-1].text().size());
          top[-1].characters.reset();
          SetInteger(top[-1], length);
          break;
        }
        case Opcode::kCallBuiltin:
          top = CallBuiltin(static_cast<Builtin>(instruction.a), instruction.b, top, here());
          break;
        case Opcode::kLoadElement: {
          const ElementSite& site = bytecode.elements[static_cast<std::size_t>(instruction.a)];
          const Array& array = VariableAt(site.variable, locals).array;
          top -= site.dimensions;
          std::size_t element = ElementIndex(site, array, top, here());
          switch (array.type) {
            case ValueType::kInteger:
              SetInteger(*top, array.integers[element]);
              break;
            case ValueType::kReal:
              SetReal(*top, array.reals[element]);
              break;
            case ValueType::kString:
              SetCountedText(*top, array.texts[element], here());
              break;
          }
          ++top;
          break;
        }
        case Opcode::kStoreElement: {
          const ElementSite& site = bytecode.elements[static_cast<std::size_t>(instruction.a)];
          Array& array = VariableAt(site.variable, locals).array;
          top -= site.dimensions;
          std::size_t element = ElementIndex(site, array, top, here());
          --top;
          if (array.type == ValueType::kString && top->text().size() > array.texts[element].size()) {
            TakeMemory(top->text().size() - array.texts[element].size(), here());
          } else if (array.type == ValueType::kString) {
            budget_.Give(array.texts[element].size() - top->text().size());
          }
          array.Set(element, *top);
          top->characters.reset();
          break;
        }
        case Opcode::kDimBound: {
          std::int32_t bound = top[-1].integer;
          if (bound < 0) Fail(here(), "an array bound must be 0 or more, not " + std::to_string(bound));
          if (bound >= kMaxArrayElements) {
            Fail(here(), "array " + bytecode.names[static_cast<std::size_t>(instruction.a)] + " is too large");
          }
          break;
        }
        case Opcode::kDim: {
          const ElementSite& site = bytecode.elements[static_cast<std::size_t>(instruction.a)];
          top -= site.dimensions;
          Dim(site, VariableAt(site.variable, locals).array, top, here());
          break;
        }
        case Opcode::kCopyArray: {
          Array& target = VariableAt(instruction.a, locals).array;
          const Array& source = VariableAt(instruction.b, locals).array;
          TakeMemory(source.bytes, here());
          budget_.Give(target.bytes);
          Array copy = source;
          target = std::move(copy);
          break;
        }
        case Opcode::kCallUser: {
          const Chunk& callee = bytecode.functions[static_cast<std::size_t>(instruction.a)];
          Variable* calleeLocals =
              EnterFunction(callee, top, callee.parameterCount, here(), nullptr, false, chunk, locals, pc);
          top -= callee.parameterCount;
          chunk = &callee;
          locals = calleeLocals;
          pc = callee.code.data();
          break;
        }
        case Opcode::kCallPlugin:
          top = CallPlugin(bytecode.calls[static_cast<std::size_t>(instruction.a)], here(), top, locals);
          break;
        case Opcode::kReturn: {
          Frame& frame = frames_.back();
          Value* base = frame.stackBase;
          bool entry = frame.entry;
          if (!entry) {
            CopyNumber(*base, top[-1]);
            if (base != top - 1) base->characters = std::move(top[-1].characters);
          }
          for (Value* value = entry ? base : base + 1; value < top; ++value) value->characters.reset();
          top = base + 1;
          chunk = frame.caller;
          locals = frame.callerLocals;
          pc = frame.returnTo;
          LeaveFrame();
          if (entry) return;
          break;
        }
        case Opcode::kPrint: {
          const PrintSite& site = bytecode.prints[static_cast<std::size_t>(instruction.b)];
          top -= instruction.a;
          Print(site, top, instruction.a);
          for (int i = 0; i < instruction.a; ++i) top[i].characters.reset();
          break;
        }
        case Opcode::kAssertFail:
          Fail(here(), "assertion failed: " + FormatValue(top[-1]));
        case Opcode::kForIntegerPrepare: {
          const LoopSite& site = bytecode.loops[static_cast<std::size_t>(instruction.a)];
          std::int32_t step = site.stepIsReal ? TruncateToInteger(top[-1].real) : top[-1].integer;
          if (step == 0) {
            Fail(here(), site.stepIsReal && top[-1].real != 0.0f
                             ? "the loop's step " + FormatReal(top[-1].real) + " is 0 as an integer"
                             : std::string("the loop's step is 0"));
          }
          std::int32_t current = top[-3].integer;
          std::int32_t last = top[-2].integer;
          Variable& variable = VariableAt(site.variable, locals);
          variable.scalar.SetInteger(current);
          if (step > 0 ? current <= last : current >= last) {
            SetInteger(top[-3], last);
            SetInteger(top[-2], step);
            --top;
          } else {
            top -= 3;
            pc = chunk->code.data() + instruction.b;
          }
          break;
        }
        case Opcode::kForIntegerNext: {
          const LoopSite& site = bytecode.loops[static_cast<std::size_t>(instruction.a)];
          Value& scalar = VariableAt(site.variable, locals).scalar;
          std::int32_t step = top[-1].integer;
          std::int32_t last = top[-2].integer;
          std::int64_t current = std::int64_t{scalar.integer} + step;
          if (current > INT32_MAX || current < INT32_MIN) {
            // Past the integers: the loop ends, its variable as the body left it.
            top -= 2;
            break;
          }
          scalar.SetInteger(static_cast<std::int32_t>(current));
          if (step > 0 ? current <= last : current >= last) {
            if (--steps_ == 0) OutOfSteps(here());
            pc = chunk->code.data() + instruction.b;
          } else {
            top -= 2;
          }
          break;
        }
        case Opcode::kForRealPrepare: {
          float step = top[-1].real;
          if (step == 0.0f || std::isnan(step)) Fail(here(), "the loop's step is " + FormatReal(step));
          const LoopSite& site = bytecode.loops[static_cast<std::size_t>(instruction.a)];
          float current = top[-3].real;
          float last = top[-2].real;
          VariableAt(site.variable, locals).scalar.SetReal(current);
          if (step > 0 ? current <= last : current >= last) {
            SetReal(top[-3], last);
            SetReal(top[-2], step);
            --top;
          } else {
            top -= 3;
            pc = chunk->code.data() + instruction.b;
          }
          break;
        }
        case Opcode::kForRealNext: {
          const LoopSite& site = bytecode.loops[static_cast<std::size_t>(instruction.a)];
          Value& scalar = VariableAt(site.variable, locals).scalar;
          float step = top[-1].real;
          float last = top[-2].real;
          float previous = scalar.real;
          float current = previous + step;
          if (step > 0 ? current <= last : current >= last) {
            // Still inside the limit, but the step no longer moves the
            // variable: the loop would never end.
            if (current == previous) {
              Fail(here(), "the loop's step is too small to change " + site.name + " at " + FormatReal(previous));
            }
            scalar.SetReal(current);
            if (--steps_ == 0) OutOfSteps(here());
            pc = chunk->code.data() + instruction.b;
          } else {
            scalar.SetReal(current);
            top -= 2;
          }
          break;
        }
        case Opcode::kEnd:
          throw Stop{};
        case Opcode::kHalt:
          return;
      }
    }
  } catch (const std::bad_alloc&) {
    Fail(here(), "out of memory");
  }
}

}  // namespace quarvel
