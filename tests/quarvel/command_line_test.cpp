// The command line itself: help, version, and a program read from the
// standard input.
#include <gtest/gtest.h>

#include <string>

#include "tests/quarvel/host_fixture.h"

namespace {

using quarvel_testing::RunCommand;

// The three spellings must act alike: status 0 and nothing on the error stream. The parts are
// searched for one by one, so the wording and layout around them may change freely.
TEST(CommandLine, HelpNamesTheCommandsOptionsExitStatusesAndDocs) {
  for (const char* flag : {"--help", "-h", "help"}) {
    auto result = RunCommand({flag});
    EXPECT_EQ(result.status, 0) << flag;
    EXPECT_EQ(result.err, "") << flag;
    for (const char* part : {"run PROGRAM.bas", "plugins", "functions", "--plugin PATH", "--listing", "--memory-limit",
                             "--version", "Exit status:", "  1  the program stopped with a run-time error",
                             "  2  the program or a plug-in could not start", "docs/language.md"}) {
      EXPECT_NE(result.out.find(part), std::string::npos) << flag << " lacks " << part;
    }
  }
}

// The version is compared whole. For the unknown option, rfind from position 0 tests a prefix, so
// more text may follow the first line.
TEST(CommandLine, VersionAndUnknownOptions) {
  auto version = RunCommand({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "quarvel 1.1\n");
  auto unknown = RunCommand({"--verbose"});
  EXPECT_EQ(unknown.status, 2);
  EXPECT_EQ(unknown.err.rfind("quarvel: unknown command --verbose\n", 0), 0u) << unknown.err;
}

// The path "-" takes the program from RunCommand's second argument, and messages then name
// "(standard input)" as the file. The broken line has nine characters, so the missing value is
// reported at column 10.
TEST(CommandLine, ProgramFromStandardInput) {
  auto result = RunCommand({"run", "-", "--plugin", TEST_PLUGIN}, "print TestAdd(2, 3)\nprint \"done\"\n");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, "5\ndone\n");
  auto broken = RunCommand({"run", "-", "--plugin", TEST_PLUGIN}, "print 1 +\n");
  EXPECT_EQ(broken.status, 2);
  EXPECT_EQ(
      broken.err,
      "(standard input):1:10: error: expected a value, found the end of the line\n    print 1 +\n             ^\n");
}

}  // namespace
