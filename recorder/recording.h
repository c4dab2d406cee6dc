// What the recorder keeps of one world: its shapes, its bodies, the time of
// every sample and each body's poses, compactly (a position and a unit
// quaternion as floats) in blocks of a fixed size, so that a long recording
// grows without copying and wastes at most one block per body.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "recorder/recorder.h"

namespace kinetarium::recorder {

struct Pose {
  float position[3];
  float rotation[4];  // x, y, z, w
};

// A Newton matrix (rows: the body's x, y and z axes, then its position) as a
// position and a unit quaternion.
Pose PoseOf(const float* matrix);

class PoseList {
 public:
  static constexpr std::size_t kBlockSize = 64;

  void Append(const Pose& pose);
  Pose& Last() { return tail_->poses[(count_ - 1) % kBlockSize]; }
  std::size_t Count() const { return count_; }
  template <typename Visit>
  void ForEach(Visit visit) const {
    ForEachBlock([&visit](const Pose* poses, std::size_t n) {
      for (std::size_t i = 0; i < n; ++i) visit(poses[i]);
    });
  }
  // Calls visit(poses, n) for each block's poses in order.
  template <typename Visit>
  void ForEachBlock(Visit visit) const {
    std::size_t left = count_;
    for (const Block* block = head_.get(); block && left; block = block->next.get()) {
      std::size_t n = left < kBlockSize ? left : kBlockSize;
      visit(block->poses, n);
      left -= n;
    }
  }
  // The memory the list holds, for the benchmarks.
  std::size_t BytesHeld() const { return BlockCount() * sizeof(Block); }

 private:
  struct Block {
    Pose poses[kBlockSize];
    std::unique_ptr<Block> next;
  };
  std::size_t BlockCount() const { return (count_ + kBlockSize - 1) / kBlockSize; }

  std::unique_ptr<Block> head_;
  Block* tail_ = nullptr;
  std::size_t count_ = 0;
};

struct ShapeRecording {
  std::int32_t id;
  ShapeKind kind;
  float size[3];  // a box's sides, a sphere's three radii
  Pose offset;    // of the shape in its body
};

struct BodyRecording {
  std::int32_t id;
  std::int32_t shape;       // index into the world's shapes, -1 when unknown
  std::uint32_t firstTime;  // index into the world's times of the first pose
  bool alive = true;
  bool dynamic = false;  // had a mass at some sample
  Pose finalPose{};      // read when the world is written, for bodies never sampled
  PoseList poses;
};

struct WorldRecording {
  std::int32_t id;
  std::vector<ShapeRecording> shapes;
  std::unordered_map<std::int32_t, std::int32_t> shapeIndex;  // by shape id
  std::vector<BodyRecording> bodies;
  std::vector<float> times;  // one per sample, strictly increasing
  double clock = 0;          // the sum of the time steps
};

// Writes the world as a glTF 2.0 binary file; false, with the reason in
// error, when the file cannot be written.
bool WriteGltf(const WorldRecording& world, const std::string& path, std::string& error);

// The bytes a recording holds, for the benchmarks.
std::size_t BytesHeld(const WorldRecording& world);

}  // namespace kinetarium::recorder
