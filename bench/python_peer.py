#!/usr/bin/env python3
"""The one-shot invocation of bench_invocation written as a plain Python script.

Each sample runs `kiv list` with subprocess.run in a fresh temporary home laid
out like the suite's (.claude/settings.json and .claude/LIVE_AGENT_IDS.json),
with HOME, USERPROFILE and YZK_HOME pointing into it, standard input a pipe
closed at once, standard output and standard error captured. The home is made
before the clock starts and removed after it stops; building the child's
environment is timed, as it is on the C++ side.

Prints name=value lines like the C++ benchmarks.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time


def make_home(kiv):
    home = tempfile.mkdtemp(prefix="native_kiv-")
    claude = os.path.join(home, ".claude")
    os.mkdir(claude)
    p = kiv.replace("\\", "/")
    with open(os.path.join(claude, "settings.json"), "w") as f:
        f.write('{"env":{"KIV":"%s","LIVE":"%s live"},"hooks":{}}' % (p, p))
    with open(os.path.join(claude, "LIVE_AGENT_IDS.json"), "w") as f:
        f.write('{"ids":[],"last_used":""}')
    return home


def one_call(kiv, home):
    start = time.perf_counter()
    env = dict(os.environ, HOME=home, USERPROFILE=home, YZK_HOME=os.path.join(home, ".yzk"))
    done = subprocess.run([kiv, "list"], input=b"", capture_output=True, env=env)
    elapsed = (time.perf_counter() - start) * 1000.0
    if done.returncode != 0:
        sys.exit("python_peer: kiv list exited %d: %r" % (done.returncode, done.stderr))
    return elapsed


def percentile(sorted_samples, p):
    rank = max(1, -(-len(sorted_samples) * p // 100))
    return sorted_samples[min(rank, len(sorted_samples)) - 1]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("kiv", help="absolute path of the kiv executable")
    parser.add_argument("--iterations", type=int, default=300)
    parser.add_argument("--warm-up", type=int, default=20)
    args = parser.parse_args()

    samples = []
    for i in range(args.warm_up + args.iterations):
        home = make_home(args.kiv)
        try:
            elapsed = one_call(args.kiv, home)
        finally:
            shutil.rmtree(home, ignore_errors=True)
        if i >= args.warm_up:
            samples.append(elapsed)

    samples.sort()
    print("python.iterations=%d" % args.iterations)
    print("python.subprocess_run.median_ms=%.4f" % statistics.median(samples))
    print("python.subprocess_run.mean_ms=%.4f" % statistics.fmean(samples))
    print("python.subprocess_run.p90_ms=%.4f" % percentile(samples, 90))
    print("python.subprocess_run.min_ms=%.4f" % samples[0])


if __name__ == "__main__":
    main()
