// The broadphase puts off inserting new bodies until the next step or
// query, and rebuilds its tree in one go for a large batch: what a program
// sees must not depend on when a body went in.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "tests/newton/physics.h"

namespace newton_test {
namespace {

// Large enough for the tree to be rebuilt when the first step comes, and
// small enough for the bodies to go in one by one.
constexpr int kBatchSizes[] = {300, 40};

std::vector<NewtonBody*>& Found() {
  static std::vector<NewtonBody*> found;
  return found;
}

void Collect(const NewtonBody* body) { Found().push_back(const_cast<NewtonBody*>(body)); }

std::vector<NewtonBody*> BodiesIn(NewtonWorld* world, Vector lowest, Vector highest) {
  Found().clear();
  NewtonWorldForEachBodyInAABBDo(world, lowest.data(), highest.data(), Collect);
  return Found();
}

// Grid place i of a square grid with the given spacing, at the height.
Vector GridPlace(int i, float spacing, float height) {
  return {spacing * static_cast<float>(i % 20) - 15.0f, height, spacing * static_cast<float>(i / 20) - 15.0f};
}

// The boxes stand apart, so each lands as a box alone would: on its face,
// having moved as every other one did.
TEST(Broadphase, BoxesBuiltBeforeTheFirstStepLandOnTheFloorEachAsIfAlone) {
  for (int count : kBatchSizes) {
    World world;
    MakeFloor(world);
    NewtonCollision* cube = NewtonCreateBox(world, 1, 1, 1, nullptr);
    std::vector<NewtonBody*> boxes;
    for (int i = 0; i < count; ++i) {
      Vector at = GridPlace(i, 1.5f, 2.0f);
      boxes.push_back(MakeBody(world, cube, 1, at[0], at[1], at[2]));
    }
    NewtonReleaseCollision(world, cube);
    world.Run(3);
    Vector first = PositionOf(boxes[0]);
    Vector start = GridPlace(0, 1.5f, 2.0f);
    EXPECT_NEAR(first[1], 0.5f, 0.01f) << count << " boxes";
    for (int i = 1; i < count; ++i) {
      Vector at = GridPlace(i, 1.5f, 2.0f);
      Vector now = PositionOf(boxes[i]);
      for (int axis = 0; axis < 3; ++axis) {
        EXPECT_NEAR(now[axis] - at[axis], first[axis] - start[axis], 1e-3f)
            << "box " << i << " of " << count << ", axis " << axis;
      }
    }
  }
}

// Every box is created where all the others are, then moved to its own
// place before anything is stepped: no two of them ever met, so none is
// pushed.
TEST(Broadphase, BoxesCreatedOnTopOfEachOtherAndSpreadOutBeforeTheFirstStepStayPut) {
  for (int count : kBatchSizes) {
    World world;
    NewtonCollision* cube = NewtonCreateBox(world, 1, 1, 1, nullptr);
    std::vector<NewtonBody*> boxes;
    for (int i = 0; i < count; ++i) boxes.push_back(MakeBody(world, cube, 1, 0, 0, 0, false));
    for (int i = 0; i < count; ++i) {
      Vector at = GridPlace(i, 1.5f, 0.0f);
      Matrix place = Translation(at[0], at[1], at[2]);
      NewtonBodySetMatrix(boxes[i], place.data());
    }
    NewtonReleaseCollision(world, cube);
    world.Run(1);
    for (int i = 0; i < count; ++i) {
      EXPECT_EQ(PositionOf(boxes[i]), GridPlace(i, 1.5f, 0.0f)) << "box " << i << " of " << count;
    }
  }
}

// Boxes that overlap where they were built are paired when they go in, so
// the first steps push them apart though nothing else moves them.
TEST(Broadphase, BoxesBuiltOverlappingArePushedApartByTheFirstSteps) {
  for (int count : kBatchSizes) {
    World world;
    NewtonCollision* cube = NewtonCreateBox(world, 1, 1, 1, nullptr);
    std::vector<NewtonBody*> boxes;
    for (int i = 0; i < count; ++i) {
      Vector at = GridPlace(i, 1.5f, 0.0f);
      // Each box of the grid with a second one overlapping it by a tenth.
      boxes.push_back(MakeBody(world, cube, 1, at[0], at[1], at[2], false));
      boxes.push_back(MakeBody(world, cube, 1, at[0], at[1] + 0.9f, at[2], false));
    }
    NewtonReleaseCollision(world, cube);
    world.Run(1);
    for (int i = 0; i < count; ++i) {
      float gap = PositionOf(boxes[2 * i + 1])[1] - PositionOf(boxes[2 * i])[1];
      EXPECT_GT(gap, 0.98f) << "pair " << i << " of " << count;
    }
  }
}

TEST(Broadphase, AQueryBeforeTheFirstStepFindsBodiesWhereTheyWerePlaced) {
  for (int count : kBatchSizes) {
    World world;
    NewtonCollision* cube = NewtonCreateBox(world, 1, 1, 1, nullptr);
    std::vector<NewtonBody*> boxes;
    for (int i = 0; i < count; ++i) {
      Vector at = GridPlace(i, 3.0f, 5.0f);
      boxes.push_back(MakeBody(world, cube, 1, at[0], at[1], at[2]));
    }
    // Destroyed before it ever went into the tree.
    NewtonBody* gone = MakeBody(world, cube, 1, 0, 5, 0);
    NewtonDestroyBody(world, gone);
    NewtonReleaseCollision(world, cube);

    Vector target = GridPlace(count / 2, 3.0f, 5.0f);
    std::vector<NewtonBody*> near =
        BodiesIn(world, {target[0] - 1, target[1] - 1, target[2] - 1}, {target[0] + 1, target[1] + 1, target[2] + 1});
    EXPECT_EQ(near, std::vector<NewtonBody*>{boxes[count / 2]}) << count << " boxes";
    EXPECT_TRUE(BodiesIn(world, {-100, -1, -100}, {100, 1, 100}).empty()) << count << " boxes";
    EXPECT_EQ(BodiesIn(world, {-100, 0, -100}, {100, 10, 100}).size(), static_cast<std::size_t>(count));
  }
}

// Rebuilding the tree after bodies were destroyed builds it from the nodes
// the old tree gave back; every query must still find exactly the bodies
// alive, where they stand.
TEST(Broadphase, TreesRebuiltAfterBodiesWereDestroyedFindExactlyTheBodiesLeft) {
  World world;
  NewtonCollision* cube = NewtonCreateBox(world, 1, 1, 1, nullptr);
  std::vector<NewtonBody*> alive;
  int placed = 0;
  for (int round = 0; round < 4; ++round) {
    // Each round destroys every other body and brings in more than remain,
    // so that the next query rebuilds the tree with old and new together.
    std::vector<NewtonBody*> kept;
    for (std::size_t i = 0; i < alive.size(); ++i) {
      if (i % 2 == 0) {
        NewtonDestroyBody(world, alive[i]);
      } else {
        kept.push_back(alive[i]);
      }
    }
    alive = kept;
    for (int i = 0; i < 300 + 100 * round; ++i, ++placed) {
      Vector at = GridPlace(placed % 400, 3.0f, 5.0f + 3.0f * static_cast<float>(placed / 400));
      alive.push_back(MakeBody(world, cube, 1, at[0], at[1], at[2]));
    }
    std::vector<NewtonBody*> all = BodiesIn(world, {-100, 0, -100}, {100, 100, 100});
    std::vector<NewtonBody*> expected = alive;
    std::sort(all.begin(), all.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(all, expected) << "round " << round;
    for (std::size_t i = 0; i < alive.size(); i += 37) {
      Vector at = PositionOf(alive[i]);
      EXPECT_EQ(BodiesIn(world, {at[0] - 1, at[1] - 1, at[2] - 1}, {at[0] + 1, at[1] + 1, at[2] + 1}),
                std::vector<NewtonBody*>{alive[i]})
          << "round " << round << ", body " << i;
    }
  }
  NewtonReleaseCollision(world, cube);
}

// The largest blocks of a world's bodies and tree nodes are kept when it is
// destroyed and taken by the next world that grows; whether they come from a
// world destroyed while another stands or before the next is created, each
// world finds exactly its own bodies, where they stand, and moves them all
// alike.
TEST(Broadphase, WorldsBuiltInTheBlocksOfDestroyedWorldsFindAndMoveOnlyTheirOwnBodies) {
  constexpr int kBoxes = 6000;  // past the first, smaller blocks of bodies and of nodes
  auto build = [](NewtonWorld* world, std::vector<NewtonBody*>& boxes, int count) {
    NewtonCollision* cube = NewtonCreateBox(world, 1, 1, 1, nullptr);
    for (int i = 0; i < count; ++i) {
      int at = static_cast<int>(boxes.size());
      boxes.push_back(MakeBody(world, cube, 1, 2.0f * static_cast<float>(at % 40) - 40.0f,
                               5.0f + 2.0f * static_cast<float>(at / 1600),
                               2.0f * static_cast<float>(at / 40 % 40) - 40.0f));
    }
    NewtonReleaseCollision(world, cube);
  };
  auto check = [](NewtonWorld* world, std::vector<NewtonBody*> boxes, const char* which) {
    std::vector<Vector> before;
    for (NewtonBody* box : boxes) before.push_back(PositionOf(box));
    std::vector<NewtonBody*> all = BodiesIn(world, {-100, 0, -100}, {100, 100, 100});
    std::vector<NewtonBody*> expected = boxes;
    std::sort(all.begin(), all.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(all, expected) << which;
    for (std::size_t i = 0; i < boxes.size(); i += 211) {
      Vector at = before[i];
      EXPECT_EQ(BodiesIn(world, {at[0] - 1, at[1] - 1, at[2] - 1}, {at[0] + 1, at[1] + 1, at[2] + 1}),
                std::vector<NewtonBody*>{boxes[i]})
          << which << ", body " << i;
    }
    NewtonUpdate(world, 1.0f / 60);
    NewtonUpdate(world, 1.0f / 60);
    float drop = before[0][1] - PositionOf(boxes[0])[1];
    EXPECT_GT(drop, 0.0f) << which;
    for (std::size_t i = 0; i < boxes.size(); ++i) {
      Vector now = PositionOf(boxes[i]);
      ASSERT_NEAR(before[i][1] - now[1], drop, 1e-5f) << which << ", body " << i;
      ASSERT_EQ(now[0], before[i][0]) << which << ", body " << i;
    }
  };
  World first, second;
  std::vector<NewtonBody*> firstBoxes, secondBoxes, thirdBoxes;
  build(first, firstBoxes, kBoxes);
  build(second, secondBoxes, kBoxes);
  check(first, firstBoxes, "first world");
  NewtonDestroy(first);
  first.Forget();
  // Grown while the blocks of the first are kept.
  build(second, secondBoxes, kBoxes);
  check(second, secondBoxes, "second world, grown");
  NewtonDestroy(second);
  second.Forget();
  World third;
  build(third, thirdBoxes, kBoxes);
  check(third, thirdBoxes, "third world");
}

}  // namespace
}  // namespace newton_test
