#!/usr/bin/env bash
# Builds the suite, the reference kiv and the benchmark programs as a Release
# build in build-bench/, then measures everything in one go and prints the
# figures side by side. Takes about two minutes after the build. Exits 1 when a
# target is missed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-bench"
bench="$root/bench"

suite_repeats=5
invocation_iterations=300
listener_iterations=40
startup_pairs=200

"$root/scripts/deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNATIVE_KIV_TESTS=OFF >/dev/null
cmake --build "$build" --target native_kiv native_kiv_reference bench_invocation bench_listener bench_transcript >/dev/null

figures=$(mktemp)
trap 'rm -f "$figures"' EXIT

echo "machine: $(nproc) processors, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')"
echo "build:   Release ($(c++ --version | head -1)), $build"
echo "load at start: $(cut -d' ' -f1-3 /proc/loadavg)"
echo

suite="$build/native_kiv"
python3 "$bench/suite_run.py" --repeat "$suite_repeats" --label default "$suite" >>"$figures"
python3 "$bench/suite_run.py" --repeat "$suite_repeats" --label threads2 "$suite" --test-threads 2 >>"$figures"
python3 "$bench/suite_run.py" --repeat 3 --label deferred_alone \
  "$suite" --exact deferred_send_does_not_wake_idle_poll >>"$figures"
python3 "$bench/peak_memory.py" "$suite" >>"$figures"
"$build/bench/bench_invocation" --iterations "$invocation_iterations" >>"$figures"
python3 "$bench/python_peer.py" "$build/kiv/kiv" --iterations "$invocation_iterations" >>"$figures"
"$build/bench/bench_listener" --iterations "$listener_iterations" >>"$figures"
cc -O2 -o "$build/bench/bare_setup_case" "$bench/bare_setup_case.c"
python3 "$bench/startup.py" --pairs "$startup_pairs" "$suite" "$build/kiv/kiv" "$build/bench/bare_setup_case" >>"$figures"
"$build/bench/bench_transcript" --iterations "$invocation_iterations" >>"$figures"
python3 "$bench/deliver_rate.py" "$build/kiv/kiv" >>"$figures"
python3 "$bench/unauth_memory.py" "$build/kiv/kiv" >>"$figures"

status=0
python3 "$bench/summary.py" "$figures" || status=$?
echo
echo "load at end: $(cut -d' ' -f1-3 /proc/loadavg)"
exit "$status"
