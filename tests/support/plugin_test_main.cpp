// The main of the plug-in's test programs. Every case starts and ends with
// the plug-in state reset, as a freshly loaded library has it, so the cases
// pass alike run all in one process or each in a process of its own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "plugin/state.h"
#include "tests/support/fake_newton.h"

namespace {

class ResetBetweenCases final : public testing::EmptyTestEventListener {
 public:
  void OnTestStart(const testing::TestInfo& /*test*/) override { ResetAll(); }
  void OnTestEnd(const testing::TestInfo& /*test*/) override { ResetAll(); }

 private:
  // The plug-in first, since resetting it destroys the worlds a case left
  // in the recording physics library.
  static void ResetAll() {
    kinetarium::Reset();
    fake_newton::Reset();
  }
};

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleMock(&argc, argv);
  testing::UnitTest::GetInstance()->listeners().Append(new ResetBetweenCases);
  return RUN_ALL_TESTS();
}
