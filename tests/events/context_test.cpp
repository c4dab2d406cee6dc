// The callback context: what it holds before any event, and how events and
// matrix-passing functions overwrite it.
#include <gtest/gtest.h>

#include "bindings/handles.h"
#include "tests/support/scene.h"

namespace {

using testing_support::CountingMatrix;
using testing_support::Matrix;
using testing_support::Scene;

TEST(CallbackContext, IsZeroBeforeAnyEvent) {
  testing_support::LoadedPlugin plugin;
  EXPECT_EQ(plugin.CallInt("NewtonGetCallbackBody", {}), 0);
  EXPECT_EQ(plugin.CallInt("NewtonGetCallbackState", {}), 0);
  testing_support::TestFrame matrix = plugin.Call("NewtonGetCallbackMatrix", {});
  EXPECT_EQ(matrix.log, std::vector<std::string>{"ReturnRealArray(2, 4, 4)"});
  EXPECT_EQ(matrix.arrayResult, Matrix(16, 0.0f));
}

// A transform event with no user function still records its body and matrix.
TEST(CallbackContext, TransformWithoutHandlerStillRecords) {
  Scene scene;
  scene.Call("NewtonBodySetMatrix", {scene.body, CountingMatrix(3)});
  // Another matrix passes through ScratchMatrix last, before the update.
  scene.Call("NewtonBodySetMatrix", {scene.NewBody(), CountingMatrix(40)});
  scene.Call("NewtonBodySetTransformCallback", {scene.body, std::string("NoSuchFunction")});
  scene.Call("NewtonUpdate", {scene.world, 0.1f});
  EXPECT_EQ(scene.CallInt("NewtonGetCallbackBody", {}), scene.body);
  EXPECT_EQ(scene.Call("NewtonGetCallbackMatrix", {}).arrayResult, CountingMatrix(3));
  EXPECT_TRUE(scene.plugin.service.runs.empty());
}

TEST(CallbackContext, ActivationStateKeepsItsBitsUntilTheNextActivation) {
  Scene scene;
  scene.plugin.service.Add("Woke", [] {});
  scene.plugin.service.Add("Push", [] {});
  scene.Call("NewtonBodySetAutoactiveCallback", {scene.body, std::string("Woke")});
  scene.Call("NewtonBodySetForceAndTorqueCallback", {scene.body, std::string("Push")});
  NewtonBody* body = kinetarium::FindBody(scene.body);
  fake_newton::RaiseActivation(body, 0xFFFFFFFEu);
  EXPECT_EQ(scene.CallInt("NewtonGetCallbackState", {}), -2);
  fake_newton::RaiseForceAndTorque(body);
  scene.Call("NewtonBodySetMatrix", {scene.body, CountingMatrix()});
  EXPECT_EQ(scene.CallInt("NewtonGetCallbackState", {}), -2);
  fake_newton::RaiseActivation(body, 1);
  EXPECT_EQ(scene.CallInt("NewtonGetCallbackState", {}), 1);
  EXPECT_EQ(scene.plugin.service.runs, (std::vector<std::string>{"Woke", "Push", "Woke"}));
}

// A nested event overwrites the context and nothing restores it; inside a
// transform handler a matrix read replaces the callback matrix.
TEST(CallbackContext, NestedEventsAndMatrixCallsOverwriteIt) {
  Scene scene;
  std::int32_t other = scene.NewBody();
  scene.Call("NewtonBodySetMatrix", {other, CountingMatrix(100)});
  std::vector<std::string> seen;
  scene.plugin.service.Add("Moved", [&] {
    Matrix own = scene.Call("NewtonGetCallbackMatrix", {}).arrayResult;
    seen.push_back("own " + testing_support::FormatReal(own[12]));
    scene.Call("NewtonBodyGetMatrix2", {other});
    Matrix after = scene.Call("NewtonGetCallbackMatrix", {}).arrayResult;
    seen.push_back("after " + testing_support::FormatReal(after[12]));
  });
  scene.Call("NewtonBodySetTransformCallback", {scene.body, std::string("Moved")});
  fake_newton::RaiseTransform(kinetarium::FindBody(scene.body), CountingMatrix(1).data());
  EXPECT_EQ(seen, (std::vector<std::string>{"own 13", "after 112"}));

  // A's force handler destroys B, whose destructor trampoline has no
  // user function: afterwards the context names B.
  std::int32_t a = scene.NewBody();
  std::int32_t b = scene.NewBody();
  std::int32_t seenAfter = 0;
  scene.plugin.service.Add("DestroyB", [&] {
    scene.Call("NewtonDestroyBody", {scene.world, b});
    seenAfter = scene.CallInt("NewtonGetCallbackBody", {});
  });
  scene.Call("NewtonBodySetDestructorCallback", {b, std::string("")});
  scene.Call("NewtonBodySetForceAndTorqueCallback", {a, std::string("DestroyB")});
  fake_newton::RaiseForceAndTorque(kinetarium::FindBody(a));
  EXPECT_EQ(seenAfter, b);
}

}  // namespace
