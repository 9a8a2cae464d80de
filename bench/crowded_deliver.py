#!/usr/bin/env python3
"""A deliver to a listener whose port is crowded with silent connections.

Each round starts `kiv poll crowd --setup --once` in a fresh temporary home,
opens the given number of connections to its loopback port that never send
anything, then times `kiv deliver crowd sender` (one-line body) from its
spawn to its exit, and checks that the listener printed the body once and
that the message was handed over rather than spooled. A round with no silent
connections is timed the same way, for comparison.

usage: crowded_deliver.py KIV [--connections 1000] [--rounds 10]
Prints name=value lines like the other benchmarks.
"""
import argparse
import json
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time


def one_round(kiv, connections):
    home = tempfile.mkdtemp(prefix="kiv-crowd-")
    env = dict(os.environ, HOME=home, USERPROFILE=home, YZK_HOME=os.path.join(home, ".yzk"))
    env.pop("KIV_SESSION_ID", None)
    os.mkdir(os.path.join(home, ".claude"))
    poll = subprocess.Popen([kiv, "poll", "crowd", "--setup", "--once"], env=env,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    silent = []
    try:
        if not poll.stderr.readline().startswith(b"LISTENING:"):
            raise SystemExit("the listener did not start")
        perch = os.path.join(home, ".yzk", "kivyard", "crowd")
        with open(os.path.join(perch, "listener.json")) as f:
            port = json.load(f)["port"]
        for _ in range(connections):
            silent.append(socket.create_connection(("127.0.0.1", port), timeout=10))
        start = time.perf_counter()
        sent = subprocess.run([kiv, "deliver", "crowd", "sender"], input=b"hello\n", env=env,
                              capture_output=True, timeout=60)
        elapsed = (time.perf_counter() - start) * 1000.0
        out, _ = poll.communicate(timeout=60)
        spooled = len(os.listdir(os.path.join(perch, "inbox")))
        if sent.returncode != 0 or out != b"hello\n__REPLY_TO__:sender\n" or spooled != 0:
            raise SystemExit("round failed: exit %d, output %r, %d spooled" % (sent.returncode, out, spooled))
        return elapsed
    finally:
        for s in silent:
            s.close()
        if poll.poll() is None:
            poll.kill()
            poll.wait()
        shutil.rmtree(home, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("kiv")
    parser.add_argument("--connections", type=int, default=1000)
    parser.add_argument("--rounds", type=int, default=10)
    args = parser.parse_args()
    for label, count in (("quiet", 0), ("crowded", args.connections)):
        samples = [one_round(args.kiv, count) for _ in range(args.rounds)]
        print("deliver_%s_connections=%d" % (label, count))
        print("deliver_%s_median_ms=%.2f" % (label, statistics.median(samples)))
        print("deliver_%s_max_ms=%.2f" % (label, max(samples)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
