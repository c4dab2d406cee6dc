// The physics library against analytic results, each scene run at every
// sub-step rate a program can choose: free spins and waking.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "tests/newton/physics.h"

namespace newton_test {
namespace {

// The sub-step rates of NewtonSetMinimumFrameRate that every scene runs at;
// each update is 1/60 s, split into sub-steps of at most 1/rate.
constexpr float kRates[] = {60, 120, 240, 480, 1000};
constexpr float kFrame = 1.0f / 60;

double Dot(const Vector& a, const Vector& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
Vector Minus(const Vector& a, const Vector& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }

NewtonBody* MakeCube(NewtonWorld* world, float mass, const Matrix& place) {
  NewtonCollision* cube = NewtonCreateBox(world, 1, 1, 1, nullptr);
  NewtonBody* box = MakeBody(world, cube, mass, 0, 0, 0);
  NewtonReleaseCollision(world, cube);
  float inertia = mass / 6;
  NewtonBodySetMassMatrix(box, mass, inertia, inertia, inertia);
  NewtonBodySetMatrix(box, place.data());
  return box;
}

// ---------------------------------------------------------------------------
// Free spins

// The rotation by angle about a unit axis, as the rows of a matrix.
Matrix Rotation(const Vector& axis, double angle) {
  double c = std::cos(angle), s = std::sin(angle), t = 1 - c;
  double x = axis[0], y = axis[1], z = axis[2];
  // Row i is the image of the i-th unit vector.
  return {static_cast<float>(t * x * x + c),
          static_cast<float>(t * x * y + s * z),
          static_cast<float>(t * x * z - s * y),
          0,
          static_cast<float>(t * x * y - s * z),
          static_cast<float>(t * y * y + c),
          static_cast<float>(t * y * z + s * x),
          0,
          static_cast<float>(t * x * z + s * y),
          static_cast<float>(t * y * z - s * x),
          static_cast<float>(t * z * z + c),
          0,
          0,
          0,
          0,
          1};
}

// The angle of the rotation that takes one orientation to the other.
double OrientationError(const Matrix& a, const Matrix& b) {
  double trace = 0;
  for (int row = 0; row < 3; ++row) {
    for (int column = 0; column < 3; ++column) trace += a[4 * row + column] * b[4 * row + column];
  }
  return std::acos(std::clamp((trace - 1) / 2, -1.0, 1.0));
}

struct Spin {
  float omega;
  Vector axis;
  Vector inertia;  // principal, along the body's axes
  int coriolis;
};

TEST(Fidelity, AFreeBodySpinsThroughOmegaTimesTAndKeepsItsEnergyAtEveryRate) {
  constexpr Vector kRound = {1, 1, 1}, kOblong = {1, 2, 3};
  const float kDiagonal = static_cast<float>(1 / std::sqrt(3.0));
  for (float rate : kRates) {
    for (Spin test : {
             Spin{10, {0, 0, 1}, kRound, 0},
             Spin{47, {0, 1, 0}, kRound, 0},
             Spin{90, {1, 0, 0}, kRound, 0},
             Spin{150, {kDiagonal, kDiagonal, kDiagonal}, kRound, 0},
             Spin{500, {0, 0, 1}, kRound, 0},
             // About a principal axis of an oblong body, with gyroscopic forces on:
             // no precession, whatever the axis.
             Spin{20, {1, 0, 0}, kOblong, 1},
             Spin{90, {0, 1, 0}, kOblong, 1},
             Spin{300, {0, 0, 1}, kOblong, 1},
         }) {
      SCOPED_TRACE(testing::Message() << rate << " Hz, " << test.omega << " rad/s about (" << test.axis[0] << ", "
                                      << test.axis[1] << ", " << test.axis[2] << "), gyroscopic " << test.coriolis);
      World world;
      NewtonSetMinimumFrameRate(world, rate);
      NewtonCollision* cube = NewtonCreateBox(world, 1, 1, 1, nullptr);
      NewtonBody* body = MakeBody(world, cube, 1, 0, 0, 0, false);
      NewtonReleaseCollision(world, cube);
      NewtonBodySetMassMatrix(body, 1, test.inertia[0], test.inertia[1], test.inertia[2]);
      NewtonBodyCoriolisForcesMode(body, test.coriolis);
      NewtonBodySetFreezeTreshold(body, 0, 0, 1);
      float omega[3] = {test.omega * test.axis[0], test.omega * test.axis[1], test.omega * test.axis[2]};
      NewtonBodySetOmega(body, omega);
      double worst = 0;
      for (int frame = 1; frame <= 60; ++frame) {
        NewtonUpdate(world, kFrame);
        Matrix expected = Rotation(test.axis, test.omega * kFrame * frame);
        worst = std::max(worst, OrientationError(MatrixOf(body), expected));
      }
      // Turned through ω·t at every update: the spin kept its speed, and so
      // its energy ½·I·ω², and its axis. Float rounding of the orientation
      // over up to 1020 sub-steps: 2 mrad.
      EXPECT_LT(worst, 0.002);
    }
  }
}

// ---------------------------------------------------------------------------
// Waking

std::vector<unsigned> changes;
void RecordActivation(const NewtonBody*, unsigned state) { changes.push_back(state); }

// A unit box asleep on the floor.
struct Asleep {
  explicit Asleep(float rate) {
    NewtonSetMinimumFrameRate(world, rate);
    MakeFloor(world);
    box = MakeCube(world, 1, Translation(0, 0.5f, 0));
    NewtonBodySetAutoactiveCallback(box, RecordActivation);
    changes.clear();
    world.Run(2);
  }
  bool Awake() const { return !changes.empty() && changes.back() == 1; }
  bool Frozen() const { return !changes.empty() && changes.back() == 0; }

  World world;
  NewtonBody* box = nullptr;
};

struct Change {
  const char* what;
  void (*apply)(Asleep&);
  bool fallsThrough;  // the change takes the floor from under the box
};

TEST(Fidelity, EveryChangeThatTouchesASleepingBodyOrItsContactsWakesIt) {
  const Change kChanges[] = {
      {"matrix",
       [](Asleep& scene) {
         Matrix place = Translation(0, 0.51f, 0);
         NewtonBodySetMatrix(scene.box, place.data());
       },
       false},
      {"matrix recursive",
       [](Asleep& scene) {
         Matrix place = Translation(0, 0.51f, 0);
         NewtonBodySetMatrixRecursive(scene.box, place.data());
       },
       false},
      {"mass", [](Asleep& scene) { NewtonBodySetMassMatrix(scene.box, 2, 0.3f, 0.3f, 0.3f); }, false},
      {"shape",
       [](Asleep& scene) {
         NewtonCollision* cube = NewtonCreateBox(scene.world, 1, 1, 1, nullptr);
         NewtonBodySetCollision(scene.box, cube);
         NewtonReleaseCollision(scene.world, cube);
       },
       false},
      {"velocity",
       [](Asleep& scene) {
         float velocity[3] = {0, 0, 0.5f};
         NewtonBodySetVelocity(scene.box, velocity);
       },
       false},
      {"omega",
       [](Asleep& scene) {
         float omega[3] = {0, 3, 0};
         NewtonBodySetOmega(scene.box, omega);
       },
       false},
      {"centre of mass",
       [](Asleep& scene) {
         float centre[3] = {0, 0.1f, 0};
         NewtonBodySetCentreOfMass(scene.box, centre);
       },
       false},
      {"auto freeze off", [](Asleep& scene) { NewtonBodySetAutoFreeze(scene.box, 0); }, false},
      {"unfreeze", [](Asleep& scene) { NewtonWorldUnfreezeBody(scene.world, scene.box); }, false},
      {"pair not collidable", [](Asleep& scene) { NewtonMaterialSetDefaultCollidable(scene.world, 0, 0, 0); }, true},
      {"pair friction", [](Asleep& scene) { NewtonMaterialSetDefaultFriction(scene.world, 0, 0, 0.3f, 0.2f); }, false},
      {"pair frictionless", [](Asleep& scene) { NewtonMaterialSetDefaultFriction(scene.world, 0, 0, 0, 0); }, false},
      {"pair elasticity", [](Asleep& scene) { NewtonMaterialSetDefaultElasticity(scene.world, 0, 0, 0.9f); }, false},
      {"pair softness", [](Asleep& scene) { NewtonMaterialSetDefaultSoftness(scene.world, 0, 0, 0.5f); }, false},
  };
  for (float rate : kRates) {
    for (const Change& change : kChanges) {
      SCOPED_TRACE(testing::Message() << rate << " Hz, " << change.what);
      Asleep scene(rate);
      ASSERT_TRUE(scene.Frozen()) << "the box fell asleep on the floor";
      change.apply(scene);
      EXPECT_TRUE(scene.Awake()) << "woken inside the call";
      Vector before = PositionOf(scene.box);
      scene.world.Run(0.5f);
      double moved = std::sqrt(Dot(Minus(PositionOf(scene.box), before), Minus(PositionOf(scene.box), before)));
      if (change.fallsThrough) {
        EXPECT_GT(moved, 0.5) << "the box falls through the floor";
      }
    }
  }
}

TEST(Fidelity, AChangeOfAPairThatNoBodyUsesWakesNobody) {
  Asleep scene(60);
  ASSERT_TRUE(scene.Frozen());
  int group = NewtonMaterialCreateGroupID(scene.world);
  NewtonMaterialSetDefaultCollidable(scene.world, group, group, 0);
  NewtonMaterialSetDefaultFriction(scene.world, 0, group, 0.1f, 0.1f);
  EXPECT_FALSE(scene.Awake());
}

}  // namespace
}  // namespace newton_test
