// Calls of plug-in functions: the checks made when the program is compiled,
// the call frame at run time (argument order, arrays, write-backs, array
// results), user functions run by the plug-in, and errors inside them.
#include <gtest/gtest.h>

#include <ostream>

#include "tests/quarvel/host_fixture.h"

namespace {

using quarvel_testing::RunProgram;

// One program run from start to end, with its complete expected standard output. The name becomes
// part of the generated test's name, so it must be unique in the table and hold nothing but
// letters, digits and underscores.
struct CallCase {
  const char* name;
  const char* program;
  // Compared with the whole of standard output, so a line too many fails the case as surely as a
  // missing one; this is how the "not reached" lines are shown not to run.
  const char* output;
};

// Test logs show a case by its name.
void PrintTo(const CallCase& test, std::ostream* out) { *out << test.name; }

class Calls : public testing::TestWithParam<CallCase> {};

// Standard error must be empty, so a case that merely draws a warning fails too. The checks are
// EXPECTs, so a program that stops early shows its message, its status and the output it got to in
// one report.
TEST_P(Calls, ReachThePluginAndComeBack) {
  auto result = RunProgram(GetParam().program);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, GetParam().output);
}

const CallCase kCallCases[] = {
    // Index 1 is the last argument: TestDivide divides its first by its second.
    {"ScalarsInOrderAndConverted",
     "print TestAdd(2, 3), TestDivide(1, 4), TestDivide(7.9, 2), TestAdd(2.9, 1)\n"
     "s$ = \"hello\"\nprint TESTLENGTH(s$), testlength(\"\")\n",
     "5 0.25 3.95 3\n5 0\n"},
    {"VectorRead", "dim v#(2)\nv#(0) = 1 : v#(1) = 2 : v#(2) = 3.5\nprint TestVectorSum(v#)\n", "6.5\n"},
    // m#(i, j) travels as element 4 i + j, translation at 12, 13, 14.
    {"MatrixLayout",
     "dim m#(3, 3)\nm#(3, 0) = 7 : m#(3, 1) = 8 : m#(3, 2) = 9 : m#(1, 2) = 6\n"
     "print TestMatrixElement(m#, 12), TestMatrixElement(m#, 13), TestMatrixElement(m#, 14), "
     "TestMatrixElement(m#, 6), TestMatrixElement(m#, 0)\n",
     "7 8 9 6 0\n"},
    {"LargerMatrixSendsItsCorner",
     "dim m#(5, 5)\nm#(1, 2) = 6 : m#(3, 3) = 15 : m#(4, 4) = 99\n"
     "print TestMatrixElement(m#, 6), TestMatrixElement(m#, 15)\n",
     "6 15\n"},
    {"MatrixWriteBack", "dim m#(3, 3)\nTestFillMatrix(m#, 100)\nprint m#(0, 0), m#(1, 2), m#(3, 2), m#(3, 3)\n",
     "100 106 114 115\n"},
    {"ArrayResultAssigned",
     "m# = TestMakeMatrix(0.5)\nprint m#(0, 1), m#(3, 3)\ndim small#(1, 1)\nsmall# = TestMakeMatrix(1)\n"
     "print small#(3, 0)\nTestMakeMatrix(2)\n",
     "1.5 15.5\n13\n"},
    {"ByReferenceWriteBack", "w# = 0 : r# = 0\nTestSplit(3.25, w#, r#)\nprint w#, r#\n", "3 0.25\n"},
    // Seven arguments, one a variable: more than the call lists on the C++
    // stack.
    {"ManyArgumentsWithAVariable", "t# = 0 : b# = 2\nTestWeigh(1, b#, 3 + 0.5, 0.25, -1, 10, t#)\nprint t#\n",
     "71.5\n"},
    {"UserFunctionsRunByThePlugin",
     "count = 0\nh = TestRaise(\"Tick\", 3)\nprint count, h <> 0, TestRaise(\"TICK\", 1) = h, count\n"
     "function Tick()\n  count = count + 1\nendfunction\n",
     "3 1 1 4\n"},
    // The handler's calls take many more locals than the caller's own, and
    // the plug-in writes into the caller's local array after them.
    {"LocalArrayOutlivesTheEventsOfItsCall",
     "calls = 0\nKeep()\nprint calls\n"
     "function Keep()\n  dim m#(3, 3)\n  TestFillAfterRaise(\"Handler\", m#)\n  print m#(0, 1), m#(3, 3)\nendfunction\n"
     "function Handler()\n  x = Deep(150)\nendfunction\n"
     "function Deep(n)\n  local a, b#, c$, d\n  dim e#(2)\n  calls = calls + 1\n"
     "  if n > 0 then a = Deep(n - 1)\n  return n\nendfunction\n",
     "1 15\n151\n"},
    // The handler's values take the stack above the call's arguments, which
    // the plug-in reads again after it.
    {"ArgumentsOutliveTheEventsOfTheirCall",
     "n$ = \"Bu\"\nh = TestRaise(n$ + \"sy\", 2 * 1)\nprint h > 0, joined$\n"
     "function Busy()\n  joined$ = \"a\" + str$(1 + 2 * (3 + 4 * (5 + 6))) + \"b\" + joined$\nendfunction\n",
     "1 a95ba95b\n"},
    {"NestedEvents",
     "outers = 0 : inners = 0\nx = TestRaise(\"Outer\", 2)\nprint outers, inners\n"
     "function Outer()\n  outers = outers + 1\n  x = TestRaise(\"Inner\", 3)\nendfunction\n"
     "function Inner()\n  inners = inners + TestAdd(1, 0)\nendfunction\n",
     "2 6\n"},
    {"EndInsideAnEvent",
     "x = TestRaise(\"Stop\", 3)\nprint \"not reached\"\nfunction Stop()\n  print \"stopping\"\n  end\nendfunction\n",
     "stopping\n"},
};

// Without the name generator googletest would number the cases, and a failure would have to be
// counted out in the table. The table's structs are copied, but their pointers go on pointing at
// string literals, which last as long as the program.
INSTANTIATE_TEST_SUITE_P(PluginCalls, Calls, testing::ValuesIn(kCallCases),
                         [](const auto& test) { return std::string(test.param.name); });

// One program that must be refused or stopped. A case with status 2 fails before anything runs and
// its message says "error:"; one with status 1 has started running and its message says "run-time
// error:".
struct CallErrorCase {
  const char* name;
  const char* program;
  int status;
  // Just the beginning of standard error. Cases that end after the message line leave the quoted
  // source line and its caret unchecked; ArgumentCount and StringForNumber include them.
  const char* error;
};

// Test logs show a case by its name.
void PrintTo(const CallErrorCase& test, std::ostream* out) { *out << test.name; }

class CallErrors : public testing::TestWithParam<CallErrorCase> {};

// Standard output is not compared here, so the prints in these programs only give the failing
// statement a line number other than 1.
TEST_P(CallErrors, NameTheFunctionAndTheArgument) {
  auto result = RunProgram(GetParam().program);
  EXPECT_EQ(result.status, GetParam().status);
  // Cuts standard error to the length of the expected text before comparing. When less was
  // written, substr returns what there is and the comparison fails normally; the full text is then
  // printed, since the cut one may hide the reason.
  EXPECT_EQ(result.err.substr(0, std::string(GetParam().error).size()), GetParam().error) << result.err;
}

const CallErrorCase kCallErrorCases[] = {
    {"ArgumentCount", "print TestAdd(1)\n", 2,
     "prog.bas:1:7: error: TestAdd takes 2 arguments (integer, integer), but 1 is given\n"
     "    print TestAdd(1)\n          ^\n"},
    {"StringForNumber", "print TestAdd(1, \"2\")\n", 2,
     "prog.bas:1:18: error: argument 2 of TestAdd must be an integer, not a string\n"
     "    print TestAdd(1, \"2\")\n                     ^\n"},
    {"NumberForString", "print TestLength(3.5)\n", 2,
     "prog.bas:1:18: error: argument 1 of TestLength must be a string, not a real\n"},
    {"ExpressionForArray", "print TestVectorSum(3)\n", 2,
     "prog.bas:1:21: error: argument 1 of TestVectorSum must be an array variable of reals with 1 dimension\n"},
    {"ArrayOfOtherRank", "dim m#(3, 3)\nprint TestVectorSum(m#)\n", 2,
     "prog.bas:2:21: error: argument 1 of TestVectorSum must be an array variable of reals with 1 dimension, but m# "
     "is an array of reals with 2 dimensions\n"},
    {"IntegerArray", "dim v(2)\nprint TestVectorSum(v)\n", 2,
     "prog.bas:2:21: error: argument 1 of TestVectorSum must be an array variable of reals with 1 dimension, but v is "
     "an array of integers with 1 dimension\n"},
    {"ByReferenceNeedsAVariable", "r# = 0\nTestSplit(1.5, 2.5, r#)\n", 2,
     "prog.bas:2:16: error: argument 2 of TestSplit must be a real variable, since it is by-reference\n"},
    {"ByReferenceOfOtherType", "TestSplit(1.5, w, r#)\n", 2,
     "prog.bas:1:16: error: argument 2 of TestSplit must be a real variable, but w is an integer variable\n"},
    {"ProcedureAsValue", "dim m#(3, 3)\nx = TestFillMatrix(m#, 1)\n", 2,
     "prog.bas:2:5: error: TestFillMatrix does not return a value\n"},
    {"ArrayResultAsValue", "print TestMakeMatrix(1)\n", 2,
     "prog.bas:1:7: error: TestMakeMatrix returns an array; assign it to an array variable on its own\n"},
    {"ArrayResultIntoScalarArray", "dim v#(2)\nv# = TestMakeMatrix(1)\n", 2,
     "prog.bas:2:1: error: array v# has 1 dimension, not 2\n"},
    {"UserFunctionNamedLikeAPluginOne", "function testadd()\nendfunction\n", 2,
     "prog.bas:1:1: error: 'testadd' is already a plug-in's function\n"},
    // The host never reads or writes past an array's end.
    {"ArrayTooSmallToRead", "dim v#(1)\nprint \"ok\"\nprint TestVectorSum(v#)\nprint \"not reached\"\n", 1,
     "prog.bas:3:7: run-time error: TestVectorSum: argument 1 (v#) holds 2 reals, but TestVectorSum reads 3\n"},
    {"ArrayTooSmallForCount", "dim v#(9)\nprint TestReadMany(v#, 10)\nprint TestReadMany(v#, 11)\n", 1,
     "prog.bas:3:7: run-time error: TestReadMany: argument 1 (v#) holds 10 reals, but TestReadMany reads 11\n"},
    {"MatrixTooSmallToRead", "dim m#(3, 2)\nprint TestMatrixElement(m#, 0)\n", 1,
     "prog.bas:2:7: run-time error: TestMatrixElement: argument 1 (m#) holds 4 by 3 reals, but TestMatrixElement "
     "reads 4 by 4\n"},
    {"MatrixTooSmallToWrite", "dim m#(2, 3)\nTestFillMatrix(m#, 1)\n", 1,
     "prog.bas:2:1: run-time error: TestFillMatrix: argument 1 (m#) holds 3 by 4 reals, but TestFillMatrix writes 4 "
     "by 4\n"},
    // A plug-in that misuses the frame is told how.
    {"ArgumentIndexOutOfRange", "TestMisuse(1)\n", 1,
     "prog.bas:1:1: run-time error: TestMisuse: the plug-in's IntArg asked for argument index 5, but the call has 1 "
     "argument\n"},
    {"WriteBackWithoutType", "TestMisuse(2)\n", 1,
     "prog.bas:1:1: run-time error: TestMisuse: the plug-in wrote into an argument without SetOutType and "
     "SetOutArrayDims or SetOutScalar first\n"},
    {"WriteBackWithWrongType", "TestMisuse(3)\n", 1,
     "prog.bas:1:1: run-time error: TestMisuse: the plug-in began a write-back with the type code 7, not -251\n"},
    {"TextOfAnInteger", "TestMisuse(4)\n", 1,
     "prog.bas:1:1: run-time error: TestMisuse: the plug-in read argument 1 as a string, but it is declared integer\n"},
    {"HandlerThrows", "print 1\nTestMisuse(5)\nprint 2\n", 1,
     "prog.bas:2:1: run-time error: the plug-in's handler let an exception escape: handler broke\n"},
    {"HandlerRunsOutOfMemory", "print 1\nTestMisuse(6)\nprint 2\n", 1,
     "prog.bas:2:1: run-time error: TestMisuse: the plug-in ran out of memory\n"},
};

// The prefix is the same as for the other table; the full names still differ, because the
// fixture's name is part of them.
INSTANTIATE_TEST_SUITE_P(PluginCalls, CallErrors, testing::ValuesIn(kCallErrorCases),
                         [](const auto& test) { return std::string(test.param.name); });

// Names made while the program runs are looked up, and warned of, then.
TEST(UserFunctionLookup, WarnsOnceForANameWithoutAHandler) {
  // The names are joined or held in variables so that they reach TestRaise as run-time values.
  // lower$(m$) asks for the same name in other letters, which has to count as the name already
  // warned of.
  auto result = RunProgram(
      "m$ = \"Miss\" + \"ing\" : t$ = \"Takes\"\n"
      "print TestRaise(m$, 1), TestRaise(lower$(m$), 1), TestRaise(t$, 1)\n"
      "function Takes(n)\nendfunction\n");
  EXPECT_EQ(result.status, 0);
  // Each lookup returns handle 0, for which TestRaise makes no calls; the program itself carries
  // on and ends with status 0.
  EXPECT_EQ(result.out, "0 0 0\n");
  // The whole stream is compared, so a second warning for "missing" would fail here. A function
  // that exists but takes parameters gets a warning of its own.
  EXPECT_EQ(result.err,
            "quarvel: warning: prog.bas:2: TestRaise: no user function named 'Missing'; the event is ignored\n"
            "quarvel: warning: prog.bas:2: TestRaise: user function 'Takes' takes parameters, so it cannot handle an "
            "event; the event is ignored\n");
}

// An error inside a user function that the plug-in runs is kept: the
// plug-in's further calls of user functions do nothing, and the error is
// reported once the plug-in's call has returned.
TEST(ErrorsInsideEvents, AreContainedAndReportedAfterThePluginCall) {
  // The first event sets n to 1, so Fail divides 10 by 1 - 1. TestCountRaise still asks for four
  // more events. Were the second one run, n would be 2, "ran2" would be printed and 10 / 1 would
  // succeed, so the output shows whether the error is really kept.
  auto result = RunProgram(
      "n = 0\nTestCountRaise(\"Handler\", 5)\nprint \"not reached\"\n"
      "function Handler()\n  n = n + 1\n  print \"ran\"; n\n  Fail(n)\n  print \"not after the error\"\nendfunction\n"
      "function Fail(k)\n  print 10 / (k - 1)\nendfunction\n");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "ran1\n");
  EXPECT_EQ(result.err,
            "prog.bas:11:12: run-time error: division by zero\n"
            "      print 10 / (k - 1)\n"
            "               ^\n"
            "  in Fail, called at prog.bas:7\n"
            "  in Handler, run by TestCountRaise at prog.bas:2\n");
}

// TestAdd(1, 1) is 2, so the assertion fails in the first Inner event, two plug-in calls deep.
// Both loops in TestCountRaise keep calling, and neither "outer after" nor a second "outer" or
// "inner" may appear.
TEST(ErrorsInsideEvents, StopFurtherScriptFunctionsOfNestedEvents) {
  // The inner error stops the outer handler's remaining events and calls
  // too: the output ends with the first inner event.
  auto result = RunProgram(
      "TestCountRaise(\"Outer\", 3)\n"
      "function Outer()\n  print \"outer\"\n  TestCountRaise(\"Inner\", 3)\n  print \"outer after\"\nendfunction\n"
      "function Inner()\n  print \"inner\"\n  assert TestAdd(1, 1) = 3, \"inner check\"\nendfunction\n");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "outer\ninner\n");
  // Takes the first line alone; the trace is looked for separately below, so the quoted source
  // between them is left open.
  EXPECT_EQ(result.err.substr(0, result.err.find('\n')), "prog.bas:9:3: run-time error: assertion failed: inner check");
  EXPECT_NE(result.err.find("  in Inner, run by TestCountRaise at prog.bas:4\n"
                            "  in Outer, run by TestCountRaise at prog.bas:1\n"),
            std::string::npos)
      << result.err;
}

// Every level goes through the plug-in and back into the host, so the recursion uses native stack
// as well as the program's own. The depth limit has to count calls made by events too, and end the
// run with an ordinary error before that stack is used up.
TEST(ErrorsInsideEvents, EndlessEventRecursionHitsTheDepthLimit) {
  auto result =
      RunProgram("x = TestRaise(\"Again\", 1)\nfunction Again()\n  x = TestRaise(\"Again\", 1)\nendfunction\n");
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("run-time error: calls nested more than 200 deep in Again"), std::string::npos)
      << result.err;
  EXPECT_NE(result.err.find("  in Again, run by TestRaise at prog.bas:3\n"), std::string::npos);
}

// Events whose plug-in calls take so much stack that the host's would run
// out long before the depth limit: the host stops them with an error.
TEST(ErrorsInsideEvents, EventsThatWouldOverflowTheStackAreRefused) {
  auto result = RunProgram(
      "TestRaiseOnLargeFrame(\"Again\")\nprint \"not reached\"\n"
      "function Again()\n  TestRaiseOnLargeFrame(\"Again\")\nendfunction\n");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_NE(
      result.err.find(
          "prog.bas:4:3: run-time error: calls nested too deeply in TestRaiseOnLargeFrame for the host's stack, "),
      std::string::npos)
      << result.err;
  EXPECT_NE(result.err.find("  in Again, run by TestRaiseOnLargeFrame at prog.bas:4\n"), std::string::npos);
}

}  // namespace
