#!/usr/bin/env bash
# Installs the Debian packages that building and testing need, when missing.
# Further package names may be given as arguments.
set -euo pipefail

packages=(cmake ninja-build gcc g++ libgcc-12-dev clang libgtest-dev libgmock-dev nlohmann-json3-dev
          ncurses-bin libxml2-utils jq bsdutils python3)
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
