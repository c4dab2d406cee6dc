// The script-function handlers of the physics bindings, by family. Each is
// named after its script function; the physics function of the same name is
// always called as ::Name.
#pragma once

#include "host/host_interfaces.h"
#include "physics/newton.h"

namespace kinetarium::script {

using quarvel::CallFrame;

// Worlds.
void NewtonCreate(CallFrame& frame);
void NewtonDestroy(CallFrame& frame);
void NewtonDestroyAllBodies(CallFrame& frame);
void NewtonUpdate(CallFrame& frame);
void NewtonSetPlatformArchitecture(CallFrame& frame);
void NewtonSetSolverModel(CallFrame& frame);
void NewtonSetFrictionModel(CallFrame& frame);
void NewtonGetTimeStep(CallFrame& frame);
void NewtonSetMinimumFrameRate(CallFrame& frame);
void NewtonSetWorldSize(CallFrame& frame);
void NewtonWorldFreezeBody(CallFrame& frame);
void NewtonWorldUnfreezeBody(CallFrame& frame);
void NewtonWorldSetUserData(CallFrame& frame);
void NewtonWorldGetUserData(CallFrame& frame);
void NewtonWorldGetVersion(CallFrame& frame);

// Material groups.
void NewtonMaterialGetDefaultGroupID(CallFrame& frame);
void NewtonMaterialCreateGroupID(CallFrame& frame);
void NewtonMaterialDestroyAllGroupID(CallFrame& frame);
void NewtonMaterialSetDefaultSoftness(CallFrame& frame);
void NewtonMaterialSetDefaultElasticity(CallFrame& frame);
void NewtonMaterialSetDefaultCollidable(CallFrame& frame);
void NewtonMaterialSetContinuousCollisionMode(CallFrame& frame);
void NewtonMaterialSetDefaultFriction(CallFrame& frame);

// Collision shapes.
void NewtonCreateNull(CallFrame& frame);
void NewtonCreateSphere(CallFrame& frame);
void NewtonCreateSphereByOffset(CallFrame& frame);
void NewtonCreateBox(CallFrame& frame);
void NewtonCreateBoxByOffset(CallFrame& frame);
void NewtonReleaseCollision(CallFrame& frame);

// Body lifecycle, matrices, mass, user value and world.
void NewtonCreateBody(CallFrame& frame);
void NewtonDestroyBody(CallFrame& frame);
void NewtonBodySetMatrix(CallFrame& frame);
void NewtonBodyGetMatrix(CallFrame& frame);
void NewtonBodyGetMatrix2(CallFrame& frame);
void NewtonBodySetMatrixRecursive(CallFrame& frame);
void NewtonBodySetMassMatrix(CallFrame& frame);
void NewtonBodySetMass(CallFrame& frame);
void NewtonBodyGetMassMatrix(CallFrame& frame);
void NewtonBodyGetMass(CallFrame& frame);
void NewtonBodySetUserData(CallFrame& frame);
void NewtonBodyGetUserData(CallFrame& frame);
void NewtonBodyGetWorld(CallFrame& frame);

// Body motion and simulation settings. The eight vector pairs are the
// templates of bindings/vector_pairs.h.
void NewtonBodySetContinuousCollisionMode(CallFrame& frame);
void NewtonBodySetJointRecursiveCollision(CallFrame& frame);
void NewtonBodySetLinearDamping(CallFrame& frame);
void NewtonBodyCoriolisForcesMode(CallFrame& frame);
void NewtonBodySetCollision(CallFrame& frame);
void NewtonBodySetAutoFreeze(CallFrame& frame);
void NewtonBodySetFreezeTreshold(CallFrame& frame);

}  // namespace kinetarium::script

namespace kinetarium {

// Destroys every live world with its bodies and shapes and withdraws their
// ids.
void DestroyLiveWorlds();

}  // namespace kinetarium
