// Loading plug-ins and checking what they declare.
#include "platform/quarvel/plugins.h"

#include <cctype>
#include <cstring>

#include "platform/quarvel/checker.h"
#include "platform/quarvel/library_loader.h"
#include "platform/quarvel/parser.h"
#include "platform/quarvel/vm.h"

namespace quarvel {
namespace {

// Runs one operation of a plug-in; an exception it lets out is stopped here,
// at the boundary, and becomes the fault that refuses the plug-in.
template <typename Operation>
bool Guarded(const char* operation, std::string& fault, Operation run) {
  // The result says only whether the call ran to its end. What the operation itself returned comes
  // back through variables its lambda captures, so callers check those separately. `fault` is
  // written only when something was thrown.
  try {
    run();
    return true;
  } catch (const std::exception& exception) {
    fault = std::string("let an exception escape from ") + operation + ": " + exception.what();
  } catch (...) {
    // A plug-in may throw any type, an int for example, which has no what() text to quote. Without
    // this branch such a value would pass through the host.
    fault = std::string("let an exception escape from ") + operation + ", of a type that is not std::exception";
  }
  return false;
}

// Accepts a letter or `_` followed by letters, digits or `_`: `move_2` passes, `2move` and `move$`
// do not. A null pointer is refused before it is read, and an empty name fails because its first
// character is the NUL. The casts matter because the <cctype> functions are undefined for negative
// char values.
bool IsValidName(const char* name) {
  if (!name || !(std::isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_')) return false;
  for (const char* c = name; *c; ++c) {
    if (!std::isalnum(static_cast<unsigned char>(*c)) && *c != '_') return false;
  }
  return true;
}

// The registry a plug-in declares its functions with. It keeps the first
// fault it sees; the plug-in is refused if there is one.
class Registry final : public FunctionRegistry {
 public:
  // The table is the one the whole PluginSet shares, so declarations land in it at once, before
  // the plug-in is accepted. Start has to take them out again if the plug-in fails.
  Registry(FunctionTable& table, UserFunctionService& service, std::string plugin)
      : table_(table), service_(service), plugin_(std::move(plugin)), firstNew_(table.functions().size()) {}

  void DeclareProcedure(const char* name, ScriptHandler handler) override {
    Declare(name, handler, DeclarationKind::kProcedure, kParamInteger, 0);
  }
  void DeclareFunction(const char* name, ScriptHandler handler, std::int32_t resultType) override {
    // Codes are checked here, before Declare, so a function with a bad result type does not enter
    // the table.
    if (resultType != kParamInteger && resultType != kParamReal) {
      return Fault("function " + Shown(name) + " has the result type code " + std::to_string(resultType) +
                   "; a result is 0 (integer) or 1 (real)");
    }
    Declare(name, handler, DeclarationKind::kFunction, resultType, 0);
  }
  void DeclareArrayFunction(const char* name, ScriptHandler handler, std::int32_t elementType,
                            std::int32_t dimensionCount) override {
    if (elementType != kParamReal) {
      return Fault("array function " + Shown(name) + " has the element type code " + std::to_string(elementType) +
                   "; array elements are 1 (real)");
    }
    if (dimensionCount != 1 && dimensionCount != 2) {
      return Fault("array function " + Shown(name) + " has " + std::to_string(dimensionCount) +
                   " dimensions; an array has 1 or 2");
    }
    Declare(name, handler, DeclarationKind::kArrayFunction, elementType, dimensionCount);
  }
  void DeclareParam(std::int32_t type) override {
    if (type != kParamInteger && type != kParamReal && type != kParamString) {
      return Fault("a parameter" + Of() + " has the unknown type code " + std::to_string(type));
    }
    // Dimension count 0 marks a plain value. Array parameters carry 1 or 2, and
    // MarkParamByReference tells the two apart by this number.
    AddParameter({type, 0, false});
  }
  void DeclareArrayParam(std::int32_t elementType, std::int32_t dimensionCount) override {
    if (elementType != kParamReal) {
      return Fault("an array parameter" + Of() + " has the element type code " + std::to_string(elementType) +
                   "; array elements are 1 (real)");
    }
    if (dimensionCount != 1 && dimensionCount != 2) {
      return Fault("an array parameter" + Of() + " has " + std::to_string(dimensionCount) +
                   " dimensions; an array has 1 or 2");
    }
    AddParameter({elementType, dimensionCount, false});
  }
  void MarkParamByReference() override {
    // The mark applies to the parameter declared last, so it has to follow that parameter
    // directly. Declaring a real and then calling this sets the flag on that real; calling it
    // right after a function's own declaration is a fault.
    if (!current_ || current_->parameters.empty()) {
      return Fault("MarkParamByReference came before any parameter" + Of());
    }
    ParameterDeclaration& parameter = current_->parameters.back();
    if (parameter.dimensions > 0 || parameter.type != kParamReal) {
      return Fault("parameter " + std::to_string(current_->parameters.size()) + Of() +
                   " is marked by-reference, but only a real can be");
    }
    parameter.byReference = true;
  }
  void* FetchInterface(const char* name, std::int32_t major, std::int32_t minor) override {
    // Name and both version numbers must match exactly; a request for another minor version gets
    // null as well.
    if (name && std::strcmp(name, kUserFunctionServiceName) == 0 && major == kUserFunctionServiceMajor &&
        minor == kUserFunctionServiceMinor) {
      // The pointer converted to void* is that of the UserFunctionService base, not of the
      // forwarder class, so the receiver has to cast it back to exactly that base type.
      return &service_;
    }
    return nullptr;
  }

  const std::string& error() const { return error_; }

 private:
  static std::string Shown(const char* name) {
    if (!name) return "(null)";
    std::string text = "'";
    text += name;
    text += '\'';
    return text;
  }
  std::string Of() const { return current_ ? " of " + current_->name : ""; }

  void Fault(const std::string& message) {
    // One mistake tends to cause more: parameters that follow a refused function are reported as
    // having no function. Keeping the first message shows the cause instead of its consequences.
    if (error_.empty()) error_ = message;
  }

  // All three kinds of function end here. The checks run from the name itself to its clashes, and
  // the table is touched only after the last of them.
  void Declare(const char* name, ScriptHandler handler, DeclarationKind kind, std::int32_t resultType,
               std::int32_t resultDimensions) {
    // Cleared first, so that if this declaration is refused, the parameters after it are not added
    // to the previous function.
    current_ = nullptr;
    if (!IsValidName(name))
      return Fault("a function is declared with the name " + Shown(name) + ", which is not a name");
    if (!handler) return Fault("function " + Shown(name) + " is declared without a handler");
    // Safe to read as text only because IsValidName has already turned null away. Checks and
    // lookup use the lower-case form, so `Spin` and `SPIN` count as the same name.
    std::string lower = Lower(name);
    // Programs could never call it: the word means something else in BASIC.
    if (IsKeyword(lower) || IsBuiltinName(lower)) {
      return Fault("function " + Shown(name) + " has the name of a BASIC " +
                   (IsKeyword(lower) ? "keyword" : "builtin function"));
    }
    int existing = table_.Find(lower);
    if (existing >= 0) {
      const FunctionDeclaration& other = table_.functions()[static_cast<std::size_t>(existing)];
      // The index shows whose function it clashes with. If five functions were present when this
      // registry was made, index 3 belongs to an earlier plug-in, which is named, while index 6
      // means this plug-in declared the name twice.
      return Fault("function " + Shown(name) + " is declared twice" +
                   (static_cast<std::size_t>(existing) < firstNew_ ? " (it is already declared by " + other.plugin + ")"
                                                                   : std::string()));
    }
    FunctionDeclaration function;
    function.name = name;
    function.lowerName = lower;
    function.handler = handler;
    function.kind = kind;
    function.resultType = resultType;
    function.resultDimensions = resultDimensions;
    function.plugin = plugin_;
    table_.Add(std::move(function));
    // Taken from the table, not from the local object, which has just been moved from. Later
    // parameters must reach the stored declaration.
    current_ = &table_.Last();
  }

  void AddParameter(ParameterDeclaration parameter) {
    if (!current_) return Fault("a parameter is declared before any function, or after a faulty one");
    current_->parameters.push_back(parameter);
  }

  FunctionTable& table_;
  UserFunctionService& service_;
  std::string plugin_;
  // Size of the table when registration began; lower indexes belong to plug-ins loaded earlier.
  std::size_t firstNew_;
  // The function that parameters are added to, or null when there is none to receive them.
  FunctionDeclaration* current_ = nullptr;
  std::string error_;
};

}  // namespace

std::int32_t UserFunctionForwarder::FindUserFunction(const char* name) {
  // Until a target is set the answer is 0, so a plug-in may hold this service from registration on
  // without a virtual machine behind it.
  return target ? target->FindUserFunction(name) : 0;
}

void UserFunctionForwarder::CallUserFunction(std::int32_t handle) {
  if (target) target->CallUserFunction(handle);
}

// Two passes are needed: Release runs code that lives in the library, and one plug-in's release
// may still touch another that is loaded. Exceptions are swallowed, because one leaving a
// destructor would end the process.
PluginSet::~PluginSet() {
  // Every object is released before any library is unloaded.
  for (auto plugin = plugins_.rbegin(); plugin != plugins_.rend(); ++plugin) {
    std::string ignored;
    Guarded("Release", ignored, [&] { plugin->object->Release(); });
  }
  // A plug-in frees what it keeps when it is unloaded, so a leak checker
  // that looks at exit sees whatever it failed to free.
  for (auto plugin = plugins_.rbegin(); plugin != plugins_.rend(); ++plugin) {
    // Plug-ins added through AddLinked have a null library and nothing to unload.
    if (plugin->library) CloseLibrary(plugin->library);
  }
}

bool PluginSet::Load(const std::string& path, std::string& error) {
  std::string prefix = "plug-in " + path + ": ";
  // Every symbol bound now, so that a missing one is an error here and not
  // a crash in the middle of a program.
  std::string reason;
  void* library = OpenLibrary(path, reason);
  if (!library) {
    error = prefix + "cannot be loaded: " + reason;
    return false;
  }
  // A missing entry point is not handled here: Start tests both pointers and reports which one is
  // absent. From the call on, Start also owns the library handle and closes it on failure.
  auto query = reinterpret_cast<QuarvelQueryFunction>(FindLibraryFunction(library, kQuarvelQueryName));
  auto init = reinterpret_cast<QuarvelInitFunction>(FindLibraryFunction(library, kQuarvelInitName));
  return Start(path, library, query, init, error);
}

bool PluginSet::AddLinked(const std::string& name, QuarvelQueryFunction query, QuarvelInitFunction init,
                          std::string& error) {
  return Start(name, nullptr, query, init, error);
}

// Takes a plug-in through its steps in a fixed order: query, init, RegisterFunctions, Prepare.
// Failures before an object exists need only the library closed; later ones must also undo the
// declarations and release the object.
bool PluginSet::Start(const std::string& path, void* library, QuarvelQueryFunction query, QuarvelInitFunction init,
                      std::string& error) {
  std::string prefix = "plug-in " + path + ": ";
  // Closes the library, so it must be the last step of a failure: after it, neither the object nor
  // a declared handler may be used.
  auto fail = [&](const std::string& message) {
    error = prefix + message;
    if (library) CloseLibrary(library);
    return false;
  };
  if (!query) return fail(std::string("has no entry point ") + kQuarvelQueryName);
  if (!init) return fail(std::string("has no entry point ") + kQuarvelInitName);

  LoadedPlugin plugin;
  plugin.path = path;
  plugin.library = library;
  // Room to spare: the plug-in writes at least 12 bytes, and a NUL at the
  // end is kept whatever it writes.
  char description[256] = {};
  std::string fault;
  if (!Guarded(kQuarvelQueryName, fault, [&] { plugin.level = query(description, &plugin.major, &plugin.minor); })) {
    return fail(fault);
  }
  description[sizeof description - 1] = '\0';
  plugin.description = description;
  if (!Guarded(kQuarvelInitName, fault, [&] { plugin.object = init(); })) return fail(fault);
  if (!plugin.object) return fail(std::string(kQuarvelInitName) + " returned no plug-in object");

  std::size_t before = functions_.functions().size();
  Registry registry(functions_, service_, path);
  bool registered = false;
  // A recorded fault refuses the plug-in even if RegisterFunctions returned true. If it returned
  // false without a recorded fault, the plug-in is asked for its own explanation; an exception
  // there becomes the fault instead.
  if (Guarded("RegisterFunctions", fault, [&] { registered = plugin.object->RegisterFunctions(registry); })) {
    fault = registry.error();
    if (!registered && fault.empty()) {
      char text[1024] = {};
      if (Guarded("CopyErrorText", fault, [&] { plugin.object->CopyErrorText(text); })) {
        text[sizeof text - 1] = '\0';
        fault = std::string("refused to register its functions") + (text[0] ? ": " + std::string(text) : "");
      }
    } else if (!fault.empty()) {
      fault = "declares something malformed: " + fault;
    }
  }
  bool ready = false;
  // Prepare is skipped once anything has failed. If it throws, Guarded returns false and its
  // message stays; the text below is used only when Prepare returned normally with false.
  if (fault.empty() && Guarded("Prepare", fault, [&] { ready = plugin.object->Prepare(); }) && !ready) {
    fault = "is not ready to run (Prepare returned false)";
  }
  if (!fault.empty()) {
    // The plug-in's declarations are dropped with it.
    FunctionTable kept;
    // The table is rebuilt from its first `before` entries. With five functions before and three
    // added by this plug-in, the five are copied and the three vanish, along with their handlers
    // into a library about to be closed.
    for (std::size_t i = 0; i < before; ++i) kept.Add(functions_.functions()[i]);
    functions_ = std::move(kept);
    std::string ignored;
    Guarded("Release", ignored, [&] { plugin.object->Release(); });
    return fail(fault);
  }
  // Only a plug-in that passed every step is stored, so the destructor can call Release on each
  // object without testing for null.
  plugins_.push_back(std::move(plugin));
  return true;
}

// The two parts are joined as they are, so the folder has to bring its own trailing separator.
std::string DefaultPluginPath() { return ExecutableFolder() + kPluginFileName; }

}  // namespace quarvel
