// The trampolines. The event path is fixed and short: one user-data look-up,
// one field read, at most one host call, and no allocation.
#include "events/trampolines.h"

#include <cstdint>
#include <cstring>

#include "bindings/records.h"
#include "events/context.h"

namespace kinetarium {

namespace {

// A body event: note the body and the event's own data, then run the
// handler in the body's field. A body without a record of ours is ignored.
template <std::int32_t BodyRecord::*field, typename Note>
void RaiseBodyEvent(const NewtonBody* body, Note note) {
  auto* record = static_cast<const BodyRecord*>(::NewtonBodyGetUserData(body));
  if (!record) return;
  pluginState.callbackBody = record->id;
  note();
  RunHandler(record->*field);
}

// A world event: note the body, then run the handler in the field of the
// body's own world.
template <std::int32_t WorldRecord::*field>
void RaiseWorldEvent(const NewtonBody* body) {
  auto* bodyRecord = static_cast<const BodyRecord*>(::NewtonBodyGetUserData(body));
  if (!bodyRecord) return;
  pluginState.callbackBody = bodyRecord->id;
  auto* worldRecord = static_cast<const WorldRecord*>(::NewtonWorldGetUserData(::NewtonBodyGetWorld(body)));
  if (worldRecord) RunHandler(worldRecord->*field);
}

constexpr auto kNothingToNote = [] {};

}  // namespace

void LeaveWorldTrampoline(const NewtonBody* body) { RaiseWorldEvent<&WorldRecord::leaveWorldHandler>(body); }
void ForEachTrampoline(const NewtonBody* body) { RaiseWorldEvent<&WorldRecord::forEachHandler>(body); }
void BoxIterationTrampoline(const NewtonBody* body) { RaiseWorldEvent<&WorldRecord::boxIterationHandler>(body); }

void TransformTrampoline(const NewtonBody* body, const dFloat* matrix) {
  RaiseBodyEvent<&BodyRecord::transformHandler>(
      body, [matrix] { std::memcpy(pluginState.scratchMatrix, matrix, sizeof pluginState.scratchMatrix); });
}

void DestructorTrampoline(const NewtonBody* body) {
  RaiseBodyEvent<&BodyRecord::destructorHandler>(body, kNothingToNote);
}

void ActivationTrampoline(const NewtonBody* body, unsigned state) {
  RaiseBodyEvent<&BodyRecord::activationHandler>(
      body, [state] { pluginState.callbackState = static_cast<std::int32_t>(state); });
}

void ForceAndTorqueTrampoline(const NewtonBody* body) {
  RaiseBodyEvent<&BodyRecord::forceAndTorqueHandler>(body, kNothingToNote);
}

}  // namespace kinetarium
