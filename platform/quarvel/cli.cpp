// The `quarvel` command line.
#include "platform/quarvel/cli.h"

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <new>

#include "platform/quarvel/checker.h"
#include "platform/quarvel/compiler.h"
#include "platform/quarvel/disassembler.h"
#include "platform/quarvel/includes.h"
#include "platform/quarvel/parser.h"
#include "platform/quarvel/plugins.h"
#include "platform/quarvel/program_thread.h"
#include "platform/quarvel/scanner.h"
#include "platform/quarvel/vm.h"

namespace quarvel {
namespace {

// Turns the command-line arguments into one action and an exit status. RunCommandLine guards
// RunCommand against running out of memory; RunCommand answers help and version itself and has
// ParseCommand fill a Command for the rest. RunProgram then reads the source, loads the plug-ins,
// scans, parses, checks and compiles, and hands the bytecode to the virtual machine, while the two
// listing commands load the plug-ins and print what these declare. Results go to `out`, failures
// and warnings to `err`.
constexpr const char* kUsage =
    "usage: quarvel run [--listing] [--memory-limit SIZE] PROGRAM.bas|- [--plugin PATH]...\n"
    "       quarvel plugins [--plugin PATH]...\n"
    "       quarvel functions [--plugin PATH]...\n"
    "Without --plugin, the Kinetarium plug-in beside quarvel is loaded.\n"
    "--listing prints the program's bytecode instead of running it.\n"
    "--memory-limit caps the program's strings and arrays (1G unless given; K, M, G suffixes).\n"
    "quarvel --help tells more.\n";

// The version of quarvel and of its BASIC.
constexpr const char* kVersion = "quarvel 1.1\n";

constexpr const char* kHelp =
    "quarvel: compiles BASIC programs to bytecode and runs them with plug-ins such as Kinetarium.\n"
    "\n"
    "Commands:\n"
    "  run PROGRAM.bas     compile the program and run it; PROGRAM.bas may be - for standard input\n"
    "  plugins             list the loaded plug-ins: description, version, interface level\n"
    "  functions           list every plug-in function with its parameters\n"
    "  --help, -h, help    show this text\n"
    "  --version           show quarvel's version\n"
    "\n"
    "Options:\n"
    "  --plugin PATH       load this plug-in (again for more); without it, the Kinetarium plug-in\n"
    "                      beside quarvel is loaded\n"
    "  --listing           (run) print the program's bytecode instead of running it\n"
    "  --memory-limit SIZE (run) cap the program's strings and arrays: bytes, or with K, M or G;\n"
    "                      1G unless given\n"
    "\n"
    "Exit status:\n"
    "  0  the program ended (or the command was done)\n"
    "  1  the program stopped with a run-time error\n"
    "  2  the program or a plug-in could not start: a compile error, a plug-in refused, a bad\n"
    "     command line\n"
    "\n"
    "The language is described in docs/language.md, the plug-in's functions in docs/functions.md.\n";

// What ParseCommand makes of the arguments. Once parsing has succeeded, `plugins` has at least one
// path; memoryLimit is in bytes, 1073741824 unless the option changes it.
struct Command {
  std::string name;
  std::vector<std::string> operands;
  std::vector<std::string> plugins;
  bool listing = false;
  std::size_t memoryLimit = std::size_t{1} << 30;
};

// A size in bytes, with an optional K, M or G suffix (binary), or 0.
std::size_t ParseSize(const std::string& text) {
  std::size_t digits = 0;
  std::size_t value = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
    // Room is kept for a last digit of 9, so that value * 10 + 9 still fits. A number too large
    // gives 0, which the caller takes as a bad size.
    if (value > (SIZE_MAX - 9) / 10) return 0;
    value = value * 10 + static_cast<std::size_t>(text[digits++] - '0');
  }
  // At least one digit, and at most one character after the digits: `10KB` has two digits in four
  // characters, and 4 > 3 refuses it.
  if (digits == 0 || text.size() > digits + 1) return 0;
  int shift = 0;
  if (text.size() == digits + 1) {
    char suffix = static_cast<char>(std::toupper(static_cast<unsigned char>(text[digits])));
    shift = suffix == 'K' ? 10 : suffix == 'M' ? 20 : suffix == 'G' ? 30 : -1;
    if (shift < 0) return 0;
  }
  // Refused when the shift would push bits out at the top. `512M` gives value 512 and shift 20,
  // hence 536870912; without a suffix the shift is 0 and the number stands as written.
  if (value > (SIZE_MAX >> shift)) return 0;
  return value << shift;
}

bool ParseCommand(const std::vector<std::string>& arguments, Command& command, std::string& error) {
  if (arguments.empty()) {
    error = "no command given";
    return false;
  }
  command.name = arguments[0];
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    if (arguments[i] == "--plugin") {
      if (i + 1 == arguments.size()) {
        error = "--plugin needs a path";
        return false;
      }
      command.plugins.push_back(arguments[++i]);
    } else if (arguments[i] == "--listing") {
      command.listing = true;
    } else if (arguments[i] == "--memory-limit") {
      command.memoryLimit = i + 1 < arguments.size() ? ParseSize(arguments[++i]) : 0;
      if (command.memoryLimit == 0) {
        error = "--memory-limit needs a size in bytes, such as 512M or 2G";
        return false;
      }
    } else if (arguments[i].rfind("--", 0) == 0) {
      error = "unknown option " + arguments[i];
      return false;
    } else {
      command.operands.push_back(arguments[i]);
    }
  }
  if (command.plugins.empty()) command.plugins.push_back(DefaultPluginPath());
  std::size_t wanted = command.name == "run" ? 1 : 0;
  if (command.name != "run" && command.name != "plugins" && command.name != "functions") {
    error = "unknown command " + command.name;
    return false;
  }
  if (command.listing && command.name != "run") {
    error = "--listing is an option of run";
    return false;
  }
  if (command.operands.size() != wanted) {
    error = wanted ? "run needs one program" : command.name + " takes no program";
    return false;
  }
  return true;
}

// The C++ stack a program runs on, and what a plug-in call must find left
// of it to start: room for the call, the events it raises, their own
// plug-in calls up to the next check, and for reporting an error. An event
// nested in a plug-in call takes up to about 1.7 KB of stack built with
// optimisation, 5.6 KB without and 8 KB with AddressSanitizer (an update
// stepping a world inside a force handler); the rest of a program a few
// tens of KB. So kMaxCallDepth events fit with room to spare, a plug-in's
// calls have what the main thread of a Windows program has, and a plug-in
// that takes far more per event is stopped by the reserve rather than
// overflowing the stack.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUARVEL_ADDRESS_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(QUARVEL_ADDRESS_SANITIZED)
constexpr std::size_t kProgramStackBytes = std::size_t{8} << 20;
#elif defined(__OPTIMIZE__)
constexpr std::size_t kProgramStackBytes = std::size_t{2} << 20;
#else
constexpr std::size_t kProgramStackBytes = std::size_t{4} << 20;
#endif
constexpr std::size_t kStackReserve = kProgramStackBytes / 8;

// Points the plug-ins' events at the machine while it runs.
class EventTarget {
 public:
  EventTarget(UserFunctionForwarder& service, VirtualMachine& machine) : service_(service) {
    service_.target = &machine;
  }
  EventTarget(const EventTarget&) = delete;
  EventTarget& operator=(const EventTarget&) = delete;
  ~EventTarget() { service_.target = nullptr; }

 private:
  UserFunctionForwarder& service_;
};

// Loads in the order of the command line and stops at the first plug-in that fails, with its
// message on `err`.
bool LoadAll(PluginSet& plugins, const Command& command, std::ostream& err) {
  for (const std::string& path : command.plugins) {
    std::string error;
    if (!plugins.Load(path, error)) {
      err << "quarvel: " << error << "\n";
      return false;
    }
  }
  return true;
}

int RunProgram(const Command& command, std::istream& in, std::ostream& out, std::ostream& err) {
  // `-` is the standard input, named so in messages; the files it
  // includes are found from the current directory.
  bool standardInput = command.operands[0] == "-";
  const std::string path = standardInput ? "(standard input)" : command.operands[0];
  std::string text;
  std::string failure;
  if (!(standardInput ? ReadProgramStream(in, path, text, failure) : ReadProgramFile(path, text, failure))) {
    err << "quarvel: " << failure << "\n";
    return kExitCannotStart;
  }
  SourceFile source(path, std::move(text));

  PluginSet plugins;
  if (!LoadAll(plugins, command, err)) return kExitCannotStart;
  Program program;
  try {
    program = Parse(ScanProgram(source));
    for (const Diagnostic& warning : Check(program, plugins.functions())) {
      err << FormatDiagnostic(source, warning.position, "warning", warning.message);
    }
  } catch (const CompileErrors& errors) {
    for (const Diagnostic& error : errors.errors())
      err << FormatDiagnostic(source, error.position, "error", error.message);
    if (errors.more()) {
      err << "quarvel: more errors follow; the first " << CompileErrors::kMaxErrors << " are shown\n";
    }
    return kExitCannotStart;
  } catch (const CompileError& error) {
    err << FormatDiagnostic(source, error.position(), "error", error.what());
    return kExitCannotStart;
  }
  Bytecode bytecode = Compile(program, plugins.functions());
  if (command.listing) {
    out << Disassemble(bytecode, plugins.functions());
    return 0;
  }
  // The program, with the plug-in calls it makes and the events they
  // raise, runs on a stack of its own, which cannot run out of address
  // space halfway; what fails inside is raised again here.
  int status = 0;
  std::exception_ptr escaped;
  auto run = [&](std::uintptr_t lowestStackAddress) {
    try {
      RunLimits limits;
      limits.memoryBytes = command.memoryLimit;
      limits.stackFloor = lowestStackAddress + kStackReserve;
      VirtualMachine machine(bytecode, source, plugins.functions(), out, err, limits);
      EventTarget target(plugins.service(), machine);
      status = machine.Run();
    } catch (...) {
      escaped = std::current_exception();
    }
  };
  if (!RunOnCommittedStack(kProgramStackBytes, run)) {
    err << "quarvel: out of memory: there is no thread with a stack of " << (kProgramStackBytes >> 10)
        << " KiB for the program\n";
    return kExitCannotStart;
  }
  if (escaped) std::rethrow_exception(escaped);
  return status;
}

}  // namespace

int RunCommand(const std::vector<std::string>& arguments, std::istream& in, std::ostream& out, std::ostream& err);

int RunCommandLine(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
  return RunCommandLine(arguments, std::cin, out, err);
}

int RunCommandLine(const std::vector<std::string>& arguments, std::istream& in, std::ostream& out, std::ostream& err) {
  // What the run-time errors of a program do not cover (reading, compiling,
  // loading) still ends with a message when memory runs out.
  try {
    return RunCommand(arguments, in, out, err);
  } catch (const std::bad_alloc&) {
    // What the program has printed so far goes out ahead of the message.
    out.flush();
    err << "quarvel: out of memory\n";
    return kExitRunTimeError;
  }
}

int RunCommand(const std::vector<std::string>& arguments, std::istream& in, std::ostream& out, std::ostream& err) {
  // These words count only when they stand alone: `help run` goes on to ParseCommand and is
  // refused as an unknown command.
  if (arguments.size() == 1 && (arguments[0] == "--help" || arguments[0] == "-h" || arguments[0] == "help")) {
    out << kHelp;
    return 0;
  }
  if (arguments.size() == 1 && arguments[0] == "--version") {
    out << kVersion;
    return 0;
  }
  Command command;
  std::string error;
  if (!ParseCommand(arguments, command, error)) {
    err << "quarvel: " << error << "\n" << kUsage;
    return kExitCannotStart;
  }
  if (command.name == "run") return RunProgram(command, in, out, err);
  PluginSet plugins;
  if (!LoadAll(plugins, command, err)) return kExitCannotStart;
  if (command.name == "plugins") {
    for (const LoadedPlugin& plugin : plugins.plugins()) {
      std::size_t count = 0;
      for (const FunctionDeclaration& function : plugins.functions().functions())
        count += function.plugin == plugin.path;
      out << plugin.path << ": \"" << plugin.description << "\", version " << plugin.major << "." << plugin.minor
          << ", interface level " << plugin.level << ", " << count << " functions\n";
    }
  } else {
    for (const FunctionDeclaration& function : plugins.functions().functions()) out << Signature(function) << "\n";
  }
  return 0;
}

}  // namespace quarvel
