// Freezing and activation under real physics: frame counts, auto-freeze,
// waking by touch and by the program, freezing by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "tests/newton/physics.h"

namespace newton_test {
namespace {

struct Activity {
  std::vector<std::pair<const NewtonBody*, unsigned>> changes;
  int forces = 0;
  int subStepOfLastChange = -1;
};
Activity* activity = nullptr;

void CountingGravity(const NewtonBody* body) {
  ++activity->forces;
  ApplyGravity(body);
}
void RecordChange(const NewtonBody* body, unsigned state) {
  activity->changes.emplace_back(body, state);
  activity->subStepOfLastChange = activity->forces;
}

// A unit box standing on a rigid floor, watched; at rest from the start.
NewtonBody* StandingBox(NewtonWorld* world) {
  MakeFloor(world);
  NewtonMaterialSetDefaultSoftness(world, 0, 0, 1);
  NewtonCollision* cube = NewtonCreateBox(world, 1, 1, 1, nullptr);
  NewtonBody* box = MakeBody(world, cube, 1, 0, 0.5f, 0);
  NewtonBodySetForceAndTorqueCallback(box, CountingGravity);
  NewtonBodySetAutoactiveCallback(box, RecordChange);
  return box;
}

class Freezing : public ::testing::Test {
 protected:
  Freezing() { activity = &seen; }
  ~Freezing() override { activity = nullptr; }
  NewtonBody* StandingBox() { return newton_test::StandingBox(world); }

  Activity seen;
  World world;
};

TEST_F(Freezing, ABoxAtRestFreezesAfterItsFrameCount) {
  for (int frames : {5, 10, 120}) {
    SCOPED_TRACE(frames);
    seen = Activity{};
    World fresh;
    NewtonBody* box = newton_test::StandingBox(fresh);
    if (frames != 10) NewtonBodySetFreezeTreshold(box, 0.01f, 0.01f, frames);
    fresh.Run(4);
    ASSERT_EQ(seen.changes.size(), 1u);
    EXPECT_EQ(seen.changes[0].second, 0u);
    EXPECT_EQ(seen.forces, frames) << "frozen right after its last sub-step at rest";
  }
}

TEST_F(Freezing, ADroppedBoxFreezesOnceItHasComeToRest) {
  NewtonBody* box = StandingBox();
  Matrix high = Translation(0, 2, 0);
  NewtonBodySetMatrix(box, high.data());
  world.Run(0.3f);
  EXPECT_TRUE(seen.changes.empty()) << "falling, it stays awake";
  world.Run(4);
  ASSERT_EQ(seen.changes.size(), 1u);
  EXPECT_EQ(seen.changes[0].second, 0u);
  EXPECT_GT(seen.subStepOfLastChange, 0.6 * 60) << "not before it reached the floor";
}

TEST_F(Freezing, ABodyThatMayNotFreezeStaysAwake) {
  NewtonBody* box = StandingBox();
  NewtonBodySetAutoFreeze(box, 0);
  world.Run(3);
  EXPECT_TRUE(seen.changes.empty());
  EXPECT_EQ(seen.forces, 180);

  NewtonBodySetAutoFreeze(box, 1);
  world.Run(1);
  ASSERT_EQ(seen.changes.size(), 1u) << "allowed again, it freezes";
  EXPECT_EQ(seen.changes[0].second, 0u);
}

void GentleThrust(const NewtonBody* body) {
  ++activity->forces;
  float thrust[3] = {0.5f, 0, 0};
  NewtonBodyAddForce(body, thrust);
}

TEST_F(Freezing, ABodyThatAForceSpeedsUpFromRestDoesNotFreeze) {
  // Slower than the speed threshold for its first twelve sub-steps, but
  // speeding up: it is not at rest.
  NewtonCollision* ball = NewtonCreateSphere(world, 0.5f, 0.5f, 0.5f, nullptr);
  NewtonBody* body = MakeBody(world, ball, 1, 0, 0, 0, false);
  NewtonBodySetForceAndTorqueCallback(body, GentleThrust);
  NewtonBodySetAutoactiveCallback(body, RecordChange);
  world.Run(2);
  EXPECT_TRUE(seen.changes.empty());
  EXPECT_NEAR(PositionOf(body)[0], DiscreteDrop(0.5, 1.0 / 60, 120), 1e-3);
}

TEST_F(Freezing, AFrozenBodyWakesWhenAnAwakeOneTouchesIt) {
  NewtonBody* box = StandingBox();
  world.Run(1);
  ASSERT_EQ(seen.changes.size(), 1u);
  NewtonCollision* ball = NewtonCreateSphere(world, 0.25f, 0.25f, 0.25f, nullptr);
  MakeBody(world, ball, 1, 0.1f, 3, 0.1f);
  world.Run(1);
  ASSERT_GE(seen.changes.size(), 2u);
  EXPECT_EQ(seen.changes[1], std::make_pair(static_cast<const NewtonBody*>(box), 1u));
}

// Many frozen boxes in a row on the floor, apart from each other: a ball
// dropped on one wakes that one alone, and a box set sliding wakes the box
// it runs into, which moves on; the others sleep on.
TEST_F(Freezing, AnAwakeBodyWakesTheFrozenOnesItMeetsAmongMany) {
  MakeFloor(world);
  NewtonCollision* cube = NewtonCreateBox(world, 1, 1, 1, nullptr);
  std::vector<NewtonBody*> row;
  for (int i = 0; i < 30; ++i) {
    NewtonBody* box = MakeBody(world, cube, 1, -18 + 1.25f * static_cast<float>(i), 0.5f, 0);
    NewtonBodySetForceAndTorqueCallback(box, CountingGravity);
    NewtonBodySetAutoactiveCallback(box, RecordChange);
    row.push_back(box);
  }
  NewtonReleaseCollision(world, cube);
  world.Run(1);
  ASSERT_EQ(seen.changes.size(), row.size()) << "all frozen";
  auto wokenSince = [&](std::size_t first) {
    std::vector<const NewtonBody*> woken;
    for (std::size_t i = first; i < seen.changes.size(); ++i) {
      if (seen.changes[i].second == 1) woken.push_back(seen.changes[i].first);
    }
    return woken;
  };

  std::size_t before = seen.changes.size();
  NewtonCollision* ball = NewtonCreateSphere(world, 0.25f, 0.25f, 0.25f, nullptr);
  NewtonBody* dropped = MakeBody(world, ball, 1, PositionOf(row[20])[0], 2, 0);
  NewtonReleaseCollision(world, ball);
  world.Run(0.5f);
  EXPECT_EQ(wokenSince(before), std::vector<const NewtonBody*>{row[20]});
  NewtonDestroyBody(world, dropped);

  before = seen.changes.size();
  float start = PositionOf(row[6])[0];
  float push[3] = {5, 0, 0};
  NewtonBodySetVelocity(row[5], push);
  world.Run(1);
  std::vector<const NewtonBody*> woken = wokenSince(before);
  ASSERT_GE(woken.size(), 2u);
  EXPECT_EQ(woken[0], row[5]);
  EXPECT_EQ(woken[1], row[6]);
  EXPECT_GT(PositionOf(row[6])[0], start + 0.1f) << "pushed on";
  for (std::size_t i = 10; i < row.size(); ++i) {
    EXPECT_EQ(std::count(woken.begin(), woken.end(), row[i]), 0) << i;
  }
}

// The bodies given forces in a sub-step, in order, and the frozen ones that
// the waker's force callback wakes when told to.
struct Woken {
  std::vector<const NewtonBody*> forced;
  std::vector<const NewtonBody*> toWake;
};
Woken* woken = nullptr;

void RecordForce(const NewtonBody* body) {
  woken->forced.push_back(body);
  ApplyGravity(body);
}

void WakeOthers(const NewtonBody* body) {
  RecordForce(body);
  for (const NewtonBody* other : woken->toWake) NewtonWorldUnfreezeBody(NewtonBodyGetWorld(body), other);
  woken->toWake.clear();
}

// A body woken inside a force callback gets its own in the same sub-step
// when it comes later in creation order, as if the bodies were walked in
// that order, and from the next sub-step when it comes earlier.
TEST_F(Freezing, ABodyWokenInAForceCallbackJoinsTheSubStepInCreationOrder) {
  Woken seenForces;
  woken = &seenForces;
  MakeFloor(world);
  NewtonCollision* cube = NewtonCreateBox(world, 1, 1, 1, nullptr);
  NewtonBody* earlier = MakeBody(world, cube, 1, -6, 0.5f, 0);
  NewtonBody* waker = MakeBody(world, cube, 1, 0, 0.5f, 0);
  NewtonBody* later = MakeBody(world, cube, 1, 6, 0.5f, 0);
  NewtonReleaseCollision(world, cube);
  for (NewtonBody* body : {earlier, waker, later}) NewtonBodySetForceAndTorqueCallback(body, RecordForce);
  NewtonBodySetForceAndTorqueCallback(waker, WakeOthers);
  NewtonBodySetAutoFreeze(waker, 0);
  world.Run(1);
  seenForces.forced.clear();
  NewtonUpdate(world, 1.0f / 60);
  ASSERT_EQ(seenForces.forced, std::vector<const NewtonBody*>{waker}) << "the others frozen";

  seenForces.forced.clear();
  seenForces.toWake = {later, earlier};
  NewtonUpdate(world, 1.0f / 60);
  EXPECT_EQ(seenForces.forced, (std::vector<const NewtonBody*>{waker, later}));
  seenForces.forced.clear();
  NewtonUpdate(world, 1.0f / 60);
  EXPECT_EQ(seenForces.forced, (std::vector<const NewtonBody*>{earlier, waker, later}));
  woken = nullptr;
}

TEST_F(Freezing, TheProgramFreezesAndWakesBodiesInsideItsCalls) {
  NewtonBody* box = StandingBox();
  NewtonBodySetAutoFreeze(box, 0);
  NewtonUpdate(world, 1.0f / 60);
  NewtonWorldFreezeBody(world, box);
  ASSERT_EQ(seen.changes.size(), 1u);
  EXPECT_EQ(seen.changes.back().second, 0u);
  int forces = seen.forces;
  world.Run(1);
  EXPECT_EQ(seen.forces, forces) << "a frozen body gets no force events";
  NewtonWorldUnfreezeBody(world, box);
  ASSERT_EQ(seen.changes.size(), 2u);
  EXPECT_EQ(seen.changes.back().second, 1u);
  NewtonWorldUnfreezeBody(world, box);
  EXPECT_EQ(seen.changes.size(), 2u) << "once per change";

  // Setting the velocity, omega, mass, matrix or shape of a frozen body wakes it.
  float still[3] = {0, 0, 0};
  Matrix here = MatrixOf(box);
  NewtonCollision* other = NewtonCreateBox(world, 1, 1, 1, nullptr);
  const std::vector<void (*)(NewtonBody*, const float*, const float*, NewtonCollision*)> wakers = {
      [](NewtonBody* body, const float* vector, const float*, NewtonCollision*) {
        NewtonBodySetVelocity(body, vector);
      },
      [](NewtonBody* body, const float* vector, const float*, NewtonCollision*) { NewtonBodySetOmega(body, vector); },
      [](NewtonBody* body, const float*, const float*, NewtonCollision*) {
        NewtonBodySetMassMatrix(body, 1, 0.1f, 0.1f, 0.1f);
      },
      [](NewtonBody* body, const float*, const float* matrix, NewtonCollision*) { NewtonBodySetMatrix(body, matrix); },
      [](NewtonBody* body, const float*, const float*, NewtonCollision* shape) { NewtonBodySetCollision(body, shape); },
  };
  for (std::size_t i = 0; i < wakers.size(); ++i) {
    SCOPED_TRACE(i);
    NewtonWorldFreezeBody(world, box);
    std::size_t changes = seen.changes.size();
    wakers[i](box, still, here.data(), other);
    ASSERT_EQ(seen.changes.size(), changes + 1);
    EXPECT_EQ(seen.changes.back().second, 1u);
  }
}

}  // namespace
}  // namespace newton_test
