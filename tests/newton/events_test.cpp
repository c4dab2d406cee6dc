// Body and world events under real physics: transform events, leaving the
// world, and the two iterations over bodies.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "tests/newton/physics.h"

namespace newton_test {
namespace {

// What the callbacks saw, for the test that runs.
struct Log {
  // Each list gets one entry per callback call, in call order, so a body stands in it as often as
  // it was called.
  std::vector<const NewtonBody*> forces;
  std::vector<const NewtonBody*> transforms;
  std::vector<const NewtonBody*> leaving;
  std::vector<const NewtonBody*> visited;
  std::vector<std::pair<const NewtonBody*, unsigned>> activations;
  // Starts true and would stay true without a single event, so a test that reads it must also
  // check that events came.
  bool matricesAgree = true;

  // Keeps the order of the calls: {0, 1} means the body was deactivated first and activated later.
  std::vector<unsigned> StatesOf(const NewtonBody* body) const {
    std::vector<unsigned> states;
    for (const auto& [activated, state] : activations) {
      if (activated == body) states.push_back(state);
    }
    return states;
  }

  static std::size_t Count(const std::vector<const NewtonBody*>& events, const NewtonBody* body) {
    return static_cast<std::size_t>(std::count(events.begin(), events.end(), body));
  }
};
// The callbacks are plain functions that receive no context, so they reach the running test's log
// through this pointer. The fixture sets it, and a recording callback that runs while it is null
// would crash.
Log* log = nullptr;

// Bodies whose user data points here float.
int weightless = 0;

void RecordForce(const NewtonBody* body) {
  log->forces.push_back(body);
  // Only the address stored as user data is compared; the value of weightless is never read.
  if (NewtonBodyGetUserData(body) != &weightless) ApplyGravity(body);
}
void RecordTransform(const NewtonBody* body, const float* matrix) {
  log->transforms.push_back(body);
  Matrix given;
  std::copy(matrix, matrix + 16, given.begin());
  // Compares all 16 floats exactly, inside the callback, with the matrix the body reports at that
  // moment. One mismatch keeps the flag false for the rest of the test.
  log->matricesAgree = log->matricesAgree && given == MatrixOf(body);
}
void RecordLeaving(const NewtonBody* body) { log->leaving.push_back(body); }
void RecordVisit(const NewtonBody* body) { log->visited.push_back(body); }
void RecordActivation(const NewtonBody* body, unsigned state) { log->activations.emplace_back(body, state); }

class Events : public ::testing::Test {
 protected:
  Events() { log = &events; }
  // A destructor's body runs before the members are destroyed, so log is already null while world
  // is torn down.
  ~Events() override { log = nullptr; }

  // Returns the body it was given, so that it can wrap the call that creates one. The mark for
  // floating is set before the force callback that reads it.
  NewtonBody* Recorded(NewtonBody* body, bool gravity = true) {
    if (!gravity) NewtonBodySetUserData(body, &weightless);
    NewtonBodySetForceAndTorqueCallback(body, RecordForce);
    NewtonBodySetTransformCallback(body, RecordTransform);
    NewtonBodySetAutoactiveCallback(body, RecordActivation);
    return body;
  }

  Log events;
  World world;
};

TEST_F(Events, TransformEventsFollowMotionAndStopAtRest) {
  NewtonBody* floor = Recorded(MakeFloor(world));
  NewtonCollision* cube = NewtonCreateBox(world, 1, 1, 1, nullptr);
  NewtonBody* box = Recorded(MakeBody(world, cube, 1, 0, 3, 0));
  // Twenty updates are a third of a second, in which the box falls about 0.54 m of its 2.5 m, so
  // it is still in the air at each check.
  for (int update = 1; update <= 20; ++update) {
    NewtonUpdate(world, 1.0f / 60);
    ASSERT_EQ(Log::Count(events.transforms, box), static_cast<std::size_t>(update)) << "one per update while falling";
  }
  EXPECT_TRUE(events.matricesAgree) << "each event carries the body's current matrix";
  world.Run(5);
  std::size_t atRest = events.transforms.size();
  std::size_t forcesAtRest = events.forces.size();
  // The totals taken before cover both bodies, so an event for either one in these two seconds
  // would show.
  world.Run(2);
  EXPECT_EQ(events.transforms.size(), atRest) << "a body at rest has frozen and moves no more";
  EXPECT_EQ(events.forces.size(), forcesAtRest) << "a frozen body gets no force events";
  EXPECT_EQ(Log::Count(events.transforms, floor) + Log::Count(events.forces, floor), 0u) << "static bodies get none";
}

TEST_F(Events, ABodyThatLeavesTheWorldIsTakenOutOnceUntilPlacedBack) {
  // The corners given in either order span the same box.
  float high[3] = {5, 5, 5}, low[3] = {-5, -5, -5}, broken[3] = {1, NAN, 1};
  NewtonSetWorldSize(world, high, low);
  NewtonSetWorldSize(world, broken, high);  // ignored: the box stays ±5
  NewtonSetBodyLeaveWorldEvent(world, RecordLeaving);
  NewtonCollision* ball = NewtonCreateSphere(world, 0.5f, 0.5f, 0.5f, nullptr);
  // Floating at x = 2, the stayer is clear of the leaver's path along x = 0: the radii add up to
  // only 1.
  NewtonBody* stayer = Recorded(MakeBody(world, ball, 1, 2, 0, 0), false);
  NewtonBody* leaver = Recorded(MakeBody(world, ball, 1, 0, 0, 0));
  float upwards[3] = {0, 40, 0};
  NewtonBodySetVelocity(leaver, upwards);
  // At 40 m/s the ball passes a height of 5 after about 0.13 s, well within this half second.
  world.Run(0.5f);
  ASSERT_EQ(events.leaving, std::vector<const NewtonBody*>{leaver});
  EXPECT_EQ(events.StatesOf(leaver), std::vector<unsigned>{0}) << "leaving, it stopped being active";
  float heightOutside = HeightOf(leaver);
  EXPECT_GT(heightOutside, 5);

  std::size_t forces = Log::Count(events.forces, leaver);
  std::size_t transforms = Log::Count(events.transforms, leaver);
  world.Run(1);
  EXPECT_EQ(events.leaving.size(), 1u) << "raised once";
  EXPECT_EQ(Log::Count(events.forces, leaver), forces);
  EXPECT_EQ(Log::Count(events.transforms, leaver), transforms);
  // Exact equality is meant: even a tiny integration step would change the height.
  EXPECT_EQ(HeightOf(leaver), heightOutside) << "out of the simulation, it stays where it left";

  Matrix stillOutside = Translation(0, 9, 0);
  NewtonBodySetMatrix(leaver, stillOutside.data());
  world.Run(0.5f);
  // The final list of leaving events has just two entries, so this placement must not raise one
  // either.
  EXPECT_EQ(Log::Count(events.forces, leaver), forces) << "placed outside, it stays out";

  // Placed back inside with its velocities cleared, it falls out below.
  Matrix inside = Translation(0, 0, 0);
  NewtonBodySetMatrixRecursive(leaver, inside.data());
  EXPECT_EQ(events.StatesOf(leaver), (std::vector<unsigned>{0, 1})) << "placed back, it is active again";
  NewtonUpdate(world, 1.0f / 60);
  EXPECT_EQ(Log::Count(events.forces, leaver), forces + 1) << "placed back inside, it takes part again";
  // From rest at the centre, a fall of 5 m takes about one second, so three leave ample time to
  // cross the lower face.
  world.Run(3);
  // The second entry shows that coming back inside arms the event again.
  EXPECT_EQ(events.leaving, (std::vector<const NewtonBody*>{leaver, leaver}));
  EXPECT_LT(HeightOf(leaver), -5);
  EXPECT_TRUE(std::find(events.leaving.begin(), events.leaving.end(), stayer) == events.leaving.end());
}

// A small deterministic generator, so that the scene is the same every run.
float Uniform(std::uint32_t& state, float low, float high) {
  // Unsigned arithmetic wraps modulo 2^32, which the generator relies on. The state is passed by
  // reference, so each call advances the sequence.
  state = state * 1664525u + 1013904223u;
  // The upper 24 bits fit a float exactly and give a fraction from 0 to just under 1. With state
  // >> 8 at 2^23 the fraction is 0.5, so a range of -20 to 20 yields 0.
  return low + (high - low) * static_cast<float>(state >> 8) / static_cast<float>(1u << 24);
}

TEST_F(Events, IterationsVisitTheRightBodiesInCreationOrder) {
  std::uint32_t seed = 12345;
  struct Placed {
    NewtonBody* body;
    Vector centre;
    float radius;
  };
  std::vector<Placed> placed;
  for (int i = 0; i < 60; ++i) {
    float radius = Uniform(seed, 0.1f, 1.5f);
    NewtonCollision* ball = NewtonCreateSphere(world, radius, radius, radius, nullptr);
    // Braces evaluate their elements from left to right, which fixes the order of the draws;
    // function arguments would not.
    Vector centre{Uniform(seed, -20, 20), Uniform(seed, -20, 20), Uniform(seed, -20, 20)};
    // Dynamic and static bodies alike; none moves, as there is no update.
    NewtonBody* body = MakeBody(world, ball, i % 2 ? 1.0f : 0.0f, centre[0], centre[1], centre[2], false);
    NewtonReleaseCollision(world, ball);
    placed.push_back({body, centre, radius});
  }

  // Comparing whole vectors checks the order and the absence of duplicates as well as the set of
  // bodies.
  NewtonWorldForEachBodyDo(world, RecordVisit);
  std::vector<const NewtonBody*> all;
  for (const Placed& p : placed) all.push_back(p.body);
  EXPECT_EQ(events.visited, all);

  for (int box = 0; box < 40; ++box) {
    Vector a{Uniform(seed, -25, 25), Uniform(seed, -25, 25), Uniform(seed, -25, 25)};
    Vector b{Uniform(seed, -25, 25), Uniform(seed, -25, 25), Uniform(seed, -25, 25)};
    std::vector<const NewtonBody*> expected;
    for (const Placed& p : placed) {
      bool overlaps = true;
      for (int axis = 0; axis < 3; ++axis) {
        float low = std::min(a[axis], b[axis]), high = std::max(a[axis], b[axis]);
        // Tests the ball's bounding box, not its round surface, and touching counts. A centre at 3
        // with radius 1 spans 2 to 4, so it overlaps a range of -5 to 2.
        overlaps = overlaps && p.centre[axis] - p.radius <= high && p.centre[axis] + p.radius >= low;
      }
      if (overlaps) expected.push_back(p.body);
    }
    for (bool swapped : {false, true}) {
      events.visited.clear();
      NewtonWorldForEachBodyInAABBDo(world, swapped ? b.data() : a.data(), swapped ? a.data() : b.data(), RecordVisit);
      EXPECT_EQ(events.visited, expected) << "box " << box << (swapped ? ", corners swapped" : "");
    }
  }
  events.visited.clear();
  float everywhere[3] = {-100, -100, -100}, broken[3] = {INFINITY, 0, 0};
  // Taken literally, this box would reach from -100 to infinity along x and hold many of the
  // balls, so an empty result can only come from a refusal.
  NewtonWorldForEachBodyInAABBDo(world, everywhere, broken, RecordVisit);
  EXPECT_TRUE(events.visited.empty()) << "a non-finite corner is refused";
}

TEST_F(Events, IterationsSkipDestroyedBodiesAndKeepCreationOrder) {
  NewtonCollision* cube = NewtonCreateBox(world, 1, 1, 1, nullptr);
  std::vector<const NewtonBody*> alive;
  for (int i = 0; i < 12; ++i) {
    NewtonBody* body = MakeBody(world, cube, i % 2 ? 1.0f : 0.0f, 3.0f * i, 0, 0, false);
    // A few destroyed bodies, too few for the list to be compacted at once.
    if (i % 4 == 1) {
      // Hits i = 1, 5 and 9, leaving nine of the twelve.
      NewtonDestroyBody(world, body);
    } else {
      alive.push_back(body);
    }
  }
  // Created after the removals, this body must come last rather than take the place of a destroyed
  // one.
  NewtonBody* late = MakeBody(world, cube, 1, 50, 0, 0, false);
  alive.push_back(late);
  NewtonReleaseCollision(world, cube);
  // The first pass runs straight after the removals, the second after an update has had the chance
  // to tidy the list; both must give the same order.
  for (int update = 0; update < 2; ++update) {
    events.visited.clear();
    NewtonWorldForEachBodyDo(world, RecordVisit);
    EXPECT_EQ(events.visited, alive) << "update " << update;
    events.visited.clear();
    // Holds every living body, from x = 0 to the late one at 50, so both iterations must agree.
    float low[3] = {-10, -10, -10}, high[3] = {100, 10, 10};
    NewtonWorldForEachBodyInAABBDo(world, low, high, RecordVisit);
    EXPECT_EQ(events.visited, alive) << "update " << update;
    NewtonUpdate(world, 1.0f / 60);
  }
}

}  // namespace
}  // namespace newton_test
