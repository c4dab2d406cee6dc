// Marking memory that the library holds free (a destroyed body's place, a
// block kept for the next world), so that AddressSanitizer catches a use of
// it; nothing in other builds.
#pragma once

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KINETARIUM_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(KINETARIUM_ADDRESS_SANITIZER)
#include <sanitizer/asan_interface.h>
#define KINETARIUM_POISON(address, size) ASAN_POISON_MEMORY_REGION(address, size)
#define KINETARIUM_UNPOISON(address, size) ASAN_UNPOISON_MEMORY_REGION(address, size)
#else
#define KINETARIUM_POISON(address, size) ((void)(address), (void)(size))
#define KINETARIUM_UNPOISON(address, size) ((void)(address), (void)(size))
#endif
