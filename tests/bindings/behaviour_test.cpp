// What the bindings promise beyond plumbing: ids that name no live object do
// nothing, matrices stay in ScratchMatrix, user values live in the records,
// and records and ids are released when their objects are destroyed.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "bindings/handles.h"
#include "bindings/records.h"
#include "plugin/declarations.h"
#include "tests/support/scene.h"

namespace {

using kinetarium::ParamKind;
using testing_support::CountingMatrix;
using testing_support::Matrix;
using testing_support::Scene;
using testing_support::Value;

// Arguments for a function of the table: the scene's objects for the
// parameters named world, body and collision, plain values for the rest.
std::vector<Value> ArgumentsFor(const kinetarium::ScriptFunction& function, const Scene& scene) {
  std::vector<Value> arguments;
  kinetarium::ParameterList parameters = kinetarium::ParseParameters(function.parameters);
  for (int i = 0; i < parameters.count; ++i) {
    const kinetarium::Parameter& parameter = parameters.items[static_cast<std::size_t>(i)];
    switch (parameter.kind) {
      case ParamKind::kInteger:
        if (parameter.name == "world")
          arguments.emplace_back(scene.world);
        else if (parameter.name == "body")
          arguments.emplace_back(scene.body);
        else if (parameter.name == "collision")
          arguments.emplace_back(scene.shape);
        else
          arguments.emplace_back(std::int32_t{1});
        break;
      case ParamKind::kReal:
      case ParamKind::kRealByReference:
        arguments.emplace_back(2.0f);
        break;
      case ParamKind::kString:
        arguments.emplace_back(std::string("Handler"));
        break;
      case ParamKind::kVector:
        arguments.emplace_back(Matrix{1, 2, 3});
        break;
      case ParamKind::kMatrix:
        arguments.emplace_back(CountingMatrix());
        break;
    }
  }
  return arguments;
}

bool IsZeroResult(const testing_support::TestFrame& frame) {
  for (const std::string& entry : frame.log) {
    if (entry != "ReturnInt(0)" && entry != "ReturnReal(0)" && entry != "ReturnRealArray(2, 4, 4)") return false;
  }
  for (float value : frame.arrayResult) {
    if (value != 0.0f) return false;
  }
  return true;
}

// Each kind of bad id, put in place of every world, body or collision
// argument of every function in turn.
TEST(BadIds, DoNothingAndReturnZero) {
  struct BadId {
    const char* what;
    std::int32_t (*make)(Scene& scene);
  };
  const BadId kBadIds[] = {
      {"zero", [](Scene&) { return std::int32_t{0}; }},
      {"never issued", [](Scene&) { return std::int32_t{0x12345}; }},
      {"negative", [](Scene&) { return std::int32_t{-5}; }},
      {"withdrawn body",
       [](Scene& scene) {
         std::int32_t body = scene.NewBody();
         scene.Call("NewtonDestroyBody", {scene.world, body});
         return body;
       }},
      {"withdrawn world",
       [](Scene& scene) {
         std::int32_t world = scene.CallInt("NewtonCreate", {});
         scene.Call("NewtonDestroy", {world});
         return world;
       }},
      {"withdrawn shape",
       [](Scene& scene) {
         std::int32_t shape = scene.CallInt("NewtonCreateNull", {scene.world});
         scene.Call("NewtonReleaseCollision", {scene.world, shape});
         return shape;
       }},
      {"object of another kind", [](Scene& scene) { return scene.shape; }},
      {"object of another world",
       [](Scene& scene) {
         std::int32_t world = scene.CallInt("NewtonCreate", {});
         std::int32_t shape = scene.CallInt("NewtonCreateNull", {world});
         return scene.CallInt("NewtonCreateBody", {world, shape});
       }},
  };
  for (const kinetarium::ScriptFunction& function : kinetarium::ScriptFunctions()) {
    kinetarium::ParameterList parameters = kinetarium::ParseParameters(function.parameters);
    for (int position = 0; position < parameters.count; ++position) {
      std::string_view name = parameters.items[static_cast<std::size_t>(position)].name;
      if (name != "world" && name != "body" && name != "collision") continue;
      for (const BadId& bad : kBadIds) {
        // A shape of the scene stands in for a bad shape only where a shape
        // is not expected.
        if (name == "collision" && std::string_view(bad.what) == "object of another kind") continue;
        // A body or shape of another world is foreign only beside a world.
        if (std::string_view(bad.what) == "object of another world" &&
            function.parameters.find("world: ") == std::string_view::npos) {
          continue;
        }
        SCOPED_TRACE(std::string(function.name) + " with " + std::string(name) + " " + bad.what);
        Scene scene;
        std::vector<Value> arguments = ArgumentsFor(function, scene);
        arguments[static_cast<std::size_t>(position)] = bad.make(scene);
        std::vector<Value> before = arguments;
        fake_newton::Calls().clear();
        std::uint32_t liveIds = kinetarium::LiveIdCount();
        testing_support::TestFrame frame = scene.Call(std::string(function.name), arguments);
        EXPECT_EQ(fake_newton::Calls(), std::vector<std::string>{});
        EXPECT_TRUE(IsZeroResult(frame)) << ::testing::PrintToString(frame.log);
        EXPECT_EQ(frame.arguments(), before) << "something was written back";
        EXPECT_EQ(kinetarium::LiveIdCount(), liveIds);
      }
    }
  }
}

// The functions that pass a matrix leave it in ScratchMatrix, which is what
// the callback matrix reads.
TEST(ScratchMatrix, HoldsTheLastMatrixPassed) {
  struct Case {
    std::string function;
    bool takesBody;  // body first, else world and three reals first
  };
  const Case kCases[] = {{"NewtonCreateSphereByOffset", false},
                         {"NewtonCreateBoxByOffset", false},
                         {"NewtonBodySetMatrix", true},
                         {"NewtonBodySetMatrixRecursive", true}};
  for (const Case& test : kCases) {
    SCOPED_TRACE(test.function);
    Scene scene;
    Matrix matrix = CountingMatrix(static_cast<float>(test.function.size()));
    if (test.takesBody) {
      scene.Call(test.function, {scene.body, matrix});
    } else {
      scene.Call(test.function, {scene.world, 1.0f, 1.0f, 1.0f, matrix});
    }
    EXPECT_EQ(scene.Call("NewtonGetCallbackMatrix", {}).arrayResult, matrix);
  }
  // Reading a body's matrix leaves that matrix there too.
  Scene scene;
  std::int32_t other = scene.NewBody();
  scene.Call("NewtonBodySetMatrix", {other, CountingMatrix(50)});
  scene.Call("NewtonBodySetMatrix", {scene.body, CountingMatrix(1)});
  scene.Call("NewtonBodyGetMatrix", {other, Matrix(16, 0.0f)});
  EXPECT_EQ(scene.Call("NewtonGetCallbackMatrix", {}).arrayResult, CountingMatrix(50));
  scene.Call("NewtonBodyGetMatrix2", {scene.body});
  EXPECT_EQ(scene.Call("NewtonGetCallbackMatrix", {}).arrayResult, CountingMatrix(1));
}

TEST(UserValues, AreKeptPerWorldAndPerBody) {
  Scene scene;
  std::int32_t otherWorld = scene.CallInt("NewtonCreate", {});
  std::int32_t otherBody = scene.NewBody();
  EXPECT_EQ(scene.CallInt("NewtonWorldGetUserData", {scene.world}), 0);
  EXPECT_EQ(scene.CallInt("NewtonBodyGetUserData", {scene.body}), 0);
  scene.Call("NewtonWorldSetUserData", {scene.world, 11});
  scene.Call("NewtonWorldSetUserData", {otherWorld, -12});
  scene.Call("NewtonBodySetUserData", {scene.body, 13});
  scene.Call("NewtonBodySetUserData", {otherBody, 14});
  EXPECT_EQ(scene.CallInt("NewtonWorldGetUserData", {scene.world}), 11);
  EXPECT_EQ(scene.CallInt("NewtonWorldGetUserData", {otherWorld}), -12);
  EXPECT_EQ(scene.CallInt("NewtonBodyGetUserData", {scene.body}), 13);
  EXPECT_EQ(scene.CallInt("NewtonBodyGetUserData", {otherBody}), 14);
  scene.Call("NewtonDestroy", {otherWorld});
}

// Records start zeroed and are the objects' physics user data; the user
// value lives in the record, not in the physics user data.
TEST(Records, AreCreatedZeroedAndAttached) {
  Scene scene;
  auto* worldRecord =
      static_cast<kinetarium::WorldRecord*>(::NewtonWorldGetUserData(kinetarium::FindWorld(scene.world)));
  auto* bodyRecord = static_cast<kinetarium::BodyRecord*>(::NewtonBodyGetUserData(kinetarium::FindBody(scene.body)));
  ASSERT_NE(worldRecord, nullptr);
  ASSERT_NE(bodyRecord, nullptr);
  EXPECT_EQ(worldRecord->userValue | worldRecord->leaveWorldHandler | worldRecord->forEachHandler |
                worldRecord->boxIterationHandler,
            0);
  EXPECT_EQ(bodyRecord->userValue | bodyRecord->transformHandler | bodyRecord->destructorHandler |
                bodyRecord->activationHandler | bodyRecord->forceAndTorqueHandler,
            0);
  EXPECT_EQ(bodyRecord->id, scene.body);
  scene.Call("NewtonBodySetUserData", {scene.body, 77});
  EXPECT_EQ(::NewtonBodyGetUserData(kinetarium::FindBody(scene.body)), bodyRecord);
  EXPECT_EQ(bodyRecord->userValue, 77);
}

// Body records are pooled: across more bodies than one block holds, every
// body keeps a record of its own, and a record handed out again after its
// body was destroyed starts from zero.
TEST(Records, StayApartAndComeBackZeroedWhenReused) {
  Scene scene;
  constexpr int kBodies = 600;
  std::vector<std::int32_t> bodies;
  for (int i = 0; i < kBodies; ++i) {
    bodies.push_back(scene.NewBody());
    scene.Call("NewtonBodySetUserData", {bodies.back(), 1000 + i});
  }
  for (int i = 0; i < kBodies; i += 2) scene.Call("NewtonDestroyBody", {scene.world, bodies[i]});
  std::vector<std::int32_t> reborn;
  for (int i = 0; i < kBodies / 2; ++i) reborn.push_back(scene.NewBody());

  for (int i = 1; i < kBodies; i += 2) EXPECT_EQ(scene.CallInt("NewtonBodyGetUserData", {bodies[i]}), 1000 + i);
  std::set<const void*> records;
  for (std::int32_t id : reborn) {
    auto* record = static_cast<kinetarium::BodyRecord*>(::NewtonBodyGetUserData(kinetarium::FindBody(id)));
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->userValue | record->transformHandler | record->destructorHandler | record->activationHandler |
                  record->forceAndTorqueHandler,
              0);
    EXPECT_EQ(record->id, id);
    records.insert(record);
  }
  for (int i = 1; i < kBodies; i += 2) records.insert(::NewtonBodyGetUserData(kinetarium::FindBody(bodies[i])));
  EXPECT_EQ(records.size(), static_cast<std::size_t>(kBodies));
}

// Destroying calls withdraw the ids of what they destroyed, and only those.
TEST(Records, AreReleasedWithTheirObjects) {
  testing_support::LoadedPlugin plugin;
  std::int32_t world = plugin.CallInt("NewtonCreate", {});
  std::int32_t keptShape = plugin.CallInt("NewtonCreateSphere", {world, 1.0f, 1.0f, 1.0f});
  std::int32_t shape = plugin.CallInt("NewtonCreateNull", {world});
  std::int32_t first = plugin.CallInt("NewtonCreateBody", {world, shape});
  std::int32_t second = plugin.CallInt("NewtonCreateBody", {world, shape});
  std::int32_t third = plugin.CallInt("NewtonCreateBody", {world, shape});
  EXPECT_EQ(kinetarium::LiveIdCount(), 6u);

  plugin.Call("NewtonDestroyBody", {world, first});
  EXPECT_EQ(kinetarium::FindBody(first), nullptr);
  EXPECT_NE(kinetarium::FindBody(second), nullptr);
  plugin.Call("NewtonReleaseCollision", {world, shape});
  EXPECT_EQ(kinetarium::FindCollision(shape), nullptr);
  // The released shape lives on in the bodies that use it.
  EXPECT_EQ(fake_newton::LiveCollisions(), 2);

  plugin.Call("NewtonDestroyAllBodies", {world});
  EXPECT_EQ(kinetarium::FindBody(second), nullptr);
  EXPECT_EQ(kinetarium::FindBody(third), nullptr);
  EXPECT_EQ(kinetarium::LiveIdCount(), 2u);
  EXPECT_EQ(fake_newton::LiveBodies(), 0);

  plugin.Call("NewtonDestroy", {world});
  EXPECT_EQ(kinetarium::FindWorld(world), nullptr);
  EXPECT_EQ(kinetarium::FindCollision(keptShape), nullptr);
  EXPECT_EQ(kinetarium::LiveIdCount(), 0u);
  EXPECT_EQ(fake_newton::LiveWorlds(), 0);
}

// A library that cannot create an object yields 0, and nothing is issued.
TEST(Records, NullFromTheLibraryIsReturnedAsZero) {
  Scene scene;
  fake_newton::answers().failCreation = true;
  std::uint32_t liveIds = kinetarium::LiveIdCount();
  EXPECT_EQ(scene.CallInt("NewtonCreate", {}), 0);
  EXPECT_EQ(scene.CallInt("NewtonCreateBox", {scene.world, 1.0f, 1.0f, 1.0f}), 0);
  EXPECT_EQ(scene.CallInt("NewtonCreateBody", {scene.world, scene.shape}), 0);
  EXPECT_EQ(kinetarium::LiveIdCount(), liveIds);
}

}  // namespace
