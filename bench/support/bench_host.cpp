// The benchmarks' host: see bench_host.h.
#include "bench/support/bench_host.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace bench {

// Plays the host's part around the plug-in's handlers. Registration fills a map from name to
// handler, FetchInterface hands out the counting service, and Handler finds the handler for a
// call. A BenchFrame carries that call: the chained setters place the arguments, the handler reads
// them by the host's index, and results and write-backs stay in the frame for the caller.
std::int32_t CountingService::FindUserFunction(const char*) { return 1; }
void CountingService::CallUserFunction(std::int32_t) { ++calls; }

void HandlerRegistry::DeclareProcedure(const char* name, quarvel::ScriptHandler handler) { handlers_[name] = handler; }
void HandlerRegistry::DeclareFunction(const char* name, quarvel::ScriptHandler handler, std::int32_t) {
  handlers_[name] = handler;
}
void HandlerRegistry::DeclareArrayFunction(const char* name, quarvel::ScriptHandler handler, std::int32_t,
                                           std::int32_t) {
  handlers_[name] = handler;
}
void HandlerRegistry::DeclareParam(std::int32_t) {}
void HandlerRegistry::DeclareArrayParam(std::int32_t, std::int32_t) {}
void HandlerRegistry::MarkParamByReference() {}
void* HandlerRegistry::FetchInterface(const char* name, std::int32_t major, std::int32_t minor) {
  bool match = std::strcmp(name, quarvel::kUserFunctionServiceName) == 0 &&
               major == quarvel::kUserFunctionServiceMajor && minor == quarvel::kUserFunctionServiceMinor;
  // The void* is made from a UserFunctionService pointer, so the receiver must cast it back to
  // exactly that type.
  return match ? &service_ : nullptr;
}

quarvel::ScriptHandler HandlerRegistry::Handler(const std::string& name) const {
  auto found = handlers_.find(name);
  if (found == handlers_.end()) {
    std::fprintf(stderr, "no script function %s\n", name.c_str());
    std::abort();
  }
  return found->second;
}

// In a frame of 4 arguments, argument 1 lands in slot 4 and argument 4 in slot 1; slot 0 stays
// unused.
BenchFrame& BenchFrame::Int(std::int32_t k, std::int32_t value) {
  ints_[Index(k)] = value;
  return *this;
}
BenchFrame& BenchFrame::Real(std::int32_t k, float value) {
  reals_[Index(k)] = value;
  return *this;
}
// Only the pointer is kept, so the string must outlive the call.
BenchFrame& BenchFrame::Text(std::int32_t k, const char* value) {
  texts_[Index(k)] = value;
  return *this;
}
// The values are copied into a slot of 16 floats, so size must not exceed 16.
BenchFrame& BenchFrame::Array(std::int32_t k, const float* values, int size) {
  std::memcpy(arrays[Index(k)], values, sizeof(float) * size);
  return *this;
}

std::int32_t BenchFrame::IntArg(std::int32_t index) { return ints_[index]; }
float BenchFrame::RealArg(std::int32_t index) { return reals_[index]; }
const char* BenchFrame::TextArg(std::int32_t index) { return texts_[index]; }
void BenchFrame::ReturnInt(std::int32_t value) { intResult = value; }
void BenchFrame::ReturnReal(float value) { realResult = value; }

void BenchFrame::ReadRealArrayArg(std::int32_t index, float* destination, std::int32_t dimensionCount,
                                  std::int32_t size0, std::int32_t size1) {
  // size1 counts only beyond one dimension: 4 by 4 copies 16 floats, a single dimension of 3
  // copies 3.
  std::int32_t count = dimensionCount == 1 ? size0 : size0 * size1;
  std::memcpy(destination, arrays[index], sizeof(float) * count);
}

void BenchFrame::ReturnRealArray(const float* values, std::int32_t dimensionCount, std::int32_t size0,
                                 std::int32_t size1) {
  std::int32_t count = dimensionCount == 1 ? size0 : size0 * size1;
  std::memcpy(arrayResult, values, sizeof(float) * count);
}

void BenchFrame::SetOutType(std::int32_t code) { outType_ = code; }
void BenchFrame::SetOutArrayDims(std::int32_t dimensionCount, std::int32_t size0, std::int32_t size1) {
  outCount_ = dimensionCount == 1 ? size0 : size0 * size1;
}
void BenchFrame::SetOutScalar() { outCount_ = 1; }
void BenchFrame::WriteOutArg(std::int32_t index, const float* value) {
  // The type and the size must both be set beforehand; outCount_ starts at 0, which copies
  // nothing. A scalar goes to the first float of its slot in arrays, not to reals_.
  if (outType_ == quarvel::kWriteBackType) std::memcpy(arrays[index], value, sizeof(float) * outCount_);
}

}  // namespace bench
