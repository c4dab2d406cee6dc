// The library loader on POSIX systems: dlopen and dlsym.
#include <dlfcn.h>
#include <unistd.h>

#include <climits>

#include "platform/quarvel/library_loader.h"

namespace quarvel {

const char* const kPluginFileName = "libKinetarium.so";

void* OpenLibrary(const std::string& path, std::string& reason) {
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    const char* text = dlerror();
    reason = text ? text : "unknown reason";
  }
  return library;
}

LibraryFunction FindLibraryFunction(void* library, const char* name) {
  return reinterpret_cast<LibraryFunction>(dlsym(library, name));
}

void CloseLibrary(void* library) { dlclose(library); }

std::string ExecutableFolder() {
  char buffer[PATH_MAX];
  ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (length <= 0) return "";
  std::string executable(buffer, static_cast<std::size_t>(length));
  return executable.substr(0, executable.rfind('/') + 1);
}

}  // namespace quarvel
