#!/usr/bin/env bash
# Time from a clean clone to the first verdict, as a kiv project's CI pays
# it: configure the suite alone (KIV_EXECUTABLE given, our tests and
# benchmarks off), build it, and run one case through CTest. Each round
# clones the committed tree (HEAD) afresh into a temporary directory and
# builds without ccache.
#
# usage: bench/first_verdict.sh [KIV [ROUNDS [CMAKE ARGS...]]]
#   KIV     the kiv to test (default: build/kiv/kiv of this tree)
#   ROUNDS  how many clean rounds (default 3)
# Prints the seconds of each phase per round and name=value lines with the
# median total.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
kiv=${1:-$root/build/kiv/kiv}
rounds=${2:-3}
shift $(($# > 2 ? 2 : $#))
[ -x "$kiv" ] || { echo "error: no kiv at $kiv (build it first, or name one)" >&2; exit 1; }
unset CMAKE_CXX_COMPILER_LAUNCHER CCACHE_DIR

work=$(mktemp -d "${TMPDIR:-/tmp}/first-verdict-XXXXXX")
trap 'rm -rf "$work"' EXIT

now() { date +%s.%N; }
diff_s() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a - b }'; }
totals=()
cpus=()
echo "machine: $(nproc) processors, load at start: $(cut -d' ' -f1-3 /proc/loadavg)"
for round in $(seq 1 "$rounds"); do
  rm -rf "$work/src" "$work/build"
  git clone -q --no-hardlinks "$root" "$work/src"
  git -C "$work/src" checkout -q "$(git -C "$root" rev-parse HEAD)"
  t0=$(now)
  cmake -S "$work/src" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DKIV_EXECUTABLE="$kiv" -DNATIVE_KIV_TESTS=OFF -DNATIVE_KIV_BENCH=OFF "$@" >/dev/null
  t1=$(now)
  # The build's processor time too: on a shared machine the wall time says
  # more about the other load than about the build.
  cpu=$( { TIMEFORMAT='%U %S'; time cmake --build "$work/build" >/dev/null; } 2>&1 | awk '{ print $1 + $2 }')
  t2=$(now)
  ctest --test-dir "$work/build" -R '^native_setup$' --no-tests=error >/dev/null
  t3=$(now)
  total=$(diff_s $t3 $t0)
  totals+=("$total")
  cpus+=("$cpu")
  printf 'round %d: configure %.1f s, build %.1f s (%.1f s of processor time), first case %.1f s, total %.1f s (load %s)\n' \
    "$round" "$(diff_s $t1 $t0)" "$(diff_s $t2 $t1)" "$cpu" "$(diff_s $t3 $t2)" "$total" \
    "$(cut -d' ' -f1 /proc/loadavg)"
done
median=$(printf '%s\n' "${totals[@]}" | sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }')
echo "first_verdict.rounds=$rounds"
echo "first_verdict.median_s=$median"
echo "first_verdict.min_s=$(printf '%s\n' "${totals[@]}" | sort -n | head -1)"
echo "first_verdict.build_cpu_min_s=$(printf '%s\n' "${cpus[@]}" | sort -n | head -1)"
