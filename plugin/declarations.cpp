// The declaration table: one row per script function, in declaration order.
#include "plugin/declarations.h"

#include "bindings/handlers.h"
#include "bindings/vector_pairs.h"
#include "events/context.h"
#include "events/handlers.h"
#include "plugin/state.h"

namespace kinetarium {
namespace {

using namespace script;
using quarvel::kParamInteger;
using quarvel::kParamReal;
constexpr FunctionKind kProcedure = FunctionKind::kProcedure;
constexpr FunctionKind kFunction = FunctionKind::kFunction;
constexpr FunctionKind kArrayFunction = FunctionKind::kArrayFunction;
// Procedures have no result; the field is not read for them.
constexpr quarvel::ParamType kNoResult = kParamInteger;

constexpr std::array<ScriptFunction, 75> kScriptFunctions{{
    // Worlds.
    {"NewtonCreate", kFunction, kParamInteger, NewtonCreate, "", "Creates a physics world and returns its id."},
    {"NewtonDestroy", kProcedure, kNoResult, NewtonDestroy, "world: integer",
     "Destroys the world with all its bodies and collision shapes."},
    {"NewtonDestroyAllBodies", kProcedure, kNoResult, NewtonDestroyAllBodies, "world: integer",
     "Destroys every body of the world."},
    {"NewtonUpdate", kProcedure, kNoResult, NewtonUpdate, "world: integer; timestep: real",
     "Advances the world's simulation by the time step."},
    {"NewtonSetPlatformArchitecture", kProcedure, kNoResult, NewtonSetPlatformArchitecture,
     "world: integer; mode: integer", "Chooses the world's arithmetic mode."},
    {"NewtonSetSolverModel", kProcedure, kNoResult, NewtonSetSolverModel, "world: integer; model: integer",
     "Chooses the world's constraint solver model."},
    {"NewtonSetFrictionModel", kProcedure, kNoResult, NewtonSetFrictionModel, "world: integer; model: integer",
     "Chooses the world's friction model."},
    {"NewtonGetTimeStep", kFunction, kParamReal, NewtonGetTimeStep, "world: integer",
     "Returns the sub-step the world's last update used."},
    {"NewtonSetMinimumFrameRate", kProcedure, kNoResult, NewtonSetMinimumFrameRate, "world: integer; frameRate: real",
     "Sets the lowest sub-step rate of the world's updates."},
    {"NewtonSetBodyLeaveWorldEvent", kProcedure, kNoResult, NewtonSetBodyLeaveWorldEvent,
     "world: integer; functionName: string", "Names the user function run when a body leaves the world."},
    {"NewtonSetWorldSize", kProcedure, kNoResult, NewtonSetWorldSize,
     "world: integer; minPoint: real array (1 dim); maxPoint: real array (1 dim)",
     "Sets the box that bounds the world."},
    {"NewtonWorldFreezeBody", kProcedure, kNoResult, NewtonWorldFreezeBody, "world: integer; body: integer",
     "Freezes a body of the world."},
    {"NewtonWorldUnfreezeBody", kProcedure, kNoResult, NewtonWorldUnfreezeBody, "world: integer; body: integer",
     "Wakes a frozen body of the world."},
    {"NewtonWorldForEachBodyDo", kProcedure, kNoResult, NewtonWorldForEachBodyDo,
     "world: integer; functionName: string", "Runs the user function once for every body of the world."},
    {"NewtonWorldForEachBodyInAABBDo", kProcedure, kNoResult, NewtonWorldForEachBodyInAABBDo,
     "world: integer; firstCorner: real array (1 dim); secondCorner: real array (1 dim); functionName: string",
     "Runs the user function once for every body in the box the two corners span."},
    {"NewtonWorldSetUserData", kProcedure, kNoResult, NewtonWorldSetUserData, "world: integer; value: integer",
     "Keeps an integer of the program's own on the world."},
    {"NewtonWorldGetUserData", kFunction, kParamInteger, NewtonWorldGetUserData, "world: integer",
     "Returns the integer kept on the world."},
    {"NewtonWorldGetVersion", kFunction, kParamInteger, NewtonWorldGetVersion, "world: integer",
     "Returns the physics library's version."},
    // Material groups.
    {"NewtonMaterialGetDefaultGroupID", kFunction, kParamInteger, NewtonMaterialGetDefaultGroupID, "world: integer",
     "Returns the world's default material group."},
    {"NewtonMaterialCreateGroupID", kFunction, kParamInteger, NewtonMaterialCreateGroupID, "world: integer",
     "Creates a material group and returns its id."},
    {"NewtonMaterialDestroyAllGroupID", kProcedure, kNoResult, NewtonMaterialDestroyAllGroupID, "world: integer",
     "Removes every material group of the world."},
    {"NewtonMaterialSetDefaultSoftness", kProcedure, kNoResult, NewtonMaterialSetDefaultSoftness,
     "world: integer; groupA: integer; groupB: integer; softness: real",
     "Sets the contact softness of a pair of groups."},
    {"NewtonMaterialSetDefaultElasticity", kProcedure, kNoResult, NewtonMaterialSetDefaultElasticity,
     "world: integer; groupA: integer; groupB: integer; elasticity: real", "Sets the elasticity of a pair of groups."},
    {"NewtonMaterialSetDefaultCollidable", kProcedure, kNoResult, NewtonMaterialSetDefaultCollidable,
     "world: integer; groupA: integer; groupB: integer; state: integer", "Sets whether a pair of groups collides."},
    {"NewtonMaterialSetContinuousCollisionMode", kProcedure, kNoResult, NewtonMaterialSetContinuousCollisionMode,
     "world: integer; groupA: integer; groupB: integer; state: integer",
     "Sets whether a pair of groups uses continuous collision."},
    {"NewtonMaterialSetDefaultFriction", kProcedure, kNoResult, NewtonMaterialSetDefaultFriction,
     "world: integer; groupA: integer; groupB: integer; staticFriction: real; kineticFriction: real",
     "Sets the static and kinetic friction of a pair of groups."},
    // Collision shapes.
    {"NewtonCreateNull", kFunction, kParamInteger, NewtonCreateNull, "world: integer",
     "Creates a shape that collides with nothing."},
    {"NewtonCreateSphere", kFunction, kParamInteger, NewtonCreateSphere,
     "world: integer; radiusX: real; radiusY: real; radiusZ: real",
     "Creates a sphere or ellipsoid centred on the body."},
    {"NewtonCreateSphereByOffset", kFunction, kParamInteger, NewtonCreateSphereByOffset,
     "world: integer; radiusX: real; radiusY: real; radiusZ: real; offset: real array (2 dims)",
     "Creates a sphere or ellipsoid placed by an offset matrix."},
    {"NewtonCreateBox", kFunction, kParamInteger, NewtonCreateBox,
     "world: integer; sizeX: real; sizeY: real; sizeZ: real", "Creates a box centred on the body."},
    {"NewtonCreateBoxByOffset", kFunction, kParamInteger, NewtonCreateBoxByOffset,
     "world: integer; sizeX: real; sizeY: real; sizeZ: real; offset: real array (2 dims)",
     "Creates a box placed by an offset matrix."},
    {"NewtonReleaseCollision", kProcedure, kNoResult, NewtonReleaseCollision, "world: integer; collision: integer",
     "Releases the program's hold on a collision shape."},
    // Bodies.
    {"NewtonCreateBody", kFunction, kParamInteger, NewtonCreateBody, "world: integer; collision: integer",
     "Creates a rigid body of the shape and returns its id."},
    {"NewtonDestroyBody", kProcedure, kNoResult, NewtonDestroyBody, "world: integer; body: integer",
     "Destroys a body of the world."},
    {"NewtonBodyAddForce", kProcedure, kNoResult, VectorForm<::NewtonBodyAddForce>,
     "body: integer; force: real array (1 dim)", "Adds a force to the body's force sum."},
    {"NewtonBodyAddForceXYZ", kProcedure, kNoResult, ComponentForm<::NewtonBodyAddForce>,
     "body: integer; x: real; y: real; z: real", "Adds a force, given by its components."},
    {"NewtonBodyAddTorque", kProcedure, kNoResult, VectorForm<::NewtonBodyAddTorque>,
     "body: integer; torque: real array (1 dim)", "Adds a torque to the body's torque sum."},
    {"NewtonBodyAddTorqueXYZ", kProcedure, kNoResult, ComponentForm<::NewtonBodyAddTorque>,
     "body: integer; x: real; y: real; z: real", "Adds a torque, given by its components."},
    {"NewtonBodySetMatrix", kProcedure, kNoResult, NewtonBodySetMatrix, "body: integer; matrix: real array (2 dims)",
     "Places the body with a 4 by 4 matrix."},
    {"NewtonBodyGetMatrix", kProcedure, kNoResult, NewtonBodyGetMatrix, "body: integer; matrix: real array (2 dims)",
     "Writes the body's matrix into the array passed."},
    {"NewtonBodyGetMatrix2", kArrayFunction, kParamReal, NewtonBodyGetMatrix2, "body: integer",
     "Returns the body's matrix."},
    {"NewtonBodySetMatrixRecursive", kProcedure, kNoResult, NewtonBodySetMatrixRecursive,
     "body: integer; matrix: real array (2 dims)", "Places the body and the bodies jointed to it."},
    {"NewtonBodySetMassMatrix", kProcedure, kNoResult, NewtonBodySetMassMatrix,
     "body: integer; mass: real; inertiaX: real; inertiaY: real; inertiaZ: real",
     "Sets the body's mass and principal inertias."},
    {"NewtonBodySetMass", kProcedure, kNoResult, NewtonBodySetMass, "body: integer; mass: real",
     "Sets the body's mass, with unit inertias."},
    {"NewtonBodyGetMassMatrix", kProcedure, kNoResult, NewtonBodyGetMassMatrix,
     "body: integer; mass: by-reference real; inertiaX: by-reference real; inertiaY: by-reference real; "
     "inertiaZ: by-reference real",
     "Writes the body's mass and inertias into the four variables passed."},
    {"NewtonBodyGetMass", kFunction, kParamReal, NewtonBodyGetMass, "body: integer", "Returns the body's mass."},
    {"NewtonBodySetContinuousCollisionMode", kProcedure, kNoResult, NewtonBodySetContinuousCollisionMode,
     "body: integer; mode: integer", "Turns continuous collision on or off for the body."},
    {"NewtonBodySetJointRecursiveCollision", kProcedure, kNoResult, NewtonBodySetJointRecursiveCollision,
     "body: integer; state: integer", "Sets whether bodies jointed to this one collide with it."},
    {"NewtonBodySetOmega", kProcedure, kNoResult, VectorForm<::NewtonBodySetOmega>,
     "body: integer; omega: real array (1 dim)", "Sets the body's angular velocity."},
    {"NewtonBodySetOmegaXYZ", kProcedure, kNoResult, ComponentForm<::NewtonBodySetOmega>,
     "body: integer; x: real; y: real; z: real", "Sets the body's angular velocity, given by its components."},
    {"NewtonBodySetVelocity", kProcedure, kNoResult, VectorForm<::NewtonBodySetVelocity>,
     "body: integer; velocity: real array (1 dim)", "Sets the body's velocity."},
    {"NewtonBodySetVelocityXYZ", kProcedure, kNoResult, ComponentForm<::NewtonBodySetVelocity>,
     "body: integer; x: real; y: real; z: real", "Sets the body's velocity, given by its components."},
    {"NewtonBodySetForce", kProcedure, kNoResult, VectorForm<::NewtonBodySetForce>,
     "body: integer; force: real array (1 dim)", "Replaces the body's force sum."},
    {"NewtonBodySetForceXYZ", kProcedure, kNoResult, ComponentForm<::NewtonBodySetForce>,
     "body: integer; x: real; y: real; z: real", "Replaces the body's force sum, given by its components."},
    {"NewtonBodySetTorque", kProcedure, kNoResult, VectorForm<::NewtonBodySetTorque>,
     "body: integer; torque: real array (1 dim)", "Replaces the body's torque sum."},
    {"NewtonBodySetTorqueXYZ", kProcedure, kNoResult, ComponentForm<::NewtonBodySetTorque>,
     "body: integer; x: real; y: real; z: real", "Replaces the body's torque sum, given by its components."},
    {"NewtonBodySetCentreOfMass", kProcedure, kNoResult, VectorForm<::NewtonBodySetCentreOfMass>,
     "body: integer; centre: real array (1 dim)", "Moves the body's centre of mass, in the body's frame."},
    {"NewtonBodySetCentreOfMassXYZ", kProcedure, kNoResult, ComponentForm<::NewtonBodySetCentreOfMass>,
     "body: integer; x: real; y: real; z: real", "Moves the body's centre of mass, given by its components."},
    {"NewtonBodySetLinearDamping", kProcedure, kNoResult, NewtonBodySetLinearDamping, "body: integer; damping: real",
     "Sets the body's linear damping."},
    {"NewtonBodySetAngularDamping", kProcedure, kNoResult, VectorForm<::NewtonBodySetAngularDamping>,
     "body: integer; damping: real array (1 dim)", "Sets the body's angular damping per axis."},
    {"NewtonBodySetAngularDampingXYZ", kProcedure, kNoResult, ComponentForm<::NewtonBodySetAngularDamping>,
     "body: integer; x: real; y: real; z: real", "Sets the body's angular damping, given by its components."},
    {"NewtonBodySetUserData", kProcedure, kNoResult, NewtonBodySetUserData, "body: integer; value: integer",
     "Keeps an integer of the program's own on the body."},
    {"NewtonBodyCoriolisForcesMode", kProcedure, kNoResult, NewtonBodyCoriolisForcesMode,
     "body: integer; mode: integer", "Turns the body's Coriolis forces on or off."},
    {"NewtonBodySetCollision", kProcedure, kNoResult, NewtonBodySetCollision, "body: integer; collision: integer",
     "Replaces the body's collision shape."},
    {"NewtonBodySetAutoFreeze", kProcedure, kNoResult, NewtonBodySetAutoFreeze, "body: integer; state: integer",
     "Sets whether the body freezes by itself when it comes to rest."},
    {"NewtonBodySetFreezeTreshold", kProcedure, kNoResult, NewtonBodySetFreezeTreshold,
     "body: integer; speed: real; omega: real; frames: integer",
     "Sets the squared speeds below which the body freezes, and after how many frames."},
    // Body events.
    {"NewtonBodySetTransformCallback", kProcedure, kNoResult, NewtonBodySetTransformCallback,
     "body: integer; functionName: string", "Names the user function run when the body has moved."},
    {"NewtonBodySetDestructorCallback", kProcedure, kNoResult, NewtonBodySetDestructorCallback,
     "body: integer; functionName: string", "Names the user function run when the body is destroyed."},
    {"NewtonBodySetAutoactiveCallback", kProcedure, kNoResult, NewtonBodySetAutoactiveCallback,
     "body: integer; functionName: string", "Names the user function run when the body freezes or wakes."},
    {"NewtonBodySetForceAndTorqueCallback", kProcedure, kNoResult, NewtonBodySetForceAndTorqueCallback,
     "body: integer; functionName: string", "Names the user function that applies the body's forces each step."},
    {"NewtonBodyGetUserData", kFunction, kParamInteger, NewtonBodyGetUserData, "body: integer",
     "Returns the integer kept on the body."},
    {"NewtonBodyGetWorld", kFunction, kParamInteger, NewtonBodyGetWorld, "body: integer",
     "Returns the id of the body's world."},
    // Callback context.
    {"NewtonGetCallbackBody", kFunction, kParamInteger, NewtonGetCallbackBody, "",
     "Returns the body of the latest event."},
    {"NewtonGetCallbackState", kFunction, kParamInteger, NewtonGetCallbackState, "",
     "Returns the state of the latest activation event: 0 frozen, 1 awake."},
    {"NewtonGetCallbackMatrix", kArrayFunction, kParamReal, NewtonGetCallbackMatrix, "",
     "Returns the matrix of the latest transform event, or the matrix passed since."},
}};

consteval bool EveryRowParses() {
  for (const ScriptFunction& function : kScriptFunctions) {
    if (!ParseParameters(function.parameters).valid) return false;
  }
  return true;
}
static_assert(EveryRowParses(), "a row's parameter list does not parse");

void DeclareParameter(quarvel::FunctionRegistry& registry, ParamKind kind) {
  switch (kind) {
    case ParamKind::kInteger:
      return registry.DeclareParam(quarvel::kParamInteger);
    case ParamKind::kReal:
      return registry.DeclareParam(quarvel::kParamReal);
    case ParamKind::kString:
      return registry.DeclareParam(quarvel::kParamString);
    case ParamKind::kVector:
      return registry.DeclareArrayParam(quarvel::kParamReal, 1);
    case ParamKind::kMatrix:
      return registry.DeclareArrayParam(quarvel::kParamReal, 2);
    case ParamKind::kRealByReference:
      registry.DeclareParam(quarvel::kParamReal);
      return registry.MarkParamByReference();
  }
}

}  // namespace

std::span<const ScriptFunction> ScriptFunctions() { return kScriptFunctions; }

void RegisterScriptFunctions(quarvel::FunctionRegistry& registry) {
  SetUserFunctionService(static_cast<quarvel::UserFunctionService*>(registry.FetchInterface(
      quarvel::kUserFunctionServiceName, quarvel::kUserFunctionServiceMajor, quarvel::kUserFunctionServiceMinor)));
  for (const ScriptFunction& function : kScriptFunctions) {
    // The host keeps the names; the rows' texts are NUL-terminated literals.
    const char* name = function.name.data();
    switch (function.kind) {
      case FunctionKind::kProcedure:
        registry.DeclareProcedure(name, function.handler);
        break;
      case FunctionKind::kFunction:
        registry.DeclareFunction(name, function.handler, function.result);
        break;
      case FunctionKind::kArrayFunction:
        registry.DeclareArrayFunction(name, function.handler, function.result, 2);
        break;
    }
    ParameterList parameters = ParseParameters(function.parameters);
    for (int i = 0; i < parameters.count; ++i) DeclareParameter(registry, parameters.items[i].kind);
  }
}

}  // namespace kinetarium
