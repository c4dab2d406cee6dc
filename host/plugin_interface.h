// The plug-in object that the host drives, and the two entry points by which
// the host finds it in a loaded library.
#pragma once

#include <cstdint>

#include "host/host_interfaces.h"

namespace quarvel {

// The host ends an object's life only through Release, so there is no
// virtual destructor.
class IDLL_Quarvel_Plugin {
 public:
  virtual bool RegisterFunctions(FunctionRegistry& registry) = 0;
  virtual void Release() = 0;
  virtual bool Prepare() = 0;
  virtual void HostNotice1() = 0;
  virtual void HostNotice2() = 0;
  virtual void HostNotice3() = 0;
  virtual void HostNotice4() = 0;
  // Copies the plug-in's error text, if it has one, into the host's buffer.
  virtual void CopyErrorText(char* buffer) = 0;
  virtual void HostNotice5() = 0;

 protected:
  ~IDLL_Quarvel_Plugin() = default;
};

}  // namespace quarvel

// The exported names the host looks up after loading a plug-in.
inline constexpr const char* kQuarvelQueryName = "Quarvel_Query";
inline constexpr const char* kQuarvelInitName = "Quarvel_Init";

// Fills the description (at least 12 bytes) and the version; returns the
// plug-in's interface level.
using QuarvelQueryFunction = std::int32_t (*)(char* description, std::int32_t* major, std::int32_t* minor);
// A new plug-in object, owned by the host from then on.
using QuarvelInitFunction = quarvel::IDLL_Quarvel_Plugin* (*)();
