// The registration sequence: the service is fetched first, then every script
// function is declared in its fixed order with its parameters.
#include <gtest/gtest.h>

#include <sstream>

#include "tests/support/fake_host.h"

namespace {

using testing_support::RecordingRegistry;

// The declaration sequence, written out independently of the plug-in's
// table: kind (P procedure, I integer function, R real function, A array
// function), name, then one letter per parameter: i integer, r real,
// s string, v 1-dim real array, m 2-dim real array, & by-reference real.
constexpr const char* kSequence = R"(
I NewtonCreate
P NewtonDestroy i
P NewtonDestroyAllBodies i
P NewtonUpdate ir
P NewtonSetPlatformArchitecture ii
P NewtonSetSolverModel ii
P NewtonSetFrictionModel ii
R NewtonGetTimeStep i
P NewtonSetMinimumFrameRate ir
P NewtonSetBodyLeaveWorldEvent is
P NewtonSetWorldSize ivv
P NewtonWorldFreezeBody ii
P NewtonWorldUnfreezeBody ii
P NewtonWorldForEachBodyDo is
P NewtonWorldForEachBodyInAABBDo ivvs
P NewtonWorldSetUserData ii
I NewtonWorldGetUserData i
I NewtonWorldGetVersion i
I NewtonMaterialGetDefaultGroupID i
I NewtonMaterialCreateGroupID i
P NewtonMaterialDestroyAllGroupID i
P NewtonMaterialSetDefaultSoftness iiir
P NewtonMaterialSetDefaultElasticity iiir
P NewtonMaterialSetDefaultCollidable iiii
P NewtonMaterialSetContinuousCollisionMode iiii
P NewtonMaterialSetDefaultFriction iiirr
I NewtonCreateNull i
I NewtonCreateSphere irrr
I NewtonCreateSphereByOffset irrrm
I NewtonCreateBox irrr
I NewtonCreateBoxByOffset irrrm
P NewtonReleaseCollision ii
I NewtonCreateBody ii
P NewtonDestroyBody ii
P NewtonBodyAddForce iv
P NewtonBodyAddForceXYZ irrr
P NewtonBodyAddTorque iv
P NewtonBodyAddTorqueXYZ irrr
P NewtonBodySetMatrix im
P NewtonBodyGetMatrix im
A NewtonBodyGetMatrix2 i
P NewtonBodySetMatrixRecursive im
P NewtonBodySetMassMatrix irrrr
P NewtonBodySetMass ir
P NewtonBodyGetMassMatrix i&&&&
R NewtonBodyGetMass i
P NewtonBodySetContinuousCollisionMode ii
P NewtonBodySetJointRecursiveCollision ii
P NewtonBodySetOmega iv
P NewtonBodySetOmegaXYZ irrr
P NewtonBodySetVelocity iv
P NewtonBodySetVelocityXYZ irrr
P NewtonBodySetForce iv
P NewtonBodySetForceXYZ irrr
P NewtonBodySetTorque iv
P NewtonBodySetTorqueXYZ irrr
P NewtonBodySetCentreOfMass iv
P NewtonBodySetCentreOfMassXYZ irrr
P NewtonBodySetLinearDamping ir
P NewtonBodySetAngularDamping iv
P NewtonBodySetAngularDampingXYZ irrr
P NewtonBodySetUserData ii
P NewtonBodyCoriolisForcesMode ii
P NewtonBodySetCollision ii
P NewtonBodySetAutoFreeze ii
P NewtonBodySetFreezeTreshold irri
P NewtonBodySetTransformCallback is
P NewtonBodySetDestructorCallback is
P NewtonBodySetAutoactiveCallback is
P NewtonBodySetForceAndTorqueCallback is
I NewtonBodyGetUserData i
I NewtonBodyGetWorld i
I NewtonGetCallbackBody
I NewtonGetCallbackState
A NewtonGetCallbackMatrix
)";

// Turns the letter table into the log a RecordingRegistry should hold, with the fetch of the
// service as its first entry. The row "P NewtonUpdate ir", for example, becomes
// DeclareProcedure(NewtonUpdate), DeclareParam(0), DeclareParam(1). A function's parameters follow
// its own declaration directly, so the order of the rows and of the letters in a row both count.
std::vector<std::string> ExpectedCalls() {
  std::vector<std::string> calls = {"FetchInterface(IQuarvelCompiler, 1, 0)"};
  std::istringstream lines(kSequence);
  std::string kind, name, parameters;
  for (std::string line; std::getline(lines, line);) {
    // The raw string starts with a line break right after its opening parenthesis, so the first
    // line read is empty.
    if (line.empty()) continue;
    std::istringstream fields(line);
    // A row without parameters leaves the stream at its end, and the third extraction then fails
    // without touching the string. Without this clear, NewtonGetCallbackBody would inherit the "i"
    // of the row before it and expect a DeclareParam(0) that is not made.
    parameters.clear();
    fields >> kind >> name >> parameters;
    if (kind == "P") calls.push_back("DeclareProcedure(" + name + ")");
    if (kind == "I") calls.push_back("DeclareFunction(" + name + ", 0)");
    if (kind == "R") calls.push_back("DeclareFunction(" + name + ", 1)");
    // The two numbers are the element type, 1 for real, and the number of dimensions, as in the
    // array parameters below.
    if (kind == "A") calls.push_back("DeclareArrayFunction(" + name + ", 1, 2)");
    for (char parameter : parameters) {
      switch (parameter) {
        case 'i':
          calls.push_back("DeclareParam(0)");
          break;
        case 'r':
          calls.push_back("DeclareParam(1)");
          break;
        case 's':
          calls.push_back("DeclareParam(2)");
          break;
        case 'v':
          calls.push_back("DeclareArrayParam(1, 1)");
          break;
        case 'm':
          calls.push_back("DeclareArrayParam(1, 2)");
          break;
        // A by-reference real takes two calls, the mark coming after the parameter it applies to.
        // The letters "i&&&&" of NewtonBodyGetMassMatrix therefore give 1 + 4 * 2 = 9 calls.
        case '&':
          calls.push_back("DeclareParam(1)");
          calls.push_back("MarkParamByReference()");
          break;
      }
    }
  }
  return calls;
}

// Registers into the caller's registry rather than the one the LoadedPlugin brings along, so the
// log holds this registration alone. The log is returned as a copy, and the answer of
// RegisterFunctions goes out through result.
std::vector<std::string> Register(RecordingRegistry& registry, bool& result) {
  testing_support::LoadedPlugin plugin;  // a second object, released at the end
  result = plugin.plugin->RegisterFunctions(registry);
  return registry.calls;
}

TEST(Registration, FetchesTheServiceThenDeclaresEveryFunctionInOrder) {
  RecordingRegistry registry;
  bool result = false;
  std::vector<std::string> calls = Register(registry, result);
  EXPECT_TRUE(result);
  EXPECT_EQ(calls, ExpectedCalls());
}

// Checks the totals apart from the letter table, so a row dropped from both the plug-in's table
// and kSequence still fails here. Adding a function means changing these numbers too.
TEST(Registration, MakesTheExpectedNumberOfEachCall) {
  RecordingRegistry registry;
  bool result = false;
  std::vector<std::string> calls = Register(registry, result);
  std::map<std::string, int> counts;
  // The key is the text before the parenthesis, so DeclareParam(0) and DeclareParam(1) are counted
  // together, while DeclareArrayParam has an entry of its own.
  for (const std::string& call : calls) counts[call.substr(0, call.find('('))]++;
  // The sum of the counts below: 1 + 56 + 17 + 2 + 160 + 17 + 4 = 257, of which 56 + 17 + 2 = 75
  // declare a function.
  EXPECT_EQ(calls.size(), 257u);
  EXPECT_EQ(counts, (std::map<std::string, int>{{"FetchInterface", 1},
                                                {"DeclareProcedure", 56},
                                                {"DeclareFunction", 17},
                                                {"DeclareArrayFunction", 2},
                                                {"DeclareParam", 160},
                                                {"DeclareArrayParam", 17},
                                                {"MarkParamByReference", 4}}));
  // The last function takes no parameters, so its declaration is also the last call of all.
  EXPECT_EQ(calls.back(), "DeclareArrayFunction(NewtonGetCallbackMatrix, 1, 2)");
}

// A registry that yields no service, or something unexpected, changes
// nothing about the declarations; a second registration repeats them.
TEST(Registration, IgnoresWhatTheRegistryAnswersAndRepeatsOnASecondRun) {
  // The address of a plain int serves as an answer that is no service; the declarations must come
  // out the same as with a null one.
  int unrelated = 0;
  for (void* answer : {static_cast<void*>(nullptr), static_cast<void*>(&unrelated)}) {
    // A new registry for each answer starts with an empty log. The answer has to be set before
    // Register, because the fetch is the first call made.
    RecordingRegistry registry;
    registry.fetchResult = answer;
    bool result = false;
    EXPECT_EQ(Register(registry, result), ExpectedCalls());
    EXPECT_TRUE(result);
  }
}

}  // namespace
