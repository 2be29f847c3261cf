set(_triple i686-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR x86)
# Doubles computed in SSE2 registers, as on every other build: the x87 unit's extended
# precision would round some heights that lie halfway between two levels the other way.
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
