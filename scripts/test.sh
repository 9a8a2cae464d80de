#!/usr/bin/env bash
# Builds everything and runs the project's own tests: first a normal build;
# then a kiv project that takes the suite in as a subproject, built as a kiv
# project's Release CI builds it (-O3, one unit per library) with warnings as
# errors, and its CTest run of the 22 cases; then the suite and the kiv
# doubles built with the plain POSIX process calls only (as on macOS and BSD)
# and run against the doubles that misbehave as processes, so that build
# cannot rot; then the tests and one full suite run under AddressSanitizer
# with UndefinedBehaviorSanitizer; then, under ThreadSanitizer, the tests of
# what runs threads (the run loop, the output capture, the fixtures) and of
# whole suite runs, and one full suite run. Each sanitizer build is a preset
# of CMakePresets.json (asan, tsan), so `cmake --preset asan` configures what
# this script builds there. The builds after the first compile each library
# as one unit. --quick runs the normal build and the kiv project only.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
quick=0
[ "${1:-}" = "--quick" ] && quick=1
"$root/scripts/deps.sh"
cd "$root"

# configure_and_test PRESET [DIR [CMAKE ARGS...]]: build everything with the
# preset (in its own directory unless DIR is given, with any further cache
# settings), run one default run of its suite against its reference kiv,
# then its tests.
configure_and_test() {
  local preset=$1
  local dir=${2:-}
  shift
  [ $# -gt 0 ] && shift
  if [ -z "$dir" ]; then
    dir=$root/build
    [ "$preset" = normal ] || dir=$root/build-$preset
  fi
  echo "==> build $dir" >&2
  cmake --preset "$preset" -B "$dir" "$@" >/dev/null
  cmake --build "$dir"
  echo "==> suite run in $dir" >&2
  "$dir/native_kiv"
  echo "==> tests in $dir" >&2
  ctest --preset "$preset" --test-dir "$dir"
}

# A kiv project with a kiv target of its own that adds this repository with
# add_subdirectory: it builds only the suite (and its kiv, a wrapper around
# the reference kiv built above), and CTest runs the 22 cases. It builds as
# a kiv project's Release CI does (-O3, one unit per library), with warnings
# as errors: the suite must build under a consumer's -Wall -Wextra -Werror.
consumer_project() {
  local dir=$root/build-consumer
  echo "==> consumer project in $dir (-O3, warnings as errors)" >&2
  cmake -S "$root/tests/consumer" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_CXX_FLAGS_RELEASE="-O3 -DNDEBUG" -DCMAKE_CXX_FLAGS="-Wall -Wextra -Werror" \
    -DREFERENCE_KIV="$root/build/kiv/kiv" >/dev/null
  cmake --build "$dir"
  # Its prefix, label and properties reach every case test.
  local listed
  listed=$(ctest --test-dir "$dir" --show-only=json-v1 -L '^native_kiv$' | jq '[.tests[]
    | select((.name | startswith("kiv.native_") or startswith("kiv.deferred_"))
      and (.properties[] | select(.name == "LABELS") | .value | index("acceptance"))
      and (.properties[] | select(.name == "TIMEOUT") | .value == 240)
      and (.properties[] | select(.name == "ENVIRONMENT") | .value | index("KIV_CONSUMER=1")))] | length')
  if [ "$listed" -ne 22 ]; then
    echo "error: the consumer project registered $listed cases with its prefix and properties, not 22" >&2
    exit 1
  fi
  ctest --test-dir "$dir" -L '^native_kiv$' --no-tests=error --output-on-failure -j2
}

# Line tables only (-g1), as in the sanitizer builds: the stack traces of
# failure records need no more, and the build compiles about a fifth faster.
configure_and_test normal "$root/build" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG"
consumer_project
[ $quick -eq 1 ] && exit 0

# A debug build: it compiles fastest, and keeps the assertions on.
echo "==> plain POSIX build in $root/build-posix, against the misbehaving doubles" >&2
cmake -S "$root" -B "$root/build-posix" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DNATIVE_KIV_POSIX_FALLBACK=ON -DNATIVE_KIV_BENCH=OFF -DNATIVE_KIV_UNITY_BUILD=ON >/dev/null
cmake --build "$root/build-posix" --target e2e_hostile_test e2e_evidence_test fixtures_file_lock_test fixtures_keep_folder_test
"$root/build-posix/tests/e2e/e2e_hostile_test"
"$root/build-posix/tests/e2e/e2e_evidence_test"
"$root/build-posix/tests/fixtures/fixtures_file_lock_test"
"$root/build-posix/tests/fixtures/fixtures_keep_folder_test"

# The sanitizer options of the test presets, for the suite runs too.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
configure_and_test asan

# The reference kiv runs no threads; the run control and the fixtures do.
threaded=(runner_run runner_case fixtures e2e)
echo "==> build $root/build-tsan: what runs threads" >&2
cmake --preset tsan >/dev/null
cmake --build "$root/build-tsan" --target native_kiv "${threaded[@]/#/nk_tests_}"
echo "==> suite run in $root/build-tsan" >&2
"$root/build-tsan/native_kiv"
echo "==> tests of what runs threads in $root/build-tsan" >&2
labels=$(IFS='|'; echo "${threaded[*]}")
ctest --preset tsan -L "^($labels)\$"
