// Body motion and simulation settings: forces, torques, velocities, centre
// of mass, damping, the body's shape and its per-body switches.
#include <cstdint>

#include "bindings/arguments.h"
#include "bindings/handlers.h"
#include "bindings/handles.h"
#include "bindings/records.h"

namespace kinetarium::script {
namespace {

// A body and one integer switch, passed on unchanged.
template <void (*apply)(const NewtonBody*, int)>
void BodySwitch(CallFrame&, Arguments<2> args) {
  if (NewtonBody* body = FindBody(args.Int(1))) apply(body, args.Int(2));
}

}  // namespace

void NewtonBodySetContinuousCollisionMode(CallFrame& frame, Arguments<2> args) {
  BodySwitch<::NewtonBodySetContinuousCollisionMode>(frame, args);
}
void NewtonBodySetJointRecursiveCollision(CallFrame& frame, Arguments<2> args) {
  BodySwitch<::NewtonBodySetJointRecursiveCollision>(frame, args);
}
void NewtonBodyCoriolisForcesMode(CallFrame& frame, Arguments<2> args) {
  BodySwitch<::NewtonBodyCoriolisForcesMode>(frame, args);
}
void NewtonBodySetAutoFreeze(CallFrame& frame, Arguments<2> args) {
  BodySwitch<::NewtonBodySetAutoFreeze>(frame, args);
}

void NewtonBodySetLinearDamping(CallFrame&, Arguments<2> args) {
  if (NewtonBody* body = FindBody(args.Int(1))) ::NewtonBodySetLinearDamping(body, args.Real(2));
}

// The new shape must belong to the body's world; neither shape is kept or
// released here.
void NewtonBodySetCollision(CallFrame&, Arguments<2> args) {
  HandleSlot* slot = FindSlot(args.Int(1), ObjectKind::kBody);
  if (!slot) return;
  auto* body = static_cast<NewtonBody*>(slot->object);
  if (NewtonCollision* shape = FindCollisionOf(slot->worldId, args.Int(2))) ::NewtonBodySetCollision(body, shape);
}

void NewtonBodySetFreezeTreshold(CallFrame&, Arguments<4> args) {
  if (NewtonBody* body = FindBody(args.Int(1))) {
    ::NewtonBodySetFreezeTreshold(body, args.Real(2), args.Real(3), args.Int(4));
  }
}

}  // namespace kinetarium::script
