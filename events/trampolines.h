// The seven functions the physics library calls on events. Each records the
// event in the callback context and runs the handler its record names.
#pragma once

#include "physics/newton.h"

namespace kinetarium {

void LeaveWorldTrampoline(const NewtonBody* body);
void ForEachTrampoline(const NewtonBody* body);
void BoxIterationTrampoline(const NewtonBody* body);
void TransformTrampoline(const NewtonBody* body, const dFloat* matrix);
void DestructorTrampoline(const NewtonBody* body);
void ActivationTrampoline(const NewtonBody* body, unsigned state);
void ForceAndTorqueTrampoline(const NewtonBody* body);

}  // namespace kinetarium
