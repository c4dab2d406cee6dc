// Runs the quarvel command in-process, on a program given as text, with
// the test plug-in loaded.
#pragma once

#include <string>
#include <vector>

namespace quarvel_testing {

struct RunResult {
  int status = 0;
  std::string out;
  std::string err;
};

// The command line after `quarvel`, with `input` as its standard input.
RunResult RunCommand(const std::vector<std::string>& arguments, const std::string& input = "");

// Writes the program to a file and runs it with the test plug-in, or with
// the plug-ins given. Messages name the file "prog.bas".
RunResult RunProgram(const std::string& program, const std::vector<std::string>& plugins = {TEST_PLUGIN});

}  // namespace quarvel_testing
