// Loading a dynamic library and finding its exported functions: the one
// place where the host differs between POSIX systems and Windows. The rest of
// the host calls these and nothing of the platform's own loader.
#pragma once

#include <string>

namespace quarvel {

// An exported function as the loader hands it out; the caller converts it to
// the function type it expects.
using LibraryFunction = void (*)();

// Loads the library with every symbol it imports bound now, so that a missing
// one is an error here and not a crash later. Returns null and sets reason
// when it cannot be loaded.
void* OpenLibrary(const std::string& path, std::string& reason);

// The function the library exports under that name, or null.
LibraryFunction FindLibraryFunction(void* library, const char* name);

void CloseLibrary(void* library);

// The folder of the running executable, ending in its separator; empty when
// it cannot be found out.
std::string ExecutableFolder();

// The file name of the Kinetarium plug-in on this platform.
extern const char* const kPluginFileName;

}  // namespace quarvel
