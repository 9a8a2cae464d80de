#!/usr/bin/env python3
"""Times one case as a whole process against a bare C program doing its work.

Runs `SUITE --exact native_setup --test-threads 1` (the suite started, one
case run, the process ended) and `BARE KIV` (bare_setup_case.c: the same home,
the same `kiv setup testid` spawned and checked, the home removed) in pairs,
taking turns at going first, after a few warm-up pairs. Each run is started
with posix_spawn and timed from just before the spawn to the end of waitpid;
both outputs go to /dev/null. Prints name=value lines: the median of each
side, the ratio of the medians and the median of the per-pair ratios.
"""
import argparse
import os
import statistics
import sys
import time


def timed(argv):
    start = time.perf_counter()
    with open(os.devnull, "wb") as null:
        pid = os.posix_spawn(argv[0], argv, os.environ,
                             file_actions=[(os.POSIX_SPAWN_DUP2, null.fileno(), 1),
                                           (os.POSIX_SPAWN_DUP2, null.fileno(), 2)])
        _, status = os.waitpid(pid, 0)
    elapsed = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit("startup: %s exited with %d" % (" ".join(argv), os.waitstatus_to_exitcode(status)))
    return elapsed * 1000.0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--pairs", type=int, default=200)
    parser.add_argument("--warmup", type=int, default=10)
    parser.add_argument("suite", help="the suite executable, bound to KIV")
    parser.add_argument("kiv", help="the kiv the suite was built against")
    parser.add_argument("bare", help="bare_setup_case, compiled")
    args = parser.parse_args()

    suite = [args.suite, "--exact", "native_setup", "--test-threads", "1"]
    bare = [args.bare, args.kiv]
    suite_ms, bare_ms, ratios = [], [], []
    for i in range(args.warmup + args.pairs):
        if i % 2 == 0:
            s, b = timed(suite), timed(bare)
        else:
            b, s = timed(bare), timed(suite)
        if i >= args.warmup:
            suite_ms.append(s)
            bare_ms.append(b)
            ratios.append(s / b)

    print("startup.pairs=%d" % args.pairs)
    print("startup.suite.median_ms=%.3f" % statistics.median(suite_ms))
    print("startup.bare.median_ms=%.3f" % statistics.median(bare_ms))
    print("startup.ratio_of_medians=%.3f" % (statistics.median(suite_ms) / statistics.median(bare_ms)))
    print("startup.median_pair_ratio=%.3f" % statistics.median(ratios))


if __name__ == "__main__":
    main()
