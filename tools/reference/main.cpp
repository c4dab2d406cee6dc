// Writes the reference page of the script functions to the file named.
#include <fstream>
#include <iostream>

#include "tools/reference/function_reference.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: kinetarium_reference OUTPUT.md\n";
    return 2;
  }
  std::ofstream out(argv[1], std::ios::binary);
  out << kinetarium::FunctionReference();
  if (!out) {
    std::cerr << "kinetarium_reference: cannot write " << argv[1] << "\n";
    return 1;
  }
  return 0;
}
