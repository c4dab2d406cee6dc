// Body events: handlers are resolved once, kept per body, replaced by a
// second setter call, and run with the body in the context.
#include <gtest/gtest.h>

#include "bindings/handles.h"
#include "bindings/records.h"
#include "tests/support/scene.h"

namespace {

using testing_support::Scene;

struct Recorder {
  // Adds a user function that notes its name and the callback body.
  void Add(Scene& scene, const std::string& name) {
    scene.plugin.service.Add(name, [this, &scene, name] {
      log.push_back(name + " " + std::to_string(scene.CallInt("NewtonGetCallbackBody", {})));
    });
  }
  std::vector<std::string> log;
};

// Each setter, the event the library raises for it, and its record field.
struct BodyEvent {
  std::string setter;
  void (*raise)(const NewtonBody* body);
  std::int32_t kinetarium::BodyRecord::*field;
};

const BodyEvent kBodyEvents[] = {
    {"NewtonBodySetTransformCallback",
     [](const NewtonBody* body) {
       float matrix[16] = {};
       fake_newton::RaiseTransform(body, matrix);
     },
     &kinetarium::BodyRecord::transformHandler},
    {"NewtonBodySetAutoactiveCallback", [](const NewtonBody* body) { fake_newton::RaiseActivation(body, 1); },
     &kinetarium::BodyRecord::activationHandler},
    {"NewtonBodySetForceAndTorqueCallback", fake_newton::RaiseForceAndTorque,
     &kinetarium::BodyRecord::forceAndTorqueHandler},
};

TEST(BodyEvents, SecondSetterCallReplacesTheHandlerForThatBodyOnly) {
  for (const BodyEvent& event : kBodyEvents) {
    SCOPED_TRACE(event.setter);
    Scene scene;
    Recorder recorder;
    recorder.Add(scene, "First");
    recorder.Add(scene, "Second");
    recorder.Add(scene, "Other");
    std::int32_t other = scene.NewBody();
    scene.Call(event.setter, {scene.body, std::string("First")});
    scene.Call(event.setter, {other, std::string("Other")});
    event.raise(kinetarium::FindBody(scene.body));
    scene.Call(event.setter, {scene.body, std::string("Second")});
    event.raise(kinetarium::FindBody(scene.body));
    event.raise(kinetarium::FindBody(other));
    std::string body = std::to_string(scene.body);
    EXPECT_EQ(recorder.log,
              (std::vector<std::string>{"First " + body, "Second " + body, "Other " + std::to_string(other)}));
    // The name is looked up once per setter call, never on an event.
    EXPECT_EQ(scene.plugin.service.lookups, (std::vector<std::string>{"First", "Other", "Second"}));
    // A name with no user function stores 0, and the event runs nothing.
    scene.Call(event.setter, {scene.body, std::string("Missing")});
    auto* record = static_cast<kinetarium::BodyRecord*>(::NewtonBodyGetUserData(kinetarium::FindBody(scene.body)));
    EXPECT_EQ(record->*event.field, 0);
    event.raise(kinetarium::FindBody(scene.body));
    EXPECT_EQ(recorder.log.size(), 3u);
  }
}

// One user function named for several bodies runs for each, told apart only
// by the context.
TEST(BodyEvents, SharedHandlerRunsForEveryBodyDuringAnUpdate) {
  Scene scene;
  Recorder recorder;
  recorder.Add(scene, "Gravity");
  std::int32_t second = scene.NewBody();
  scene.Call("NewtonBodySetForceAndTorqueCallback", {scene.body, std::string("Gravity")});
  scene.Call("NewtonBodySetForceAndTorqueCallback", {second, std::string("Gravity")});
  scene.plugin.service.Add("Push", [&] {
    std::int32_t body = scene.CallInt("NewtonGetCallbackBody", {});
    scene.Call("NewtonBodyAddForceXYZ", {body, 0.0f, -9.8f, 0.0f});
  });
  scene.Call("NewtonUpdate", {scene.world, 0.5f});
  EXPECT_EQ(recorder.log,
            (std::vector<std::string>{"Gravity " + std::to_string(scene.body), "Gravity " + std::to_string(second)}));
  scene.Call("NewtonBodySetForceAndTorqueCallback", {second, std::string("Push")});
  fake_newton::Calls().clear();
  scene.Call("NewtonUpdate", {scene.world, 0.5f});
  EXPECT_EQ(fake_newton::CallsNamed("NewtonBodyAddForce"),
            std::vector<std::string>{"NewtonBodyAddForce(B2, [0, -9.8, 0])"});
}

// Without a service the setters store 0 and install their trampolines, and
// no event calls the host.
TEST(BodyEvents, WithoutAServiceNothingRuns) {
  Scene scene(false);
  scene.Call("NewtonBodySetForceAndTorqueCallback", {scene.body, std::string("Anything")});
  scene.Call("NewtonBodySetDestructorCallback", {scene.body, std::string("Anything")});
  scene.Call("NewtonSetBodyLeaveWorldEvent", {scene.world, std::string("Anything")});
  scene.Call("NewtonWorldForEachBodyDo", {scene.world, std::string("Anything")});
  auto* record = static_cast<kinetarium::BodyRecord*>(::NewtonBodyGetUserData(kinetarium::FindBody(scene.body)));
  EXPECT_EQ(record->forceAndTorqueHandler, 0);
  EXPECT_EQ(fake_newton::CallsNamed("NewtonBodySetForceAndTorqueCallback").size(), 1u);
  scene.Call("NewtonUpdate", {scene.world, 0.5f});
  fake_newton::RaiseLeaveWorld(kinetarium::FindBody(scene.body));
  EXPECT_EQ(scene.CallInt("NewtonGetCallbackBody", {}), scene.body);
  EXPECT_TRUE(scene.plugin.service.lookups.empty());
  EXPECT_TRUE(scene.plugin.service.runs.empty());
}

}  // namespace
