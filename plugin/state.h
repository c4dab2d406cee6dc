// Everything the plug-in keeps between calls, in one constant-initialised
// object shared by every plug-in object: the handle table, the pool of body
// records, the scratch buffers, the callback context and the user-function
// service, and the flight recorder. Loading the library runs no code; Reset() returns the state to
// that of a freshly loaded library.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/host_interfaces.h"

namespace kinetarium {

enum class ObjectKind : std::uint8_t { kFree = 0, kWorld, kBody, kCollision };

struct HandleSlot {
  void* object;          // the library's handle
  void* record;          // the WorldRecord or BodyRecord, null for shapes
  std::uint64_t serial;  // creation order, to tell bodies made during a call
  std::int32_t worldId;  // for bodies and shapes: their world
  std::uint32_t generation;
  std::uint32_t nextFree;  // index + 1 of the next free slot, 0 at the end
  ObjectKind kind;
  bool dying;  // a world whose destruction is running
};

// The handle table's storage: a plain array that grows by doubling.
struct HandleTable {
  HandleSlot* slots;
  std::uint32_t count;     // slots in use or freed, never shrinks
  std::uint32_t capacity;  // slots allocated
  std::uint32_t freeHead;  // index + 1 of the first free slot, 0 when none
  std::uint64_t nextSerial;
};

// The pool of body records: blocks of many, and a list of the free slots.
struct RecordBlock;
union RecordSlot;
struct RecordPool {
  RecordBlock* blocks;
  RecordSlot* freeSlots;
};

// The flight recorder's state (recorder/), null while it is off.
struct RecorderState;

struct PluginState {
  // The table, the pool and the recorder's pointer share the first cache
  // line: creating and destroying a body reads and writes only these.
  HandleTable handles;
  RecordPool records;
  RecorderState* recorder;
  // Every vector of the body-motion functions passes through this buffer.
  float scratchVector[3];
  // Every matrix passes through this buffer; it is the callback matrix too.
  // It fills one cache line of its own, as it would standing alone: copying
  // a matrix that straddles two lines made NewtonBodyGetMatrix2 1.7 ns slower.
  alignas(64) float scratchMatrix[16];
  // The body id of the latest event that entered any trampoline.
  std::int32_t callbackBody;
  // The state of the latest activation event, as the same 32 bits.
  std::int32_t callbackState;
  // Set by every registration; null when the host offers no service.
  quarvel::UserFunctionService* userFunctionService;
};

// Only the functions of the plug-in change it; the hot paths read it inline.
extern constinit PluginState pluginState;

// Registration's one way of setting the service: a later registration
// replaces the service of an earlier one.
inline void SetUserFunctionService(quarvel::UserFunctionService* service) { pluginState.userFunctionService = service; }

// Destroys every world left alive, with its bodies and shapes, without
// running any handler, frees the table and the pool, and sets every value
// back to zero. The library's unload runs it, and so do the tests between
// cases.
void Reset();

}  // namespace kinetarium
