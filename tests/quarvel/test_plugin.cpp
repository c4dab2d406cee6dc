// A small plug-in for the host's tests. It declares one function of every
// kind and parameter type, writes back into arguments, returns arrays and
// runs user functions; built with TEST_PLUGIN_FAULT set, it declares or
// behaves in one faulty way instead, so that the host's refusals can be seen.
#include <cstdint>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

#include "host/host_interfaces.h"
#include "host/plugin_interface.h"

#ifndef TEST_PLUGIN_FAULT
#define TEST_PLUGIN_FAULT 0
#endif

namespace {

using quarvel::CallFrame;
using quarvel::kParamInteger;
using quarvel::kParamReal;
using quarvel::kParamString;

quarvel::UserFunctionService* service = nullptr;

// Argument k of n, as the host numbers them: the last is index 1.
std::int32_t Index(std::int32_t k, std::int32_t n) { return n - k + 1; }

// TestAdd(integer, integer) as integer.
void TestAdd(CallFrame& frame) { frame.ReturnInt(frame.IntArg(Index(1, 2)) + frame.IntArg(Index(2, 2))); }

// TestDivide(real, real) as real: the first over the second, so that the
// order of the arguments shows.
void TestDivide(CallFrame& frame) { frame.ReturnReal(frame.RealArg(Index(1, 2)) / frame.RealArg(Index(2, 2))); }

// TestLength(string) as integer.
void TestLength(CallFrame& frame) {
  frame.ReturnInt(static_cast<std::int32_t>(std::strlen(frame.TextArg(Index(1, 1)))));
}

// TestVectorSum(real array (1 dim)) as real: the sum of the 3 reals read.
void TestVectorSum(CallFrame& frame) {
  float vector[3];
  frame.ReadRealArrayArg(Index(1, 1), vector, 1, 3);
  frame.ReturnReal(vector[0] + vector[1] + vector[2]);
}

// TestMatrixElement(real array (2 dims), integer) as real: element k of the
// 16 reals of a 4 by 4 read.
void TestMatrixElement(CallFrame& frame) {
  float matrix[16];
  frame.ReadRealArrayArg(Index(1, 2), matrix, 2, 4, 4);
  std::int32_t k = frame.IntArg(Index(2, 2));
  frame.ReturnReal(k >= 0 && k < 16 ? matrix[k] : -1.0f);
}

// TestFillMatrix(real array (2 dims), real): writes element k = base + k
// into the matrix passed.
void TestFillMatrix(CallFrame& frame) {
  float base = frame.RealArg(Index(2, 2));
  float matrix[16];
  for (int k = 0; k < 16; ++k) matrix[k] = base + static_cast<float>(k);
  frame.SetOutType(quarvel::kWriteBackType);
  frame.SetOutArrayDims(2, 4, 4);
  frame.WriteOutArg(Index(1, 2), matrix);
}

// TestMakeMatrix(real) as real array (2 dims): element k = base + k.
void TestMakeMatrix(CallFrame& frame) {
  float base = frame.RealArg(Index(1, 1));
  float matrix[16];
  for (int k = 0; k < 16; ++k) matrix[k] = base + static_cast<float>(k);
  frame.ReturnRealArray(matrix, 2, 4, 4);
}

// TestSplit(real, by-reference real, by-reference real): writes the whole
// part and the rest of the first into the two variables.
void TestSplit(CallFrame& frame) {
  float value = frame.RealArg(Index(1, 3));
  float whole = static_cast<float>(static_cast<std::int32_t>(value));
  float rest = value - whole;
  frame.SetOutType(quarvel::kWriteBackType);
  frame.SetOutScalar();
  frame.WriteOutArg(Index(2, 3), &whole);
  frame.SetOutType(quarvel::kWriteBackType);
  frame.SetOutScalar();
  frame.WriteOutArg(Index(3, 3), &rest);
}

// TestWeigh(real, real, real, real, real, integer, by-reference real):
// writes the sum of each of the first six times its position into the
// last, so that a value read from the wrong place shows.
void TestWeigh(CallFrame& frame) {
  float sum = 0.0f;
  for (std::int32_t k = 1; k <= 5; ++k) sum += static_cast<float>(k) * frame.RealArg(Index(k, 7));
  sum += 6.0f * static_cast<float>(frame.IntArg(Index(6, 7)));
  frame.SetOutType(quarvel::kWriteBackType);
  frame.SetOutScalar();
  frame.WriteOutArg(Index(7, 7), &sum);
}

// TestRaise(string, integer) as integer: looks the user function up, runs
// it that many times (not at all for handle 0) and returns the handle, or
// -1 when its arguments read differently after the user function ran.
void TestRaise(CallFrame& frame) {
  std::string name = frame.TextArg(Index(1, 2));
  std::int32_t handle = service->FindUserFunction(name.c_str());
  std::int32_t times = frame.IntArg(Index(2, 2));
  for (std::int32_t i = 0; handle != 0 && i < times; ++i) service->CallUserFunction(handle);
  bool unchanged = name == frame.TextArg(Index(1, 2)) && times == frame.IntArg(Index(2, 2));
  frame.ReturnInt(unchanged ? handle : -1);
}

// TestCountRaise(string, integer): runs the user function that many times,
// as a physics library's update makes its callbacks: it goes on calling
// after a handler failed.
void TestCountRaise(CallFrame& frame) {
  std::int32_t handle = service->FindUserFunction(frame.TextArg(Index(1, 2)));
  std::int32_t times = frame.IntArg(Index(2, 2));
  for (std::int32_t i = 0; i < times; ++i) service->CallUserFunction(handle);
}

// TestFillAfterRaise(string, real array (2 dims)): runs the user function
// once, then writes element k = k into the matrix passed, which must still
// be the caller's variable however many calls the user function made.
void TestFillAfterRaise(CallFrame& frame) {
  std::int32_t handle = service->FindUserFunction(frame.TextArg(Index(1, 2)));
  service->CallUserFunction(handle);
  float matrix[16];
  for (int k = 0; k < 16; ++k) matrix[k] = static_cast<float>(k);
  frame.SetOutType(quarvel::kWriteBackType);
  frame.SetOutArrayDims(2, 4, 4);
  frame.WriteOutArg(Index(2, 2), matrix);
}

// TestRaiseOnLargeFrame(string): runs the user function from under 64 KiB
// of locals of its own, as a plug-in whose calls take much stack may. The
// pages are touched from the top down, so that a stack that ran out would
// fault on its guard page rather than write past it.
void TestRaiseOnLargeFrame(CallFrame& frame) {
  volatile unsigned char block[64 << 10];
  for (std::size_t at = sizeof block; at >= 1024; at -= 1024) block[at - 1] = 1;
  service->CallUserFunction(service->FindUserFunction(frame.TextArg(1)));
  block[0] = block[sizeof block - 1];
}

// TestReadMany(real array (1 dim), integer) as real: reads that many reals
// and returns the last, to show the host refusing an array too small.
void TestReadMany(CallFrame& frame) {
  float values[64] = {};
  std::int32_t count = frame.IntArg(Index(2, 2));
  if (count < 1 || count > 64) return;
  frame.ReadRealArrayArg(Index(1, 2), values, 1, count);
  frame.ReturnReal(values[count - 1]);
}

// TestMisuse(integer): misuses the frame in the way the integer selects.
void TestMisuse(CallFrame& frame) {
  float value = 1.0f;
  switch (frame.IntArg(1)) {
    case 1:
      frame.IntArg(5);
      break;
    case 2:
      frame.WriteOutArg(1, &value);
      break;
    case 3:
      frame.SetOutType(7);
      frame.SetOutScalar();
      frame.WriteOutArg(1, &value);
      break;
    case 4:
      frame.TextArg(1);
      break;
    case 5:
      throw std::runtime_error("handler broke");
    case 6:
      throw std::bad_alloc();
    default:
      break;
  }
}

class TestPlugin final : public quarvel::IDLL_Quarvel_Plugin {
 public:
  bool RegisterFunctions(quarvel::FunctionRegistry& registry) override {
    service = static_cast<quarvel::UserFunctionService*>(registry.FetchInterface(
        quarvel::kUserFunctionServiceName, quarvel::kUserFunctionServiceMajor, quarvel::kUserFunctionServiceMinor));
    // Any other name or version gives nothing.
    if (registry.FetchInterface("IQuarvelCompiler", 2, 0) || registry.FetchInterface("IOther", 1, 0)) return false;
    if (TEST_PLUGIN_FAULT == 1) registry.DeclareParam(kParamInteger);
    registry.DeclareFunction("TestAdd", TestAdd, kParamInteger);
    registry.DeclareParam(kParamInteger);
    registry.DeclareParam(TEST_PLUGIN_FAULT == 2 ? 9 : kParamInteger);
    registry.DeclareFunction("TestDivide", TestDivide, kParamReal);
    registry.DeclareParam(kParamReal);
    registry.DeclareParam(kParamReal);
    const char* lengthName = TEST_PLUGIN_FAULT == 3 ? "testadd" : TEST_PLUGIN_FAULT == 6 ? "Len" : "TestLength";
    registry.DeclareFunction(lengthName, TestLength, kParamInteger);
    registry.DeclareParam(kParamString);
    registry.DeclareFunction("TestVectorSum", TestVectorSum, kParamReal);
    registry.DeclareArrayParam(kParamReal, 1);
    registry.DeclareFunction("TestMatrixElement", TestMatrixElement, kParamReal);
    registry.DeclareArrayParam(kParamReal, 2);
    registry.DeclareParam(kParamInteger);
    registry.DeclareProcedure("TestFillMatrix", TestFillMatrix);
    registry.DeclareArrayParam(kParamReal, 2);
    registry.DeclareParam(kParamReal);
    registry.DeclareArrayFunction("TestMakeMatrix", TestMakeMatrix, kParamReal, 2);
    registry.DeclareParam(kParamReal);
    registry.DeclareProcedure("TestSplit", TestSplit);
    registry.DeclareParam(kParamReal);
    registry.DeclareParam(kParamReal);
    registry.MarkParamByReference();
    registry.DeclareParam(kParamReal);
    registry.MarkParamByReference();
    registry.DeclareProcedure("TestWeigh", TestWeigh);
    for (int k = 0; k < 5; ++k) registry.DeclareParam(kParamReal);
    registry.DeclareParam(kParamInteger);
    registry.DeclareParam(kParamReal);
    registry.MarkParamByReference();
    registry.DeclareFunction("TestRaise", TestRaise, kParamInteger);
    registry.DeclareParam(kParamString);
    registry.DeclareParam(kParamInteger);
    registry.DeclareProcedure("TestCountRaise", TestCountRaise);
    registry.DeclareParam(kParamString);
    registry.DeclareParam(kParamInteger);
    registry.DeclareProcedure("TestFillAfterRaise", TestFillAfterRaise);
    registry.DeclareParam(kParamString);
    registry.DeclareArrayParam(kParamReal, 2);
    registry.DeclareProcedure("TestRaiseOnLargeFrame", TestRaiseOnLargeFrame);
    registry.DeclareParam(kParamString);
    registry.DeclareFunction("TestReadMany", TestReadMany, kParamReal);
    registry.DeclareArrayParam(kParamReal, 1);
    registry.DeclareParam(kParamInteger);
    registry.DeclareProcedure("TestMisuse", TestMisuse);
    registry.DeclareParam(kParamInteger);
    if (TEST_PLUGIN_FAULT == 7) throw std::runtime_error("registration broke");
    if (TEST_PLUGIN_FAULT == 10) {
      for (int i = 0; i < 20000; ++i) {
        registry.DeclareFunction(("TestMany" + std::to_string(i)).c_str(), TestAdd, kParamInteger);
        registry.DeclareParam(kParamInteger);
        registry.DeclareParam(kParamInteger);
      }
    }
    return TEST_PLUGIN_FAULT != 4;
  }
  void Release() override { delete this; }
  bool Prepare() override {
    if (TEST_PLUGIN_FAULT == 8) throw 8;
    return true;
  }
  void HostNotice1() override {}
  void HostNotice2() override {}
  void HostNotice3() override {}
  void HostNotice4() override {}
  void CopyErrorText(char* buffer) override {
    if (TEST_PLUGIN_FAULT == 4) std::strcpy(buffer, "the test plug-in refuses");
  }
  void HostNotice5() override {}
};

}  // namespace

extern "C" __attribute__((visibility("default"))) std::int32_t Quarvel_Query(char* description, std::int32_t* major,
                                                                             std::int32_t* minor) {
  std::strcpy(description, "test plug-in");
  *major = 2;
  *minor = 5;
  return 3;
}

#if TEST_PLUGIN_FAULT == 9
// An entry point's name on a variable: not a function the host may call.
extern "C" {
__attribute__((visibility("default"))) std::int32_t Quarvel_Init = 0;
}
#elif TEST_PLUGIN_FAULT != 5
extern "C" __attribute__((visibility("default"))) quarvel::IDLL_Quarvel_Plugin* Quarvel_Init() {
  return new TestPlugin();
}
#endif
