// The library's collision pass against Bullet's own: the library dispatches
// only the pairs with a body awake, through its own broadphase and near
// callback, yet from the same transforms and activity it must keep the
// contact points that Bullet's pass keeps, or its solver works on other
// contacts than Bullet's would.
#include <btBulletDynamicsCommon.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/newton/world.h"
#include "tests/newton/physics.h"

namespace newton_test {
namespace {

// A contact point as seen from the pair's body of lower index.
struct Point {
  btVector3 onFirst, onSecond;
  btScalar distance;
};
using PairPoints = std::map<std::pair<int, int>, std::vector<Point>>;
using BodyIndex = std::unordered_map<const btCollisionObject*, int>;

// The points of every manifold of the dispatcher, by the pair of body indices.
PairPoints PointsOf(btDispatcher& dispatcher, const BodyIndex& index) {
  PairPoints points;
  for (int i = 0; i < dispatcher.getNumManifolds(); ++i) {
    btPersistentManifold* manifold = dispatcher.getManifoldByIndexInternal(i);
    int first = index.at(manifold->getBody0()), second = index.at(manifold->getBody1());
    for (int j = 0; j < manifold->getNumContacts(); ++j) {
      const btManifoldPoint& point = manifold->getContactPoint(j);
      Point seen{point.getPositionWorldOnA(), point.getPositionWorldOnB(), point.getDistance()};
      if (first > second) std::swap(seen.onFirst, seen.onSecond);
      points[{std::min(first, second), std::max(first, second)}].push_back(seen);
    }
  }
  return points;
}

bool Same(const Point& left, const Point& right) {
  constexpr btScalar kTolerance = 1e-5f;
  return (left.onFirst - right.onFirst).length() < kTolerance &&
         (left.onSecond - right.onSecond).length() < kTolerance &&
         std::abs(left.distance - right.distance) < kTolerance;
}

// Raw Bullet's world with a body of the same shape for each of the
// library's; never stepped, only given each body's transform and activity
// before a collision pass.
class Mirror {
 public:
  ~Mirror() {
    for (auto& body : bodies_) world_.removeRigidBody(body.get());
  }

  void Add(const btRigidBody& body) {
    btScalar mass = body.getInvMass() > 0 ? 1 / body.getInvMass() : 0;
    btRigidBody::btRigidBodyConstructionInfo info(mass, nullptr,
                                                  const_cast<btCollisionShape*>(body.getCollisionShape()));
    bodies_.push_back(std::make_unique<btRigidBody>(info));
    world_.addRigidBody(bodies_.back().get());
    index_[bodies_.back().get()] = static_cast<int>(bodies_.size()) - 1;
  }
  void Copy(std::size_t index, const btRigidBody& body) {
    bodies_[index]->setWorldTransform(body.getWorldTransform());
    bodies_[index]->forceActivationState(body.getActivationState());
  }
  PairPoints Collide() {
    world_.performDiscreteCollisionDetection();
    return PointsOf(dispatcher_, index_);
  }

 private:
  btDefaultCollisionConfiguration configuration_;
  btCollisionDispatcher dispatcher_{&configuration_};
  btDbvtBroadphase broadphase_;
  btSequentialImpulseConstraintSolver solver_;
  btDiscreteDynamicsWorld world_{&dispatcher_, &broadphase_, &solver_, &configuration_};
  std::vector<std::unique_ptr<btRigidBody>> bodies_;
  BodyIndex index_;
};

int asleep = 0;
void CountAsleep(const NewtonBody*, unsigned state) { asleep += state == 0 ? 1 : -1; }

TEST(Contacts, TheCollisionPassKeepsBulletsPointsFromTheSameTransforms) {
  // Cubes and slabs dropped at random turns onto a floor and onto each
  // other; once the pile has frozen, a ball thrown into it wakes part of it,
  // so that pairs of bodies awake, asleep and both meet.
  World world;
  std::vector<NewtonBody*> bodies{MakeFloor(world)};
  NewtonCollision* cube = NewtonCreateBox(world, 1, 1, 1, nullptr);
  NewtonCollision* slab = NewtonCreateBox(world, 2, 0.4f, 1, nullptr);
  std::mt19937 random(7);
  std::uniform_real_distribution<float> unit(-1, 1);
  constexpr int kSide = 3, kLayers = 3, kPile = kSide * kSide * kLayers;
  asleep = 0;
  for (int i = 0; i < kPile; ++i) {
    btQuaternion turn(unit(random), unit(random), unit(random), 1 + unit(random));
    btVector3 at(1.6f * static_cast<float>(i % kSide), 1.5f + 1.6f * static_cast<float>(i / (kSide * kSide)),
                 1.6f * static_cast<float>((i / kSide) % kSide));
    Matrix matrix{};
    btTransform(turn.normalized(), at).getOpenGLMatrix(matrix.data());
    NewtonBody* body = NewtonCreateBody(world, i % 2 == 0 ? cube : slab);
    NewtonBodySetMatrix(body, matrix.data());
    NewtonBodySetMassMatrix(body, 1, 0.2f, 0.2f, 0.2f);
    NewtonBodySetForceAndTorqueCallback(body, ApplyGravity);
    NewtonBodySetAutoactiveCallback(body, CountAsleep);
    bodies.push_back(body);
  }
  NewtonReleaseCollision(world, cube);
  NewtonReleaseCollision(world, slab);

  Mirror mirror;
  BodyIndex index;
  auto mirrorBody = [&](NewtonBody* body) {
    mirror.Add(*body->rigid);
    index[body->rigid.get()] = static_cast<int>(index.size());
  };
  for (NewtonBody* body : bodies) mirrorBody(body);
  int pileContacts = 0;
  for (int step = 0; step < 600; ++step) {
    SCOPED_TRACE(testing::Message() << "step " << step);
    if (step == 480) {
      ASSERT_EQ(asleep, kPile) << "the pile has not frozen";
      NewtonCollision* ball = NewtonCreateSphere(world, 0.5f, 0.5f, 0.5f, nullptr);
      NewtonBody* thrown = MakeBody(world, ball, 1, -2, 0.5f, 1.6f);
      NewtonReleaseCollision(world, ball);
      float velocity[3] = {8, 0, 0};
      NewtonBodySetVelocity(thrown, velocity);
      bodies.push_back(thrown);
      mirrorBody(thrown);
    }
    // What the library's collision pass of this step starts from.
    for (std::size_t i = 0; i < bodies.size(); ++i) mirror.Copy(i, *bodies[i]->rigid);
    NewtonUpdate(world, 1.0f / 60);
    PairPoints ours = PointsOf(world.get()->dispatcher, index);
    PairPoints bullet = mirror.Collide();
    for (const auto& [pair, points] : bullet) {
      if (pair.first != 0) pileContacts += static_cast<int>(points.size());
      auto found = ours.find(pair);
      ASSERT_TRUE(found != ours.end()) << "no contact between bodies " << pair.first << " and " << pair.second;
      ASSERT_EQ(found->second.size(), points.size()) << "bodies " << pair.first << " and " << pair.second;
      for (const Point& point : points) {
        bool kept = false;
        for (const Point& candidate : found->second) kept = kept || Same(point, candidate);
        ASSERT_TRUE(kept) << "a point of bodies " << pair.first << " and " << pair.second << " differs";
      }
    }
    for (const auto& entry : ours) {
      ASSERT_TRUE(bullet.count(entry.first) != 0)
          << "a contact Bullet does not have, between bodies " << entry.first.first << " and " << entry.first.second;
    }
  }
  EXPECT_GT(pileContacts, 0) << "the bodies of the pile never touched each other";
  EXPECT_LT(asleep, kPile) << "the ball woke none of the pile";
}

}  // namespace
}  // namespace newton_test
