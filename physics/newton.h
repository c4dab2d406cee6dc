// The physics library's C interface as the plug-in calls it: worlds, material
// groups, collision shapes, rigid bodies and the six kinds of callback.
// Every function is bound by its exported name when the library is loaded.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// On Windows the library's exports are listed by name instead.
#if defined(NEWTON_BUILDING_LIBRARY) && !defined(_WIN32)
#define NEWTON_API __attribute__((visibility("default")))
#else
#define NEWTON_API
#endif

// Single precision throughout the interface. The library passes these values to std::clamp and
// std::max beside float literals, so widening the type would stop that code compiling, besides
// changing the layout of each matrix and vector argument.
typedef float dFloat;

// Callers hold these types by pointer and see no members. A const handle does not mean that the
// object stays unchanged: the body setters take a const body and write to it.
typedef struct NewtonWorld NewtonWorld;
typedef struct NewtonBody NewtonBody;
typedef struct NewtonCollision NewtonCollision;

// Optional allocator of a world; both may be null.
typedef void* (*NewtonAllocMemory)(int sizeInBytes);
typedef void (*NewtonFreeMemory)(void* pointer, int sizeInBytes);

// Callbacks. None returns anything.
typedef void (*NewtonBodyLeaveWorld)(const NewtonBody* body);
typedef void (*NewtonBodyIterator)(const NewtonBody* body);
typedef void (*NewtonSetTransform)(const NewtonBody* body, const dFloat* matrix);
typedef void (*NewtonBodyDestructor)(const NewtonBody* body);
typedef void (*NewtonBodyActivationState)(const NewtonBody* body, unsigned state);
// With no return value, the callback hands over its result through NewtonBodySetForce,
// NewtonBodyAddForce and their torque counterparts, which write to the body.
typedef void (*NewtonApplyForceAndTorque)(const NewtonBody* body);

// World.
NEWTON_API NewtonWorld* NewtonCreate(NewtonAllocMemory allocate, NewtonFreeMemory release);
NEWTON_API void NewtonDestroy(const NewtonWorld* world);
NEWTON_API void NewtonDestroyAllBodies(const NewtonWorld* world);
NEWTON_API void NewtonUpdate(const NewtonWorld* world, dFloat timestep);
NEWTON_API dFloat NewtonGetTimeStep(const NewtonWorld* world);
NEWTON_API void NewtonSetPlatformArchitecture(const NewtonWorld* world, int mode);
NEWTON_API void NewtonSetSolverModel(const NewtonWorld* world, int model);
NEWTON_API void NewtonSetFrictionModel(const NewtonWorld* world, int model);
NEWTON_API void NewtonSetMinimumFrameRate(const NewtonWorld* world, dFloat frameRate);
NEWTON_API void NewtonSetWorldSize(const NewtonWorld* world, const dFloat* minPoint, const dFloat* maxPoint);
NEWTON_API void NewtonWorldFreezeBody(const NewtonWorld* world, const NewtonBody* body);
NEWTON_API void NewtonWorldUnfreezeBody(const NewtonWorld* world, const NewtonBody* body);
NEWTON_API int NewtonWorldGetVersion(const NewtonWorld* world);
NEWTON_API void NewtonWorldSetUserData(const NewtonWorld* world, void* userData);
NEWTON_API void* NewtonWorldGetUserData(const NewtonWorld* world);
NEWTON_API void NewtonSetBodyLeaveWorldEvent(const NewtonWorld* world, NewtonBodyLeaveWorld callback);
NEWTON_API void NewtonWorldForEachBodyDo(const NewtonWorld* world, NewtonBodyIterator callback);
NEWTON_API void NewtonWorldForEachBodyInAABBDo(const NewtonWorld* world, const dFloat* p0, const dFloat* p1,
                                               NewtonBodyIterator callback);

// Material groups and the defaults of a pair of groups.
NEWTON_API int NewtonMaterialGetDefaultGroupID(const NewtonWorld* world);
NEWTON_API int NewtonMaterialCreateGroupID(const NewtonWorld* world);
NEWTON_API void NewtonMaterialDestroyAllGroupID(const NewtonWorld* world);
NEWTON_API void NewtonMaterialSetDefaultSoftness(const NewtonWorld* world, int id0, int id1, dFloat value);
NEWTON_API void NewtonMaterialSetDefaultElasticity(const NewtonWorld* world, int id0, int id1, dFloat elasticCoef);
NEWTON_API void NewtonMaterialSetDefaultCollidable(const NewtonWorld* world, int id0, int id1, int state);
NEWTON_API void NewtonMaterialSetContinuousCollisionMode(const NewtonWorld* world, int id0, int id1, int state);
NEWTON_API void NewtonMaterialSetDefaultFriction(const NewtonWorld* world, int id0, int id1, dFloat staticFriction,
                                                 dFloat kineticFriction);

// Collision shapes. The offset matrix may be null: the shape is then centred
// on the body.
NEWTON_API NewtonCollision* NewtonCreateNull(const NewtonWorld* world);
NEWTON_API NewtonCollision* NewtonCreateSphere(const NewtonWorld* world, dFloat radiusX, dFloat radiusY, dFloat radiusZ,
                                               const dFloat* offsetMatrix);
NEWTON_API NewtonCollision* NewtonCreateBox(const NewtonWorld* world, dFloat dx, dFloat dy, dFloat dz,
                                            const dFloat* offsetMatrix);
// A body takes a reference of its own on its shape in NewtonCreateBody and NewtonBodySetCollision,
// so this gives up the caller's reference and not the body's.
NEWTON_API void NewtonReleaseCollision(const NewtonWorld* world, const NewtonCollision* collision);

// Bodies.
NEWTON_API NewtonBody* NewtonCreateBody(const NewtonWorld* world, const NewtonCollision* collision);
// Does nothing when the body belongs to a world other than the one given.
NEWTON_API void NewtonDestroyBody(const NewtonWorld* world, const NewtonBody* body);
NEWTON_API NewtonWorld* NewtonBodyGetWorld(const NewtonBody* body);
NEWTON_API void NewtonBodySetUserData(const NewtonBody* body, void* userData);
NEWTON_API void* NewtonBodyGetUserData(const NewtonBody* body);
// The matrix places the body's origin, not its centre of mass. Velocities are kept and the body is
// woken; a null matrix, or one that cannot be read as a transform, is ignored.
NEWTON_API void NewtonBodySetMatrix(const NewtonBody* body, const dFloat* matrix);
// Differs from NewtonBodySetMatrix in that both velocities are set to zero as well.
NEWTON_API void NewtonBodySetMatrixRecursive(const NewtonBody* body, const dFloat* matrix);
NEWTON_API void NewtonBodyGetMatrix(const NewtonBody* body, dFloat* matrix);
// A mass below the library's minimum, zero and negative included, makes the body static and drops
// its inertia. A new body is static until this gives it a larger mass.
NEWTON_API void NewtonBodySetMassMatrix(const NewtonBody* body, dFloat mass, dFloat Ixx, dFloat Iyy, dFloat Izz);
// Each out pointer may be null. The inertia comes back as it was given, not as raised to the
// minimum that the solver works with.
NEWTON_API void NewtonBodyGetMassMatrix(const NewtonBody* body, dFloat* mass, dFloat* Ixx, dFloat* Iyy, dFloat* Izz);
// Adds to the force already held, where NewtonBodySetForce replaces it. Neither wakes the body,
// unlike the two velocity setters.
NEWTON_API void NewtonBodyAddForce(const NewtonBody* body, const dFloat* force);
NEWTON_API void NewtonBodyAddTorque(const NewtonBody* body, const dFloat* torque);
// Ignored for a static body, as is NewtonBodySetVelocity, so the mass has to be set before either
// of them.
NEWTON_API void NewtonBodySetOmega(const NewtonBody* body, const dFloat* omega);
NEWTON_API void NewtonBodySetVelocity(const NewtonBody* body, const dFloat* velocity);
NEWTON_API void NewtonBodySetForce(const NewtonBody* body, const dFloat* force);
NEWTON_API void NewtonBodySetTorque(const NewtonBody* body, const dFloat* torque);
// Given relative to the body's origin and in its axes. The origin stays where it is in the world,
// and the centre of mass moves.
NEWTON_API void NewtonBodySetCentreOfMass(const NewtonBody* body, const dFloat* centre);
// Held to the range 0 to 1, so 1.5 counts as 1; a value that is not finite is ignored.
NEWTON_API void NewtonBodySetLinearDamping(const NewtonBody* body, dFloat linearDamp);
// Points to three values, one for each axis, and each is held to the range 0 to 1.
NEWTON_API void NewtonBodySetAngularDamping(const NewtonBody* body, const dFloat* angularDamp);
NEWTON_API void NewtonBodySetContinuousCollisionMode(const NewtonBody* body, int mode);
NEWTON_API void NewtonBodySetJointRecursiveCollision(const NewtonBody* body, int state);
NEWTON_API void NewtonBodyCoriolisForcesMode(const NewtonBody* body, int mode);
NEWTON_API void NewtonBodySetCollision(const NewtonBody* body, const NewtonCollision* collision);
// Zero turns freezing off for the body and wakes it at once; any other value turns it on.
NEWTON_API void NewtonBodySetAutoFreeze(const NewtonBody* body, int state);
// Negative speeds count as 0 and a frame count below 1 as 1. If either speed is not finite, all
// three old values stay.
NEWTON_API void NewtonBodySetFreezeTreshold(const NewtonBody* body, dFloat freezeSpeed2, dFloat freezeOmega2,
                                            int framesCount);

// Body callbacks. Once installed, a callback stays for the body's life.
NEWTON_API void NewtonBodySetTransformCallback(const NewtonBody* body, NewtonSetTransform callback);
NEWTON_API void NewtonBodySetDestructorCallback(const NewtonBody* body, NewtonBodyDestructor callback);
NEWTON_API void NewtonBodySetAutoactiveCallback(const NewtonBody* body, NewtonBodyActivationState callback);
NEWTON_API void NewtonBodySetForceAndTorqueCallback(const NewtonBody* body, NewtonApplyForceAndTorque callback);

#ifdef __cplusplus
}
#endif
