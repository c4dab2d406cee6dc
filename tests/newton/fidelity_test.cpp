// The physics library against analytic results, each scene run at every
// sub-step rate a program can choose: free spins.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "tests/newton/physics.h"

namespace newton_test {
namespace {

// The sub-step rates of NewtonSetMinimumFrameRate that every scene runs at;
// each update is 1/60 s, split into sub-steps of at most 1/rate.
constexpr float kRates[] = {60, 120, 240, 480, 1000};
constexpr float kFrame = 1.0f / 60;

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

}  // namespace
}  // namespace newton_test
