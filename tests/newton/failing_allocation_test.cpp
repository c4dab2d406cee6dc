// Running out of memory anywhere inside the physics library: a scripted scene
// runs with its k-th allocation failing, for every k, either that one alone,
// or that one and the next (the library's second try, with its reserve given
// back, fails too), or, with the process at its limit, every one after it
// that needs more than was given back; every call either does its work or
// fails cleanly. No
// exception leaves the library, nothing leaks (under AddressSanitizer) and
// the world steps normally once memory is back.
#include <gtest/gtest.h>

#include <cmath>
#include <exception>
#include <optional>

#include "tests/newton/physics.h"
#include "tests/support/failing_allocator.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
using LeaksIgnored = __lsan::ScopedDisabler;
#else
struct LeaksIgnored {};
#endif

namespace newton_test {
namespace {

// What the callbacks of the scene act on.
struct Scene {
  NewtonWorld* world = nullptr;
  NewtonCollision* ball = nullptr;
  NewtonBody* doomed = nullptr;   // destroyed by a force callback
  NewtonBody* spawner = nullptr;  // creates a body in its force callback
  NewtonBody* spawned = nullptr;
  int forceCalls = 0;
};
Scene* scene = nullptr;

// Gravity, and once each, a body created and a body destroyed inside a sub-step.
void SceneForce(const NewtonBody* body) {
  ApplyGravity(body);
  if (++scene->forceCalls < 40 || body != scene->spawner) return;
  if (!scene->spawned) {
    scene->spawned = NewtonCreateBody(scene->world, scene->ball);
    if (scene->spawned) {
      Matrix place = Translation(0, 3, 2);
      NewtonBodySetMatrix(scene->spawned, place.data());
      NewtonBodySetMassMatrix(scene->spawned, 1, 0.1f, 0.1f, 0.1f);
      NewtonBodySetForceAndTorqueCallback(scene->spawned, ApplyGravity);
    }
  }
  if (scene->doomed) {
    NewtonDestroyBody(scene->world, scene->doomed);
    scene->doomed = nullptr;
  }
}

void Ignore(const NewtonBody*) {}
void IgnoreActivation(const NewtonBody*, unsigned) {}
void IgnoreTransform(const NewtonBody*, const float*) {}

// Every call that can allocate, on a world with contacts: bodies created
// and given mass, updates, changes of shape, mass, centre of mass and
// materials, a body leaving the world and coming back, freezing, queries,
// bodies created and destroyed inside an update, and destruction.
void RunScene(Scene& state) {
  NewtonWorld* world = state.world;
  NewtonCollision* slab = NewtonCreateBox(world, 20, 1, 20, nullptr);
  Matrix offset = Translation(0, 0.1f, 0);
  NewtonCollision* box = NewtonCreateBox(world, 1, 1, 1, offset.data());
  state.ball = NewtonCreateSphere(world, 0.5f, 0.5f, 0.5f, nullptr);
  NewtonCollision* egg = NewtonCreateSphere(world, 0.5f, 0.3f, 0.4f, nullptr);
  NewtonCollision* nothing = NewtonCreateNull(world);
  NewtonBody* floor = slab ? MakeBody(world, slab, 0, 0, -0.5f, 0) : nullptr;
  NewtonBody* bodies[5] = {};
  for (int i = 0; i < 5; ++i) {
    NewtonCollision* shape = i % 2 == 0 ? box : state.ball;
    if (!shape) continue;
    bodies[i] = MakeBody(world, shape, 1, 0.2f * static_cast<float>(i % 2), 0.5f + 1.05f * static_cast<float>(i), 0);
    if (!bodies[i]) continue;
    NewtonBodySetForceAndTorqueCallback(bodies[i], SceneForce);
    NewtonBodySetTransformCallback(bodies[i], IgnoreTransform);
    NewtonBodySetAutoactiveCallback(bodies[i], IgnoreActivation);
  }
  state.spawner = bodies[0];
  state.doomed = bodies[3];
  NewtonSetBodyLeaveWorldEvent(world, Ignore);
  for (int i = 0; i < 20; ++i) NewtonUpdate(world, 1.0f / 60);

  NewtonBodySetMassMatrix(bodies[1], 0, 0, 0, 0);
  NewtonUpdate(world, 1.0f / 30);
  NewtonBodySetMassMatrix(bodies[1], 2, 0.2f, 0.2f, 0.2f);
  NewtonBodySetCollision(bodies[2], egg);
  float centre[3] = {0.1f, 0, 0};
  NewtonBodySetCentreOfMass(bodies[4], centre);
  NewtonBodySetContinuousCollisionMode(bodies[4], 1);
  float fast[3] = {0, -40, 0};
  NewtonBodySetVelocity(bodies[4], fast);
  NewtonUpdate(world, 1.0f / 60);
  NewtonBodySetCollision(bodies[0], nothing);
  NewtonBodySetCollision(bodies[0], box);
  NewtonMaterialSetDefaultCollidable(world, 0, 0, 0);
  NewtonUpdate(world, 1.0f / 60);
  NewtonMaterialSetDefaultCollidable(world, 0, 0, 1);
  NewtonMaterialSetDefaultSoftness(world, 0, 0, 0.5f);
  NewtonMaterialSetDefaultElasticity(world, 0, 0, 0.8f);
  NewtonMaterialSetDefaultFriction(world, 0, 0, 0.6f, 0.4f);
  NewtonMaterialSetContinuousCollisionMode(world, 0, 0, 0);
  int group = NewtonMaterialCreateGroupID(world);
  NewtonMaterialSetDefaultCollidable(world, 0, group, 0);
  Matrix away = Translation(0, 1000, 0);
  NewtonBodySetMatrix(bodies[1], away.data());
  for (int i = 0; i < 40; ++i) NewtonUpdate(world, 1.0f / 60);
  Matrix back = Translation(3, 1, 0);
  NewtonBodySetMatrix(bodies[1], back.data());
  NewtonWorldFreezeBody(world, bodies[2]);
  NewtonWorldUnfreezeBody(world, bodies[2]);
  NewtonWorldForEachBodyDo(world, Ignore);
  float low[3] = {-5, -5, -5}, high[3] = {5, 5, 5};
  NewtonWorldForEachBodyInAABBDo(world, low, high, Ignore);
  NewtonUpdate(world, 0.5f);
  NewtonMaterialDestroyAllGroupID(world);
  NewtonDestroyBody(world, bodies[2]);
  NewtonUpdate(world, 1.0f / 60);
  NewtonDestroyAllBodies(world);
  NewtonBody* again = state.ball ? MakeBody(world, state.ball, 1, 0, 0.5f, 0) : nullptr;
  (void)again;
  (void)floor;
  NewtonUpdate(world, 1.0f / 60);
  for (NewtonCollision* shape : {slab, box, state.ball, egg, nothing}) {
    if (shape) NewtonReleaseCollision(world, shape);
  }
  state.ball = nullptr;

  // A second world with contacts, built all at once, as large as the
  // broadphase rebuilds its tree for, and destroyed whole.
  NewtonWorld* other = NewtonCreate(nullptr, nullptr);
  if (!other) return;
  NewtonCollision* cube = NewtonCreateBox(other, 1, 1, 1, nullptr);
  if (cube) {
    MakeBody(other, cube, 0, 0, -0.5f, 0);
    for (int i = 0; i < 300; ++i) {
      MakeBody(other, cube, 1, 1.5f * static_cast<float>(i % 20), 0.6f + 1.1f * static_cast<float>(i / 20), 0);
    }
  }
  for (int i = 0; i < 3; ++i) NewtonUpdate(other, 1.0f / 60);
  NewtonDestroy(other);
}

// A body dropped onto a floor in the world, with the default materials,
// falls and comes to rest on it.
void ExpectSteps(NewtonWorld* world, long failAt) {
  // The scene's changes of the materials may not all have been made.
  NewtonMaterialDestroyAllGroupID(world);
  MakeFloor(world);
  NewtonCollision* cube = NewtonCreateBox(world, 1, 1, 1, nullptr);
  ASSERT_NE(cube, nullptr) << "allocation " << failAt;
  NewtonBody* body = MakeBody(world, cube, 1, 10, 2, 10);
  NewtonReleaseCollision(world, cube);
  ASSERT_NE(body, nullptr) << "allocation " << failAt;
  for (int i = 0; i < 120; ++i) NewtonUpdate(world, 1.0f / 60);
  EXPECT_NEAR(HeightOf(body), 0.5f, 0.05f) << "allocation " << failAt;
}

// Memory that runs out for one allocation and is back at once; that runs out
// for one allocation larger than the library's reserve, so that giving the
// reserve back does not make room for it; and that runs out for good, until
// the scene ends. Past the reserve, Bullet may be cut short inside the
// making of one of its objects and leak what it had made of it, so that run
// looks for damage and not for leaks.
enum class Shortage { kOnce, kPastTheReserve, kForGood };

class FailingAllocation : public ::testing::TestWithParam<Shortage> {};

TEST_P(FailingAllocation, EveryAllocationOfASceneCanFail) {
  bool reachedEnd = false;
  long runs = 0;
  for (long failAt = 1; !reachedEnd; ++failAt) {
    Scene state;
    scene = &state;
    std::optional<LeaksIgnored> leaksIgnored;
    if (GetParam() == Shortage::kPastTheReserve) leaksIgnored.emplace();
    if (GetParam() == Shortage::kPastTheReserve) {
      failing_allocator::ArmRun(failAt, 2);
    } else {
      failing_allocator::Arm(failAt, GetParam() == Shortage::kForGood);
    }
    try {
      state.world = NewtonCreate(nullptr, nullptr);
      if (state.world) RunScene(state);
    } catch (const std::exception& error) {
      failing_allocator::Pause();
      ADD_FAILURE() << "allocation " << failAt << ": " << error.what() << " left the library";
    }
    failing_allocator::Pause();
    reachedEnd = !failing_allocator::Failed();
    ++runs;
    if (state.world) {
      ExpectSteps(state.world, failAt);
      NewtonDestroy(state.world);
    }
    scene = nullptr;
    if (HasFailure()) break;
  }
  // The scene allocates: otherwise the failures above were never tried.
  EXPECT_GT(runs, 100);
}

INSTANTIATE_TEST_SUITE_P(Memory, FailingAllocation,
                         ::testing::Values(Shortage::kOnce, Shortage::kPastTheReserve, Shortage::kForGood),
                         [](const ::testing::TestParamInfo<Shortage>& memory) {
                           return memory.param == Shortage::kForGood          ? "RunsOutForGood"
                                  : memory.param == Shortage::kPastTheReserve ? "RunsOutPastTheReserve"
                                                                              : "RunsOutOnce";
                         });

}  // namespace
}  // namespace newton_test
