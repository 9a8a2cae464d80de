#!/usr/bin/env bash
# The suite on Windows, under Wine, beside the same figures natively: a whole
# run against the reference kiv and a run of one case, each repeated, timed
# from start to exit with the report read to its end. The native side is the
# normal build (build/, at -O2), the Windows side the mingw preset's
# (build-mingw/, cross-compiled with MinGW-w64 at -O1); both targets
# are built first. Wine's server is kept running across the Windows runs
# (one Wine prefix, below build-mingw/), as it is across the tests of the
# test command's Windows stage, and ended at the end.
#
# usage: bench/wine.sh [REPEATS]   (default 5)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bench="$root/bench"
repeats=${1:-5}
one_case=native_setup

"$root/scripts/deps.sh"
[ -f "$root/build/build.ninja" ] || cmake --preset normal >/dev/null
cmake --build "$root/build" --target native_kiv native_kiv_reference >/dev/null
cmake --preset mingw >/dev/null
cmake --build "$root/build-mingw" --target native_kiv native_kiv_reference >/dev/null

export WINEPREFIX=$root/build-mingw/wineprefix WINEDEBUG=-all
wine=$(command -v /usr/lib/wine/wine64 || command -v wine64 || command -v wine)
figures=$(mktemp)
trap 'rm -f "$figures"; wineserver -k 2>/dev/null || true' EXIT

echo "machine: $(nproc) processors, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')"
echo "wine:    $("$wine" --version 2>/dev/null || echo unknown)"
echo "load at start: $(cut -d' ' -f1-3 /proc/loadavg)"

# The server stays up between runs; the first start of a prefix (10-15 s)
# is not measured.
wineserver -p
"$wine" "$root/build-mingw/native_kiv.exe" --list >/dev/null

native="$root/build/native_kiv"
windows=("$wine" "$root/build-mingw/native_kiv.exe")
python3 "$bench/suite_run.py" --repeat "$repeats" --label native_whole "$native" >>"$figures"
python3 "$bench/suite_run.py" --repeat "$repeats" --label wine_whole "${windows[@]}" >>"$figures"
python3 "$bench/suite_run.py" --repeat "$repeats" --label native_one "$native" --exact "$one_case" >>"$figures"
python3 "$bench/suite_run.py" --repeat "$repeats" --label wine_one "${windows[@]}" --exact "$one_case" >>"$figures"
# What Wine costs before any case: the suite listing its cases.
python3 "$bench/suite_run.py" --repeat "$repeats" --label native_list "$native" --list >>"$figures"
python3 "$bench/suite_run.py" --repeat "$repeats" --label wine_list "${windows[@]}" --list >>"$figures"

python3 - "$figures" "$one_case" <<'EOF'
import sys

figures = {}
for line in open(sys.argv[1]):
    name, _, value = line.strip().partition("=")
    figures[name] = float(value)

rows = [("whole run (22 cases)", "whole"), ("one case (%s)" % sys.argv[2], "one"), ("listing, no case", "list")]
print()
print("%-28s %12s %12s %8s" % ("median of %d runs" % figures["suite.native_whole.runs"], "native", "Wine", "ratio"))
for title, label in rows:
    native = figures["suite.native_%s.median_s" % label]
    wine = figures["suite.wine_%s.median_s" % label]
    print("%-28s %10.3f s %10.3f s %7.1fx" % (title, native, wine, wine / native))
print()
for title, label in rows:
    for side in ("native", "wine"):
        key = "suite.%s_%s" % (side, label)
        print("%s: min %.3f s, max %.3f s" % (key, figures[key + ".min_s"], figures[key + ".max_s"]))
EOF
echo
echo "load at end: $(cut -d' ' -f1-3 /proc/loadavg)"
