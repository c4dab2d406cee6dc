// Argument plumbing: every script function called with distinct values must
// make the physics call with them in argument order, and hand its results
// and write-backs back as the host expects.
#include <gtest/gtest.h>

#include "plugin/state.h"
#include "tests/support/scene.h"

namespace {

using testing_support::CountingMatrix;
using testing_support::Matrix;
using testing_support::Scene;
using testing_support::Value;

// Stand-ins for the scene's ids in the argument lists.
constexpr std::int32_t kWorld = -1001;
constexpr std::int32_t kShape = -1002;
constexpr std::int32_t kBody = -1003;

// The text of CountingMatrix() as the fake library and the frame print it. All sixteen elements
// differ, so a transposed, shifted or partly copied matrix gives a different string.
const std::string kM = "[1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16]";
// The matrix expected of a scene's body that was never given one. The NewtonBodyGetMatrix case
// passes sixteen zeros as its out argument, so the ones here can only come from the physics side.
const std::string kI = "[1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1]";
const std::vector<std::string> kNone;

// One call of a script function and all it should cause. Both expected lists are compared whole
// and in order, so an empty list demands that nothing happens on that side: the user data cases
// expect no physics call, as the value lives in the plug-in's own record.
struct Case {
  std::string function;
  std::vector<Value> arguments;
  // W1, C1 and B1 are the scene's own objects. What a case creates itself is numbered next, such
  // as W2 for NewtonCreate and B2 for NewtonCreateBody.
  std::vector<std::string> physics;  // the calls the library receives
  std::vector<std::string> frame;    // results and write-backs; "ReturnInt(new)" is any new id
};

const Matrix kV = {1, 2, 3};
// Differs from kV in every element so that two vectors in one call can be told apart.
// NewtonWorldForEachBodyInAABBDo relies on this: given kV then kV2, it is expected to pass [4, 5,
// 6] first and [1, 2, 3] second.
const Matrix kV2 = {4, 5, 6};

// The order is part of the test: CasesCoverTheDeclarationSequence compares it with the order of
// declaration, so a new function needs its case at the matching place. kM, kI, kV and kV2 must
// stay defined above, because globals in one file are initialised in order of definition and the
// table copies them. Reals such as 0.25 or 120.5 are exact in binary, so they print as written.
const std::vector<Case> kCases = {
    // Worlds.
    {"NewtonCreate", {}, {"NewtonCreate(null, null)", "NewtonWorldSetUserData(W2, record)"}, {"ReturnInt(new)"}},
    {"NewtonDestroy", {kWorld}, {"NewtonDestroy(W1)"}, {}},
    {"NewtonDestroyAllBodies", {kWorld}, {"NewtonDestroyAllBodies(W1)"}, {}},
    {"NewtonUpdate", {kWorld, 0.25f}, {"NewtonUpdate(W1, 0.25)"}, {}},
    {"NewtonSetPlatformArchitecture", {kWorld, 2}, {"NewtonSetPlatformArchitecture(W1, 2)"}, {}},
    {"NewtonSetSolverModel", {kWorld, 7}, {"NewtonSetSolverModel(W1, 7)"}, {}},
    {"NewtonSetFrictionModel", {kWorld, 1}, {"NewtonSetFrictionModel(W1, 1)"}, {}},
    {"NewtonGetTimeStep", {kWorld}, {"NewtonGetTimeStep(W1)"}, {"ReturnReal(0.125)"}},
    {"NewtonSetMinimumFrameRate", {kWorld, 120.5f}, {"NewtonSetMinimumFrameRate(W1, 120.5)"}, {}},
    {"NewtonSetBodyLeaveWorldEvent", {kWorld, std::string("Left")}, {"NewtonSetBodyLeaveWorldEvent(W1, callback)"}, {}},
    {"NewtonSetWorldSize", {kWorld, kV, kV2}, {"NewtonSetWorldSize(W1, [1, 2, 3], [4, 5, 6])"}, {}},
    {"NewtonWorldFreezeBody", {kWorld, kBody}, {"NewtonWorldFreezeBody(W1, B1)"}, {}},
    {"NewtonWorldUnfreezeBody", {kWorld, kBody}, {"NewtonWorldUnfreezeBody(W1, B1)"}, {}},
    {"NewtonWorldForEachBodyDo", {kWorld, std::string("Each")}, {"NewtonWorldForEachBodyDo(W1, callback)"}, {}},
    {"NewtonWorldForEachBodyInAABBDo",
     {kWorld, kV, kV2, std::string("Each")},
     {"NewtonWorldForEachBodyInAABBDo(W1, [4, 5, 6], [1, 2, 3], callback)"},
     {}},
    {"NewtonWorldSetUserData", {kWorld, 5}, {}, {}},
    {"NewtonWorldGetUserData", {kWorld}, {}, {"ReturnInt(0)"}},
    {"NewtonWorldGetVersion", {kWorld}, {"NewtonWorldGetVersion(W1)"}, {"ReturnInt(153)"}},
    // Material groups.
    {"NewtonMaterialGetDefaultGroupID", {kWorld}, {"NewtonMaterialGetDefaultGroupID(W1)"}, {"ReturnInt(0)"}},
    {"NewtonMaterialCreateGroupID", {kWorld}, {"NewtonMaterialCreateGroupID(W1)"}, {"ReturnInt(1)"}},
    {"NewtonMaterialDestroyAllGroupID", {kWorld}, {"NewtonMaterialDestroyAllGroupID(W1)"}, {}},
    {"NewtonMaterialSetDefaultSoftness", {kWorld, 1, 2, 0.5f}, {"NewtonMaterialSetDefaultSoftness(W1, 1, 2, 0.5)"}, {}},
    {"NewtonMaterialSetDefaultElasticity",
     {kWorld, 3, 4, 0.75f},
     {"NewtonMaterialSetDefaultElasticity(W1, 3, 4, 0.75)"},
     {}},
    {"NewtonMaterialSetDefaultCollidable", {kWorld, 5, 6, 9}, {"NewtonMaterialSetDefaultCollidable(W1, 5, 6, 9)"}, {}},
    {"NewtonMaterialSetContinuousCollisionMode",
     {kWorld, 7, 8, 3},
     {"NewtonMaterialSetContinuousCollisionMode(W1, 7, 8, 3)"},
     {}},
    {"NewtonMaterialSetDefaultFriction",
     {kWorld, 1, 2, 0.5f, 0.25f},
     {"NewtonMaterialSetDefaultFriction(W1, 1, 2, 0.5, 0.25)"},
     {}},
    // Collision shapes.
    {"NewtonCreateNull", {kWorld}, {"NewtonCreateNull(W1)"}, {"ReturnInt(new)"}},
    {"NewtonCreateSphere",
     {kWorld, 1.5f, 2.5f, 3.5f},
     {"NewtonCreateSphere(W1, 1.5, 2.5, 3.5, null)"},
     {"ReturnInt(new)"}},
    {"NewtonCreateSphereByOffset",
     {kWorld, 1.5f, 2.5f, 3.5f, CountingMatrix()},
     {"NewtonCreateSphere(W1, 1.5, 2.5, 3.5, " + kM + ")"},
     {"ReturnInt(new)"}},
    {"NewtonCreateBox", {kWorld, 1.5f, 2.5f, 3.5f}, {"NewtonCreateBox(W1, 1.5, 2.5, 3.5, null)"}, {"ReturnInt(new)"}},
    {"NewtonCreateBoxByOffset",
     {kWorld, 1.5f, 2.5f, 3.5f, CountingMatrix()},
     {"NewtonCreateBox(W1, 1.5, 2.5, 3.5, " + kM + ")"},
     {"ReturnInt(new)"}},
    {"NewtonReleaseCollision", {kWorld, kShape}, {"NewtonReleaseCollision(W1, C1)"}, {}},
    // Bodies.
    {"NewtonCreateBody",
     {kWorld, kShape},
     {"NewtonCreateBody(W1, C1)", "NewtonBodySetUserData(B2, record)"},
     {"ReturnInt(new)"}},
    {"NewtonDestroyBody", {kWorld, kBody}, {"NewtonDestroyBody(W1, B1)"}, {}},
    {"NewtonBodyAddForce", {kBody, kV}, {"NewtonBodyAddForce(B1, [1, 2, 3])"}, {}},
    {"NewtonBodyAddForceXYZ", {kBody, 1.5f, 2.5f, 3.5f}, {"NewtonBodyAddForce(B1, [1.5, 2.5, 3.5])"}, {}},
    {"NewtonBodyAddTorque", {kBody, kV}, {"NewtonBodyAddTorque(B1, [1, 2, 3])"}, {}},
    {"NewtonBodyAddTorqueXYZ", {kBody, 1.5f, 2.5f, 3.5f}, {"NewtonBodyAddTorque(B1, [1.5, 2.5, 3.5])"}, {}},
    {"NewtonBodySetMatrix", {kBody, CountingMatrix()}, {"NewtonBodySetMatrix(B1, " + kM + ")"}, {}},
    {"NewtonBodyGetMatrix",
     {kBody, Matrix(16, 0.0f)},
     {"NewtonBodyGetMatrix(B1)"},
     {"SetOutType(-251)", "SetOutArrayDims(2, 4, 4)", "WriteOutArg(1, " + kI + ")"}},
    {"NewtonBodyGetMatrix2", {kBody}, {"NewtonBodyGetMatrix(B1)"}, {"ReturnRealArray(2, 4, 4)"}},
    {"NewtonBodySetMatrixRecursive", {kBody, CountingMatrix()}, {"NewtonBodySetMatrixRecursive(B1, " + kM + ")"}, {}},
    {"NewtonBodySetMassMatrix", {kBody, 2.0f, 3.0f, 4.0f, 5.0f}, {"NewtonBodySetMassMatrix(B1, 2, 3, 4, 5)"}, {}},
    {"NewtonBodySetMass", {kBody, 2.5f}, {"NewtonBodySetMassMatrix(B1, 2.5, 1, 1, 1)"}, {}},
    {"NewtonBodyGetMassMatrix",
     {kBody, 0.0f, 0.0f, 0.0f, 0.0f},
     {"NewtonBodyGetMassMatrix(B1)"},
     {"SetOutType(-251)", "SetOutScalar()", "WriteOutArg(4, [6])", "SetOutType(-251)", "SetOutScalar()",
      "WriteOutArg(3, [7])", "SetOutType(-251)", "SetOutScalar()", "WriteOutArg(2, [8])", "SetOutType(-251)",
      "SetOutScalar()", "WriteOutArg(1, [9])"}},
    {"NewtonBodyGetMass", {kBody}, {"NewtonBodyGetMassMatrix(B1)"}, {"ReturnReal(6)"}},
    {"NewtonBodySetContinuousCollisionMode", {kBody, 4}, {"NewtonBodySetContinuousCollisionMode(B1, 4)"}, {}},
    {"NewtonBodySetJointRecursiveCollision", {kBody, 6}, {"NewtonBodySetJointRecursiveCollision(B1, 6)"}, {}},
    {"NewtonBodySetOmega", {kBody, kV}, {"NewtonBodySetOmega(B1, [1, 2, 3])"}, {}},
    {"NewtonBodySetOmegaXYZ", {kBody, 1.5f, 2.5f, 3.5f}, {"NewtonBodySetOmega(B1, [1.5, 2.5, 3.5])"}, {}},
    {"NewtonBodySetVelocity", {kBody, kV}, {"NewtonBodySetVelocity(B1, [1, 2, 3])"}, {}},
    {"NewtonBodySetVelocityXYZ", {kBody, 1.5f, 2.5f, 3.5f}, {"NewtonBodySetVelocity(B1, [1.5, 2.5, 3.5])"}, {}},
    {"NewtonBodySetForce", {kBody, kV}, {"NewtonBodySetForce(B1, [1, 2, 3])"}, {}},
    {"NewtonBodySetForceXYZ", {kBody, 1.5f, 2.5f, 3.5f}, {"NewtonBodySetForce(B1, [1.5, 2.5, 3.5])"}, {}},
    {"NewtonBodySetTorque", {kBody, kV}, {"NewtonBodySetTorque(B1, [1, 2, 3])"}, {}},
    {"NewtonBodySetTorqueXYZ", {kBody, 1.5f, 2.5f, 3.5f}, {"NewtonBodySetTorque(B1, [1.5, 2.5, 3.5])"}, {}},
    {"NewtonBodySetCentreOfMass", {kBody, kV}, {"NewtonBodySetCentreOfMass(B1, [1, 2, 3])"}, {}},
    {"NewtonBodySetCentreOfMassXYZ", {kBody, 1.5f, 2.5f, 3.5f}, {"NewtonBodySetCentreOfMass(B1, [1.5, 2.5, 3.5])"}, {}},
    {"NewtonBodySetLinearDamping", {kBody, 0.5f}, {"NewtonBodySetLinearDamping(B1, 0.5)"}, {}},
    {"NewtonBodySetAngularDamping", {kBody, kV}, {"NewtonBodySetAngularDamping(B1, [1, 2, 3])"}, {}},
    {"NewtonBodySetAngularDampingXYZ",
     {kBody, 1.5f, 2.5f, 3.5f},
     {"NewtonBodySetAngularDamping(B1, [1.5, 2.5, 3.5])"},
     {}},
    {"NewtonBodySetUserData", {kBody, 5}, {}, {}},
    {"NewtonBodyCoriolisForcesMode", {kBody, 3}, {"NewtonBodyCoriolisForcesMode(B1, 3)"}, {}},
    {"NewtonBodySetCollision", {kBody, kShape}, {"NewtonBodySetCollision(B1, C1)"}, {}},
    {"NewtonBodySetAutoFreeze", {kBody, 5}, {"NewtonBodySetAutoFreeze(B1, 5)"}, {}},
    {"NewtonBodySetFreezeTreshold", {kBody, 1.5f, 2.5f, 7}, {"NewtonBodySetFreezeTreshold(B1, 1.5, 2.5, 7)"}, {}},
    // Body events and the callback context.
    {"NewtonBodySetTransformCallback",
     {kBody, std::string("Moved")},
     {"NewtonBodySetTransformCallback(B1, callback)"},
     {}},
    {"NewtonBodySetDestructorCallback",
     {kBody, std::string("Gone")},
     {"NewtonBodySetDestructorCallback(B1, callback)"},
     {}},
    {"NewtonBodySetAutoactiveCallback",
     {kBody, std::string("Woke")},
     {"NewtonBodySetAutoactiveCallback(B1, callback)"},
     {}},
    {"NewtonBodySetForceAndTorqueCallback",
     {kBody, std::string("Push")},
     {"NewtonBodySetForceAndTorqueCallback(B1, callback)"},
     {}},
    {"NewtonBodyGetUserData", {kBody}, {}, {"ReturnInt(0)"}},
    {"NewtonBodyGetWorld", {kBody}, {}, {"ReturnInt(world)"}},
    {"NewtonGetCallbackBody", {}, {}, {"ReturnInt(callbackBody)"}},
    {"NewtonGetCallbackState", {}, {}, {"ReturnInt(callbackState)"}},
    {"NewtonGetCallbackMatrix", {}, {}, {"ReturnRealArray(2, 4, 4)"}},
};

TEST(Plumbing, EveryFunctionPassesItsArgumentsInOrder) {
  for (const Case& test : kCases) {
    SCOPED_TRACE(test.function);
    // Each case gets a scene of its own, since some cases destroy the world, the body or the
    // shape, and the expected texts name the scene's objects W1, B1 and C1.
    Scene scene;
    // Gives the body four distinct values for the mass getters to read back: NewtonBodyGetMass
    // must return 6, and NewtonBodyGetMassMatrix must write 6, 7, 8 and 9 to positions 4, 3, 2 and
    // 1.
    scene.Call("NewtonBodySetMassMatrix", {scene.body, 6.0f, 7.0f, 8.0f, 9.0f});
    // Drops the calls made by building the scene and setting the mass, so that only those of the
    // function under test are compared.
    fake_newton::Calls().clear();
    std::vector<Value> arguments = test.arguments;
    for (Value& argument : arguments) {
      if (argument == Value(kWorld)) argument = scene.world;
      if (argument == Value(kShape)) argument = scene.shape;
      if (argument == Value(kBody)) argument = scene.body;
    }
    testing_support::TestFrame frame = scene.Call(test.function, arguments);
    EXPECT_EQ(fake_newton::Calls(), test.physics);
    std::vector<std::string> expected = test.frame;
    // Results known only at run time stand in the table as words and are turned into the logged
    // text here. Entries without such a word, like ReturnReal(0.125), are compared as they are.
    for (std::string& entry : expected) {
      if (entry == "ReturnInt(world)") entry = "ReturnInt(" + std::to_string(scene.world) + ")";
      // The callback getters are checked against whatever the plug-in's state holds after the
      // call, as no callback is set up by this test.
      if (entry == "ReturnInt(callbackBody)")
        entry = "ReturnInt(" + std::to_string(kinetarium::pluginState.callbackBody) + ")";
      if (entry == "ReturnInt(callbackState)")
        entry = "ReturnInt(" + std::to_string(kinetarium::pluginState.callbackState) + ")";
      // Accepts any positive id. With a result of 42 the entry becomes ReturnInt(42) and matches
      // the log; with 0 it stays ReturnInt(new), so the comparison below fails.
      if (entry == "ReturnInt(new)" && frame.intResult > 0)
        entry = "ReturnInt(" + std::to_string(frame.intResult) + ")";
    }
    // For a returned array the log holds only the dimensions, as in ReturnRealArray(2, 4, 4); the
    // elements are in frame.arrayResult, which is not compared here.
    EXPECT_EQ(frame.log, expected);
    // This world is a second one beside the scene's own, so the case destroys it by the id it got.
    // Shapes and bodies made by other cases belong to the scene's world.
    if (test.function == "NewtonCreate") scene.Call("NewtonDestroy", {frame.intResult});
  }
}

// Every function of the table has a case above, in declaration order.
TEST(Plumbing, CasesCoverTheDeclarationSequence) {
  // Building the scene loads the plug-in, and its registry keeps the declaration calls as text,
  // which is what the loop reads.
  Scene scene;
  std::vector<std::string> declared;
  for (const std::string& call : scene.plugin.registry.calls) {
    // Keeps the entries that start with Declare and leaves out those mentioning Param, so each
    // function adds its name once and its parameters add nothing.
    if (call.rfind("Declare", 0) == 0 && call.find("Param") == std::string::npos) {
      std::size_t open = call.find('(');
      // The name runs from the parenthesis to the first comma or closing parenthesis. In an entry
      // such as DeclareF(NewtonUpdate, 2), open is 8 and the comma is at 21, so 21 - 8 - 1 = 12
      // characters are taken from position 9.
      declared.push_back(call.substr(open + 1, call.find_first_of(",)", open) - open - 1));
    }
  }
  std::vector<std::string> covered;
  for (const Case& test : kCases) covered.push_back(test.function);
  // Comparing the lists whole catches a function without a case, a case without a function, a
  // duplicate and a wrong order alike.
  EXPECT_EQ(covered, declared);
}

}  // namespace
