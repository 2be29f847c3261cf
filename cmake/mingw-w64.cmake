# Shared part of the mingw-w64 toolchain files; the including file sets _triple and the processor.
set(CMAKE_SYSTEM_NAME Windows)
# The posix-threads variant of the compilers: its C++ library has std::thread.
set(CMAKE_C_COMPILER ${_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${_triple}-windres)
# WIN_DEPS_PREFIX: where scripts/windows-deps.sh installed the static zlib and libpng.
list(APPEND CMAKE_FIND_ROOT_PATH /usr/${_triple} ${WIN_DEPS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ZLIB_USE_STATIC_LIBS ON)
# No runtime DLLs beside the executable: it imports only system DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
