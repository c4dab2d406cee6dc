// The `quarvel` command: run a program, list the plug-ins, list their
// functions.
#pragma once

#include <istream>
#include <ostream>
#include <string>
#include <vector>

namespace quarvel {

// Exit statuses: 0 done, 1 a run-time error, 2 the program or a plug-in
// could not be started (a compile error, a plug-in refused, a bad command).
inline constexpr int kExitRunTimeError = 1;
inline constexpr int kExitCannotStart = 2;

// `arguments` follow the command's name; `run -` reads the program from
// `in`, the standard input unless given.
int RunCommandLine(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);
int RunCommandLine(const std::vector<std::string>& arguments, std::istream& in, std::ostream& out, std::ostream& err);

}  // namespace quarvel
