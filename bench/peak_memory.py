#!/usr/bin/env python3
"""Peak memory of the suite process over one whole run.

The figure is the suite's VmHWM, the peak resident set that the kernel keeps
for a live process, read from /proc/PID/status every 2 ms while the suite
runs; the last value read before the suite exits is kept. The peak only
grows, so a late reading holds the whole run but its last 2 ms.

ru_maxrss from wait4 would not do: a child started with vfork or posix_spawn
runs on its parent's memory until it executes, and the kernel counts that
memory for the child, so the figure would be this script's own size or the
suite's, whichever is larger, and kiv children would count as well.
"""
import argparse
import os
import subprocess
import sys
import time


def read_vmhwm(pid):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None  # gone, or a zombie without memory


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--name", default="suite_vmhwm_kib",
                        help="name of the printed figure")
    parser.add_argument("--any-status", action="store_true",
                        help="accept any exit status (a run with failing cases)")
    parser.add_argument("command", nargs=argparse.REMAINDER,
                        help="the suite executable and its arguments")
    args = parser.parse_args()
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    if not command:
        parser.error("name the suite executable")

    child = subprocess.Popen(command, stdin=subprocess.DEVNULL,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    peak = 0
    while True:
        # Read first, then look for the exit without reaping: the last
        # reading is taken while the process still has its memory.
        value = read_vmhwm(child.pid)
        if value is not None:
            peak = max(peak, value)
        if os.waitid(os.P_PID, child.pid, os.WEXITED | os.WNOHANG | os.WNOWAIT) is not None:
            break
        time.sleep(0.002)
    if child.wait() != 0 and not args.any_status:
        sys.exit("peak_memory: %s exited %d" % (command[0], child.returncode))
    print("memory.%s=%d" % (args.name, peak))


if __name__ == "__main__":
    main()
