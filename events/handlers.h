// The script functions of the event bridge: the setters that name a BASIC
// user function for an event, the two iterations, and the context getters.
#pragma once

#include "host/host_interfaces.h"

namespace kinetarium::script {

using quarvel::CallFrame;

void NewtonSetBodyLeaveWorldEvent(CallFrame& frame);
void NewtonWorldForEachBodyDo(CallFrame& frame);
void NewtonWorldForEachBodyInAABBDo(CallFrame& frame);

void NewtonBodySetTransformCallback(CallFrame& frame);
void NewtonBodySetDestructorCallback(CallFrame& frame);
void NewtonBodySetAutoactiveCallback(CallFrame& frame);
void NewtonBodySetForceAndTorqueCallback(CallFrame& frame);

void NewtonGetCallbackBody(CallFrame& frame);
void NewtonGetCallbackState(CallFrame& frame);
void NewtonGetCallbackMatrix(CallFrame& frame);

}  // namespace kinetarium::script
