#!/usr/bin/env bash
# Builds the suite and the reference kiv alone and runs the suite against
# that kiv. Extra arguments go to the suite (for example --test-threads 1).
#
# The build lives in build-suite/, apart from the build/ of scripts/test.sh:
# it leaves our tests and benchmarks out and compiles each library as one
# unit, which the two builds cannot share in one cache. Run again with
# nothing changed, it builds nothing.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-suite
# The build talks on standard error: standard output is the suite's report
# alone (a JUnit or JSON document can be redirected to a file).
"$root/scripts/deps.sh" --suite >&2
# Light optimisation and line tables only (-O1 -g1), as in the sanitizer
# builds: a run's time is the cases' fixed pauses, not the suite's code, and
# this compiles about a fifth faster than -O2; the stack traces of failure
# records need no more than line tables.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" \
  -DNATIVE_KIV_TESTS=OFF -DNATIVE_KIV_BENCH=OFF -DNATIVE_KIV_UNITY_BUILD=ON >&2
cmake --build "$build" --target native_kiv native_kiv_reference >&2
exec "$build/native_kiv" "$@"
