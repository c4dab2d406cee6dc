# Cross build for 32-bit Windows with Debian's MinGW-w64 (i686).
set(MINGW_TRIPLET i686-w64-mingw32)
# SSE2 arithmetic, so that single-precision results round as on x86-64 rather
# than through the x87's wider registers; float results still come back in
# the x87 register, as the platform's calling convention requires. Callers
# built by other compilers keep the stack aligned to 4 bytes only, so code
# that needs more realigns it itself.
set(MINGW_ARCHITECTURE_FLAGS "-msse2 -mfpmath=sse -mincoming-stack-boundary=2")
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
