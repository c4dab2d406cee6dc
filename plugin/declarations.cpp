// The declaration table: one row per script function, in declaration order.
#include "plugin/declarations.h"

#include "bindings/body_arrays.h"
#include "bindings/body_lifecycle.h"
#include "bindings/handlers.h"
#include "bindings/user_values.h"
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

constexpr std::array<ScriptFunction, 75> kScriptFunctions{
    // Worlds.
    Row<NewtonCreate>("NewtonCreate", kFunction, kParamInteger, "", "Creates a physics world and returns its id."),
    Row<NewtonDestroy>("NewtonDestroy", kProcedure, kNoResult, "world: integer",
                       "Destroys the world with all its bodies and collision shapes."),
    Row<NewtonDestroyAllBodies>("NewtonDestroyAllBodies", kProcedure, kNoResult, "world: integer",
                                "Destroys every body of the world."),
    Row<NewtonUpdate>("NewtonUpdate", kProcedure, kNoResult, "world: integer; timestep: real",
                      "Advances the world's simulation by the time step."),
    Row<NewtonSetPlatformArchitecture>("NewtonSetPlatformArchitecture", kProcedure, kNoResult,
                                       "world: integer; mode: integer", "Chooses the world's arithmetic mode."),
    Row<NewtonSetSolverModel>("NewtonSetSolverModel", kProcedure, kNoResult, "world: integer; model: integer",
                              "Chooses the world's constraint solver model."),
    Row<NewtonSetFrictionModel>("NewtonSetFrictionModel", kProcedure, kNoResult, "world: integer; model: integer",
                                "Chooses the world's friction model."),
    Row<NewtonGetTimeStep>("NewtonGetTimeStep", kFunction, kParamReal, "world: integer",
                           "Returns the sub-step the world's last update used."),
    Row<NewtonSetMinimumFrameRate>("NewtonSetMinimumFrameRate", kProcedure, kNoResult,
                                   "world: integer; frameRate: real",
                                   "Sets the lowest sub-step rate of the world's updates."),
    Row<NewtonSetBodyLeaveWorldEvent>("NewtonSetBodyLeaveWorldEvent", kProcedure, kNoResult,
                                      "world: integer; functionName: string",
                                      "Names the user function run when a body leaves the world."),
    Row<NewtonSetWorldSize>("NewtonSetWorldSize", kProcedure, kNoResult,
                            "world: integer; minPoint: real array (1 dim); maxPoint: real array (1 dim)",
                            "Sets the box that bounds the world."),
    Row<NewtonWorldFreezeBody>("NewtonWorldFreezeBody", kProcedure, kNoResult, "world: integer; body: integer",
                               "Freezes a body of the world."),
    Row<NewtonWorldUnfreezeBody>("NewtonWorldUnfreezeBody", kProcedure, kNoResult, "world: integer; body: integer",
                                 "Wakes a frozen body of the world."),
    Row<NewtonWorldForEachBodyDo>("NewtonWorldForEachBodyDo", kProcedure, kNoResult,
                                  "world: integer; functionName: string",
                                  "Runs the user function once for every body of the world."),
    Row<NewtonWorldForEachBodyInAABBDo>(
        "NewtonWorldForEachBodyInAABBDo", kProcedure, kNoResult,
        "world: integer; firstCorner: real array (1 dim); secondCorner: real array (1 dim); functionName: string",
        "Runs the user function once for every body in the box the two corners span."),
    Row<SetUserValue<ObjectKind::kWorld, WorldRecord>>("NewtonWorldSetUserData", kProcedure, kNoResult,
                                                       "world: integer; value: integer",
                                                       "Keeps an integer of the program's own on the world."),
    Row<GetUserValue<ObjectKind::kWorld, WorldRecord>>("NewtonWorldGetUserData", kFunction, kParamInteger,
                                                       "world: integer", "Returns the integer kept on the world."),
    Row<NewtonWorldGetVersion>("NewtonWorldGetVersion", kFunction, kParamInteger, "world: integer",
                               "Returns the physics library's version."),
    // Material groups.
    Row<NewtonMaterialGetDefaultGroupID>("NewtonMaterialGetDefaultGroupID", kFunction, kParamInteger, "world: integer",
                                         "Returns the world's default material group."),
    Row<NewtonMaterialCreateGroupID>("NewtonMaterialCreateGroupID", kFunction, kParamInteger, "world: integer",
                                     "Creates a material group and returns its id."),
    Row<NewtonMaterialDestroyAllGroupID>("NewtonMaterialDestroyAllGroupID", kProcedure, kNoResult, "world: integer",
                                         "Removes every material group of the world."),
    Row<NewtonMaterialSetDefaultSoftness>("NewtonMaterialSetDefaultSoftness", kProcedure, kNoResult,
                                          "world: integer; groupA: integer; groupB: integer; softness: real",
                                          "Sets the contact softness of a pair of groups."),
    Row<NewtonMaterialSetDefaultElasticity>("NewtonMaterialSetDefaultElasticity", kProcedure, kNoResult,
                                            "world: integer; groupA: integer; groupB: integer; elasticity: real",
                                            "Sets the elasticity of a pair of groups."),
    Row<NewtonMaterialSetDefaultCollidable>("NewtonMaterialSetDefaultCollidable", kProcedure, kNoResult,
                                            "world: integer; groupA: integer; groupB: integer; state: integer",
                                            "Sets whether a pair of groups collides."),
    Row<NewtonMaterialSetContinuousCollisionMode>("NewtonMaterialSetContinuousCollisionMode", kProcedure, kNoResult,
                                                  "world: integer; groupA: integer; groupB: integer; state: integer",
                                                  "Sets whether a pair of groups uses continuous collision."),
    Row<NewtonMaterialSetDefaultFriction>(
        "NewtonMaterialSetDefaultFriction", kProcedure, kNoResult,
        "world: integer; groupA: integer; groupB: integer; staticFriction: real; kineticFriction: real",
        "Sets the static and kinetic friction of a pair of groups."),
    // Collision shapes.
    Row<NewtonCreateNull>("NewtonCreateNull", kFunction, kParamInteger, "world: integer",
                          "Creates a shape that collides with nothing."),
    Row<NewtonCreateSphere>("NewtonCreateSphere", kFunction, kParamInteger,
                            "world: integer; radiusX: real; radiusY: real; radiusZ: real",
                            "Creates a sphere or ellipsoid centred on the body."),
    Row<NewtonCreateSphereByOffset>(
        "NewtonCreateSphereByOffset", kFunction, kParamInteger,
        "world: integer; radiusX: real; radiusY: real; radiusZ: real; offset: real array (2 dims)",
        "Creates a sphere or ellipsoid placed by an offset matrix."),
    Row<NewtonCreateBox>("NewtonCreateBox", kFunction, kParamInteger,
                         "world: integer; sizeX: real; sizeY: real; sizeZ: real", "Creates a box centred on the body."),
    Row<NewtonCreateBoxByOffset>("NewtonCreateBoxByOffset", kFunction, kParamInteger,
                                 "world: integer; sizeX: real; sizeY: real; sizeZ: real; offset: real array (2 dims)",
                                 "Creates a box placed by an offset matrix."),
    Row<NewtonReleaseCollision>("NewtonReleaseCollision", kProcedure, kNoResult, "world: integer; collision: integer",
                                "Releases the program's hold on a collision shape."),
    // Bodies.
    Row<NewtonCreateBody>("NewtonCreateBody", kFunction, kParamInteger, "world: integer; collision: integer",
                          "Creates a rigid body of the shape and returns its id."),
    Row<NewtonDestroyBody>("NewtonDestroyBody", kProcedure, kNoResult, "world: integer; body: integer",
                           "Destroys a body of the world."),
    Row<VectorForm<::NewtonBodyAddForce>>("NewtonBodyAddForce", kProcedure, kNoResult,
                                          "body: integer; force: real array (1 dim)",
                                          "Adds a force to the body's force sum."),
    Row<ComponentForm<::NewtonBodyAddForce>>("NewtonBodyAddForceXYZ", kProcedure, kNoResult,
                                             "body: integer; x: real; y: real; z: real",
                                             "Adds a force, given by its components."),
    Row<VectorForm<::NewtonBodyAddTorque>>("NewtonBodyAddTorque", kProcedure, kNoResult,
                                           "body: integer; torque: real array (1 dim)",
                                           "Adds a torque to the body's torque sum."),
    Row<ComponentForm<::NewtonBodyAddTorque>>("NewtonBodyAddTorqueXYZ", kProcedure, kNoResult,
                                              "body: integer; x: real; y: real; z: real",
                                              "Adds a torque, given by its components."),
    Row<MatrixForm<::NewtonBodySetMatrix>>("NewtonBodySetMatrix", kProcedure, kNoResult,
                                           "body: integer; matrix: real array (2 dims)",
                                           "Places the body with a 4 by 4 matrix."),
    Row<NewtonBodyGetMatrix>("NewtonBodyGetMatrix", kProcedure, kNoResult, "body: integer; matrix: real array (2 dims)",
                             "Writes the body's matrix into the array passed."),
    Row<NewtonBodyGetMatrix2>("NewtonBodyGetMatrix2", kArrayFunction, kParamReal, "body: integer",
                              "Returns the body's matrix."),
    Row<MatrixForm<::NewtonBodySetMatrixRecursive>>("NewtonBodySetMatrixRecursive", kProcedure, kNoResult,
                                                    "body: integer; matrix: real array (2 dims)",
                                                    "Places the body and the bodies jointed to it."),
    Row<NewtonBodySetMassMatrix>("NewtonBodySetMassMatrix", kProcedure, kNoResult,
                                 "body: integer; mass: real; inertiaX: real; inertiaY: real; inertiaZ: real",
                                 "Sets the body's mass and principal inertias."),
    Row<NewtonBodySetMass>("NewtonBodySetMass", kProcedure, kNoResult, "body: integer; mass: real",
                           "Sets the body's mass, with unit inertias."),
    Row<NewtonBodyGetMassMatrix>(
        "NewtonBodyGetMassMatrix", kProcedure, kNoResult,
        "body: integer; mass: by-reference real; inertiaX: by-reference real; inertiaY: by-reference real; "
        "inertiaZ: by-reference real",
        "Writes the body's mass and inertias into the four variables passed."),
    Row<NewtonBodyGetMass>("NewtonBodyGetMass", kFunction, kParamReal, "body: integer", "Returns the body's mass."),
    Row<NewtonBodySetContinuousCollisionMode>("NewtonBodySetContinuousCollisionMode", kProcedure, kNoResult,
                                              "body: integer; mode: integer",
                                              "Turns continuous collision on or off for the body."),
    Row<NewtonBodySetJointRecursiveCollision>("NewtonBodySetJointRecursiveCollision", kProcedure, kNoResult,
                                              "body: integer; state: integer",
                                              "Sets whether bodies jointed to this one collide with it."),
    Row<VectorForm<::NewtonBodySetOmega>>("NewtonBodySetOmega", kProcedure, kNoResult,
                                          "body: integer; omega: real array (1 dim)",
                                          "Sets the body's angular velocity."),
    Row<ComponentForm<::NewtonBodySetOmega>>("NewtonBodySetOmegaXYZ", kProcedure, kNoResult,
                                             "body: integer; x: real; y: real; z: real",
                                             "Sets the body's angular velocity, given by its components."),
    Row<VectorForm<::NewtonBodySetVelocity>>("NewtonBodySetVelocity", kProcedure, kNoResult,
                                             "body: integer; velocity: real array (1 dim)",
                                             "Sets the body's velocity."),
    Row<ComponentForm<::NewtonBodySetVelocity>>("NewtonBodySetVelocityXYZ", kProcedure, kNoResult,
                                                "body: integer; x: real; y: real; z: real",
                                                "Sets the body's velocity, given by its components."),
    Row<VectorForm<::NewtonBodySetForce>>("NewtonBodySetForce", kProcedure, kNoResult,
                                          "body: integer; force: real array (1 dim)", "Replaces the body's force sum."),
    Row<ComponentForm<::NewtonBodySetForce>>("NewtonBodySetForceXYZ", kProcedure, kNoResult,
                                             "body: integer; x: real; y: real; z: real",
                                             "Replaces the body's force sum, given by its components."),
    Row<VectorForm<::NewtonBodySetTorque>>("NewtonBodySetTorque", kProcedure, kNoResult,
                                           "body: integer; torque: real array (1 dim)",
                                           "Replaces the body's torque sum."),
    Row<ComponentForm<::NewtonBodySetTorque>>("NewtonBodySetTorqueXYZ", kProcedure, kNoResult,
                                              "body: integer; x: real; y: real; z: real",
                                              "Replaces the body's torque sum, given by its components."),
    Row<VectorForm<::NewtonBodySetCentreOfMass>>("NewtonBodySetCentreOfMass", kProcedure, kNoResult,
                                                 "body: integer; centre: real array (1 dim)",
                                                 "Moves the body's centre of mass, in the body's frame."),
    Row<ComponentForm<::NewtonBodySetCentreOfMass>>("NewtonBodySetCentreOfMassXYZ", kProcedure, kNoResult,
                                                    "body: integer; x: real; y: real; z: real",
                                                    "Moves the body's centre of mass, given by its components."),
    Row<NewtonBodySetLinearDamping>("NewtonBodySetLinearDamping", kProcedure, kNoResult, "body: integer; damping: real",
                                    "Sets the body's linear damping."),
    Row<VectorForm<::NewtonBodySetAngularDamping>>("NewtonBodySetAngularDamping", kProcedure, kNoResult,
                                                   "body: integer; damping: real array (1 dim)",
                                                   "Sets the body's angular damping per axis."),
    Row<ComponentForm<::NewtonBodySetAngularDamping>>("NewtonBodySetAngularDampingXYZ", kProcedure, kNoResult,
                                                      "body: integer; x: real; y: real; z: real",
                                                      "Sets the body's angular damping, given by its components."),
    Row<SetUserValue<ObjectKind::kBody, BodyRecord>>("NewtonBodySetUserData", kProcedure, kNoResult,
                                                     "body: integer; value: integer",
                                                     "Keeps an integer of the program's own on the body."),
    Row<NewtonBodyCoriolisForcesMode>("NewtonBodyCoriolisForcesMode", kProcedure, kNoResult,
                                      "body: integer; mode: integer", "Turns the body's Coriolis forces on or off."),
    Row<NewtonBodySetCollision>("NewtonBodySetCollision", kProcedure, kNoResult, "body: integer; collision: integer",
                                "Replaces the body's collision shape."),
    Row<NewtonBodySetAutoFreeze>("NewtonBodySetAutoFreeze", kProcedure, kNoResult, "body: integer; state: integer",
                                 "Sets whether the body freezes by itself when it comes to rest."),
    Row<NewtonBodySetFreezeTreshold>(
        "NewtonBodySetFreezeTreshold", kProcedure, kNoResult,
        "body: integer; speed: real; omega: real; frames: integer",
        "Sets the squared speeds below which the body freezes, and after how many frames of 1/60 s at rest."),
    // Body events.
    Row<NewtonBodySetTransformCallback>("NewtonBodySetTransformCallback", kProcedure, kNoResult,
                                        "body: integer; functionName: string",
                                        "Names the user function run when the body has moved."),
    Row<NewtonBodySetDestructorCallback>("NewtonBodySetDestructorCallback", kProcedure, kNoResult,
                                         "body: integer; functionName: string",
                                         "Names the user function run when the body is destroyed."),
    Row<NewtonBodySetAutoactiveCallback>("NewtonBodySetAutoactiveCallback", kProcedure, kNoResult,
                                         "body: integer; functionName: string",
                                         "Names the user function run when the body freezes or wakes."),
    Row<NewtonBodySetForceAndTorqueCallback>("NewtonBodySetForceAndTorqueCallback", kProcedure, kNoResult,
                                             "body: integer; functionName: string",
                                             "Names the user function that applies the body's forces each step."),
    Row<GetUserValue<ObjectKind::kBody, BodyRecord>>("NewtonBodyGetUserData", kFunction, kParamInteger, "body: integer",
                                                     "Returns the integer kept on the body."),
    Row<NewtonBodyGetWorld>("NewtonBodyGetWorld", kFunction, kParamInteger, "body: integer",
                            "Returns the id of the body's world."),
    // Callback context.
    Row<NewtonGetCallbackBody>("NewtonGetCallbackBody", kFunction, kParamInteger, "",
                               "Returns the body of the latest event."),
    Row<NewtonGetCallbackState>("NewtonGetCallbackState", kFunction, kParamInteger, "",
                                "Returns the state of the latest activation event: 0 frozen, 1 awake."),
    Row<NewtonGetCallbackMatrix>("NewtonGetCallbackMatrix", kArrayFunction, kParamReal, "",
                                 "Returns the matrix of the latest transform event, or the matrix passed since."),
};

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
