#!/usr/bin/env bash
# Time from a clean clone to the suite's report with scripts/run-suite.sh,
# as a new user meets it: each round clones the committed tree (HEAD) afresh
# into a temporary directory and runs `bash scripts/run-suite.sh` there twice,
# report to a file. The first run configures, builds and runs the suite; the
# second, with nothing changed, must build nothing ("ninja: no work to do").
# The Debian packages are taken as installed (scripts/deps.sh --suite finds
# nothing to do); ccache is not used.
#
# usage: bench/clone_to_report.sh [ROUNDS [COMMIT]]
#   ROUNDS  how many clean rounds (default 3)
#   COMMIT  the commit to clone (default HEAD), e.g. an older one to compare
# Prints, per round, the wall and processor time (user + system of every
# process) of both runs and the load average, then name=value lines. Exits 1
# when a second run rebuilt anything.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
rounds=${1:-3}
commit=$(git -C "$root" rev-parse "${2:-HEAD}")
unset CMAKE_CXX_COMPILER_LAUNCHER CCACHE_DIR

work=$(mktemp -d "${TMPDIR:-/tmp}/clone-to-report-XXXXXX")
trap 'rm -rf "$work"' EXIT

# run_timed LOG: runs scripts/run-suite.sh in the clone and prints
# "WALL CPU STATUS", its standard error in LOG.
run_timed() {
  local log=$1 times
  times=$( { TIMEFORMAT='%R %U %S'; time (
    cd "$work/src"; status=0
    bash scripts/run-suite.sh >"$work/report.txt" 2>"$log" || status=$?
    echo "$status" >"$work/status"); } 2>&1 )
  awk '{ printf "%.1f %.1f ", $1, $2 + $3 }' <<<"$times"
  cat "$work/status"
}

walls=()
cpus=()
rebuilds=0
echo "commit: $commit"
echo "machine: $(nproc) processors, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')"
for round in $(seq 1 "$rounds"); do
  rm -rf "$work/src"
  git clone -q --no-hardlinks "$root" "$work/src"
  git -C "$work/src" checkout -q "$commit"
  load_start=$(cut -d' ' -f1-3 /proc/loadavg)
  read -r wall cpu status < <(run_timed "$work/first.log")
  load_end=$(cut -d' ' -f1-3 /proc/loadavg)
  [ "$status" -eq 0 ] || { echo "error: the first run exited with $status:" >&2; tail -20 "$work/first.log" >&2; exit 1; }
  read -r wall2 cpu2 status2 < <(run_timed "$work/second.log")
  [ "$status2" -eq 0 ] || { echo "error: the second run exited with $status2:" >&2; tail -20 "$work/second.log" >&2; exit 1; }
  rebuilt="nothing"
  grep -q '^ninja: no work to do\.$' "$work/second.log" || rebuilt="SOMETHING ($(grep -c '^\[' "$work/second.log" || true) steps)"
  walls+=("$wall")
  cpus+=("$cpu")
  printf 'round %d: clone to report %.1f s wall, %.1f s processor time (load %s at start, %s at end); second run %.1f s wall, %.1f s processor time, rebuilt %s\n' \
    "$round" "$wall" "$cpu" "$load_start" "$load_end" "$wall2" "$cpu2" "$rebuilt"
  [ "$rebuilt" = nothing ] || rebuilds=$((rebuilds + 1))
done
sorted=$(printf '%s\n' "${walls[@]}" | sort -n)
echo "clone_to_report.rounds=$rounds"
echo "clone_to_report.median_s=$(awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }' <<<"$sorted")"
echo "clone_to_report.min_s=$(head -1 <<<"$sorted")"
echo "clone_to_report.cpu_min_s=$(printf '%s\n' "${cpus[@]}" | sort -n | head -1)"
echo "clone_to_report.second_run_rebuilt=$rebuilds"
[ "$rebuilds" -eq 0 ]
