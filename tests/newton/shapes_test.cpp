// Collision shapes under real physics: resting heights of spheres,
// ellipsoids and boxes with and without offsets, the null shape, edge sizes
// and shape references.
#include <gtest/gtest.h>

#include <malloc.h>

#include <cstddef>

#include <numbers>

#include "tests/newton/physics.h"

namespace newton_test {
namespace {

struct Resting {
  const char* name;
  bool box;  // else a sphere or ellipsoid
  Vector size;
  bool offset;
  Matrix offsetMatrix;
  float height;  // of the body's origin at rest
};

TEST(Shapes, EachShapeRestsOnTheFloorAtTheHeightItsSizeGives) {
  const Resting cases[] = {
      {"sphere", false, {0.5f, 0.5f, 0.5f}, false, {}, 0.5f},
      {"flat ellipsoid", false, {1, 0.25f, 1}, false, {}, 0.25f},
      {"ellipsoid", false, {0.5f, 0.3f, 0.8f}, false, {}, 0.3f},
      {"cube", true, {1, 1, 1}, false, {}, 0.5f},
      {"slab", true, {2, 0.4f, 2}, false, {}, 0.2f},
      {"box raised by its offset", true, {1, 1, 1}, true, Translation(0, 0.25f, 0), 0.25f},
      {"tall box laid down by its offset",
       true,
       {1, 2, 1},
       true,
       RotationZ(std::numbers::pi_v<float> / 2, 0, 0.25f, 0),
       0.25f},
      {"sphere raised by its offset", false, {0.5f, 0.5f, 0.5f}, true, Translation(0, 0.1f, 0), 0.4f},
      {"ellipsoid raised by its offset", false, {1, 0.25f, 1}, true, Translation(0, 0.1f, 0), 0.15f},
  };
  for (const Resting& test : cases) {
    SCOPED_TRACE(test.name);
    World world;
    MakeFloor(world);
    const float* offset = test.offset ? test.offsetMatrix.data() : nullptr;
    NewtonCollision* shape = test.box ? NewtonCreateBox(world, test.size[0], test.size[1], test.size[2], offset)
                                      : NewtonCreateSphere(world, test.size[0], test.size[1], test.size[2], offset);
    ASSERT_NE(shape, nullptr);
    NewtonBody* body = MakeBody(world, shape, 1, 0, 1.5f, 0);
    world.Run(4);
    EXPECT_NEAR(HeightOf(body), test.height, 0.01f);
    // Upright, not laid on another axis: a curved shape still rocks by a few
    // degrees about its lowest point after its bounces, as nothing damps rolling.
    EXPECT_NEAR(MatrixOf(body)[5], 1, test.box ? 1e-3 : 1e-2) << "it rests upright, not tilted";
  }
}

TEST(Shapes, ANullShapeFallsThroughTheFloor) {
  World world;
  MakeFloor(world);
  NewtonCollision* nothing = NewtonCreateNull(world);
  NewtonBody* body = MakeBody(world, nothing, 1, 0, 1, 0);
  world.Run(1);
  EXPECT_LT(HeightOf(body), -3);
}

TEST(Shapes, EdgeSizesAreClampedAndNonFiniteOnesRefused) {
  World world;
  MakeFloor(world);
  // Sizes at or below zero become the least size, 0.001: a grain that still rests on the floor.
  for (NewtonCollision* grain :
       {NewtonCreateBox(world, 0, -1, 0, nullptr), NewtonCreateSphere(world, 0, 0, -2, nullptr)}) {
    ASSERT_NE(grain, nullptr);
    NewtonBody* body = MakeBody(world, grain, 1, 0, 0.2f, 0);
    world.Run(2);
    EXPECT_NEAR(HeightOf(body), 0, 0.01f);
  }
  Matrix degenerate{};
  Matrix notFinite = Translation(0, INFINITY, 0);
  EXPECT_EQ(NewtonCreateBox(world, std::nanf(""), 1, 1, nullptr), nullptr);
  EXPECT_EQ(NewtonCreateSphere(world, 1, INFINITY, 1, nullptr), nullptr);
  EXPECT_EQ(NewtonCreateBox(world, 1, 1, 1, degenerate.data()), nullptr);
  EXPECT_EQ(NewtonCreateSphere(world, 1, 1, 1, notFinite.data()), nullptr);
  EXPECT_EQ(NewtonCreateBody(world, nullptr), nullptr);
}

TEST(Shapes, AReleasedShapeLivesAsLongAsABodyUsesIt) {
  World world;
  MakeFloor(world);
  NewtonCollision* cube = NewtonCreateBox(world, 1, 1, 1, nullptr);
  NewtonBody* first = MakeBody(world, cube, 1, 0, 2, 0);
  NewtonBody* second = MakeBody(world, cube, 1, 3, 2, 0);
  NewtonReleaseCollision(world, cube);
  NewtonReleaseCollision(world, cube);  // a second release is ignored
  NewtonDestroyBody(world, first);
  world.Run(3);
  EXPECT_NEAR(HeightOf(second), 0.5f, 0.01f) << "the last body still collides with the shape";

  // Swapping the shape keeps both counts right: the new one is used, the old one freed with its last user.
  NewtonCollision* ball = NewtonCreateSphere(world, 0.25f, 0.25f, 0.25f, nullptr);
  NewtonBodySetCollision(second, ball);
  NewtonReleaseCollision(world, ball);
  world.Run(2);
  EXPECT_NEAR(HeightOf(second), 0.25f, 0.01f);
}

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's allocator replaces malloc's, and tells its own count.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

std::size_t AllocatedBytes() {
#if defined(__SANITIZE_ADDRESS__)
  return __sanitizer_get_current_allocated_bytes();
#elif defined(_WIN32)
  // The C runtime's heap, walked block by block.
  _HEAPINFO block{};
  std::size_t used = 0;
  while (_heapwalk(&block) == _HEAPOK) {
    if (block._useflag == _USEDENTRY) used += block._size;
  }
  return used;
#else
  return mallinfo2().uordblks;
#endif
}

TEST(Shapes, AShapeIsFreedWithItsLastBody) {
  World world;
  auto cycle = [&] {
    NewtonCollision* ball = NewtonCreateSphere(world, 1, 2, 3, nullptr);
    NewtonBody* body = NewtonCreateBody(world, ball);
    NewtonReleaseCollision(world, ball);
    NewtonDestroyBody(world, body);
  };
  for (int i = 0; i < 100; ++i) cycle();
  std::size_t before = AllocatedBytes();
  constexpr int kCycles = 2000;
  for (int i = 0; i < kCycles; ++i) cycle();
  // A kept shape would cost well over 64 bytes per cycle.
  EXPECT_LT(AllocatedBytes(), before + kCycles * 64);
}

}  // namespace
}  // namespace newton_test
