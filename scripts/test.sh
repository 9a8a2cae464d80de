#!/usr/bin/env bash
# Builds everything and runs the project's own tests: first a normal build;
# then a kiv project that takes the suite in as a subproject, built as a kiv
# project's Release CI builds it (-O3, one unit per library) with warnings as
# errors, and its CTest run of the 22 cases; then every scripts/run-suite.sh
# example of README.md, as shown (a build of the suite alone, in
# build-suite/); then the suite and its tests under AddressSanitizer with
# UndefinedBehaviorSanitizer (the reference kiv's own tests excepted: they
# ran in the normal build, and the reference kiv runs under the sanitizers
# as the kiv of every suite run there); then, under ThreadSanitizer and
# built with the plain POSIX process calls only (as on macOS and BSD, so
# that build cannot rot), the tests of what runs threads (the run loop, the
# output capture, the fixtures) and of whole suite runs, the misbehaving kiv
# doubles among them, and one full suite run. Each sanitizer build is a
# preset of CMakePresets.json (asan, tsan), so `cmake --preset asan`
# configures what this script builds there. The builds after the first
# compile each library as one unit. Last, the Windows stage: the suite, the
# reference kiv and the tests cross-compiled with MinGW-w64 (the mingw
# preset) and run under Wine; before it, with Zig's clang, the musl stage
# (the suite, the reference kiv and the tests linked statically against
# musl, run here) and the macOS stage (the suite and the reference kiv for
# both Mac processors, compiled and linked only). Each stage's wall time is
# printed at the end.
#
# usage: scripts/test.sh [--quick | --windows | --only STAGE,...]
#   --quick    the normal build and the kiv project only
#   --windows  the Windows stage only
#   --only     the stages named: normal, consumer, readme, asan, tsan, musl,
#              macos, windows (consumer needs normal's build/)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
stages=normal,consumer,readme,asan,tsan,musl,macos,windows
only=$stages
case ${1:-} in
  --quick) only=normal,consumer ;;
  --windows) only=windows ;;
  --only)
    only=${2:-}
    for name in ${only//,/ }; do
      if [[ ",$stages," != *",$name,"* ]]; then
        echo "error: --only takes stages among $stages; got: ${2:-nothing}" >&2
        exit 2
      fi
    done
    [ -n "$only" ] || { echo "error: --only takes stages among $stages" >&2; exit 2; } ;;
  "") ;;
  *) echo "usage: scripts/test.sh [--quick | --windows | --only STAGE,...]" >&2; exit 2 ;;
esac
# wanted NAME: whether the stage NAME runs.
wanted() { [[ ",$only," == *",$1,"* ]]; }
if wanted musl || wanted macos; then
  "$root/scripts/deps.sh" --zig
else
  "$root/scripts/deps.sh"
fi
cd "$root"
# shellcheck source=stages.sh
source "$root/scripts/stages.sh"

# stage NAME COMMAND...: runs one stage and notes its wall time; the times
# of all stages are printed when the script ends, pass or fail.
stage_times=()
script_start=$SECONDS
stage() {
  local name=$1 start=$SECONDS
  shift
  "$@"
  stage_times+=("$(printf '%-34s %4d:%02d' "$name" $(((SECONDS - start) / 60)) $(((SECONDS - start) % 60)))")
}
# What must be done however the script ends (Wine's server ended, say).
at_exit=()
on_exit() {
  local status=$? command
  for command in "${at_exit[@]}"; do eval "$command"; done
  if [ ${#stage_times[@]} -gt 0 ]; then
    echo "==> stage times" >&2
    printf '    %s\n' "${stage_times[@]}" >&2
    printf '    %-34s %4d:%02d\n' "total" $(((SECONDS - script_start) / 60)) $(((SECONDS - script_start) % 60)) >&2
  fi
  return $status
}
trap on_exit EXIT

# The Windows stage, in build-mingw/ with a Wine prefix of its own below it:
# the whole suite under Wine against the Windows reference kiv (its 22 cases
# as CTest tests, each one run of the suite), then the tests of the Windows
# process layer, of the built suite (the whole run, paths beyond ASCII, a
# killed suite) and of the misbehaving kiv doubles, and the reference kiv's
# own tests. Wine's server is ended at the end; no Wine process and no home
# may be left. Says how long it took.
windows_stage() {
  local dir=$root/build-mingw
  export WINEPREFIX=$dir/wineprefix WINEDEBUG=-all
  echo "==> Windows build in $dir (MinGW-w64, run under Wine)" >&2
  cmake --preset mingw >/dev/null
  # Wine's server and its own services, started here once, with nothing of
  # ours for their standard streams: started by the first Windows program
  # the build or ctest runs, they would hold that program's output open
  # until they end, and ninja or ctest would wait for them.
  local wine
  wine=$(command -v /usr/lib/wine/wine64 || command -v wine64 || command -v wine)
  # A server an earlier stage left is ended first, and this one is ended
  # however the stage ends.
  wineserver -k 2>/dev/null || true
  at_exit+=("wineserver -k 2>/dev/null || true")
  "$wine" cmd /c exit </dev/null >/dev/null 2>&1  # makes the prefix the first time
  wineserver -w
  wineserver -p </dev/null >/dev/null 2>&1
  "$wine" cmd /c exit </dev/null >/dev/null 2>&1
  cmake --build --preset mingw
  local status=0
  echo "==> the 22 cases under Wine" >&2
  ctest --preset mingw -L '^native_kiv$' --no-tests=error || status=1
  echo "==> the Windows tests under Wine" >&2
  ctest --preset mingw -LE '^native_kiv$' --no-tests=error || status=1
  wineserver -k || true
  wineserver -w || true
  # A process of this prefix that outlived its server (a console host, once,
  # after a hang) is ended too, and said.
  local pid
  for pid in $(pgrep -f 'wine|\.exe' || true); do
    [ "$pid" != $$ ] || continue
    if grep -qzx "WINEPREFIX=$WINEPREFIX" "/proc/$pid/environ" 2>/dev/null; then
      echo "warning: ended $(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null), left by Wine" >&2
      kill -9 "$pid" 2>/dev/null || true
    fi
  done
  local temp="$WINEPREFIX/drive_c/users/$(id -un)/Temp"
  if compgen -G "$temp/native_kiv-*" >/dev/null; then
    echo "error: the Windows stage left homes or locks in $temp:" >&2
    ls -d "$temp"/native_kiv-* >&2
    status=1
  fi
  return $status
}

# The musl stage, in build-musl/: the suite, the reference kiv and the tests
# built with Zig's clang for x86-64 Linux with musl, linked statically, with
# the plain POSIX process calls and no libbacktrace, and run here as they
# are. Then the 22 cases and the tests of what leans on the C library (the
# run loop, the fixtures' processes and homes, whole suite runs, the
# reference kiv), with a temporary directory of the stage's
# own: no home and no process of the build may be left.
musl_stage() {
  local dir=$root/build-musl status=0
  echo "==> musl build in $dir (Zig's clang, static, plain POSIX calls; run here)" >&2
  nk_stage_build "$root" musl
  local tmp=$dir/tmp labels
  rm -rf "$tmp"
  mkdir -p "$tmp"
  labels=$(IFS='|'; echo "${nk_musl_labels[*]}")
  echo "==> the 22 cases and the tests (${nk_musl_labels[*]}) in $dir" >&2
  TMPDIR=$tmp ctest --preset musl -L "^($labels|native_kiv)\$" --no-tests=error || status=1
  if compgen -G "$tmp/native_kiv-*" >/dev/null; then
    echo "error: the musl stage left homes or locks in $tmp:" >&2
    ls -d "$tmp"/native_kiv-* >&2
    status=1
  fi
  local exe left=0
  for exe in /proc/[0-9]*/exe; do
    if [[ $(readlink "$exe" 2>/dev/null) == "$dir"/* ]]; then
      echo "error: the musl stage left $(readlink "$exe") running (pid $(basename "$(dirname "$exe")"))" >&2
      left=1
    fi
  done
  [ $left -eq 0 ] || status=1
  return $status
}

# The macOS stage: the suite and the reference kiv built with Zig's clang for
# macOS 13.3 on arm64 and on x86-64 (the presets macos-arm64, macos-x86_64).
# It compiles and links only: nothing here runs a Mac program. Each program
# must be a 64-bit Mach-O executable for its processor.
macos_stage() {
  echo "==> macOS builds (Zig's clang): compiled and linked only, not run" >&2
  local arch dir program magic expected
  for arch in arm64 x86_64; do
    dir=$root/build-macos-$arch
    echo "==> build $dir" >&2
    cmake --preset "macos-$arch" >/dev/null
    cmake --build --preset "macos-$arch"
    # The header's magic number and processor type, little-endian:
    # MH_MAGIC_64, then CPU_TYPE_ARM64 or CPU_TYPE_X86_64.
    [ $arch = arm64 ] && expected="cf fa ed fe 0c 00 00 01" || expected="cf fa ed fe 07 00 00 01"
    for program in "$dir/native_kiv" "$dir/kiv/kiv"; do
      magic=$(od -An -tx1 -N8 "$program" | xargs)
      if [ "$magic" != "$expected" ]; then
        echo "error: $program is not a Mach-O executable for $arch (it starts with $magic)" >&2
        return 1
      fi
      echo "$program: Mach-O 64-bit executable, $arch" >&2
    done
  done
}

# configure_and_test PRESET [DIR [CMAKE ARGS...]]: build everything with the
# preset (in its own directory unless DIR is given, with any further cache
# settings), run one default run of its suite against its reference kiv,
# then its tests.
configure_and_test() {
  local preset=$1
  local dir=${2:-}
  shift
  [ $# -gt 0 ] && shift
  if [ -z "$dir" ]; then
    dir=$root/build
    [ "$preset" = normal ] || dir=$root/build-$preset
  fi
  echo "==> build $dir" >&2
  cmake --preset "$preset" -B "$dir" "$@" >/dev/null
  cmake --build "$dir"
  echo "==> suite run in $dir" >&2
  "$dir/native_kiv"
  echo "==> tests in $dir" >&2
  ctest --preset "$preset" --test-dir "$dir"
}

# A kiv project with a kiv target of its own that takes this repository in
# with FetchContent, as README.md shows (FETCHCONTENT_SOURCE_DIR_NATIVE_KIV
# points it at this tree, so nothing is fetched): it builds only the suite
# (and its kiv, a wrapper around the reference kiv built above), and CTest
# runs the 22 cases. It builds as a kiv project's Release CI does (-O3, one
# unit per library), with warnings as errors: the suite must build under a
# consumer's -Wall -Wextra -Werror.
consumer_project() {
  local dir=$root/build-consumer configured
  echo "==> consumer project in $dir (-O3, warnings as errors)" >&2
  configured=$(cmake -S "$root/tests/consumer" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_CXX_FLAGS_RELEASE="-O3 -DNDEBUG" -DCMAKE_CXX_FLAGS="-Wall -Wextra -Werror" \
    -DFETCHCONTENT_SOURCE_DIR_NATIVE_KIV="$root" -DREFERENCE_KIV="$root/build/kiv/kiv")
  # Configuring names the kiv under test: the project's target.
  if ! grep -qE '^-- native_kiv [0-9.]+: the kiv under test is \$<TARGET_FILE:kiv>, given by KIV_EXECUTABLE' <<<"$configured"; then
    echo "error: configuring the consumer project did not name its kiv:" >&2
    echo "$configured" >&2
    exit 1
  fi
  cmake --build "$dir"
  # Its prefix, label and properties reach every case test, and so does the
  # path of its kiv.
  local listed
  listed=$(ctest --test-dir "$dir" --show-only=json-v1 -L '^native_kiv$' | jq --arg kiv "$dir/kiv" '[.tests[]
    | select((.name | startswith("kiv.native_") or startswith("kiv.deferred_"))
      and (.properties[] | select(.name == "LABELS") | .value | index("acceptance"))
      and (.properties[] | select(.name == "TIMEOUT") | .value == 240)
      and (.properties[] | select(.name == "ENVIRONMENT") | .value
           | index("KIV_CONSUMER=1") and index("NATIVE_KIV_KIV_UNDER_TEST=" + $kiv)))] | length')
  if [ "$listed" -ne 22 ]; then
    echo "error: the consumer project registered $listed cases with its prefix and properties, not 22" >&2
    exit 1
  fi
  ctest --test-dir "$dir" -L '^native_kiv$' --no-tests=error --output-on-failure -j2
}

# Every `bash scripts/run-suite.sh` example of README.md (an indented code
# line), run as shown from the repository root, so that none goes stale:
# each must exit 0, a JUnit document it writes must parse (with durations
# when it asks for --report-time), a JSON one must be JSON lines. The first
# builds build-suite/ where needed; every later one must build nothing.
readme_examples() {
  echo "==> README examples of scripts/run-suite.sh (build-suite/)" >&2
  local examples=() example out log count=0
  mapfile -t examples < <(sed -n 's/^    \(.*bash scripts\/run-suite\.sh.*\)$/\1/p' "$root/README.md")
  if [ ${#examples[@]} -lt 2 ]; then
    echo "error: README.md shows ${#examples[@]} examples of scripts/run-suite.sh; expected several" >&2
    exit 1
  fi
  log=$(mktemp)
  for example in "${examples[@]}"; do
    echo "\$ $example" >&2
    out=""
    [[ $example =~ \>\ *([^ ]+)$ ]] && out=${BASH_REMATCH[1]}
    if [ -n "$out" ] && [ -e "$root/$out" ]; then
      echo "error: $out exists already; the README example would overwrite it" >&2
      exit 1
    fi
    if ! (cd "$root" && bash -c "$example" 2>"$log"); then
      cat "$log" >&2
      echo "error: the README example failed: $example" >&2
      exit 1
    fi
    cat "$log" >&2
    count=$((count + 1))
    if [ $count -gt 1 ] && ! grep -q '^ninja: no work to do\.$' "$log"; then
      echo "error: scripts/run-suite.sh rebuilt something with nothing changed" >&2
      exit 1
    fi
    [ -n "$out" ] || continue
    case $example in
      *"--format junit"*)
        xmllint --noout "$root/$out"
        # Durations: --report-time gives each case its time, else they are 0.
        if [[ $example == *--report-time* ]] && ! grep -q '<testcase [^>]*time="[0-9.]*[1-9]' "$root/$out"; then
          echo "error: $out has no case with a duration" >&2
          exit 1
        fi ;;
      *"--format json"*)
        jq -e . "$root/$out" >/dev/null
        if [[ $example == *--report-time* ]] &&
          ! jq -s -e 'any(.[]; .type == "test" and .event == "ok" and (.exec_time | type) == "number")' \
            "$root/$out" >/dev/null; then
          echo "error: $out has no case with a duration" >&2
          exit 1
        fi ;;
    esac
    rm -f "$root/$out"
  done
  rm -f "$log"
}

# Line tables only (-g1), as in the sanitizer builds: the stack traces of
# failure records need no more, and the build compiles about a fifth faster.
if wanted normal; then
  stage "normal build and tests" configure_and_test normal "$root/build" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG"
fi
if wanted consumer; then
  stage "consumer project" consumer_project
fi
if wanted readme; then
  stage "README examples" readme_examples
fi


# The sanitizer options of the test presets, for the suite runs too.
export ASAN_OPTIONS=$nk_asan_options UBSAN_OPTIONS=$nk_ubsan_options TSAN_OPTIONS=$nk_tsan_options
# sanitized_build PRESET WHAT LABELS...: builds the suite and the tests of
# LABELS (each label's nk_tests_LABEL target) with the preset, runs one
# default run of its suite against its reference kiv, then those tests and
# the 22 case tests.
sanitized_build() {
  local preset=$1 what=$2 labels
  shift 2
  local dir=$root/build-$preset
  echo "==> build $dir: $what" >&2
  cmake --preset "$preset" >/dev/null
  cmake --build "$dir" --target native_kiv "${@/#/nk_tests_}"
  echo "==> suite run in $dir" >&2
  "$dir/native_kiv"
  echo "==> tests in $dir: $what" >&2
  labels=$(IFS='|'; echo "$*")
  ctest --preset "$preset" -L "^($labels|native_kiv)\$" --no-tests=error
}

if wanted asan; then
  stage "asan build and tests" sanitized_build asan "all but the reference kiv's own tests" "${nk_asan_labels[@]}"
fi
# The reference kiv runs no threads; the run control and the fixtures do.
if wanted tsan; then
  stage "tsan (plain POSIX) build and tests" sanitized_build tsan "what runs threads, with the plain POSIX calls" \
    "${nk_tsan_labels[@]}"
fi

if wanted musl; then
  stage "musl build and tests (Zig)" musl_stage
fi
if wanted macos; then
  stage "macOS builds (Zig, link only)" macos_stage
fi
if wanted windows; then
  stage "Windows build and tests (Wine)" windows_stage
fi
