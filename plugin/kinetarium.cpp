// The library's two exported entry points and the plug-in object that the
// host drives through them.
#include <cstdint>
#include <cstring>

#include "bindings/handlers.h"
#include "bindings/handles.h"
#include "host/plugin_interface.h"
#include "plugin/declarations.h"
#include "plugin/export.h"

namespace kinetarium {
namespace {

constexpr char kDescription[] = "for Quarvel";
constexpr std::int32_t kVersionMajor = 1;
constexpr std::int32_t kVersionMinor = 0;
constexpr std::int32_t kQueryResult = 3;

// Plug-in objects not yet released. The last one to go destroys the worlds
// the program left and frees the handle table, since the host unloads the
// library next and nothing of a finished program may stay behind.
constinit std::int32_t liveObjects = 0;

// The plug-in object. It has no state of its own: everything the plug-in
// keeps is plug-in-wide and shared by every object.
class Kinetarium final : public quarvel::IDLL_Quarvel_Plugin {
 public:
  bool RegisterFunctions(quarvel::FunctionRegistry& registry) override {
    RegisterScriptFunctions(registry);
    return true;
  }
  void Release() override {
    if (--liveObjects == 0) {
      DestroyAbandonedWorlds();
      ReleaseIdleStorage();
    }
    delete this;
  }
  bool Prepare() override { return true; }
  void HostNotice1() override {}
  void HostNotice2() override {}
  void HostNotice3() override {}
  void HostNotice4() override {}
  // The plug-in never has an error text, so the buffer is left as it is.
  void CopyErrorText(char* /*buffer*/) override {}
  void HostNotice5() override {}
};

}  // namespace
}  // namespace kinetarium

KINETARIUM_EXPORT std::int32_t Quarvel_Query(char* description, std::int32_t* major, std::int32_t* minor) {
  std::memcpy(description, kinetarium::kDescription, sizeof kinetarium::kDescription);
  *major = kinetarium::kVersionMajor;
  *minor = kinetarium::kVersionMinor;
  return kinetarium::kQueryResult;
}

KINETARIUM_EXPORT quarvel::IDLL_Quarvel_Plugin* Quarvel_Init() {
  auto* plugin = new kinetarium::Kinetarium();
  ++kinetarium::liveObjects;
  return plugin;
}
