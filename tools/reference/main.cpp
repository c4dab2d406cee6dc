// Writes the reference page of the script functions, or with --signatures
// the list of their signatures, to the file named.
#include <fstream>
#include <iostream>
#include <string_view>

#include "tools/reference/function_reference.h"

int main(int argc, char** argv) {
  bool signatures = argc == 3 && std::string_view(argv[1]) == "--signatures";
  if (argc != 2 && !signatures) {
    std::cerr << "usage: kinetarium_reference [--signatures] OUTPUT\n";
    return 2;
  }
  const char* path = argv[argc - 1];
  std::ofstream out(path, std::ios::binary);
  out << (signatures ? kinetarium::FunctionSignatures() : kinetarium::FunctionReference());
  if (!out) {
    std::cerr << "kinetarium_reference: cannot write " << path << "\n";
    return 1;
  }
  return 0;
}
