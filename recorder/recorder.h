// The flight recorder: with KINETARIUM_RECORD set, the plug-in keeps every
// shape and body it creates and, after each update, every live body's pose,
// and writes each world as a glTF 2.0 binary file when the world is
// destroyed or the library unloaded. Off, it costs the handlers one branch
// each: the hooks below test pluginState.recorder and call out only when set.
#pragma once

#include <cstdint>

#include "physics/newton.h"
#include "plugin/state.h"

namespace kinetarium::recorder {

enum class ShapeKind : std::uint8_t { kNull, kSphere, kBox };

// Starts recording into path (a .glb file, which holds the first world
// created, or a folder, which gets one file per world) unless a recording
// runs already. Null or empty leaves the recorder off.
void Start(const char* path);
// Start with the value of KINETARIUM_RECORD.
void StartFromEnvironment();
// Writes nothing more and frees what the recorder holds.
void Stop();

// The out-of-line halves of the hooks.
void AddWorld(std::int32_t worldId);
void AddShape(std::int32_t worldId, std::int32_t shapeId, ShapeKind kind, const float* size, const float* offset);
void AddBody(std::int32_t worldId, std::int32_t bodyId, std::int32_t shapeId);
void Update(std::int32_t worldId, NewtonWorld* world, float timestep);
void FinishWorld(std::int32_t worldId);

// The hooks, one predictable branch each when the recorder is off.
inline bool Recording() { return pluginState.recorder != nullptr; }

inline void OnWorldCreated(std::int32_t worldId) {
  if (Recording()) [[unlikely]]
    AddWorld(worldId);
}
inline void OnShapeCreated(std::int32_t worldId, std::int32_t shapeId, ShapeKind kind, const float* size,
                           const float* offset) {
  if (Recording()) [[unlikely]]
    AddShape(worldId, shapeId, kind, size, offset);
}
inline void OnBodyCreated(std::int32_t worldId, std::int32_t bodyId, std::int32_t shapeId) {
  if (Recording()) [[unlikely]]
    AddBody(worldId, bodyId, shapeId);
}
// Steps the world, through the recorder when it runs.
inline void StepWorld(std::int32_t worldId, NewtonWorld* world, float timestep) {
  if (Recording()) [[unlikely]]
    return Update(worldId, world, timestep);
  ::NewtonUpdate(world, timestep);
}
// Before the world and its members go: writes the world's file.
inline void OnWorldDestroying(std::int32_t worldId) {
  if (Recording()) [[unlikely]]
    FinishWorld(worldId);
}

}  // namespace kinetarium::recorder
