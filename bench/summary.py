#!/usr/bin/env python3
"""Prints the figures gathered by bench/run.sh side by side, with the ratios
and the targets they are judged by.

Reads name=value lines (other lines are ignored) from the file given.
"""
import sys

# The longest chain of pauses any case must sit through: the deferred-send
# case waits 500 ms before its deferred send and 1500 ms after it, and only
# then sends the message that wakes its listener. No run can end sooner.
FLOOR_S = 2.0


def load(path):
    figures = {}
    with open(path) as f:
        for line in f:
            name, sep, value = line.strip().partition("=")
            if sep:
                try:
                    figures[name] = float(value)
                except ValueError:
                    pass
    return figures


def verdict(ok):
    return "met" if ok else "MISSED"


def main():
    f = load(sys.argv[1])
    rows = []

    def row(label, measured, ratio="", target="", judged=""):
        rows.append((label, measured, ratio, target, judged))

    for label, key in (("whole run, default workers", "suite.default"),
                       ("whole run, --test-threads 2", "suite.threads2"),
                       ("deferred-send case alone", "suite.deferred_alone")):
        if key + ".median_s" not in f:
            continue
        median = f[key + ".median_s"]
        ratio = median / FLOOR_S
        runs = int(f[key + ".runs"])
        measured = "%.3f s median of %d (%.3f..%.3f)" % (median, runs, f[key + ".min_s"], f[key + ".max_s"])
        if key == "suite.deferred_alone":
            row(label, measured, "%.3f x floor" % ratio)
        else:
            row(label, measured, "%.3f x floor" % ratio, "<= 1.03", verdict(ratio <= 1.03))

    fixture = f["invocation.run_to_completion.median_ms"]
    bare = f["invocation.bare_spawn.median_ms"]
    n = int(f["invocation.iterations"])
    row("kiv list, run_to_completion", "%.3f ms median, %.3f mean (n=%d)" % (
        fixture, f["invocation.run_to_completion.mean_ms"], n))
    row("kiv list, bare posix_spawn", "%.3f ms median, %.3f mean (n=%d)" % (
        bare, f["invocation.bare_spawn.mean_ms"], n))
    ratio = f["invocation.ratio_median"]
    row("  run_to_completion / bare", "", "%.3f (means %.3f)" % (ratio, f["invocation.ratio_mean"]),
        "<= 1.25", verdict(ratio <= 1.25))

    python = f["python.subprocess_run.median_ms"]
    row("kiv list, Python subprocess.run", "%.3f ms median, %.3f mean (n=%d)" % (
        python, f["python.subprocess_run.mean_ms"], int(f["python.iterations"])))
    row("  Python / bare", "", "%.3f" % (python / bare))
    row("  Python / run_to_completion", "", "%.3f" % (python / fixture))

    ready = f["listener.ready.median_ms"]
    n = int(f["listener.iterations"])
    row("listener start to ready", "%.2f ms median, %.2f p90 (n=%d)" % (
        ready, f["listener.ready.p90_ms"], n), "", "< 20 ms", verdict(ready < 20))
    row("delivery: deliver start to body printed", "%.2f ms median, %.2f p90" % (
        f["listener.delivery_printed.median_ms"], f["listener.delivery_printed.p90_ms"]))
    row("delivery: deliver start to its exit", "%.2f ms median, %.2f p90" % (
        f["listener.deliver_returned.median_ms"], f["listener.deliver_returned.p90_ms"]))

    if "startup.pairs" in f:
        suite = f["startup.suite.median_ms"]
        bare_case = f["startup.bare.median_ms"]
        pairs = int(f["startup.pairs"])
        row("one case as a whole process", "%.2f ms median (n=%d)" % (suite, pairs))
        row("the same work, bare C program", "%.2f ms median (n=%d)" % (bare_case, pairs))
        ratio = f["startup.median_pair_ratio"]
        row("  whole process / bare C", "", "%.3f (of medians %.3f)" % (ratio, f["startup.ratio_of_medians"]),
            "<= 1.25", verdict(ratio <= 1.25))
    if "transcript.run.median_ms" in f:
        share = f["transcript.share_percent"]
        row("transcript: recording one kiv list run", "%.2f us median (run: %.3f ms)" % (
            f["transcript.record.median_us"], f["transcript.run.median_ms"]),
            "%.3f %% of the run" % share, "< 1 %", verdict(share < 1))
        row("transcript: recording 1 MiB on each stream", "%.2f us median" % f["transcript.record_1mib.median_us"],
            "%.3f %% of a kiv list run" % f["transcript.share_1mib_percent"])

    kib = f["memory.suite_vmhwm_kib"]
    row("peak memory of the suite (VmHWM)", "%d KiB (%.1f MiB)" % (kib, kib / 1024))

    if "deliver_rate.latency_median_ms" in f:
        row("deliver to a listener, one at a time", "%.2f ms median, %.1f per s" % (
            f["deliver_rate.latency_median_ms"], f["deliver_rate.sequential_per_s"]))
        row("deliver to a listener, %d senders" % int(f["deliver_rate.senders"]),
            "%.1f per s" % f["deliver_rate.concurrent_per_s"])
    if "unauth.listener_hwm_kib" in f:
        kib = f["unauth.listener_hwm_kib"]
        row("listener under %d unauthenticated 1 MiB frames" % int(f["unauth.connections"]),
            "%d KiB (%.1f MiB) VmHWM" % (kib, kib / 1024), "", "< 16 MiB", verdict(kib < 16 * 1024))

    header = ("figure", "measured", "ratio", "target", "")
    widths = [max(len(r[i]) for r in rows + [header]) for i in range(5)]
    for r in [header] + rows:
        print("  ".join(cell.ljust(w) for cell, w in zip(r, widths)).rstrip())
    missed = [r[0] for r in rows if r[4] == "MISSED"]
    return 1 if missed else 0


if __name__ == "__main__":
    sys.exit(main())
