// Buffered output and a stop: whatever way a run ends, everything the
// program printed reaches the terminal before the message that ends it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <ostream>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "platform/quarvel/checker.h"
#include "platform/quarvel/cli.h"
#include "platform/quarvel/compiler.h"
#include "platform/quarvel/parser.h"
#include "platform/quarvel/plugins.h"
#include "platform/quarvel/scanner.h"
#include "platform/quarvel/vm.h"

namespace {

// Standard output and standard error on one terminal, as a process has
// them when both go to one file: output waits in a buffer until it is
// flushed or the buffer fills, errors are written at once.
class Terminal {
 public:
  std::string screen;
  std::ostream out{&buffered_};
  std::ostream err{&direct_};

 private:
  class Buffered final : public std::streambuf {
   public:
    explicit Buffered(std::string& screen) : screen_(screen) {}

   protected:
    int_type overflow(int_type c) override {
      if (c != traits_type::eof()) Put(static_cast<char>(c));
      return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char* text, std::streamsize count) override {
      for (std::streamsize i = 0; i < count; ++i) Put(text[i]);
      return count;
    }
    int sync() override {
      screen_ += waiting_;
      waiting_.clear();
      return 0;
    }

   private:
    static constexpr std::size_t kSize = 4096;
    void Put(char c) {
      waiting_ += c;
      if (waiting_.size() == kSize) sync();
    }
    std::string& screen_;
    std::string waiting_;
  };

  class Direct final : public std::streambuf {
   public:
    explicit Direct(std::string& screen) : screen_(screen) {}

   protected:
    int_type overflow(int_type c) override {
      if (c != traits_type::eof()) screen_ += static_cast<char>(c);
      return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char* text, std::streamsize count) override {
      screen_.append(text, static_cast<std::size_t>(count));
      return count;
    }

   private:
    std::string& screen_;
  };

  Buffered buffered_{screen};
  Direct direct_{screen};
};

constexpr const char* kLine = "0123456789abcdefghijklmnopqrstuvwxyz0123456789";

// Prints kLine so many times and then "last", then ends as the tail says.
std::string Program(int lines, const std::string& tail) {
  return "for i = 1 to " + std::to_string(lines) + "\n  print \"" + kLine + "\"\nnext\nprint \"last\"\n" + tail;
}

std::string Printed(int lines) {
  std::string printed;
  for (int i = 0; i < lines; ++i) printed += std::string(kLine) + "\n";
  return printed + "last\n";
}

// Runs through the command line with the test plug-in and the arguments
// given after the program's path.
int RunCommandLine(const std::string& program, const std::vector<std::string>& options, Terminal& terminal) {
  std::string path = testing::TempDir() + "quarvel_output_" + std::to_string(getpid()) + ".bas";
  {
    std::ofstream file(path, std::ios::binary);
    file << program;
  }
  std::vector<std::string> arguments = {"run", path, "--plugin", TEST_PLUGIN};
  arguments.insert(arguments.end(), options.begin(), options.end());
  std::istringstream in;
  int status = quarvel::RunCommandLine(arguments, in, terminal.out, terminal.err);
  std::remove(path.c_str());
  return status;
}

// Runs as a host that bounds programs by loop passes and calls.
int RunWithSteps(const std::string& text, std::int64_t steps, Terminal& terminal) {
  quarvel::FunctionTable none;
  quarvel::SourceFile source("prog.bas", text);
  quarvel::Program program = quarvel::Parse(quarvel::Scan(source));
  quarvel::Check(program, none);
  quarvel::Bytecode bytecode = quarvel::Compile(program, none);
  quarvel::RunLimits limits;
  limits.steps = steps;
  quarvel::VirtualMachine machine(bytecode, source, none, terminal.out, terminal.err, limits);
  return machine.Run();
}

TEST(Output, EverythingPrintedComesBeforeTheMessageThatEndsTheRun) {
  struct Case {
    const char* stop;
    std::string tail;
    std::vector<std::string> options;  // empty and steps > 0: run with a step budget
    std::int64_t steps;
    int status;
    const char* message;  // what standard error holds after the output, or nothing
  };
  const Case cases[] = {
      {"a run-time error", "x = 0\nprint 1 / x\n", {}, 0, 1, "run-time error: division by zero"},
      {"out of memory",
       "s$ = \"x\"\nwhile 1\n  s$ = s$ + s$\nwend\n",
       {"--memory-limit", "64K"},
       0,
       1,
       "run-time error: out of memory"},
      {"a step budget", "while 1\nwend\n", {}, 100000, 1, "run-time error: the program ran more than 100000"},
      {"an error in an event handler",
       "n = TestRaise(\"Fail\", 1)\nfunction Fail()\n  x = 0\n  print 1 / x\nendfunction\n",
       {},
       0,
       1,
       "run-time error: division by zero"},
      {"end", "end\nprint \"not reached\"\n", {}, 0, 0, ""},
  };
  // A little output stays in the buffer; more has filled it many times.
  for (int lines : {1, 3000}) {
    for (const Case& test : cases) {
      SCOPED_TRACE(std::string(test.stop) + " after " + std::to_string(lines) + " lines");
      Terminal terminal;
      std::string program = Program(lines, test.tail);
      int status = test.steps > 0 ? RunWithSteps(program, test.steps, terminal)
                                  : RunCommandLine(program, test.options, terminal);
      EXPECT_EQ(status, test.status);
      std::string printed = Printed(lines);
      ASSERT_GE(terminal.screen.size(), printed.size()) << terminal.screen.substr(0, 200);
      EXPECT_EQ(terminal.screen.substr(0, printed.size()), printed);
      std::string after = terminal.screen.substr(printed.size());
      if (*test.message) {
        EXPECT_NE(after.find(test.message), std::string::npos) << after;
      } else {
        EXPECT_EQ(after, "");
      }
    }
  }
}

}  // namespace
