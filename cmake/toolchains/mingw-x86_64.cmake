# Cross build for 64-bit Windows with Debian's MinGW-w64 (x86-64).
set(MINGW_TRIPLET x86_64-w64-mingw32)
set(MINGW_ARCHITECTURE_FLAGS "")
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
