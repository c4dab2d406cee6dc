// The entry point of the `quarvel` command.
#include <iostream>

#include "platform/quarvel/cli.h"

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  return quarvel::RunCommandLine(arguments, std::cout, std::cerr);
}
