#!/usr/bin/env python3
"""Latency and throughput of `kiv deliver` to a running listener.

One `kiv poll rate --setup` runs in a fresh temporary home for the whole
measurement; a reader thread drains its standard output. Then:
  - sequential: N delivers one after the other, each timed from its spawn to
    its exit (it waits for the listener's acknowledgement); the rate is N
    divided by the time all of them took;
  - concurrent: the same number of delivers from S sender threads at once;
    the rate is their number divided by the time from the first spawn to the
    last exit.
Every deliver must exit 0, every body must be printed exactly once, and the
inbox must be empty at the end (handed over, not spooled). The processor
time (user and system) that the delivers and the listener spent per
message is given too: on a busy machine it varies far less than the rates.

usage: deliver_rate.py KIV [--delivers 200] [--senders 8] [--rounds 3]
Prints name=value lines like the other benchmarks; with several rounds the
median of the rounds' figures.
"""
import argparse
import os
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time


def process_cpu_s(pid):
    """User and system time of a running process, in seconds."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def deliver(kiv, env, body):
    start = time.perf_counter()
    done = subprocess.run([kiv, "deliver", "rate", "sender"], input=body, env=env,
                          capture_output=True, timeout=60)
    elapsed = (time.perf_counter() - start) * 1000.0
    if done.returncode != 0 or b"SENT:rate" not in done.stderr:
        raise SystemExit("deliver failed: exit %d, %r" % (done.returncode, done.stderr))
    return elapsed


def one_round(kiv, delivers, senders, tag):
    home = tempfile.mkdtemp(prefix="kiv-rate-")
    env = dict(os.environ, HOME=home, USERPROFILE=home, YZK_HOME=os.path.join(home, ".yzk"))
    env.pop("KIV_SESSION_ID", None)
    os.mkdir(os.path.join(home, ".claude"))
    poll = subprocess.Popen([kiv, "poll", "rate", "--setup"], env=env,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    out = []
    reader = threading.Thread(target=lambda: out.append(poll.stdout.read()))
    try:
        if not poll.stderr.readline().startswith(b"LISTENING:"):
            raise SystemExit("the listener did not start")
        reader.start()

        listener_cpu_start = process_cpu_s(poll.pid)
        children = resource.getrusage(resource.RUSAGE_CHILDREN)
        start = time.perf_counter()
        latencies = [deliver(kiv, env, b"seq-%s-%d\n" % (tag, i)) for i in range(delivers)]
        sequential_s = time.perf_counter() - start
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        sender_cpu_ms = ((after.ru_utime + after.ru_stime) - (children.ru_utime + children.ru_stime)) * 1000 / delivers
        listener_cpu_ms = (process_cpu_s(poll.pid) - listener_cpu_start) * 1000 / delivers

        failures = []

        def sender(k):
            try:
                for i in range(k, delivers, senders):
                    deliver(kiv, env, b"par-%s-%d\n" % (tag, i))
            except BaseException as error:  # reported below
                failures.append(error)

        threads = [threading.Thread(target=sender, args=(k,)) for k in range(senders)]
        start = time.perf_counter()
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        concurrent_s = time.perf_counter() - start
        if failures:
            raise SystemExit("a concurrent deliver failed: %s" % failures[0])

        subprocess.run([kiv, "stop", "rate"], env=env, capture_output=True, timeout=60)
        poll.wait(timeout=60)
        reader.join(timeout=60)
        printed = out[0] if out else b""
        inbox = os.path.join(home, ".yzk", "kivyard", "rate", "inbox")
        spooled = len([n for n in os.listdir(inbox) if n.endswith(".msg")])
        for kind in (b"seq", b"par"):
            for i in range(delivers):
                if printed.count(b"%s-%s-%d\n" % (kind, tag, i)) != 1:
                    raise SystemExit("message %s-%d not printed exactly once" % (kind.decode(), i))
        if spooled != 0:
            raise SystemExit("%d messages were spooled instead of handed over" % spooled)
        return (statistics.median(latencies), delivers / sequential_s, delivers / concurrent_s,
                sender_cpu_ms, listener_cpu_ms)
    finally:
        if poll.poll() is None:
            poll.kill()
            poll.wait()
        shutil.rmtree(home, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("kiv")
    parser.add_argument("--delivers", type=int, default=200)
    parser.add_argument("--senders", type=int, default=8)
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()
    rounds = [one_round(args.kiv, args.delivers, args.senders, b"%d" % r) for r in range(args.rounds)]
    print("deliver_rate.delivers=%d" % args.delivers)
    print("deliver_rate.senders=%d" % args.senders)
    print("deliver_rate.rounds=%d" % args.rounds)
    print("deliver_rate.latency_median_ms=%.2f" % statistics.median(r[0] for r in rounds))
    print("deliver_rate.sequential_per_s=%.1f" % statistics.median(r[1] for r in rounds))
    print("deliver_rate.concurrent_per_s=%.1f" % statistics.median(r[2] for r in rounds))
    print("deliver_rate.sender_cpu_ms=%.3f" % statistics.median(r[3] for r in rounds))
    print("deliver_rate.listener_cpu_ms=%.3f" % statistics.median(r[4] for r in rounds))
    return 0


if __name__ == "__main__":
    sys.exit(main())
