// The virtual machine: runs a program's bytecode in one dispatch loop over a
// value stack of its own, calls plug-in functions through the call frame,
// and serves the user-function service through which the plug-in raises
// events.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "host/host_interfaces.h"
#include "platform/quarvel/builtins.h"
#include "platform/quarvel/bytecode.h"
#include "platform/quarvel/call_frame.h"
#include "platform/quarvel/declarations.h"
#include "platform/quarvel/source.h"
#include "platform/quarvel/values.h"

namespace quarvel {

// Deeper nesting of user-function calls than this is a run-time error: it
// is most likely a handler that raises its own event without end. Script
// calls nest on the VM's own stacks; only an event re-enters the dispatch
// loop on the C++ stack, so this also bounds that.
inline constexpr std::size_t kMaxCallDepth = 200;

struct RuntimeError {
  SourcePosition position;
  std::string message;
  // The user functions running, innermost first.
  std::vector<std::string> trace;
};

// What one run may take.
struct RunLimits {
  // The program's strings and arrays together.
  std::size_t memoryBytes = std::size_t{1} << 30;
  // Loop passes and calls, of user functions and of plug-in functions; 0
  // for no limit.
  std::int64_t steps = 0;
  // A plug-in call is refused, with an error, when the C++ stack has grown
  // down past this address, so that the events it raises cannot overflow
  // the stack; 0 for no check.
  std::uintptr_t stackFloor = 0;
};

class VirtualMachine final : public UserFunctionService, private CallErrors {
 public:
  VirtualMachine(const Bytecode& bytecode, const SourceFile& source, const FunctionTable& plugins, std::ostream& out,
                 std::ostream& err, RunLimits limits = {});

  // Runs the program to its end: 0, or 1 after a run-time error, which is
  // reported on `err`.
  int Run();

  std::int32_t FindUserFunction(const char* name) override;
  void CallUserFunction(std::int32_t handle) override;

 private:
  // A plug-in call in progress, kept on the C++ stack and chained to the
  // one it runs inside.
  struct ActiveCall {
    const FunctionDeclaration* function;
    // The chunk and the instruction after the call, from which its
    // position is worked out when a message needs it.
    const Chunk* chunk;
    const Instruction* next;
    const ActiveCall* outer;
    SourcePosition Position() const { return PositionBefore(*chunk, next); }
  };
  // A running user function. The caller of one the program called is the
  // frame below it, or the main program at the bottom.
  struct Frame {
    const Chunk* chunk = nullptr;
    const Instruction* returnTo = nullptr;
    Variable* locals = nullptr;  // a block of the local stack
    Value* stackBase = nullptr;  // where the result goes
    // An event's frame: the plug-in call that raised it, or null when it
    // was raised outside any.
    const ActiveCall* raisedIn = nullptr;
    // Run by an event: its return leaves the dispatch loop.
    bool entry = false;
  };

  void ReportCallError(const std::string& message) override;
  // Keeps the first error raised inside a plug-in's call.
  void Keep(RuntimeError error) noexcept;
  // Keeps "out of memory" at the plug-in call running, with the trace when
  // there is memory for it.
  [[gnu::cold]] void KeepOutOfMemory() noexcept;
  // Inside a catch: keeps what a plug-in's handler let escape.
  [[gnu::cold]] [[gnu::noinline]] void KeepPluginError(const FunctionDeclaration& function) noexcept;
  [[noreturn]] void Fail(SourcePosition position, const std::string& message) const;
  // "out of memory" at the position, without the trace when even that
  // cannot be had.
  [[noreturn]] [[gnu::cold]] void FailOutOfMemory(SourcePosition position) const;
  RuntimeError MakeError(SourcePosition position, const std::string& message) const;
  void Report(const RuntimeError& error) const;

  // Runs from the chunk's first instruction until the main program halts or
  // the frame that an event entered returns.
  // A run without a step limit counts no steps.
  template <bool kCountSteps>
  void Execute(const Chunk* chunk, Variable* locals, Value* top);
  // Pushes the frame of a user function whose arguments are the `count`
  // values below `top`; the caller's registers are kept in the frame.
  Variable* EnterFunction(const Chunk& function, Value* top, int count, const Chunk* caller, Variable* callerLocals,
                          const Instruction* returnTo);
  // Records why an event's handler cannot run: a handle that names no
  // handler, or a call too deep or past the step limit.
  [[gnu::cold]] [[gnu::noinline]] void RefuseEvent(std::int32_t handle);
  // What RefuseEvent and FindUserFunction do, free to throw: their callers
  // keep what is thrown, since nothing may leave into the plug-in.
  void RefuseEventWithError(std::int32_t handle);
  std::int32_t LookUpUserFunction(const char* name);
  // Inside a catch: drops what an event's handler left and keeps its error
  // until control is back in the program.
  [[gnu::cold]] [[gnu::noinline]] void KeepEventError();
  void LeaveFrame();
  void LeaveEntryFrame();
  // The chunk that called frame `index`, when the program called it.
  const Chunk& CallerOf(std::size_t index) const { return index > 0 ? *frames_[index - 1].chunk : bytecode_.main; }
  // The position of the instruction before `next` in the chunk: a call's,
  // from its return address.
  static SourcePosition PositionBefore(const Chunk& chunk, const Instruction* next) {
    return chunk.positions[static_cast<std::size_t>(next - 1 - chunk.code.data())];
  }
  // The error of a call that would nest too deeply or overflow the stack.
  [[noreturn]] [[gnu::cold]] void RefuseCall(const Chunk& function, SourcePosition position) const;
  // The error of a plug-in call that finds too little of the C++ stack left.
  [[noreturn]] [[gnu::cold]] [[gnu::noinline]] void RefuseDeepCall(const FunctionDeclaration& function,
                                                                   SourcePosition position) const;
  // Drops the frames above `depth` and clears the stack from `top` up,
  // after an error or an `end` unwound them.
  void UnwindTo(std::size_t depth, Value* top);

  // A call whose array result goes into a variable, or any other call.
  // A call site with its function and handler found once.
  struct CallTarget {
    ScriptHandler handler;
    const PluginCallSite* site;
    const FunctionDeclaration* function;
    std::size_t argumentCount;
    ValueType resultType;
    bool keepsArray;
  };
  template <bool kKeepsArray>
  [[gnu::always_inline]] inline Value* CallPlugin(const CallTarget& callee, const Chunk* chunk,
                                                  const Instruction* after, Value* top, Variable* locals);
  // A call whose array result is kept, out of the VM's loop: it is rare
  // beside calls of scalar results, and its code is large.
  [[gnu::noinline]] Value* CallPluginKeepingArray(const CallTarget& callee, const Chunk* chunk,
                                                  const Instruction* after, Value* top, Variable* locals);
  // A call that passes a variable lists where each argument is, then makes
  // the call; kept apart so that a call of scalars alone carries no list.
  template <bool kKeepsArray>
  [[gnu::noinline]] Value* CallPluginListed(const CallTarget& callee, const Chunk* chunk, const Instruction* after,
                                            Value* top, Variable* locals);
  // Runs the handler on the arguments from `top` down, listed in
  // `arguments` or, when that is null, the scalars the program pushed.
  template <bool kKeepsArray>
  [[gnu::always_inline]] inline Value* RunPlugin(const CallTarget& callee, const Chunk* chunk, const Instruction* after,
                                                 Value* top, Variable* locals, const CallArgument* arguments);
  // Runs a builtin on the `count` values below `top`; returns the new top,
  // the result in place of the first argument.
  Value* CallBuiltin(Builtin builtin, int count, Value* top, SourcePosition position);
  void Print(const PrintSite& site, Value* items, int count, Variable* locals);
  // Takes memory for a string or an array from the budget, or ends the
  // program with a run-time error at the position.
  void TakeMemory(std::size_t bytes, SourcePosition position);
  // Makes the value the two texts joined, as a string counted in the
  // budget; the texts may be the value's own.
  void SetCountedText(Value& value, std::string_view first, std::string_view second, SourcePosition position);
  void SetCountedText(Value& value, std::string text, SourcePosition position);
  // Makes `into`, which may be `left`, the two strings joined.
  void Join(Value& into, const Value& left, const Value& right, SourcePosition position);
  [[noreturn]] void OutOfSteps(SourcePosition position) const;
  Variable& VariableAt(std::int32_t code, Variable* locals) {
    VariableSlot slot = DecodeSlot(code);
    if (slot.global) return globals_[static_cast<std::size_t>(slot.index)];
    Variable& local = locals[slot.index];
    return local.reference ? *local.reference : local;
  }
  std::size_t IndexOf(const ElementSite& site, const Array& array, std::int32_t index0, std::int32_t index1,
                      const Chunk* chunk, const Instruction* next) const;
  std::size_t ConstantElement(const Instruction& instruction, bool oneIndex, const Array& array, const Chunk* chunk,
                              const Instruction* next) const;
  std::size_t ElementIndex(const ElementSite& site, const Array& array, std::int32_t index0, std::int32_t index1,
                           SourcePosition position) const;
  void LoadElement(Value& target, const Array& array, std::size_t element, const Chunk* chunk, const Instruction* next);
  void StoreElement(Array& array, std::size_t element, Value& value, const Chunk* chunk, const Instruction* next);
  void Dim(const ElementSite& site, Array& array, const Value* bounds, SourcePosition position);

  const Bytecode& bytecode_;
  const SourceFile& source_;
  const FunctionTable& plugins_;
  std::ostream& out_;
  std::ostream& err_;
  // Before everything that holds strings and arrays, so that they outlive
  // them: strings give their bytes back, and their blocks, when they go.
  TextStorage textStorage_;
  MemoryBudget budget_;
  RandomNumbers random_;
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
  std::int64_t steps_;
  std::int64_t stepLimit_;
  std::uintptr_t stackFloor_;
  std::vector<Variable> globals_;
  // The running user functions, as many as calls may nest, made once so
  // that a call's frame is set in line.
  class FrameStack {
   public:
    FrameStack() : frames_(std::make_unique<Frame[]>(kMaxCallDepth)), end_(frames_.get()) {}
    std::size_t size() const { return static_cast<std::size_t>(end_ - frames_.get()); }
    bool empty() const { return end_ == frames_.get(); }
    Frame& operator[](std::size_t index) { return frames_[index]; }
    const Frame& operator[](std::size_t index) const { return frames_[index]; }
    Frame& back() { return end_[-1]; }
    // The caller has checked that the frame fits.
    void push_back(const Frame& frame) { *end_++ = frame; }
    void pop_back() { --end_; }

   private:
    std::unique_ptr<Frame[]> frames_;
    Frame* end_;
  };
  FrameStack frames_;
  LocalStack locals_;
  // The value stack: sized once for the deepest nesting of calls the
  // program can make, so that it never moves.
  std::unique_ptr<Value[]> stack_;
  Value* stackEnd_ = nullptr;
  // The top of the stack where a plug-in call left the dispatch loop, for
  // the events it raises.
  Value* stackTop_ = nullptr;
  const ActiveCall* activeCall_ = nullptr;  // the innermost
  // An error raised where it cannot unwind (inside a plug-in's call), kept
  // until control is back in the program.
  std::optional<RuntimeError> pending_;
  // Such an error kept, or an `end` met there: every further call, of the
  // plug-in or by it, is a no-op until control is back in the program.
  bool interrupted_ = false;
  std::unordered_map<std::string, std::size_t> userFunctions_;
  std::int32_t functionCount_ = 0;
  // Each user function as an event finds it.
  struct Handler {
    const Chunk* chunk;
    bool noLocals;
    bool runnable;  // it takes no parameters
  };
  std::vector<Handler> handlers_;
  std::vector<CallTarget> callTargets_;
  std::unordered_set<std::string> warned_;
};

}  // namespace quarvel
