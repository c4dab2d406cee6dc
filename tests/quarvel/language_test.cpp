// The language: tables of small programs with the output they print, or the
// error they stop with, position and caret included.
#include <gtest/gtest.h>
#include <unistd.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <ostream>
#include <random>
#include <sstream>
#include <vector>

#include "platform/quarvel/checker.h"
#include "platform/quarvel/compiler.h"
#include "platform/quarvel/parser.h"
#include "platform/quarvel/scanner.h"
#include "platform/quarvel/values.h"
#include "platform/quarvel/vm.h"
#include "tests/quarvel/host_fixture.h"

namespace {

using quarvel_testing::RunProgram;

// One program that must finish without any message. A new language feature is usually covered by
// adding a row to kOutputCases, with no new test code.
struct OutputCase {
  const char* name;
  // Functions may stand below the statements that call them. In FunctionsLocalsAndGlobals, Fact
  // changes the main program's count, which reads 6 after Fact(6) has called itself down to 1,
  // while the local x of Shadow leaves the main program's x at 100. Operands are read from left to
  // right: in OperandsReadInOrder, x + Bump() takes x as 1 before Bump raises it to 11, so y is 1
  // + 5 = 6.
  const char* program;
  // Exact to the byte, spaces and line breaks included. A comma in print gives one space and a
  // semicolon gives nothing; either one at the end of a statement holds back the line break. In
  // PrintSeparators the line therefore reads "ab cd " with a space at its end, left by the comma
  // after "d".
  const char* output;
};

// Test logs show a case by its name.
void PrintTo(const OutputCase& test, std::ostream* out) { *out << test.name; }

// Carries no state; its purpose is to tie the test below to the OutputCase table.
class Output : public testing::TestWithParam<OutputCase> {};

// Takes each row through the whole command, from the program's file to its exit status, so a
// failure can lie in any stage from scanner to virtual machine.
TEST_P(Output, PrintsWhatTheProgramComputes) {
  // The default plug-in list loads the test plug-in, which ArraysPassedByReference needs for
  // TestVectorSum, TestFillMatrix and TestMakeMatrix.
  auto result = RunProgram(GetParam().program);
  // Warnings go to the error stream as well, so a row that causes one fails here even if its
  // output is right. NoWarningForOwnVariablesUsedAsSuch rests on this check.
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
  // Reals are compared by their printed text, so these rows also fix how numbers are written: 0.1
  // + 0.2 prints as 0.3, 2.5e-3 as 0.0025 and 1e20 as 1e+20.
  EXPECT_EQ(result.out, GetParam().output);
}

const OutputCase kOutputCases[] = {
    {"Precedence", "print 1 + 2 * 3, (1 + 2) * 3, -2 ^ 2, 2 ^ 3 ^ 2, 2 * 3 mod 4, 10 - 4 - 3\n", "7 9 -4 512 2 3\n"},
    {"ComparisonAndLogic", "print 1 + 2 = 3 and 2 < 1 or 1, not 1 = 2, 3 <> 3, 2 >= 2 and 2 <= 1, not 0 and 0\n",
     "1 1 0 0 0\n"},
    {"LogicShortCircuits", "x = 0\nif x <> 0 and 10 / x > 1 then print \"no\" else print \"safe\"\n", "safe\n"},
    {"DivisionIsRealAndBackslashIsInteger",
     "print 7 / 2, -7 / 2, 1 / 60 > 0, 6 / 3, 7 \\ 2, -7 \\ 2, 7.9 \\ 2, -7.9 \\ 2.9, 2 ^ 0.5 > 1.41, 0.1 + 0.2\n"
     "x# = 7 \\ 2 : print x#, 2 * 7 \\ 2, 7 \\ 2 * 2, 7 \\ 2 mod 2, -2147483648 \\ -1\n",
     "3.5 -3.5 1 2 3 -3 3 -3 1 0.3\n3 7 6 1 -2147483648\n"},
    {"IntegerOverflowWraps",
     "print 2147483647 + 1, -2147483648 - 1, 65536 * 65536, abs(-2147483648), 4294967295, -2147483648 \\ -1\n",
     "-2147483648 2147483647 0 -2147483648 -1 -2147483648\n"},
    {"ConversionsTruncate", "x = 2.9 : y = -2.9 : z# = 7\nprint x, y, z# / 2, int(-2.5), int(2.5), int(1e20)\n",
     "2 -2 3.5 -3 2 2147483647\n"},
    {"Builtins", "print sqrt(16), abs(-3), abs(-2.5), sin(0), cos(0), int(atan2(1, 1) * 1000), tan(0), len(\"four\")\n",
     "4 3 2.5 0 1 785 0 4\n"},
    {"Strings",
     "s$ = \"ab\" + str$(1.5) + str$(-3)\nq$ = \"say \"\"hi\"\"\"\nprint s$; \"|\"; q$, \"a\" < \"b\", \"b\" = \"b\"\n",
     "ab1.5-3|say \"hi\" 1 1\n"},
    {"CaseInsensitiveNamesAndKeywords",
     "Total = 2\nPRINT total + TOTAL\nIF total = 2 THEN Print Twice(TOTAL)\nFUNCTION twice(N)\n  Return n * "
     "2\nEndFunction\n",
     "4\n4\n"},
    {"PrintSeparators", "print \"a\"; \"b\", \"c\";\nprint \"d\",\nprint\nprint 1.5e3, 2.5e-3, 1e20\n",
     "ab cd \n1500 0.0025 1e+20\n"},
    {"IfChains",
     "for i = 1 to 4\n  if i = 1 then\n    print \"one\"\n  elseif i = 2 then\n    print \"two\"\n  elseif i = 3 then\n"
     "    print \"three\"\n  else\n    print \"many\"\n  end if\nnext i\n",
     "one\ntwo\nthree\nmany\n"},
    {"OneLineIf",
     "x = 5\nif x > 3 then print \"big\" : print \"really\" else print \"small\"\nif x < 3 then print \"no\"\n",
     "big\nreally\n"},
    {"Loops",
     "for i = 3 to 1 step -1 : print i; : next\nprint\nfor r# = 0 to 1 step 0.25 : print r#; \" \"; : next r#\nprint\n"
     "n = 0\nwhile n < 3\n  n = n + 1\nwend\nprint n, i, r#\nfor k = 5 to 1\n  print \"never\"\nnext\n",
     "321\n0 0.25 0.5 0.75 1 \n3 0 1.25\n"},
    {"NestedLoopsAndWhileEnd",
     "t = 0\nfor i = 1 to 3\n  for j = i to 3\n    t = t + j\n  next j\nnext i\nwhile t > 10 : t = t - 7 : end "
     "while\nprint t\n",
     "7\n"},
    {"ArraysRowByRow",
     "dim m#(3, 3), v(2), s$(1)\nfor i = 0 to 3\n  for j = 0 to 3\n    m#(i, j) = i * 10 + j\n  next\nnext\n"
     "v(2) = 7 : s$(1) = \"x\"\nprint m#(3, 2), m#(0, 1), v(2), v(0), s$(1); s$(0); \"|\"\n"
     "dim v(5)\nprint v(2), v(5)\n",
     "32 1 7 0 x|\n0 0\n"},
    {"WholeArrayCopy", "dim a#(2), b#(2)\nb#(1) = 4.5\na# = b#\nb#(1) = 0\nprint a#(1), b#(1)\n", "4.5 0\n"},
    {"FunctionsLocalsAndGlobals",
     "count = 0\nx = 100\nprint Fact(6), count, x, Shadow(), x, Greet$(\"Ann\")\n"
     "function Fact(n)\n  count = count + 1\n  if n <= 1 then return 1\n  return n * Fact(n - 1)\nendfunction\n"
     "function Shadow()\n  local x\n  x = 5\n  y = 9\n  return x + y\nendfunction\n"
     "function Greet$(name$)\n  return \"hi \" + name$\nend function\n",
     "720 6 100 14 100 hi Ann\n"},
    {"FunctionsConvertArgumentsAndResults",
     "print Half#(3), Whole(2.75), Nothing(), Nothing$() + \"|\"\nfunction Half#(v#)\n  return v# / 2\nendfunction\n"
     "function Whole(v)\n  return v\nendfunction\nfunction Nothing()\n  return\nendfunction\n"
     "function Nothing$()\nendfunction\n",
     "1.5 2 0 |\n"},
    {"LocalArraysAndGlobalRedim",
     "dim g(1)\nFill()\nprint g(4), LocalSum()\nfunction Fill()\n  dim g(4)\n  g(4) = 8\nendfunction\n"
     "function LocalSum()\n  dim t(2)\n  t(2) = 3\n  return t(2)\nendfunction\n",
     "8 3\n"},
    // Setting the variable past the limit leaves a loop early, with or
    // without a step, however far a real's step can no longer move it.
    {"LoopLeftBySettingItsVariable",
     "for x# = 0 to 10 : x# = 1e9 : next\nfor y# = 0 to 10 step 1 : y# = 1e9 : next\n"
     "for i = 0 to 10 : i = 2147483647 : next\nprint x#, y#, i\nEarly()\nfunction Early()\n  for r# = 0 to 10 step 0.5 "
     ": r# = 1e9 : next\n  for t# = 1 to 10 : t# = t# + 4 : next\n  print r#, t#\nendfunction\n",
     "1e+09 1e+09 2147483647\n1e+09 11\n"},
    {"ExitLeavesTheInnermostLoopOfItsKind",
     "for i = 1 to 10\n  j = 0\n  while 1\n    j = j + 1\n    if j = 3 then exit while\n    if i = 4 then exit for\n  "
     "wend\n  print i; j;\nnext\nprint\nn = 0\ndo\n  n = n + 1\n  if n > 5 then exit do\nloop\nprint n, F(3), F(-1), "
     "G$()\ndo while n > 0 : n = n - 2 : loop\nprint n\ndo until n >= 3 : n = n + 1 : loop\nprint n\ndo : n = n * 2 : "
     "loop while n < 50\nprint n\ndo : n = n - 7 : loop until n < 0\nprint n\nfor k = 1 to 3\n  do\n    for q = 1 to "
     "5\n      if q = 2 then exit do\n    next\n  loop\n  print k; q;\nnext\nprint\nfunction F(x)\n  if x < 0 then "
     "exit function\n  for a = 1 to 10\n    if a = x then return a * 10\n  next\nendfunction\nfunction G$()\n  exit "
     "function\nendfunction\n",
     "132333\n6 30 0 \n0\n3\n96\n-2\n122232\n"},
    // A real loop keeps more on the stack than an integer loop: leaving one
    // by exit or return drops all of it.
    {"RealLoopsLeftByExitAndReturn",
     "t# = 0\nfor i = 1 to 3\n  for x# = 0 to 100 step 0.5\n    if x# > 40 then exit for\n    t# = t# + x#\n  next\n"
     "  for y# = 10 to 0 step -0.25\n    if y# < 5 then exit for\n    t# = t# + y#\n  next\nnext\n"
     "print t#, x#, y#, i, F(7), G#()\nfunction F(k)\n  for r# = 1 to 1000\n    if r# > k then return r# * 2\n"
     "  next\nendfunction\nfunction G#()\n  for a# = 0 to 1 step 0.125\n    for b# = 100 to 120 step 0.5\n"
     "      s# = s# + b#\n    next\n    s# = s# + a#\n  next\n  return s#\nendfunction\n",
     "5332.5 40.5 4.75 4 16 40594.5\n"},
    {"SelectCaseAndConstants",
     "const N = 3\nconst G# = -9.8 * 2\nconst NAME$ = \"box\" + \"es\"\nconst H = N * 2 + 0.9\nconst HALF# = 1 / "
     "2\nfor v = 0 to 12\n  select case v\n    case 1, 2\n      print \"small\";\n    case N to 5, 9\n      print "
     "\"mid\";\n    case is > 10\n      print \"big\";\n    case else\n      print \"other\";\n  end "
     "select\nnext\nprint\nprint N, G#, NAME$, H, HALF#\ns$ = \"kiwi\"\nselect case s$\n  case \"apple\" to "
     "\"banana\"\n    print \"early\"\n  case \"k\" to \"l\", \"zz\"\n    print \"k-word\"\nend select\nx# = "
     "2.5\nselect case x#\n  case 1 to 2: print \"no\"\n  case 2.5: print \"yes\"\nend select\n",
     "othersmallsmallmidmidmidotherotherothermidotherbigbig\n3 -19.6 boxes 6 0.5\nk-word\nyes\n"},
    {"ConstantsInFunctionsAndLoopsLeftFromSelect",
     "const LIMIT = 4\nprint Scaled#(2), Scaled#(9)\nfor i = 1 to 9\n  select case i\n    case LIMIT\n      exit for\n "
     " end select\nnext\nprint i\nfunction Scaled#(v)\n  const FACTOR# = LIMIT / 8\n  if v > LIMIT then exit "
     "function\n  return v * FACTOR#\nendfunction\n",
     "1 0\n4\n"},
    {"LineContinuation",
     "total = 1 + _\n  2 _ ' a comment\n  + 3 _ rem another\n  + 4\nmy_ = 5 : a_b = 6 : print total, my_, a_b _\n  , "
     "\"x _\"\n",
     "10 5 6 x _\n"},
    {"StringAndNumberBuiltins",
     "s$ = \"Hello, World\"\nprint mid$(s$, 8), mid$(s$, 1, 5), mid$(s$, 12, 5), mid$(s$, 13) + \"|\", left$(s$, 5), "
     "right$(s$, 5), left$(s$, 0) + \"|\", right$(s$, 40)\nprint instr(s$, \"o\"), instr(6, s$, \"o\"), instr(s$, "
     "\"z\"), instr(s$, \"\"), instr(20, s$, \"o\")\nprint val(\"12.5kg\"), val(\"  -3\"), val(\"abc\"), val(\"1e3\"), "
     "val(\".5\"), val(\"-\"), chr$(65); chr$(97), asc(\"A\"), asc(\"abc\")\nprint upper$(\"MiXed 1\"), lower$(\"MiXed "
     "1\"), trim$(\"  pad  \") + \"|\", format$(3.14159, 2), format$(2.5, 0), format$(-2.5, 0), format$(1e20, 1), "
     "format$(-0.001, 2), format$(7, 3), str$(0.1)\nprint int(pi() * 10000), exp(0), log(exp(2)), log10(1000), min(3, "
     "2), max(3, 2), min(1.5, 2), max(-1, -0.5)\nprint sgn(-2.5), sgn(0), sgn(3), int(asin(1) * 1000), acos(1), "
     "int(atan(1) * 1000), ceil(1.2), ceil(-1.2), round(2.5), round(-2.5), round(2.4)\nprint isnan(nan()), isnan(1), "
     "isinf(inf()), isinf(-inf()), isinf(1e30), inf(), -inf(), nan(), 1e30 * 1e30 = inf()\nrandomize 42\na# = rnd() : "
     "b# = rnd()\nrandomize 42\nprint a# = rnd(), b# = rnd(), a# <> b#, a# >= 0 and a# < 1\nt# = timer()\nprint t# >= "
     "0 and t# < 5\n",
     "World Hello d | Hello World | Hello, World\n5 9 0 1 0\n12.5 -3 0 1000 0.5 0 Aa 65 97\nMIXED 1 mixed 1 pad| 3.14 "
     "3 -3 100000002004087734272.0 0.00 7.000 0.1\n31415 1 2 3 2 3 1.5 -0.5\n-1 0 1 1570 0 785 2 -1 3 -3 2\n1 0 1 1 0 "
     "inf -inf nan 1\n1 1 1 1\n1\n"},
    {"RandomNumbersFromTheDocumentedGenerator",
     "print rnd(), rnd(), rnd()\nrandomize 1\nprint rnd()\nrandomize -7\nprint rnd(), int(rnd() * 6) + 1\n",
     "0.5665615 0.7457817 0.9710027\n0.5665615\n0.13531137 1\n"},
    {"MinAndMaxKeepTheirArgumentsType",
     "x = min(7, 3) : y# = max(2, 2.5)\nprint x, y#, min(-2147483648, 0), max(nan(), 1) = 1\n",
     "3 2.5 -2147483648 0\n"},
    {"ArraysPassedByReference",
     "dim v#(3), m#(2, 2), n(1)\nfor i = 0 to 3 : v#(i) = i + 0.5 : next\nm#(1, 1) = 4 : m#(2, 2) = 5\nprint "
     "Total#(v#), Trace#(m#), Outer#(v#)\nGrow(n)\nprint n(7)\nprint Own(), Own()\nfunction Total#(values#())\n  for i "
     "= 0 to 3 : t# = t# + values#(i) : next\n  return t#\nendfunction\nfunction Trace#(a#(,))\n  return a#(0, 0) + "
     "a#(1, 1) + a#(2, 2)\nendfunction\nfunction Outer#(w#())\n  w#(0) = 10\n  return "
     "Total#(w#)\nendfunction\nfunction Grow(k())\n  dim k(7)\n  k(7) = 3\nendfunction\nfunction Own()\n  local dim "
     "v#(1)\n  v#(1) = v#(1) + 1\n  return v#(1) + v#(0) * 0\nendfunction\ndim w#(2), f#(3, 3), g#(0, 0)\nw#(0) = 1 : "
     "w#(1) = 2 : w#(2) = 4\nprint Sum#(w#), Filled#(f#), f#(3, 3), Made#(g#), g#(3, 0)\nfunction Sum#(a#())\n  return "
     "TestVectorSum(a#)\nendfunction\nfunction Filled#(m#(,))\n  TestFillMatrix(m#, 0.5)\n  return m#(0, "
     "1)\nendfunction\nfunction Made#(m#(,))\n  m# = TestMakeMatrix(2)\n  return m#(0, 0)\nendfunction\n",
     "8 9 17.5\n3\n1 1\n7 1.5 15.5 2 14\n"},
    {"DimBelowTheFunctionThatUsesIt",
     "function Last(k)\n  return g(k)\nendfunction\ndim g(3)\ng(3) = 9\nprint Last(3)\n", "9\n"},
    {"GlobalNamesTheMainProgramsVariable",
     "Push()\nPush()\nprint Force#(), Shared#()\nfunction Push()\n  global fx#\n  fx# = fx# + 1\n  global total#\n  "
     "total# = total# + 1\nendfunction\nfunction Force#()\n  global fx#\n  fx# = fx# * 2\n  return fx# + "
     "total#\nendfunction\nfunction Shared#()\n  return total#\nendfunction\n",
     "6 2\n"},
    {"NoWarningForOwnVariablesUsedAsSuch",
     "print A(), B(), C()\nfunction A()\n  n = 3\n  return n\nendfunction\nfunction B()\n  local n\n  return n + "
     "1\nendfunction\nfunction C()\n  return k\nendfunction\n",
     "3 1 0\n"},
    {"PrintWholeArraysRowByRow",
     "dim m#(2, 2), v(3), s$(1), e(0)\nfor i = 0 to 2 : for j = 0 to 2 : m#(i, j) = i + j / 10 : next : next\nv(2) = 7 "
     ": s$(0) = \"a\" : s$(1) = \"b\"\nprint m#\nprint v; \"|\"; s$, e\nprint \"end\"\n",
     "0 0.1 0.2\n1 1.1 1.2\n2 2.1 2.2\n0 0 7 0|a b 0\nend\n"},
    // A variable is read before the call on its right changes it.
    {"OperandsReadInOrder",
     "x = 1\ny = x + Bump()\nz# = x * 0.5 + Bump() * x\nprint y, x, z#\n"
     "function Bump()\n  x = x + 10\n  return 5\nendfunction\n",
     "6 21 110.5\n"},
    {"StringJoinsOfVariables",
     "a$ = \"ab\" : e$ = \"\"\nprint a$ + e$; \"|\"; e$ + a$; \"|\"; a$ + a$; \"|\"; e$ + e$; \"|\"; \"x\" + a$; "
     "\"|\"; "
     "Twice$(a$)\nfunction Twice$(t$)\n  local u$\n  u$ = t$ + t$\n  return u$ + t$\nendfunction\n",
     "ab|ab|abab||xab|ababab\n"},
    {"ElementsAtConstantIndices",
     "dim a(3), r#(2)\na(3) = -7 : r#(2) = 2.5\nx = a(3) : y# = r#(2) : z# = a(3)\nprint x, y#, z#\nprint Pick(a), "
     "Last#()\ndim a(5)\na(5) = 9\nprint Pick(a), a(5)\nn = 4 : q# = 1.5 : a(0) = n : r#(0) = q#\nPut(a)\nprint a(0), "
     "a(1), r#(0)\nfunction Pick(k())\n  v = k(3)\n  return v\nendfunction\nfunction Last#()\n  local dim s#(1)\n  "
     "s#(1) = 0.25\n  t# = s#(1)\n  return t#\nendfunction\nfunction Put(k())\n  m = 6\n  k(1) = m\nendfunction\n",
     "-7 2.5 -7\n-7 0.25\n0 9\n4 6 1.5\n"},
    // A function's own array read into and written from its numbers, of
    // both types, before and after dim sizes it again.
    {"LocalElementsAndLocalNumbers",
     "print Own#(3)\nfunction Own#(n)\n  dim a(2), r#(1)\n  x# = 1.25\n  a(2) = n : r#(1) = x#\n  m = a(2) : y# = "
     "r#(1)\n  dim a(5)\n  a(5) = m\n  k = a(5) : z = a(2)\n  return m * 100 + k * 10 + z + y#\nendfunction\n",
     "331.25\n"},
    {"ReturnOfALocal",
     "print Twice(3), Half#(5), Find(7), Find(11), Fact(10)\nfunction Twice(n)\n  m = n * 2\n  return m\nendfunction\n"
     "function Half#(n)\n  h# = n / 2\n  return h#\nendfunction\nfunction Find(k)\n  for i = 1 to 10\n    if i = k "
     "then\n      return i\n    endif\n  next\n  return 0\nendfunction\nfunction Fact(n)\n  if n < 2 then\n    return "
     "n\n  endif\n  p = n * Fact(n - 1)\n  return p\nendfunction\n",
     "6 2.5 7 0 3628800\n"},
    // Each form of operation that ends an assignment, into globals and
    // locals, the variable also an operand; the loop's own variable too;
    // joins of strings into one of the strings joined.
    {"AssignmentsEndingInAnOperation",
     "g = 2 : h# = 0.5\ng = g * 3\nh# = g * h#\nk = g - 1\nprint g, h#, k\nfor i = 1 to 10\n  i = i + 4\n  print "
     "i\nnext\nprint Mix#(4), g, h#\ns$ = \"ab\" : e$ = \"\"\ns$ = s$ + s$ : s$ = s$ + e$ : t$ = e$ + s$\nprint s$; "
     "\"|\"; t$\nfunction Mix#(n)\n  m = n * n\n  r# = m + 0.25\n  r# = r# - h#\n  g = g + n\n  h# = h# * 2\n  return "
     "r#\nendfunction\n",
     "6 3 5\n5\n10\n13.25 10 6\nabab|abab\n"},
    // An operation on the result of one before it, each kind of operand,
    // on top or into a variable, in chains of two to five: integers wrap
    // and reals round at every operation, as when each one stood alone.
    {"OperationsOnTheResultOfAnOperation",
     "g = 7 : k = 3 : h# = 0.5 : b# = 16777216\nprint g + 1 + k, g * k - 2, (g - 1) * k, g + k * 2, (2147483647 - g) "
     "+ 2147483647, g * 65536 * 65536\nprint b# + 1 - 1 = 16777215, h# * 3 * h#, h# - 1 + h#, b# * 3 - b# - b# - b#\n"
     "print Chain#(5), g\nfunction Chain#(n)\n  m = n * 2 + 1 - n\n  g = m + g - 3 + m - n + 1\n  y# = 0.25\n  for "
     "i = 1 to 4\n    x# = x# + i * 0.5 - y#\n  next\n  t# = x# * x# * 0.5\n  s# = b# + y# * 4 - 1\n  return t# - "
     "x# + (s# = 16777215)\nendfunction\n",
     "11 19 18 13 -9 0\n1 0.75 0 0\n5 12\n"},
    {"CommentsAndEnd", "' a comment\nrem another\nprint 1 ' trailing\nREM shouted\nend\nprint 2\n", "1\n"},
};

// Runs the table as tests named like Language/Output.PrintsWhatTheProgramComputes/Precedence, so
// that one row can be picked with a filter. GoogleTest wants these names unique and free of spaces
// and punctuation.
INSTANTIATE_TEST_SUITE_P(Language, Output, testing::ValuesIn(kOutputCases),
                         [](const auto& test) { return std::string(test.param.name); });

// One program that must cause a message. Warnings belong here too, although the program then runs
// to its end.
struct ErrorCase {
  const char* name;
  const char* program;
  // 2 if the program is refused before it runs, 1 if it stops while running, and 0 if there is
  // only a warning. The status also tells at which stage a mistake has to be caught: dividing a
  // string with the backslash is 2, dividing by a zero held in a variable is 1.
  int status;
  // Lines and columns count from 1. When the quoted source line is included, it is indented by
  // four spaces, so the caret stands behind column + 3 spaces: 11 for the error at column 8 of "x
  // = 1 +".
  const char* error;  // the start of what is reported
};

// Test logs show a case by its name.
void PrintTo(const ErrorCase& test, std::ostream* out) { *out << test.name; }

// Keeps the error rows apart from the output rows, since the two tables have different parameter
// types.
class Errors : public testing::TestWithParam<ErrorCase> {};

// Compares the exit status and the start of the error text. What the program printed is not looked
// at here; the RunTimeErrors tests below cover output that comes before an error.
TEST_P(Errors, StopWithPositionAndMessage) {
  auto result = RunProgram(GetParam().program);
  EXPECT_EQ(result.status, GetParam().status);
  // Only as many characters as the row gives are compared, so a row may stop after the message and
  // leave out the quoted line and the caret, or even stop after "prog.bas:1:". On a mismatch the
  // full text is shown.
  EXPECT_EQ(result.err.substr(0, std::string(GetParam().error).size()), GetParam().error) << result.err;
}

const ErrorCase kErrorCases[] = {
    // Compile errors: nothing runs, status 2.
    {"MissingOperand", "print 1\nx = 1 +\n", 2,
     "prog.bas:2:8: error: expected a value, found the end of the line\n    x = 1 +\n           ^\n"},
    {"UnexpectedCharacter", "x = 1 @ 2\n", 2, "prog.bas:1:7: error: unexpected character '@'\n"},
    {"UnterminatedString", "print \"abc\n", 2, "prog.bas:1:7: error: string without closing quote\n"},
    {"IntegerLiteralTooLarge", "x = 4294967296\n", 2, "prog.bas:1:5: error: integer out of range\n"},
    {"BlockWithoutEnd", "for i = 1 to 3\n  print i\n", 2, "prog.bas:1:1: error: 'for' without 'next'\n"},
    {"EndWithoutStart", "x = 1\nendif\n", 2, "prog.bas:2:1: error: 'endif' without a matching start\n"},
    {"WrongNext", "for i = 1 to 2\nnext j\n", 2, "prog.bas:2:6: error: 'next j' closes the loop over i\n"},
    {"KeywordAsName", "dim = 3\n", 2, "prog.bas:1:5: error: expected a variable name, found '='\n"},
    {"KeywordAsVariable", "next = 3\n", 2, "prog.bas:1:1: error: 'next' without a matching start\n"},
    {"KeywordWithSuffix", "print# = 1\n", 2,
     "prog.bas:1:1: error: 'print#' is a keyword and cannot be used as a name\n"},
    {"KeywordWithSuffixAsValue", "x$ = end$\n", 2,
     "prog.bas:1:6: error: 'end$' is a keyword and cannot be used as a name\n"},
    {"InvalidUtf8", "print 1\nprint \"caf\xE9\"\n", 2,
     "prog.bas:2:11: error: the program is not valid UTF-8 (byte 0xE9)\n"},
    {"StringToNumber", "x = \"a\"\n", 2, "prog.bas:1:5: error: cannot give a string to x, which is an integer\n"},
    {"NumberToString", "s$ = 1.5\n", 2, "prog.bas:1:6: error: cannot give a real to s$, which is a string\n"},
    {"MixedPlus", "print \"a\" + 1\n", 2, "prog.bas:1:11: error: '+' needs two numbers or two strings\n"},
    {"MixedComparison", "print \"a\" < 1\n", 2,
     "prog.bas:1:11: error: '<' compares two numbers or two strings, not a number with a string\n"},
    {"StringCondition", "if \"a\" then print 1\n", 2, "prog.bas:1:4: error: a condition must be a number\n"},
    {"WrongIndexCount", "dim a(2)\nprint a(1, 2)\n", 2,
     "prog.bas:2:7: error: array a has 1 dimension, but 2 indices are given\n"},
    {"WholeArrayAsValue", "dim m#(3, 3)\nx# = m# + 1\n", 2,
     "prog.bas:2:6: error: m# is an array; give two indices, as m#(i, j)\n"},
    {"IndexedScalar", "x = 1\nprint x(0)\n", 2,
     "prog.bas:2:7: error: 'x' is neither an array (dim it first) nor a function\n"},
    {"RedimWithOtherRank", "dim a(2)\ndim a(2, 2)\n", 2, "prog.bas:2:5: error: array a has 1 dimension, not 2\n"},
    {"UserArgumentCount", "print Twice(1, 2)\nfunction Twice(n)\n  return n * 2\nendfunction\n", 2,
     "prog.bas:1:7: error: Twice takes 1 argument, but 2 are given\n"},
    {"UserArgumentType", "print Twice(\"x\")\nfunction Twice(n)\n  return n * 2\nendfunction\n", 2,
     "prog.bas:1:13: error: argument 1 of Twice (n) must be an integer, not a string\n"},
    {"ArrayArgumentOfOtherRank", "dim m#(1, 1)\nprint T#(m#)\nfunction T#(v#())\nendfunction\n", 2,
     "prog.bas:2:10: error: argument 1 of T# (v#) must be an array variable of reals with 1 dimension, but m# is an "
     "array of reals with 2 dimensions\n"},
    {"ArrayArgumentOfOtherType", "dim v(2)\nprint T#(v)\nfunction T#(v#())\nendfunction\n", 2,
     "prog.bas:2:10: error: argument 1 of T# (v#) must be an array variable of reals with 1 dimension, but v is an "
     "array of integers with 1 dimension\n"},
    {"ElementForAnArrayParameter", "dim v#(2)\nprint T#(v#(1))\nfunction T#(v#())\nendfunction\n", 2,
     "prog.bas:2:10: error: argument 1 of T# (v#) must be an array variable of reals with 1 dimension\n"},
    {"LocalDimInTheMainProgram", "local dim a(2)\n", 2,
     "prog.bas:1:1: error: 'local dim' is only for arrays inside a function\n"},
    {"LocalDimOfAParameter", "function F(a())\n  local dim a(3)\nendfunction\n", 2,
     "prog.bas:2:13: error: 'a' is already a variable of this function\n"},
    {"ArrayParameterOfThreeDimensions", "function F(a(,,))\nendfunction\n", 2,
     "prog.bas:1:12: error: an array has one or two dimensions\n"},
    {"SplitVariableWarns",
     "Push()\nPush()\nprint Force#(), Shared#()\nfunction Push()\n  fx# = fx# + 1\n  global total#\n  total# = total# "
     "+ 1\nendfunction\nfunction Force#()\n  fx# = 2\n  return fx# + total#\nendfunction\nfunction Shared#()\n  return "
     "total#\nendfunction\n",
     0,
     "prog.bas:5:9: warning: Push reads fx# before assigning it, so it starts as 0 at every call of Push, while Force# "
     "assigns a fx# of its own; to share one variable, declare 'global fx#' in both functions\n      fx# = fx# + 1\n   "
     "         ^\n"},
    {"SplitStringVariableWarns",
     "Note()\nprint Add$()\nfunction Note()\n  text$ = \"x\"\nendfunction\nfunction Add$()\n  return text$ + "
     "\"y\"\nendfunction\n",
     0,
     "prog.bas:7:10: warning: Add$ reads text$ before assigning it, so it starts as \"\" at every call of Add$, while "
     "Note assigns a text$ of its own; to share one variable, declare 'global text$' in both functions\n"},
    {"GlobalInTheMainProgram", "global x\n", 2,
     "prog.bas:1:1: error: 'global' is only for variables inside a function\n"},
    {"GlobalOfAParameter", "function F(x)\n  global x\nendfunction\n", 2,
     "prog.bas:2:10: error: 'x' is a parameter of F\n"},
    {"DimOfAGlobalVariable", "F()\nfunction F()\n  global g\n  dim g(3)\nendfunction\n", 2,
     "prog.bas:4:7: error: 'g' is declared global as a variable; to share an array, dim it in the main program\n"},
    {"LocalAfterGlobal", "function F()\n  global x\n  local x\nendfunction\n", 2,
     "prog.bas:3:9: error: 'x' is already a variable of this function\n"},
    {"DidYouMeanABuiltin", "print sqr(2)\n", 2,
     "prog.bas:1:7: error: 'sqr' is neither an array (dim it first) nor a function; did you mean sqrt?\n"},
    {"DidYouMeanAPluginFunction", "x = testadd(1, 2)\nTestAd(1, 2)\n", 2,
     "prog.bas:2:1: error: 'TestAd' is neither an array (dim it first) nor a function; did you mean TestAdd?\n"},
    {"DidYouMeanAUserFunctionWithLettersSwapped", "print Sacle#(2)\nfunction Scale#(x#)\nendfunction\n", 2,
     "prog.bas:1:7: error: 'Sacle#' is neither an array (dim it first) nor a function; did you mean Scale#?\n"},
    {"DidYouMeanAnArray", "dim heights#(3)\nprint hieghts#(1)\n", 2,
     "prog.bas:2:7: error: 'hieghts#' is neither an array (dim it first) nor a function; did you mean heights#?\n"},
    {"DidYouMeanAProcedureWithoutParentheses", "x = 1\nTestAd\n", 2,
     "prog.bas:2:1: error: 'TestAd' alone is not a statement; did you mean TestAdd?\n"},
    {"NothingCloseEnoughToSuggest", "print xyzzy(1)\n", 2,
     "prog.bas:1:7: error: 'xyzzy' is neither an array (dim it first) nor a function\n    print"},
    {"MisspeltVariableWarns", "total = 5\nprint totl\n", 0,
     "prog.bas:2:7: warning: totl is read but never assigned, so it is always 0; did you mean total?\n    print totl\n "
     "         ^\n"},
    {"VariableOfTheWrongTypeWarns", "speed# = 2.5\nprint speed * 2\n", 0,
     "prog.bas:2:7: warning: speed is read but never assigned, so it is always 0; did you mean speed#?\n"},
    {"MisspeltLocalWarns", "print F()\nfunction F()\n  count = 1\n  return cuont\nendfunction\n", 0,
     "prog.bas:4:10: warning: cuont is read but never assigned, so it is always 0; did you mean count?\n"},
    {"MisspeltHandlerWarnsOnceAtCompileTime",
     "x = TestRaise(\"Tikc\", 1)\nx = TestRaise(\"Tikc\", 1)\nfunction Tick()\nendfunction\n", 0,
     "prog.bas:1:15: warning: TestRaise is given \"Tikc\", but no user function has that name, so the event will run "
     "nothing; did you mean Tick?\n    x = TestRaise(\"Tikc\", 1)\n                  ^\n"},
    {"HandlerThatTakesParametersWarns", "x = TestRaise(\"Takes\", 1)\nfunction Takes(n)\nendfunction\n", 0,
     "prog.bas:1:15: warning: TestRaise is given \"Takes\", but user function Takes takes parameters, so it cannot "
     "handle an event\n"},
    {"FunctionTwice", "function F()\nendfunction\nfunction f()\nendfunction\n", 2,
     "prog.bas:3:1: error: function f is defined twice\n"},
    {"FunctionWithoutEnd", "function F()\n  print 1\n", 2, "prog.bas:1:1: error: function F has no 'endfunction'\n"},
    {"ReturnOutsideFunction", "return 1\n", 2, "prog.bas:1:1: error: 'return' outside a function\n"},
    {"LocalOutsideFunction", "local x\n", 2, "prog.bas:1:1: error: 'local' is only for variables inside a function\n"},
    {"CallWithoutParentheses", "x = sqrt\n", 2, "prog.bas:1:5: error: call sqrt with parentheses: sqrt(...)\n"},
    {"BuiltinArgument", "print len(3)\n", 2,
     "prog.bas:1:11: error: argument 1 of len must be a string, not an integer\n"},
    {"NestedTooDeeply",
     "x = ((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((("
     "((((((((((((1\n",
     2, "prog.bas:1:"},
    {"ExitOutsideItsLoop", "while 1\n  for i = 1 to 2\n    exit do\n  next\nwend\n", 2,
     "prog.bas:3:5: error: 'exit do' outside a do loop\n"},
    {"ExitFunctionInMain", "exit function\n", 2, "prog.bas:1:1: error: 'exit function' outside a function\n"},
    {"ExitWithoutKind", "for i = 1 to 2\n  exit\nnext\n", 2,
     "prog.bas:2:7: error: expected 'for', 'while', 'do' or 'function' after 'exit', found the end of the line\n"},
    {"DoWithTwoConditions", "do while 1\nloop until 0\n", 2,
     "prog.bas:2:6: error: a do loop has its condition at its start or at its end, not both\n"},
    {"DoWithoutLoop", "do\n  print 1\n", 2, "prog.bas:1:1: error: 'do' without 'loop'\n"},
    {"SelectWithoutEnd", "select case 1\n  case 1\n    print 1\n", 2,
     "prog.bas:1:1: error: 'select' without 'end select'\n"},
    {"CaseElseNotLast", "select case 1\n  case else\n  case 1\nend select\n", 2,
     "prog.bas:3:3: error: 'case else' must be the last case\n"},
    {"CaseOfTheWrongKind", "s$ = \"a\"\nselect case s$\n  case \"a\", 2\nend select\n", 2,
     "prog.bas:3:13: error: a case of a string must be a string, not an integer\n"},
    {"ConstantAssigned", "const N = 1\nN = 2\n", 2,
     "prog.bas:2:1: error: 'N' is a constant, which cannot be changed\n"},
    {"ConstantAsLoopVariable", "const N = 1\nfor n = 1 to 2\nnext\n", 2,
     "prog.bas:2:5: error: 'n' is a constant, which cannot be changed\n"},
    {"ConstantOfAVariable", "x = 1\nconst N = x + 1\n", 2,
     "prog.bas:2:11: error: the value of constant N may use only literals and constants defined before it, not 'x'\n"},
    {"ConstantOfALaterConstant", "const A = B\nconst B = 1\n", 2,
     "prog.bas:1:11: error: the value of constant A may use only literals and constants defined before it, not 'B'\n"},
    {"ConstantTwice", "const A = 1\nconst a = 2\n", 2, "prog.bas:2:7: error: constant a is defined twice\n"},
    {"ConstantOfTheWrongType", "const A$ = 1\n", 2,
     "prog.bas:1:12: error: cannot give an integer to A$, which is a string\n"},
    {"ConstantDividedByZero", "const A = 1 \\ 0\n", 2, "prog.bas:1:13: error: division by zero\n"},
    {"ContinuedLineKeepsItsPositions", "print 1 + _\n    2 +\n", 2,
     "prog.bas:2:8: error: expected a value, found the end of the line\n        2 +\n           ^\n"},
    {"ContinuationNeedsASpaceBefore", "x = 1 +_\n2\n", 2,
     "prog.bas:2:1: error: expected a statement, found an integer"},
    // Run-time errors: status 1, after what ran before.
    {"DivisionByZero", "x = 0\nprint 1 / x\n", 1,
     "prog.bas:2:9: run-time error: division by zero\n    print 1 / x\n            ^\n"},
    {"RealDivisionByZero", "print 1.5 / 0\n", 1, "prog.bas:1:11: run-time error: division by zero\n"},
    {"IntegerDivisionByZero", "x = 0\nprint 5 \\ x\n", 1, "prog.bas:2:9: run-time error: division by zero\n"},
    {"IntegerDivisionByAFraction", "print 5 \\ 0.5\n", 1, "prog.bas:1:9: run-time error: division by zero\n"},
    {"IntegerDivisionOfStrings", "print \"a\" \\ 2\n", 2, "prog.bas:1:11: error: '\\' needs two numbers\n"},
    {"ModuloByZero", "x = 0\nprint 5 mod x\n", 1, "prog.bas:2:9: run-time error: division by zero\n"},
    {"IndexOutOfRange", "dim a(3)\ni = 4\na(i) = 1\n", 1,
     "prog.bas:3:3: run-time error: index 4 of a is out of range 0 to 3\n"},
    {"WrittenIndexOutOfRange", "dim m#(3, 3)\nm#(1, 4) = 1\n", 1,
     "prog.bas:2:7: run-time error: index 4 of m# is out of range 0 to 3\n"},
    {"NegativeIndex", "dim m#(3, 3)\nprint m#(1, -1)\n", 1,
     "prog.bas:2:13: run-time error: index -1 of m# is out of range 0 to 3\n"},
    {"ArrayNotSized", "x = q(0)\ndim q(0)\n", 1,
     "prog.bas:1:5: run-time error: array q has no elements yet; give it its size with dim\n"},
    {"ConstantIndexOutOfRange", "F()\nfunction F()\n  dim b(2)\n  y = b(3)\nendfunction\n", 1,
     "prog.bas:4:9: run-time error: index 3 of b is out of range 0 to 2\n      y = b(3)\n            ^\n  in F, called "
     "at prog.bas:1\n"},
    {"ConstantIndexOutOfRangeOfAStore", "F()\nfunction F()\n  dim b(2)\n  y = 1\n  b(3) = y\nendfunction\n", 1,
     "prog.bas:5:5: run-time error: index 3 of b is out of range 0 to 2\n      b(3) = y\n        ^\n  in F, called "
     "at prog.bas:1\n"},
    {"ConstantIndexOfALocalArrayNotSized", "F()\nfunction F()\n  y = q(0)\n  dim q(0)\nendfunction\n", 1,
     "prog.bas:3:7: run-time error: array q has no elements yet; give it its size with dim\n"},
    {"NegativeBound", "n = -1\ndim a(n)\n", 1,
     "prog.bas:2:7: run-time error: an array bound must be 0 or more, not -1\n"},
    {"AssertFails", "x = 2\nassert x = 2, \"fine\"\nassert x = 3, \"x is \" + str$(x)\n", 1,
     "prog.bas:3:1: run-time error: assertion failed: x is 2\n"},
    {"ZeroStep", "s = 0\nfor i = 1 to 2 step s\nnext\n", 1, "prog.bas:2:21: run-time error: the loop's step is 0\n"},
    {"RealStepOfAnIntegerLoop", "for i = 1 to 10 step 0.5\nnext\n", 1,
     "prog.bas:1:22: run-time error: the loop's step 0.5 is 0 as an integer\n"},
    {"RealStepTooSmall", "for x# = 16777216 to 16777300\nnext\n", 1,
     "prog.bas:1:1: run-time error: the loop's step is too small to change x# at 16777216\n"},
    {"SqrtOfNegative", "print sqrt(-1)\n", 1, "prog.bas:1:7: run-time error: sqrt of the negative number -1\n"},
    {"StringTooLong", "s$ = \"ab\"\nfor i = 1 to 40\n  s$ = s$ + s$\nnext\n", 1,
     "prog.bas:3:11: run-time error: the string would be longer than 16777216 characters\n"},
    {"ArrayTooLarge", "dim a(2047, 4096)\n", 1, "prog.bas:1:5: run-time error: array a is too large\n"},
    {"LogOfZero", "print log(0)\n", 1, "prog.bas:1:7: run-time error: log of 0, which is not above 0\n"},
    {"Log10OfANegative", "x# = -1\nprint log10(x#)\n", 1,
     "prog.bas:2:7: run-time error: log10 of -1, which is not above 0\n"},
    {"AsinBeyondOne", "print asin(1.5)\n", 1, "prog.bas:1:7: run-time error: asin of 1.5, which is beyond -1 to 1\n"},
    {"AcosBeyondMinusOne", "print acos(-2)\n", 1,
     "prog.bas:1:7: run-time error: acos of -2, which is beyond -1 to 1\n"},
    {"MidFromZero", "s$ = mid$(\"abc\", 0, 1)\n", 1,
     "prog.bas:1:6: run-time error: mid$ from position 0; positions start at 1\n"},
    {"MidOfANegativeCount", "s$ = mid$(\"abc\", 1, -1)\n", 1,
     "prog.bas:1:6: run-time error: mid$ of a negative count, -1\n"},
    {"InstrFromZero", "print instr(0, \"a\", \"a\")\n", 1,
     "prog.bas:1:7: run-time error: instr from position 0; positions start at 1\n"},
    {"AscOfEmpty", "print asc(\"\")\n", 1, "prog.bas:1:7: run-time error: asc of an empty string\n"},
    {"ChrOutOfRange", "print chr$(0)\n", 1,
     "prog.bas:1:7: run-time error: chr$ of 0, which is not a character code 1 to 127\n"},
    {"FormatWithTooManyDecimals", "print format$(1, 10)\n", 1,
     "prog.bas:1:7: run-time error: format$ with 10 decimals; give 0 to 9\n"},
    {"MidWithOneArgument", "print mid$(\"a\")\n", 2,
     "prog.bas:1:7: error: mid$ takes 2 or 3 arguments, but 1 is given\n"},
    {"PiWithAnArgument", "print pi(1)\n", 2, "prog.bas:1:7: error: pi takes no arguments, but 1 is given\n"},
    {"MinOfAString", "print min(1, \"2\")\n", 2,
     "prog.bas:1:14: error: argument 2 of min must be a number, not a string\n"},
    {"RandomizeWithAString", "randomize \"x\"\n", 2, "prog.bas:1:11: error: the seed must be a number\n"},
    {"EndlessRecursion", "print Down(1)\nfunction Down(n)\n  return Down(n + 1)\nendfunction\n", 1,
     "prog.bas:3:10: run-time error: calls nested more than 200 deep in Down"},
};

// The names have to be unique within this table only, because the suite's name, Errors, is part of
// the full test name.
INSTANTIATE_TEST_SUITE_P(Language, Errors, testing::ValuesIn(kErrorCases),
                         [](const auto& test) { return std::string(test.param.name); });

// Long chains of operators are bounded like nesting, so that no program can
// exhaust the host's stack; a long but reasonable one runs.
TEST(Limits, LongExpressions) {
  // Builds a sum of the given number of ones: chain(3) is "print 1 + 1 + 1" and a line break. The
  // result equals the number of terms, which makes the expected output easy to tell.
  auto chain = [](int terms) {
    std::string program = "print 1";
    for (int i = 1; i < terms; ++i) program += " + 1";
    return program + "\n";
  };
  // 900 terms are joined by 899 additions and must still compile and run. Lowering the compiler's
  // bound below that breaks programs this test promises to accept.
  auto fine = RunProgram(chain(900));
  EXPECT_EQ(fine.out, "900\n");
  // Status 2 shows that the chain is refused while compiling, before any of it is evaluated.
  auto tooLong = RunProgram(chain(5000));
  EXPECT_EQ(tooLong.status, 2);
  // The position is left out of the check, so the bound may move between 900 and 5000 terms
  // without a change here.
  EXPECT_NE(tooLong.err.find("error: expression too long or nested too deeply"), std::string::npos) << tooLong.err;
}

TEST(Encoding, NulByteIsRefusedWithItsPosition) {
  // The length has to be given, since a string made from the literal alone would end at the NUL.
  // The count is 8 for the first line, then x, the NUL, four characters of " = 2" and the line
  // break, 15 in all.
  auto result = RunProgram(std::string("print 1\nx\0 = 2\n", 15));
  EXPECT_EQ(result.status, 2);
  // The NUL is the second character of the second line, hence 2:2.
  EXPECT_EQ(result.err.rfind("prog.bas:2:2: error: the program holds a NUL byte\n", 0), 0u) << result.err;
  // The print on the first line is valid, yet nothing may appear: the whole text is checked before
  // any of it runs.
  EXPECT_EQ(result.out, "");
}

// Script calls and expressions run on the VM's own stacks: the deepest
// recursion allowed, each level inside a long sum, needs no more C++ stack
// than a single call.
TEST(Limits, DeepRecursionThroughLongExpressions) {
  // The recursive call stands first in the sum, so all 170 additions of a level are still to be
  // done while the deeper levels run.
  std::string sum = "Down(n - 1)";
  for (int i = 0; i < 170; ++i) sum += " + 1";
  // Down(198) calls itself down to Down(0), 199 calls nested in one another, which stays just
  // under the limit of 200 that EndlessRecursion runs into.
  auto result =
      RunProgram("print Down(198)\nfunction Down(n)\n  if n = 0 then return 0\n  return " + sum + "\nendfunction\n");
  EXPECT_EQ(result.err, "");
  // Each level from 198 down to 1 adds 170 and level 0 returns 0, so the result is 198 * 170 =
  // 33660. A level lost or run twice would change it.
  EXPECT_EQ(result.out, std::to_string(198 * 170) + "\n");
}

// Strings and arrays share one budget: many copies of a large string, each
// within the string limit, end in an error at the statement that would
// pass it. What a function's local array took is given back when it ends.
TEST(Limits, MemoryBudgetOfStringsAndArrays) {
  // These runs need an option that RunProgram does not pass, so the test writes its own file and
  // calls RunCommand directly.
  std::string path = testing::TempDir() + "quarvel_memory_" + std::to_string(getpid()) + ".bas";
  struct Case {
    const char* program;
    int status;
    const char* output;
    const char* error;
  };
  // The budget is 64 MiB. In the first program s$ doubles to 16 MiB; with two copies the strings
  // hold 48 MiB, and a third would fill the budget with characters alone, leaving nothing for the
  // array itself. In the second, an array of 4000001 four-byte reals takes about 16 million bytes,
  // so four fit and the fifth does not. In the third, a hundred such arrays would need about 1.6
  // billion bytes, so it finishes only if each call gives its array back.
  const Case cases[] = {
      {"s$ = \"x\"\nfor i = 1 to 24 : s$ = s$ + s$ : next\ndim c$(10000)\nfor i = 0 to 10000\n  c$(i) = s$\n"
       "  print i\nnext\n",
       1, "0\n1\n",
       "prog.bas:5:3: run-time error: out of memory: the program's strings and arrays would take more "
       "than 67108864 bytes (see --memory-limit)\n"},
      {"dim a#(4000000)\ndim b#(4000000)\ndim c#(4000000)\ndim d#(4000000)\ndim e#(4000000)\n", 1, "",
       "prog.bas:5:5: run-time error: out of memory"},
      {"for i = 1 to 100\n  x = Fill()\nnext\nprint \"done\"\nfunction Fill()\n  dim t#(4000000)\nendfunction\n", 0,
       "done\n", ""},
  };
  for (const Case& test : cases) {
    std::ofstream(path) << test.program;
    // The limit comes before the path and the plug-in after it, so the run also shows that options
    // may stand on either side of the program.
    auto result = quarvel_testing::RunCommand({"run", "--memory-limit", "64M", path, "--plugin", TEST_PLUGIN});
    EXPECT_EQ(result.status, test.status) << test.program;
    EXPECT_EQ(result.out, test.output) << test.program;
    std::string error = result.err;
    // RunCommand leaves the real path in its messages, unlike RunProgram, so it is exchanged here.
    // Only a message that begins with the path is changed.
    if (error.rfind(path, 0) == 0) error.replace(0, path.size(), "prog.bas");
    // A prefix is compared, which lets the second case stop at "out of memory". An empty expected
    // error matches any text, so the third case rests on its status and output.
    EXPECT_EQ(error.substr(0, std::string(test.error).size()), test.error) << result.err;
  }
  std::remove(path.c_str());
  // The file is already gone at this point. The complaint must still be about the size, so the
  // option's value has to be checked before the program is read.
  EXPECT_EQ(quarvel_testing::RunCommand({"run", "--memory-limit", "lots", path})
                .err.rfind("quarvel: --memory-limit needs a size in bytes, such as 512M or 2G\n", 0),
            0u);
}

TEST(Listing, ShowsTheBytecodeWithoutRunningTheProgram) {
  std::string path = testing::TempDir() + "quarvel_listing_" + std::to_string(getpid()) + ".bas";
  {
    std::ofstream file(path);
    file << "print Twice(4)\nfunction Twice(n)\n  return n * 2\nendfunction\n"
         << "function Nudge#(x#, y#)\n  local dim w#(1)\n  w#(1) = y#\n  x# = x# + 0.5 - y#\n  y# = w#(1)\n  return "
            "x#\nendfunction\n";
  }
  auto result = quarvel_testing::RunCommand({"run", "--listing", path, "--plugin", TEST_PLUGIN});
  std::remove(path.c_str());
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out.find("8\n"), std::string::npos) << "the program ran";
  for (const char* expected :
       {"main (", "CallUser", "Twice", "function Twice (1 parameter, 1 local", "MultiplyInteger", "Return",
        "AddRealLocal            local 0 (x#), then SubtractRealLocal local 1 (y#), into local 0 (x#)\n",
        "StoreOwnRealElement     local 2 (w#)(1) = local 1 (y#)\n",
        "LoadOwnRealElement      local 1 (y#) = local 2 (w#)(1)\n"}) {
    EXPECT_NE(result.out.find(expected), std::string::npos) << expected << "\n" << result.out;
  }
}

// The whole error text is compared: position, quoted line, caret, then one line per active user
// function with the innermost first.
TEST(RunTimeErrors, ReportATraceOfTheUserFunctionsAndKeepEarlierOutput) {
  auto result = RunProgram(
      "print \"before\"\nOuter()\nprint \"after\"\n"
      "function Outer()\n  Inner(0)\nendfunction\n"
      "function Inner(d)\n  print 1 / d\nendfunction\n");
  EXPECT_EQ(result.status, 1);
  // "before" was printed ahead of the failure and must not be lost, while "after" must be missing,
  // because the error ends the whole program and not just the function.
  EXPECT_EQ(result.out, "before\n");
  EXPECT_EQ(result.err,
            "prog.bas:8:11: run-time error: division by zero\n"
            "      print 1 / d\n"
            "              ^\n"
            "  in Inner, called at prog.bas:5\n"
            "  in Outer, called at prog.bas:2\n");
}

TEST(RunTimeErrors, ShortenTheTraceOfADeepRecursion) {
  // Down has no case that ends it, so the run stops at the limit on nested calls with a full stack
  // to report.
  auto result = RunProgram("print Down(1)\nfunction Down(n)\n  return Down(n + 1)\nendfunction\n");
  EXPECT_EQ(result.status, 1);
  // The remaining calls are summed up in one line. The number 192 depends on both the nesting
  // limit and how many calls the trace spells out, so changing either one changes it.
  EXPECT_NE(result.err.find("  in Down, called at prog.bas:3\n  ... and 192 more\n"), std::string::npos) << result.err;
}

// Errors are reported together, each with its caret: syntax errors, the
// parser going on at the next line, or once the program parses, the errors
// of types and names, up to 20.
TEST(Diagnostics, SeveralErrorsAtOnce) {
  auto syntax = RunProgram("x = 1 +\nfor i = 1 to 3\n  y = (2\nnext\nprint 1\n");
  EXPECT_EQ(syntax.status, 2);
  // Comparing the full text proves that no follow-up errors appear, such as a complaint about the
  // loop after its damaged body.
  EXPECT_EQ(syntax.err,
            "prog.bas:1:8: error: expected a value, found the end of the line\n    x = 1 +\n           ^\n"
            "prog.bas:3:9: error: expected ')', found the end of the line\n      y = (2\n            ^\n");
  // This program parses, so the check of types and names gets its turn. A syntax error in it would
  // keep these three messages from being reported.
  auto types = RunProgram("print \"a\" + 1\nz$ = 5\nfor i = 1 to 2\n  w = \"s\"\nnext\nprint 1\n");
  EXPECT_EQ(types.status, 2);
  // The last statement is correct, but a program with any error must not run at all.
  EXPECT_EQ(types.out, "");
  EXPECT_EQ(types.err,
            "prog.bas:1:11: error: '+' needs two numbers or two strings\n    print \"a\" + 1\n              ^\n"
            "prog.bas:2:6: error: cannot give an integer to z$, which is a string\n    z$ = 5\n         ^\n"
            "prog.bas:4:7: error: cannot give a string to w, which is an integer\n      w = \"s\"\n          ^\n");
  // Builds 25 lines with one independent mistake each, five more than are shown: joining a string
  // and a number with '+', as in x = "s" + 1.
  std::string many;
  for (int i = 1; i <= 25; ++i) many += "x = \"s\" + " + std::to_string(i) + "\n";
  auto capped = RunProgram(many);
  std::size_t shown = 0;
  // Counts the messages by the text between position and message. The closing note about more
  // errors does not contain it, so it is not counted as one.
  for (std::size_t at = capped.err.find(": error: "); at != std::string::npos;
       at = capped.err.find(": error: ", at + 1)) {
    ++shown;
  }
  EXPECT_EQ(shown, 20u);
  EXPECT_NE(capped.err.find("prog.bas:20:9: error:"), std::string::npos);
  EXPECT_NE(capped.err.find("quarvel: more errors follow; the first 20 are shown\n"), std::string::npos);
}

// Runs a program with the script functions of `table` under a budget of
// 1000 steps: its status, and what it reported.
int RunWithThousandSteps(const std::string& text, const quarvel::FunctionTable& table, std::string& reported) {
  quarvel::SourceFile source("prog.bas", text);
  quarvel::Program program = quarvel::Parse(quarvel::Scan(source));
  quarvel::Check(program, table);
  quarvel::Bytecode bytecode = quarvel::Compile(program, table);
  std::ostringstream out;
  std::ostringstream err;
  quarvel::RunLimits limits;
  limits.steps = 1000;
  quarvel::VirtualMachine machine(bytecode, source, table, out, err, limits);
  int status = machine.Run();
  reported = err.str();
  return status;
}

constexpr const char* kOutOfSteps = "the program ran more than 1000 loop passes and calls";

// A host that runs untrusted programs bounds them by loop passes: every
// kind of endless loop ends at the budget with a run-time error.
TEST(Limits, EveryKindOfLoopCountsAgainstTheStepBudget) {
  const char* loops[] = {
      "while 1\nwend\n",
      "do\nloop\n",
      "do while 1\nloop\n",
      "do until 0\nloop\n",
      "do\nloop while 1\n",
      "do\nloop until 0\n",
      "for i = 1 to 2\n  i = 1\nnext\n",
      "for k = 1 to 2\n  do : exit do : loop\n  k = 1\nnext\n",
      "for x# = 1 to 2\n  x# = 1\nnext\n",
      "for x# = 2 to 1 step -0.5\n  x# = 2\nnext\n",
      "for x# = 100 to 200 step 0.5\n  if x# > 150 then x# = 100\nnext\n",
  };
  quarvel::FunctionTable none;
  for (const char* loop : loops) {
    std::string reported;
    EXPECT_EQ(RunWithThousandSteps(loop, none, reported), 1) << loop;
    EXPECT_NE(reported.find(kOutOfSteps), std::string::npos) << loop << reported;
  }
}

// Plug-in calls count too: a loop pass that makes a hundred of them (a
// hundred worlds, say) takes a hundred and one steps of the budget.
int pokes = 0;
void Poke(quarvel::CallFrame&) { ++pokes; }

TEST(Limits, PluginCallsCountAgainstTheStepBudget) {
  quarvel::FunctionTable table;
  quarvel::FunctionDeclaration poke;
  poke.name = "Poke";
  poke.lowerName = "poke";
  poke.handler = Poke;
  table.Add(poke);
  std::string text = "while 1\n";
  for (int i = 0; i < 100; ++i) text += "  Poke()\n";
  text += "wend\n";
  pokes = 0;
  std::string reported;
  EXPECT_EQ(RunWithThousandSteps(text, table, reported), 1);
  EXPECT_NE(reported.find("prog.bas:"), std::string::npos) << reported;
  EXPECT_NE(reported.find(kOutOfSteps), std::string::npos) << reported;
  EXPECT_LT(pokes, 1000);
  EXPECT_GT(pokes, 900);
}

// A real for loop against the same loop written out in C++ floats: the
// passes, the value that ends the loop, and the sum of the values the body
// saw. The loops start, end and turn in every kind of place: across zero,
// across binades, up and down, with steps that are not a power of two,
// with a body that moves the variable, in the main program and in a
// function; then many drawn at random.
struct RealLoop {
  float start;
  float last;
  float step;
  float moved = 0.0f;  // what the body adds to the variable
};

std::string RealLiteral(float value) {
  char text[64];
  auto end = std::to_chars(text, text + sizeof text, std::fabs(value), std::chars_format::fixed).ptr;
  std::string literal(text, end);
  if (literal.find('.') == std::string::npos) literal += ".0";
  return (value < 0 ? "-" : "") + literal;
}

// The loop as the language defines it, or nothing when its step would stop
// moving the variable.
std::string Expected(const RealLoop& loop) {
  auto within = [&](float value) { return loop.step > 0 ? value <= loop.last : value >= loop.last; };
  int passes = 0;
  float sum = 0.0f;
  float x = loop.start;
  while (within(x)) {
    ++passes;
    sum = sum + x;
    x = x + loop.moved;
    float previous = x;
    x = x + loop.step;
    if (within(x) && x == previous) return "";
  }
  return std::to_string(passes) + " " + quarvel::FormatReal(x) + " " + quarvel::FormatReal(sum) + "\n";
}

std::string LoopText(const RealLoop& loop, const char* variable) {
  std::string text = "  n = 0 : s# = 0\n  for " + std::string(variable) + " = " + RealLiteral(loop.start) + " to " +
                     RealLiteral(loop.last) + " step " + RealLiteral(loop.step) + "\n    n = n + 1 : s# = s# + " +
                     variable + "\n";
  if (loop.moved != 0.0f)
    text += "    " + std::string(variable) + " = " + variable + " + " + RealLiteral(loop.moved) + "\n";
  return text + "  next\n  print n; \" \"; " + variable + "; \" \"; s#\n";
}

void ExpectLoopsAsInFloats(const std::vector<RealLoop>& loops) {
  std::string main;
  std::string function = "function InFunction()\n";
  std::string expected;
  for (const RealLoop& loop : loops) {
    std::string line = Expected(loop);
    ASSERT_NE(line, "") << "the step of " << RealLiteral(loop.step) << " stops at " << RealLiteral(loop.start);
    main += LoopText(loop, "x#");
    function += LoopText(loop, "y#");
    expected += line;
  }
  auto result = RunProgram(main + "InFunction()\n" + function + "endfunction\n");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, expected + expected);
}

TEST(RealLoops, PassAsFloatAdditionDoes) {
  ExpectLoopsAsInFloats({
      {1, 10000, 1},
      {0, 10, 0.1f},
      {10, 0, -0.1f},
      {-3, 3, 0.25f},
      {-2.5f, 2.5f, 0.1f},
      {3, -3, -0.3f},
      {-100, -1, 0.7f},
      {-1, -100, -0.7f},
      {1, 100, 0.5f},
      {1, 99.9f, 0.5f},
      {0.001f, 1, 0.001f},
      {1e-5f, 1e-3f, 1e-6f},
      {1000000, 1001000, 0.5f},
      {8388000, 8388700, 0.75f},
      {16777218, 16777400, 3},
      {16777216, 16777000, -1.5f},
      {1, 1000, 37},
      {1, 1e30f, 1e29f},
      {0.75f, 0.75f, 1},
      {2, 1, 1},
      {0, 10, 0.5f, 0.25f},
      {1, 300, 1, 3},
      {100, 0, -0.3f, 0.1f},
      // Limits a few units from where a pass lands, on either side of it;
      // steps with a fraction of a unit that rounds differently in the
      // finer binade below.
      {3, 3 - 3999 * 0x1p-22f, -0x1p-20f},
      {-3, -3 + 3999 * 0x1p-22f, 0x1p-20f},
      {1, 1 + 3999 * 0x1p-21f, 0x1p-19f},
      {-1, -1 - 3999 * 0x1p-21f, -0x1p-19f},
      {1 + 20 * 0x1p-23f, 0.99999f, -1.375f * 0x1p-23f},
      {-1 - 20 * 0x1p-23f, -0.99999f, 1.375f * 0x1p-23f},
      {2 - 20 * 0x1p-23f, 2.00001f, 1.375f * 0x1p-23f},
  });
}

TEST(RealLoops, PassAsFloatAdditionDoesForLoopsDrawnAtRandom) {
  std::mt19937 random(20270105);
  std::uniform_real_distribution<float> mantissa(1.0f, 2.0f);
  std::uniform_int_distribution<int> magnitude(-12, 22);
  std::uniform_int_distribution<int> fineness(1, 14);
  std::uniform_int_distribution<int> passes(1, 1500);
  std::vector<RealLoop> loops;
  while (loops.size() < 60) {
    float start = std::ldexp(mantissa(random), magnitude(random)) * (random() % 3 == 0 ? -1.0f : 1.0f);
    float step = std::fabs(start) * std::ldexp(mantissa(random), -fineness(random)) * (random() % 2 ? -1.0f : 1.0f);
    auto last = static_cast<float>(double{start} + double{step} * passes(random) + double{step} * 0.5 * (random() % 3));
    RealLoop loop{start, last, step};
    if (Expected(loop).empty()) continue;
    loops.push_back(loop);
  }
  ExpectLoopsAsInFloats(loops);
}

}  // namespace
