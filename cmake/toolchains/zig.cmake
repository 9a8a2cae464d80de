# Cross-compiles with Zig's clang (zig cc / zig c++) for the target that the
# cache variable NK_ZIG_TARGET names, in Zig's spelling:
#   aarch64-macos.13.3, x86_64-macos.13.3  macOS 13.3 or later (the first
#                                          whose libc++ has std::to_chars for
#                                          double); linked against libSystem
#                                          alone, libc++ linked in
#   x86_64-linux-musl                      Linux with musl, linked statically
# Zig brings the C library and libc++ of every target, so nothing of this
# machine's own libraries is used. scripts/deps.sh --zig installs Zig 0.11.0
# into build-tools/zig/ (the scripts in zig/ find it there).
set(NK_ZIG_TARGET "" CACHE STRING "Zig's target triple: aarch64-macos.13.3, x86_64-macos.13.3 or x86_64-linux-musl")
if(NK_ZIG_TARGET MATCHES "^(aarch64|x86_64)-macos(\\.[0-9.]+)?$")
  set(CMAKE_SYSTEM_NAME Darwin)
  set(CMAKE_SYSTEM_PROCESSOR ${CMAKE_MATCH_1})
  if(CMAKE_SYSTEM_PROCESSOR STREQUAL "aarch64")
    set(CMAKE_SYSTEM_PROCESSOR arm64)
  endif()
  # The deployment target is part of Zig's triple; CMake adds no flag of
  # its own for it, nor an SDK path (Zig brings the SDK's headers).
  set(CMAKE_OSX_DEPLOYMENT_TARGET "" CACHE STRING "" FORCE)
  set(CMAKE_OSX_SYSROOT "" CACHE PATH "" FORCE)
  set(CMAKE_OSX_ARCHITECTURES "" CACHE STRING "" FORCE)
elseif(NK_ZIG_TARGET MATCHES "^(x86_64|aarch64)-linux-musl$")
  set(CMAKE_SYSTEM_NAME Linux)
  set(CMAKE_SYSTEM_PROCESSOR ${CMAKE_MATCH_1})
  # Every program, the tests included, is linked statically: this machine
  # has no dynamic loader of musl's, and so they run here as they are.
  set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
else()
  message(FATAL_ERROR "NK_ZIG_TARGET must name one of aarch64-macos.13.3, x86_64-macos.13.3, "
                      "x86_64-linux-musl; got \"${NK_ZIG_TARGET}\"")
endif()
# Compilations that CMake tries while configuring read this file again.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES NK_ZIG_TARGET)

set(CMAKE_C_COMPILER ${CMAKE_CURRENT_LIST_DIR}/zig/zig-cc)
set(CMAKE_CXX_COMPILER ${CMAKE_CURRENT_LIST_DIR}/zig/zig-c++)
set(CMAKE_AR ${CMAKE_CURRENT_LIST_DIR}/zig/zig-ar CACHE FILEPATH "Zig's archiver")
set(CMAKE_RANLIB ${CMAKE_CURRENT_LIST_DIR}/zig/zig-ranlib CACHE FILEPATH "Zig's ranlib")
set(CMAKE_C_COMPILER_TARGET ${NK_ZIG_TARGET})
set(CMAKE_CXX_COMPILER_TARGET ${NK_ZIG_TARGET})

# Libraries, headers and packages of this machine are never taken for the
# target's.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
