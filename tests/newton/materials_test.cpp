// Material groups and their pair defaults under real physics: elasticity,
// friction, collidable and softness, with their clamps.
#include <gtest/gtest.h>

#include <vector>

#include "tests/newton/physics.h"

namespace newton_test {
namespace {

// The default group is 0 and always exists, so created ids start at 1. Destroying the groups
// resets the count for that world while group 0 stays valid.
TEST(Materials, GroupIdsCountUpPerWorldAndStartAgainAfterDestroyingThem) {
  World world, other;
  EXPECT_EQ(NewtonMaterialGetDefaultGroupID(world), 0);
  EXPECT_EQ(NewtonMaterialCreateGroupID(world), 1);
  EXPECT_EQ(NewtonMaterialCreateGroupID(world), 2);
  EXPECT_EQ(NewtonMaterialCreateGroupID(other), 1) << "each world counts its own";
  NewtonMaterialDestroyAllGroupID(world);
  EXPECT_EQ(NewtonMaterialGetDefaultGroupID(world), 0);
  EXPECT_EQ(NewtonMaterialCreateGroupID(world), 1);
}

// The highest point a ball reaches after its first bounce off the floor,
// dropped from one metre above it.
float BounceHeight(float elasticity) {
  World world;
  MakeFloor(world);
  NewtonMaterialSetDefaultElasticity(world, 0, 0, elasticity);
  NewtonCollision* ball = NewtonCreateSphere(world, 0.1f, 0.1f, 0.1f, nullptr);
  NewtonBody* body = MakeBody(world, ball, 1, 0, 1.1f, 0);
  // This start value still includes the radius (1.1), while the loop subtracts it, so the first
  // frame compares about 1.0 with 1.1 and reads as falling, not rising.
  float previous = HeightOf(body), highest = 0;
  bool rising = false;
  for (int frame = 0; frame < 300; ++frame) {
    NewtonUpdate(world, 1.0f / 60);
    float height = HeightOf(body) - 0.1f;
    if (height > previous) rising = true;
    // The first drop after a rise marks the apex, so the result is the highest height sampled at a
    // frame end. A ball that never rises within the 300 frames yields 0.
    if (rising && height < previous) break;
    if (rising) highest = height;
    previous = height;
  }
  return highest;
}

TEST(Materials, ABallBouncesToTheSquareOfTheElasticity) {
  struct Case {
    float elasticity;
    float height;
  };
  // Elasticity is clamped to [0.01, 2]: 2.5 bounces as 2 would, but from one
  // metre that leaves the world box, so the table stops at 1.
  for (Case test : {Case{0.2f, 0.04f}, Case{0.4f, 0.16f}, Case{0.6f, 0.36f}, Case{0.8f, 0.64f}, Case{1, 1}}) {
    SCOPED_TRACE(test.elasticity);
    // Leaving the floor at 0.6 of the impact speed gives 0.6 * 0.6 = 0.36 of the drop height; the
    // tolerance is a tenth of the expected height.
    EXPECT_NEAR(BounceHeight(test.elasticity), test.height, 0.1f * test.height);
  }
  EXPECT_NEAR(BounceHeight(0), BounceHeight(0.01f), 1e-4) << "below 0.01 is 0.01";
  EXPECT_LT(BounceHeight(0.01f), 0.005f);
  // The comparison is exact: the ignored call leaves the default in force, and that default
  // bounces just as 0.4 does.
  EXPECT_EQ(BounceHeight(std::nanf("")), BounceHeight(0.4f)) << "a non-finite value is ignored";
}

// Read anew at each force callback, so a test can change the push between runs without registering
// the callback again.
float pushForce = 0;
void GravityAndPush(const NewtonBody* body) {
  ApplyGravity(body);
  float push[3] = {pushForce, 0, 0};
  NewtonBodyAddForce(body, push);
}

// A unit box resting on the floor, with the pair's friction set.
class Friction : public ::testing::Test {
 protected:
  NewtonBody* RestingBox(float staticFriction, float kineticFriction) {
    MakeFloor(world);
    NewtonMaterialSetDefaultFriction(world, 0, 0, staticFriction, kineticFriction);
    NewtonCollision* cube = NewtonCreateBox(world, 1, 1, 1, nullptr);
    NewtonBody* box = MakeBody(world, cube, 2, 0, 0.5f, 0);
    // The box starts touching the floor, and this second lets it settle. It may be frozen on
    // return, so callers must wake it before expecting force callbacks.
    world.Run(1);
    return box;
  }
  World world;
};

TEST_F(Friction, APushUnderStaticFrictionTimesWeightLeavesTheBoxInPlace) {
  NewtonBody* box = RestingBox(0.9f, 0.5f);
  float start = PositionOf(box)[0];
  // With mass 2 the static limit is 0.9 * 2 = 1.8 kGravity; this push is 1.7 kGravity and the
  // later one 1.9, one on each side of the limit.
  pushForce = 0.85f * 2 * kGravity;
  NewtonBodySetForceAndTorqueCallback(box, GravityAndPush);
  NewtonWorldUnfreezeBody(world, box);
  world.Run(2);
  EXPECT_NEAR(PositionOf(box)[0], start, 1e-3);

  pushForce = 0.95f * 2 * kGravity;
  // Held still by friction, the box can have frozen again, and then the stronger push would never
  // be applied.
  NewtonWorldUnfreezeBody(world, box);
  world.Run(1);
  EXPECT_GT(PositionOf(box)[0], start + 1) << "over static friction it slides away";
}

TEST_F(Friction, ASlidingBoxStopsAfterTheDistanceOfItsKineticFriction) {
  struct Case {
    float staticFriction, kineticFriction, speed;
  };
  for (Case test : {Case{0.9f, 0.5f, 3}, Case{0.6f, 0.3f, 2}, Case{1.2f, 0.8f, 4}}) {
    SCOPED_TRACE(test.kineticFriction);
    // Each case gets its own world, so neither friction settings nor earlier bodies carry over.
    World fresh;
    MakeFloor(fresh);
    NewtonMaterialSetDefaultFriction(fresh, 0, 0, test.staticFriction, test.kineticFriction);
    NewtonCollision* cube = NewtonCreateBox(fresh, 1, 1, 1, nullptr);
    NewtonBody* box = MakeBody(fresh, cube, 1, 0, 0.5f, 0);
    fresh.Run(0.5f);
    float start = PositionOf(box)[0];
    float velocity[3] = {test.speed, 0, 0};
    NewtonBodySetVelocity(box, velocity);
    fresh.Run(3);
    // Friction slows the box at kinetic * kGravity, so it stops after v² / (2 * kinetic *
    // kGravity): for the first case 9 / kGravity metres, reached in 6 / kGravity seconds, well
    // within the run.
    float expected = test.speed * test.speed / (2 * test.kineticFriction * kGravity);
    EXPECT_NEAR(PositionOf(box)[0] - start, expected, 0.1f * expected);
  }
}

TEST_F(Friction, StaticFrictionBelowTheLeastValueMakesTheFloorFrictionless) {
  // The kinetic value of 0.5 must have no effect here: it would stop the box after 4 / kGravity
  // metres, whereas 2 m/s kept for one second covers 2 metres.
  NewtonBody* box = RestingBox(0.005f, 0.5f);
  float start = PositionOf(box)[0];
  float velocity[3] = {2, 0, 0};
  NewtonBodySetVelocity(box, velocity);
  world.Run(1);
  EXPECT_NEAR(PositionOf(box)[0] - start, 2, 0.02f) << "it keeps its speed";
}

TEST(Materials, BodiesOfANonCollidablePairPassThroughEachOtherAndTheFloor) {
  World world;
  MakeFloor(world);
  NewtonCollision* cube = NewtonCreateBox(world, 1, 1, 1, nullptr);
  NewtonBody* lower = MakeBody(world, cube, 1, 0, 0.5f, 0);
  NewtonBody* upper = MakeBody(world, cube, 1, 0, 1.5f, 0);
  world.Run(1);
  EXPECT_NEAR(HeightOf(upper), 1.5f, 0.01f) << "stacked while the pair collides";

  NewtonMaterialSetDefaultCollidable(world, 0, 0, 0);
  // Resting bodies may be frozen by now, and changing the pair's setting is not relied on to wake
  // them; asleep they would not fall.
  NewtonWorldUnfreezeBody(world, lower);
  NewtonWorldUnfreezeBody(world, upper);
  world.Run(1);
  EXPECT_LT(HeightOf(lower), -3);
  EXPECT_LT(HeightOf(upper), -2);
  EXPECT_NEAR(HeightOf(upper) - HeightOf(lower), 1, 0.01f) << "they fell together, through each other";

  NewtonMaterialSetDefaultCollidable(world, 0, 0, 1);
  Matrix above = Translation(0, 3, 0);
  // Only the lower box is lifted back above the floor; the upper one stays below, where it fell.
  NewtonBodySetMatrixRecursive(lower, above.data());
  world.Run(2);
  EXPECT_NEAR(HeightOf(lower), 0.5f, 0.01f) << "collidable again, the floor holds";
}

// Depth is how far the centre lies below 0.5, its height when the box just touches the floor. Each
// softness runs in a new world with the same mass, so the depths compare directly.
TEST(Materials, ALowerSoftnessLetsARestingBoxSinkDeeper) {
  std::vector<float> depths;
  for (float softness : {0.01f, 0.1f, 0.5f, 1.0f, 7.0f}) {
    World world;
    MakeFloor(world);
    NewtonMaterialSetDefaultSoftness(world, 0, 0, softness);
    NewtonCollision* cube = NewtonCreateBox(world, 1, 1, 1, nullptr);
    NewtonBody* box = MakeBody(world, cube, 5, 0, 0.5f, 0);
    world.Run(2);
    depths.push_back(0.5f - HeightOf(box));
  }
  EXPECT_GT(depths[0], depths[1]);
  EXPECT_GT(depths[1], depths[2]);
  EXPECT_GT(depths[2], depths[3]);
  EXPECT_NEAR(depths[3], 0, 1e-4) << "softness 1 is rigid";
  EXPECT_LT(depths[0], 0.005f);
  // 7 is clamped to 1, so both runs get the same input and must match exactly.
  EXPECT_EQ(depths[4], depths[3]) << "above 1 is 1";
}

TEST(Materials, PairsOfUnknownGroupsAreIgnored) {
  World world;
  MakeFloor(world);
  // Only group 0 exists here, so 5 and -1 are both unknown. Were either call applied to the
  // default pair, the box would drop through the floor instead of stopping at 0.5.
  NewtonMaterialSetDefaultCollidable(world, 0, 5, 0);
  NewtonMaterialSetDefaultCollidable(world, -1, 0, 0);
  NewtonCollision* cube = NewtonCreateBox(world, 1, 1, 1, nullptr);
  NewtonBody* box = MakeBody(world, cube, 1, 0, 1, 0);
  world.Run(2);
  EXPECT_NEAR(HeightOf(box), 0.5f, 0.01f);
}

}  // namespace
}  // namespace newton_test
