#!/usr/bin/env bash
# Builds everything and runs the suite against the bundled reference kiv.
# Extra arguments go to the suite (for example --test-threads 1).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# The build talks on standard error: standard output is the suite's report
# alone (a JUnit or JSON document can be redirected to a file).
"$root/scripts/deps.sh" >&2
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build" --target native_kiv native_kiv_reference >&2
exec "$root/build/native_kiv" "$@"
