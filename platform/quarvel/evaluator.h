// The evaluator: runs a checked program tree, calls plug-in functions
// through the call frame, and serves the user-function service.
#pragma once

#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "host/host_interfaces.h"
#include "platform/quarvel/call_frame.h"
#include "platform/quarvel/declarations.h"
#include "platform/quarvel/source.h"
#include "platform/quarvel/tree.h"
#include "platform/quarvel/values.h"

namespace quarvel {

// Deeper nesting of user-function calls than this is a run-time error: it
// is most likely a handler that raises its own event without end.
inline constexpr std::size_t kMaxCallDepth = 200;

struct RuntimeError {
  SourcePosition position;
  std::string message;
  // The user functions running, innermost first.
  std::vector<std::string> trace;
};

class Interpreter final : public UserFunctionService, private CallErrors {
 public:
  Interpreter(const Program& program, const SourceFile& source, const FunctionTable& plugins, std::ostream& out,
              std::ostream& err);

  // Runs the program to its end: 0, or 1 after a run-time error, which is
  // reported on `err`.
  int Run();

  std::int32_t FindUserFunction(const char* name) override;
  void CallUserFunction(std::int32_t handle) override;

 private:
  struct Frame {
    const FunctionDefinition* function = nullptr;
    Variable* locals = nullptr;  // a block of the local stack
    SourcePosition callPosition;
    // The name of the plug-in function that ran it, or null when the
    // program called it.
    const std::string* runBy = nullptr;
    Value result;
  };
  // A plug-in call in progress, kept on the C++ stack and chained to the
  // one it runs inside.
  struct ActiveCall {
    const FunctionDeclaration* function;
    SourcePosition position;
    const ActiveCall* outer;
  };
  enum class Flow : std::uint8_t { kNormal, kReturn };

  void ReportCallError(const std::string& message) override;
  [[noreturn]] void Fail(SourcePosition position, const std::string& message) const;
  RuntimeError MakeError(SourcePosition position, const std::string& message) const;
  void Report(const RuntimeError& error) const;

  Flow ExecuteBlock(const Block& block);
  Flow Execute(const Statement& statement);
  void ExecuteAssignment(const Statement& statement);
  Flow ExecuteFor(const Statement& statement);
  void ExecuteDim(const Expression& item);
  void ExecutePrint(const Statement& statement);

  Value Evaluate(const Expression& expression);
  Value EvaluateUnary(const Expression& expression);
  Value EvaluateBinary(const Expression& expression);
  Value EvaluateBuiltin(const Expression& call);
  bool IsTrue(const Expression& condition);
  Value EvaluateCall(const Expression& call, Array* arrayResult);
  Value EvaluateUserCall(const Expression& call);
  // Runs a user function whose locals, arguments set, are `locals`; part
  // of every call and every event, so made part of its two callers.
  [[gnu::always_inline]] inline Value CallUser(const FunctionDefinition& function, Variable* locals,
                                               SourcePosition position, const std::string* runBy);
  Value CallPlugin(const Expression& call, Array* arrayResult);

  Variable& VariableAt(VariableSlot slot);
  std::size_t ElementIndex(const Expression& element, Array& array);

  const Program& program_;
  const SourceFile& source_;
  const FunctionTable& plugins_;
  std::ostream& out_;
  std::ostream& err_;
  std::vector<Variable> globals_;
  std::vector<Frame> frames_;
  LocalStack locals_;
  const ActiveCall* activeCall_ = nullptr;  // the innermost
  // An error raised where it cannot unwind (inside a plug-in's call), kept
  // until control is back in the program; and an `end` met there.
  std::optional<RuntimeError> pending_;
  bool stopping_ = false;
  std::set<std::string> warned_;
};

}  // namespace quarvel
