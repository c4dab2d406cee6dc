// The host's call frame: the arguments of one script-function call as the
// plug-in's handler reads them, its result, and its write-backs.
#pragma once

#include <span>
#include <string>

#include "host/host_interfaces.h"
#include "platform/quarvel/bytecode.h"
#include "platform/quarvel/declarations.h"
#include "platform/quarvel/values.h"

namespace quarvel {

// Where a frame reports a handler's misuse of it or an array too small.
class CallErrors {
 public:
  virtual void ReportCallError(const std::string& message) = 0;

 protected:
  ~CallErrors() = default;
};

// Where one argument is: a scalar, already of the declared type, where the
// program pushed it on the VM's stack, or a by-reference real's or an
// array's variable.
struct CallArgument {
  Value* value;
  Variable* variable;
};

class ScriptCall final : public CallFrame {
 public:
  // `sources` are the arguments first to last, as written in the program.
  // When every argument is a scalar, they are the values from `scalars` on;
  // otherwise `arguments` says where each is. A scalar result is of
  // `resultType` (ResultTypeOf the function); an array result goes to
  // `arrayResult`, or nowhere when that is null.
  ScriptCall(const FunctionDeclaration& function, std::span<const ArgumentSource> sources, Value* scalars,
             const CallArgument* arguments, CallErrors& errors, Array* arrayResult, ValueType resultType)
      : function_(function),
        sources_(sources),
        scalars_(scalars),
        arguments_(arguments),
        errors_(errors),
        arrayResult_(arrayResult) {
    result_.type = resultType;
  }
  // The type of a function's scalar result; an integer 0 stands for the
  // result of a procedure or an array function.
  static ValueType ResultTypeOf(const FunctionDeclaration& function) {
    return function.kind == DeclarationKind::kFunction ? FromParamType(function.resultType) : ValueType::kInteger;
  }

  // Makes the number `into` the function's result, of its declared type: 0
  // until the handler sets it, and 0 for a procedure or an array function.
  void StoreResult(Value& into) const {
    into.type = result_.type;
    into.integer = result_.integer;
    into.real = result_.real;
  }

  std::int32_t IntArg(std::int32_t index) override;
  float RealArg(std::int32_t index) override;
  const char* TextArg(std::int32_t index) override;
  void ReturnInt(std::int32_t value) override;
  void ReturnReal(float value) override;
  void ReadRealArrayArg(std::int32_t index, float* destination, std::int32_t dimensionCount, std::int32_t size0,
                        std::int32_t size1) override;
  void ReturnRealArray(const float* values, std::int32_t dimensionCount, std::int32_t size0,
                       std::int32_t size1) override;
  void SetOutType(std::int32_t code) override;
  void SetOutArrayDims(std::int32_t dimensionCount, std::int32_t size0, std::int32_t size1) override;
  void SetOutScalar() override;
  void WriteOutArg(std::int32_t index, const float* value) override;

  bool hasArrayResult = false;

 private:
  enum class WriteBack : std::uint8_t { kNone, kTyped, kScalar, kArray };
  struct Number {
    ValueType type = ValueType::kInteger;
    std::int32_t integer = 0;
    float real = 0.0f;
  };

  // The argument at a frame index (1 the last); false after reporting.
  bool At(std::int32_t index, const char* operation, CallArgument& argument) const;
  // The reports of a faulty index and of a read of the wrong kind, kept out
  // of the paths of every read.
  [[gnu::cold]] [[gnu::noinline]] void RefuseIndex(std::int32_t index, const char* operation) const;
  [[gnu::cold]] [[gnu::noinline]] void RefuseRead(std::int32_t index, const char* asWhat);
  [[gnu::cold]] [[gnu::noinline]] void RefuseScalarResult(const char* what) const;
  std::string Name(std::int32_t index) const;
  void Fail(const std::string& message) const;

  const FunctionDeclaration& function_;
  std::span<const ArgumentSource> sources_;
  Value* scalars_;
  const CallArgument* arguments_;
  CallErrors& errors_;
  Array* arrayResult_;
  Number result_;
  WriteBack writeBack_ = WriteBack::kNone;
  // Set with writeBack_ kArray.
  std::int32_t outDimensions_;
  std::int32_t outSizes_[2];
};

}  // namespace quarvel
