// Included files: each inserted once where its `include` stands, read
// relative to the file that includes it, with errors and run-time traces
// pointing into it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "tests/quarvel/host_fixture.h"

namespace {

namespace fs = std::filesystem;

struct IncludeCase {
  const char* name;
  // Keys are paths relative to the case's own directory and may contain subdirectories, such as
  // lib/shapes.bas.
  std::map<std::string, std::string> files;  // main.bas is run
  int status;
  const char* output;
  const char* error;  // with the directory's path taken out
};

// GoogleTest finds this overload through the argument's type and uses it to show the parameter.
void PrintTo(const IncludeCase& test, std::ostream* out) { *out << test.name; }

class Include : public testing::TestWithParam<IncludeCase> {};

// Writes the case's files into a directory of its own, runs main.bas there and compares status,
// output and errors in full.
TEST_P(Include, InsertsEachFileOnceWhereItStands) {
  fs::path directory = fs::path(testing::TempDir()) / ("quarvel_include_" + std::to_string(getpid()));
  // Files left by an interrupted run would spoil a case such as AFileThatIsMissing, which needs
  // gone.bas to be absent.
  fs::remove_all(directory);
  for (const auto& [name, text] : GetParam().files) {
    // For main.bas the parent is the case's directory itself; for lib/shapes.bas it is lib below
    // it.
    fs::create_directories((directory / name).parent_path());
    // The stream is a temporary, so the file is closed at the end of this statement, well before
    // the run.
    std::ofstream(directory / name, std::ios::binary) << text;
  }
  std::string prefix = directory.string() + "/";
  auto result = quarvel_testing::RunCommand({"run", prefix + "main.bas", "--plugin", TEST_PLUGIN});
  fs::remove_all(directory);
  // Each pass erases one occurrence and shortens the text, so searching again from the start comes
  // to an end. What remains are names relative to the directory, as the table has them.
  for (std::size_t at = result.err.find(prefix); at != std::string::npos; at = result.err.find(prefix)) {
    result.err.erase(at, prefix.size());
  }
  EXPECT_EQ(result.status, GetParam().status);
  EXPECT_EQ(result.out, GetParam().output);
  EXPECT_EQ(result.err, GetParam().error);
}

const IncludeCase kIncludeCases[] = {
    {"OncePerFileHoweverItsPathIsWritten",
     {{"main.bas", "include \"lib/shapes.bas\"\ninclude \"./lib/../lib/shapes.bas\"\nprint Area(3); Counted\n"},
      {"lib/shapes.bas", "include \"count.bas\"\nfunction Area(n)\n  return n * n\nendfunction\n"},
      {"lib/count.bas", "Counted = Counted + 1"}},
     0,
     "91\n",
     ""},
    {"CompileErrorInsideTheIncludedFile",
     {{"main.bas", "print 1\ninclude \"lib/bad.bas\"\n"}, {"lib/bad.bas", "x = 1\ny$ = x\n"}},
     2,
     "",
     "lib/bad.bas:2:6: error: cannot give an integer to y$, which is a string\n    y$ = x\n         ^\n"},
    {"RunTimeErrorTracedIntoTheIncludedFile",
     {{"main.bas", "include \"div.bas\"\nprint Div(1)\n"},
      {"div.bas", "function Div(n)\n  return n \\ (n - 1)\nendfunction\n"}},
     1,
     "",
     "div.bas:2:12: run-time error: division by zero\n      return n \\ (n - 1)\n               ^\n"
     "  in Div, called at main.bas:2\n"},
    {"ACycleIsAnError",
     {{"main.bas", "include \"a.bas\"\n"}, {"a.bas", "include \"b.bas\"\n"}, {"b.bas", "x = 1\ninclude \"a.bas\"\n"}},
     2,
     "",
     "b.bas:2:9: error: the includes form a cycle: a.bas includes b.bas includes a.bas\n    include \"a.bas\"\n"
     "            ^\n"},
    {"AFileThatIsMissing",
     {{"main.bas", "include \"gone.bas\"\n"}},
     2,
     "",
     "main.bas:1:9: error: cannot read gone.bas: No such file or directory\n    include \"gone.bas\"\n            ^\n"},
    {"NotAtTheStartOfAStatement",
     {{"main.bas", "if 1 then include \"x.bas\"\n"}},
     2,
     "",
     "main.bas:1:11: error: 'include' must start a statement of its own, as include \"file.bas\"\n"
     "    if 1 then include \"x.bas\"\n              ^\n"},
    {"WithoutAFileName",
     {{"main.bas", "include x\n"}},
     2,
     "",
     "main.bas:1:9: error: expected the file to include in quotes, as include \"file.bas\"\n    include x\n"
     "            ^\n"},
};

// The case's name becomes part of the test's name, so it must be unique in the table and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(ProgramText, Include, testing::ValuesIn(kIncludeCases),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
