// Loading plug-ins: what `quarvel plugins` and `quarvel functions` show, and
// the refusal of plug-ins that cannot be loaded or declare something
// malformed.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <ostream>

#include "tests/quarvel/host_fixture.h"

namespace {

using quarvel_testing::RunCommand;
using quarvel_testing::RunProgram;

std::string FaultyPlugin(int fault) {
  return std::string(TEST_PLUGIN_FAULT_DIR) + "/libquarvel_test_plugin_fault" + std::to_string(fault) + ".so";
}

TEST(Loading, PluginsShowsDescriptionVersionAndLevel) {
  auto result = RunCommand({"plugins", "--plugin", TEST_PLUGIN});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out,
            std::string(TEST_PLUGIN) + ": \"test plug-in\", version 2.5, interface level 3, 15 functions\n");
}

TEST(Loading, FunctionsListsEverySignatureInDeclarationOrder) {
  auto result = RunCommand({"functions", "--plugin", TEST_PLUGIN});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out,
            "TestAdd(integer, integer) as integer\n"
            "TestDivide(real, real) as real\n"
            "TestLength(string) as integer\n"
            "TestVectorSum(real array (1 dim)) as real\n"
            "TestMatrixElement(real array (2 dims), integer) as real\n"
            "TestFillMatrix(real array (2 dims), real)\n"
            "TestMakeMatrix(real) as real array (2 dims)\n"
            "TestSplit(real, by-reference real, by-reference real)\n"
            "TestWeigh(real, real, real, real, real, integer, by-reference real)\n"
            "TestRaise(string, integer) as integer\n"
            "TestCountRaise(string, integer)\n"
            "TestFillAfterRaise(string, real array (2 dims))\n"
            "TestRaiseOnLargeFrame(string)\n"
            "TestReadMany(real array (1 dim), integer) as real\n"
            "TestMisuse(integer)\n");
}

struct RefusalCase {
  const char* name;
  std::string plugin;
  std::string error;
};

// Test logs show a case by its name.
void PrintTo(const RefusalCase& test, std::ostream* out) { *out << test.name; }

class Refusals : public testing::TestWithParam<RefusalCase> {};

TEST_P(Refusals, NameThePluginAndWhatIsWrong) {
  const RefusalCase& refusal = GetParam();
  auto result = RunProgram("print 1\n", {refusal.plugin});
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "quarvel: plug-in " + refusal.plugin + ": " + refusal.error + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Loading, Refusals,
    testing::Values(
        RefusalCase{"ParameterBeforeAnyFunction", FaultyPlugin(1),
                    "declares something malformed: a parameter is declared before any function, or after a faulty one"},
        RefusalCase{"UnknownTypeCode", FaultyPlugin(2),
                    "declares something malformed: a parameter of TestAdd has the unknown type code 9"},
        RefusalCase{"NameDeclaredTwice", FaultyPlugin(3),
                    "declares something malformed: function 'testadd' is declared twice"},
        RefusalCase{"RegisterFunctionsReturnsFalse", FaultyPlugin(4),
                    "refused to register its functions: the test plug-in refuses"},
        RefusalCase{"NoInitEntryPoint", FaultyPlugin(5), "has no entry point Quarvel_Init"},
        RefusalCase{"NameOfABuiltin", FaultyPlugin(6),
                    "declares something malformed: function 'Len' has the name of a BASIC builtin function"},
        RefusalCase{"RegisterFunctionsThrows", FaultyPlugin(7),
                    "let an exception escape from RegisterFunctions: registration broke"},
        RefusalCase{"PrepareThrows", FaultyPlugin(8),
                    "let an exception escape from Prepare, of a type that is not std::exception"},
        RefusalCase{"InitIsAVariable", FaultyPlugin(9), "has no entry point Quarvel_Init"}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(Loading, MissingLibraryIsRefused) {
  auto result = RunCommand({"plugins", "--plugin", "/nonexistent/libNothing.so"});
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.err.rfind("quarvel: plug-in /nonexistent/libNothing.so: cannot be loaded: ", 0), 0u) << result.err;
}

// A damaged file is refused before the loader maps it: a truncated library
// would fault inside the loader.
TEST(Loading, TruncatedOrForeignFilesAreRefused) {
  std::ifstream library(TEST_PLUGIN, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(library)), std::istreambuf_iterator<char>());
  ASSERT_GT(bytes.size(), 4096u);
  struct Case {
    std::string contents;
    std::string reason;
  };
  for (const Case& test :
       {Case{bytes.substr(0, bytes.size() / 2), "past the end of the file (truncated?)"},
        Case{bytes.substr(0, 40), "it is not an ELF file"}, Case{"print 1\n", "it is not an ELF file"}}) {
    std::string path = testing::TempDir() + "quarvel_damaged_" + std::to_string(getpid()) + ".so";
    std::ofstream(path, std::ios::binary) << test.contents;
    auto result = RunCommand({"plugins", "--plugin", path});
    std::remove(path.c_str());
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err.rfind("quarvel: plug-in " + path + ": cannot be loaded: the file cannot be a library: ", 0),
              0u)
        << result.err;
    EXPECT_NE(result.err.find(test.reason), std::string::npos) << result.err;
  }
}

// A plug-in named without a folder is the file in the working folder, not
// one the loader searches for.
TEST(Loading, PathWithoutASlashIsAFileInTheWorkingFolder) {
  std::string plugin = TEST_PLUGIN;
  std::string folder = plugin.substr(0, plugin.rfind('/'));
  std::string name = plugin.substr(plugin.rfind('/') + 1);
  char previous[4096];
  ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
  ASSERT_EQ(chdir(folder.c_str()), 0);
  auto result = RunCommand({"plugins", "--plugin", name});
  ASSERT_EQ(chdir(previous), 0);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out.rfind(name + ": \"test plug-in\"", 0), 0u) << result.out;
}

TEST(Loading, ManyFunctionsLoadAndResolve) {
  auto result = RunProgram("print TestMany0(1, 2), TestMany19999(2, 3)\n", {FaultyPlugin(10)});
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, "3 5\n");
}

TEST(Loading, TwoPluginsMayNotDeclareTheSameName) {
  auto result = RunCommand({"functions", "--plugin", TEST_PLUGIN, "--plugin", TEST_PLUGIN});
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.err, std::string("quarvel: plug-in ") + TEST_PLUGIN +
                            ": declares something malformed: function 'TestAdd' is declared twice (it is already "
                            "declared by " +
                            TEST_PLUGIN + ")\n");
}

TEST(CommandLine, BadUsageAndMissingProgramsStopBeforeRunning) {
  EXPECT_EQ(RunCommand({}).status, 2);
  EXPECT_EQ(RunCommand({"frobnicate"}).err.rfind("quarvel: unknown command frobnicate\n", 0), 0u);
  EXPECT_EQ(RunCommand({"run"}).err.rfind("quarvel: run needs one program\n", 0), 0u);
  EXPECT_EQ(RunCommand({"run", "x.bas", "--plugin"}).err.rfind("quarvel: --plugin needs a path\n", 0), 0u);
  auto missing = RunCommand({"run", "/nonexistent/program.bas", "--plugin", TEST_PLUGIN});
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.err, "quarvel: cannot read /nonexistent/program.bas: No such file or directory\n");
  auto directory = RunCommand({"run", "/", "--plugin", TEST_PLUGIN});
  EXPECT_EQ(directory.status, 2);
  EXPECT_EQ(directory.err, "quarvel: cannot read /: it is a directory\n");
}

// Too large a program is refused before it is read, and an endless device
// after 64 MiB of it.
TEST(CommandLine, ProgramsOver64MiBAreRefused) {
  std::string path = testing::TempDir() + "quarvel_large_" + std::to_string(getpid()) + ".bas";
  { std::ofstream file(path); }
  ASSERT_EQ(truncate(path.c_str(), (std::int64_t{64} << 20) + 1), 0);
  for (const std::string& program : {path, std::string("/dev/zero")}) {
    auto result = RunCommand({"run", program, "--plugin", TEST_PLUGIN});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err,
              "quarvel: cannot read " + program + ": it is larger than 64 MiB, the most a program may be\n");
  }
  std::remove(path.c_str());
}

}  // namespace
