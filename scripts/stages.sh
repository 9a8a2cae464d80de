# The stages of the test command that run tests, as scripts/test.sh builds
# and runs them; sourced by scripts/test.sh and bench/flakes.sh, so the flake
# hunt runs exactly the tests each stage runs.

nk_stage_names=(normal asan tsan musl windows)

# The labels of the tests each sanitizer build runs (each label's
# nk_tests_LABEL target builds them), beside the 22 case tests. The reference
# kiv's own tests run in the normal and Windows builds only (the reference
# kiv runs under the sanitizers there as the kiv of every suite run); the
# ThreadSanitizer build runs the tests of what runs threads.
nk_asan_labels=(runner_text runner_terminal runner_case runner_report runner_run runner_options support
  fixtures double e2e docs)
nk_tsan_labels=(runner_run runner_case fixtures e2e)
# The static musl build runs the tests of what leans on the C library: the
# run loop, the fixtures' processes and homes, whole suite runs (against the
# kiv doubles too) and the reference kiv.
nk_musl_labels=(runner_run fixtures e2e kiv)

# The sanitizer options of the test presets, for the suite runs too.
nk_asan_options=detect_leaks=1:abort_on_error=1:strict_string_checks=1
nk_ubsan_options=print_stacktrace=1:halt_on_error=1
nk_tsan_options=halt_on_error=1:second_deadlock_stack=1

nk_stage_known() {
  local name
  for name in "${nk_stage_names[@]}"; do [ "$name" = "$1" ] && return 0; done
  return 1
}

# nk_stage_dir ROOT STAGE: the stage's build tree.
nk_stage_dir() {
  case $2 in
    normal) echo "$1/build" ;;
    windows) echo "$1/build-mingw" ;;
    *) echo "$1/build-$2" ;;
  esac
}

# nk_stage_labels STAGE: the ctest label expression of the tests the stage
# runs ("." for every labelled test).
nk_stage_labels() {
  local labels
  case $1 in
    asan) labels=$(IFS='|'; echo "${nk_asan_labels[*]}") ;;
    tsan) labels=$(IFS='|'; echo "${nk_tsan_labels[*]}") ;;
    musl) labels=$(IFS='|'; echo "${nk_musl_labels[*]}") ;;
    *) echo "."; return ;;
  esac
  echo "^($labels|native_kiv)\$"
}

# nk_stage_env STAGE: the variables the stage's tests run with, one
# NAME=VALUE a line (for env).
nk_stage_env() {
  case $1 in
    asan) printf '%s\n' "ASAN_OPTIONS=$nk_asan_options" "UBSAN_OPTIONS=$nk_ubsan_options" ;;
    tsan) printf '%s\n' "TSAN_OPTIONS=$nk_tsan_options" ;;
  esac
}

# nk_stage_build ROOT STAGE: configures and builds what the stage runs.
nk_stage_build() {
  local root=$1 stage=$2
  case $stage in
    normal)
      cmake --preset normal -B "$root/build" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" >/dev/null
      cmake --build "$root/build" ;;
    asan | tsan)
      local labels=("${nk_asan_labels[@]}")
      [ "$stage" = tsan ] && labels=("${nk_tsan_labels[@]}")
      cmake --preset "$stage" >/dev/null
      cmake --build "$root/build-$stage" --target native_kiv "${labels[@]/#/nk_tests_}" ;;
    musl)
      cmake --preset musl >/dev/null
      cmake --build "$root/build-musl" --target native_kiv native_kiv_reference "${nk_musl_labels[@]/#/nk_tests_}" ;;
    windows)
      cmake --preset mingw >/dev/null
      cmake --build --preset mingw ;;
  esac
}
