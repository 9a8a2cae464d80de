#!/usr/bin/env bash
# A flake hunt: runs each stage's tests of the test command N times over, in
# a shuffled order, with K busy loops beside them, and prints per stage how
# many test runs there were, how many failed and which tests failed. A test
# that fails here fails by chance somewhere: it is a fault to fix, never one
# to retry.
#
# usage: bench/flakes.sh [-n N] [-k K] [-j J] [--build] [STAGE...]
#   -n N      runs of each test (ctest --repeat until-fail:N; default 3)
#   -k K      busy loops beside the tests (default 2)
#   -j J      tests at once (default 2, what the test presets run)
#   --build   build a stage's tree first (as scripts/test.sh builds it);
#             without it a stage whose tree is not built is skipped
#   STAGE     normal, asan, tsan, musl, windows (default: all of them)
#
# It uses the trees scripts/test.sh builds (build/, build-asan/, ...), with
# the same selection of tests as that stage, the 22 case tests included.
# Exits 1 when any test failed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=../scripts/stages.sh
source "$root/scripts/stages.sh"

runs=3 busy=2 jobs=2 build=0
stages=()
while [ $# -gt 0 ]; do
  case $1 in
    -n) runs=$2; shift 2 ;;
    -k) busy=$2; shift 2 ;;
    -j) jobs=$2; shift 2 ;;
    --build) build=1; shift ;;
    -h|--help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    -*) echo "error: unknown option $1 (see --help)" >&2; exit 2 ;;
    *) stages+=("$1"); shift ;;
  esac
done
[ ${#stages[@]} -gt 0 ] || stages=("${nk_stage_names[@]}")
for stage in "${stages[@]}"; do
  nk_stage_known "$stage" || { echo "error: unknown stage $stage (known: ${nk_stage_names[*]})" >&2; exit 2; }
done

busy_pids=()
stop_busy() {
  local pid
  for pid in "${busy_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${busy_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  busy_pids=()
}
logs=$(mktemp -d)
ctest_pid=
cleanup() {
  [ -z "$ctest_pid" ] || { kill "$ctest_pid" 2>/dev/null; wait "$ctest_pid" 2>/dev/null || true; }
  stop_busy
  [ -z "${WINEPREFIX:-}" ] || wineserver -k 2>/dev/null || true
  rm -rf "$logs"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

echo "flake hunt: each test up to $runs times, shuffled, -j $jobs, beside $busy busy loops on $(nproc) processors"
summary=()
any_failed=0
for stage in "${stages[@]}"; do
  dir=$(nk_stage_dir "$root" "$stage")
  if [ $build -eq 1 ]; then
    echo "==> building $stage in $dir" >&2
    nk_stage_build "$root" "$stage" >&2
  elif [ ! -f "$dir/CTestTestfile.cmake" ]; then
    summary+=("$(printf '%-8s not built (run scripts/test.sh or pass --build)' "$stage")")
    continue
  fi
  if [ "$stage" = windows ]; then
    export WINEPREFIX=$dir/wineprefix WINEDEBUG=-all
    wineserver -p </dev/null >/dev/null 2>&1 || true
  fi
  for ((i = 0; i < busy; i++)); do
    sh -c 'while :; do :; done' &
    busy_pids+=($!)
  done
  log=$logs/$stage.log
  start=$SECONDS
  echo "==> $stage: ctest in $dir" >&2
  status=0
  # In the background, so that an interrupt ends the hunt at once.
  mapfile -t stage_env < <(nk_stage_env "$stage")
  env "${stage_env[@]}" ctest --test-dir "$dir" -L "$(nk_stage_labels "$stage")" --no-tests=error \
    --repeat "until-fail:$runs" --schedule-random -j "$jobs" --output-on-failure >"$log" 2>&1 &
  ctest_pid=$!
  wait "$ctest_pid" || status=$?
  ctest_pid=
  stop_busy
  if [ "$stage" = windows ]; then
    wineserver -k 2>/dev/null || true
    unset WINEPREFIX
  fi
  took=$((SECONDS - start))
  # Each run of a test is one line "[N/M] Test #I: NAME ... Passed|Failed|...".
  result='^ *([0-9]+/[0-9]+ )?Test +#[0-9]+: '
  total=$(grep -cE "$result" "$log" || true)
  # A skipped test (one this build cannot run) is no failure.
  failed_runs=$(grep -E "$result" "$log" | grep -cvE '( Passed|\*\*\*Skipped) +[0-9.]+ sec$' || true)
  failed_names=$(sed -n '/^The following tests FAILED:/,/^Errors while running/p' "$log" |
    sed -n 's/^[[:space:]]*[0-9]* - \(.*\) (.*)$/\1/p' | sort -u | tr '\n' ' ')
  if [ "$status" -ne 0 ] && [ "$failed_runs" -eq 0 ]; then
    # ctest itself failed (no test found, a build missing): show why.
    tail -n 20 "$log" >&2
    failed_names="(ctest exited with $status)"
    failed_runs=1
  fi
  [ "$failed_runs" -eq 0 ] || { any_failed=1; cp "$log" "$root/flakes-$stage.log"; }
  summary+=("$(printf '%-8s %5d runs, %3d failed, %4d:%02d  %s' "$stage" "$total" "$failed_runs" \
    $((took / 60)) $((took % 60)) "$failed_names")")
done

echo
printf 'stage     runs     failed    time   failed tests\n'
printf '%s\n' "${summary[@]}"
[ $any_failed -eq 0 ] || echo "(the whole ctest output of a stage with failures is in flakes-STAGE.log)"
exit $any_failed
