#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer with leak
# detection, UndefinedBehaviorSanitizer) and runs each for a bounded time on
# a copy of its seed corpus. Exits non-zero, naming the targets, when any of
# them crashes, leaks, hangs or breaks a property.
#
# usage: tests/fuzz/run.sh [SECONDS_PER_TARGET]     (default 30)
# NATIVE_KIV_FUZZ_BUILD_DIR: build directory (default <repo>/build-fuzz)
# NATIVE_KIV_FUZZ_JOBS: parallel compile jobs (default 2)
# Installs clang and libfuzzer-14-dev first when they are missing.
set -euo pipefail

seconds=${1:-30}
if ! [[ $seconds =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: $0 [SECONDS_PER_TARGET]  (a positive whole number, default 30)" >&2
  exit 2
fi

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${NATIVE_KIV_FUZZ_BUILD_DIR:-$root/build-fuzz}
jobs=${NATIVE_KIV_FUZZ_JOBS:-2}
"$root/scripts/deps.sh" clang libfuzzer-14-dev
targets=(options_fuzz terminfo_fuzz terminfo_params_fuzz lossy_text_fuzz json_escape_fuzz cdata_fuzz
  kiv_frame_fuzz kiv_message_file_fuzz kiv_id_fuzz kiv_handshake_fuzz)

# A build directory set up for another compiler cannot be switched to clang.
if [ -f "$build/CMakeCache.txt" ] && ! grep -q '^CMAKE_CXX_COMPILER:[A-Z]*=.*clang' "$build/CMakeCache.txt"; then
  echo "error: $build was configured with another compiler; remove it or set NATIVE_KIV_FUZZ_BUILD_DIR" >&2
  exit 2
fi
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNATIVE_KIV_TESTS=ON -DNATIVE_KIV_FUZZ=ON >/dev/null
ninja -C "$build" -j"$jobs" "${targets[@]}"

# Inputs the fuzzer finds go into a scratch copy, never into the
# repository's seed corpus; crash, leak and timeout inputs are kept under
# the build directory for reproduction.
scratch=$(mktemp -d "${TMPDIR:-/tmp}/nk-fuzz.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
trap 'exit 130' INT TERM
artifacts="$build/fuzz-artifacts"
mkdir -p "$artifacts"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:allocator_may_return_null=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"

failed=()
for target in "${targets[@]}"; do
  corpus="$scratch/$target"
  mkdir -p "$corpus" "$artifacts/$target"
  cp "$here/corpus/$target/"* "$corpus/"
  dict=()
  [ -f "$here/$target.dict" ] && dict=(-dict="$here/$target.dict")
  log="$artifacts/$target.log"
  echo "fuzzing $target for ${seconds}s (log: $log)"
  status=0
  "$build/tests/fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -detect_leaks=1 -print_final_stats=1 -artifact_prefix="$artifacts/$target/" \
    "${dict[@]}" "$corpus" >"$log" 2>&1 || status=$?
  if [ "$status" -ne 0 ]; then
    echo "FAILED: $target (exit status $status); last lines of its log:" >&2
    tail -n 40 "$log" >&2
    failed+=("$target")
  else
    grep -E '^stat::number_of_executed_units' "$log" | sed "s/^/  $target /" || true
  fi
done

if [ ${#failed[@]} -ne 0 ]; then
  echo "fuzzing failed: ${failed[*]} (inputs under $artifacts)" >&2
  exit 1
fi
echo "fuzzing passed: ${targets[*]}"
