// The in-process runner of the host's tests.
#include "tests/quarvel/host_fixture.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "platform/quarvel/cli.h"

namespace quarvel_testing {
namespace {

// The search goes on behind the inserted text, so a replacement that contains the searched text
// cannot make the loop endless.
void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

RunResult RunCommand(const std::vector<std::string>& arguments, const std::string& input) {
  std::istringstream in(input);
  std::ostringstream out;
  std::ostringstream err;
  RunResult result;
  result.status = quarvel::RunCommandLine(arguments, in, out, err);
  result.out = out.str();
  result.err = err.str();
  return result;
}

RunResult RunProgram(const std::string& program, const std::vector<std::string>& plugins) {
  // The process id keeps test processes that run side by side from writing over each other's
  // program. Within one process the path is the same at each call.
  std::string path = testing::TempDir() + "quarvel_test_" + std::to_string(getpid()) + ".bas";
  {
    // The block closes the file, and so flushes it, before the command reads it. Binary mode keeps
    // the program's bytes as given.
    std::ofstream file(path, std::ios::binary);
    file << program;
  }
  std::vector<std::string> arguments = {"run", path};
  for (const std::string& plugin : plugins) {
    arguments.push_back("--plugin");
    arguments.push_back(plugin);
  }
  RunResult result = RunCommand(arguments);
  std::remove(path.c_str());
  // The real path differs from run to run, so expected messages can only hold a fixed name.
  ReplaceAll(result.err, path, "prog.bas");
  return result;
}

}  // namespace quarvel_testing
