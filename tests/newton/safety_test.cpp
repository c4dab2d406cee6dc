// What user code may do from inside events: destroy bodies and worlds,
// create bodies, update worlds. Run under AddressSanitizer and
// LeakSanitizer, these tests also show that nothing is used after it is freed
// and nothing is left behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/newton/physics.h"

namespace newton_test {
namespace {

// Destroys, creates and updates from inside event callbacks and checks the outcome. One test runs
// every pairing of Trigger and Action: the callbacks report each event to Note, Act performs the
// scene's action once, and the test then counts the destructor events. The Inside tests cover
// nested updates and creation during sub-steps, iterations and destruction. Callbacks carry no
// user data, so they reach the test's state through the file-level pointers scene and probe, which
// must point to live data whenever such a callback can run.
enum class Trigger { kForce, kTransform, kLeaveWorld, kForEach, kBoxIteration };
enum class Action { kDestroySelf, kDestroyOther, kDestroyAll, kDestroyWorld };

const char* Name(Trigger trigger) {
  // Indexed by the enum value, so this order has to follow the order of the enumerators.
  const char* names[] = {"force", "transform", "leave-world", "for-each", "box iteration"};
  return names[static_cast<int>(trigger)];
}
const char* Name(Action action) {
  const char* names[] = {"destroys itself", "destroys another body", "destroys all bodies", "destroys the world"};
  return names[static_cast<int>(action)];
}

// One run of the table: the trigger body's first event of one kind runs one action.
struct Scene {
  Trigger trigger;
  Action action;
  NewtonWorld* world = nullptr;
  bool worldAlive = true;
  NewtonBody* actor = nullptr;
  NewtonBody* other = nullptr;
  NewtonBody* floor = nullptr;
  bool acted = false;
  bool destructorsInsideTheCall = false;
  std::map<const NewtonBody*, int> destructors;
  int eventsAfterDestruction = 0;
};
Scene* scene = nullptr;

void Note(const NewtonBody* body) {
  // A body's presence in the map means it was destroyed. count only looks it up; operator[] would
  // insert it and make later events of a live body seem to follow its destruction.
  if (scene->destructors.count(body)) ++scene->eventsAfterDestruction;
}

void Act(const NewtonBody* body, Trigger trigger) {
  if (scene->acted || trigger != scene->trigger || body != scene->actor) return;
  // Set before the action, as the destroying call raises events of its own and must not start a
  // second action.
  scene->acted = true;
  std::vector<const NewtonBody*> doomed;
  switch (scene->action) {
    case Action::kDestroySelf:
      NewtonDestroyBody(scene->world, body);
      doomed = {scene->actor};
      break;
    case Action::kDestroyOther:
      NewtonDestroyBody(scene->world, scene->other);
      doomed = {scene->other};
      break;
    case Action::kDestroyAll:
      NewtonDestroyAllBodies(scene->world);
      doomed = {scene->actor, scene->other, scene->floor};
      break;
    case Action::kDestroyWorld:
      NewtonDestroy(scene->world);
      scene->worldAlive = false;
      doomed = {scene->actor, scene->other, scene->floor};
      break;
  }
  // Evaluated right after the destroying call returns: a destructor event put off until later
  // would leave its body out of the map and give false. The count check comes first so that the
  // lookup inserts no zero entry.
  scene->destructorsInsideTheCall = std::all_of(doomed.begin(), doomed.end(), [](const NewtonBody* doomedBody) {
    return scene->destructors.count(doomedBody) && scene->destructors[doomedBody] == 1;
  });
}

void OnForce(const NewtonBody* body) {
  Note(body);
  // The weight goes on before Act, which may destroy the body; nothing here touches the body
  // afterwards.
  ApplyGravity(body);
  Act(body, Trigger::kForce);
}
void OnTransform(const NewtonBody* body, const float*) {
  Note(body);
  Act(body, Trigger::kTransform);
}
void OnLeave(const NewtonBody* body) {
  Note(body);
  Act(body, Trigger::kLeaveWorld);
}
void OnForEach(const NewtonBody* body) {
  Note(body);
  Act(body, Trigger::kForEach);
}
void OnBox(const NewtonBody* body) {
  Note(body);
  Act(body, Trigger::kBoxIteration);
}
void OnActivation(const NewtonBody* body, unsigned) { Note(body); }
void OnDestructor(const NewtonBody* body) {
  // Noted before the count rises, so the first destructor event is not taken for a late one while
  // a second would be.
  Note(body);
  ++scene->destructors[body];
}

// Replaces the force callback MakeBody may have installed; OnForce keeps gravity by calling
// ApplyGravity itself. Returns the body so that creation can be wrapped in the call.
NewtonBody* Watched(NewtonBody* body) {
  NewtonBodySetForceAndTorqueCallback(body, OnForce);
  NewtonBodySetTransformCallback(body, OnTransform);
  NewtonBodySetAutoactiveCallback(body, OnActivation);
  NewtonBodySetDestructorCallback(body, OnDestructor);
  return body;
}

TEST(Safety, EventsMayDestroyBodiesAndWorlds) {
  for (Trigger trigger :
       {Trigger::kForce, Trigger::kTransform, Trigger::kLeaveWorld, Trigger::kForEach, Trigger::kBoxIteration}) {
    for (Action action : {Action::kDestroySelf, Action::kDestroyOther, Action::kDestroyAll, Action::kDestroyWorld}) {
      SCOPED_TRACE(std::string(Name(trigger)) + " event " + Name(action));
      Scene current;
      current.trigger = trigger;
      current.action = action;
      scene = &current;
      current.world = NewtonCreate(nullptr, nullptr);
      float low[3] = {-10, -10, -10}, high[3] = {10, 10, 10};
      NewtonSetWorldSize(current.world, low, high);
      NewtonSetBodyLeaveWorldEvent(current.world, OnLeave);
      NewtonCollision* ball = NewtonCreateSphere(current.world, 0.5f, 0.5f, 0.5f, nullptr);
      current.floor = Watched(MakeFloor(current.world));
      current.actor = Watched(MakeBody(current.world, ball, 1, 0, 1, 0));
      current.other = Watched(MakeBody(current.world, ball, 1, 3, 1, 0));
      // Fast enough to cross the upper bound of 10, which the leave-world trigger needs: after 14
      // steps the centre is at 1 + 9.33 - 0.29 = 10.05. A ball resting on the floor would stay
      // inside.
      float upwards[3] = {0, 40, 0};
      NewtonBodySetVelocity(current.actor, upwards);

      // Another world steps beside it and must not notice.
      World bystander;
      NewtonCollision* pebble = NewtonCreateSphere(bystander, 0.1f, 0.1f, 0.1f, nullptr);
      NewtonBody* falling = MakeBody(bystander, pebble, 1, 0, 50, 0);

      float everywhere[3] = {-50, -50, -50}, elsewhere[3] = {50, 50, 50};
      for (int update = 0; update < 60; ++update) {
        if (current.worldAlive) NewtonUpdate(current.world, 1.0f / 60);
        NewtonUpdate(bystander, 1.0f / 60);
        // The flag is tested anew before each use, since a callback during the update may have
        // destroyed the world.
        if (current.worldAlive && trigger == Trigger::kForEach) NewtonWorldForEachBodyDo(current.world, OnForEach);
        if (current.worldAlive && trigger == Trigger::kBoxIteration) {
          NewtonWorldForEachBodyInAABBDo(current.world, everywhere, elsewhere, OnBox);
        }
      }
      // Bodies that outlived the action die here, before the checks, which is why every body must
      // end with exactly one destructor event.
      if (current.worldAlive) NewtonDestroy(current.world);

      EXPECT_TRUE(current.acted);
      EXPECT_TRUE(current.destructorsInsideTheCall) << "destructor events are raised inside the destroying call";
      for (const NewtonBody* body : {current.actor, current.other, current.floor}) {
        EXPECT_EQ(current.destructors[body], 1) << "exactly one destructor event per body";
      }
      EXPECT_EQ(current.eventsAfterDestruction, 0) << "no event for a body after its destructor";
      EXPECT_NEAR(50 - HeightOf(falling), 0.5 * kGravity * (1 + 1.0 / 60), 1e-3) << "the other world fell freely";
      // current ends with this iteration, so the pointer must not outlive it.
      scene = nullptr;
    }
  }
}

// The state of the tests below, one at a time.
struct Probe {
  NewtonWorld* world = nullptr;
  NewtonWorld* otherWorld = nullptr;
  NewtonCollision* shape = nullptr;
  std::vector<const NewtonBody*> created;
  std::vector<const NewtonBody*> visited;
  int forces = 0;
  int createdForces = 0;
  bool createdInDestruction = false;
};
Probe* probe = nullptr;

class Inside : public ::testing::Test {
 protected:
  Inside() { probe = &state; }
  // Runs before the members are destroyed, so probe is already null when world goes. Bodies still
  // alive at that point must not have a destructor callback that uses probe.
  ~Inside() override { probe = nullptr; }
  Probe state;
  World world;
};

void UpdateAgain(const NewtonBody* body) {
  ++probe->forces;
  ApplyGravity(body);
  // Has to return without stepping: if it stepped, the body's force event would call UpdateAgain
  // again without end.
  NewtonUpdate(probe->world, 1.0f / 60);
  if (probe->otherWorld) NewtonUpdate(probe->otherWorld, 1.0f / 60);
}

TEST_F(Inside, AnUpdateOfTheSameWorldFromItsOwnEventDoesNothing) {
  World other;
  state.world = world;
  state.otherWorld = other;
  NewtonCollision* ball = NewtonCreateSphere(world, 0.5f, 0.5f, 0.5f, nullptr);
  NewtonBody* body = MakeBody(world, ball, 1, 0, 50, 0);
  NewtonBodySetForceAndTorqueCallback(body, UpdateAgain);
  NewtonCollision* pebble = NewtonCreateSphere(other, 0.1f, 0.1f, 0.1f, nullptr);
  NewtonBody* falling = MakeBody(other, pebble, 1, 0, 50, 0);
  world.Run(1);
  EXPECT_EQ(state.forces, 60) << "one force event per sub-step, none from nested updates";
  EXPECT_NEAR(50 - HeightOf(body), DiscreteDrop(kGravity, 1.0 / 60, 60), 1e-3);
  EXPECT_LT(HeightOf(falling), 50) << "updating another world from inside is fine";
}

void CountCreated(const NewtonBody*) { ++probe->createdForces; }

void CreateOnce(const NewtonBody* body) {
  ApplyGravity(body);
  if (!probe->created.empty()) return;
  NewtonBody* born = MakeBody(probe->world, probe->shape, 1, 5, 0, 0, false);
  NewtonBodySetForceAndTorqueCallback(born, CountCreated);
  probe->created.push_back(born);
}

void VisitAndCreate(const NewtonBody* body) {
  probe->visited.push_back(body);
  if (probe->created.empty()) probe->created.push_back(NewtonCreateBody(probe->world, probe->shape));
}

TEST_F(Inside, ABodyCreatedInAnEventTakesPartFromTheNextSubStep) {
  state.world = world;
  state.shape = NewtonCreateSphere(world, 0.5f, 0.5f, 0.5f, nullptr);
  // At 180 an update of 1/60 s takes three sub-steps. The body born in the first gets force events
  // in the second and third, hence the 2 below.
  NewtonSetMinimumFrameRate(world, 180);
  NewtonBody* first = MakeBody(world, state.shape, 1, 0, 0, 0);
  NewtonBodySetForceAndTorqueCallback(first, CreateOnce);
  NewtonUpdate(world, 1.0f / 60);
  ASSERT_EQ(state.created.size(), 1u);
  EXPECT_EQ(state.createdForces, 2) << "created in the first of three sub-steps";

  // Emptied so that VisitAndCreate makes one more body. Before the second pass only visited is
  // emptied; created keeps its entry, so no body is added and the count stays at three.
  state.created.clear();
  NewtonWorldForEachBodyDo(world, VisitAndCreate);
  EXPECT_EQ(state.visited.size(), 2u) << "the running iteration does not visit the new body";
  state.visited.clear();
  NewtonWorldForEachBodyDo(world, VisitAndCreate);
  EXPECT_EQ(state.visited.size(), 3u);
}

void CreateWhileDying(const NewtonBody*) {
  NewtonBody* born = NewtonCreateBody(probe->world, probe->shape);
  // Only the first result is kept, null included, so an entry also shows that the callback ran.
  if (probe->created.empty()) probe->created.push_back(born);
  probe->createdInDestruction = probe->createdInDestruction || NewtonCreateNull(probe->world) != nullptr;
}

TEST_F(Inside, DestroyingAllBodiesSparesTheOnesItsEventsCreate) {
  state.world = world;
  state.shape = NewtonCreateBox(world, 1, 1, 1, nullptr);
  // Only these three get the callback. The bodies it creates have none, so their own end creates
  // nothing more.
  for (int i = 0; i < 3; ++i) NewtonBodySetDestructorCallback(NewtonCreateBody(world, state.shape), CreateWhileDying);
  NewtonDestroyAllBodies(world);
  ASSERT_EQ(state.created.size(), 1u);
  NewtonWorldForEachBodyDo(world, [](const NewtonBody* body) { probe->visited.push_back(body); });
  EXPECT_EQ(state.visited.size(), 3u) << "the three bodies created by the three destructor events survive";
  EXPECT_EQ(state.visited.front(), state.created.front());
}

TEST_F(Inside, NothingIsCreatedInAWorldBeingDestroyed) {
  state.world = world;
  state.shape = NewtonCreateBox(world, 1, 1, 1, nullptr);
  NewtonBodySetDestructorCallback(NewtonCreateBody(world, state.shape), CreateWhileDying);
  NewtonCreateSphere(world, 1, 1, 1, nullptr);  // never released: the world frees it
  NewtonDestroy(world);
  // Without this the World destructor would destroy the same world a second time.
  world.Forget();
  ASSERT_EQ(state.created.size(), 1u);
  EXPECT_EQ(state.created.front(), nullptr);
  EXPECT_FALSE(state.createdInDestruction);
}

}  // namespace
}  // namespace newton_test
