// How the library's two entry points are exported, the one thing about them
// that differs between platforms: undecorated C names with the platform's
// default calling convention either way.
#pragma once

#if defined(_WIN32)
#define KINETARIUM_EXPORT extern "C" __declspec(dllexport)
#else
#define KINETARIUM_EXPORT extern "C" __attribute__((visibility("default")))
#endif
