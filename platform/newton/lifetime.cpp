// Deferred destruction: a destroyed body leaves the simulation and the
// world's list at once, and is freed, as is a destroyed world, only when no
// call that may run user code is open on its world.
#include <algorithm>
#include <utility>
#include <vector>

#include "platform/newton/allocation.h"
#include "platform/newton/body.h"
#include "platform/newton/poison.h"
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
  // The slot stays listed until the list is next pruned or the slots compacted.
  bool listed = world.states[body.slot].listed;
  world.states[body.slot] = BodyState{};
  world.states[body.slot].listed = listed;
  ++world.holes;
  body.nextDead = nullptr;
  (world.lastDead ? world.lastDead->nextDead : world.firstDead) = &body;
  world.lastDead = &body;
  if (body.settings.destructorCallback) body.settings.destructorCallback(&body);
}

namespace {

void FreeBody(NewtonBody* body) {
  NewtonWorld* world = body->world;
  NewtonCollision* collision = body->Collision();
  body->~NewtonBody();
  world->bodyArena.Release(body);
  if (collision) ReleaseShape(*collision);
}

// Frees what was destroyed while user code could still see it, and deletes
// a world that was destroyed.
void Settle(NewtonWorld* world) {
  // Freeing runs no user code, so the list does not change meanwhile.
  for (NewtonBody* body = world->firstDead; body;) {
    NewtonBody* next = body->nextDead;
    FreeBody(body);
    body = next;
  }
  world->firstDead = world->lastDead = nullptr;
  // The list is compacted once holes make up half of it, so that
  // destroying bodies one by one costs each a share of one pass rather than
  // a pass each; every walk of the list skips the holes meanwhile.
  if (world->holes > 0 && 2 * world->holes >= world->bodies.size()) {
    std::size_t kept = 0;
    for (std::size_t slot = 0; slot < world->bodies.size(); ++slot) {
      NewtonBody* body = world->bodies[slot];
      if (!body) continue;
      body->slot = static_cast<std::uint32_t>(kept);
      world->bodies[kept] = body;
      world->states[kept] = world->states[slot];
      ++kept;
    }
    world->bodies.resize(kept);
    world->states.resize(kept);
    world->holes = 0;
    // The listed slots in their new places: fewer than were listed, so
    // the list has room for them.
    world->listedSlots.clear();
    for (std::size_t slot = 0; slot < kept; ++slot) {
      if (world->states[slot].listed) world->listedSlots.push_back(static_cast<std::uint32_t>(slot));
    }
    world->listedSorted = true;
  }
  if (world->destroyed) {
    std::vector<NewtonCollision*> shapes;
    shapes.swap(world->shapes);
    for (NewtonCollision* collision : shapes) delete collision;
    delete world;
  }
}

}  // namespace

BodyArena::~BodyArena() {
  // The freed places are unpoisoned before the blocks go back.
  for (void* place = free_; place;) {
    KINETARIUM_UNPOISON(place, sizeof(Place));
    place = *static_cast<void**>(place);
  }
  // The blocks double in size up to the largest, which are kept for the
  // next world.
  std::size_t size = kFirstBlock;
  for (Place* block : blocks_) {
    if (size == kLargestBlock) {
      GiveBackBlock(block, kLargestBlock * sizeof(Place), true);
    } else {
      delete[] block;
    }
    size = std::min(2 * size, kLargestBlock);
  }
}

void* BodyArena::Allocate() {
  static_assert(alignof(Place) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__, "a kept block is aligned as new aligns");
  void* place;
  if (free_) {
    place = free_;
    KINETARIUM_UNPOISON(place, sizeof(Place));
    free_ = *static_cast<void**>(place);
  } else {
    if (used_ == blockSize_) {
      std::size_t size = blockSize_ ? std::min(2 * blockSize_, kLargestBlock) : kFirstBlock;
      // The list is grown before the block is taken, so that running out of
      // memory leaves the arena as it was.
      ReserveOneMore(blocks_);
      blocks_.push_back(size == kLargestBlock ? static_cast<Place*>(TakeBlock(kLargestBlock * sizeof(Place), true))
                                              : new Place[size]);
      blockSize_ = size;
      used_ = 0;
    }
    place = &blocks_.back()[used_++];
  }
  return place;
}

// Under AddressSanitizer a freed place is poisoned, so that a body used
// after it was freed is still caught.
void BodyArena::Release(void* place) {
  *static_cast<void**>(place) = free_;
  free_ = place;
  KINETARIUM_POISON(place, sizeof(Place));
}

WorldScope::~WorldScope() {
  if (--world_->depth == 0) Settle(world_);
}

}  // namespace newton
