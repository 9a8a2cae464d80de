#!/usr/bin/env bash
# Soak: runs the built suite N times in a row, by default against the
# reference kiv, and after every run checks that nothing was left behind: no
# process carrying the run's marker variable, no home in the run's private
# temporary directory. Reports the runs that ended otherwise than expected
# (their output is kept in a log directory) and every leftover.
#
# usage: bench/soak.sh N [--stress] [--double FAULT] [--interrupt INT|TERM|HUP|QUIT]
#                        [--build DIR] [--timeout SECONDS] [--logs DIR]
#
#   --stress      keep both processors busy with stress-ng for the whole soak
#   --double F    run the suite built against the kiv double with KIV_FAULT=F;
#                 every run must then fail with status 101
#   --interrupt S send signal S once the run has a home and a kiv running,
#                 after a random further 0-1.5 s; every run must then end by S
#   --build DIR   the build directory (default: build/ in the repository)
#   --timeout T   seconds one run may take before it is ended (default 120)
#   --logs DIR    where the output of failed runs goes (default: a new
#                 directory under the temporary directory, removed when empty)
#
# Exits 0 when every run ended as expected and left nothing behind, 1 when
# not, 2 on a usage error.
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)

usage() {
    sed -n "8,21s/^# \{0,1\}//p" "$0" >&2
    exit 2
}

[[ $# -ge 1 && $1 =~ ^[1-9][0-9]*$ ]] || usage
runs=$1
shift
stress=false
fault=""
interrupt=""
build="$root/build"
limit=120
logs=""
while [[ $# -gt 0 ]]; do
    case $1 in
        --stress) stress=true ;;
        --double) [[ $# -ge 2 ]] || usage; fault=$2; shift ;;
        --interrupt)
            [[ $# -ge 2 && $2 =~ ^(INT|TERM|HUP|QUIT)$ ]] || usage
            interrupt=$2
            shift
            ;;
        --build) [[ $# -ge 2 ]] || usage; build=$2; shift ;;
        --timeout) [[ $# -ge 2 && $2 =~ ^[1-9][0-9]*$ ]] || usage; limit=$2; shift ;;
        --logs) [[ $# -ge 2 ]] || usage; logs=$2; shift ;;
        *) usage ;;
    esac
    shift
done

if [[ -n $fault ]]; then
    suite="$build/tests/double/native_kiv_double"
    expected=101
else
    suite="$build/native_kiv"
    expected=0
fi
if [[ -n $interrupt ]]; then
    expected=$((128 + $(kill -l "$interrupt")))
fi
if [[ ! -x $suite ]]; then
    echo "soak: $suite is not built" >&2
    exit 2
fi
if [[ -z $logs ]]; then
    logs=$(mktemp -d "${TMPDIR:-/tmp}/nk-soak-logs-XXXXXX")
    made_logs=true
else
    mkdir -p "$logs"
    made_logs=false
fi

stress_pid=""
run_pid=""
run_tmp=""

# Ends whatever is still ours: the run in flight (through timeout, which
# passes the signal on to the suite), the run's directory, and stress-ng.
finish() {
    if [[ -n $run_pid ]]; then
        kill -TERM "$run_pid" 2>/dev/null
        wait "$run_pid" 2>/dev/null
    fi
    [[ -n $run_tmp ]] && rm -rf "$run_tmp"
    if [[ -n $stress_pid ]]; then
        kill -TERM "$stress_pid" 2>/dev/null
        wait "$stress_pid" 2>/dev/null
        for pid in $(marked_pids "NK_SOAK_STRESS=$$"); do kill -KILL "$pid" 2>/dev/null; done
    fi
    if $made_logs; then rmdir "$logs" 2>/dev/null; fi
}
trap finish EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Pids of running (not zombie) processes whose environment holds $1.
marked_pids() {
    local file pid state
    for file in $(grep -lzxF -- "$1" /proc/[0-9]*/environ 2>/dev/null); do
        pid=${file#/proc/}
        pid=${pid%/environ}
        state=$(sed -n 's/^State:[[:space:]]*\(.\).*/\1/p' "/proc/$pid/status" 2>/dev/null)
        [[ -n $state && $state != Z ]] && echo "$pid"
    done
}

has_home() { compgen -G "$1/native_kiv-*" >/dev/null; }

# True once a kiv (or the double) carrying the marker is running.
kiv_running() {
    local pid comm
    for pid in $(marked_pids "$1"); do
        comm=$(cat "/proc/$pid/comm" 2>/dev/null)
        [[ $comm == kiv || $comm == kiv_double ]] && return 0
    done
    return 1
}

seconds() { printf '%d.%02d' $(($1 / 1000)) $(($1 % 1000 / 10)); }

if $stress; then
    NK_SOAK_STRESS=$$ stress-ng --cpu 2 --quiet &
    stress_pid=$!
fi

echo "soak: $runs runs of $suite" \
    "(fault: ${fault:-none}; interrupt: ${interrupt:-none}; stress: $($stress && echo 'stress-ng --cpu 2' || echo none);" \
    "expected status $expected; timeout ${limit} s)"

failed=0
leftover_runs=0
left_processes=0
left_homes=0
total_ms=0
slowest_ms=0
for ((run = 1; run <= runs; run++)); do
    run_tmp=$(mktemp -d "${TMPDIR:-/tmp}/nk-soak-XXXXXX")
    marker="NK_SOAK_MARKER=soak-$$-$run"
    log="$logs/run-$run.log"
    env_changes=(TMPDIR="$run_tmp" "$marker")
    [[ -n $fault ]] && env_changes+=(KIV_FAULT="$fault")
    started=$(date +%s%N)
    # --foreground: timeout passes a signal it gets, and its own on expiry,
    # to the suite alone, which must end its children itself.
    env "${env_changes[@]}" timeout --foreground -k 10 "$limit" "$suite" >"$log" 2>&1 &
    run_pid=$!
    note=""
    if [[ -n $interrupt ]]; then
        mid_run=false
        while kill -0 "$run_pid" 2>/dev/null; do
            if has_home "$run_tmp" && kiv_running "$marker"; then
                mid_run=true
                break
            fi
            sleep 0.01
        done
        if $mid_run; then
            delay=$((RANDOM % 1500))
            sleep "$(seconds "$delay")"
            kill -"$interrupt" "$run_pid" 2>/dev/null
            note=" (SIG$interrupt after $(seconds "$delay") s)"
        else
            note=" (ended before it had a home and a kiv running)"
        fi
    fi
    wait "$run_pid"
    status=$?
    run_pid=""
    elapsed_ms=$((($(date +%s%N) - started) / 1000000))
    total_ms=$((total_ms + elapsed_ms))
    ((elapsed_ms > slowest_ms)) && slowest_ms=$elapsed_ms

    # Everything of the run has ended by now; whatever still carries its
    # marker, or still sits in its temporary directory, was left behind.
    pids=$(marked_pids "$marker" | tr '\n' ' ')
    homes=$(find "$run_tmp" -mindepth 1 -maxdepth 1 -name 'native_kiv-*' -printf '%f ')
    verdict=ok
    if [[ $status -ne $expected ]]; then
        verdict="FAILED: status $status, expected $expected"
        [[ $status -eq 124 || $status -eq 137 ]] && verdict+=" (timed out)"
        failed=$((failed + 1))
    fi
    if [[ -n $pids || -n $homes ]]; then
        left="LEFT: processes [${pids% }] homes [${homes% }]"
        if [[ $verdict == ok ]]; then verdict=$left; else verdict+="; $left"; fi
        leftover_runs=$((leftover_runs + 1))
        left_processes=$((left_processes + $(wc -w <<<"$pids")))
        left_homes=$((left_homes + $(wc -w <<<"$homes")))
        for pid in $pids; do
            echo "leftover $pid: $(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null)" >>"$log"
            kill -KILL "$pid" 2>/dev/null
        done
    fi
    if [[ $verdict != ok ]]; then
        echo "status: $status, expected: $expected$note" >>"$log"
    else
        rm -f "$log"
    fi
    rm -rf "$run_tmp"
    run_tmp=""
    echo "run $run/$runs: $verdict, $(seconds "$elapsed_ms") s$note"
done

echo
echo "runs: $runs"
echo "failed runs: $failed"
echo "runs with leftovers: $leftover_runs (kiv processes: $left_processes, homes: $left_homes)"
echo "run time: mean $(seconds $((total_ms / runs))) s, slowest $(seconds "$slowest_ms") s"
if ((failed + leftover_runs > 0)); then
    echo "logs of failed runs: $logs"
    exit 1
fi
exit 0
