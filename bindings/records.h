// The records the plug-in keeps beside each world and body, attached as the
// object's physics user data, and the pool the body records come from.
#pragma once

#include <cstdint>

namespace kinetarium {

struct WorldRecord {
  std::int32_t userValue;
  std::int32_t leaveWorldHandler;
  std::int32_t forEachHandler;
  std::int32_t boxIterationHandler;
};

struct BodyRecord {
  std::int32_t userValue;
  std::int32_t transformHandler;
  std::int32_t destructorHandler;
  std::int32_t activationHandler;
  std::int32_t forceAndTorqueHandler;
  // The body's id as BASIC sees it, so that an event finds it without a search.
  std::int32_t id;
};

// Body records come from blocks of many, so that creating a body allocates
// only once per block; a returned record goes back to the pool. A new
// record is all zero.
BodyRecord* NewBodyRecord();
void DeleteBodyRecord(BodyRecord* record);
// Frees the pool's blocks, whatever they hold.
void FreeBodyRecordPool();

}  // namespace kinetarium
