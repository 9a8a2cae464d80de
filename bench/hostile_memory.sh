#!/bin/sh
# Peak memory of the suite against kivs that write without bound: one whose
# `list` writes on stdout without end (ended at the bound), one whose `send`
# fails after 200 MB on stderr, and one whose every command writes 1.2 MB of
# 0xFF on both streams, so that all 22 cases fail with a megabyte of text
# that decodes to three times its size (each byte an ill-formed sequence of
# its own), in each report format, with the default worker count and with
# a worker per case. Uses the test-only suite built against the kiv double
# with 3-s bounds. Prints one figure per run, in KiB; the budget is 64 MiB
# (65536 KiB) each.
#
#     bench/hostile_memory.sh [BUILD_DIR]
set -eu
build=${1:-build}
bench=$(dirname "$0")
suite="$build/tests/e2e/native_kiv_hostile"
[ -x "$suite" ] || { echo "hostile_memory: build the target native_kiv_hostile first" >&2; exit 1; }
for fault in list_floods_stdout send_floods_stderr; do
    KIV_FAULT=$fault python3 "$bench/peak_memory.py" --any-status --name "hostile_${fault}_vmhwm_kib" "$suite"
done
for format in pretty terse json junit; do
    for workers in default 22; do
        threads=""
        [ "$workers" = default ] || threads="--test-threads $workers"
        # shellcheck disable=SC2086
        NATIVE_KIV_UNSTABLE=1 KIV_FAULT=every_command_writes_ill_formed python3 "$bench/peak_memory.py" --any-status \
            --name "hostile_ill_formed_${format}_${workers}_workers_vmhwm_kib" \
            "$suite" -Z unstable-options --format "$format" $threads
    done
done
