// Deferred destruction: a destroyed body leaves the simulation and the
// world's list at once, and is freed, as is a destroyed world, only when no
// call that may run user code is open on its world.
#include <utility>
#include <vector>

#include "platform/newton/body.h"
#include "platform/newton/shape.h"
#include "platform/newton/world.h"

namespace newton {

void DestroyBody(NewtonBody& body) {
  if (body.destroyed) return;
  NewtonWorld& world = *body.world;
  WorldScope scope(&world);
  body.destroyed = true;
  UpdateMembership(body);
  world.bodies[body.slot] = nullptr;
  if (world.states[body.slot].reportedActive) --world.reportedActiveCount;
  world.states[body.slot] = BodyState{};
  ++world.holes;
  world.dead.push_back(&body);
  if (body.settings.destructorCallback) body.settings.destructorCallback(&body);
}

namespace {

void FreeBody(NewtonBody* body) {
  NewtonCollision* collision = body->collision;
  delete body;
  if (collision) ReleaseShape(*collision);
}

// Frees what was destroyed while user code could still see it, and deletes
// a world that was destroyed.
void Settle(NewtonWorld* world) {
  std::vector<NewtonBody*> dead;
  dead.swap(world->dead);
  for (NewtonBody* body : dead) FreeBody(body);
  // The list is compacted once holes make up half of it, so that
  // destroying bodies one by one costs each a share of one pass rather than
  // a pass each; every walk of the list skips the holes meanwhile.
  if (world->holes > 0 && 2 * world->holes >= world->bodies.size()) {
    std::size_t kept = 0;
    for (std::size_t slot = 0; slot < world->bodies.size(); ++slot) {
      NewtonBody* body = world->bodies[slot];
      if (!body) continue;
      body->slot = kept;
      world->bodies[kept] = body;
      world->states[kept] = world->states[slot];
      ++kept;
    }
    world->bodies.resize(kept);
    world->states.resize(kept);
    world->holes = 0;
  }
  if (world->destroyed) {
    std::vector<NewtonCollision*> shapes;
    shapes.swap(world->shapes);
    for (NewtonCollision* collision : shapes) delete collision;
    delete world;
  }
}

}  // namespace

WorldScope::~WorldScope() {
  if (--world_->depth == 0) Settle(world_);
}

}  // namespace newton
