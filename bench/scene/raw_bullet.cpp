// The raw Bullet scene: one btDiscreteDynamicsWorld with a dbvt broadphase
// and the sequential-impulse solver, gravity applied in the pre-tick
// callback to every active box, and a motion state on every box whose
// setWorldTransform is the transform callback.
#include "bench/scene/raw_bullet.h"

#include <btBulletDynamicsCommon.h>

#include <vector>

namespace bench {
namespace {

// Builds a floor and a number of boxes in a Bullet world, steps it on request and tallies what the
// callbacks saw. Step points the shared events pointer at its own local tally for the length of
// one stepSimulation call; the tick callback and the motion states write through that pointer,
// which is null at other times. Bullet holds raw pointers to the shapes, motion states and bodies,
// so Parts owns them all and the destructor empties the world before they go.
class TransformCallback final : public btMotionState {
 public:
  // Binds to the pointer variable itself, not its present value: it is still null when the boxes
  // are built, and each Step gives it a new target.
  TransformCallback(const btTransform& start, StepEvents*& events) : transform_(start), events_(events) {}

  void getWorldTransform(btTransform& transform) const override { transform = transform_; }
  void setWorldTransform(const btTransform& transform) override {
    transform_ = transform;
    float matrix[16];
    // The matrix is written column by column with the translation in elements 12 to 14, so element
    // 13 is the height.
    transform.getOpenGLMatrix(matrix);
    ++events_->transformCallbacks;
    events_->heightSum += matrix[13];
  }

 private:
  btTransform transform_;
  StepEvents*& events_;
};

}  // namespace

struct RawBulletScene::Parts {
  btDefaultCollisionConfiguration configuration;
  btCollisionDispatcher dispatcher{&configuration};
  btDbvtBroadphase broadphase;
  btSequentialImpulseConstraintSolver solver;
  // Declared after the four objects whose addresses it takes, so that it is constructed after them
  // and destroyed before them.
  btDiscreteDynamicsWorld world{&dispatcher, &broadphase, &solver, &configuration};
  btBoxShape box{btVector3(0.5f, 0.5f, 0.5f) * kBoxSide};
  btBoxShape floorShape{btVector3(0.5f * kFloorSide, 0.5f * kFloorThickness, 0.5f * kFloorSide)};
  std::unique_ptr<btRigidBody> floor;
  std::vector<std::unique_ptr<TransformCallback>> motionStates;
  std::vector<std::unique_ptr<btRigidBody>> bodies;
  StepEvents* events = nullptr;

  static void ApplyGravity(btDynamicsWorld* world, btScalar) {
    auto* parts = static_cast<Parts*>(world->getWorldUserInfo());
    for (auto& body : parts->bodies) {
      // A sleeping box gets neither force nor count, so forceCallbacks can be lower than the
      // number of boxes.
      if (!body->isActive()) continue;
      ++parts->events->forceCallbacks;
      body->applyCentralForce(btVector3(0.0f, kGravity * kBoxMass, 0.0f));
    }
  }
};

RawBulletScene::RawBulletScene(int count, bool drop, const RawBulletSettings& settings)
    : parts_(std::make_unique<Parts>()) {
  Parts& parts = *parts_;
  parts.world.setGravity(btVector3(0, 0, 0));
  btContactSolverInfo& solver = parts.world.getSolverInfo();
  solver.m_numIterations = settings.solverIterations;
  solver.m_leastSquaresResidualThreshold = settings.leastSquaresResidualThreshold;
  solver.m_solverMode |= SOLVER_USE_2_FRICTION_DIRECTIONS | SOLVER_SIMD;
  solver.m_splitImpulse = 1;
  solver.m_splitImpulsePenetrationThreshold = 0.0f;
  solver.m_splitImpulseTurnErp = settings.splitImpulseTurnErp;
  solver.m_warmstartingFactor = settings.warmstartingFactor;
  solver.m_erp = settings.contactErp;
  solver.m_erp2 = settings.contactErp;
  solver.m_linearSlop = settings.linearSlop;
  parts.world.setInternalTickCallback(Parts::ApplyGravity, &parts, true);
  gDeactivationTime = settings.deactivationTime;

  btTransform floorPlace(btMatrix3x3::getIdentity(), btVector3(0, -0.5f * kFloorThickness, 0));
  parts.floor = std::make_unique<btRigidBody>(0.0f, nullptr, &parts.floorShape);
  parts.floor->setWorldTransform(floorPlace);
  parts.floor->setRestitution(1.0f);
  parts.floor->setFriction(1.0f);
  parts.world.addRigidBody(parts.floor.get());

  btVector3 inertia(kBoxInertia, kBoxInertia, kBoxInertia);
  parts.motionStates.reserve(count);
  parts.bodies.reserve(count);
  for (int i = 0; i < count; ++i) {
    Position at = drop ? DropPosition(i, count) : StackPosition(i);
    btTransform place(btMatrix3x3::getIdentity(), btVector3(at.x, at.y, at.z));
    parts.motionStates.push_back(std::make_unique<TransformCallback>(place, parts.events));
    btRigidBody::btRigidBodyConstructionInfo info(kBoxMass, parts.motionStates.back().get(), &parts.box, inertia);
    info.m_restitution = settings.restitution;
    info.m_friction = settings.friction;
    info.m_linearDamping = settings.linearDamping;
    info.m_angularDamping = settings.angularDamping;
    info.m_linearSleepingThreshold = settings.linearSleepThreshold;
    info.m_angularSleepingThreshold = settings.angularSleepThreshold;
    parts.bodies.push_back(std::make_unique<btRigidBody>(info));
    if (!settings.gyroscopic) {
      parts.bodies.back()->setFlags(parts.bodies.back()->getFlags() & ~BT_ENABLE_GYROSCOPIC_FORCE_IMPLICIT_BODY);
    }
    parts.world.addRigidBody(parts.bodies.back().get());
  }
}

RawBulletScene::~RawBulletScene() {
  // Members are destroyed in reverse order, bodies before world, so the world must let go of them
  // first.
  for (auto& body : parts_->bodies) parts_->world.removeRigidBody(body.get());
  parts_->world.removeRigidBody(parts_->floor.get());
}

StepEvents RawBulletScene::Step() {
  StepEvents events;
  parts_->events = &events;
  // With zero substeps Bullet takes kStep as a single tick, so the forces are applied once per
  // Step and no time is carried over.
  parts_->world.stepSimulation(kStep, 0, kStep);
  parts_->events = nullptr;
  return events;
}

}  // namespace bench
