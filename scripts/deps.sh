#!/usr/bin/env bash
# Installs the Debian packages that building and testing need, when missing.
#
# usage: scripts/deps.sh [--suite] [PACKAGE...]
#   --suite  only what building the suite and the reference kiv needs
#            (scripts/run-suite.sh), not our tests' compilers and tools
set -euo pipefail

# The suite and the reference kiv: CMake, Ninja, g++ with GCC's libbacktrace
# (libgcc-12-dev) and nlohmann-json's header.
packages=(cmake ninja-build g++ libgcc-12-dev nlohmann-json3-dev)
if [ "${1:-}" = "--suite" ]; then
  shift
else
  # Our tests: clang, GoogleTest and the tools they run.
  packages+=(gcc clang libgtest-dev libgmock-dev ncurses-bin libxml2-utils jq bsdutils python3)
  # The Windows stage: MinGW-w64's g++ (posix threads), Wine to run what it
  # builds, and GoogleTest's sources to build it for Windows.
  packages+=(g++-mingw-w64-x86-64-posix wine64 wine googletest)
fi
packages+=("$@")

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}" >&2
  sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}" >/dev/null
fi
