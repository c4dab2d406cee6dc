// The plug-in-wide scratch buffers: zero when the library is loaded.
#include "bindings/records.h"

namespace kinetarium {

constinit float ScratchVector[3] = {};
constinit float ScratchMatrix[16] = {};

}  // namespace kinetarium
