// The least a host can do: a registry that keeps each handler by name, a
// call frame that serves arguments from fixed arrays, and a user-function
// service whose user functions only count their calls. The benchmarks drive
// the plug-in through these, so what they measure is the plug-in's own path.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "host/host_interfaces.h"
#include "plugin/declarations.h"

namespace bench {

class CountingService final : public quarvel::UserFunctionService {
 public:
  // Every name resolves to handle 1.
  std::int32_t FindUserFunction(const char* name) override;
  void CallUserFunction(std::int32_t handle) override;

  std::uint64_t calls = 0;
};

class HandlerRegistry final : public quarvel::FunctionRegistry {
 public:
  explicit HandlerRegistry(quarvel::UserFunctionService& service) : service_(service) {}

  void DeclareProcedure(const char* name, quarvel::ScriptHandler handler) override;
  void DeclareFunction(const char* name, quarvel::ScriptHandler handler, std::int32_t resultType) override;
  void DeclareArrayFunction(const char* name, quarvel::ScriptHandler handler, std::int32_t elementType,
                            std::int32_t dimensionCount) override;
  void DeclareParam(std::int32_t type) override;
  void DeclareArrayParam(std::int32_t elementType, std::int32_t dimensionCount) override;
  void MarkParamByReference() override;
  void* FetchInterface(const char* name, std::int32_t major, std::int32_t minor) override;

  // The handler of the script function of that name; aborts when unknown.
  quarvel::ScriptHandler Handler(const std::string& name) const;

 private:
  quarvel::UserFunctionService& service_;
  std::map<std::string, quarvel::ScriptHandler> handlers_;
};

// Arguments are set first to last (argument k of n) and served by the
// host's index, n - k + 1.
class BenchFrame final : public quarvel::CallFrame {
 public:
  static constexpr int kMaxArguments = 8;

  explicit BenchFrame(std::int32_t count) : count_(count) {}

  BenchFrame& Int(std::int32_t k, std::int32_t value);
  BenchFrame& Real(std::int32_t k, float value);
  BenchFrame& Text(std::int32_t k, const char* value);
  BenchFrame& Array(std::int32_t k, const float* values, int size);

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

  std::int32_t intResult = 0;
  float realResult = 0.0f;
  float arrayResult[16] = {};
  // The arrays as the handler left them, write-backs included.
  float arrays[kMaxArguments + 1][16] = {};

 private:
  std::int32_t Index(std::int32_t k) const { return count_ - k + 1; }

  std::int32_t count_;
  std::int32_t ints_[kMaxArguments + 1] = {};
  float reals_[kMaxArguments + 1] = {};
  const char* texts_[kMaxArguments + 1] = {};
  std::int32_t outType_ = 0;
  std::int32_t outCount_ = 0;
};

// The plug-in's functions registered with a counting service, called by name.
struct Plugin {
  CountingService service;
  HandlerRegistry registry{service};

  Plugin() { kinetarium::RegisterScriptFunctions(registry); }

  std::int32_t Call(const char* name, BenchFrame& frame) {
    registry.Handler(name)(frame);
    return frame.intResult;
  }
};

// The plug-in's script functions registered once with a counting service,
// for the benchmarks that drive the plug-in by name.
inline HandlerRegistry& PluginRegistry() {
  static CountingService service;
  static HandlerRegistry registry = [] {
    HandlerRegistry made(service);
    kinetarium::RegisterScriptFunctions(made);
    return made;
  }();
  return registry;
}

}  // namespace bench
