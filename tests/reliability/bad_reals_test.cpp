// Bad reals and sizes through every script function that takes reals or
// arrays: the physics library ignores what it cannot use or clamps it, and
// never lets a non-finite value into the simulation. After each case the
// world steps on with finite matrices, and a body far away moves exactly as
// it does in a world where the case never happened.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "bindings/handles.h"
#include "tests/support/fake_host.h"

namespace {

using testing_support::LoadedPlugin;
using testing_support::Matrix;
using testing_support::Value;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
// Below the smallest normal float, about 1.2e-38. Its inverse, 1e40, is above the largest float,
// so dividing 1 by it gives infinity.
constexpr float kDenormal = 1e-40f;
constexpr int kSteps = 30;

// Stand-ins in a case's arguments for the objects of the stage.
constexpr std::int32_t kTarget = -1001;
// Resolve() knows these ids by value alone, so they must differ from the plain integers in the
// table, such as 0, 1 and -5. The table needs them because it is built before a stage, and its
// real ids, exist.
constexpr std::int32_t kWorld = -1002;
constexpr std::int32_t kShape = -1003;

Matrix Translation(float x, float y, float z) { return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1}; }
// Parentheses, not braces, give sixteen copies of the value; a braced list would hold just the two
// numbers 16 and value.
Matrix Filled(float value) { return Matrix(16, value); }
Matrix WithElement(Matrix matrix, std::size_t index, float value) {
  matrix[index] = value;
  return matrix;
}
const Matrix kIdentity = Translation(0, 0, 0);
const Matrix kScaled = {3, 0, 0, 0, 0, 3, 0, 0, 0, 0, 3, 0, 0, 0, 0, 1};
// The second row is not at right angles to the first: their dot product is 0.5 rather than 0.
const Matrix kSheared = {1, 0, 0, 0, 0.5f, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// A world with a falling target at the origin and, far away, a falling
// bystander; both pulled by a force handler.
struct Stage {
  // The handler keeps this, so a Stage must stay where it was built and not be copied or moved.
  // The world comes before the shape and the shape before the bodies, since the later calls take
  // the ids that the earlier ones returned.
  Stage() {
    plugin.service.Add("Gravity", [this] { Gravity(); });
    world = plugin.CallInt("NewtonCreate", {});
    plugin.Call("NewtonSetWorldSize", {world, Matrix{-1000, -1000, -1000}, Matrix{1000, 1000, 1000}});
    shape = plugin.CallInt("NewtonCreateBox", {world, 1.0f, 1.0f, 1.0f});
    target = Body(Translation(0, 0, 0));
    // The two unit boxes fall side by side 200 units apart and do not meet, so a change in the
    // bystander's motion has to come through the world.
    bystander = Body(Translation(200, 0, 0));
  }

  std::int32_t Body(const Matrix& place) {
    std::int32_t body = plugin.CallInt("NewtonCreateBody", {world, shape});
    plugin.Call("NewtonBodySetMassMatrix", {body, 1.0f, 1.0f, 1.0f, 1.0f});
    plugin.Call("NewtonBodySetMatrix", {body, place});
    plugin.Call("NewtonBodySetForceAndTorqueCallback", {body, std::string("Gravity")});
    // Keeps the library from putting the body to sleep, which would end its fall and could hide a
    // change in its motion.
    plugin.Call("NewtonBodySetAutoFreeze", {body, 0});
    return body;
  }

  // Serves both bodies, and extra when there is one, so it asks which body it was called for. The
  // mass is read anew because a case may have changed it, and scaling the force by it keeps the
  // fall at 9.8.
  void Gravity() {
    std::int32_t body = plugin.CallInt("NewtonGetCallbackBody", {});
    float mass = plugin.Call("NewtonBodyGetMass", {body}).realResult;
    plugin.Call("NewtonBodyAddForceXYZ", {body, 0.0f, -9.8f * mass, 0.0f});
    // Comes after gravity, so that a bad call that sets the force is not followed by the force
    // added above. An empty forceCall is skipped, as calling an empty std::function throws.
    if (body == target && forceCall) forceCall();
  }

  std::vector<float> MatrixOf(std::int32_t body) { return plugin.Call("NewtonBodyGetMatrix2", {body}).arrayResult; }

  void Steps(float timestep = 1.0f / 60.0f) {
    for (int i = 0; i < kSteps; ++i) plugin.Call("NewtonUpdate", {world, timestep});
  }

  LoadedPlugin plugin;
  std::int32_t world, shape, target, bystander;
  std::function<void()> forceCall;
};

// An empty array counts as not finite: a call that gave back no matrix fails the test rather than
// passing unseen.
bool Finite(const std::vector<float>& values) {
  for (float value : values) {
    if (!std::isfinite(value)) return false;
  }
  return !values.empty();
}

// Stricter than ==, under which 0 and -0 are equal: a difference in a single bit shows that a bad
// call reached the other body.
bool SameBits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// kBeforeSteps makes the call once; kInForceHandler repeats it whenever the target's force handler
// runs; kAsTheStep makes it kSteps times as the update itself, and the normal steps follow.
enum class When { kBeforeSteps, kInForceHandler, kAsTheStep };
// kTargetOnly lets the bystander be held to bit equality with the reference; kWholeWorld asks just
// that it is finite and has moved.
enum class Reach { kTargetOnly, kWholeWorld };

// The rows of the table fill these fields by position, so keep their order; a new field belongs at
// the end, with a default.
struct BadCall {
  std::string what;
  std::string function;
  std::vector<Value> arguments;
  When when = When::kBeforeSteps;
  Reach reach = Reach::kTargetOnly;
  // A shape-making call: its shape is then given to the target.
  bool makesShape = false;
};

std::vector<BadCall> BadCalls() {
  std::vector<BadCall> calls = {
      {"matrix of NaNs", "NewtonBodySetMatrix", {kTarget, Filled(kNaN)}},
      {"matrix with one NaN", "NewtonBodySetMatrix", {kTarget, WithElement(kIdentity, 5, kNaN)}},
      {"matrix with infinite position", "NewtonBodySetMatrix", {kTarget, Translation(kInf, 0, 0)}},
      {"matrix with huge position", "NewtonBodySetMatrix", {kTarget, Translation(1e30f, 0, 0)}},
      {"matrix of zeros", "NewtonBodySetMatrix", {kTarget, Filled(0)}},
      {"matrix with scale", "NewtonBodySetMatrix", {kTarget, kScaled}},
      {"matrix with shear", "NewtonBodySetMatrix", {kTarget, kSheared}},
      {"recursive matrix of NaNs", "NewtonBodySetMatrixRecursive", {kTarget, Filled(kNaN)}},
      {"recursive matrix with scale", "NewtonBodySetMatrixRecursive", {kTarget, kScaled}},
      {"NaN mass", "NewtonBodySetMassMatrix", {kTarget, kNaN, 1.0f, 1.0f, 1.0f}},
      {"negative mass", "NewtonBodySetMassMatrix", {kTarget, -1.0f, 1.0f, 1.0f, 1.0f}},
      {"infinite mass", "NewtonBodySetMassMatrix", {kTarget, kInf, 1.0f, 1.0f, 1.0f}},
      {"denormal mass", "NewtonBodySetMassMatrix", {kTarget, kDenormal, 1.0f, 1.0f, 1.0f}},
      {"zero inertia with positive mass", "NewtonBodySetMassMatrix", {kTarget, 1.0f, 0.0f, 0.0f, 0.0f}},
      {"negative inertia", "NewtonBodySetMassMatrix", {kTarget, 1.0f, -1.0f, 1.0f, 1.0f}},
      {"NaN inertia", "NewtonBodySetMassMatrix", {kTarget, 1.0f, kNaN, 1.0f, 1.0f}},
      {"mass NaN alone", "NewtonBodySetMass", {kTarget, kNaN}},
      {"mass negative alone", "NewtonBodySetMass", {kTarget, -5.0f}},
      {"mass infinite alone", "NewtonBodySetMass", {kTarget, kInf}},
      {"linear damping NaN", "NewtonBodySetLinearDamping", {kTarget, kNaN}},
      {"linear damping negative", "NewtonBodySetLinearDamping", {kTarget, -10.0f}},
      {"linear damping infinite", "NewtonBodySetLinearDamping", {kTarget, kInf}},
      {"freeze thresholds NaN", "NewtonBodySetFreezeTreshold", {kTarget, kNaN, kNaN, 1}},
      {"freeze thresholds negative", "NewtonBodySetFreezeTreshold", {kTarget, -1.0f, -1.0f, -5}},
      {"time step NaN", "NewtonUpdate", {kWorld, kNaN}, When::kAsTheStep},
      {"time step infinite", "NewtonUpdate", {kWorld, kInf}, When::kAsTheStep},
      {"time step negative", "NewtonUpdate", {kWorld, -1.0f}, When::kAsTheStep},
      {"time step huge", "NewtonUpdate", {kWorld, 1e30f}, When::kAsTheStep},
      {"time step denormal", "NewtonUpdate", {kWorld, kDenormal}, When::kAsTheStep},
      {"frame rate NaN", "NewtonSetMinimumFrameRate", {kWorld, kNaN}, When::kBeforeSteps, Reach::kWholeWorld},
      {"frame rate zero", "NewtonSetMinimumFrameRate", {kWorld, 0.0f}, When::kBeforeSteps, Reach::kWholeWorld},
      {"frame rate negative", "NewtonSetMinimumFrameRate", {kWorld, -60.0f}, When::kBeforeSteps, Reach::kWholeWorld},
      {"frame rate huge", "NewtonSetMinimumFrameRate", {kWorld, 1e30f}, When::kBeforeSteps, Reach::kWholeWorld},
      {"world box with NaN",
       "NewtonSetWorldSize",
       {kWorld, Matrix{kNaN, -1000, -1000}, Matrix{1000, 1000, 1000}},
       When::kBeforeSteps,
       Reach::kWholeWorld},
      {"world box with min above max",
       "NewtonSetWorldSize",
       {kWorld, Matrix{1000, 1000, 1000}, Matrix{-1000, -1000, -1000}},
       When::kBeforeSteps,
       Reach::kWholeWorld},
      {"world box infinite",
       "NewtonSetWorldSize",
       {kWorld, Matrix{-kInf, -kInf, -kInf}, Matrix{kInf, kInf, kInf}},
       When::kBeforeSteps,
       Reach::kWholeWorld},
      {"box iteration with NaN corners",
       "NewtonWorldForEachBodyInAABBDo",
       {kWorld, Matrix{kNaN, kNaN, kNaN}, Matrix{1, 1, 1}, std::string("")}},
      {"material softness NaN", "NewtonMaterialSetDefaultSoftness", {kWorld, 0, 0, kNaN}},
      {"material elasticity infinite", "NewtonMaterialSetDefaultElasticity", {kWorld, 0, 0, kInf}},
      {"material friction NaN and negative", "NewtonMaterialSetDefaultFriction", {kWorld, 0, 0, kNaN, -1.0f}},
      {"sphere of radius zero", "NewtonCreateSphere", {kWorld, 0.0f, 0.0f, 0.0f}},
      {"sphere of negative radius", "NewtonCreateSphere", {kWorld, -1.0f, 1.0f, 1.0f}},
      {"sphere of NaN radius", "NewtonCreateSphere", {kWorld, kNaN, 1.0f, 1.0f}},
      {"sphere of infinite radius", "NewtonCreateSphere", {kWorld, kInf, kInf, kInf}},
      {"sphere of huge radius",
       "NewtonCreateSphere",
       {kWorld, 1e30f, 1e30f, 1e30f},
       When::kBeforeSteps,
       Reach::kWholeWorld},
      {"sphere with NaN offset", "NewtonCreateSphereByOffset", {kWorld, 1.0f, 1.0f, 1.0f, Filled(kNaN)}},
      {"sphere with scaled offset", "NewtonCreateSphereByOffset", {kWorld, 1.0f, 1.0f, 1.0f, kScaled}},
      {"box of size zero", "NewtonCreateBox", {kWorld, 0.0f, 0.0f, 0.0f}},
      {"box of negative size", "NewtonCreateBox", {kWorld, -2.0f, 1.0f, 1.0f}},
      {"box of NaN size", "NewtonCreateBox", {kWorld, 1.0f, kNaN, 1.0f}},
      {"box of huge size", "NewtonCreateBox", {kWorld, 1e30f, 1e30f, 1e30f}, When::kBeforeSteps, Reach::kWholeWorld},
      {"box with infinite offset", "NewtonCreateBoxByOffset", {kWorld, 1.0f, 1.0f, 1.0f, Translation(kInf, 0, 0)}},
      {"box with sheared offset", "NewtonCreateBoxByOffset", {kWorld, 1.0f, 1.0f, 1.0f, kSheared}},
  };
  // The flag comes from the name: rfind from position 0 matches at the start alone. A row calling
  // NewtonCreateBody would be flagged too and its body id used as a shape, so such calls do not
  // belong in this table.
  for (BadCall& call : calls) {
    if (call.function.rfind("NewtonCreate", 0) == 0) call.makesShape = true;
  }
  // Every vector pair, in both forms, with NaN, infinite and huge values;
  // forces and torques count only inside the force handler.
  const std::pair<const char*, bool> kVectorPairs[] = {
      {"NewtonBodyAddForce", true},         {"NewtonBodyAddTorque", true},          {"NewtonBodySetForce", true},
      {"NewtonBodySetTorque", true},        {"NewtonBodySetOmega", false},          {"NewtonBodySetVelocity", false},
      {"NewtonBodySetCentreOfMass", false}, {"NewtonBodySetAngularDamping", false},
  };
  // 1e30 is finite, so an isfinite test lets it pass, yet its square is beyond the range of a
  // float.
  const std::pair<const char*, float> kValues[] = {{"NaN", kNaN}, {"infinite", kInf}, {"huge", 1e30f}};
  for (const auto& [function, inHandler] : kVectorPairs) {
    for (const auto& [name, value] : kValues) {
      When when = inHandler ? When::kInForceHandler : When::kBeforeSteps;
      // The array form has the value in the middle and the XYZ form below has it at both ends, so
      // the two together cover all three components.
      calls.push_back({std::string(function) + " " + name, function, {kTarget, Matrix{0, value, 0}}, when});
      calls.push_back(
          {std::string(function) + "XYZ " + name, std::string(function) + "XYZ", {kTarget, value, 0.0f, value}, when});
    }
  }
  return calls;
}

std::vector<Value> Resolve(const std::vector<Value>& arguments, const Stage& stage) {
  // Works on a copy, so the case keeps its own ids and can be resolved again at each repeat.
  // get_if passes over reals, arrays and strings, so a real is not taken for an id.
  std::vector<Value> resolved = arguments;
  for (Value& value : resolved) {
    auto* id = std::get_if<std::int32_t>(&value);
    if (!id) continue;
    if (*id == kTarget) *id = stage.target;
    if (*id == kWorld) *id = stage.world;
    if (*id == kShape) *id = stage.shape;
  }
  return resolved;
}

// Runs the same stage for the same steps with no bad call. Bit equality with it relies on the
// simulation giving the same result for the same calls.
std::vector<float> UntouchedBystander() {
  Stage stage;
  stage.Steps();
  std::vector<float> matrix = stage.MatrixOf(stage.bystander);
  stage.plugin.Call("NewtonDestroy", {stage.world});
  return matrix;
}

TEST(BadReals, NeverReachTheSimulationNorAnyOtherBody) {
  const std::vector<float> reference = UntouchedBystander();
  ASSERT_TRUE(Finite(reference));
  for (const BadCall& call : BadCalls()) {
    SCOPED_TRACE(call.what);
    Stage stage;
    std::int32_t made = 0;
    std::int32_t extra = 0;
    // Captures by reference, as made is read after the call. When it serves as forceCall it runs
    // during Steps(), while these locals still exist.
    auto makeCall = [&] {
      testing_support::TestFrame frame = stage.plugin.Call(call.function, Resolve(call.arguments, stage));
      made = frame.intResult;
    };
    if (call.when == When::kInForceHandler) {
      stage.forceCall = makeCall;
    } else if (call.when == When::kBeforeSteps) {
      makeCall();
    }
    // An id of 0 means there is no shape to hand on, and the case goes on with the target's own
    // box.
    if (call.makesShape && made) {
      // The shape must make a usable body too, alone and as the target's.
      extra = stage.Body(Translation(-200, 0, 0));
      // The extra body stands 200 units from the target and 400 from the bystander, out of reach
      // of both for shapes of ordinary size.
      stage.plugin.Call("NewtonBodySetCollision", {extra, made});
      stage.plugin.Call("NewtonBodySetCollision", {stage.target, made});
    }
    // Normal steps follow the bad ones, so the world must not only survive them but still be able
    // to step on.
    if (call.when == When::kAsTheStep) {
      for (int i = 0; i < kSteps; ++i) makeCall();
    }
    stage.Steps();

    for (std::int32_t body : {stage.target, stage.bystander, extra}) {
      if (body) {
        EXPECT_TRUE(Finite(stage.MatrixOf(body))) << "body " << body;
      }
    }
    std::vector<float> bystander = stage.MatrixOf(stage.bystander);
    EXPECT_TRUE(Finite(bystander));
    if (call.reach == Reach::kTargetOnly && call.when != When::kAsTheStep) {
      // Bad time steps are left out of this exact comparison: they are steps of the whole world,
      // so they may move the bystander too.
      EXPECT_TRUE(SameBits(bystander, reference)) << "a bad call on one body moved another";
    } else {
      // A clamped shape may be large enough to reach the bystander, and a
      // world-wide setting may change how it moves: it moves all the same.
      EXPECT_NE(bystander, Translation(200, 0, 0)) << "the world stopped stepping";
    }
    float mass = stage.plugin.Call("NewtonBodyGetMass", {stage.target}).realResult;
    EXPECT_TRUE(std::isfinite(mass) && mass >= 0.0f) << mass;
    stage.plugin.Call("NewtonDestroy", {stage.world});
    // Destroying the world must release the ids of its shapes and bodies as well, including the
    // extra body and a shape made by the case.
    EXPECT_EQ(kinetarium::LiveIdCount(), 0u);
  }
}

}  // namespace

namespace {

// Huge but finite speeds, set directly or reached through a huge force,
// on a body that overlaps a neighbour: the contact between them must not
// turn the neighbour's motion non-finite.
TEST(BadReals, HugeSpeedsNeverReachANeighbour) {
  struct Case {
    std::string what;
    std::string function;
    float value;
    bool inForceHandler;
  };
  // Squaring even 1e20 gives 1e40, above the largest float of about 3.4e38; 3e38 lies just below
  // that limit, so doubling it is enough to overflow.
  const Case kCases[] = {
      {"velocity 1e20", "NewtonBodySetVelocityXYZ", 1e20f, false},
      {"velocity 1e30", "NewtonBodySetVelocityXYZ", 1e30f, false},
      {"velocity 3e38", "NewtonBodySetVelocityXYZ", 3e38f, false},
      {"omega 1e30", "NewtonBodySetOmegaXYZ", 1e30f, false},
      {"force 1e30", "NewtonBodyAddForceXYZ", 1e30f, true},
      {"torque 1e30", "NewtonBodyAddTorqueXYZ", 1e30f, true},
  };
  for (const Case& test : kCases) {
    for (bool ellipsoid : {false, true}) {
      SCOPED_TRACE(test.what + (ellipsoid ? ", ellipsoids" : ", spheres"));
      LoadedPlugin plugin;
      std::int32_t world = plugin.CallInt("NewtonCreate", {});
      std::int32_t shape = ellipsoid ? plugin.CallInt("NewtonCreateSphere", {world, 0.5f, 1.0f, 10.0f})
                                     : plugin.CallInt("NewtonCreateSphere", {world, 0.5f, 0.5f, 0.5f});
      // Neither body is given a matrix, so both stay where they are created and overlap from the
      // first step.
      std::int32_t fast = plugin.CallInt("NewtonCreateBody", {world, shape});
      std::int32_t neighbour = plugin.CallInt("NewtonCreateBody", {world, shape});
      for (std::int32_t body : {fast, neighbour})
        plugin.Call("NewtonBodySetMassMatrix", {body, 1.0f, 1.0f, 1.0f, 1.0f});
      std::vector<Value> arguments = {fast, test.value, 0.0f, -test.value};
      // Captures plugin and arguments by reference, and both outlive the updates. It is registered
      // in each case but runs only where it is named as the callback below.
      plugin.service.Add("Push", [&] {
        if (plugin.CallInt("NewtonGetCallbackBody", {}) == fast) plugin.Call(test.function, arguments);
      });
      if (test.inForceHandler) {
        // The push is repeated at each step. A force of 1e30 on a mass of 1 for 1/60 of a second
        // adds a speed of about 1.7e28.
        plugin.Call("NewtonBodySetForceAndTorqueCallback", {fast, std::string("Push")});
      } else {
        plugin.Call(test.function, arguments);
      }
      for (int step = 0; step < 5; ++step) plugin.Call("NewtonUpdate", {world, 1.0f / 60.0f});
      // The fast body is checked as well: its own matrix must stay finite, not just the
      // neighbour's.
      for (std::int32_t body : {fast, neighbour}) {
        EXPECT_TRUE(Finite(plugin.Call("NewtonBodyGetMatrix2", {body}).arrayResult)) << "body " << body;
      }
      plugin.Call("NewtonDestroy", {world});
    }
  }
}

}  // namespace
