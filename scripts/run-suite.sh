#!/usr/bin/env bash
# Builds everything and runs the suite against the bundled reference kiv.
# Extra arguments go to the suite (for example --test-threads 1).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh"
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build" --target native_kiv native_kiv_reference
exec "$root/build/native_kiv" "$@"
