// The compiler on broken text: every prefix of a program that uses most of
// the language, and token soup, either compiles or stops with a compile
// error that points into the text; nothing crashes or hangs.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "platform/quarvel/checker.h"
#include "platform/quarvel/parser.h"
#include "platform/quarvel/plugins.h"
#include "platform/quarvel/scanner.h"

namespace {

// This text is scanned, parsed and checked but not run, so it need only be valid, not do anything
// useful. It calls plug-in functions and therefore compiles only with the test plug-in loaded. A
// change that makes it invalid fails the prefix test at once, before any prefix is tried.
constexpr const char* kProgram = R"(' Most of the language in one program.
dim m#(3, 3), names$(2)
total = 0 : speed# = 2.5
for i = 0 to 3 step 1
  m#(i, i) = 1.0
next i
while total < 10 and not (speed# > 100)
  total = total + Twice(3) mod 4
wend
if total >= 10 then
  print "big"; total, str$(speed#)
elseif total = 3 then
  print "three"
else
  print -2 ^ 2
end if
TestFillMatrix(m#, 0.5)
w# = 0 : r# = 0
TestSplit(3.25, w#, r#)
m# = TestMakeMatrix(1)
assert TestAdd(1, 2) = 3, "adds"
function Twice(n)
  local k
  k = n * 2
  return k
endfunction
function Name$(i)
  return names$(i) + "x"
endfunction
)";

class Compiler : public testing::Test {
 protected:
  // Runs before each test. A failed ASSERT here makes googletest skip the test's body, so no text
  // is checked against an empty function table.
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(plugins_.Load(TEST_PLUGIN, error)) << error;
  }

  // Compiles the text; a compile error must point at a line of it.
  bool Compiles(const std::string& text) {
    // Stops after the checker; no bytecode is made. Only CompileError is caught, so any other
    // exception leaves this function and fails the test.
    quarvel::SourceFile source("prog.bas", text);
    try {
      quarvel::Program program = quarvel::Parse(quarvel::Scan(source));
      quarvel::Check(program, plugins_.functions());
      return true;
    } catch (const quarvel::CompileError& error) {
      // One more than the newlines, because an error at the end of the text may lie on the empty
      // line after the last one: "dim\n" counts as 2 lines.
      int lines = 1 + static_cast<int>(std::count(text.begin(), text.end(), '\n'));
      EXPECT_GE(error.position().line, 1) << text;
      EXPECT_LE(error.position().line, lines) << text;
      EXPECT_GE(error.position().column, 1) << text;
      return false;
    }
  }

  quarvel::PluginSet plugins_;
};

// The loops, cases, constants, builtins and array parameters.
constexpr const char* kMoreOfTheLanguage = R"(const N = 3
const HALF# = 1 / 2
dim v#(N)
do
  k = k + 1
  if k > 5 then exit do
loop until k >= 10
for i = 0 to N
  select case i \ 2
    case 0, 1 to 2
      v#(i) = rnd()
    case is > 5
      exit for
    case else
      v#(i) = HALF#
  end select
next
print Total#(v#), mid$("abc", 2, 1), format$(pi(), 2), _
  min(1, 2.5)
randomize 7
function Total#(a#())
  global g
  local dim own(1)
  for j = 0 to N : t# = t# + a#(j) : next
  return t# + g
endfunction
)";

// The prefixes run from the empty text to the program less its last character. Which of them
// compile is not fixed; the count of failures guards against a compiler that accepts everything.
TEST_F(Compiler, EveryPrefixOfAProgramCompilesOrPointsAtItsError) {
  for (std::string program : {kProgram, kMoreOfTheLanguage}) {
    ASSERT_TRUE(Compiles(program)) << program;
    int failures = 0;
    for (std::size_t length = 0; length < program.size(); ++length) {
      failures += Compiles(program.substr(0, length)) ? 0 : 1;
    }
    // Most prefixes end inside a block or a statement.
    EXPECT_GT(failures, static_cast<int>(program.size()) / 2);
  }
}

TEST_F(Compiler, TokenSoupNeverCrashes) {
  const std::vector<std::string> vocabulary = {
      "if",   "then",    "else",  "elseif",   "endif",       "end",    "while", "wend",  "for",     "to",
      "step", "next",    "dim",   "function", "endfunction", "return", "local", "print", "assert",  "and",
      "or",   "not",     "mod",   "x",        "y#",          "s$",     "m#",    "Twice", "TestAdd", "TestFillMatrix",
      "sqrt", "(",       ")",     ",",        ";",           ":",      "=",     "<>",    "<",       "+",
      "-",    "*",       "/",     "^",        "1",           "2.5",    "\"t\"", "\n",    "\n",      " ",
      "'c\n", "rem r\n", "\"",    "@",        "99999999999", "exit",   "do",    "loop",  "until",   "select",
      "case", "is",      "const", "global",   "randomize",   "\\",     "_\n",   "mid$",  "instr",   "min",
      "()",   "(,)"};
  // A fixed seed gives the same programs on every run with the same standard library, so a failure
  // can be repeated.
  std::mt19937 random(20261218);
  std::uniform_int_distribution<std::size_t> pick(0, vocabulary.size() - 1);
  std::uniform_int_distribution<int> length(1, 40);
  for (int program = 0; program < 3000; ++program) {
    std::string text;
    // The space after each token keeps neighbours from merging into one word. A newline is listed
    // twice in the vocabulary, which doubles its chance.
    for (int token = length(random); token > 0; --token) text += vocabulary[pick(random)] + " ";
    // The result is ignored, since soup may happen to be valid; the position checks inside
    // Compiles still apply.
    Compiles(text);
  }
}

}  // namespace
