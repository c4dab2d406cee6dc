// Loading plug-ins: the dynamic loader, the two entry points, the function
// registry that checks each declaration, and the user-function service.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/host_interfaces.h"
#include "host/plugin_interface.h"
#include "platform/quarvel/declarations.h"

namespace quarvel {

class VirtualMachine;

// The service the host offers as "IQuarvelCompiler" 1.0. It is handed out
// while plug-ins register, before there is a program, and forwards to the
// program's virtual machine once one runs, calling it directly rather than
// through the interface a second time.
class UserFunctionForwarder final : public UserFunctionService {
 public:
  std::int32_t FindUserFunction(const char* name) override;
  void CallUserFunction(std::int32_t handle) override;

  VirtualMachine* target = nullptr;
};

struct LoadedPlugin {
  std::string path;
  void* library = nullptr;
  IDLL_Quarvel_Plugin* object = nullptr;
  std::string description;
  std::int32_t major = 0;
  std::int32_t minor = 0;
  std::int32_t level = 0;
};

// The loaded plug-ins and all they declared. The plug-ins are released and
// unloaded, last loaded first, when the set ends.
class PluginSet {
 public:
  PluginSet() = default;
  ~PluginSet();
  PluginSet(const PluginSet&) = delete;
  PluginSet& operator=(const PluginSet&) = delete;

  // Loads a plug-in and registers its functions; on failure returns false
  // with an error that names the plug-in, and leaves nothing of it loaded.
  bool Load(const std::string& path, std::string& error);
  // The same for a plug-in linked into the host's own program, given its
  // two entry points; `name` stands for its path in messages.
  bool AddLinked(const std::string& name, QuarvelQueryFunction query, QuarvelInitFunction init, std::string& error);

  const std::vector<LoadedPlugin>& plugins() const { return plugins_; }
  const FunctionTable& functions() const { return functions_; }
  UserFunctionForwarder& service() { return service_; }

 private:
  bool Start(const std::string& path, void* library, QuarvelQueryFunction query, QuarvelInitFunction init,
             std::string& error);

  std::vector<LoadedPlugin> plugins_;
  FunctionTable functions_;
  UserFunctionForwarder service_;
};

// The plug-in loaded when none is named: the Kinetarium plug-in beside the
// host (libKinetarium.so, or Kinetarium.dll on Windows).
std::string DefaultPluginPath();

}  // namespace quarvel
