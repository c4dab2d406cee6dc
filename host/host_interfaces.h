// The three interfaces that the host hands to a plug-in: the function registry,
// the call frame of a script-function call, and the user-function service.
#pragma once

#include <cstdint>

namespace quarvel {

// Declaration type codes of parameters and results.
enum ParamType : std::int32_t {
  kParamInteger = 0,
  kParamReal = 1,
  kParamString = 2,
};

// The value-type code that precedes every write-back into an argument.
inline constexpr std::int32_t kWriteBackType = -251;

class CallFrame;

// A script-function handler: a plain function run by the host at each call.
using ScriptHandler = void (*)(CallFrame& frame);

// Given to the plug-in for the duration of its function declarations.
class FunctionRegistry {
 public:
  virtual void DeclareProcedure(const char* name, ScriptHandler handler) = 0;
  virtual void DeclareFunction(const char* name, ScriptHandler handler, std::int32_t resultType) = 0;
  virtual void DeclareArrayFunction(const char* name, ScriptHandler handler, std::int32_t elementType,
                                    std::int32_t dimensionCount) = 0;
  // Parameters append to the function declared last.
  virtual void DeclareParam(std::int32_t type) = 0;
  virtual void DeclareArrayParam(std::int32_t elementType, std::int32_t dimensionCount) = 0;
  // Makes the parameter declared last by-reference.
  virtual void MarkParamByReference() = 0;
  // The shared interface of that name and version, or null.
  virtual void* FetchInterface(const char* name, std::int32_t major, std::int32_t minor) = 0;

 protected:
  ~FunctionRegistry() = default;
};

// One call of a script function. Arguments are numbered from the last:
// index 1 is the last argument, index n the first of n.
class CallFrame {
 public:
  virtual std::int32_t IntArg(std::int32_t index) = 0;
  virtual float RealArg(std::int32_t index) = 0;
  // Valid while the handler runs.
  virtual const char* TextArg(std::int32_t index) = 0;
  virtual void ReturnInt(std::int32_t value) = 0;
  virtual void ReturnReal(float value) = 0;
  // Copies a real array argument into plug-in memory: (index, vector, 1, 3)
  // or (index, matrix, 2, 4, 4). A one-dimensional copy ignores size1.
  virtual void ReadRealArrayArg(std::int32_t index, float* destination, std::int32_t dimensionCount, std::int32_t size0,
                                std::int32_t size1 = 1) = 0;
  // Sets an array result, as (matrix, 2, 4, 4).
  virtual void ReturnRealArray(const float* values, std::int32_t dimensionCount, std::int32_t size0,
                               std::int32_t size1 = 1) = 0;
  // A write-back is SetOutType(kWriteBackType), then SetOutArrayDims(2, 4, 4)
  // or SetOutScalar(), then WriteOutArg(index, value).
  virtual void SetOutType(std::int32_t code) = 0;
  virtual void SetOutArrayDims(std::int32_t dimensionCount, std::int32_t size0, std::int32_t size1 = 1) = 0;
  virtual void SetOutScalar() = 0;
  virtual void WriteOutArg(std::int32_t index, const float* value) = 0;

 protected:
  ~CallFrame() = default;
};

// The name and version under which the host offers its user-function service.
inline constexpr const char* kUserFunctionServiceName = "IQuarvelCompiler";
inline constexpr std::int32_t kUserFunctionServiceMajor = 1;
inline constexpr std::int32_t kUserFunctionServiceMinor = 0;

// Runs the BASIC program's own functions on behalf of a plug-in.
class UserFunctionService {
 public:
  // The handle of the program's user function of that name; 0 means none.
  virtual std::int32_t FindUserFunction(const char* name) = 0;
  // Runs the user function, without arguments, to its end. Usable from
  // inside a script-function handler; the user function may call script
  // functions in turn.
  virtual void CallUserFunction(std::int32_t handle) = 0;

 protected:
  ~UserFunctionService() = default;
};

}  // namespace quarvel
