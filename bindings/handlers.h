// The script-function handlers of the physics bindings, by family. Each is
// named after its script function; the physics function of the same name is
// always called as ::Name. The user values of worlds and bodies are the
// templates of bindings/user_values.h.
#pragma once

#include "bindings/arguments.h"
#include "host/host_interfaces.h"
#include "physics/newton.h"

namespace kinetarium::script {

using quarvel::CallFrame;

// Worlds.
void NewtonCreate(CallFrame& frame, Arguments<0> args);
void NewtonDestroy(CallFrame& frame, Arguments<1> args);
void NewtonDestroyAllBodies(CallFrame& frame, Arguments<1> args);
void NewtonUpdate(CallFrame& frame, Arguments<2> args);
void NewtonSetPlatformArchitecture(CallFrame& frame, Arguments<2> args);
void NewtonSetSolverModel(CallFrame& frame, Arguments<2> args);
void NewtonSetFrictionModel(CallFrame& frame, Arguments<2> args);
void NewtonGetTimeStep(CallFrame& frame, Arguments<1> args);
void NewtonSetMinimumFrameRate(CallFrame& frame, Arguments<2> args);
void NewtonSetWorldSize(CallFrame& frame, Arguments<3> args);
void NewtonWorldFreezeBody(CallFrame& frame, Arguments<2> args);
void NewtonWorldUnfreezeBody(CallFrame& frame, Arguments<2> args);
void NewtonWorldGetVersion(CallFrame& frame, Arguments<1> args);

// Material groups.
void NewtonMaterialGetDefaultGroupID(CallFrame& frame, Arguments<1> args);
void NewtonMaterialCreateGroupID(CallFrame& frame, Arguments<1> args);
void NewtonMaterialDestroyAllGroupID(CallFrame& frame, Arguments<1> args);
void NewtonMaterialSetDefaultSoftness(CallFrame& frame, Arguments<4> args);
void NewtonMaterialSetDefaultElasticity(CallFrame& frame, Arguments<4> args);
void NewtonMaterialSetDefaultCollidable(CallFrame& frame, Arguments<4> args);
void NewtonMaterialSetContinuousCollisionMode(CallFrame& frame, Arguments<4> args);
void NewtonMaterialSetDefaultFriction(CallFrame& frame, Arguments<5> args);

// Collision shapes.
void NewtonCreateNull(CallFrame& frame, Arguments<1> args);
void NewtonCreateSphere(CallFrame& frame, Arguments<4> args);
void NewtonCreateSphereByOffset(CallFrame& frame, Arguments<5> args);
void NewtonCreateBox(CallFrame& frame, Arguments<4> args);
void NewtonCreateBoxByOffset(CallFrame& frame, Arguments<5> args);
void NewtonReleaseCollision(CallFrame& frame, Arguments<2> args);

// Body matrices, mass and world; creating and destroying one is in
// bindings/body_lifecycle.h.
void NewtonBodyGetMatrix(CallFrame& frame, Arguments<2> args);
void NewtonBodyGetMatrix2(CallFrame& frame, Arguments<1> args);
void NewtonBodySetMassMatrix(CallFrame& frame, Arguments<5> args);
void NewtonBodySetMass(CallFrame& frame, Arguments<2> args);
void NewtonBodyGetMassMatrix(CallFrame& frame, Arguments<5> args);
void NewtonBodyGetMass(CallFrame& frame, Arguments<1> args);
void NewtonBodyGetWorld(CallFrame& frame, Arguments<1> args);

// Body motion and simulation settings. The eight vector pairs are the
// templates of bindings/body_arrays.h.
void NewtonBodySetContinuousCollisionMode(CallFrame& frame, Arguments<2> args);
void NewtonBodySetJointRecursiveCollision(CallFrame& frame, Arguments<2> args);
void NewtonBodySetLinearDamping(CallFrame& frame, Arguments<2> args);
void NewtonBodyCoriolisForcesMode(CallFrame& frame, Arguments<2> args);
void NewtonBodySetCollision(CallFrame& frame, Arguments<2> args);
void NewtonBodySetAutoFreeze(CallFrame& frame, Arguments<2> args);
void NewtonBodySetFreezeTreshold(CallFrame& frame, Arguments<4> args);

}  // namespace kinetarium::script

namespace kinetarium {

// Destroys every live world with its bodies and shapes and withdraws their
// ids.
void DestroyLiveWorlds();

}  // namespace kinetarium
