// The event script functions. Each setter resolves the user function's name
// once, stores the handle in the object's record and installs its trampoline
// (or, for the iterations, runs the iteration at once).
#include <cstdint>

#include "bindings/arguments.h"
#include "bindings/handles.h"
#include "bindings/records.h"
#include "events/context.h"
#include "events/handlers.h"
#include "events/trampolines.h"
#include "physics/newton.h"

namespace kinetarium::script {
namespace {

// Connects the program's user functions to library events and lets a running handler ask what
// happened. A setter leaves the handle in the record attached to the world or body, and the
// trampoline later reads it back from there, so a handler can be changed by storing another
// handle. Before running a handler, the trampoline notes the event in the plug-in state, and the
// three getters at the end return what was noted last.
WorldRecord* RecordOf(NewtonWorld* world) { return static_cast<WorldRecord*>(::NewtonWorldGetUserData(world)); }
BodyRecord* RecordOf(NewtonBody* body) { return static_cast<BodyRecord*>(::NewtonBodyGetUserData(body)); }

// world, functionName.
template <std::int32_t WorldRecord::*field, void (*install)(const NewtonWorld*, void (*)(const NewtonBody*)),
          void (*trampoline)(const NewtonBody*)>
void WorldEventSetter(CallFrame&, Arguments<2> args) {
  NewtonWorld* world = FindWorld(args.Int(1));
  if (!world) return;
  // The handle must be in place before install, which for NewtonWorldForEachBodyDo calls the
  // trampoline at once. The record is there for every world with an id, since NewtonCreate
  // attaches it before issuing one.
  RecordOf(world)->*field = ResolveHandler(args.Text(2));
  install(world, trampoline);
}

// body, functionName.
template <std::int32_t BodyRecord::*field, typename Callback, void (*install)(const NewtonBody*, Callback),
          Callback trampoline>
void BodyEventSetter(CallFrame&, Arguments<2> args) {
  NewtonBody* body = FindBody(args.Int(1));
  if (!body) return;
  // When no function is found the field becomes 0 and the trampoline is still installed;
  // RunHandler then skips the call, so an unknown name switches the handler off.
  RecordOf(body)->*field = ResolveHandler(args.Text(2));
  install(body, trampoline);
}

}  // namespace

void NewtonSetBodyLeaveWorldEvent(CallFrame& frame, Arguments<2> args) {
  WorldEventSetter<&WorldRecord::leaveWorldHandler, ::NewtonSetBodyLeaveWorldEvent, LeaveWorldTrampoline>(frame, args);
}

void NewtonWorldForEachBodyDo(CallFrame& frame, Arguments<2> args) {
  WorldEventSetter<&WorldRecord::forEachHandler, ::NewtonWorldForEachBodyDo, ForEachTrampoline>(frame, args);
}

// world, firstCorner, secondCorner, functionName. The library receives the
// corners in the reverse order; it takes the box they span either way.
void NewtonWorldForEachBodyInAABBDo(CallFrame&, Arguments<4> args) {
  NewtonWorld* world = FindWorld(args.Int(1));
  if (!world) return;
  float firstCorner[3];
  float secondCorner[3];
  args.Vector(2, firstCorner);
  args.Vector(3, secondCorner);
  // Kept apart from forEachHandler, so a box iteration started inside a NewtonWorldForEachBodyDo
  // handler does not change which function the outer iteration runs next.
  RecordOf(world)->boxIterationHandler = ResolveHandler(args.Text(4));
  ::NewtonWorldForEachBodyInAABBDo(world, secondCorner, firstCorner, BoxIterationTrampoline);
}

void NewtonBodySetTransformCallback(CallFrame& frame, Arguments<2> args) {
  BodyEventSetter<&BodyRecord::transformHandler, NewtonSetTransform, ::NewtonBodySetTransformCallback,
                  TransformTrampoline>(frame, args);
}

void NewtonBodySetDestructorCallback(CallFrame& frame, Arguments<2> args) {
  BodyEventSetter<&BodyRecord::destructorHandler, NewtonBodyDestructor, ::NewtonBodySetDestructorCallback,
                  DestructorTrampoline>(frame, args);
}

void NewtonBodySetAutoactiveCallback(CallFrame& frame, Arguments<2> args) {
  BodyEventSetter<&BodyRecord::activationHandler, NewtonBodyActivationState, ::NewtonBodySetAutoactiveCallback,
                  ActivationTrampoline>(frame, args);
}

void NewtonBodySetForceAndTorqueCallback(CallFrame& frame, Arguments<2> args) {
  BodyEventSetter<&BodyRecord::forceAndTorqueHandler, NewtonApplyForceAndTorque, ::NewtonBodySetForceAndTorqueCallback,
                  ForceAndTorqueTrampoline>(frame, args);
}

void NewtonGetCallbackBody(CallFrame& frame, Arguments<0> /*args*/) { frame.ReturnInt(pluginState.callbackBody); }
// Only activation events write this value; after any other event it still holds the state from the
// last activation.
void NewtonGetCallbackState(CallFrame& frame, Arguments<0> /*args*/) { frame.ReturnInt(pluginState.callbackState); }
// Transform events fill this matrix, and so does creating a shape with an offset.
void NewtonGetCallbackMatrix(CallFrame& frame, Arguments<0> /*args*/) {
  ReturnMatrix(frame, pluginState.scratchMatrix);
}

}  // namespace kinetarium::script
