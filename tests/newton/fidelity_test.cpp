// The physics library against analytic results, each scene run at every
// sub-step rate a program can choose: bounces, collisions, static and
// kinetic friction, rolling, stacks, free spins, freezing and waking.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "tests/newton/physics.h"

namespace newton_test {
namespace {

// The sub-step rates of NewtonSetMinimumFrameRate that every scene runs at;
// each update is 1/60 s, split into sub-steps of at most 1/rate.
constexpr float kRates[] = {60, 120, 240, 480, 1000};
constexpr float kFrame = 1.0f / 60;

constexpr double kPi = std::numbers::pi;

double Dot(const Vector& a, const Vector& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
Vector Minus(const Vector& a, const Vector& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
// The body's axis (0 x, 1 y, 2 z) in world coordinates.
Vector AxisOf(const NewtonBody* body, int axis) {
  Matrix m = MatrixOf(body);
  return {m[4 * axis], m[4 * axis + 1], m[4 * axis + 2]};
}
double AngleBetween(const Vector& a, const Vector& b) {
  return std::acos(std::clamp(Dot(a, b) / std::sqrt(Dot(a, a) * Dot(b, b)), -1.0, 1.0));
}
// How far a box has turned about the normal of a surface that contains the
// world's z axis (the floor, and the slopes, which turn about z): its x axis
// leaves that plane's x direction only by turning towards z.
double TurnAboutNormal(const NewtonBody* body) {
  return std::asin(std::min(1.0, std::abs(double(AxisOf(body, 0)[2]))));
}
// How far a box has tipped over on a surface like that: the y axis of a box
// that turns about the normal stays put.
double Tilt(const NewtonBody* body, const Vector& normal) { return AngleBetween(AxisOf(body, 1), normal); }

// At 60 sub-steps a second the solver levels the edge that friction presses
// into the floor only a sub-step late: a sliding or pushed box tips until
// its leading edge is up to 3 mm lower than its centre, and its centre
// sinks by up to 2 mm; both vanish at higher rates.
constexpr double kSlidingEdgeDip = 0.004;
constexpr double kPushedSink = 0.0025;
// The height by which a box's leading edge stands below its centre when it
// has tipped by tilt.
double EdgeDip(double tilt, double edge) { return std::sin(tilt) * edge / 2; }

NewtonBody* MakeBall(NewtonWorld* world, float radius, float mass, float x, float y, float z, bool gravity = true) {
  NewtonCollision* sphere = NewtonCreateSphere(world, radius, radius, radius, nullptr);
  NewtonBody* ball = MakeBody(world, sphere, mass, x, y, z, gravity);
  NewtonReleaseCollision(world, sphere);
  float inertia = 0.4f * mass * radius * radius;  // a solid ball
  NewtonBodySetMassMatrix(ball, mass, inertia, inertia, inertia);
  return ball;
}

NewtonBody* MakeCube(NewtonWorld* world, float mass, const Matrix& place, float edge = 1) {
  NewtonCollision* cube = NewtonCreateBox(world, edge, edge, edge, nullptr);
  NewtonBody* box = MakeBody(world, cube, mass, 0, 0, 0);
  NewtonReleaseCollision(world, cube);
  float inertia = mass * edge * edge / 6;
  NewtonBodySetMassMatrix(box, mass, inertia, inertia, inertia);
  NewtonBodySetMatrix(box, place.data());
  return box;
}

// ---------------------------------------------------------------------------
// Bounces

// The highest the bottom of a ball gets after its first bounce off the
// floor, dropped with its bottom at height above it.
double BounceHeight(float rate, float height, float elasticity, float softness = 0.1f, float radius = 0.1f) {
  World world;
  NewtonSetMinimumFrameRate(world, rate);
  MakeFloor(world);
  NewtonMaterialSetDefaultSoftness(world, 0, 0, softness);
  NewtonMaterialSetDefaultElasticity(world, 0, 0, elasticity);
  NewtonBody* ball = MakeBall(world, radius, 1, 0, height + radius, 0);
  double previous = height, highest = 0;
  bool rising = false;
  for (int frame = 0; frame < 600; ++frame) {
    NewtonUpdate(world, kFrame);
    double bottom = HeightOf(ball) - radius;
    if (bottom > previous + 1e-6) rising = true;
    if (rising && bottom < previous - 1e-6) break;
    if (rising) highest = std::max(highest, bottom);
    previous = bottom;
  }
  return highest;
}

TEST(Fidelity, ADroppedBallBouncesToTheSquareOfTheElasticityAtEveryRate) {
  // e·v leaves the contact, so the ball rises to e²·h. Tolerance: 3 % for
  // the part of a sub-step in which the ball meets the floor, and 4 mm for
  // the depth at which a contact rests (1.8 mm at the default softness) and
  // the sampling of the apex once per update.
  for (float rate : kRates) {
    for (float radius : {0.05f, 0.1f, 0.5f}) {
      for (float elasticity : {0.3f, 0.5f, 0.8f, 1.0f}) {
        for (float height : {0.3f, 0.7f, 0.9f, 1.2f, 2.0f, 3.0f}) {
          SCOPED_TRACE(testing::Message()
                       << rate << " Hz, radius " << radius << ", e " << elasticity << ", h " << height);
          double expected = elasticity * elasticity * height;
          EXPECT_NEAR(BounceHeight(rate, height, elasticity, 0.1f, radius), expected, 0.03 * expected + 0.004);
        }
      }
    }
  }
}

TEST(Fidelity, ABallMeetingTheFloorUnderTheRestSpeedDoesNotBounce) {
  for (float rate : kRates) {
    SCOPED_TRACE(testing::Message() << rate << " Hz");
    // Elasticity 0 is the least one, 0.01: a bounce of 0.01² of the drop.
    EXPECT_LT(BounceHeight(rate, 1, 0), 0.002);
    // The rest speed is twice what gravity adds in a sub-step, 2·g·dt: a
    // drop of g·dt²/4 meets the floor under it even with a sub-step of
    // gravity more, and a drop of 4·g·dt² over it. Softness 1 lets the ball
    // rest on the surface rather than the resting depth under it.
    double dt = kFrame / std::ceil(kFrame * rate - 1e-3);
    float under = static_cast<float>(kGravity * dt * dt / 4), over = static_cast<float>(4 * kGravity * dt * dt);
    EXPECT_LT(BounceHeight(rate, under, 1, 1), 0.25 * under);
    EXPECT_GT(BounceHeight(rate, over, 1, 1), 0.5 * over);
  }
}

std::vector<unsigned> ballChanges;
void RecordBall(const NewtonBody*, unsigned state) { ballChanges.push_back(state); }

TEST(Fidelity, ABallSetOnTheFloorComesToRestAtEveryRate) {
  for (float rate : kRates) {
    for (float elasticity : {0.1f, 0.4f, 0.6f}) {
      SCOPED_TRACE(testing::Message() << rate << " Hz, e " << elasticity);
      World world;
      NewtonSetMinimumFrameRate(world, rate);
      MakeFloor(world);
      NewtonMaterialSetDefaultElasticity(world, 0, 0, elasticity);
      NewtonBody* ball = MakeBall(world, 0.1f, 1, 0, 0.1f, 0);
      ballChanges.clear();
      NewtonBodySetAutoactiveCallback(ball, RecordBall);
      world.Run(1);
      // It sinks to the resting depth and stays, rather than hopping out of it.
      ASSERT_FALSE(ballChanges.empty());
      EXPECT_EQ(ballChanges.back(), 0u) << "frozen";
      EXPECT_NEAR(HeightOf(ball), 0.1 - 0.0018, 0.0005);
    }
  }
}

// The speeds along x of two balls some time after they met head-on in empty
// space, without gravity.
struct HeadOn {
  float massA, massB, speedA, speedB, elasticity;
};

TEST(Fidelity, TwoBallsMeetingHeadOnKeepTheirMomentumAndPartAtElasticityTimesTheirSpeed) {
  for (float rate : kRates) {
    for (HeadOn test : {HeadOn{1, 1, 2, -2, 1}, HeadOn{1, 1, 2, -2, 0.5f}, HeadOn{1, 3, 4, 0, 0.8f},
                        HeadOn{2, 0.5f, 1, -3, 0.3f}, HeadOn{1, 1, 5, 0, 1}}) {
      SCOPED_TRACE(testing::Message() << rate << " Hz, masses " << test.massA << ", " << test.massB << ", e "
                                      << test.elasticity);
      World world;
      NewtonSetMinimumFrameRate(world, rate);
      NewtonMaterialSetDefaultElasticity(world, 0, 0, test.elasticity);
      NewtonBody* a = MakeBall(world, 0.25f, test.massA, -1, 0, 0, false);
      NewtonBody* b = MakeBall(world, 0.25f, test.massB, 1, 0, 0, false);
      // A slow ball would otherwise freeze after the collision.
      NewtonBodySetAutoFreeze(a, 0);
      NewtonBodySetAutoFreeze(b, 0);
      float velocityA[3] = {test.speedA, 0, 0}, velocityB[3] = {test.speedB, 0, 0};
      NewtonBodySetVelocity(a, velocityA);
      NewtonBodySetVelocity(b, velocityB);
      world.Run(1.5f);
      double a0 = PositionOf(a)[0], b0 = PositionOf(b)[0];
      world.Run(0.5f);
      double speedA = (PositionOf(a)[0] - a0) / 0.5, speedB = (PositionOf(b)[0] - b0) / 0.5;
      double momentum = test.massA * test.speedA + test.massB * test.speedB;
      // Impulses act in equal and opposite pairs: momentum is exact to float
      // rounding.
      EXPECT_NEAR(test.massA * speedA + test.massB * speedB, momentum, 1e-3 * (1 + std::abs(momentum)));
      // The parting speed is set once from the approach speed: 1 %.
      double approach = test.speedA - test.speedB;
      EXPECT_NEAR(speedB - speedA, test.elasticity * approach, 0.01 * approach);
    }
  }
}

// ---------------------------------------------------------------------------
// Friction

// A slope through the origin rising along +x at angle, and the direction down
// it.
struct Slope {
  Matrix Place(float lift) const {
    float normal[2] = {-std::sin(angle), std::cos(angle)};
    float up = 0.5f + lift;
    return RotationZ(angle, normal[0] * up, normal[1] * up, 0);
  }
  Vector Down() const { return {-std::cos(angle), -std::sin(angle), 0}; }
  float angle;
};

NewtonBody* MakeSlope(NewtonWorld* world, const Slope& slope) {
  NewtonCollision* slab = NewtonCreateBox(world, 30, 1, 30, nullptr);
  NewtonBody* body = NewtonCreateBody(world, slab);
  NewtonReleaseCollision(world, slab);
  Matrix place = RotationZ(slope.angle, std::sin(slope.angle) * 0.5f, -std::cos(slope.angle) * 0.5f, 0);
  NewtonBodySetMatrix(body, place.data());
  return body;
}

struct SlopeCase {
  float degrees, staticFriction, kineticFriction, lift;
};

TEST(Fidelity, ABoxOnASlopeHoldsBelowTheStaticAngleAndSlidesWithKineticFrictionAbove) {
  for (float rate : kRates) {
    for (SlopeCase test : {
             SlopeCase{10, 0.9f, 0.5f, 0},
             SlopeCase{30, 0.9f, 0.5f, 0},
             SlopeCase{30, 0.9f, 0.5f, 0.002f},
             SlopeCase{40, 0.9f, 0.5f, 0},
             SlopeCase{25, 0.6f, 0.3f, 0.001f},
             SlopeCase{45, 0.9f, 0.5f, 0},
             SlopeCase{50, 0.9f, 0.5f, 0.002f},
             SlopeCase{35, 0.6f, 0.3f, 0},
             SlopeCase{20, 0.2f, 0.1f, 0},
         }) {
      SCOPED_TRACE(testing::Message() << rate << " Hz, " << test.degrees << " degrees, friction " << test.staticFriction
                                      << "/" << test.kineticFriction << ", lift " << test.lift);
      World world;
      NewtonSetMinimumFrameRate(world, rate);
      NewtonMaterialSetDefaultFriction(world, 0, 0, test.staticFriction, test.kineticFriction);
      Slope slope{static_cast<float>(test.degrees * kPi / 180)};
      MakeSlope(world, slope);
      NewtonBody* box = MakeCube(world, 1, slope.Place(test.lift));
      world.Run(0.25f);  // lands, if it was lifted, and sinks to the resting depth
      Vector start = PositionOf(box);
      world.Run(1);
      double travelled = Dot(Minus(PositionOf(box), start), slope.Down());
      bool holds = std::tan(slope.angle) <= test.staticFriction;
      if (holds) {
        // Static friction is exact: the box does not creep.
        EXPECT_NEAR(travelled, 0, 0.001);
      } else {
        // a = g·(sin θ − μk·cos θ) from the start, integrated as the library
        // does, over the 16th to the 75th update; 2 % for the landing and the
        // resting depth.
        double acceleration = kGravity * (std::sin(slope.angle) - test.kineticFriction * std::cos(slope.angle));
        int perUpdate = static_cast<int>(std::ceil(kFrame * rate - 1e-3));
        double dt = kFrame / perUpdate;
        double expected =
            DiscreteDrop(acceleration, dt, 75 * perUpdate) - DiscreteDrop(acceleration, dt, 15 * perUpdate);
        EXPECT_NEAR(travelled, expected, 0.02 * expected + 0.005);
      }
      // Sliding straight down, the box neither turns about the slope's normal
      // nor tips.
      EXPECT_LT(TurnAboutNormal(box), 0.005);
      EXPECT_LT(EdgeDip(Tilt(box, {-std::sin(slope.angle), std::cos(slope.angle), 0}), 1), kSlidingEdgeDip);
    }
  }
}

float push = 0;
void GravityAndPush(const NewtonBody* body) {
  ApplyGravity(body);
  float force[3] = {push, 0, 0};
  NewtonBodyAddForce(body, force);
}

TEST(Fidelity, APushWithinStaticFrictionHoldsAndABiggerOneAcceleratesAgainstKineticFriction) {
  struct Case {
    float share;  // of μs·m·g
  };
  constexpr float kStatic = 0.8f, kKinetic = 0.4f, kMass = 2;
  for (float rate : kRates) {
    for (Case test : {Case{0.5f}, Case{0.95f}, Case{1.1f}, Case{1.5f}}) {
      SCOPED_TRACE(testing::Message() << rate << " Hz, push " << test.share << " of the static limit");
      World world;
      NewtonSetMinimumFrameRate(world, rate);
      MakeFloor(world);
      NewtonMaterialSetDefaultFriction(world, 0, 0, kStatic, kKinetic);
      NewtonBody* box = MakeCube(world, kMass, Translation(0, 0.5f, 0));
      world.Run(0.5f);
      Vector start = PositionOf(box);
      push = test.share * kStatic * kMass * kGravity;
      NewtonBodySetForceAndTorqueCallback(box, GravityAndPush);
      NewtonWorldUnfreezeBody(world, box);  // frozen on the floor by now
      world.Run(1);
      double travelled = PositionOf(box)[0] - start[0];
      if (test.share <= 1) {
        EXPECT_NEAR(travelled, 0, 0.001);
      } else {
        double acceleration = push / kMass - kKinetic * kGravity;
        double expected = DiscreteDrop(acceleration, kFrame, 60);
        EXPECT_NEAR(travelled, expected, 0.02 * expected);
      }
      EXPECT_NEAR(PositionOf(box)[1], start[1], kPushedSink) << "the pushed box neither hops nor sinks";
      EXPECT_LT(EdgeDip(Tilt(box, {0, 1, 0}), 1), kSlidingEdgeDip) << "nor pitches";
      EXPECT_LT(TurnAboutNormal(box), 0.005) << "nor turns";
    }
  }
}

TEST(Fidelity, ABoxSlidingOnItsFaceStopsAfterTheDistanceOfKineticFrictionWithoutPitchingOrTurning) {
  struct Case {
    float staticFriction, kineticFriction, speed, edge;
  };
  for (float rate : kRates) {
    for (Case test : {Case{0.9f, 0.5f, 3, 1}, Case{0.8f, 0.8f, 3.96f, 1}, Case{0.6f, 0.3f, 2, 1},
                      Case{1.2f, 0.8f, 4, 1}, Case{0.5f, 0.2f, 1, 1}, Case{0.9f, 0.5f, 3, 0.5f}, Case{0.9f, 0.5f, 3, 2},
                      Case{0.8f, 0.8f, 3.96f, 0.5f}, Case{0.8f, 0.8f, 3.96f, 2}}) {
      SCOPED_TRACE(testing::Message() << rate << " Hz, kinetic friction " << test.kineticFriction << ", speed "
                                      << test.speed << ", edge " << test.edge);
      World world;
      NewtonSetMinimumFrameRate(world, rate);
      MakeFloor(world);
      NewtonMaterialSetDefaultFriction(world, 0, 0, test.staticFriction, test.kineticFriction);
      NewtonBody* box = MakeCube(world, 1, Translation(0, 0.5f * test.edge, 0), test.edge);
      world.Run(0.5f);
      Vector start = PositionOf(box);
      float velocity[3] = {test.speed, 0, 0};
      NewtonBodySetVelocity(box, velocity);
      double highest = start[1], tilt = 0, turn = 0;
      for (int frame = 0; frame < 180; ++frame) {
        NewtonUpdate(world, kFrame);
        highest = std::max<double>(highest, PositionOf(box)[1]);
        tilt = std::max(tilt, Tilt(box, {0, 1, 0}));
        turn = std::max(turn, TurnAboutNormal(box));
      }
      // v²/(2·μk·g), less v·dt/2 since the library integrates the velocity
      // first; 2 % for the sub-step in which the box stops.
      double dt = kFrame / std::ceil(kFrame * rate - 1e-3);
      double expected = test.speed * test.speed / (2 * test.kineticFriction * kGravity) - test.speed * dt / 2;
      EXPECT_NEAR(PositionOf(box)[0] - start[0], expected, 0.02 * expected);
      EXPECT_LT(highest - start[1], 0.001) << "the box hops";
      EXPECT_LT(EdgeDip(tilt, test.edge), kSlidingEdgeDip) << "the box pitches";
      EXPECT_LT(turn, 0.005) << "the box turns";
    }
  }
}

// ---------------------------------------------------------------------------
// Rolling

TEST(Fidelity, ABallThrownSlidingRollsOnAtFiveSeventhsOfItsSpeed) {
  for (float rate : kRates) {
    for (float speed : {1.0f, 3.0f}) {
      SCOPED_TRACE(testing::Message() << rate << " Hz, speed " << speed);
      World world;
      NewtonSetMinimumFrameRate(world, rate);
      MakeFloor(world);
      NewtonBody* ball = MakeBall(world, 0.5f, 1, 0, 0.5f, 0);
      world.Run(0.5f);
      float velocity[3] = {speed, 0, 0};
      NewtonBodySetVelocity(ball, velocity);
      world.Run(1.5f);  // kinetic friction stops the sliding within 2v/(7·μk·g),
                        // 0.2 s at 3 m/s
      double x0 = PositionOf(ball)[0];
      world.Run(0.5f);
      // Friction conserves the angular momentum about the contact: 1 %.
      EXPECT_NEAR((PositionOf(ball)[0] - x0) / 0.5, 5.0 / 7 * speed, 0.01 * speed);
    }
  }
}

TEST(Fidelity, ABallRollsDownASlopeAtFiveSeventhsOfGSinTheta) {
  for (float rate : kRates) {
    for (float degrees : {5.0f, 15.0f, 30.0f}) {
      SCOPED_TRACE(testing::Message() << rate << " Hz, " << degrees << " degrees");
      World world;
      NewtonSetMinimumFrameRate(world, rate);
      Slope slope{static_cast<float>(degrees * kPi / 180)};
      MakeSlope(world, slope);
      Matrix place = slope.Place(0);
      NewtonBody* ball = MakeBall(world, 0.5f, 1, place[12], place[13], place[14]);
      Vector start = PositionOf(ball);
      world.Run(1);
      // Rolling without slipping needs tan θ ≤ 7/2·μs, true here: 2 %.
      double acceleration = 5.0 / 7 * kGravity * std::sin(slope.angle);
      double expected = DiscreteDrop(acceleration, kFrame, 60);
      EXPECT_NEAR(Dot(Minus(PositionOf(ball), start), slope.Down()), expected, 0.02 * expected);
    }
  }
}

// ---------------------------------------------------------------------------
// Stacks

TEST(Fidelity, AStackOfBoxesStandsStillAtEveryRate) {
  for (float rate : kRates) {
    for (int height : {2, 5, 8}) {
      SCOPED_TRACE(testing::Message() << rate << " Hz, " << height << " boxes");
      World world;
      NewtonSetMinimumFrameRate(world, rate);
      MakeFloor(world);
      std::vector<NewtonBody*> boxes;
      for (int i = 0; i < height; ++i) boxes.push_back(MakeCube(world, 1, Translation(0, 0.5f + i, 0)));
      world.Run(3);
      for (int i = 0; i < height; ++i) {
        Vector position = PositionOf(boxes[i]);
        // Each contact rests 1.8 mm deep at the default softness.
        EXPECT_NEAR(position[1], 0.5 + i, 0.002 * (i + 1)) << "box " << i;
        // The iterative solver lets a tall stack lean by a fraction of a millimetre per box.
        EXPECT_NEAR(std::hypot(position[0], position[2]), 0, 0.0005 * (i + 1)) << "box " << i;
      }
    }
  }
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
// Freezing

// Each change of a watched body's activity: the update in which it came, and
// the body's height then.
struct ActivityChange {
  unsigned state;
  int update;
  float height;
};
std::vector<ActivityChange> activity;
int update = 0;
void RecordActivityChange(const NewtonBody* body, unsigned state) {
  activity.push_back({state, update, HeightOf(body)});
}

// Runs the world for seconds in updates of 1/60 s, counting them.
void RunCounted(NewtonWorld* world, float seconds) {
  for (int end = update + static_cast<int>(std::lround(seconds / kFrame)); update < end;) {
    ++update;
    NewtonUpdate(world, kFrame);
  }
}

TEST(Fidelity, ABouncingBallFreezesOnlyOnceItLiesOnTheFloorAtEveryRate) {
  // At the top of a bounce the ball is slower than the speed threshold for a
  // while, but gravity speeds it up again: it is not at rest.
  constexpr float kRadius = 0.1f;
  for (float rate : kRates) {
    for (float elasticity : {0.7f, 0.9f}) {
      for (float height : {0.2f, 1.0f}) {
        SCOPED_TRACE(testing::Message() << rate << " Hz, e " << elasticity << ", h " << height);
        World world;
        NewtonSetMinimumFrameRate(world, rate);
        MakeFloor(world);
        NewtonMaterialSetDefaultElasticity(world, 0, 0, elasticity);
        NewtonBody* ball = MakeBall(world, kRadius, 1, 0, height + kRadius, 0);
        NewtonBodySetAutoactiveCallback(ball, RecordActivityChange);
        activity.clear();
        update = 0;
        RunCounted(world, 12);
        ASSERT_FALSE(activity.empty()) << "the bounces die out and the ball freezes";
        for (const ActivityChange& change : activity) {
          if (change.state != 0) continue;
          // Resting 1.8 mm deep at the default softness.
          EXPECT_LT(change.height - kRadius, 0.001) << "frozen in the air in update " << change.update;
        }
        EXPECT_EQ(activity.back().state, 0u);
      }
    }
  }
}

float thrust = 0;
void Thrust(const NewtonBody* body) {
  float force[3] = {thrust, 0, 0};
  NewtonBodyAddForce(body, force);
}

TEST(Fidelity, AThrustFromRestKeepsABodyAwakeOrLetsItFreezeAlikeAtEveryRate) {
  // The speed threshold is 0.1 m/s, and the speed is projected over the
  // frame count of 10 updates of 1/60 s: a body under a thrust a is at rest
  // while a·(t + 1/6 s) < 0.1 m/s, for 1/6 s when a is under 0.3 m/s², and
  // then freezes; a stronger one speeds it past that before then.
  struct Case {
    float thrust;
    bool freezes;
  };
  for (float rate : kRates) {
    for (Case test : {Case{0.4f, false}, Case{1, false}, Case{3, false}, Case{0.1f, true}, Case{0.25f, true}}) {
      SCOPED_TRACE(testing::Message() << rate << " Hz, thrust " << test.thrust);
      World world;
      NewtonSetMinimumFrameRate(world, rate);
      NewtonBody* body = MakeBall(world, 0.5f, 1, 0, 0, 0, false);
      thrust = test.thrust;
      NewtonBodySetForceAndTorqueCallback(body, Thrust);
      NewtonBodySetAutoactiveCallback(body, RecordActivityChange);
      activity.clear();
      update = 0;
      RunCounted(world, 2);
      if (test.freezes) {
        ASSERT_EQ(activity.size(), 1u);
        EXPECT_EQ(activity[0].state, 0u);
        EXPECT_EQ(activity[0].update, 10) << "frozen after the frame count of updates";
      } else {
        EXPECT_TRUE(activity.empty()) << "frozen in update " << activity.front().update;
        int perUpdate = static_cast<int>(std::ceil(kFrame * rate - 1e-3));
        EXPECT_NEAR(PositionOf(body)[0], DiscreteDrop(test.thrust, kFrame / perUpdate, 120 * perUpdate), 1e-3);
      }
    }
  }
}

TEST(Fidelity, ADroppedBoxFreezesAsSoonAfterItLandsAtEveryRate) {
  // The box settles into the resting depth within a few updates of landing,
  // at every rate; then it rests for the frame count of 10 updates.
  for (float drop : {0.0f, 0.5f, 2.0f}) {
    int landing = static_cast<int>(std::ceil(std::sqrt(2 * drop / kGravity) / kFrame));
    int atSixty = 0;
    for (float rate : kRates) {
      SCOPED_TRACE(testing::Message() << rate << " Hz, drop " << drop);
      World world;
      NewtonSetMinimumFrameRate(world, rate);
      MakeFloor(world);
      NewtonBody* box = MakeCube(world, 1, Translation(0, 0.5f + drop, 0));
      NewtonBodySetAutoactiveCallback(box, RecordActivityChange);
      activity.clear();
      update = 0;
      RunCounted(world, 4);
      ASSERT_EQ(activity.size(), 1u);
      ASSERT_EQ(activity[0].state, 0u);
      int frozen = activity[0].update;
      EXPECT_GE(frozen, landing + 10) << "frozen before it had rested for its frame count";
      if (rate == kRates[0]) atSixty = frozen;
      EXPECT_NEAR(frozen, atSixty, 4) << "frozen in update " << frozen << ", at 60 Hz in update " << atSixty;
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
