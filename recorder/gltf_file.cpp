// Writing a world's recording as glTF 2.0 binary: the JSON chunk built with
// nlohmann::json, then the binary chunk streamed to the file in the order
// its buffer views were laid out, straight from the pose blocks.
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "recorder/recording.h"

namespace kinetarium::recorder {
namespace {

using nlohmann::json;

constexpr int kFloat = 5126;
constexpr int kUnsignedShort = 5123;
constexpr int kArrayBuffer = 34962;
constexpr int kElementArrayBuffer = 34963;
constexpr int kSphereSegments = 24;  // around the y axis
constexpr int kSphereRings = 12;     // from pole to pole
constexpr float kSliver = 1e-3f;

// A shape's triangles: positions and normals, then the indices.
struct Geometry {
  std::vector<float> positions;
  std::vector<float> normals;
  std::vector<std::uint16_t> indices;
};

Geometry BoxGeometry(const float* size) {
  Geometry geometry;
  // Each face: its normal axis and sign, and the two axes along it.
  for (int axis = 0; axis < 3; ++axis) {
    for (int sign = -1; sign <= 1; sign += 2) {
      int u = (axis + 1) % 3;
      int v = (axis + 2) % 3;
      auto base = static_cast<std::uint16_t>(geometry.positions.size() / 3);
      for (int corner = 0; corner < 4; ++corner) {
        float point[3];
        point[axis] = sign * size[axis] / 2;
        point[u] = ((corner & 1) ? 1 : -1) * size[u] / 2;
        point[v] = ((corner & 2) ? 1 : -1) * size[v] / 2;
        float normal[3] = {0, 0, 0};
        normal[axis] = static_cast<float>(sign);
        geometry.positions.insert(geometry.positions.end(), point, point + 3);
        geometry.normals.insert(geometry.normals.end(), normal, normal + 3);
      }
      // Counter-clockwise seen from outside: u x v points along +axis.
      std::uint16_t quad[6] = {0, 1, 3, 0, 3, 2};
      if (sign < 0) quad[1] = 3, quad[2] = 1, quad[4] = 2, quad[5] = 3;
      for (std::uint16_t corner : quad) geometry.indices.push_back(static_cast<std::uint16_t>(base + corner));
    }
  }
  return geometry;
}

Geometry SphereGeometry(const float* radius) {
  Geometry geometry;
  for (int ring = 0; ring <= kSphereRings; ++ring) {
    double polar = std::numbers::pi * ring / kSphereRings;
    for (int segment = 0; segment <= kSphereSegments; ++segment) {
      double azimuth = 2 * std::numbers::pi * segment / kSphereSegments;
      double unit[3] = {std::sin(polar) * std::cos(azimuth), std::cos(polar), std::sin(polar) * std::sin(azimuth)};
      double normal[3];
      double length = 0;
      for (int i = 0; i < 3; ++i) {
        geometry.positions.push_back(static_cast<float>(unit[i] * radius[i]));
        // The normal of an ellipsoid: the unit direction divided by the radii.
        normal[i] = radius[i] != 0 ? unit[i] / radius[i] : 0;
        length += normal[i] * normal[i];
      }
      length = std::sqrt(length);
      for (double component : normal)
        geometry.normals.push_back(length > 0 ? static_cast<float>(component / length) : 0.0f);
    }
  }
  for (int ring = 0; ring < kSphereRings; ++ring) {
    for (int segment = 0; segment < kSphereSegments; ++segment) {
      auto a = static_cast<std::uint16_t>(ring * (kSphereSegments + 1) + segment);
      auto b = static_cast<std::uint16_t>(a + kSphereSegments + 1);
      for (std::uint16_t index : {a, static_cast<std::uint16_t>(a + 1), b, b, static_cast<std::uint16_t>(a + 1),
                                  static_cast<std::uint16_t>(b + 1)})
        geometry.indices.push_back(index);
    }
  }
  return geometry;
}

const char* KindName(ShapeKind kind) {
  return kind == ShapeKind::kBox ? "box" : kind == ShapeKind::kSphere ? "sphere" : "null";
}

Geometry GeometryOf(const ShapeRecording& shape) {
  float size[3];
  // Negative sizes are drawn as their magnitude, and a zero or unreadable
  // size as a sliver, so that every normal stays a unit vector.
  for (int i = 0; i < 3; ++i) {
    float magnitude = std::fabs(shape.size[i]);
    size[i] = std::isfinite(magnitude) && magnitude > kSliver ? magnitude : kSliver;
  }
  return shape.kind == ShapeKind::kBox ? BoxGeometry(size) : SphereGeometry(size);
}

json MinMax(const std::vector<float>& values, json& accessor) {
  json low = json::array(), high = json::array();
  for (int i = 0; i < 3; ++i) {
    float a = values[static_cast<std::size_t>(i)], b = a;
    for (std::size_t k = static_cast<std::size_t>(i); k < values.size(); k += 3) {
      a = std::fmin(a, values[k]);
      b = std::fmax(b, values[k]);
    }
    low.push_back(a);
    high.push_back(b);
  }
  accessor["min"] = low;
  accessor["max"] = high;
  return accessor;
}

// The binary chunk as a list of pieces laid out one after another, each
// 4-byte aligned; Add returns the new buffer view's index.
class Layout {
 public:
  explicit Layout(json& views) : views_(views) {}
  int Add(std::size_t bytes, int target) {
    json view = {{"buffer", 0}, {"byteOffset", length_}, {"byteLength", bytes}};
    if (target) view["target"] = target;
    views_.push_back(view);
    length_ += (bytes + 3) / 4 * 4;
    return static_cast<int>(views_.size() - 1);
  }
  std::size_t Length() const { return length_; }

 private:
  json& views_;
  std::size_t length_ = 0;
};

class Output {
 public:
  explicit Output(std::FILE* file) : file_(file) {}
  void Write(const void* data, std::size_t bytes) {
    if (ok_ && bytes && std::fwrite(data, 1, bytes, file_) != bytes) ok_ = false;
    written_ += bytes;
  }
  void Pad(char fill) {
    static const char zeros[4] = {0, 0, 0, 0};
    static const char spaces[4] = {' ', ' ', ' ', ' '};
    std::size_t padding = (4 - written_ % 4) % 4;
    Write(fill == ' ' ? spaces : zeros, padding);
  }
  void Word(std::uint32_t value) { Write(&value, sizeof value); }  // glTF is little-endian, as are our targets
  bool Ok() const { return ok_; }

 private:
  std::FILE* file_;
  bool ok_ = true;
  std::size_t written_ = 0;
};

// What the writer decided for each body while building the JSON, so that
// the binary chunk follows the same layout.
struct BodyPlan {
  std::size_t visibilityKeys = 0;  // 0, 1 or 2 scale keys
  float keyTimes[2];
  float keyScales[2];
};

}  // namespace

bool WriteGltf(const WorldRecording& world, const std::string& path, std::string& error) {
  try {
    json document;
    document["asset"] = {{"version", "2.0"}, {"generator", "Kinetarium flight recorder"}};
    document["extras"] = {{"world", world.id}};
    json& views = document["bufferViews"] = json::array();
    json& accessors = document["accessors"] = json::array();
    json& meshes = document["meshes"] = json::array();
    json& nodes = document["nodes"] = json::array();
    // The two materials, static and dynamic, each added when a mesh first
    // uses it.
    const json kMaterials[2] = {
        {{"name", "static"},
         {"pbrMetallicRoughness",
          {{"baseColorFactor", {0.55, 0.57, 0.6, 1}}, {"metallicFactor", 0}, {"roughnessFactor", 0.9}}}},
        {{"name", "dynamic"},
         {"pbrMetallicRoughness",
          {{"baseColorFactor", {0.95, 0.45, 0.1, 1}}, {"metallicFactor", 0}, {"roughnessFactor", 0.6}}}},
    };
    json& materials = document["materials"] = json::array();
    int materialIndex[2] = {-1, -1};
    Layout layout(views);
    auto addAccessor = [&](int view, std::size_t offset, std::size_t count, int componentType, const char* type) {
      accessors.push_back({{"bufferView", view},
                           {"byteOffset", offset},
                           {"count", count},
                           {"componentType", componentType},
                           {"type", type}});
      return static_cast<int>(accessors.size() - 1);
    };

    // Geometry: one set of accessors per shape, a mesh per shape and
    // material, made for the shapes that bodies use.
    std::vector<int> meshOf(world.shapes.size() * 2, -1);
    std::vector<int> positionsOf(world.shapes.size(), -1);
    std::vector<std::size_t> shapesWritten;
    for (const BodyRecording& body : world.bodies) {
      if (body.shape < 0) continue;
      auto shape = static_cast<std::size_t>(body.shape);
      if (world.shapes[shape].kind == ShapeKind::kNull) continue;
      if (positionsOf[shape] < 0) {
        Geometry geometry = GeometryOf(world.shapes[shape]);
        std::size_t vertices = geometry.positions.size() / 3;
        int positions = addAccessor(layout.Add(vertices * 12, kArrayBuffer), 0, vertices, kFloat, "VEC3");
        MinMax(geometry.positions, accessors[static_cast<std::size_t>(positions)]);
        addAccessor(layout.Add(vertices * 12, kArrayBuffer), 0, vertices, kFloat, "VEC3");
        addAccessor(layout.Add(geometry.indices.size() * 2, kElementArrayBuffer), 0, geometry.indices.size(),
                    kUnsignedShort, "SCALAR");
        positionsOf[shape] = positions;
        shapesWritten.push_back(shape);
      }
      int kind = body.dynamic ? 1 : 0;
      int& mesh = meshOf[shape * 2 + static_cast<std::size_t>(kind)];
      if (mesh < 0) {
        int& material = materialIndex[kind];
        if (material < 0) {
          materials.push_back(kMaterials[kind]);
          material = static_cast<int>(materials.size() - 1);
        }
        int positions = positionsOf[shape];
        meshes.push_back(
            {{"name", "shape " + std::to_string(shape)},
             {"primitives", json::array({{{"attributes", {{"POSITION", positions}, {"NORMAL", positions + 1}}},
                                          {"indices", positions + 2},
                                          {"material", material}}})}});
        mesh = static_cast<int>(meshes.size() - 1);
      }
    }

    // Animation: the times once, then per body its translations, rotations
    // and the scale keys that hide it before it appears and after it goes.
    std::size_t timeCount = world.times.size();
    int timesView = timeCount ? layout.Add(timeCount * 4, 0) : -1;
    json samplers = json::array();
    json channels = json::array();
    json sceneNodes = json::array();
    std::vector<BodyPlan> plans(world.bodies.size());
    std::map<std::pair<std::size_t, std::size_t>, int> timesAccessors;  // by first time and count
    float endTime = timeCount ? world.times.back() : 0.0f;
    for (std::size_t b = 0; b < world.bodies.size(); ++b) {
      const BodyRecording& body = world.bodies[b];
      std::size_t count = body.poses.Count();
      const Pose* first = nullptr;
      body.poses.ForEach([&first](const Pose& pose) {
        if (!first) first = &pose;
      });
      const Pose& rest = first ? *first : body.finalPose;
      json extras = {{"body", body.id}, {"dynamic", body.dynamic}};
      auto bodyNode = static_cast<int>(nodes.size());
      json node = {{"name", "body " + std::to_string(body.id)},
                   {"translation", {rest.position[0], rest.position[1], rest.position[2]}},
                   {"rotation", {rest.rotation[0], rest.rotation[1], rest.rotation[2], rest.rotation[3]}}};
      nodes.push_back(node);
      sceneNodes.push_back(bodyNode);
      if (body.shape >= 0) {
        const ShapeRecording& shape = world.shapes[static_cast<std::size_t>(body.shape)];
        extras["shape"] = KindName(shape.kind);
        extras["shapeId"] = shape.id;
        extras["size"] = {shape.size[0], shape.size[1], shape.size[2]};
        int mesh = meshOf[static_cast<std::size_t>(body.shape) * 2 + (body.dynamic ? 1 : 0)];
        const Pose& offset = shape.offset;
        bool centred = offset.position[0] == 0 && offset.position[1] == 0 && offset.position[2] == 0 &&
                       offset.rotation[0] == 0 && offset.rotation[1] == 0 && offset.rotation[2] == 0;
        if (centred) {
          // A shape without an offset is drawn by the body's node itself.
          if (mesh >= 0) nodes[static_cast<std::size_t>(bodyNode)]["mesh"] = mesh;
        } else {
          json child = {{"translation", {offset.position[0], offset.position[1], offset.position[2]}},
                        {"rotation", {offset.rotation[0], offset.rotation[1], offset.rotation[2], offset.rotation[3]}}};
          if (mesh >= 0) child["mesh"] = mesh;
          nodes.push_back(child);
          nodes[static_cast<std::size_t>(bodyNode)]["children"] = {bodyNode + 1};
        }
      }
      if (count) {
        std::size_t last = body.firstTime + count - 1;
        extras["appears"] = world.times[body.firstTime];
        // Bodies that lived over the same updates share their times.
        auto [shared, isNew] = timesAccessors.try_emplace({body.firstTime, count}, 0);
        if (isNew) {
          shared->second = addAccessor(timesView, body.firstTime * 4, count, kFloat, "SCALAR");
          accessors[static_cast<std::size_t>(shared->second)]["min"] = {world.times[body.firstTime]};
          accessors[static_cast<std::size_t>(shared->second)]["max"] = {world.times[last]};
        }
        int input = shared->second;
        int translations = addAccessor(layout.Add(count * 12, 0), 0, count, kFloat, "VEC3");
        int rotations = addAccessor(layout.Add(count * 16, 0), 0, count, kFloat, "VEC4");
        auto sampler = static_cast<int>(samplers.size());
        samplers.push_back({{"input", input}, {"output", translations}, {"interpolation", "LINEAR"}});
        samplers.push_back({{"input", input}, {"output", rotations}, {"interpolation", "LINEAR"}});
        channels.push_back({{"sampler", sampler}, {"target", {{"node", bodyNode}, {"path", "translation"}}}});
        channels.push_back({{"sampler", sampler + 1}, {"target", {{"node", bodyNode}, {"path", "rotation"}}}});
        BodyPlan& plan = plans[b];
        if (body.firstTime > 0) {
          plan.keyTimes[plan.visibilityKeys] = world.times[0];
          plan.keyScales[plan.visibilityKeys++] = 0;
          plan.keyTimes[plan.visibilityKeys] = world.times[body.firstTime];
          plan.keyScales[plan.visibilityKeys++] = 1;
        }
        if (!body.alive && last + 1 < timeCount) {
          extras["goes"] = world.times[last + 1];
          if (!plan.visibilityKeys) {
            plan.keyTimes[plan.visibilityKeys] = world.times[0];
            plan.keyScales[plan.visibilityKeys++] = 1;
          }
          plan.keyTimes[plan.visibilityKeys] = world.times[last + 1];
          plan.keyScales[plan.visibilityKeys++] = 0;
        }
        if (plan.visibilityKeys) {
          std::size_t keys = plan.visibilityKeys;
          int keyTimes = addAccessor(layout.Add(keys * 4, 0), 0, keys, kFloat, "SCALAR");
          accessors[static_cast<std::size_t>(keyTimes)]["min"] = {plan.keyTimes[0]};
          accessors[static_cast<std::size_t>(keyTimes)]["max"] = {plan.keyTimes[keys - 1]};
          int scales = addAccessor(layout.Add(keys * 12, 0), 0, keys, kFloat, "VEC3");
          samplers.push_back({{"input", keyTimes}, {"output", scales}, {"interpolation", "STEP"}});
          channels.push_back({{"sampler", samplers.size() - 1}, {"target", {{"node", bodyNode}, {"path", "scale"}}}});
          // Shown at rest as it is at time 0.
          float atStart = plan.keyScales[0];
          nodes[static_cast<std::size_t>(bodyNode)]["scale"] = {atStart, atStart, atStart};
        }
      }
      nodes[static_cast<std::size_t>(bodyNode)]["extras"] = extras;
    }
    document["scene"] = 0;
    document["scenes"] = json::array({{{"name", "world " + std::to_string(world.id)}, {"nodes", sceneNodes}}});
    document["extras"]["duration"] = endTime;
    // Every shape the world was given, used by a body or not.
    json shapes = json::array();
    for (const ShapeRecording& shape : world.shapes) {
      const Pose& offset = shape.offset;
      shapes.push_back(
          {{"id", shape.id},
           {"shape", KindName(shape.kind)},
           {"size", {shape.size[0], shape.size[1], shape.size[2]}},
           {"translation", {offset.position[0], offset.position[1], offset.position[2]}},
           {"rotation", {offset.rotation[0], offset.rotation[1], offset.rotation[2], offset.rotation[3]}}});
    }
    document["extras"]["shapes"] = shapes;
    if (!channels.empty())
      document["animations"] = json::array({{{"name", "recording"}, {"samplers", samplers}, {"channels", channels}}});
    if (meshes.empty()) document.erase("meshes");
    if (materials.empty()) document.erase("materials");
    if (nodes.empty()) document.erase("nodes");
    if (views.empty()) document.erase("bufferViews");
    if (accessors.empty()) document.erase("accessors");
    std::size_t binaryLength = layout.Length();
    if (binaryLength) document["buffers"] = json::array({{{"byteLength", binaryLength}}});

    std::string text = document.dump();
    std::size_t textLength = (text.size() + 3) / 4 * 4;
    std::size_t total = 12 + 8 + textLength + (binaryLength ? 8 + binaryLength : 0);
    if (total > 0xFFFFFFFFu) {
      error = "the recording is larger than a glTF binary file can hold";
      return false;
    }
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "wb"), std::fclose);
    if (!file) {
      error = std::strerror(errno);
      return false;
    }
    Output out(file.get());
    out.Word(0x46546C67);  // "glTF"
    out.Word(2);
    out.Word(static_cast<std::uint32_t>(total));
    out.Word(static_cast<std::uint32_t>(textLength));
    out.Word(0x4E4F534A);  // "JSON"
    out.Write(text.data(), text.size());
    out.Pad(' ');
    if (binaryLength) {
      out.Word(static_cast<std::uint32_t>(binaryLength));
      out.Word(0x004E4942);  // "BIN\0"
      // The same order as the layout above: geometry, times, bodies.
      for (std::size_t shape : shapesWritten) {
        Geometry geometry = GeometryOf(world.shapes[shape]);
        out.Write(geometry.positions.data(), geometry.positions.size() * 4);
        out.Write(geometry.normals.data(), geometry.normals.size() * 4);
        out.Write(geometry.indices.data(), geometry.indices.size() * 2);
        out.Pad(0);
      }
      out.Write(world.times.data(), timeCount * 4);
      for (std::size_t b = 0; b < world.bodies.size(); ++b) {
        const BodyRecording& body = world.bodies[b];
        if (!body.poses.Count()) continue;
        // A block's positions, then its rotations, are gathered and written
        // at once rather than a pose at a time.
        float gathered[PoseList::kBlockSize * 4];
        body.poses.ForEachBlock([&out, &gathered](const Pose* poses, std::size_t n) {
          for (std::size_t i = 0; i < n; ++i) std::memcpy(gathered + i * 3, poses[i].position, 12);
          out.Write(gathered, n * 12);
        });
        body.poses.ForEachBlock([&out, &gathered](const Pose* poses, std::size_t n) {
          for (std::size_t i = 0; i < n; ++i) std::memcpy(gathered + i * 4, poses[i].rotation, 16);
          out.Write(gathered, n * 16);
        });
        const BodyPlan& plan = plans[b];
        if (plan.visibilityKeys) {
          out.Write(plan.keyTimes, plan.visibilityKeys * 4);
          for (std::size_t k = 0; k < plan.visibilityKeys; ++k) {
            float scale[3] = {plan.keyScales[k], plan.keyScales[k], plan.keyScales[k]};
            out.Write(scale, sizeof scale);
          }
        }
      }
    }
    if (!out.Ok() || std::fflush(file.get()) != 0) {
      error = std::strerror(errno);
      return false;
    }
    return true;
  } catch (const std::exception& exception) {
    error = exception.what();
    return false;
  }
}

}  // namespace kinetarium::recorder
