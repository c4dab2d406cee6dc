// The integer a program keeps on a world or a body: one shape for both,
// since each record holds its user value, found through the object's id.
#pragma once

#include "bindings/arguments.h"
#include "bindings/handles.h"
#include "bindings/records.h"

namespace kinetarium::script {

// object, value.
template <ObjectKind kind, typename Record>
void SetUserValue(quarvel::CallFrame&, Arguments<2> args) {
  if (HandleSlot* slot = FindSlot(args.Int(1), kind)) static_cast<Record*>(slot->record)->userValue = args.Int(2);
}

// object; 0 when the id names no object of the kind.
template <ObjectKind kind, typename Record>
void GetUserValue(quarvel::CallFrame& frame, Arguments<1> args) {
  HandleSlot* slot = FindSlot(args.Int(1), kind);
  frame.ReturnInt(slot ? static_cast<Record*>(slot->record)->userValue : 0);
}

}  // namespace kinetarium::script
