// Body matrices, mass and inertia, and the body's world; creating and
// destroying a body is in bindings/body_lifecycle.h. Every matrix passes
// through the scratch matrix and stays there; the setters are in
// bindings/body_arrays.h.
#include <cstdint>

#include "bindings/arguments.h"
#include "bindings/handlers.h"
#include "bindings/handles.h"
#include "bindings/records.h"

namespace kinetarium::script {
void NewtonBodyGetMatrix(CallFrame&, Arguments<2> args) {
  NewtonBody* body = FindBody(args.Int(1));
  if (!body) return;
  ::NewtonBodyGetMatrix(body, pluginState.scratchMatrix);
  args.WriteMatrix(2, pluginState.scratchMatrix);
}

void NewtonBodyGetMatrix2(CallFrame& frame, Arguments<1> args) {
  NewtonBody* body = FindBody(args.Int(1));
  if (!body) return ReturnMatrix(frame, kZeroMatrix);
  ::NewtonBodyGetMatrix(body, pluginState.scratchMatrix);
  ReturnMatrix(frame, pluginState.scratchMatrix);
}

void NewtonBodySetMassMatrix(CallFrame&, Arguments<5> args) {
  if (NewtonBody* body = FindBody(args.Int(1))) {
    ::NewtonBodySetMassMatrix(body, args.Real(2), args.Real(3), args.Real(4), args.Real(5));
  }
}

void NewtonBodySetMass(CallFrame&, Arguments<2> args) {
  if (NewtonBody* body = FindBody(args.Int(1))) ::NewtonBodySetMassMatrix(body, args.Real(2), 1.0f, 1.0f, 1.0f);
}

void NewtonBodyGetMassMatrix(CallFrame&, Arguments<5> args) {
  NewtonBody* body = FindBody(args.Int(1));
  if (!body) return;
  float mass, inertiaX, inertiaY, inertiaZ;
  ::NewtonBodyGetMassMatrix(body, &mass, &inertiaX, &inertiaY, &inertiaZ);
  args.WriteReal(2, &mass);
  args.WriteReal(3, &inertiaX);
  args.WriteReal(4, &inertiaY);
  args.WriteReal(5, &inertiaZ);
}

void NewtonBodyGetMass(CallFrame& frame, Arguments<1> args) {
  NewtonBody* body = FindBody(args.Int(1));
  if (!body) return frame.ReturnReal(0.0f);
  float mass, inertiaX, inertiaY, inertiaZ;
  ::NewtonBodyGetMassMatrix(body, &mass, &inertiaX, &inertiaY, &inertiaZ);
  frame.ReturnReal(mass);
}

// The handle table knows each body's world, so the world's id needs no
// search over the library's handles.
void NewtonBodyGetWorld(CallFrame& frame, Arguments<1> args) {
  HandleSlot* slot = FindSlot(args.Int(1), ObjectKind::kBody);
  frame.ReturnInt(slot ? slot->worldId : 0);
}

}  // namespace kinetarium::script
