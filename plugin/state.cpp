// The plug-in state and its reset.
#include "plugin/state.h"

#include "bindings/handlers.h"
#include "bindings/handles.h"
#include "bindings/records.h"
#include "recorder/recorder.h"

namespace kinetarium {

constinit PluginState pluginState{};

void Reset() {
  // Without a service no handler runs while the worlds go: the host is done
  // with the plug-in, and its service may be gone already.
  SetUserFunctionService(nullptr);
  // Destroying the worlds writes their recordings; then the recorder goes.
  DestroyLiveWorlds();
  recorder::Stop();
  FreeHandleStorage();
  FreeBodyRecordPool();
  pluginState = PluginState{};
}

}  // namespace kinetarium
