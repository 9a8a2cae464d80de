#!/usr/bin/env python3
"""Times whole runs of the suite executable.

Runs the suite executable with its arguments REPEAT times, one after the other, with
its report sent to a pipe that is read to its end, and prints the wall time
of each run from start to exit, summarised as name=value lines. A run that
does not pass (exit status other than 0) stops the benchmark.
"""
import argparse
import statistics
import subprocess
import sys
import time


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--label", required=True, help="name under which the figures are printed")
    parser.add_argument("command", nargs=argparse.REMAINDER,
                        help="the suite executable and its arguments, after the options")
    args = parser.parse_args()
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    if not command:
        parser.error("name the suite executable")

    times = []
    for _ in range(args.repeat):
        start = time.perf_counter()
        done = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True)
        times.append(time.perf_counter() - start)
        if done.returncode != 0:
            sys.stderr.write(done.stdout.decode(errors="replace") + done.stderr.decode(errors="replace"))
            sys.exit("suite_run: %s exited %d" % (command[0], done.returncode))

    name = "suite." + args.label
    print("%s.runs=%d" % (name, len(times)))
    print("%s.median_s=%.4f" % (name, statistics.median(times)))
    print("%s.mean_s=%.4f" % (name, statistics.fmean(times)))
    print("%s.min_s=%.4f" % (name, min(times)))
    print("%s.max_s=%.4f" % (name, max(times)))


if __name__ == "__main__":
    main()
