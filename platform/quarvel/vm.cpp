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
#include <cstddef>
#include <iterator>
#include <memory>
#include <new>
#include <optional>
#include <span>

namespace quarvel {
namespace {

// Unwinds the program's code after an error kept while a plug-in ran.
struct Interruption {};
// Unwinds the program's code for `end`.
struct Stop {};

// A deeper trace keeps its innermost 8 calls and sums up the rest in one line: with 20 frames,
// MakeError writes 8 lines and then "... and 12 more".
constexpr std::size_t kMaxTraceLines = 8;
// Limits that keep a runaway program from taking all memory.
constexpr std::int64_t kMaxArrayElements = 1 << 22;
// Join refuses a result above this length, so a string of exactly 16777216 characters still
// passes.
constexpr std::size_t kMaxStringLength = 1 << 24;
// The most values the VM's stack holds, whatever the program.
constexpr std::size_t kMaxStackValues = std::size_t{1} << 20;

// Brings a 64-bit result back into 32 bits modulo 2^32. Callers widen an operand to 64 bits first,
// so the sum, difference or product of two integers is computed without signed overflow, which C++
// leaves undefined. For example, 2147483647 + 1 is 2147483648 in 64 bits and becomes -2147483648
// here.
std::int32_t Wrap(std::int64_t value) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(value)); }

// The operator arrives as the token kind that kCompareString carries in its flag. The default
// branch stands for "greater or equal", so a kind without a case of its own would be compared that
// way.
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
// The start of an integer for loop, its start, limit and step on top: the
// variable takes the start, and when the start is within the limit, the
// limit and the step move down to stay on the stack while the body runs.
// False when the body does not run at all.
bool StartLoop(Value& variable, Value* top, std::int32_t current, std::int32_t last, std::int32_t step) {
  SetInteger(variable, current);
  if (step > 0 ? current <= last : current >= last) {
    SetInteger(top[-3], last);
    SetInteger(top[-2], step);
    return true;
  }
  return false;
}

// A real loop keeps three values on the stack while its body runs: its run,
// its limit and its step, the limit's and the step's reals on top. A run is
// a range of the variable's bit patterns (top[-3].integer the first,
// top[-2].integer how many) from which a pass adds top[-1].integer to the
// bits and goes on, which is exactly what the pass's float addition and its
// comparison with the limit would do. Each pass reads the variable, so a
// body that sets it is seen, and a pass from outside the run takes the
// float path, which looks for runs only once the variable is at least
// sixteen steps from zero (top[-3].real). The run keeps the pass in integer
// registers: an add on bits that come back from memory at once, where a
// float that makes the round trip through memory waits several times
// longer, and a loop's passes are a chain of them.
//
// A run lies in one binade, and depends on nothing but the binade, the
// limit and the step. An empty run names its binade in its first bits, and
// its stride counts the passes by addition that have reached the binade, or
// is kNoRun once the binade is known to have none. The run is found on the
// kPassesBeforeRun-th of those passes, so that a loop of a few passes in
// each binade does not pay for runs it would hardly use.
struct RealRun {
  std::uint32_t first = 0;
  std::uint32_t length = 0;
  std::int32_t stride = 0;
};

constexpr std::uint32_t kFraction = 0x7FFFFF;
constexpr std::int32_t kNoRun = -1;
constexpr std::int32_t kPassesBeforeRun = 3;
constexpr std::uint32_t kShortestShift = 4;

bool WithinLimit(float value, float last, float step) { return step > 0 ? value <= last : value >= last; }

// The run of the binade that `current` lies in: its floats are the
// multiples of one unit, so while a pass stays inside the binade it adds
// the step rounded to a whole number of units to the bits, unless the step
// ends in exactly half a unit, which rounds by the parity of the result.
// The run leaves out the bit patterns whose pass would reach a neighbouring
// binade, or pass the limit.
[[gnu::noinline]] RealRun FindRealRun(float current, float last, float step) {
  constexpr std::uint32_t kHidden = 0x800000;
  auto bits = std::bit_cast<std::uint32_t>(current);
  auto stepBits = std::bit_cast<std::uint32_t>(step);
  std::uint32_t binade = bits & ~kFraction;
  const RealRun none{binade, 0, kNoRun};
  std::uint32_t exponent = (bits >> 23) & 0xFF;
  std::uint32_t stepExponent = (stepBits >> 23) & 0xFF;
  // Zeros, subnormals, infinities and NaNs have no run.
  if (exponent == 0 || exponent == 0xFF || stepExponent == 0 || stepExponent == 0xFF) return none;
  // A step of 2^-shift of the binade's first float takes between 2^(shift-1)
  // and 2^shift passes to cross the binade: a run that only a few passes
  // would use is not worth finding. A step below half a unit no longer
  // moves the variable.
  std::uint32_t shift = exponent - stepExponent;
  if (stepExponent >= exponent || shift < kShortestShift || shift > 24) return none;
  std::uint32_t mantissa = (stepBits & kFraction) | kHidden;
  std::uint32_t rest = mantissa & ((1u << shift) - 1);
  std::uint32_t half = 1u << (shift - 1);
  if (rest == half) return none;
  std::uint32_t units = (mantissa >> shift) + (rest > half ? 1 : 0);
  if (units >= kFraction) return none;
  // Away from zero the pass must land below the next binade. Towards zero
  // it must land a unit above the binade's first float: an exact sum less
  // than half a unit below that float lies in the finer binade beneath,
  // and rounds there.
  bool away = (bits >> 31) == (stepBits >> 31);
  std::uint32_t first = binade + (away ? 0 : units + 1);
  std::uint32_t final = binade + (away ? kFraction - units : kFraction);
  std::int32_t stride = away ? static_cast<std::int32_t>(units) : -static_cast<std::int32_t>(units);
  // The floats of one sign and binade are in the order of their bits, or
  // in the reverse order when negative; the values within the limit are
  // those up to it, or from it, so a pass goes on from the bits at one end
  // of the range, and the limit, if it falls inside, cuts off the other.
  float lowest = std::bit_cast<float>(first + static_cast<std::uint32_t>(stride));
  float highest = std::bit_cast<float>(final + static_cast<std::uint32_t>(stride));
  auto cut = std::bit_cast<std::uint32_t>(last) - static_cast<std::uint32_t>(stride);
  if ((step > 0) == (current > 0)) {
    if (!WithinLimit(lowest, last, step)) return none;
    if (!WithinLimit(highest, last, step)) final = cut;
  } else {
    if (!WithinLimit(highest, last, step)) return none;
    if (!WithinLimit(lowest, last, step)) first = cut;
  }
  return {first, final - first + 1, stride};
}

void KeepRun(Value* top, RealRun run) {
  top[-3].integer = static_cast<std::int32_t>(run.first);
  top[-2].integer = static_cast<std::int32_t>(run.length);
  top[-1].integer = run.stride;
}

// The pass of a real loop whose variable is in its run: true when it took
// the pass, which always goes on.
[[gnu::always_inline]] inline bool PassInRun(Value& variable, const Value* top) {
  auto bits = std::bit_cast<std::uint32_t>(variable.real);
  if (bits - static_cast<std::uint32_t>(top[-3].integer) >= static_cast<std::uint32_t>(top[-2].integer)) {
    return false;
  }
  variable.real = std::bit_cast<float>(bits + static_cast<std::uint32_t>(top[-1].integer));
  return true;
}

// The pass of a real loop by float addition, for a variable outside its
// run: true when the body runs again, the variable moved and still within
// the limit. Past the limit the loop ends; within it, a step that no longer
// moves the variable would never end the loop. A loop that counts up skips
// the test of the step's sign. The variable is read through a pointer the
// compiler cannot see through, so that the pass in the run, before this
// one, reads its bits straight into an integer register rather than
// sharing this path's float load.
template <bool kUp>
[[gnu::always_inline]] inline bool PassByAddition(Value& variable, Value* top) {
  Value* fresh = &variable;
#if defined(__GNUC__)
  asm("" : "+r"(fresh));
#endif
  float step = top[-1].real;
  float last = top[-2].real;
  float previous = fresh->real;
  float current = previous + step;
  fresh->real = current;
  if (!(kUp ? current <= last : WithinLimit(current, last, step)) || current == previous) return false;
  // Too few passes in the binade to be worth a run.
  if (std::fabs(current) < top[-3].real) return true;
  std::uint32_t binade = std::bit_cast<std::uint32_t>(current) & ~kFraction;
  if ((static_cast<std::uint32_t>(top[-3].integer) & ~kFraction) != binade) {
    KeepRun(top, {binade, 0, 1});
  } else if (top[-2].integer == 0 && top[-1].integer != kNoRun) {
    if (++top[-1].integer == kPassesBeforeRun) KeepRun(top, FindRealRun(current, last, step));
  }
  return true;
}

// The error of a real loop's step that no longer moves its variable.
[[gnu::cold]] std::string StepTooSmall(const Bytecode& bytecode, const Instruction& loop, const Value& variable) {
  // The c operand of the loop's instruction indexes the same table of loops that the prepare
  // instructions read, which is where the name for the message comes from.
  return "the loop's step is too small to change " + bytecode.loops[static_cast<std::size_t>(loop.c)].name + " at " +
         FormatReal(variable.real);
}

// The scalar variable that an operation's result is assigned to, named by
// its encoded slot plus one.
[[gnu::always_inline]] inline Value& AssignedScalar(std::int32_t target, Variable* locals, Variable* globals) {
  // Slots are stored plus one so that 0 is free to mean "no target, leave the result on the
  // stack". Callers test for 0 before they come here.
  VariableSlot slot = DecodeSlot(target - 1);
  return (slot.global ? globals : locals)[slot.index].scalar;
}

// The second operation of an operand instruction whose flag names one, on
// the first one's result, which it takes in a register.
[[gnu::always_inline]] inline float SecondOperation(const Instruction& instruction, float left, const Variable* locals,
                                                    const Variable* globals) {
  std::int32_t operand = instruction.c;
  std::uint8_t source = instruction.flag & 3;
  float right = source == 1 ? std::bit_cast<float>(operand) : (source == 2 ? locals : globals)[operand].scalar.real;
  switch (instruction.flag >> 2) {
    case 0:
      return left + right;
    case 1:
      return left - right;
    default:
      return left * right;
  }
}
[[gnu::always_inline]] inline std::int32_t SecondOperation(const Instruction& instruction, std::int32_t left,
                                                           const Variable* locals, const Variable* globals) {
  std::int32_t operand = instruction.c;
  std::uint8_t source = instruction.flag & 3;
  std::int64_t right = source == 1 ? operand : (source == 2 ? locals : globals)[operand].scalar.integer;
  switch (instruction.flag >> 2) {
    case 0:
      return Wrap(left + right);
    case 1:
      return Wrap(left - right);
    default:
      return Wrap(left * right);
  }
}

// The pass of an integer loop that counts up, its limit and step on top:
// true when the body runs again. Past the integers, the loop ends with its
// variable as the body left it.
[[gnu::always_inline]] inline bool CountUp(Value& variable, const Value* top) {
  // Added in 64 bits, so 2147483647 + 1 compares as 2147483648, which is above every possible
  // limit, instead of wrapping round to a negative number and looping on.
  std::int64_t current = std::int64_t{variable.integer} + top[-1].integer;
  if (current <= top[-2].integer) [[likely]] {
    variable.integer = static_cast<std::int32_t>(current);
    return true;
  }
  // A loop from 1 to 3 ends with its variable at 4. Only the upper end needs a check, because this
  // path counts up.
  if (current <= INT32_MAX) variable.integer = static_cast<std::int32_t>(current);
  return false;
}
// Copies both number fields without asking which one is in use, and leaves characters untouched.
// This spares number code the cost of a shared pointer, but it neither copies nor releases a text;
// string values need their characters moved or shared as well.
void CopyNumber(Value& to, const Value& from) {
  to.type = from.type;
  to.integer = from.integer;
  to.real = from.real;
}
// An empty string is kept as a null characters pointer, not as a pointer to an empty text. Unlike
// SetCountedText, this takes nothing from the memory budget.
void SetText(Value& value, std::string text) {
  value.type = ValueType::kString;
  if (text.empty()) {
    value.characters.reset();
  } else {
    value.characters = std::make_shared<const std::string>(std::move(text));
  }
}

// The largest maxStack among the main program and all functions, which the constructor uses to
// size the one stack they share.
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
      stackFloor_(limits.stackFloor),
      globals_(MakeVariables(bytecode.globals)) {
  // Every frame fits beside the others at the deepest nesting of calls.
  std::size_t capacity = std::min(kMaxStackValues, (kMaxCallDepth + 1) * LargestStack(bytecode) + 1);
  stack_ = std::make_unique<Value[]>(capacity);
  stackEnd_ = stack_.get() + capacity;
  stackTop_ = stack_.get();
  for (std::size_t i = 0; i < bytecode.functions.size(); ++i) {
    userFunctions_.emplace(Lower(bytecode.functions[i].name), i);
  }
  functionCount_ = static_cast<std::int32_t>(bytecode.functions.size());
  callTargets_.reserve(bytecode.calls.size());
  for (const PluginCallSite& site : bytecode.calls) {
    const FunctionDeclaration& function = plugins.functions()[static_cast<std::size_t>(site.function)];
    callTargets_.push_back({function.handler, &site, &function, site.arguments.size(),
                            ScriptCall::ResultTypeOf(function), site.arrayTarget >= 0});
  }
  handlers_.reserve(bytecode.functions.size());
  for (const Chunk& function : bytecode.functions) {
    handlers_.push_back({&function, function.locals.empty(), function.parameterCount == 0});
  }
  // Names warned of when the program was compiled are not warned of again.
  warned_.insert(bytecode.warnedHandlers.begin(), bytecode.warnedHandlers.end());
}

// Returns 1 when an error was reported, and 0 when the program reached its end or ran `end`, in
// its own code or in an event's handler.
int VirtualMachine::Run() {
  started_ = std::chrono::steady_clock::now();
  try {
    // The main program has no call that would check its frame, so it is checked here before the
    // first push. It can fail only when the capacity was cut to kMaxStackValues.
    if (bytecode_.main.maxStack > stackEnd_ - stack_.get()) {
      Fail({1, 1}, "the program's expressions need more than " + std::to_string(kMaxStackValues) + " values of stack");
    }
    // Counting steps costs work on every loop pass and call, so the loop is compiled twice and a
    // run without a limit takes the form that leaves the counting out.
    if (stepLimit_ > 0) {
      // The main program's variables are the globals, hence the null locals. No frame is pushed
      // for it either: an empty frames_ is how a return knows that it is back in the main program.
      Execute<true>(&bytecode_.main, nullptr, stack_.get());
    } else {
      Execute<false>(&bytecode_.main, nullptr, stack_.get());
    }
  } catch (const RuntimeError& error) {
    Report(error);
    return 1;
  } catch (const Interruption&) {
    // An interruption without a kept error comes from an `end` inside an event, which counts as a
    // normal finish and goes on to the flush below.
    if (pending_) {
      Report(*pending_);
      return 1;
    }
  } catch (const Stop&) {
  }
  // The error paths do not get here; Report has flushed the output for them.
  out_.flush();
  return 0;
}

// Builds the call trace from frames_ as they stand, from the innermost outwards. It therefore has
// to run before the frames are unwound; Fail does so by making the error first and throwing it
// afterwards.
RuntimeError VirtualMachine::MakeError(SourcePosition position, const std::string& message) const {
  RuntimeError error{position, message, {}};
  // The index is unsigned, so it is tested before it is lowered: the loop visits size - 1 down to
  // 0 and does not start when there are no frames.
  for (std::size_t index = frames_.size(); index-- > 0;) {
    const Frame* frame = &frames_[index];
    if (error.trace.size() == kMaxTraceLines) {
      error.trace.push_back("... and " + std::to_string(frames_.size() - kMaxTraceLines) + " more");
      break;
    }
    // There are three origins. A script call is placed just before its return address in the
    // caller's code, an event at the plug-in call during which it was raised, and an event raised
    // outside any call has no place in the program and gets a default position.
    SourcePosition call = !frame->entry     ? PositionBefore(CallerOf(index), frame->returnTo)
                          : frame->raisedIn ? frame->raisedIn->Position()
                                            : SourcePosition{};
    std::string where = source_.Where(call);
    // An event's handler was run by the plug-in call that raised it.
    const std::string* runBy = !frame->entry     ? nullptr
                               : frame->raisedIn ? &frame->raisedIn->function->name
                                                 : &kThePlugIn;
    // A script call reads "in f, called at ..." and an event's handler "in f, run by p at ...", so
    // a reader sees where control passed through a plug-in.
    error.trace.push_back("in " + frame->chunk->name + ", " +
                          (runBy ? "run by " + *runBy + " at " + where : "called at " + where));
  }
  return error;
}

// Does not return. Code after a call to Fail relies on this, for example the division that follows
// the test for zero.
void VirtualMachine::Fail(SourcePosition position, const std::string& message) const {
  throw MakeError(position, message);
}

void VirtualMachine::Report(const RuntimeError& error) const {
  out_.flush();
  try {
    err_ << FormatDiagnostic(source_, error.position, "run-time error", error.message);
  } catch (const std::bad_alloc&) {
    // Without the memory to quote the line, its place and the message.
    err_ << source_.File(error.position.file).name() << ':' << error.position.line << ':' << error.position.column
         << ": run-time error: " << error.message << '\n';
  }
  for (const std::string& line : error.trace) err_ << "  " << line << "\n";
}

void VirtualMachine::FailOutOfMemory(SourcePosition position) const {
  RuntimeError error;
  try {
    error = MakeError(position, "out of memory");
  } catch (const std::bad_alloc&) {
    // Short enough to need no memory of its own, without the trace.
    error = RuntimeError{position, "out of memory", {}};
  }
  throw error;
}

void VirtualMachine::ReportCallError(const std::string& message) {
  if (pending_) return;
  SourcePosition position = activeCall_ ? activeCall_->Position() : SourcePosition{};
  try {
    Keep(MakeError(position, message));
  } catch (const std::bad_alloc&) {
    KeepOutOfMemory();
  }
}

void VirtualMachine::Keep(RuntimeError error) noexcept {
  if (!pending_) pending_ = std::move(error);
  interrupted_ = true;
}

void VirtualMachine::KeepOutOfMemory() noexcept {
  if (pending_) {
    interrupted_ = true;
    return;
  }
  SourcePosition position = activeCall_ ? activeCall_->Position() : SourcePosition{};
  try {
    Keep(MakeError(position, "out of memory"));
  } catch (const std::bad_alloc&) {
    Keep(RuntimeError{position, "out of memory", {}});
  }
}

std::int32_t VirtualMachine::FindUserFunction(const char* name) {
  if (!name) return 0;
  // The plug-in calls this from its own code: nothing may leave it.
  try {
    return LookUpUserFunction(name);
  } catch (const std::bad_alloc&) {
    KeepOutOfMemory();
    return 0;
  }
}

std::int32_t VirtualMachine::LookUpUserFunction(const char* name) {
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
      where = source_.Where(activeCall_->Position()) + ": " + activeCall_->function->name + ": ";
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

// An event's entry: the checks of the usual case are one branch each, the
// frame is written in place, and everything that reports goes out of line.
void VirtualMachine::CallUserFunction(std::int32_t handle) {
  if (interrupted_) return;
  auto index = static_cast<std::uint32_t>(handle) - 1u;
  if (index >= static_cast<std::uint32_t>(functionCount_)) return RefuseEvent(handle);
  const Handler& handler = handlers_[index];
  const Chunk& function = *handler.chunk;
  Value* base = stackTop_;
  if (!handler.runnable || --steps_ == 0 || frames_.size() >= kMaxCallDepth || function.maxStack > stackEnd_ - base) {
    return RefuseEvent(handle);
  }
  Variable* locals = nullptr;
  if (!handler.noLocals) {
    try {
      locals = locals_.Push(function.locals, function.numbersOnly);
    } catch (const std::bad_alloc&) {
      return KeepOutOfMemory();
    }
  }
  frames_.push_back(Frame{&function, nullptr, locals, base, activeCall_, true});
  // The handler's return pops its frame and leaves the stack as it found
  // it; only an error or an `end` leaves frames and values to drop.
  try {
    if (stepLimit_ > 0) {
      Execute<true>(&function, locals, base);
    } else {
      Execute<false>(&function, locals, base);
    }
  } catch (...) {
    KeepEventError();
  }
}

void VirtualMachine::RefuseEvent(std::int32_t handle) {
  try {
    RefuseEventWithError(handle);
  } catch (RuntimeError& error) {
    Keep(std::move(error));
  } catch (const std::bad_alloc&) {
    KeepOutOfMemory();
  }
}

void VirtualMachine::RefuseEventWithError(std::int32_t handle) {
  if (handle < 1 || handle > functionCount_) {
    return ReportCallError("the plug-in ran user function handle " + std::to_string(handle) +
                           ", which names no user function");
  }
  const Chunk& function = bytecode_.functions[static_cast<std::size_t>(handle - 1)];
  if (function.parameterCount != 0) {
    return ReportCallError("the plug-in ran user function " + function.name + ", which takes parameters");
  }
  SourcePosition position = activeCall_ ? activeCall_->Position() : SourcePosition{};
  // The step was taken when the entry checked it.
  if (steps_ == 0) OutOfSteps(position);
  RefuseCall(function, position);
}

void VirtualMachine::KeepEventError() {
  // The event's own frame is the innermost entry: an event raised inside
  // it has dropped its frames already.
  std::size_t entry = frames_.size() - 1;
  while (!frames_[entry].entry) --entry;
  Value* base = frames_[entry].stackBase;
  UnwindTo(entry, base);
  stackTop_ = base;
  // Keeping the error may itself run out of memory.
  try {
    try {
      throw;
    } catch (RuntimeError& error) {
      Keep(std::move(error));
    } catch (const Interruption&) {
    } catch (const Stop&) {
      interrupted_ = true;
    } catch (const std::bad_alloc&) {
      KeepOutOfMemory();
    } catch (const std::exception& exception) {
      SourcePosition position = activeCall_ ? activeCall_->Position() : SourcePosition{};
      if (!pending_) Keep(MakeError(position, std::string("the host failed: ") + exception.what()));
    }
  } catch (const std::bad_alloc&) {
    KeepOutOfMemory();
  }
}

// Opens the frame of a script call: checks the room, makes the locals, moves the arguments into
// them and records where to go back to. The caller's chunk and locals are passed in because an
// array argument, and the position in an error, are worked out in the caller's terms. The dispatch
// loop switches to the callee afterwards.
[[gnu::always_inline]] inline Variable* VirtualMachine::EnterFunction(const Chunk& function, Value* top, int count,
                                                                      const Chunk* caller, Variable* callerLocals,
                                                                      const Instruction* returnTo) {
  // The new frame starts on the first argument, not above the last one. The callee's own values
  // reuse these slots, and the return puts its result there, so the caller finds one value in
  // place of the arguments.
  Value* base = top - count;
  // Checked before anything is pushed, so a refused call leaves frames_ and locals_ as they were.
  // The call's position is worked out only on this path.
  if (frames_.size() >= kMaxCallDepth || function.maxStack > stackEnd_ - base) {
    RefuseCall(function, PositionBefore(*caller, returnTo));
  }
  // The parameters of a function of numbers are set from the arguments alone.
  Variable* locals = locals_.Push(function.locals, function.numbersOnly, static_cast<std::size_t>(count));
  // Three ways to pass arguments, chosen by what the function declares: plain number copies, a
  // test per parameter when some are arrays, and otherwise a store of each number or string.
  if (function.numbersOnly) {
    for (int k = 0; k < count; ++k) CopyNumber(locals[k].scalar, base[k]);
  } else if (function.arrayParameters) {
    // An array argument is the caller's variable (encoded), which the
    // parameter refers to.
    for (int k = 0; k < count; ++k) {
      if (function.locals[static_cast<std::size_t>(k)].dimensions > 0) {
        // Looked up with the caller's locals, since the encoded slot on the stack is the caller's.
        // The callee's writes to its parameter therefore change the caller's array, and no array
        // memory is taken for the call.
        locals[k].reference = &VariableAt(base[k].integer, callerLocals);
      } else {
        // Passed as a value to be moved from, so that a text can go over to the local without
        // being copied.
        locals[k].scalar.Store(std::move(base[k]));
      }
    }
  } else {
    for (int k = 0; k < count; ++k) locals[k].scalar.Store(std::move(base[k]));
  }
  // Pushed once the parameters are set. base goes with the frame because the return has to clear
  // the stack down to it and leave the result there.
  frames_.push_back(Frame{&function, returnTo, locals, base, nullptr, false});
  return locals;
}

// For callers that already know a call does not fit: the depth is tested again, and anything else
// is put down to the stack. Both branches throw.
void VirtualMachine::RefuseCall(const Chunk& function, SourcePosition position) const {
  if (frames_.size() >= kMaxCallDepth) {
    Fail(position, "calls nested more than " + std::to_string(kMaxCallDepth) + " deep in " + function.name +
                       "; does a function or an event handler call itself without end?");
  }
  Fail(position, "calls nested too deeply in " + function.name + " for the VM's stack of " +
                     std::to_string(stackEnd_ - stack_.get()) + " values");
}

void VirtualMachine::RefuseDeepCall(const FunctionDeclaration& function, SourcePosition position) const {
  Fail(position, "calls nested too deeply in " + function.name + " for the host's stack, " +
                     std::to_string(frames_.size()) + " deep");
}

// Takes bytes from the budget or ends the program with an error. Callers ask before they allocate
// or change an array, so a refusal leaves the array as it was.
void VirtualMachine::TakeMemory(std::size_t bytes, SourcePosition position) {
  if (!budget_.Take(bytes)) {
    Fail(position, "out of memory: the program's strings and arrays would take more than " +
                       std::to_string(budget_.limit()) + " bytes (see --memory-limit)");
  }
}

namespace {

// A string whose bytes the budget counts, given back when it goes; made in
// one block of the VM's text storage with the count that shares it.
struct CountedText {
  // The constructor only notes the size. The bytes were taken from the budget beforehand, and the
  // destructor is what gives them back.
  CountedText(MemoryBudget& owner, std::size_t size) : budget(owner), bytes(size) {}
  // A copy would give the same bytes back a second time, so there is none; sharing goes through
  // the shared pointer.
  CountedText(const CountedText&) = delete;
  CountedText& operator=(const CountedText&) = delete;
  ~CountedText() { budget.Give(bytes); }
  // A reference, so the budget must outlive every text made from it.
  MemoryBudget& budget;
  // Fixed when the block is made. The text is filled in once and then handed out as const, so this
  // number stays right until the destructor uses it.
  std::size_t bytes;
  std::string text;
};

// Takes a counted text's block, with the count that shares it, from the
// VM's text storage.
template <typename T>
struct TextAllocator {
  using value_type = T;
  explicit TextAllocator(TextStorage& owner) : storage(&owner) {}
  // allocate_shared asks for memory for a type of its own, which holds the count and the text
  // together. This conversion lets it turn the allocator it was given into one for that type.
  template <typename U>
  TextAllocator(const TextAllocator<U>& other) : storage(other.storage) {}
  T* allocate(std::size_t count) {
    static_assert(alignof(T) <= alignof(std::max_align_t), "the storage's blocks are aligned for any scalar");
    return static_cast<T*>(storage->Take(count * sizeof(T)));
  }
  // Gives the block back with the same size that allocate asked for.
  void deallocate(T* block, std::size_t count) { storage->Give(block, count * sizeof(T)); }
  template <typename U>
  bool operator==(const TextAllocator<U>& other) const {
    // Two allocators are equal when they share a storage, since either can then give back what the
    // other took.
    return storage == other.storage;
  }
  TextStorage* storage;
};

// A counted text for bytes already taken from the budget; they go back to it
// when the text cannot be made.
std::shared_ptr<CountedText> MakeCountedText(TextStorage& storage, MemoryBudget& budget, std::size_t bytes) {
  try {
    // The count and the CountedText share one block of the storage. The characters of a long text
    // do not lie in it: std::string allocates those itself.
    return std::allocate_shared<CountedText>(TextAllocator<CountedText>(storage), budget, bytes);
  } catch (...) {
    // No CountedText exists when this fails, so no destructor would give the bytes back. Once one
    // exists, its destructor does, and the bytes go back exactly once.
    budget.Give(bytes);
    throw;
  }
}

}  // namespace

// Writes the joined text to into, which may be the same value as left or right: kConcatenate joins
// in place, and kJoinVariables may assign to one of its operands.
void VirtualMachine::Join(Value& into, const Value& left, const Value& right, SourcePosition position) {
  into.type = ValueType::kString;
  // Joined with an empty string, a string is itself, shared.
  if (right.text().empty()) {
    // When into is left, it already holds the result. Otherwise only a reference to the text is
    // added, and the budget is not touched.
    if (&into != &left) into.characters = left.characters;
    return;
  }
  if (left.text().empty()) {
    into.characters = right.characters;
    return;
  }
  // The limit is tested on the sizes, before any memory is taken for the result.
  if (left.text().size() + right.text().size() > kMaxStringLength) {
    Fail(position, "the string would be longer than " + std::to_string(kMaxStringLength) + " characters");
  }
  SetCountedText(into, left.text(), right.text(), position);
}

// For a text that has already been built: it is moved into the counted block and its characters
// are not copied. The size is read first, because the move leaves the parameter without its
// contents.
void VirtualMachine::SetCountedText(Value& value, std::string text, SourcePosition position) {
  value.type = ValueType::kString;
  std::size_t bytes = text.size();
  if (bytes == 0) {
    value.characters.reset();
    return;
  }
  // The budget comes first and the block second. If the block cannot be made, MakeCountedText
  // returns the bytes.
  TakeMemory(bytes, position);
  std::shared_ptr<CountedText> owner = MakeCountedText(textStorage_, budget_, bytes);
  owner->text = std::move(text);
  // The value takes the owner's count rather than a count of its own.
  const std::string* characters = &owner->text;
  // The pointer to the text was fetched before this line because the move empties owner. The value
  // then points at the string but shares ownership of the whole CountedText, so the bytes go back
  // to the budget when the last value sharing it lets go.
  value.characters = std::shared_ptr<const std::string>(std::move(owner), characters);
}

// Makes one text out of two pieces. LoadElement passes an empty second piece to get a plain copy.
void VirtualMachine::SetCountedText(Value& value, std::string_view first, std::string_view second,
                                    SourcePosition position) {
  value.type = ValueType::kString;
  std::size_t bytes = first.size() + second.size();
  if (bytes == 0) {
    value.characters.reset();
    return;
  }
  TakeMemory(bytes, position);
  std::shared_ptr<CountedText> owner = MakeCountedText(textStorage_, budget_, bytes);
  // Reserving the full length lets both appends work without growing the buffer: "ab" and "cde"
  // reserve 5 characters once. Should this fail, the destructor of owner gives the bytes back.
  owner->text.reserve(bytes);
  owner->text.append(first);
  owner->text.append(second);
  // The value takes the owner's count rather than a count of its own.
  const std::string* characters = &owner->text;
  // The old text is let go only here, after both pieces were copied, so the pieces may be views
  // into the very value being assigned.
  value.characters = std::shared_ptr<const std::string>(std::move(owner), characters);
}

void VirtualMachine::OutOfSteps(SourcePosition position) const {
  Fail(position, "the program ran more than " + std::to_string(stepLimit_) + " loop passes and calls");
}

// Gives back what the function's own arrays took from the budget, then drops the locals and the
// frame. Only arrays are counted by hand here; a text returns its bytes through CountedText. A
// function of numbers has neither, so its loop is skipped.
[[gnu::always_inline]] inline void VirtualMachine::LeaveFrame() {
  Frame& frame = frames_.back();
  const Chunk& function = *frame.chunk;
  if (!function.numbersOnly) {
    for (std::size_t i = 0; i < function.locals.size(); ++i) budget_.Give(frame.locals[i].array.bytes);
  }
  // The locals go before the frame, which holds the pointer to them. The chunk belongs to the
  // bytecode and stays valid after the frame is popped.
  locals_.Pop(frame.locals, function.locals.size(), function.numbersOnly);
  frames_.pop_back();
}

// An event's frame; a handler without locals has none to give back.
[[gnu::always_inline]] inline void VirtualMachine::LeaveEntryFrame() {
  if (frames_.back().locals) {
    LeaveFrame();
  } else {
    frames_.pop_back();
  }
}

// Drops the frames above depth and every text from top upwards. For use after an exception, when
// the normal returns that clean up did not run.
void VirtualMachine::UnwindTo(std::size_t depth, Value* top) {
  while (frames_.size() > depth) LeaveFrame();
  // How far the stack was filled is not known here, since that top was a local of the loop that
  // was left. The sweep therefore runs to the end of the stack, which leaves no text behind in a
  // slot that later pushes take to be empty.
  for (Value* value = top; value < stackEnd_; ++value) value->characters.reset();
}

// The element the indices name, checked in line when they are in range;
// the checks that report an error are ElementIndex's.
[[gnu::always_inline]] inline std::size_t VirtualMachine::IndexOf(const ElementSite& site, const Array& array,
                                                                  std::int32_t index0, std::int32_t index1,
                                                                  const Chunk* chunk, const Instruction* next) const {
  // As unsigned, a negative index becomes a huge one, so a single comparison covers both ends: -1
  // turns into 4294967295.
  auto first = static_cast<std::uint32_t>(index0);
  if (site.dimensions == 1) {
    if (first < static_cast<std::uint32_t>(array.sizes[0])) return first;
  } else {
    auto second = static_cast<std::uint32_t>(index1);
    auto rowLength = static_cast<std::uint32_t>(array.sizes[1]);
    if (first < static_cast<std::uint32_t>(array.sizes[0]) && second < rowLength) {
      // Elements lie row by row. In an array of 3 rows of 4, the indices 2 and 1 give 2 * 4 + 1 =
      // 9.
      return std::size_t{first} * rowLength + second;
    }
  }
  // Reached when an index is out of range. ElementIndex finds out which one and throws; the
  // position is worked out only now, which keeps the usual path short.
  return ElementIndex(site, array, index0, index1, PositionBefore(*chunk, next));
}

// The element of a site whose indices are constants: one index in range is
// taken from the instruction, without the site.
[[gnu::always_inline]] inline std::size_t VirtualMachine::ConstantElement(const Instruction& instruction, bool oneIndex,
                                                                          const Array& array, const Chunk* chunk,
                                                                          const Instruction* next) const {
  // With a single index, the instruction carries it in c. Two indices, or one that fails the
  // check, go through the site's own copy of the constants, where IndexOf computes the element or
  // reports the error.
  auto first = static_cast<std::uint32_t>(instruction.c);
  if (oneIndex && first < static_cast<std::uint32_t>(array.sizes[0])) return first;
  const ElementSite& site = bytecode_.elements[static_cast<std::size_t>(instruction.a)];
  return IndexOf(site, array, site.constantIndices[0], site.constantIndices[1], chunk, next);
}

// Copies an element into a stack slot; a text counts against the memory
// budget.
[[gnu::always_inline]] inline void VirtualMachine::LoadElement(Value& target, const Array& array, std::size_t element,
                                                               const Chunk* chunk, const Instruction* next) {
  // The array's type decides what is read, and the slot takes that type.
  switch (array.type) {
    case ValueType::kInteger:
      SetInteger(target, array.integers[element]);
      break;
    case ValueType::kReal:
      SetReal(target, array.reals[element]);
      break;
    case ValueType::kString:
      // The characters are copied into a new counted text, so a later store into the element does
      // not change the value on the stack. The empty second piece selects the overload that takes
      // two views.
      SetCountedText(target, array.texts[element], {}, PositionBefore(*chunk, next));
      break;
  }
}

// Stores a value of the array's type, which the compiler has made sure of,
// into an element; a text moves the memory budget by its change in length
// and leaves the stack slot empty.
[[gnu::always_inline]] inline void VirtualMachine::StoreElement(Array& array, std::size_t element, Value& value,
                                                                const Chunk* chunk, const Instruction* next) {
  if (array.type == ValueType::kInteger) {
    array.integers[element] = value.integer;
    return;
  }
  if (array.type == ValueType::kReal) {
    array.reals[element] = value.real;
    return;
  }
  // Both lengths are needed before the store replaces the old text. Putting "hello" over "abc"
  // takes 2 bytes, the reverse gives 2 back, and equal lengths give back 0.
  std::size_t before = array.texts[element].size();
  std::size_t after = value.text().size();
  if (after > before) {
    // Taken before the element changes, so a refusal leaves the old text in place.
    TakeMemory(after - before, PositionBefore(*chunk, next));
  } else {
    budget_.Give(before - after);
  }
  array.Set(element, value);
  // Slots above the top must hold no text, because pushes write to them without resetting them.
  value.characters.reset();
}

// The thorough form of IndexOf: it checks each index in turn and throws an error that names the
// array, the index and the allowed range.
std::size_t VirtualMachine::ElementIndex(const ElementSite& site, const Array& array, std::int32_t index0,
                                         std::int32_t index1, SourcePosition position) const {
  // A vector gets 0 as its second index. Dim gives it a second size of 1, so one formula below
  // serves both shapes.
  std::int64_t index[2] = {index0, site.dimensions == 2 ? index1 : 0};
  for (int k = 0; k < site.dimensions; ++k) {
    // Tested before the range, so an array that was not given a size gets advice about dim and not
    // a range that ends at -1.
    if (array.Count() == 0) Fail(position, "array " + site.name + " has no elements yet; give it its size with dim");
    if (index[k] < 0 || index[k] >= array.sizes[k]) {
      // The error points at the faulty index itself, not at the whole element expression.
      Fail(site.indexPositions[k], "index " + std::to_string(index[k]) + " of " + site.name + " is out of range 0 to " +
                                       std::to_string(array.sizes[k] - 1));
    }
  }
  return static_cast<std::size_t>(index[0] * array.sizes[1] + index[1]);
}

// Gives an array its shape. Bounds are the highest valid index, so dim with 9 makes 10 elements, 0
// to 9.
void VirtualMachine::Dim(const ElementSite& site, Array& array, const Value* bounds, SourcePosition position) {
  std::int32_t sizes[2] = {1, 1};
  // Adding 1 cannot overflow, because kDimBound has refused bounds of 4194304 and more.
  for (int k = 0; k < site.dimensions; ++k) sizes[k] = bounds[k].integer + 1;
  // Multiplied in 64 bits, since two sizes that each pass on their own can exceed 32 bits
  // together. Bounds of 2047 and 2047 give 2048 * 2048 = 4194304 elements, exactly the limit, and
  // pass; 2048 and 2047 do not.
  if (std::int64_t{sizes[0]} * sizes[1] > kMaxArrayElements) Fail(position, "array " + site.name + " is too large");
  std::size_t bytes = array.BytesFor(static_cast<std::size_t>(sizes[0]) * static_cast<std::size_t>(sizes[1]));
  // Only the difference to what the array already holds moves the budget. Growth is taken before
  // the resize, so a refused dim leaves the array unchanged.
  if (bytes > array.bytes) {
    TakeMemory(bytes - array.bytes, position);
  } else {
    budget_.Give(array.bytes - bytes);
  }
  array.dimensions = site.dimensions;
  array.Resize(sizes[0], sizes[1]);
}

// Builds the whole output in a string and writes it with one call. An item that prints a whole
// array is on the stack as that array's encoded variable, not as a value.
void VirtualMachine::Print(const PrintSite& site, Value* items, int count, Variable* locals) {
  std::string line;
  for (int i = 0; i < count; ++i) {
    // An empty wholeArray means that the statement prints no array, which saves the lookup per
    // item.
    if (!site.wholeArray.empty() && site.wholeArray[static_cast<std::size_t>(i)]) {
      // Row by row, elements separated by spaces; a vector is one row.
      const Array& array = VariableAt(items[i].integer, locals).array;
      // For a vector the row is its full length, so no line break falls inside it.
      std::size_t columns = static_cast<std::size_t>(array.dimensions == 2 ? array.sizes[1] : array.sizes[0]);
      for (std::size_t element = 0; element < array.Count(); ++element) {
        // The separator goes in front of an element, so none is left over at the end: 2 rows of 3
        // print as three elements, a line break before element 3, and three more. An array without
        // elements prints nothing, and the division by columns is not reached.
        if (element > 0) line += element % columns == 0 ? '\n' : ' ';
        line += FormatValue(array.Get(element));
      }
    } else {
      line += FormatValue(items[i]);
    }
    if (site.spaceAfter[static_cast<std::size_t>(i)]) line += ' ';
  }
  if (site.newline) line += '\n';
  out_ << line;
}

void VirtualMachine::KeepPluginError(const FunctionDeclaration& function) noexcept {
  // The message may not be had for want of memory either.
  try {
    try {
      throw;
    } catch (const std::bad_alloc&) {
      ReportCallError(function.name + ": the plug-in ran out of memory");
    } catch (const std::exception& exception) {
      ReportCallError(std::string("the plug-in's handler let an exception escape: ") + exception.what());
    } catch (...) {
      ReportCallError("the plug-in's handler let an exception escape, of a type that is not std::exception");
    }
  } catch (...) {
    KeepOutOfMemory();
  }
}

template <bool kKeepsArray>
Value* VirtualMachine::CallPlugin(const CallTarget& callee, const Chunk* chunk, const Instruction* after, Value* top,
                                  Variable* locals) {
  if (interrupted_) Interrupt();
  // The handler reads the scalar arguments where the program pushed them.
  if (callee.argumentCount == static_cast<std::size_t>(callee.site->scalarCount)) [[likely]] {
    return RunPlugin<kKeepsArray>(callee, chunk, after, top, locals, nullptr);
  }
  return CallPluginListed<kKeepsArray>(callee, chunk, after, top, locals);
}

Value* VirtualMachine::CallPluginKeepingArray(const CallTarget& callee, const Chunk* chunk, const Instruction* after,
                                              Value* top, Variable* locals) {
  return CallPlugin<true>(callee, chunk, after, top, locals);
}

template <bool kKeepsArray>
Value* VirtualMachine::CallPluginListed(const CallTarget& callee, const Chunk* chunk, const Instruction* after,
                                        Value* top, Variable* locals) {
  // The list is on the C++ stack when the call has a few arguments, else on
  // the heap.
  constexpr std::size_t kInlineArguments = 6;
  const PluginCallSite& site = *callee.site;
  const std::size_t count = callee.argumentCount;
  CallArgument inlineArguments[kInlineArguments];
  std::unique_ptr<CallArgument[]> heapArguments;
  if (count > kInlineArguments) heapArguments = std::make_unique<CallArgument[]>(count);
  CallArgument* arguments = heapArguments ? heapArguments.get() : inlineArguments;
  Value* next = top - site.scalarCount;
  for (std::size_t k = 0; k < count; ++k) {
    const ArgumentSource& source = site.arguments[k];
    arguments[k] =
        source.byVariable ? CallArgument{nullptr, &VariableAt(source.variable, locals)} : CallArgument{next++, nullptr};
  }
  return RunPlugin<kKeepsArray>(callee, chunk, after, top, locals, arguments);
}

template <bool kKeepsArray>
Value* VirtualMachine::RunPlugin(const CallTarget& callee, const Chunk* chunk, const Instruction* after, Value* top,
                                 Variable* locals, const CallArgument* arguments) {
  const PluginCallSite& site = *callee.site;
  const FunctionDeclaration& function = *callee.function;
  const std::size_t count = callee.argumentCount;
  Value* scalars = top - site.scalarCount;
  // Only a call whose array result is kept makes an array for it.
  std::conditional_t<kKeepsArray, Array, char> result{};
  bool wantsArray = kKeepsArray && function.kind == DeclarationKind::kArrayFunction;
  Array* arrayResult = nullptr;
  if constexpr (kKeepsArray) arrayResult = &result;
  ScriptCall frame(function, {site.arguments.data(), count}, scalars, arguments, *this,
                   wantsArray ? arrayResult : nullptr, callee.resultType);
  ActiveCall active{&function, chunk, after, activeCall_};
  // Events nest only inside plug-in calls, so a call that finds the C++
  // stack short is refused before it could raise one that overflows it.
  if (reinterpret_cast<std::uintptr_t>(&active) < stackFloor_) [[unlikely]] {
    RefuseDeepCall(function, active.Position());
  }
  activeCall_ = &active;
  Value* outerTop = stackTop_;
  // The events the call raises run above its arguments.
  stackTop_ = top;
  try {
    callee.handler(frame);
  } catch (...) {
    KeepPluginError(function);
  }
  stackTop_ = outerTop;
  activeCall_ = active.outer;
  for (Value* value = scalars; value < top; ++value) value->characters.reset();
  top = scalars;
  if (interrupted_) Interrupt();
  if constexpr (kKeepsArray) {
    if (wantsArray) {
      if (!frame.hasArrayResult) Fail(active.Position(), function.name + " returned no array");
      Array& target = VariableAt(site.arrayTarget, locals).array;
      TakeMemory(result.bytes, active.Position());
      budget_.Give(target.bytes);
      target = std::move(result);
    }
  }
  if (site.pushResult) {
    frame.StoreResult(*top);
    ++top;
  }
  return top;
}

// With GCC and clang every instruction jumps straight to the code of the
// next through a table of label addresses (threaded dispatch), which saves
// the switch's bounds check and its one shared jump; elsewhere the switch
// dispatches.
#if defined(__GNUC__)
#define QUARVEL_THREADED 1
#define QUARVEL_CASE(name) \
  case Opcode::name:       \
    label_##name
#define QUARVEL_NEXT                                             \
  do {                                                           \
    instruction = pc++;                                          \
    goto* kJumpTable[static_cast<std::size_t>(instruction->op)]; \
  } while (false)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"
#else
#define QUARVEL_THREADED 0
#define QUARVEL_CASE(name) case Opcode::name
#define QUARVEL_NEXT break
#endif

// The position of the instruction running now.
#define QUARVEL_HERE() (chunk->positions[static_cast<std::size_t>(pc - 1 - code)])

// An operation with its right operand in the instruction, and the second
// operation that may follow it, leave the result on top, or, when an
// assignment ends with them, put it straight into the assigned number
// variable, which b names (encoded, plus one).
#define QUARVEL_OPERATE(field, result)                                                         \
  do {                                                                                         \
    auto value = result;                                                                       \
    if (instruction->flag != 0) value = SecondOperation(*instruction, value, locals, globals); \
    if (instruction->b == 0) {                                                                 \
      top[-1].field = value;                                                                   \
    } else {                                                                                   \
      --top;                                                                                   \
      AssignedScalar(instruction->b, locals, globals).field = value;                           \
    }                                                                                          \
  } while (false)

// The jump back of a loop's pass to the instruction its operand names. The
// latest such jump's instruction and target are kept: a jump from the same
// instruction again takes its target from there rather than from the
// instruction, so that the next pass's instructions do not wait for a load
// whose address was itself loaded in the pass before.
#define QUARVEL_LOOP_BACK(field)      \
  do {                                \
    if (instruction == loopJump) {    \
      pc = loopTarget;                \
    } else {                          \
      pc = code + instruction->field; \
      loopJump = instruction;         \
      loopTarget = pc;                \
    }                                 \
  } while (false)

// The element at a constant index of a local array that is not a parameter,
// and the local number it is copied into or from.
#define QUARVEL_LOCAL_ELEMENT(copy)                                                               \
  do {                                                                                            \
    Array& array = locals[instruction->b].array;                                                  \
    Value& into = locals[instruction->flag].scalar;                                               \
    auto element = static_cast<std::uint32_t>(instruction->c);                                    \
    if (element < static_cast<std::uint32_t>(array.sizes[0])) [[likely]] {                        \
      copy;                                                                                       \
      QUARVEL_NEXT;                                                                               \
    }                                                                                             \
    element = static_cast<std::uint32_t>(ConstantElement(*instruction, false, array, chunk, pc)); \
    copy;                                                                                         \
    QUARVEL_NEXT;                                                                                 \
  } while (false)

// A loop's pass or a call takes a step, when the run counts them.
#define QUARVEL_STEP_RUNS_OUT() (kCountSteps && --steps == 0)

template <bool kCountSteps>
void VirtualMachine::Execute(const Chunk* chunk, Variable* locals, Value* top) {
  // The running chunk's first instruction, kept beside it for jumps.
  const Instruction* code = chunk->code.data();
  const Instruction* pc = code;
  Variable* const globals = globals_.data();
  const Bytecode& bytecode = bytecode_;
  // The step budget, when the run counts steps, lives in a local while the
  // loop runs, and in the member whenever control may leave it; a run
  // without a limit leaves both alone. The loop's registers (pc, top,
  // code, steps) are never captured by reference, which would keep them
  // in memory.
  std::int64_t steps = steps_;
  const Instruction* loopJump = nullptr;
  const Instruction* loopTarget = nullptr;
#if QUARVEL_THREADED
  static void* const kJumpTable[] = {&&label_kPushInteger,
                                     &&label_kPushReal,
                                     &&label_kPushString,
                                     &&label_kPop,
                                     &&label_kLoadGlobalNumber,
                                     &&label_kLoadLocalNumber,
                                     &&label_kLoadGlobalString,
                                     &&label_kLoadLocalString,
                                     &&label_kStoreGlobalNumber,
                                     &&label_kStoreLocalNumber,
                                     &&label_kStoreGlobalString,
                                     &&label_kStoreLocalString,
                                     &&label_kIntegerToReal,
                                     &&label_kRealToInteger,
                                     &&label_kAddInteger,
                                     &&label_kSubtractInteger,
                                     &&label_kMultiplyInteger,
                                     &&label_kDivideInteger,
                                     &&label_kModuloInteger,
                                     &&label_kAddReal,
                                     &&label_kSubtractReal,
                                     &&label_kMultiplyReal,
                                     &&label_kDivideReal,
                                     &&label_kModuloReal,
                                     &&label_kPower,
                                     &&label_kAddIntegerConstant,
                                     &&label_kAddIntegerLocal,
                                     &&label_kAddIntegerGlobal,
                                     &&label_kAddRealConstant,
                                     &&label_kAddRealLocal,
                                     &&label_kAddRealGlobal,
                                     &&label_kSubtractIntegerConstant,
                                     &&label_kSubtractIntegerLocal,
                                     &&label_kSubtractIntegerGlobal,
                                     &&label_kSubtractRealConstant,
                                     &&label_kSubtractRealLocal,
                                     &&label_kSubtractRealGlobal,
                                     &&label_kMultiplyIntegerConstant,
                                     &&label_kMultiplyIntegerLocal,
                                     &&label_kMultiplyIntegerGlobal,
                                     &&label_kMultiplyRealConstant,
                                     &&label_kMultiplyRealLocal,
                                     &&label_kMultiplyRealGlobal,
                                     &&label_kLoadGlobalIntegerAsReal,
                                     &&label_kLoadLocalIntegerAsReal,
                                     &&label_kNegateInteger,
                                     &&label_kNegateReal,
                                     &&label_kNotInteger,
                                     &&label_kNotReal,
                                     &&label_kTruthInteger,
                                     &&label_kTruthReal,
                                     &&label_kEqualInteger,
                                     &&label_kNotEqualInteger,
                                     &&label_kLessInteger,
                                     &&label_kLessEqualInteger,
                                     &&label_kGreaterInteger,
                                     &&label_kGreaterEqualInteger,
                                     &&label_kEqualReal,
                                     &&label_kNotEqualReal,
                                     &&label_kLessReal,
                                     &&label_kLessEqualReal,
                                     &&label_kGreaterReal,
                                     &&label_kGreaterEqualReal,
                                     &&label_kCompareString,
                                     &&label_kConcatenate,
                                     &&label_kConcatenateVariable,
                                     &&label_kJoinVariables,
                                     &&label_kJump,
                                     &&label_kJumpIfFalse,
                                     &&label_kJumpIfTrue,
                                     &&label_kJumpIfFalseKeep,
                                     &&label_kJumpIfTrueKeep,
                                     &&label_kSqrt,
                                     &&label_kAbsInteger,
                                     &&label_kAbsReal,
                                     &&label_kSin,
                                     &&label_kCos,
                                     &&label_kTan,
                                     &&label_kAtan2,
                                     &&label_kFloor,
                                     &&label_kFormat,
                                     &&label_kLength,
                                     &&label_kCallBuiltin,
                                     &&label_kLoadElement,
                                     &&label_kStoreElement,
                                     &&label_kLoadElementConstant,
                                     &&label_kStoreElementConstant,
                                     &&label_kLoadElementInto,
                                     &&label_kStoreElementFrom,
                                     &&label_kLoadOwnIntegerElement,
                                     &&label_kLoadOwnRealElement,
                                     &&label_kStoreOwnIntegerElement,
                                     &&label_kStoreOwnRealElement,
                                     &&label_kDimBound,
                                     &&label_kDim,
                                     &&label_kCopyArray,
                                     &&label_kCallUser,
                                     &&label_kCallPlugin,
                                     &&label_kReturn,
                                     &&label_kReturnZero,
                                     &&label_kReturnLocalNumber,
                                     &&label_kPrint,
                                     &&label_kAssertFail,
                                     &&label_kForIntegerPrepare,
                                     &&label_kForIntegerNext,
                                     &&label_kForUpGlobal,
                                     &&label_kForUpLocal,
                                     &&label_kForRealPrepare,
                                     &&label_kForRealNext,
                                     &&label_kForRealUpGlobal,
                                     &&label_kForRealUpLocal,
                                     &&label_kEnd,
                                     &&label_kHalt};
  static_assert(std::size(kJumpTable) == kOpcodeCount, "one label for every opcode");
#endif
  // Memory that runs out anywhere in an instruction is reported where it ran.
  try {
    const Instruction* instruction = pc++;
    while (true) {
      switch (instruction->op) {
        QUARVEL_CASE(kPushInteger) : SetInteger(*top++, instruction->a);
        QUARVEL_NEXT;
        QUARVEL_CASE(kPushReal) : SetReal(*top++, std::bit_cast<float>(instruction->a));
        QUARVEL_NEXT;
        QUARVEL_CASE(kPushString) : top->type = ValueType::kString;
        if (instruction->a >= 0) top->characters = bytecode.strings[static_cast<std::size_t>(instruction->a)];
        ++top;
        QUARVEL_NEXT;
        QUARVEL_CASE(kPop) : (--top)->characters.reset();
        QUARVEL_NEXT;
        QUARVEL_CASE(kLoadGlobalNumber) : CopyNumber(*top++, globals[instruction->a].scalar);
        QUARVEL_NEXT;
        QUARVEL_CASE(kLoadLocalNumber) : CopyNumber(*top++, locals[instruction->a].scalar);
        QUARVEL_NEXT;
        QUARVEL_CASE(kLoadGlobalString) : top->type = ValueType::kString;
        top->characters = globals[instruction->a].scalar.characters;
        ++top;
        QUARVEL_NEXT;
        QUARVEL_CASE(kLoadLocalString) : top->type = ValueType::kString;
        top->characters = locals[instruction->a].scalar.characters;
        ++top;
        QUARVEL_NEXT;
        QUARVEL_CASE(kStoreGlobalNumber) : CopyNumber(globals[instruction->a].scalar, *--top);
        QUARVEL_NEXT;
        QUARVEL_CASE(kStoreLocalNumber) : CopyNumber(locals[instruction->a].scalar, *--top);
        QUARVEL_NEXT;
        QUARVEL_CASE(kStoreGlobalString) : globals[instruction->a].scalar.characters = std::move((--top)->characters);
        QUARVEL_NEXT;
        QUARVEL_CASE(kStoreLocalString) : locals[instruction->a].scalar.characters = std::move((--top)->characters);
        QUARVEL_NEXT;
        QUARVEL_CASE(kIntegerToReal) : Convert(top[-1], ValueType::kReal);
        QUARVEL_NEXT;
        QUARVEL_CASE(kRealToInteger) : Convert(top[-1], ValueType::kInteger);
        QUARVEL_NEXT;
        QUARVEL_CASE(kAddInteger) : --top;
        top[-1].integer = Wrap(std::int64_t{top[-1].integer} + top->integer);
        QUARVEL_NEXT;
        QUARVEL_CASE(kSubtractInteger) : --top;
        top[-1].integer = Wrap(std::int64_t{top[-1].integer} - top->integer);
        QUARVEL_NEXT;
        QUARVEL_CASE(kMultiplyInteger) : --top;
        top[-1].integer = Wrap(std::int64_t{top[-1].integer} * top->integer);
        QUARVEL_NEXT;
        QUARVEL_CASE(kDivideInteger) : --top;
        if (top->integer == 0) Fail(QUARVEL_HERE(), "division by zero");
        top[-1].integer = Wrap(std::int64_t{top[-1].integer} / top->integer);
        QUARVEL_NEXT;
        QUARVEL_CASE(kModuloInteger) : --top;
        if (top->integer == 0) Fail(QUARVEL_HERE(), "division by zero");
        top[-1].integer = Wrap(std::int64_t{top[-1].integer} % top->integer);
        QUARVEL_NEXT;
        QUARVEL_CASE(kAddReal) : --top;
        top[-1].real = top[-1].real + top->real;
        QUARVEL_NEXT;
        QUARVEL_CASE(kSubtractReal) : --top;
        top[-1].real = top[-1].real - top->real;
        QUARVEL_NEXT;
        QUARVEL_CASE(kMultiplyReal) : --top;
        top[-1].real = top[-1].real * top->real;
        QUARVEL_NEXT;
        QUARVEL_CASE(kDivideReal) : --top;
        if (top->real == 0.0f) Fail(QUARVEL_HERE(), "division by zero");
        top[-1].real = top[-1].real / top->real;
        QUARVEL_NEXT;
        QUARVEL_CASE(kModuloReal) : --top;
        if (top->real == 0.0f) Fail(QUARVEL_HERE(), "division by zero");
        top[-1].real = std::fmod(top[-1].real, top->real);
        QUARVEL_NEXT;
        QUARVEL_CASE(kPower) : --top;
        top[-1].real = std::pow(top[-1].real, top->real);
        QUARVEL_NEXT;
        QUARVEL_CASE(kAddIntegerConstant)
            : QUARVEL_OPERATE(integer, Wrap(std::int64_t{top[-1].integer} + instruction->a));
        QUARVEL_NEXT;
        QUARVEL_CASE(kAddIntegerLocal)
            : QUARVEL_OPERATE(integer, Wrap(std::int64_t{top[-1].integer} + locals[instruction->a].scalar.integer));
        QUARVEL_NEXT;
        QUARVEL_CASE(kAddIntegerGlobal)
            : QUARVEL_OPERATE(integer, Wrap(std::int64_t{top[-1].integer} + globals[instruction->a].scalar.integer));
        QUARVEL_NEXT;
        QUARVEL_CASE(kAddRealConstant) : QUARVEL_OPERATE(real, top[-1].real + std::bit_cast<float>(instruction->a));
        QUARVEL_NEXT;
        QUARVEL_CASE(kAddRealLocal) : QUARVEL_OPERATE(real, top[-1].real + locals[instruction->a].scalar.real);
        QUARVEL_NEXT;
        QUARVEL_CASE(kAddRealGlobal) : QUARVEL_OPERATE(real, top[-1].real + globals[instruction->a].scalar.real);
        QUARVEL_NEXT;
        QUARVEL_CASE(kSubtractIntegerConstant)
            : QUARVEL_OPERATE(integer, Wrap(std::int64_t{top[-1].integer} - instruction->a));
        QUARVEL_NEXT;
        QUARVEL_CASE(kSubtractIntegerLocal)
            : QUARVEL_OPERATE(integer, Wrap(std::int64_t{top[-1].integer} - locals[instruction->a].scalar.integer));
        QUARVEL_NEXT;
        QUARVEL_CASE(kSubtractIntegerGlobal)
            : QUARVEL_OPERATE(integer, Wrap(std::int64_t{top[-1].integer} - globals[instruction->a].scalar.integer));
        QUARVEL_NEXT;
        QUARVEL_CASE(kSubtractRealConstant)
            : QUARVEL_OPERATE(real, top[-1].real - std::bit_cast<float>(instruction->a));
        QUARVEL_NEXT;
        QUARVEL_CASE(kSubtractRealLocal) : QUARVEL_OPERATE(real, top[-1].real - locals[instruction->a].scalar.real);
        QUARVEL_NEXT;
        QUARVEL_CASE(kSubtractRealGlobal) : QUARVEL_OPERATE(real, top[-1].real - globals[instruction->a].scalar.real);
        QUARVEL_NEXT;
        QUARVEL_CASE(kMultiplyIntegerConstant)
            : QUARVEL_OPERATE(integer, Wrap(std::int64_t{top[-1].integer} * instruction->a));
        QUARVEL_NEXT;
        QUARVEL_CASE(kMultiplyIntegerLocal)
            : QUARVEL_OPERATE(integer, Wrap(std::int64_t{top[-1].integer} * locals[instruction->a].scalar.integer));
        QUARVEL_NEXT;
        QUARVEL_CASE(kMultiplyIntegerGlobal)
            : QUARVEL_OPERATE(integer, Wrap(std::int64_t{top[-1].integer} * globals[instruction->a].scalar.integer));
        QUARVEL_NEXT;
        QUARVEL_CASE(kMultiplyRealConstant)
            : QUARVEL_OPERATE(real, top[-1].real * std::bit_cast<float>(instruction->a));
        QUARVEL_NEXT;
        QUARVEL_CASE(kMultiplyRealLocal) : QUARVEL_OPERATE(real, top[-1].real * locals[instruction->a].scalar.real);
        QUARVEL_NEXT;
        QUARVEL_CASE(kMultiplyRealGlobal) : QUARVEL_OPERATE(real, top[-1].real * globals[instruction->a].scalar.real);
        QUARVEL_NEXT;

        QUARVEL_CASE(kLoadGlobalIntegerAsReal)
            : SetReal(*top++, static_cast<float>(globals[instruction->a].scalar.integer));
        QUARVEL_NEXT;
        QUARVEL_CASE(kLoadLocalIntegerAsReal)
            : SetReal(*top++, static_cast<float>(locals[instruction->a].scalar.integer));
        QUARVEL_NEXT;
        QUARVEL_CASE(kNegateInteger) : top[-1].integer = Wrap(-std::int64_t{top[-1].integer});
        QUARVEL_NEXT;
        QUARVEL_CASE(kNegateReal) : top[-1].real = -top[-1].real;
        QUARVEL_NEXT;
        QUARVEL_CASE(kNotInteger) : top[-1].integer = top[-1].integer == 0;
        QUARVEL_NEXT;
        QUARVEL_CASE(kNotReal) : SetInteger(top[-1], top[-1].real == 0.0f);
        QUARVEL_NEXT;
        QUARVEL_CASE(kTruthInteger) : top[-1].integer = top[-1].integer != 0;
        QUARVEL_NEXT;
        QUARVEL_CASE(kTruthReal) : SetInteger(top[-1], top[-1].real != 0.0f);
        QUARVEL_NEXT;
        QUARVEL_CASE(kEqualInteger) : --top;
        top[-1].integer = top[-1].integer == top->integer;
        QUARVEL_NEXT;
        QUARVEL_CASE(kNotEqualInteger) : --top;
        top[-1].integer = top[-1].integer != top->integer;
        QUARVEL_NEXT;
        QUARVEL_CASE(kLessInteger) : --top;
        top[-1].integer = top[-1].integer < top->integer;
        QUARVEL_NEXT;
        QUARVEL_CASE(kLessEqualInteger) : --top;
        top[-1].integer = top[-1].integer <= top->integer;
        QUARVEL_NEXT;
        QUARVEL_CASE(kGreaterInteger) : --top;
        top[-1].integer = top[-1].integer > top->integer;
        QUARVEL_NEXT;
        QUARVEL_CASE(kGreaterEqualInteger) : --top;
        top[-1].integer = top[-1].integer >= top->integer;
        QUARVEL_NEXT;
        QUARVEL_CASE(kEqualReal) : --top;
        SetInteger(top[-1], top[-1].real == top->real);
        QUARVEL_NEXT;
        QUARVEL_CASE(kNotEqualReal) : --top;
        SetInteger(top[-1], top[-1].real != top->real);
        QUARVEL_NEXT;
        QUARVEL_CASE(kLessReal) : --top;
        SetInteger(top[-1], top[-1].real < top->real);
        QUARVEL_NEXT;
        QUARVEL_CASE(kLessEqualReal) : --top;
        SetInteger(top[-1], top[-1].real <= top->real);
        QUARVEL_NEXT;
        QUARVEL_CASE(kGreaterReal) : --top;
        SetInteger(top[-1], top[-1].real > top->real);
        QUARVEL_NEXT;
        QUARVEL_CASE(kGreaterEqualReal) : --top;
        SetInteger(top[-1], top[-1].real >= top->real);
        QUARVEL_NEXT;
        QUARVEL_CASE(kCompareString) : {
          --top;
          int order = top[-1].text().compare(top->text());
          top->characters.reset();
          top[-1].characters.reset();
          SetInteger(top[-1], Compare(static_cast<TokenKind>(instruction->flag), order, 0));
          QUARVEL_NEXT;
        }
        QUARVEL_CASE(kConcatenate) : --top;
        Join(top[-1], top[-1], *top, QUARVEL_HERE());
        top->characters.reset();
        QUARVEL_NEXT;
        QUARVEL_CASE(kConcatenateVariable)
            : Join(top[-1], top[-1], VariableAt(instruction->a, locals).scalar, QUARVEL_HERE());
        QUARVEL_NEXT;
        QUARVEL_CASE(kJoinVariables) : {
          const Value& left = VariableAt(instruction->a, locals).scalar;
          const Value& right = VariableAt(instruction->b, locals).scalar;
          if (instruction->c == 0) {
            Join(*top, left, right, QUARVEL_HERE());
            ++top;
          } else {
            Join(AssignedScalar(instruction->c, locals, globals), left, right, QUARVEL_HERE());
          }
          QUARVEL_NEXT;
        }
        QUARVEL_CASE(kJump)
            :  // A jump back is a loop's pass.
              if (instruction->a < pc - code) {
          if (QUARVEL_STEP_RUNS_OUT()) OutOfSteps(QUARVEL_HERE());
          QUARVEL_LOOP_BACK(a);
        }
        else {
          pc = code + instruction->a;
        }
        QUARVEL_NEXT;
        QUARVEL_CASE(kJumpIfFalse) : if ((--top)->integer == 0) pc = code + instruction->a;
        QUARVEL_NEXT;
        QUARVEL_CASE(kJumpIfTrue) : if ((--top)->integer != 0) pc = code + instruction->a;
        QUARVEL_NEXT;
        QUARVEL_CASE(kJumpIfFalseKeep) : if (top[-1].integer == 0) { pc = code + instruction->a; }
        else {
          --top;
        }
        QUARVEL_NEXT;
        QUARVEL_CASE(kJumpIfTrueKeep) : if (top[-1].integer != 0) { pc = code + instruction->a; }
        else {
          --top;
        }
        QUARVEL_NEXT;
        QUARVEL_CASE(kSqrt) : {
          float value = top[-1].AsReal();
          if (value < 0.0f) Fail(QUARVEL_HERE(), "sqrt of the negative number " + FormatValue(top[-1]));
          SetReal(top[-1], std::sqrt(value));
          QUARVEL_NEXT;
        }
        QUARVEL_CASE(kAbsInteger) : {
          std::int64_t value = top[-1].integer;
          top[-1].integer = Wrap(value < 0 ? -value : value);
          QUARVEL_NEXT;
        }
        QUARVEL_CASE(kAbsReal) : top[-1].real = std::fabs(top[-1].real);
        QUARVEL_NEXT;
        QUARVEL_CASE(kSin) : top[-1].real = std::sin(top[-1].real);
        QUARVEL_NEXT;
        QUARVEL_CASE(kCos) : top[-1].real = std::cos(top[-1].real);
        QUARVEL_NEXT;
        QUARVEL_CASE(kTan) : top[-1].real = std::tan(top[-1].real);
        QUARVEL_NEXT;
        QUARVEL_CASE(kAtan2) : --top;
        top[-1].real = std::atan2(top[-1].real, top->real);
        QUARVEL_NEXT;
        QUARVEL_CASE(kFloor) : SetInteger(top[-1], TruncateToInteger(std::floor(top[-1].real)));
        QUARVEL_NEXT;
        QUARVEL_CASE(kFormat) : SetText(top[-1], FormatValue(top[-1]));
        QUARVEL_NEXT;
        QUARVEL_CASE(kLength) : {
          auto length = static_cast<std::int32_t>(top[-1].text().size());
          top[-1].characters.reset();
          SetInteger(top[-1], length);
          QUARVEL_NEXT;
        }
        QUARVEL_CASE(kCallBuiltin)
            : top = CallBuiltin(static_cast<Builtin>(instruction->a), instruction->b, top, QUARVEL_HERE());
        QUARVEL_NEXT;
        QUARVEL_CASE(kLoadElement) : {
          const ElementSite& site = bytecode.elements[static_cast<std::size_t>(instruction->a)];
          const Array& array = VariableAt(site.variable, locals).array;
          top -= site.dimensions;
          std::size_t element =
              IndexOf(site, array, top[0].integer, site.dimensions == 2 ? top[1].integer : 0, chunk, pc);
          LoadElement(*top, array, element, chunk, pc);
          ++top;
          QUARVEL_NEXT;
        }
        QUARVEL_CASE(kLoadElementConstant) : {
          const Array& array = VariableAt(instruction->b, locals).array;
          std::size_t element = ConstantElement(*instruction, instruction->flag == 1, array, chunk, pc);
          LoadElement(*top, array, element, chunk, pc);
          ++top;
          QUARVEL_NEXT;
        }
        QUARVEL_CASE(kStoreElement) : {
          const ElementSite& site = bytecode.elements[static_cast<std::size_t>(instruction->a)];
          Array& array = VariableAt(site.variable, locals).array;
          top -= site.dimensions;
          std::size_t element =
              IndexOf(site, array, top[0].integer, site.dimensions == 2 ? top[1].integer : 0, chunk, pc);
          --top;
          StoreElement(array, element, *top, chunk, pc);
          QUARVEL_NEXT;
        }
        QUARVEL_CASE(kStoreElementConstant) : {
          Array& array = VariableAt(instruction->b, locals).array;
          std::size_t element = ConstantElement(*instruction, instruction->flag == 1, array, chunk, pc);
          --top;
          StoreElement(array, element, *top, chunk, pc);
          QUARVEL_NEXT;
        }
        QUARVEL_CASE(kLoadElementInto) : {
          const Array& array = VariableAt(instruction->b, locals).array;
          std::size_t element = ConstantElement(*instruction, true, array, chunk, pc);
          // A number variable of the main program or the function.
          Value& into = ((instruction->flag & 1) ? locals : globals)[instruction->flag >> 1].scalar;
          if (array.type == ValueType::kInteger) {
            SetInteger(into, array.integers[element]);
          } else {
            SetReal(into, array.reals[element]);
          }
          QUARVEL_NEXT;
        }
        QUARVEL_CASE(kStoreElementFrom) : {
          Array& array = VariableAt(instruction->b, locals).array;
          std::size_t element = ConstantElement(*instruction, true, array, chunk, pc);
          // A number variable of the main program or the function.
          const Value& from = ((instruction->flag & 1) ? locals : globals)[instruction->flag >> 1].scalar;
          if (array.type == ValueType::kInteger) {
            array.integers[element] = from.integer;
          } else {
            array.reals[element] = from.real;
          }
          QUARVEL_NEXT;
        }
        // An index in range copies the element on a path of its own, with no
        // call to keep values across; past the range, ElementIndex fails.
        QUARVEL_CASE(kLoadOwnIntegerElement) : QUARVEL_LOCAL_ELEMENT(SetInteger(into, array.integers[element]));
        QUARVEL_CASE(kLoadOwnRealElement) : QUARVEL_LOCAL_ELEMENT(SetReal(into, array.reals[element]));
        QUARVEL_CASE(kStoreOwnIntegerElement) : QUARVEL_LOCAL_ELEMENT(array.integers[element] = into.integer);
        QUARVEL_CASE(kStoreOwnRealElement) : QUARVEL_LOCAL_ELEMENT(array.reals[element] = into.real);
        QUARVEL_CASE(kDimBound) : {
          std::int32_t bound = top[-1].integer;
          if (bound < 0) Fail(QUARVEL_HERE(), "an array bound must be 0 or more, not " + std::to_string(bound));
          if (bound >= kMaxArrayElements) {
            Fail(QUARVEL_HERE(), "array " + bytecode.names[static_cast<std::size_t>(instruction->a)] + " is too large");
          }
          QUARVEL_NEXT;
        }
        QUARVEL_CASE(kDim) : {
          const ElementSite& site = bytecode.elements[static_cast<std::size_t>(instruction->a)];
          top -= site.dimensions;
          Dim(site, VariableAt(site.variable, locals).array, top, QUARVEL_HERE());
          QUARVEL_NEXT;
        }
        QUARVEL_CASE(kCopyArray) : {
          Array& target = VariableAt(instruction->a, locals).array;
          const Array& source = VariableAt(instruction->b, locals).array;
          TakeMemory(source.bytes, QUARVEL_HERE());
          budget_.Give(target.bytes);
          // The copy is a temporary, gone before the jump to the next
          // instruction, which leaves no scope behind it.
          target = Array(source);
          QUARVEL_NEXT;
        }
        QUARVEL_CASE(kCallUser) : {
          const Chunk& callee = bytecode.functions[static_cast<std::size_t>(instruction->a)];
          if (QUARVEL_STEP_RUNS_OUT()) OutOfSteps(QUARVEL_HERE());
          // The call's position is worked out from the return address when a
          // trace or an error needs it.
          Variable* calleeLocals = EnterFunction(callee, top, callee.parameterCount, chunk, locals, pc);
          top -= callee.parameterCount;
          chunk = &callee;
          code = callee.code.data();
          locals = calleeLocals;
          pc = callee.code.data();
          QUARVEL_NEXT;
        }
        QUARVEL_CASE(kCallPlugin) : {
          const CallTarget& target = callTargets_[static_cast<std::size_t>(instruction->a)];
          // A plug-in call is a step like any call: a loop whose body makes
          // many of them (each making a world, say) stays within the budget.
          if (QUARVEL_STEP_RUNS_OUT()) OutOfSteps(QUARVEL_HERE());
          if constexpr (kCountSteps) steps_ = steps;
          top = target.keepsArray ? CallPluginKeepingArray(target, chunk, pc, top, locals)
                                  : CallPlugin<false>(target, chunk, pc, top, locals);
          if constexpr (kCountSteps) steps = steps_;
          QUARVEL_NEXT;
        }
        QUARVEL_CASE(kReturnZero) : {
          Frame& frame = frames_.back();
          Value* base = frame.stackBase;
          for (Value* value = base; value < top; ++value) value->characters.reset();
          if (frame.entry) {
            LeaveEntryFrame();
            if constexpr (kCountSteps) steps_ = steps;
            return;
          }
          base->characters.reset();
          base->type = chunk->resultType;
          base->integer = 0;
          base->real = 0.0f;
          top = base + 1;
          pc = frame.returnTo;
        }
        goto returned;
        QUARVEL_CASE(kReturnLocalNumber) : {
          Frame& frame = frames_.back();
          if (frame.entry) {
            CopyNumber(*top++, locals[instruction->a].scalar);
            goto returnResult;
          }
          // The local goes straight to where the caller takes the result.
          Value* base = frame.stackBase;
          CopyNumber(*base, locals[instruction->a].scalar);
          for (Value* value = base + 1; value < top; ++value) value->characters.reset();
          top = base + 1;
          pc = frame.returnTo;
        }
        goto returned;
        QUARVEL_CASE(kReturn) : returnResult : {
          Frame& frame = frames_.back();
          Value* base = frame.stackBase;
          if (frame.entry) {
            // An event's handler: its result goes nowhere.
            for (Value* value = base; value < top; ++value) value->characters.reset();
            LeaveEntryFrame();
            if constexpr (kCountSteps) steps_ = steps;
            return;
          }
          CopyNumber(*base, top[-1]);
          if (chunk->resultType == ValueType::kString && base != top - 1) {
            base->characters = std::move(top[-1].characters);
          }
          for (Value* value = base + 1; value < top; ++value) value->characters.reset();
          top = base + 1;
          pc = frame.returnTo;
        }
      returned:
        // Back in the caller, with the result on top.
        LeaveFrame();
        if (frames_.empty()) {
          chunk = &bytecode.main;
          locals = nullptr;
        } else {
          chunk = frames_.back().chunk;
          locals = frames_.back().locals;
        }
        code = chunk->code.data();
        QUARVEL_NEXT;
        QUARVEL_CASE(kPrint) : {
          const PrintSite& site = bytecode.prints[static_cast<std::size_t>(instruction->b)];
          top -= instruction->a;
          Print(site, top, instruction->a, locals);
          for (int i = 0; i < instruction->a; ++i) top[i].characters.reset();
          QUARVEL_NEXT;
        }
        QUARVEL_CASE(kAssertFail) : Fail(QUARVEL_HERE(), "assertion failed: " + FormatValue(top[-1]));
        QUARVEL_CASE(kForIntegerPrepare) : {
          const LoopSite& site = bytecode.loops[static_cast<std::size_t>(instruction->c)];
          std::int32_t step = site.stepIsReal ? TruncateToInteger(top[-1].real) : top[-1].integer;
          if (step == 0) {
            Fail(QUARVEL_HERE(), site.stepIsReal && top[-1].real != 0.0f
                                     ? "the loop's step " + FormatReal(top[-1].real) + " is 0 as an integer"
                                     : std::string("the loop's step is 0"));
          }
          if (StartLoop(VariableAt(instruction->a, locals).scalar, top, top[-3].integer, top[-2].integer, step)) {
            --top;
          } else {
            top -= 3;
            pc = code + instruction->b;
          }
          QUARVEL_NEXT;
        }
        QUARVEL_CASE(kForIntegerNext) : {
          // A loop variable is a scalar of the main program or the function.
          Value& scalar = ((instruction->a & 1) ? locals : globals)[instruction->a >> 1].scalar;
          std::int32_t step = top[-1].integer;
          std::int32_t last = top[-2].integer;
          std::int64_t current = std::int64_t{scalar.integer} + step;
          if (step > 0 ? current <= last : current >= last) {
            scalar.integer = static_cast<std::int32_t>(current);
            if (QUARVEL_STEP_RUNS_OUT()) OutOfSteps(QUARVEL_HERE());
            QUARVEL_LOOP_BACK(b);
            QUARVEL_NEXT;
          }
          // Past the integers, the loop ends with its variable as the body
          // left it.
          if (current <= INT32_MAX && current >= INT32_MIN) scalar.integer = static_cast<std::int32_t>(current);
          top -= 2;
          QUARVEL_NEXT;
        }
        QUARVEL_CASE(kForUpGlobal) : if (CountUp(globals[instruction->a].scalar, top)) {
          if (QUARVEL_STEP_RUNS_OUT()) OutOfSteps(QUARVEL_HERE());
          QUARVEL_LOOP_BACK(b);
        }
        else {
          top -= 2;
        }
        QUARVEL_NEXT;
        QUARVEL_CASE(kForUpLocal) : if (CountUp(locals[instruction->a].scalar, top)) {
          if (QUARVEL_STEP_RUNS_OUT()) OutOfSteps(QUARVEL_HERE());
          QUARVEL_LOOP_BACK(b);
        }
        else {
          top -= 2;
        }
        QUARVEL_NEXT;
        QUARVEL_CASE(kForRealPrepare) : {
          float step = top[-1].real;
          if (step == 0.0f || std::isnan(step)) Fail(QUARVEL_HERE(), "the loop's step is " + FormatReal(step));
          float start = top[-3].real;
          float last = top[-2].real;
          SetReal(VariableAt(instruction->a, locals).scalar, start);
          if (WithinLimit(start, last, step)) {
            KeepRun(top, {std::bit_cast<std::uint32_t>(start) & ~kFraction, 0, 1});
            top[-3].real = std::fabs(step) * (1 << kShortestShift);
          } else {
            top -= 3;
            pc = code + instruction->b;
          }
          QUARVEL_NEXT;
        }
        QUARVEL_CASE(kForRealNext) : {
          Value& scalar = ((instruction->a & 1) ? locals : globals)[instruction->a >> 1].scalar;
          if (PassInRun(scalar, top) || PassByAddition<false>(scalar, top)) [[likely]] {
            if (QUARVEL_STEP_RUNS_OUT()) OutOfSteps(QUARVEL_HERE());
            QUARVEL_LOOP_BACK(b);
            QUARVEL_NEXT;
          }
          if (WithinLimit(scalar.real, top[-2].real, top[-1].real)) {
            Fail(QUARVEL_HERE(), StepTooSmall(bytecode, *instruction, scalar));
          }
          top -= 3;
          QUARVEL_NEXT;
        }
        QUARVEL_CASE(kForRealUpGlobal) : {
          Value& scalar = globals[instruction->a].scalar;
          if (PassInRun(scalar, top) || PassByAddition<true>(scalar, top)) [[likely]] {
            if (QUARVEL_STEP_RUNS_OUT()) OutOfSteps(QUARVEL_HERE());
            QUARVEL_LOOP_BACK(b);
            QUARVEL_NEXT;
          }
          if (scalar.real <= top[-2].real) Fail(QUARVEL_HERE(), StepTooSmall(bytecode, *instruction, scalar));
          top -= 3;
          QUARVEL_NEXT;
        }
        QUARVEL_CASE(kForRealUpLocal) : {
          Value& scalar = locals[instruction->a].scalar;
          if (PassInRun(scalar, top) || PassByAddition<true>(scalar, top)) [[likely]] {
            if (QUARVEL_STEP_RUNS_OUT()) OutOfSteps(QUARVEL_HERE());
            QUARVEL_LOOP_BACK(b);
            QUARVEL_NEXT;
          }
          if (scalar.real <= top[-2].real) Fail(QUARVEL_HERE(), StepTooSmall(bytecode, *instruction, scalar));
          top -= 3;
          QUARVEL_NEXT;
        }
        QUARVEL_CASE(kEnd) : throw Stop{};
        QUARVEL_CASE(kHalt) : steps_ = steps;
        return;
      }
      instruction = pc++;
    }
  } catch (const std::bad_alloc&) {
    FailOutOfMemory(QUARVEL_HERE());
  }
}

#if QUARVEL_THREADED
#pragma GCC diagnostic pop
#endif
#undef QUARVEL_HERE
#undef QUARVEL_STEP_RUNS_OUT
#undef QUARVEL_LOOP_BACK
#undef QUARVEL_LOCAL_ELEMENT
#undef QUARVEL_OPERATE
#undef QUARVEL_CASE
#undef QUARVEL_NEXT
#undef QUARVEL_THREADED

}  // namespace quarvel
