// Damping, continuous collision, Coriolis forces and the solver settings
// under real physics, and the small calls around them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "tests/newton/physics.h"

namespace newton_test {
namespace {

// The angle between the x axes of two matrices, for spins about z or y.
float AngleBetween(const Matrix& before, const Matrix& after, int axis) {
  float dot = 0;
  for (int i = 0; i < 3; ++i) dot += before[4 * axis + i] * after[4 * axis + i];
  return std::acos(std::clamp(dot, -1.0f, 1.0f));
}

TEST(Damping, WithoutDampingAFlyingSpinningBodyKeepsItsSpeeds) {
  World world;
  NewtonCollision* cube = NewtonCreateBox(world, 1, 1, 1, nullptr);
  NewtonBody* body = MakeBody(world, cube, 1, 0, 0, 0, false);
  float velocity[3] = {1, 2, -3}, omega[3] = {0, 0, 1.5f};
  NewtonBodySetVelocity(body, velocity);
  NewtonBodySetOmega(body, omega);
  NewtonBodySetAutoFreeze(body, 0);
  Matrix previous = MatrixOf(body);
  for (int frame = 1; frame <= 120; ++frame) {
    NewtonUpdate(world, 1.0f / 60);
    Matrix now = MatrixOf(body);
    ASSERT_NEAR(AngleBetween(previous, now, 0), 1.5f / 60, 1e-4) << frame;
    previous = now;
  }
  Vector position = PositionOf(body);
  EXPECT_NEAR(position[0], 2, 1e-3);
  EXPECT_NEAR(position[1], 4, 1e-3);
  EXPECT_NEAR(position[2], -6, 1e-3);
}

// The distance covered in n sub-steps of dt from speed v when each sub-step
// keeps the fraction q = (1 − c)^dt of the speed before it moves the body.
double DampedDistance(double speed, double coefficient, double dt, int steps) {
  double keep = std::pow(1 - coefficient, dt), distance = 0;
  for (int step = 0; step < steps; ++step) {
    speed *= keep;
    distance += speed * dt;
  }
  return distance;
}

TEST(Damping, LinearDampingTakesItsFractionOfTheSpeedEachSecond) {
  for (float coefficient : {0.1f, 0.5f, 0.9f}) {
    SCOPED_TRACE(coefficient);
    World world;
    NewtonCollision* ball = NewtonCreateSphere(world, 0.5f, 0.5f, 0.5f, nullptr);
    NewtonBody* body = MakeBody(world, ball, 1, 0, 0, 0, false);
    NewtonBodySetLinearDamping(body, coefficient);
    NewtonBodySetAutoFreeze(body, 0);
    float velocity[3] = {4, 0, 0};
    NewtonBodySetVelocity(body, velocity);
    world.Run(2);
    EXPECT_NEAR(PositionOf(body)[0], DampedDistance(4, coefficient, 1.0 / 60, 120), 1e-3);
  }
}

TEST(Damping, AngularDampingActsPerAxisOfTheBody) {
  struct Case {
    int axis;  // spun about the body's x, y or z axis
    float coefficient;
  };
  for (Case test : {Case{0, 0.5f}, Case{1, 0}, Case{2, 1}}) {
    SCOPED_TRACE(test.axis);
    World world;
    NewtonCollision* cube = NewtonCreateBox(world, 1, 1, 1, nullptr);
    NewtonBody* body = MakeBody(world, cube, 1, 0, 0, 0, false);
    NewtonBodySetAutoFreeze(body, 0);
    // Only the spun axis has the coefficient under test; the others damp fully.
    float damping[3] = {1, 1, 1};
    damping[test.axis] = test.coefficient;
    NewtonBodySetAngularDamping(body, damping);
    float omega[3] = {0, 0, 0};
    omega[test.axis] = 2;
    NewtonBodySetOmega(body, omega);
    Matrix start = MatrixOf(body);
    world.Run(1.0f / 3);
    double turned = DampedDistance(2, test.coefficient, 1.0 / 60, 20);
    EXPECT_NEAR(AngleBetween(start, MatrixOf(body), (test.axis + 1) % 3), turned, 1e-3);
  }
}

// A small ball shot at a thin wall; where the centre of its shape ends up
// along x.
float ShotThroughWall(bool continuous, const float* offset, const float* centreOfMass) {
  World world;
  NewtonCollision* slab = NewtonCreateBox(world, 0.1f, 4, 4, nullptr);
  MakeBody(world, slab, 0, 5, 2.5f, 0);
  NewtonCollision* pellet = NewtonCreateSphere(world, 0.1f, 0.1f, 0.1f, offset);
  float raise = offset ? offset[13] : 0;
  NewtonBody* body = MakeBody(world, pellet, 1, 0, 1 - raise, 0, false);
  // A body that hardly turns, so that the wall's push on the shape cannot
  // swing it round under the wall.
  NewtonBodySetMassMatrix(body, 1, 1000, 1000, 1000);
  if (centreOfMass) NewtonBodySetCentreOfMass(body, centreOfMass);
  NewtonBodySetContinuousCollisionMode(body, continuous ? 1 : 0);
  float velocity[3] = {150, 0, 0};
  NewtonBodySetVelocity(body, velocity);
  world.Run(0.25f);
  Matrix matrix = MatrixOf(body);
  return matrix[12] + matrix[4] * raise;  // the origin plus the body's y axis times the offset
}

TEST(ContinuousCollision, AFastSmallBodyStopsAtAThinWallOnlyWithIt) {
  // The wall spans heights 0.5 to 4.5 and the shape flies at height 1; with
  // an offset the origin flies at 0 and the centre of mass at 0 or -1, under
  // the wall, so only a sweep from the shape's own centre meets it.
  Matrix raised = Translation(0, 1, 0);
  float lowered[3] = {0, -1, 0};
  struct Case {
    const char* name;
    const float* offset;
    const float* centreOfMass;
  };
  for (Case test : {Case{"centred", nullptr, nullptr}, Case{"offset shape", raised.data(), nullptr},
                    Case{"shifted centre of mass", raised.data(), lowered}}) {
    SCOPED_TRACE(test.name);
    EXPECT_GT(ShotThroughWall(false, test.offset, test.centreOfMass), 10) << "without it the ball tunnels through";
    EXPECT_LT(ShotThroughWall(true, test.offset, test.centreOfMass), 5) << "with it the wall stops the ball";
  }
}

TEST(ContinuousCollision, ThePairFlagMustBeOnToo) {
  World world;
  NewtonMaterialSetContinuousCollisionMode(world, 0, 0, 0);
  NewtonCollision* slab = NewtonCreateBox(world, 0.1f, 4, 4, nullptr);
  MakeBody(world, slab, 0, 5, 0, 0);
  NewtonCollision* pellet = NewtonCreateSphere(world, 0.1f, 0.1f, 0.1f, nullptr);
  NewtonBody* body = MakeBody(world, pellet, 1, 0, 0, 0, false);
  NewtonBodySetContinuousCollisionMode(body, 1);
  float velocity[3] = {150, 0, 0};
  NewtonBodySetVelocity(body, velocity);
  world.Run(0.25f);
  EXPECT_GT(PositionOf(body)[0], 10);
}

// The lowest cosine between the body's y axis and its first direction while
// it spins about its middle principal axis.
float LowestAlignment(int coriolis) {
  World world;
  NewtonCollision* plank = NewtonCreateBox(world, 1, 2, 3, nullptr);
  NewtonBody* body = MakeBody(world, plank, 1, 0, 0, 0, false);
  NewtonBodySetMassMatrix(body, 1, 1, 2, 3);
  NewtonBodySetAutoFreeze(body, 0);
  NewtonBodyCoriolisForcesMode(body, coriolis);
  float omega[3] = {0.01f, 4, 0.01f};
  NewtonBodySetOmega(body, omega);
  float lowest = 1;
  for (int frame = 0; frame < 600; ++frame) {
    NewtonUpdate(world, 1.0f / 60);
    lowest = std::min(lowest, MatrixOf(body)[5]);
  }
  return lowest;
}

TEST(Coriolis, ASpinNearTheMiddleAxisFlipsOnlyWithGyroscopicForces) {
  EXPECT_GT(LowestAlignment(0), 0.99f) << "off: the angular velocity stays as it was";
  EXPECT_LT(LowestAlignment(1), -0.9f) << "on: the body turns over";
}

// Ten unit boxes stacked on the floor; the drift of the top one after 5 s.
float StackDrift(int solverModel, int frictionModel) {
  World world;
  NewtonSetSolverModel(world, solverModel);
  NewtonSetFrictionModel(world, frictionModel);
  MakeFloor(world);
  NewtonCollision* cube = NewtonCreateBox(world, 1, 1, 1, nullptr);
  NewtonBody* top = nullptr;
  for (int i = 0; i < 10; ++i) top = MakeBody(world, cube, 1, 0.01f * (i % 2), 0.5f + i, 0);
  world.Run(5);
  Vector position = PositionOf(top);
  return std::hypot(position[0] - 0.01f, position[1] - 9.5f, position[2]);
}

TEST(Solver, ATenBoxStackStandsWithEveryModel) {
  for (int model : {0, 1, 10}) {
    SCOPED_TRACE(model);
    EXPECT_LT(StackDrift(model, 0), 0.05f);
  }
  EXPECT_LT(StackDrift(0, 1), 0.05f) << "with one friction direction";
}

// A huge model would make every update run for minutes; it runs the most
// iterations there are, exactly as that count does.
TEST(Solver, AHugeIterationCountRunsTheMostThereAre) {
  auto topAfterOneSecond = [](int solverModel) {
    World world;
    NewtonSetSolverModel(world, solverModel);
    MakeFloor(world);
    NewtonCollision* cube = NewtonCreateBox(world, 1, 1, 1, nullptr);
    NewtonBody* top = nullptr;
    for (int i = 0; i < 3; ++i) top = MakeBody(world, cube, 1, 0.01f * i, 0.5f + i, 0);
    world.Run(1);
    return MatrixOf(top);
  };
  Matrix most = topAfterOneSecond(256);
  EXPECT_EQ(topAfterOneSecond(2046969858), most);
  EXPECT_NE(topAfterOneSecond(255), most) << "the count still matters below the limit";
}

TEST(Solver, ThePlatformHintKeepsTheResultsRight) {
  for (int mode : {0, 1, 2, -5, 9}) {
    SCOPED_TRACE(mode);
    World world;
    NewtonSetPlatformArchitecture(world, mode);
    MakeFloor(world);
    NewtonCollision* cube = NewtonCreateBox(world, 1, 1, 1, nullptr);
    NewtonBody* box = MakeBody(world, cube, 1, 0, 2, 0);
    world.Run(3);
    EXPECT_NEAR(HeightOf(box), 0.5f, 0.01f);
  }
}

TEST(Surface, WorldsAndBodiesKeepWhatTheProgramGivesThem) {
  World world, other;
  EXPECT_EQ(NewtonWorldGetVersion(world), 153);
  EXPECT_EQ(NewtonWorldGetUserData(world), nullptr);
  int worldMark = 0, bodyMark = 0;
  NewtonWorldSetUserData(world, &worldMark);
  EXPECT_EQ(NewtonWorldGetUserData(world), &worldMark);
  EXPECT_EQ(NewtonWorldGetUserData(other), nullptr);

  NewtonCollision* cube = NewtonCreateBox(world, 1, 1, 1, nullptr);
  NewtonBody* body = NewtonCreateBody(world, cube);
  EXPECT_EQ(NewtonBodyGetWorld(body), world.get());
  EXPECT_EQ(NewtonBodyGetUserData(body), nullptr);
  NewtonBodySetUserData(body, &bodyMark);
  EXPECT_EQ(NewtonBodyGetUserData(body), &bodyMark);
  NewtonBodySetJointRecursiveCollision(body, 0);  // stored: there are no joints

  EXPECT_EQ(NewtonCreateBody(other, cube), nullptr) << "a shape belongs to its world";
  NewtonDestroyBody(other, body);
  EXPECT_EQ(NewtonBodyGetWorld(body), world.get()) << "a body is destroyed only through its own world";
  NewtonReleaseCollision(other, cube);
  EXPECT_NE(NewtonCreateBody(world, cube), nullptr) << "nor is a shape released through another";
}

TEST(Surface, ForcesAndTorquesSetOrAddTheirOwnSums) {
  struct Case {
    const char* name;
    void (*apply)(const NewtonBody*);
    float expectedX;  // of the force sum, as a velocity after one second
    float expectedSpin;
  };
  const Case cases[] = {
      {"add adds",
       [](const NewtonBody* b) {
         float f[3] = {1, 0, 0};
         NewtonBodyAddForce(b, f);
         NewtonBodyAddForce(b, f);
       },
       2, 0},
      {"set replaces the force only",
       [](const NewtonBody* b) {
         float f[3] = {5, 0, 0}, t[3] = {0, 0, 0.1f};
         NewtonBodyAddTorque(b, t);
         NewtonBodyAddForce(b, f);
         f[0] = 1;
         NewtonBodySetForce(b, f);
       },
       1, 1},
      {"set replaces the torque only",
       [](const NewtonBody* b) {
         float f[3] = {1, 0, 0}, t[3] = {0, 0, 0.3f};
         NewtonBodyAddForce(b, f);
         NewtonBodyAddTorque(b, t);
         t[2] = 0.1f;
         NewtonBodySetTorque(b, t);
       },
       1, 1},
      {"non-finite values are ignored",
       [](const NewtonBody* b) {
         float f[3] = {1, 0, 0}, bad[3] = {NAN, 0, INFINITY};
         NewtonBodyAddForce(b, f);
         NewtonBodyAddForce(b, bad);
         NewtonBodySetForce(b, bad);
         NewtonBodyAddTorque(b, bad);
       },
       1, 0},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    World world;
    NewtonCollision* ball = NewtonCreateSphere(world, 0.5f, 0.5f, 0.5f, nullptr);
    NewtonBody* body = MakeBody(world, ball, 1, 0, 0, 0, false);
    NewtonBodySetForceAndTorqueCallback(body, test.apply);
    world.Run(1);
    Matrix before = MatrixOf(body);
    Vector start = PositionOf(body);
    // The sums built up the speeds; coast one more update to read them.
    NewtonBodySetForceAndTorqueCallback(body, nullptr);
    NewtonUpdate(world, 1.0f / 60);
    EXPECT_NEAR((PositionOf(body)[0] - start[0]) * 60, test.expectedX, 1e-3);
    EXPECT_NEAR(AngleBetween(before, MatrixOf(body), 0) * 60, test.expectedSpin, 1e-2);
  }
}

TEST(Surface, AForceGivenOutsideTheCallbackHasNoEffect) {
  World world;
  NewtonCollision* ball = NewtonCreateSphere(world, 0.5f, 0.5f, 0.5f, nullptr);
  NewtonBody* body = MakeBody(world, ball, 1, 0, 0, 0, false);
  float push[3] = {100, 0, 0};
  NewtonBodyAddForce(body, push);
  NewtonBodySetForce(body, push);
  world.Run(1);
  EXPECT_EQ(PositionOf(body)[0], 0);
}

}  // namespace
}  // namespace newton_test
