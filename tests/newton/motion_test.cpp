// Motion under real physics: free fall and throws, resting on a floor,
// sub-steps, forces, matrices, mass, centre of mass and determinism.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "tests/newton/physics.h"

namespace newton_test {
namespace {

// Steps small scenes and compares the matrices read back with independently computed numbers. Each
// scene has its own World; MakeBody places the bodies, Run or NewtonUpdate advances them, and the
// expected paths come from DiscreteDrop, which follows the integrator step by step, or from
// trigonometry. Weight comes from a force callback, so a body made with gravity off keeps its
// velocity unless a test installs another callback. The counter forceEvents outlives a test and
// must be zeroed before a counted update.
TEST(Motion, FreeFallFollowsTheIntegratorAndHalfGTSquared) {
  for (float rate : {60.0f, 120.0f, 240.0f}) {
    SCOPED_TRACE(rate);
    World world;
    NewtonSetMinimumFrameRate(world, rate);
    NewtonCollision* ball = NewtonCreateSphere(world, 0.5f, 0.5f, 0.5f, nullptr);
    NewtonBody* body = MakeBody(world, ball, 2, 0, 50, 0);
    // Run makes 60 updates of 1/60 s whatever the rate. Each splits into rate / 60 sub-steps, so
    // the second takes rate sub-steps, the count passed to DiscreteDrop. At 60 the drop is 4.9 ·
    // 61/60 = 4.98, or 1.7 % above 4.9, too far for the 1 % check below.
    world.Run(1);
    double drop = 50 - HeightOf(body);
    EXPECT_NEAR(drop, DiscreteDrop(kGravity, 1 / rate, static_cast<int>(rate)), 1e-3 * drop);
    // The integrator overshoots ½gt² by 1/n: within 1 % from 120 sub-steps a second.
    if (rate >= 120) {
      EXPECT_NEAR(drop, 0.5 * kGravity, 0.01 * 0.5 * kGravity);
    }
  }
}

TEST(Motion, AThrownBodyFollowsTheParabola) {
  World world;
  NewtonCollision* ball = NewtonCreateSphere(world, 0.25f, 0.25f, 0.25f, nullptr);
  NewtonBody* body = MakeBody(world, ball, 1, 0, 0, 0);
  float velocity[3] = {3, 5, -1};
  NewtonBodySetVelocity(body, velocity);
  for (int frame = 1; frame <= 45; ++frame) {
    NewtonUpdate(world, 1.0f / 60);
    Vector position = PositionOf(body);
    float t = frame / 60.0f;
    ASSERT_NEAR(position[0], 3 * t, 1e-4);
    ASSERT_NEAR(position[2], -t, 1e-4);
    // At frame 45 the height is 3.75 - 9.8 · 45 · 46 / 7200 = 0.93. The continuous formula would
    // give 0.99, far outside the tolerance, hence the discrete sum.
    ASSERT_NEAR(position[1], 5 * t - DiscreteDrop(kGravity, 1.0 / 60, frame), 1e-4);
  }
}

TEST(Motion, ABoxDroppedOnAFloorRestsOnItsFace) {
  World world;
  MakeFloor(world);
  NewtonCollision* cube = NewtonCreateBox(world, 1, 1, 1, nullptr);
  NewtonBody* box = MakeBody(world, cube, 1, 0, 2, 0);
  world.Run(3);
  EXPECT_NEAR(HeightOf(box), 0.5f, 0.01f);
  world.Run(5);
  EXPECT_NEAR(HeightOf(box), 0.5f, 0.01f);
  Matrix matrix = MatrixOf(box);
  // Element 5 is the y part of the body's y axis, the cosine of its tilt. Height alone can't tell,
  // as a cube rolled onto another face also rests at 0.5.
  EXPECT_NEAR(matrix[5], 1, 1e-4) << "the box stays upright";
}

int forceEvents = 0;
void CountAndPush(const NewtonBody* body) {
  ++forceEvents;
  float push[3] = {1, 0, 0};
  NewtonBodyAddForce(body, push);
}

TEST(Motion, AnUpdateSplitsIntoSubStepsOfTheMinimumFrameRate) {
  World world;
  EXPECT_FLOAT_EQ(NewtonGetTimeStep(world), 1.0f / 60);
  NewtonSetMinimumFrameRate(world, 120);
  EXPECT_FLOAT_EQ(NewtonGetTimeStep(world), 1.0f / 120);
  NewtonCollision* ball = NewtonCreateSphere(world, 0.5f, 0.5f, 0.5f, nullptr);
  NewtonBody* first = MakeBody(world, ball, 1, 0, 0, 0, false);
  NewtonBody* second = MakeBody(world, ball, 1, 5, 0, 0, false);
  NewtonBodySetForceAndTorqueCallback(first, CountAndPush);
  NewtonBodySetForceAndTorqueCallback(second, CountAndPush);
  forceEvents = 0;
  NewtonUpdate(world, 1.0f / 60);
  EXPECT_EQ(forceEvents, 4) << "two sub-steps for each of two bodies";
  EXPECT_FLOAT_EQ(NewtonGetTimeStep(world), 1.0f / 120);

  // A unit force on a unit mass for one second: the force of each sub-step
  // acts in that sub-step only.
  world.Run(1 - 1.0f / 60);
  // The 59 updates above and the counted one before them make 120 sub-steps, so x is 120 · 121 /
  // (2 · 14400) = 0.504. Forces left over from earlier sub-steps would add up and carry the body
  // much further.
  EXPECT_NEAR(PositionOf(first)[0], DiscreteDrop(1, 1.0 / 120, 120), 1e-4);
}

TEST(Motion, TheFrameRateIsClampedAndBadTimeStepsDoNothing) {
  World world;
  NewtonSetMinimumFrameRate(world, 10);
  EXPECT_FLOAT_EQ(NewtonGetTimeStep(world), 1.0f / 60);
  NewtonSetMinimumFrameRate(world, 5000);
  EXPECT_FLOAT_EQ(NewtonGetTimeStep(world), 1.0f / 1000);
  // NaN is ignored rather than clamped: the step set just before stays.
  NewtonSetMinimumFrameRate(world, std::nanf(""));
  EXPECT_FLOAT_EQ(NewtonGetTimeStep(world), 1.0f / 1000);
  NewtonSetMinimumFrameRate(world, 60);

  NewtonCollision* ball = NewtonCreateSphere(world, 0.5f, 0.5f, 0.5f, nullptr);
  NewtonBody* body = MakeBody(world, ball, 1, 0, 0, 0, false);
  float velocity[3] = {1, 0, 0};
  NewtonBodySetVelocity(body, velocity);
  for (float bad : {0.0f, -1.0f, std::nanf(""), INFINITY, -INFINITY}) NewtonUpdate(world, bad);
  EXPECT_EQ(PositionOf(body)[0], 0) << "no bad time step moved the body";
  NewtonUpdate(world, 1e6f);
  EXPECT_NEAR(PositionOf(body)[0], 1, 1e-4) << "one update simulates at most one second";
}

void HugeForce(const NewtonBody* body) {
  // Close to the largest float, about 3.4e38. On a mass of 0.001 the acceleration would be 3e41,
  // beyond the range of a float.
  float huge[3] = {3e38f, -3e38f, 0};
  NewtonBodyAddForce(body, huge);
  NewtonBodyAddTorque(body, huge);
}

TEST(Motion, ValuesNearTheFloatRangeLeaveNoNonFiniteState) {
  World world;
  float wide[3] = {-1e30f, -1e30f, -1e30f}, wider[3] = {1e30f, 1e30f, 1e30f};
  NewtonSetWorldSize(world, wide, wider);
  NewtonCollision* ball = NewtonCreateSphere(world, 0.5f, 0.5f, 0.5f, nullptr);
  NewtonBody* fast = MakeBody(world, ball, 0.001f, 0, 0, 0, false);
  float speed[3] = {3e38f, 0, 3e38f}, spin[3] = {3e38f, 3e38f, 0};
  NewtonBodySetVelocity(fast, speed);
  NewtonBodySetOmega(fast, spin);
  NewtonBody* pushed = MakeBody(world, ball, 0.001f, 5, 0, 0, false);
  NewtonBodySetForceAndTorqueCallback(pushed, HugeForce);
  world.Run(0.5f);
  for (NewtonBody* body : {fast, pushed}) {
    Matrix matrix = MatrixOf(body);
    EXPECT_TRUE(std::all_of(matrix.begin(), matrix.end(), [](float value) { return std::isfinite(value); }));
  }
}

TEST(Motion, MatricesAreOrthonormalisedAndBadOnesIgnored) {
  World world;
  NewtonCollision* ball = NewtonCreateSphere(world, 0.5f, 0.5f, 0.5f, nullptr);
  NewtonBody* body = NewtonCreateBody(world, ball);
  EXPECT_EQ(MatrixOf(body), Translation(0, 0, 0)) << "a new body stands at the identity";

  Matrix turned = RotationZ(0.5f, 1, 2, 3);
  Matrix scaled = turned;
  for (int i = 0; i < 3; ++i) scaled[i] *= 3;    // a stretched x axis
  for (int i = 8; i < 11; ++i) scaled[i] *= -1;  // a left-handed z axis
  // Elements 3 and 15 belong to the constant column, which has to read back as 0 and 1 whatever
  // was passed in.
  scaled[3] = 7;
  scaled[15] = 2;
  NewtonBodySetMatrix(body, scaled.data());
  Matrix read = MatrixOf(body);
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(read[i], turned[i], 1e-6) << "element " << i;

  // An x axis of length zero has no direction to normalise. The position (5, 5, 5) differs from
  // the current one, so applying even part of this matrix would show in the exact comparison
  // below.
  Matrix degenerate = Translation(5, 5, 5);
  degenerate[0] = degenerate[1] = degenerate[2] = 0;
  Matrix notFinite = Translation(std::nanf(""), 0, 0);
  NewtonBodySetMatrix(body, degenerate.data());
  NewtonBodySetMatrix(body, notFinite.data());
  EXPECT_EQ(MatrixOf(body), read);
}

TEST(Motion, MassBelowTheMinimumMakesABodyStatic) {
  World world;
  NewtonCollision* ball = NewtonCreateSphere(world, 0.5f, 0.5f, 0.5f, nullptr);
  NewtonBody* body = MakeBody(world, ball, 2, 0, 10, 0);
  float mass, ixx, iyy, izz;
  NewtonBodySetMassMatrix(body, 2, 0.3f, 0.4f, 0.5f);
  NewtonBodyGetMassMatrix(body, &mass, &ixx, &iyy, &izz);
  EXPECT_EQ((std::array{mass, ixx, iyy, izz}), (std::array{2.0f, 0.3f, 0.4f, 0.5f}));
  world.Run(0.5f);
  // Thirty sub-steps drop the body by 9.8 · 30 · 31 / 7200 = 1.27, to about 8.73.
  float fallen = HeightOf(body);
  EXPECT_LT(fallen, 9);

  for (float tiny : {0.0009f, 0.0f, -3.0f}) {
    NewtonBodySetMassMatrix(body, tiny, 1, 1, 1);
    NewtonBodyGetMassMatrix(body, &mass, &ixx, &iyy, &izz);
    EXPECT_EQ((std::array{mass, ixx, iyy, izz}), (std::array{0.0f, 0.0f, 0.0f, 0.0f})) << tiny;
  }
  world.Run(0.5f);
  EXPECT_EQ(HeightOf(body), fallen) << "a static body gets no force callback and does not move";

  // The gravity callback set by MakeBody is still installed, so restoring the mass is enough to
  // make the body fall again.
  NewtonBodySetMassMatrix(body, 1, 0.1f, 0.1f, 0.1f);
  world.Run(0.5f);
  EXPECT_LT(HeightOf(body), fallen) << "dynamic again, it falls";
  NewtonBodySetMassMatrix(body, std::nanf(""), 1, 1, 1);
  NewtonBodyGetMassMatrix(body, &mass, &ixx, &iyy, &izz);
  EXPECT_EQ(mass, 1) << "a non-finite mass is ignored";
}

TEST(Motion, ABodySpunAboutItsCentreOfMassMovesItsOriginOnACircle) {
  World world;
  NewtonCollision* cube = NewtonCreateBox(world, 1, 1, 1, nullptr);
  NewtonBody* body = MakeBody(world, cube, 1, 0, 0, 0, false);
  float centre[3] = {1, 0, 0};
  // Spin turns the body about this point, and with no linear velocity the point stays at (1, 0, 0)
  // while the origin circles it at radius 1.
  NewtonBodySetCentreOfMass(body, centre);
  EXPECT_EQ(MatrixOf(body), Translation(0, 0, 0)) << "the matrix stays the body's origin";
  float omega[3] = {0, 0, 2};
  NewtonBodySetOmega(body, omega);
  for (int frame = 1; frame <= 60; ++frame) {
    NewtonUpdate(world, 1.0f / 60);
    Vector origin = PositionOf(body);
    float angle = 2 * frame / 60.0f;
    // The origin sits at -offset from the fixed centre (1, 0, 0), turned by ωt.
    ASSERT_NEAR(origin[0], 1 - std::cos(angle), 2e-3) << frame;
    ASSERT_NEAR(origin[1], -std::sin(angle), 2e-3) << frame;
  }
}

// A pile of boxes tumbling onto a floor.
std::vector<Matrix> RunPile() {
  World world;
  MakeFloor(world);
  NewtonCollision* cube = NewtonCreateBox(world, 1, 1, 1, nullptr);
  std::vector<NewtonBody*> boxes;
  for (int i = 0; i < 12; ++i) {
    NewtonBody* box = MakeBody(world, cube, 1, 0.3f * (i % 3), 1 + 1.1f * i, 0.2f * (i % 2));
    // Keeps the position given to MakeBody and adds a tilt that grows by 0.1 radian per box: for i
    // = 4, 0.4 radian at (0.3, 5.4, 0).
    Matrix tilted = RotationZ(0.1f * i, 0.3f * (i % 3), 1 + 1.1f * i, 0.2f * (i % 2));
    NewtonBodySetMatrix(box, tilted.data());
    boxes.push_back(box);
  }
  world.Run(3);
  std::vector<Matrix> matrices;
  for (NewtonBody* box : boxes) matrices.push_back(MatrixOf(box));
  return matrices;
}

TEST(Motion, TheSameSceneRunsBitIdentically) {
  std::vector<Matrix> first = RunPile();
  std::vector<Matrix> second = RunPile();
  ASSERT_EQ(first.size(), second.size());
  // memcmp compares bit patterns, so even 0 and -0 would differ. That works because a Matrix is
  // sixteen floats with no padding.
  EXPECT_EQ(std::memcmp(first.data(), second.data(), first.size() * sizeof(Matrix)), 0);
}

}  // namespace
}  // namespace newton_test
