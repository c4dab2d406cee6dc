// The program fuzz target: each input is the text of a BASIC program, run by
// the whole host (scanner to VM) with the real plug-in and physics library,
// under a step budget and a memory budget. A compile error or a run-time
// error is an answer; a crash, a hang, a sanitizer report or an exception
// that escapes the host is a finding.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "host/plugin_interface.h"
#include "platform/quarvel/checker.h"
#include "platform/quarvel/compiler.h"
#include "platform/quarvel/parser.h"
#include "platform/quarvel/plugins.h"
#include "platform/quarvel/scanner.h"
#include "platform/quarvel/vm.h"
#include "plugin/state.h"

// The plug-in's two entry points, linked in.
extern "C" std::int32_t Quarvel_Query(char* description, std::int32_t* major, std::int32_t* minor);
extern "C" quarvel::IDLL_Quarvel_Plugin* Quarvel_Init();

namespace {

// Enough for the physics of a small scene, few enough that an input runs in
// milliseconds.
constexpr std::int64_t kSteps = 20000;
constexpr std::size_t kMemoryBytes = std::size_t{64} << 20;

// Runs one program with a plug-in set of its own; the plug-in's state is
// reset after it, as an unload would, which frees the worlds a program
// leaves alive. (The plug-in is linked in rather than loaded: libFuzzer
// cannot follow a library that is unloaded after each input.)
int RunProgram(const std::uint8_t* data, std::size_t size) {
  quarvel::PluginSet plugins;
  std::string error;
  if (!plugins.AddLinked("Kinetarium", Quarvel_Query, Quarvel_Init, error)) {
    std::fprintf(stderr, "cannot start the plug-in: %s\n", error.c_str());
    std::abort();
  }
  quarvel::SourceFile source("fuzz.bas", std::string(reinterpret_cast<const char*>(data), size));
  quarvel::Program program;
  try {
    program = quarvel::Parse(quarvel::Scan(source));
    quarvel::Check(program, plugins.functions());
  } catch (const quarvel::CompileError&) {
    return 2;
  }
  quarvel::Bytecode bytecode = quarvel::Compile(program, plugins.functions());
  std::ostringstream out;
  std::ostringstream err;
  quarvel::RunLimits limits;
  limits.steps = kSteps;
  limits.memoryBytes = kMemoryBytes;
  quarvel::VirtualMachine machine(bytecode, source, plugins.functions(), out, err, limits);
  plugins.service().target = &machine;
  int status = machine.Run();
  plugins.service().target = nullptr;
  return status;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  int status = RunProgram(data, size);
  kinetarium::Reset();
  if (status < 0 || status > 2) {
    std::fprintf(stderr, "the program ended with status %d\n", status);
    std::abort();
  }
  return 0;
}
