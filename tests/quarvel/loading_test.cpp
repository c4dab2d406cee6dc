// Loading plug-ins: what `quarvel plugins` and `quarvel functions` show, and
// the refusal of plug-ins that cannot be loaded or declare something
// malformed.
#include <gtest/gtest.h>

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
            std::string(TEST_PLUGIN) + ": \"test plug-in\", version 2.5, interface level 3, 13 functions\n");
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
            "TestRaise(string, integer) as integer\n"
            "TestCountRaise(string, integer)\n"
            "TestFillAfterRaise(string, real array (2 dims))\n"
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
                    "declares something malformed: function 'Len' has the name of a BASIC builtin function"}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(Loading, MissingLibraryIsRefused) {
  auto result = RunCommand({"plugins", "--plugin", "/nonexistent/libNothing.so"});
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.err.rfind("quarvel: plug-in /nonexistent/libNothing.so: cannot be loaded: ", 0), 0u) << result.err;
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

}  // namespace
