// The committed reference page must be what the declaration table gives.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tools/reference/function_reference.h"

TEST(Reference, CommittedPageMatchesTheDeclarationTable) {
  std::ifstream in(KINETARIUM_SOURCE_DIR "/docs/functions.md", std::ios::binary);
  ASSERT_TRUE(in) << "docs/functions.md is missing";
  std::stringstream committed;
  committed << in.rdbuf();
  EXPECT_EQ(committed.str(), kinetarium::FunctionReference())
      << "docs/functions.md is out of date: run cmake --build --preset debug --target reference";
}
