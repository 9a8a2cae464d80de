# Cross-compiles for 64-bit Windows with MinGW-w64's g++ (the posix thread
# model, for std::thread). The programs run here under Wine, which the build
# uses as CMAKE_CROSSCOMPILING_EMULATOR (set in the top CMakeLists.txt, so
# that its Wine prefix lies below the build folder).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(NK_MINGW_PREFIX x86_64-w64-mingw32)
find_program(CMAKE_C_COMPILER NAMES ${NK_MINGW_PREFIX}-gcc-posix ${NK_MINGW_PREFIX}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${NK_MINGW_PREFIX}-g++-posix ${NK_MINGW_PREFIX}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${NK_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${NK_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
