// The fuzz target: each input is a script program (script_program.h), run
// against the plug-in through the fake host. A broken promise, a failure the
// fake host records, or a sanitizer report is a finding.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "tests/fuzz/script_program.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string failure = script_program::Run(data, size);
  if (!failure.empty()) {
    std::fprintf(stderr, "script program broke a promise: %s\n", failure.c_str());
    std::abort();
  }
  // The fake host reports misread arguments and unknown user functions as
  // test failures; outside a test they land in the ad hoc result.
  if (testing::UnitTest::GetInstance()->ad_hoc_test_result().Failed()) {
    std::fprintf(stderr, "the fake host recorded a failure\n");
    std::abort();
  }
  return 0;
}
