// Every script program kept beside the fuzz target, its seeds and the
// inputs that once broke a promise, replayed under the ordinary build.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "tests/fuzz/script_program.h"

namespace {

TEST(ScriptPrograms, KeptInputsKeepEveryPromise) {
  std::filesystem::path corpus = std::filesystem::path(KINETARIUM_SOURCE_DIR) / "tests/fuzz/corpus";
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(corpus)) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  ASSERT_FALSE(files.empty()) << corpus;
  for (const std::filesystem::path& file : files) {
    SCOPED_TRACE(file.filename().string());
    std::ifstream stream(file, std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
    EXPECT_EQ(script_program::Run(bytes.data(), bytes.size()), "");
  }
}

}  // namespace
