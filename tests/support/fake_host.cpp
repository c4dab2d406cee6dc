// The fake host of the plug-in's tests.
#include "tests/support/fake_host.h"

#include <gtest/gtest.h>

#include <charconv>

// Plays the host's side of the plug-in interface for tests. LoadedPlugin creates the plug-in and
// lets it declare its functions to the registry, which keeps each handler under its name. A call
// then wraps the arguments in a frame, runs the handler found by name and returns the frame, from
// which the test reads results, log and changed arguments. User functions are closures that the
// service runs by handle. Misuse, such as a wrong index or type, is reported as a test failure and
// answered with a neutral value, so the test can go on.
extern "C" std::int32_t Quarvel_Query(char* description, std::int32_t* major, std::int32_t* minor);
extern "C" quarvel::IDLL_Quarvel_Plugin* Quarvel_Init();

namespace testing_support {

// Without a precision, to_chars writes the shortest text that reads back as the same float. It
// adds no terminating zero, so the end comes from result.ptr.
std::string FormatReal(float value) {
  char buffer[32];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

// Gives "[1, 2.5]" for two values and "[]" for none.
std::string FormatReals(const float* values, std::size_t count) {
  std::string text = "[";
  for (std::size_t i = 0; i < count; ++i) text += (i ? ", " : "") + FormatReal(values[i]);
  return text + "]";
}

// A name declared again replaces the earlier handler, while calls keeps both entries.
void RecordingRegistry::DeclareProcedure(const char* name, quarvel::ScriptHandler handler) {
  calls.push_back(std::string("DeclareProcedure(") + name + ")");
  handlers[name] = handler;
}

void RecordingRegistry::DeclareFunction(const char* name, quarvel::ScriptHandler handler, std::int32_t resultType) {
  calls.push_back(std::string("DeclareFunction(") + name + ", " + std::to_string(resultType) + ")");
  handlers[name] = handler;
}

void RecordingRegistry::DeclareArrayFunction(const char* name, quarvel::ScriptHandler handler, std::int32_t elementType,
                                             std::int32_t dimensionCount) {
  calls.push_back(std::string("DeclareArrayFunction(") + name + ", " + std::to_string(elementType) + ", " +
                  std::to_string(dimensionCount) + ")");
  handlers[name] = handler;
}

void RecordingRegistry::DeclareParam(std::int32_t type) {
  calls.push_back("DeclareParam(" + std::to_string(type) + ")");
}

void RecordingRegistry::DeclareArrayParam(std::int32_t elementType, std::int32_t dimensionCount) {
  calls.push_back("DeclareArrayParam(" + std::to_string(elementType) + ", " + std::to_string(dimensionCount) + ")");
}

void RecordingRegistry::MarkParamByReference() { calls.push_back("MarkParamByReference()"); }

void* RecordingRegistry::FetchInterface(const char* name, std::int32_t major, std::int32_t minor) {
  calls.push_back(std::string("FetchInterface(") + name + ", " + std::to_string(major) + ", " + std::to_string(minor) +
                  ")");
  return fetchResult;
}

// Index 1 is the last argument: of three, index 1 is arguments_[2] and index 3 is arguments_[0].
Value& TestFrame::At(std::int32_t index) {
  auto count = static_cast<std::int32_t>(arguments_.size());
  if (index < 1 || index > count) {
    ADD_FAILURE() << "argument index " << index << " of " << count;
    static Value none;
    // Set anew each time, because a caller may have written through the reference it got before.
    none = std::int32_t{0};
    return none;
  }
  return arguments_[static_cast<std::size_t>(count - index)];
}

std::int32_t TestFrame::IntArg(std::int32_t index) {
  Value& value = At(index);
  // get_if does not convert, so a test must pass 1.0f, not 1, where the handler reads a real.
  if (auto* integer = std::get_if<std::int32_t>(&value)) return *integer;
  ADD_FAILURE() << "IntArg(" << index << ") is not an integer argument";
  return 0;
}

float TestFrame::RealArg(std::int32_t index) {
  Value& value = At(index);
  if (auto* real = std::get_if<float>(&value)) return *real;
  ADD_FAILURE() << "RealArg(" << index << ") is not a real argument";
  return 0.0f;
}

const char* TestFrame::TextArg(std::int32_t index) {
  Value& value = At(index);
  // The pointer goes into the frame's own string and holds until that argument is overwritten or
  // the frame is gone.
  if (auto* text = std::get_if<std::string>(&value)) return text->c_str();
  ADD_FAILURE() << "TextArg(" << index << ") is not a string argument";
  return "";
}

void TestFrame::ReturnInt(std::int32_t value) {
  log.push_back("ReturnInt(" + std::to_string(value) + ")");
  intResult = value;
}

void TestFrame::ReturnReal(float value) {
  log.push_back("ReturnReal(" + FormatReal(value) + ")");
  realResult = value;
}

void TestFrame::ReadRealArrayArg(std::int32_t index, float* destination, std::int32_t dimensionCount,
                                 std::int32_t size0, std::int32_t size1) {
  Value& value = At(index);
  auto* array = std::get_if<Matrix>(&value);
  if (!array) {
    ADD_FAILURE() << "ReadRealArrayArg(" << index << ") is not an array argument";
    return;
  }
  // size1 counts just for two dimensions: 4 by 4 asks for 16 reals. A longer array is accepted and
  // its first reals are copied; a shorter one leaves the destination untouched.
  auto count = static_cast<std::size_t>(dimensionCount == 2 ? size0 * size1 : size0);
  if (array->size() < count) {
    ADD_FAILURE() << "ReadRealArrayArg(" << index << ") asks for " << count << " reals of " << array->size();
    return;
  }
  std::copy_n(array->begin(), count, destination);
}

void TestFrame::ReturnRealArray(const float* values, std::int32_t dimensionCount, std::int32_t size0,
                                std::int32_t size1) {
  auto count = static_cast<std::size_t>(dimensionCount == 2 ? size0 * size1 : size0);
  log.push_back("ReturnRealArray(" + std::to_string(dimensionCount) + ", " + std::to_string(size0) + ", " +
                std::to_string(size1) + ")");
  // The values are copied, so the handler's buffer need not outlive the call.
  arrayResult.assign(values, values + count);
}

void TestFrame::SetOutType(std::int32_t code) { log.push_back("SetOutType(" + std::to_string(code) + ")"); }

void TestFrame::SetOutArrayDims(std::int32_t dimensionCount, std::int32_t size0, std::int32_t size1) {
  log.push_back("SetOutArrayDims(" + std::to_string(dimensionCount) + ", " + std::to_string(size0) + ", " +
                std::to_string(size1) + ")");
  // Kept for the next WriteOutArg, which takes no size of its own.
  pendingOutCount_ = static_cast<std::size_t>(dimensionCount == 2 ? size0 * size1 : size0);
}

void TestFrame::SetOutScalar() {
  log.push_back("SetOutScalar()");
  pendingOutCount_ = 1;
}

// Needs SetOutScalar or SetOutArrayDims before each write, since the pending count is used up
// here. A count of 1 stores a plain float, even when it was announced as an array.
void TestFrame::WriteOutArg(std::int32_t index, const float* value) {
  log.push_back("WriteOutArg(" + std::to_string(index) + ", " + FormatReals(value, pendingOutCount_) + ")");
  Value& argument = At(index);
  if (pendingOutCount_ == 1) {
    argument = *value;
  } else {
    argument = Matrix(value, value + pendingOutCount_);
  }
  pendingOutCount_ = 0;
}

std::int32_t TestService::Add(const std::string& name, std::function<void()> body) {
  functions_.emplace_back(name, std::move(body));
  // The size after the append is the handle, so the first function gets 1 and 0 stays free to mean
  // not found.
  return static_cast<std::int32_t>(functions_.size());
}

std::int32_t TestService::FindUserFunction(const char* name) {
  lookups.emplace_back(name);
  for (std::size_t i = 0; i < functions_.size(); ++i) {
    // Of two functions with the same name, the one added first is found.
    if (functions_[i].first == name) return static_cast<std::int32_t>(i + 1);
  }
  return 0;
}

void TestService::CallUserFunction(std::int32_t handle) {
  if (handle < 1 || static_cast<std::size_t>(handle) > functions_.size()) {
    ADD_FAILURE() << "CallUserFunction(" << handle << ") names no user function";
    return;
  }
  auto& [name, body] = functions_[static_cast<std::size_t>(handle - 1)];
  // Noted before the body runs, so a nested call is listed after its caller.
  runs.push_back(name);
  // A copy, so that a user function that adds functions cannot invalidate it.
  std::function<void()> run = body;
  run();
}

LoadedPlugin::LoadedPlugin(bool withService) : plugin(Quarvel_Init()) {
  // Cast to the interface before it becomes void*, because the base's address need not equal that
  // of the TestService. This comes before RegisterFunctions so that a fetch made there gets the
  // service.
  registry.fetchResult = withService ? static_cast<quarvel::UserFunctionService*>(&service) : nullptr;
  plugin->RegisterFunctions(registry);
}

// Runs before the members are destroyed, so registry and service still exist during Release.
LoadedPlugin::~LoadedPlugin() { plugin->Release(); }

// An undeclared name yields a frame with its results at their defaults.
TestFrame LoadedPlugin::Call(const std::string& name, std::vector<Value> arguments) {
  TestFrame frame(std::move(arguments));
  auto handler = registry.handlers.find(name);
  if (handler == registry.handlers.end()) {
    ADD_FAILURE() << name << " was not declared";
    return frame;
  }
  handler->second(frame);
  return frame;
}

// Gives 0 when the handler returned no integer.
std::int32_t LoadedPlugin::CallInt(const std::string& name, std::vector<Value> arguments) {
  return Call(name, std::move(arguments)).intResult;
}

}  // namespace testing_support
