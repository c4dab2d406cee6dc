// The script functions of the event bridge: the setters that name a BASIC
// user function for an event, the two iterations, and the context getters.
#pragma once

#include "bindings/arguments.h"
#include "host/host_interfaces.h"

namespace kinetarium::script {

using quarvel::CallFrame;

void NewtonSetBodyLeaveWorldEvent(CallFrame& frame, Arguments<2> args);
void NewtonWorldForEachBodyDo(CallFrame& frame, Arguments<2> args);
void NewtonWorldForEachBodyInAABBDo(CallFrame& frame, Arguments<4> args);

void NewtonBodySetTransformCallback(CallFrame& frame, Arguments<2> args);
void NewtonBodySetDestructorCallback(CallFrame& frame, Arguments<2> args);
void NewtonBodySetAutoactiveCallback(CallFrame& frame, Arguments<2> args);
void NewtonBodySetForceAndTorqueCallback(CallFrame& frame, Arguments<2> args);

void NewtonGetCallbackBody(CallFrame& frame, Arguments<0> args);
void NewtonGetCallbackState(CallFrame& frame, Arguments<0> args);
void NewtonGetCallbackMatrix(CallFrame& frame, Arguments<0> args);

}  // namespace kinetarium::script
