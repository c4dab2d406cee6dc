// The library's two exported entry points and the plug-in object that the
// host drives through them.
#include <cstdint>
#include <cstring>

#include "host/plugin_interface.h"
#include "plugin/declarations.h"
#include "plugin/export.h"
#include "plugin/unload.h"
#include "recorder/recorder.h"

namespace kinetarium {
namespace {

constexpr char kDescription[] = "for Quarvel";
constexpr std::int32_t kVersionMajor = 1;
constexpr std::int32_t kVersionMinor = 0;
constexpr std::int32_t kQueryResult = 3;

// The plug-in object. It has no state of its own: everything the plug-in
// keeps is the plug-in state (plugin/state.h), shared by every object and
// kept across Release; the library's unload frees what is left of it.
class Kinetarium final : public quarvel::IDLL_Quarvel_Plugin {
 public:
  bool RegisterFunctions(quarvel::FunctionRegistry& registry) override {
    RegisterScriptFunctions(registry);
    return true;
  }
  void Release() override { delete this; }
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
  kinetarium::FreeStateAtUnload();
  kinetarium::recorder::StartFromEnvironment();
  return new kinetarium::Kinetarium();
}
