// A body's membership of Bullet's world: in it or out of it, the body's
// index in Bullet's list of non-static bodies, and waking, freezing and the
// reports of a change of activity.
#include <LinearMath/btAabbUtil2.h>

#include <algorithm>
#include <cassert>
#include <new>

#include "platform/newton/body.h"
#include "platform/newton/world.h"

namespace newton {

void UpdateState(NewtonBody& body) {
  bool simulated = body.inSimulation && body.IsDynamic() && !body.destroyed;
  body.world->states[body.slot].simulated = simulated ? body.rigid.get() : nullptr;
}

void AddToSimulation(NewtonBody& body) {
  body.world->dynamics.addRigidBody(body.rigid.get());
  body.inSimulation = true;
  UpdateState(body);
}

void RemoveFromSimulation(NewtonBody& body) {
  body.world->dynamics.removeRigidBody(body.rigid.get());
  body.inSimulation = false;
  UpdateState(body);
}

void UpdateMembership(NewtonBody& body) {
  bool wanted = !body.destroyed && !body.outside && !body.pending;
  if (wanted && !body.inSimulation) AddToSimulation(body);
  if (!wanted && body.inSimulation) RemoveFromSimulation(body);
}

void ReportActivity(NewtonBody& body) {
  if (body.destroyed) return;
  bool active = IsActive(body);
  bool& reported = body.world->states[body.slot].reportedActive;
  if (active == reported) return;
  reported = active;
  if (active) {
    ListSlot(*body.world, body.slot);
    ++body.world->reportedActiveCount;
  } else {
    --body.world->reportedActiveCount;
  }
  if (!body.settings.activationCallback) return;
  WorldScope scope(body.world);
  body.settings.activationCallback(&body, active ? 1u : 0u);
}

void Wake(NewtonBody& body) {
  body.step.restTime = 0;
  if (!body.inSimulation || !body.IsDynamic()) return;
  if (body.settings.autoFreeze) {
    body.rigid->activate(true);
  } else {
    body.rigid->forceActivationState(DISABLE_DEACTIVATION);
  }
  if (body.world->stepping) NoteMoving(*body.world, *body.rigid);
}

void Freeze(NewtonBody& body) {
  if (!body.inSimulation || !body.IsDynamic()) return;
  body.rigid->forceActivationState(ISLAND_SLEEPING);
  body.rigid->setLinearVelocity(btVector3(0, 0, 0));
  body.rigid->setAngularVelocity(btVector3(0, 0, 0));
  body.step.restTime = 0;
}

bool OverlapsWorld(const NewtonBody& body) {
  // The bounds of a box or a sphere centred on the body's origin reach out
  // from that origin by a positive extent, so that they hold it: an origin
  // in the world box settles the test without working the bounds out.
  const btCollisionShape* shape = body.rigid->getCollisionShape();
  int type = shape ? shape->getShapeType() : INVALID_SHAPE_PROXYTYPE;
  if (type == BOX_SHAPE_PROXYTYPE || type == SPHERE_SHAPE_PROXYTYPE) {
    const btVector3& origin = body.rigid->getWorldTransform().getOrigin();
    const btVector3& lowest = body.world->boxMin;
    const btVector3& highest = body.world->boxMax;
    bool inside = true;
    for (int axis = 0; axis < 3; ++axis)
      inside = inside && lowest[axis] <= origin[axis] && origin[axis] <= highest[axis];
    if (inside) return true;
  }
  btVector3 aabbMin, aabbMax;
  body.rigid->getAabb(aabbMin, aabbMax);
  return TestAabbAgainstAabb2(aabbMin, aabbMax, body.world->boxMin, body.world->boxMax);
}

namespace {

int& NonStaticIndex(btRigidBody* rigid) { return static_cast<NewtonBody*>(rigid->getUserPointer())->nonStaticIndex; }

// Room for one more element, grown as Bullet's own push_back grows it.
template <typename T>
void ReserveOneMore(btAlignedObjectArray<T>& list) {
  if (list.size() == list.capacity()) list.reserve(list.size() ? 2 * list.size() : 1);
}

}  // namespace

void SimulationWorld::ReserveBody() {
  ReserveOneMore(getCollisionObjectArray());
  ReserveOneMore(m_nonStaticRigidBodies);
}

void SimulationWorld::NoteStaticActive(btRigidBody* body) noexcept {
  if (!body->isStaticOrKinematicObject() || !body->isActive()) return;
  try {
    staticActive_.push_back(body);
  } catch (const std::bad_alloc&) {
    staticActiveListed_ = false;
  }
}

void SimulationWorld::addRigidBody(btRigidBody* body) {
  ReserveBody();
  int count = m_nonStaticRigidBodies.size();
  btDiscreteDynamicsWorld::addRigidBody(body);
  if (m_nonStaticRigidBodies.size() > count) NonStaticIndex(body) = count;
  NoteStaticActive(body);
}

void SimulationWorld::addRigidBody(btRigidBody* body, int group, int mask) {
  ReserveBody();
  int count = m_nonStaticRigidBodies.size();
  btDiscreteDynamicsWorld::addRigidBody(body, group, mask);
  if (m_nonStaticRigidBodies.size() > count) NonStaticIndex(body) = count;
  NoteStaticActive(body);
}

void SimulationWorld::removeRigidBody(btRigidBody* body) {
  int& index = NonStaticIndex(body);
  assert(index >= 0 ? m_nonStaticRigidBodies[index] == body
                    : m_nonStaticRigidBodies.findLinearSearch(body) == m_nonStaticRigidBodies.size());
  if (index >= 0) {
    // Bullet's own removal: the last body takes the place of the removed one.
    int last = m_nonStaticRigidBodies.size() - 1;
    m_nonStaticRigidBodies.swap(index, last);
    m_nonStaticRigidBodies.pop_back();
    if (index < last) NonStaticIndex(m_nonStaticRigidBodies[index]) = index;
    index = -1;
  }
  btCollisionWorld::removeCollisionObject(body);
  // Its pairs are gone with its proxy.
  Untrack(body);
  if (body->isStaticOrKinematicObject()) std::erase(staticActive_, body);
}

}  // namespace newton
