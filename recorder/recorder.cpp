// The recorder's state and what the hooks do: keeping shapes and bodies as
// they are created, sampling poses around each update, and writing a world's
// file when it goes.
#include "recorder/recorder.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bindings/handles.h"
#include "recorder/recording.h"

namespace kinetarium {

// The recorder's state, which pluginState.recorder points at while it runs.
struct RecorderState {
  std::string path;
  bool folder = false;     // one file per world
  bool fileTaken = false;  // a single file holds the first world only
  std::vector<std::unique_ptr<recorder::WorldRecording>> worlds;
};

namespace recorder {
namespace {

RecorderState& State() { return *pluginState.recorder; }

WorldRecording* FindWorldRecording(std::int32_t worldId) {
  for (auto& world : State().worlds)
    if (world->id == worldId) return world.get();
  return nullptr;
}

std::string FileOf(const WorldRecording& world) {
  const RecorderState& state = State();
  if (!state.folder) return state.path;
  return (std::filesystem::path(state.path) / ("world-" + std::to_string(world.id) + ".glb")).string();
}

// Samples every live body of the world at the latest time; bodies whose id
// was withdrawn are marked gone. With onlyNew, only bodies without a pose yet.
void Sample(WorldRecording& world, bool onlyNew) {
  auto timeIndex = static_cast<std::uint32_t>(world.times.size() - 1);
  float matrix[16];
  for (BodyRecording& body : world.bodies) {
    if (!body.alive || (onlyNew && body.poses.Count())) continue;
    NewtonBody* handle = FindBody(body.id);
    if (!handle) {
      body.alive = false;
      continue;
    }
    ::NewtonBodyGetMatrix(handle, matrix);
    Pose pose = PoseOf(matrix);
    if (!body.dynamic) {
      float mass = 0, ixx = 0, iyy = 0, izz = 0;
      ::NewtonBodyGetMassMatrix(handle, &mass, &ixx, &iyy, &izz);
      body.dynamic = mass > 0;
    }
    if (!body.poses.Count()) {
      body.firstTime = timeIndex;
      body.poses.Append(pose);
    } else if (body.firstTime + body.poses.Count() - 1 == timeIndex) {
      body.poses.Last() = pose;  // an update that did not advance the clock
    } else {
      body.poses.Append(pose);
    }
  }
}

void DropWorldRecording(std::int32_t worldId) {
  auto& worlds = State().worlds;
  for (auto it = worlds.begin(); it != worlds.end(); ++it) {
    if ((*it)->id == worldId) {
      worlds.erase(it);
      return;
    }
  }
}

// Runs a step of the recorder; when it runs out of memory, the world's
// recording is dropped, said on standard error, and the world goes on
// unrecorded, since no exception may leave a handler.
template <typename Step>
void Guarded(std::int32_t worldId, Step step) {
  try {
    step();
  } catch (const std::exception& exception) {
    std::fprintf(stderr, "kinetarium: the recording of world %d is dropped: %s\n", worldId, exception.what());
    DropWorldRecording(worldId);
  }
}

}  // namespace

Pose PoseOf(const float* m) {
  // The rotation with the body's axes as columns: r(i, j) = m[j * 4 + i].
  auto r = [m](int i, int j) { return static_cast<double>(m[j * 4 + i]); };
  double x, y, z, w;
  double trace = r(0, 0) + r(1, 1) + r(2, 2);
  if (trace > 0) {
    double s = std::sqrt(trace + 1.0) * 2;
    w = s / 4;
    x = (r(2, 1) - r(1, 2)) / s;
    y = (r(0, 2) - r(2, 0)) / s;
    z = (r(1, 0) - r(0, 1)) / s;
  } else if (r(0, 0) > r(1, 1) && r(0, 0) > r(2, 2)) {
    double s = std::sqrt(1.0 + r(0, 0) - r(1, 1) - r(2, 2)) * 2;
    w = (r(2, 1) - r(1, 2)) / s;
    x = s / 4;
    y = (r(0, 1) + r(1, 0)) / s;
    z = (r(0, 2) + r(2, 0)) / s;
  } else if (r(1, 1) > r(2, 2)) {
    double s = std::sqrt(1.0 + r(1, 1) - r(0, 0) - r(2, 2)) * 2;
    w = (r(0, 2) - r(2, 0)) / s;
    x = (r(0, 1) + r(1, 0)) / s;
    y = s / 4;
    z = (r(1, 2) + r(2, 1)) / s;
  } else {
    double s = std::sqrt(1.0 + r(2, 2) - r(0, 0) - r(1, 1)) * 2;
    w = (r(1, 0) - r(0, 1)) / s;
    x = (r(0, 2) + r(2, 0)) / s;
    y = (r(1, 2) + r(2, 1)) / s;
    z = s / 4;
  }
  double length = std::sqrt(x * x + y * y + z * z + w * w);
  // A matrix without a rotation in it (zeros, not finite) is shown unrotated.
  if (!(length > 1e-6) || !std::isfinite(length)) x = y = z = 0, w = length = 1;
  Pose pose;
  for (int i = 0; i < 3; ++i) pose.position[i] = std::isfinite(m[12 + i]) ? m[12 + i] : 0.0f;
  pose.rotation[0] = static_cast<float>(x / length);
  pose.rotation[1] = static_cast<float>(y / length);
  pose.rotation[2] = static_cast<float>(z / length);
  pose.rotation[3] = static_cast<float>(w / length);
  return pose;
}

void PoseList::Append(const Pose& pose) {
  if (count_ % kBlockSize == 0) {
    // Not value-initialised: the poses are written before they are read.
    std::unique_ptr<Block> block(new Block);
    Block* next = block.get();
    if (tail_)
      tail_->next = std::move(block);
    else
      head_ = std::move(block);
    tail_ = next;
  }
  tail_->poses[count_ % kBlockSize] = pose;
  ++count_;
}

std::size_t BytesHeld(const WorldRecording& world) {
  std::size_t bytes = sizeof world + world.times.capacity() * sizeof(float) +
                      world.shapes.capacity() * sizeof(ShapeRecording) +
                      world.bodies.capacity() * sizeof(BodyRecording);
  for (const BodyRecording& body : world.bodies) bytes += body.poses.BytesHeld();
  return bytes;
}

void Start(const char* path) {
  if (Recording() || !path || !*path) return;
  auto* state = new RecorderState{};
  state->path = path;
  std::error_code error;
  state->folder = state->path.back() == '/' || std::filesystem::is_directory(state->path, error);
  pluginState.recorder = state;
}

void StartFromEnvironment() { Start(std::getenv("KINETARIUM_RECORD")); }

void Stop() {
  delete pluginState.recorder;
  pluginState.recorder = nullptr;
}

void AddWorld(std::int32_t worldId) {
  RecorderState& state = State();
  if (!worldId) return;
  if (!state.folder) {
    if (state.fileTaken) return;
    state.fileTaken = true;
  }
  Guarded(worldId, [&state, worldId] {
    auto world = std::make_unique<WorldRecording>();
    world->id = worldId;
    state.worlds.push_back(std::move(world));
  });
}

void AddShape(std::int32_t worldId, std::int32_t shapeId, ShapeKind kind, const float* size, const float* offset) {
  WorldRecording* world = FindWorldRecording(worldId);
  if (!world || !shapeId) return;
  ShapeRecording shape{shapeId, kind, {size[0], size[1], size[2]}, Pose{{0, 0, 0}, {0, 0, 0, 1}}};
  if (offset) shape.offset = PoseOf(offset);
  Guarded(worldId, [world, shapeId, &shape] {
    world->shapes.push_back(shape);
    world->shapeIndex[shapeId] = static_cast<std::int32_t>(world->shapes.size() - 1);
  });
}

void AddBody(std::int32_t worldId, std::int32_t bodyId, std::int32_t shapeId) {
  WorldRecording* world = FindWorldRecording(worldId);
  if (!world || !bodyId) return;
  auto found = world->shapeIndex.find(shapeId);
  Guarded(worldId, [world, bodyId, shape = found == world->shapeIndex.end() ? -1 : found->second] {
    BodyRecording& body = world->bodies.emplace_back();
    body.id = bodyId;
    body.shape = shape;
  });
}

void Update(std::int32_t worldId, NewtonWorld* handle, float timestep) {
  WorldRecording* world = FindWorldRecording(worldId);
  if (!world) return ::NewtonUpdate(handle, timestep);
  // The first update starts the clock at 0; bodies that have no pose yet
  // are sampled where they stand before the step.
  Guarded(worldId, [world] {
    if (world->times.empty()) world->times.push_back(0.0f);
    Sample(*world, true);
  });
  ::NewtonUpdate(handle, timestep);
  // A handler may have destroyed the world, which wrote and dropped it.
  world = FindWorldRecording(worldId);
  if (!world) return;
  Guarded(worldId, [world, timestep] {
    if (std::isfinite(timestep)) world->clock += timestep;
    auto now = static_cast<float>(world->clock);
    if (now > world->times.back()) world->times.push_back(now);
    Sample(*world, false);
  });
}

void FinishWorld(std::int32_t worldId) {
  const RecorderState& state = State();
  WorldRecording* world = FindWorldRecording(worldId);
  if (!world) return;
  float matrix[16];
  for (BodyRecording& body : world->bodies) {
    NewtonBody* handle = body.alive ? FindBody(body.id) : nullptr;
    if (!handle) {
      body.alive = false;
      continue;
    }
    ::NewtonBodyGetMatrix(handle, matrix);
    body.finalPose = PoseOf(matrix);
    if (!body.dynamic) {
      float mass = 0, ixx = 0, iyy = 0, izz = 0;
      ::NewtonBodyGetMassMatrix(handle, &mass, &ixx, &iyy, &izz);
      body.dynamic = mass > 0;
    }
  }
  std::string path = FileOf(*world);
  std::string error;
  std::error_code ignored;
  if (state.folder) std::filesystem::create_directories(state.path, ignored);
  // The plug-in has no way to report an error to the program; the reason
  // goes to standard error so that a missing file is not a mystery.
  if (!WriteGltf(*world, path, error))
    std::fprintf(stderr, "kinetarium: cannot write %s: %s\n", path.c_str(), error.c_str());
  DropWorldRecording(worldId);
}

}  // namespace recorder
}  // namespace kinetarium
