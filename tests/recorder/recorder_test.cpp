// The flight recorder through the script functions, over the recording
// physics library: what a world's file holds (shapes, bodies, times, poses,
// appearing and going), where files go, and when they are written.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bindings/handles.h"
#include "plugin/state.h"
#include "recorder/recorder.h"
#include "tests/support/fake_host.h"
#include "tests/support/fake_newton.h"
#include "tests/support/scene.h"

namespace {

using nlohmann::json;
using testing_support::LoadedPlugin;
using testing_support::Matrix;
using testing_support::Value;

// A folder of its own for each case, removed afterwards.
class TempFolder {
 public:
  // The folder is named after the running case and the process id, so test processes running side
  // by side do not share one. current_test_info() is null outside a running case, so make a
  // TempFolder inside a test body.
  TempFolder() {
    const auto* test = testing::UnitTest::GetInstance()->current_test_info();
    path_ = std::filesystem::temp_directory_path() /
            ("kinetarium-recorder-" + std::string(test->name()) + "-" + std::to_string(::getpid()));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TempFolder() { std::filesystem::remove_all(path_); }
  const std::filesystem::path& path() const { return path_; }
  // directory_iterator gives no fixed order, so the names are sorted as text and a case can
  // compare the whole list, which also catches an unexpected extra file.
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path_))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  std::filesystem::path path_;
};

// A glTF binary file read back: its JSON and its binary chunk.
struct Glb {
  json document;
  // Holds the chunk's data without its 8-byte chunk header, so the byte offsets in the JSON index
  // it directly; it stays empty if the file has no second chunk.
  std::vector<char> binary;

  // Element i of an accessor of floats.
  std::vector<float> Element(int accessor, std::size_t i) const {
    const json& a = document["accessors"][accessor];
    const json& view = document["bufferViews"][a["bufferView"].get<int>()];
    std::size_t size = a["type"] == "SCALAR" ? 1 : a["type"] == "VEC3" ? 3 : 4;
    // glTF lets either byteOffset be left out, meaning 0. Elements are taken as packed with no
    // gap: element 2 of a VEC3 starts 2 * 3 * 4 = 24 bytes after element 0.
    std::size_t offset = view.value("byteOffset", 0u) + a.value("byteOffset", 0u) + i * size * 4;
    std::vector<float> values(size);
    std::memcpy(values.data(), binary.data() + offset, size * 4);
    return values;
  }
  std::vector<std::vector<float>> All(int accessor) const {
    std::vector<std::vector<float>> all;
    for (std::size_t i = 0; i < document["accessors"][accessor]["count"].get<std::size_t>(); ++i)
      all.push_back(Element(accessor, i));
    return all;
  }
  // The node of the body with that id.
  int NodeOf(std::int32_t id) const {
    const json& nodes = document["nodes"];
    // "extras" is looked for first, because operator[] on a const json must not be given a key
    // that is absent. The result is -1 when no node carries the id.
    for (std::size_t i = 0; i < nodes.size(); ++i)
      if (nodes[i].contains("extras") && nodes[i]["extras"]["body"] == id) return static_cast<int>(i);
    return -1;
  }
  // The sampler animating that path of the node, or null.
  const json* Sampler(int node, const std::string& path) const {
    // Looks in the first animation alone. The pointer leads into document, so it holds while this
    // Glb lives and its JSON stays unchanged; null is also how a case proves that a path is not
    // animated.
    const json& animation = document["animations"][0];
    for (const json& channel : animation["channels"])
      if (channel["target"]["node"] == node && channel["target"]["path"] == path)
        return &animation["samplers"][channel["sampler"].get<int>()];
    return nullptr;
  }
};

Glb ReadGlb(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // Copies four bytes because the position need not be aligned for an integer. glTF stores its
  // numbers little-endian, so the copy gives the right value on a little-endian machine.
  auto word = [&bytes](std::size_t at) {
    std::uint32_t value;
    std::memcpy(&value, bytes.data() + at, 4);
    return value;
  };
  Glb glb;
  // The first 20 bytes are the file header of 12 and the JSON chunk's header of 8; the size is
  // tested first so that word() stays inside the data. A missing file reads as no bytes and fails
  // here, and one cut short fails on the length.
  if (bytes.size() < 20 || word(0) != 0x46546C67 || word(8) != bytes.size()) {
    ADD_FAILURE() << path << " is not a whole glTF binary file";
    return glb;
  }
  std::uint32_t jsonLength = word(12);
  glb.document = json::parse(bytes.begin() + 20, bytes.begin() + 20 + jsonLength);
  // The second chunk has an 8-byte header of its own, hence 28 and not 20: with 100 bytes of JSON
  // the text fills bytes 20 to 119 and the binary data starts at 128.
  if (bytes.size() > 20 + jsonLength) glb.binary.assign(bytes.begin() + 28 + jsonLength, bytes.end());
  return glb;
}

Matrix At(float x, float y, float z) { return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1}; }

// Moves every body with a mass down by one unit per update.
void FallByOnePerUpdate() {
  // The hook moves the library's bodies directly, not through the script functions. A body whose
  // mass is zero or less, such as the floor, stays put.
  fake_newton::SetUpdateHook([](const NewtonWorld*) {
    kinetarium::ForEachLiveId(kinetarium::ObjectKind::kBody, [](std::int32_t, kinetarium::HandleSlot& slot) {
      auto* body = static_cast<NewtonBody*>(slot.object);
      float m[16], mass, ixx, iyy, izz;
      ::NewtonBodyGetMassMatrix(body, &mass, &ixx, &iyy, &izz);
      if (mass <= 0) return;
      ::NewtonBodyGetMatrix(body, m);
      m[13] -= 1;
      ::NewtonBodySetMatrix(body, m);
    });
  });
}

TEST(Recorder, WorldFileHoldsShapesBodiesTimesAndPoses) {
  TempFolder folder;
  std::filesystem::path file = folder.path() / "run.glb";
  kinetarium::recorder::Start(file.string().c_str());
  LoadedPlugin plugin;
  FallByOnePerUpdate();
  std::int32_t world = plugin.CallInt("NewtonCreate", {});
  // A box offset by one unit up and turned a quarter about y; a sphere with
  // three radii; a null shape.
  const float s = std::sqrt(0.5f);
  // The x axis goes to -z and z to x, a quarter turn about y, whose quaternion is (0, s, 0, s)
  // with s = sin 45° = 0.7071. The last row is the offset (0, 1, 0).
  Matrix offset = {0, 0, -1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1};
  std::int32_t floorShape = plugin.CallInt("NewtonCreateBox", {world, 40.0f, 1.0f, 40.0f});
  std::int32_t boxShape = plugin.CallInt("NewtonCreateBoxByOffset", {world, 1.0f, 2.0f, 3.0f, offset});
  std::int32_t sphereShape = plugin.CallInt("NewtonCreateSphere", {world, 1.0f, 2.0f, 3.0f});
  std::int32_t nullShape = plugin.CallInt("NewtonCreateNull", {world});
  std::int32_t unusedShape = plugin.CallInt("NewtonCreateSphere", {world, 0.5f, 0.5f, 0.5f});

  std::int32_t floor = plugin.CallInt("NewtonCreateBody", {world, floorShape});
  std::int32_t box = plugin.CallInt("NewtonCreateBody", {world, boxShape});
  plugin.Call("NewtonBodySetMassMatrix", {box, 1.0f, 1.0f, 1.0f, 1.0f});
  // Turned a quarter about z: its x axis is the world's y.
  plugin.Call("NewtonBodySetMatrix", {box, Matrix{0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 2, 10, 0, 1}});
  std::int32_t doomed = plugin.CallInt("NewtonCreateBody", {world, sphereShape});
  plugin.Call("NewtonBodySetMassMatrix", {doomed, 1.0f, 1.0f, 1.0f, 1.0f});
  plugin.Call("NewtonBodySetMatrix", {doomed, At(0, 5, 0)});

  // The four updates bring the clock to 0.5, 0.75, 0.75 and 1.0, while the hook lowers the box
  // from y = 10 to 9, 8, 7 and 6. The expected samples follow from this, so another step or order
  // of calls changes them.
  plugin.Call("NewtonUpdate", {world, 0.5f});
  std::int32_t late = plugin.CallInt("NewtonCreateBody", {world, nullShape});
  plugin.Call("NewtonBodySetMatrix", {late, At(7, 0, 0)});
  plugin.Call("NewtonUpdate", {world, 0.25f});
  plugin.Call("NewtonDestroyBody", {world, doomed});
  plugin.Call("NewtonUpdate", {world, 0.0f});  // the clock stands still
  plugin.Call("NewtonUpdate", {world, 0.25f});
  EXPECT_FALSE(std::filesystem::exists(file)) << "written before the world went";
  plugin.Call("NewtonDestroy", {world});

  Glb glb = ReadGlb(file);
  int boxNode = glb.NodeOf(box);
  ASSERT_GE(boxNode, 0);
  const json* translation = glb.Sampler(boxNode, "translation");
  const json* rotation = glb.Sampler(boxNode, "rotation");
  ASSERT_TRUE(translation && rotation);
  // Samples at 0 and after each update that advanced the clock; the update
  // of step 0 replaced the latest poses.
  std::vector<std::vector<float>> times = glb.All((*translation)["input"].get<int>());
  EXPECT_EQ(times, (std::vector<std::vector<float>>{{0}, {0.5f}, {0.75f}, {1.0f}}));
  // The y of 8 is absent: it belonged to the sample at 0.75, and the update of step 0 put 7 in its
  // place.
  EXPECT_EQ(glb.All((*translation)["output"].get<int>()),
            (std::vector<std::vector<float>>{{2, 10, 0}, {2, 9, 0}, {2, 7, 0}, {2, 6, 0}}));
  // Components come in the order x, y, z, w, so a quarter turn about z is (0, 0, s, s).
  std::vector<float> quaternion = glb.Element((*rotation)["output"].get<int>(), 0);
  EXPECT_NEAR(quaternion[2], s, 1e-6);
  EXPECT_NEAR(quaternion[3], s, 1e-6);

  // Static and dynamic bodies in their own materials; shapes as meshes with
  // their sizes, a shape with an offset on a child node, one without on the
  // body's node itself.
  auto shapeNode = [&glb](int node) -> const json& {
    // Returned by reference, not copied, since the check below compares the addresses of two nodes
    // to tell a child from the body's own node.
    const json& body = glb.document["nodes"][node];
    return body.contains("children") ? glb.document["nodes"][body["children"][0].get<int>()] : body;
  };
  auto primitiveOf = [&glb, &shapeNode](int node) -> const json& {
    return glb.document["meshes"][shapeNode(node)["mesh"].get<int>()]["primitives"][0];
  };
  auto materialOf = [&primitiveOf](int node) { return primitiveOf(node)["material"].get<int>(); };
  auto positionsOf = [&glb, &primitiveOf](int node) -> const json& {
    return glb.document["accessors"][primitiveOf(node)["attributes"]["POSITION"].get<int>()];
  };
  EXPECT_EQ(glb.document["materials"][materialOf(glb.NodeOf(floor))]["name"], "static");
  EXPECT_EQ(glb.document["materials"][materialOf(boxNode)]["name"], "dynamic");
  // The mesh is centred on the origin: sides of 1, 2 and 3 reach half as far, to 0.5, 1 and 1.5.
  // The sphere's arguments are radii and reach their full length.
  EXPECT_EQ(positionsOf(boxNode)["max"], json({0.5, 1.0, 1.5}));
  EXPECT_EQ(positionsOf(glb.NodeOf(doomed))["min"], json({-1.0, -2.0, -3.0}));
  const json& boxChild = shapeNode(boxNode);
  ASSERT_NE(&boxChild, &glb.document["nodes"][boxNode]);
  EXPECT_EQ(boxChild["translation"], json({0.0, 1.0, 0.0}));
  EXPECT_NEAR(boxChild["rotation"][1].get<float>(), s, 1e-6);  // a quarter turn about y
  EXPECT_NEAR(boxChild["rotation"][3].get<float>(), s, 1e-6);
  EXPECT_FALSE(shapeNode(glb.NodeOf(late)).contains("mesh"));
  // Every shape is listed, with its sizes and offset, used or not.
  const json& shapes = glb.document["extras"]["shapes"];
  // The list follows the order of creation: floor, box, sphere, null, unused. Indexes 1 and 4
  // below rest on that.
  ASSERT_EQ(shapes.size(), 5u);
  EXPECT_EQ(shapes[1]["id"], boxShape);
  EXPECT_EQ(shapes[1]["size"], json({1.0, 2.0, 3.0}));
  EXPECT_EQ(shapes[1]["translation"], json({0.0, 1.0, 0.0}));
  EXPECT_EQ(shapes[4]["id"], unusedShape);
  EXPECT_EQ(glb.document["nodes"][boxNode]["extras"]["shapeId"], boxShape);
  EXPECT_FALSE(glb.document["nodes"][glb.NodeOf(floor)].contains("children"));
  // The box and the floor lived over the same updates: one
  // accessor of times serves them all.
  EXPECT_EQ(glb.Sampler(glb.NodeOf(floor), "translation")->at("input"), (*translation)["input"]);

  // A body made later is hidden until it appears; one destroyed is hidden
  // from the next update on.
  const json& lateExtras = glb.document["nodes"][glb.NodeOf(late)]["extras"];
  EXPECT_EQ(lateExtras["appears"], 0.5);
  const json* lateScale = glb.Sampler(glb.NodeOf(late), "scale");
  ASSERT_TRUE(lateScale);
  EXPECT_EQ(glb.All((*lateScale)["input"].get<int>()), (std::vector<std::vector<float>>{{0}, {0.5f}}));
  EXPECT_EQ(glb.All((*lateScale)["output"].get<int>()), (std::vector<std::vector<float>>{{0, 0, 0}, {1, 1, 1}}));
  const json& doomedExtras = glb.document["nodes"][glb.NodeOf(doomed)]["extras"];
  // The body was destroyed with the clock at 0.75. The next update has step 0 and adds no sample,
  // so the body goes at the following one, at 1.0.
  EXPECT_EQ(doomedExtras["goes"], 1.0);
  const json* doomedScale = glb.Sampler(glb.NodeOf(doomed), "scale");
  ASSERT_TRUE(doomedScale);
  EXPECT_EQ(glb.All((*doomedScale)["output"].get<int>()).back(), (std::vector<float>{0, 0, 0}));
  EXPECT_EQ(glb.Sampler(glb.NodeOf(floor), "scale"), nullptr) << "a body there throughout needs no scale keys";
}

TEST(Recorder, FolderGetsAFilePerWorldAndAFileTheFirstWorld) {
  // Both passes use the same folder name; the first TempFolder, and its folder with it, is gone
  // before the second is made.
  for (bool toFolder : {true, false}) {
    SCOPED_TRACE(toFolder ? "folder" : "file");
    TempFolder folder;
    std::string path = toFolder ? folder.path().string() : (folder.path() / "run.glb").string();
    kinetarium::recorder::Start(path.c_str());
    {
      LoadedPlugin plugin;
      std::int32_t first = plugin.CallInt("NewtonCreate", {});
      std::int32_t second = plugin.CallInt("NewtonCreate", {});
      for (std::int32_t world : {first, second}) {
        plugin.CallInt("NewtonCreateBody", {world, plugin.CallInt("NewtonCreateBox", {world, 1.0f, 1.0f, 1.0f})});
        plugin.Call("NewtonUpdate", {world, 0.125f});
      }
      // The second world goes first, so in the file pass run.glb must belong to the world created
      // first and not to the one destroyed first.
      plugin.Call("NewtonDestroy", {second});
      plugin.Call("NewtonDestroy", {first});
      if (toFolder) {
        EXPECT_EQ(folder.Files(), (std::vector<std::string>{"world-" + std::to_string(first) + ".glb",
                                                            "world-" + std::to_string(second) + ".glb"}));
        EXPECT_EQ(ReadGlb(folder.path() / ("world-" + std::to_string(second) + ".glb")).document["extras"]["world"],
                  second);
      } else {
        EXPECT_EQ(folder.Files(), std::vector<std::string>{"run.glb"});
        EXPECT_EQ(ReadGlb(path).document["extras"]["world"], first);
      }
    }
    // Ends this pass's recorder before the next pass starts one with another path.
    kinetarium::Reset();
  }
}

TEST(Recorder, UnloadWritesTheWorldsLeftAlive) {
  TempFolder folder;
  kinetarium::recorder::Start(folder.path().string().c_str());
  std::int32_t world;
  {
    LoadedPlugin plugin;
    world = plugin.CallInt("NewtonCreate", {});
    plugin.CallInt("NewtonCreateBody", {world, plugin.CallInt("NewtonCreateSphere", {world, 1.0f, 1.0f, 1.0f})});
    plugin.Call("NewtonUpdate", {world, 0.5f});
  }
  // The plugin object going away writes nothing; the world's recording stays in memory until
  // Reset().
  EXPECT_TRUE(folder.Files().empty());
  kinetarium::Reset();  // what the library's unload runs
  EXPECT_EQ(kinetarium::pluginState.recorder, nullptr);
  Glb glb = ReadGlb(folder.path() / ("world-" + std::to_string(world) + ".glb"));
  EXPECT_EQ(glb.document["extras"]["duration"], 0.5);
}

TEST(Recorder, IsOffWithoutTheVariable) {
  TempFolder folder;
  ::unsetenv("KINETARIUM_RECORD");
  kinetarium::recorder::StartFromEnvironment();
  EXPECT_EQ(kinetarium::pluginState.recorder, nullptr);
  ::setenv("KINETARIUM_RECORD", folder.path().string().c_str(), 1);
  // The same call with the variable set must start a recorder, which shows that the null above
  // came from the variable's absence. The variable is then removed again, because the environment
  // is shared by the whole process.
  kinetarium::recorder::StartFromEnvironment();
  ::unsetenv("KINETARIUM_RECORD");
  EXPECT_NE(kinetarium::pluginState.recorder, nullptr);
}

}  // namespace
