// A fake host for the plug-in's tests: a registry that records every call, a
// call frame built from arguments given first to last, and a user-function
// service whose user functions are C++ closures.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "host/host_interfaces.h"
#include "host/plugin_interface.h"

namespace testing_support {

using Matrix = std::vector<float>;  // any real array argument
using Value = std::variant<std::int32_t, float, std::string, Matrix>;

// Formats a real the way every log of the fakes does: shortest exact form.
std::string FormatReal(float value);
std::string FormatReals(const float* values, std::size_t count);

class RecordingRegistry final : public quarvel::FunctionRegistry {
 public:
  void DeclareProcedure(const char* name, quarvel::ScriptHandler handler) override;
  void DeclareFunction(const char* name, quarvel::ScriptHandler handler, std::int32_t resultType) override;
  void DeclareArrayFunction(const char* name, quarvel::ScriptHandler handler, std::int32_t elementType,
                            std::int32_t dimensionCount) override;
  void DeclareParam(std::int32_t type) override;
  void DeclareArrayParam(std::int32_t elementType, std::int32_t dimensionCount) override;
  void MarkParamByReference() override;
  void* FetchInterface(const char* name, std::int32_t major, std::int32_t minor) override;

  // What FetchInterface yields for every name.
  void* fetchResult = nullptr;
  std::vector<std::string> calls;
  std::map<std::string, quarvel::ScriptHandler> handlers;
};

// Arguments are given first to last and served by index from the last.
class TestFrame final : public quarvel::CallFrame {
 public:
  explicit TestFrame(std::vector<Value> arguments) : arguments_(std::move(arguments)) {}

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

  // Results and write-backs in the order the handler made them, e.g.
  // "ReturnInt(3)", "SetOutType(-251)", "WriteOutArg(1, [1, 2])".
  std::vector<std::string> log;
  std::int32_t intResult = 0;
  float realResult = 0.0f;
  std::vector<float> arrayResult;
  // The arguments after the call, write-backs included.
  const std::vector<Value>& arguments() const { return arguments_; }

 private:
  Value& At(std::int32_t index);

  std::vector<Value> arguments_;
  std::size_t pendingOutCount_ = 0;
};

class TestService final : public quarvel::UserFunctionService {
 public:
  // Adds a user function; handles are 1, 2, ...
  std::int32_t Add(const std::string& name, std::function<void()> body);
  std::int32_t FindUserFunction(const char* name) override;
  void CallUserFunction(std::int32_t handle) override;

  // Names looked up, and names of the user functions run, in order.
  std::vector<std::string> lookups;
  std::vector<std::string> runs;

 private:
  std::vector<std::pair<std::string, std::function<void()>>> functions_;
};

// The plug-in as a host holds it: created, registered with the fake
// registry and the service, and released at the end.
class LoadedPlugin {
 public:
  explicit LoadedPlugin(bool withService = true);
  ~LoadedPlugin();
  LoadedPlugin(const LoadedPlugin&) = delete;
  LoadedPlugin& operator=(const LoadedPlugin&) = delete;

  // Calls a script function by its declared name, as the host would.
  TestFrame Call(const std::string& name, std::vector<Value> arguments);
  std::int32_t CallInt(const std::string& name, std::vector<Value> arguments);

  RecordingRegistry registry;
  TestService service;
  quarvel::IDLL_Quarvel_Plugin* plugin;
};

}  // namespace testing_support
