#!/usr/bin/env bash
# Builds everything and runs the project's own tests: first a normal build,
# then the tests and one full suite run under AddressSanitizer with
# UndefinedBehaviorSanitizer, and again under ThreadSanitizer.
# In between, the suite and the kiv doubles are built with the plain POSIX
# process calls only (as on macOS and BSD) and run against the doubles that
# misbehave as processes, so that build cannot rot. --quick runs the normal
# build only.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
quick=0
[ "${1:-}" = "--quick" ] && quick=1
"$root/scripts/deps.sh"

# configure_and_test DIR [CMAKE ARGS...]: build everything in DIR, run one
# default run of its suite against its reference kiv, then its tests.
configure_and_test() {
  local dir=$1
  shift
  echo "==> build $dir" >&2
  cmake -S "$root" -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir"
  echo "==> suite run in $dir" >&2
  "$dir/native_kiv"
  echo "==> tests in $dir" >&2
  ctest --test-dir "$dir" --output-on-failure -j2
}

configure_and_test "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
[ $quick -eq 1 ] && exit 0

echo "==> plain POSIX build in $root/build-posix, against the misbehaving doubles" >&2
cmake -S "$root" -B "$root/build-posix" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DNATIVE_KIV_POSIX_FALLBACK=ON >/dev/null
cmake --build "$root/build-posix" --target e2e_hostile_test
"$root/build-posix/tests/e2e/e2e_hostile_test"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
configure_and_test "$root/build-asan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNATIVE_KIV_SANITIZE=address,undefined
configure_and_test "$root/build-tsan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNATIVE_KIV_SANITIZE=thread
