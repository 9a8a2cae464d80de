#!/usr/bin/env python3
"""Peak memory of a kiv listener flooded with unauthenticated first frames.

Starts `kiv poll flood --setup` in a fresh temporary home (its wait for
authentication raised to 10 s, so that no connection is dropped for being
slow), opens the given number of connections to its port and has each send
a frame header announcing 1 MiB followed by 1 MiB of bytes, as fast as the
listener takes them. Then reads the listener's VmHWM (peak resident set)
from /proc and checks that a real deliver still gets through.

usage: unauth_memory.py KIV [--connections 140] [--frame-bytes 1048576]
Prints name=value lines like the other benchmarks.
"""
import argparse
import os
import selectors
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time
import json


def vm_hwm_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return -1


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("kiv")
    parser.add_argument("--connections", type=int, default=140)
    parser.add_argument("--frame-bytes", type=int, default=1 << 20)
    args = parser.parse_args()

    home = tempfile.mkdtemp(prefix="kiv-flood-")
    env = dict(os.environ, HOME=home, USERPROFILE=home, YZK_HOME=os.path.join(home, ".yzk"),
               KIV_AUTH_TIMEOUT_MS="10000")
    env.pop("KIV_SESSION_ID", None)
    os.mkdir(os.path.join(home, ".claude"))
    poll = subprocess.Popen([args.kiv, "poll", "flood", "--setup"], env=env,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    sockets = []
    try:
        if not poll.stderr.readline().startswith(b"LISTENING:"):
            raise SystemExit("the listener did not start")
        with open(os.path.join(home, ".yzk", "kivyard", "flood", "listener.json")) as f:
            port = json.load(f)["port"]
        start_hwm = vm_hwm_kib(poll.pid)
        payload = struct.pack(">I", args.frame_bytes) + b"H" + b"x" * (args.frame_bytes - 1)
        selector = selectors.DefaultSelector()
        for _ in range(args.connections):
            s = socket.create_connection(("127.0.0.1", port), timeout=10)
            s.setblocking(False)
            sockets.append(s)
            selector.register(s, selectors.EVENT_WRITE, [0])
        # Write until every frame is out, the listener closed the
        # connection, or nothing moved for a second.
        quiet_since = time.monotonic()
        while selector.get_map() and time.monotonic() - quiet_since < 1.0:
            for key, _ in selector.select(timeout=0.1):
                sent = key.data
                try:
                    n = key.fileobj.send(payload[sent[0]:sent[0] + 65536])
                except (BlockingIOError, InterruptedError):
                    continue
                except OSError:
                    selector.unregister(key.fileobj)
                    continue
                sent[0] += n
                quiet_since = time.monotonic()
                if sent[0] >= len(payload):
                    selector.unregister(key.fileobj)
        peak = vm_hwm_kib(poll.pid)
        delivered = subprocess.run([args.kiv, "deliver", "flood", "me"], input=b"through\n", env=env,
                                   capture_output=True, timeout=60)
        print("unauth.connections=%d" % args.connections)
        print("unauth.frame_bytes=%d" % args.frame_bytes)
        print("unauth.listener_hwm_at_start_kib=%d" % start_hwm)
        print("unauth.listener_hwm_kib=%d" % peak)
        print("unauth.deliver_after_exit=%d" % delivered.returncode)
        return 0
    finally:
        for s in sockets:
            s.close()
        if poll.poll() is None:
            poll.kill()
            poll.wait()
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
