#!/usr/bin/env python3
"""Time the suite takes over homes that a kiv made hard to remove or keep.

Against the test-only suite built against the kiv double (3-s bounds):

- deep_home_DEPTH_s: a run of `native_setup` whose kiv leaves a chain of
  DEPTH directories in its home, with the usual limit of 1024 descriptors;
  the time of the whole run, whose end removes the home. Also whether the
  home is gone (deep_home_DEPTH_left, 0 or 1).
- keep_interrupted_s: a failing `native_deliver` whose home holds 200 000
  files is kept across file systems (homes in /dev/shm, the keep folder in
  the build folder); SIGTERM as soon as the copy has begun, and the time
  from the signal to the suite's end (the home is removed meanwhile).

usage: hostile_homes.py [BUILD_DIR] [--tmp DIR]
Prints name=value lines like the other benchmarks.
"""
import argparse
import os
import shutil
import signal
import subprocess
import tempfile
import time


def deep_home(suite, tmp, depth):
    homes = tempfile.mkdtemp(prefix="nk-bench-", dir=tmp)
    env = dict(os.environ, KIV_FAULT="setup_deep_chain", KIV_FAULT_DEPTH=str(depth), TMPDIR=homes)
    start = time.monotonic()
    subprocess.run(["prlimit", "--nofile=1024:1024", suite, "--exact", "native_setup"], env=env,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
    elapsed = time.monotonic() - start
    left = len(os.listdir(homes))
    subprocess.run(["rm", "-rf", homes], check=False)
    print("homes.deep_home_%d_s=%.3f" % (depth, elapsed))
    print("homes.deep_home_%d_left=%d" % (depth, left))


def keep_interrupted(suite, build):
    if not os.path.isdir("/dev/shm"):
        return
    homes = tempfile.mkdtemp(prefix="nk-bench-", dir="/dev/shm")
    keep = tempfile.mkdtemp(prefix="nk-bench-keep-", dir=build)
    env = dict(os.environ, KIV_FAULT="deliver_leaves_many_files,deliver_exit_1", TMPDIR=homes,
               NATIVE_KIV_KEEP=keep)
    run = subprocess.Popen([suite, "--exact", "native_deliver"], env=env,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    # The folder has a private name until it is whole.
    def copying():
        return any(os.path.exists(os.path.join(keep, name, "home", ".yzk")) for name in os.listdir(keep))
    deadline = time.monotonic() + 120
    while not copying() and run.poll() is None and time.monotonic() < deadline:
        time.sleep(0.001)
    start = time.monotonic()
    run.send_signal(signal.SIGTERM)
    run.wait()
    elapsed = time.monotonic() - start
    shutil.rmtree(homes, ignore_errors=True)
    shutil.rmtree(keep, ignore_errors=True)
    print("homes.keep_interrupted_s=%.3f" % elapsed)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build", nargs="?", default="build")
    parser.add_argument("--tmp", default=tempfile.gettempdir(), help="where the homes are made")
    args = parser.parse_args()
    suite = os.path.join(args.build, "tests", "e2e", "native_kiv_hostile")
    if not os.access(suite, os.X_OK):
        raise SystemExit("hostile_homes: build the target native_kiv_hostile first")
    for depth in (3000, 6000):
        deep_home(suite, args.tmp, depth)
    keep_interrupted(suite, os.path.abspath(args.build))


if __name__ == "__main__":
    main()
