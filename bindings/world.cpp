// World functions: creating, stepping, setting up and destroying a world.
#include <cstdint>
#include <limits>
#include <memory>

#include "bindings/arguments.h"
#include "bindings/handlers.h"
#include "bindings/handles.h"
#include "bindings/records.h"
#include "recorder/recorder.h"

namespace kinetarium::script {
namespace {

// A world whose destruction is not already running.
NewtonWorld* FindWorldToDestroy(std::int32_t id) {
  HandleSlot* slot = FindSlot(id, ObjectKind::kWorld);
  return slot && !slot->dying ? static_cast<NewtonWorld*>(slot->object) : nullptr;
}

// The shape shared by the settings that take a world and one integer.
template <void (*apply)(const NewtonWorld*, int)>
void WorldSetting(CallFrame&, Arguments<2> args) {
  if (NewtonWorld* world = FindWorld(args.Int(1))) apply(world, args.Int(2));
}

// The shape shared by the calls that take a world and one of its bodies.
template <void (*apply)(const NewtonWorld*, const NewtonBody*)>
void WorldBodyCall(CallFrame&, Arguments<2> args) {
  std::int32_t worldId = args.Int(1);
  NewtonWorld* world = FindWorld(worldId);
  NewtonBody* body = FindBodyOf(worldId, args.Int(2));
  if (world && body) apply(world, body);
}

}  // namespace

void NewtonCreate(CallFrame& frame, Arguments<0> /*args*/) {
  // The record first: memory that runs out for it leaves no world behind.
  auto owned = std::make_unique<WorldRecord>();
  NewtonWorld* world = ::NewtonCreate(nullptr, nullptr);
  if (!world) return frame.ReturnInt(0);
  WorldRecord* record = owned.release();
  ::NewtonWorldSetUserData(world, record);
  std::int32_t id = IssueId(ObjectKind::kWorld, world, record, 0);
  if (!id) {
    ::NewtonDestroy(world);
    delete record;
  }
  recorder::OnWorldCreated(id);
  frame.ReturnInt(id);
}

namespace {

// Destroys the world and withdraws it with everything it held.
void DestroyWorld(std::int32_t id, NewtonWorld* world) {
  // A destructor handler that destroys this world again finds it dying and
  // does nothing; the records stay valid until the library has returned.
  FindSlot(id, ObjectKind::kWorld)->dying = true;
  recorder::OnWorldDestroying(id);
  ::NewtonDestroy(world);
  WithdrawMembers(id, std::numeric_limits<std::uint64_t>::max(), true);
  WithdrawId(id);
}

}  // namespace

void NewtonDestroy(CallFrame&, Arguments<1> args) {
  std::int32_t id = args.Int(1);
  if (NewtonWorld* world = FindWorldToDestroy(id)) DestroyWorld(id, world);
}

void NewtonDestroyAllBodies(CallFrame&, Arguments<1> args) {
  std::int32_t id = args.Int(1);
  NewtonWorld* world = FindWorldToDestroy(id);
  if (!world) return;
  // Bodies that destructor handlers create during the call survive it.
  std::uint64_t issuedBefore = NextSerial();
  ::NewtonDestroyAllBodies(world);
  WithdrawMembers(id, issuedBefore, false);
}

void NewtonUpdate(CallFrame&, Arguments<2> args) {
  std::int32_t id = args.Int(1);
  if (NewtonWorld* world = FindWorld(id)) recorder::StepWorld(id, world, args.Real(2));
}

void NewtonSetPlatformArchitecture(CallFrame& frame, Arguments<2> args) {
  WorldSetting<::NewtonSetPlatformArchitecture>(frame, args);
}
void NewtonSetSolverModel(CallFrame& frame, Arguments<2> args) { WorldSetting<::NewtonSetSolverModel>(frame, args); }
void NewtonSetFrictionModel(CallFrame& frame, Arguments<2> args) {
  WorldSetting<::NewtonSetFrictionModel>(frame, args);
}

void NewtonGetTimeStep(CallFrame& frame, Arguments<1> args) {
  NewtonWorld* world = FindWorld(args.Int(1));
  frame.ReturnReal(world ? ::NewtonGetTimeStep(world) : 0.0f);
}

void NewtonSetMinimumFrameRate(CallFrame&, Arguments<2> args) {
  if (NewtonWorld* world = FindWorld(args.Int(1))) ::NewtonSetMinimumFrameRate(world, args.Real(2));
}

void NewtonSetWorldSize(CallFrame&, Arguments<3> args) {
  NewtonWorld* world = FindWorld(args.Int(1));
  if (!world) return;
  float minPoint[3];
  float maxPoint[3];
  args.Vector(2, minPoint);
  args.Vector(3, maxPoint);
  ::NewtonSetWorldSize(world, minPoint, maxPoint);
}

void NewtonWorldFreezeBody(CallFrame& frame, Arguments<2> args) { WorldBodyCall<::NewtonWorldFreezeBody>(frame, args); }
void NewtonWorldUnfreezeBody(CallFrame& frame, Arguments<2> args) {
  WorldBodyCall<::NewtonWorldUnfreezeBody>(frame, args);
}

void NewtonWorldGetVersion(CallFrame& frame, Arguments<1> args) {
  NewtonWorld* world = FindWorld(args.Int(1));
  frame.ReturnInt(world ? ::NewtonWorldGetVersion(world) : 0);
}

}  // namespace kinetarium::script

namespace kinetarium {

void DestroyLiveWorlds() {
  ForEachLiveId(ObjectKind::kWorld, [](std::int32_t id, HandleSlot& slot) {
    if (!slot.dying) script::DestroyWorld(id, static_cast<NewtonWorld*>(slot.object));
  });
}

}  // namespace kinetarium
