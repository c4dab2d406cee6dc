// The entry point of the `quarvel` command.
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "platform/quarvel/cli.h"

int main(int argc, char** argv) {
  // The C++ run-time sets memory aside as it starts, to raise exceptions
  // from when the heap is exhausted; when even that could not be had, an
  // out-of-memory error would end in a crash. So the host refuses to start
  // without that much memory to spare.
  constexpr std::size_t kStartingMargin = std::size_t{128} << 10;
  void* volatile margin = std::malloc(kStartingMargin);
  if (!margin) {
    std::fputs("quarvel: out of memory\n", stderr);
    return quarvel::kExitCannotStart;
  }
  std::free(margin);
  std::vector<std::string> arguments(argv + 1, argv + argc);
  return quarvel::RunCommandLine(arguments, std::cout, std::cerr);
}
