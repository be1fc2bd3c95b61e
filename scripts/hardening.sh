#!/usr/bin/env bash
# The checks that go beyond the ordinary tests, each bounded in time:
#   1. the core's tests built with clang under AddressSanitizer and
#      UndefinedBehaviorSanitizer (build-asan/), the kill tests with fewer kills;
#   2. every libFuzzer target of fuzz/ for QN_FUZZ_SECONDS (30) from its corpus;
#   3. the tests of the code that runs on several threads (task runner and
#      jobs, bridge, transport, hostile model services) under ThreadSanitizer
#      (build-tsan/);
#   4. the load benchmark against the large book (the ordinary build's binary).
# A fuzzer's crash is kept in build-asan/fuzz-crashes/: once mended, add the
# file to fuzz/corpus/<target>/ so the ordinary test run replays it.
#
# Run by scripts/test.sh after the ordinary build; alone:
#   bash scripts/hardening.sh [asan|fuzz|tsan|load]…   (default: all four)
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
JOBS=$(nproc)
FUZZ_SECONDS=${QN_FUZZ_SECONDS:-30}
BUILD_DIR=${BUILD_DIR:-build}
STEPS=("$@")
[ ${#STEPS[@]} -gt 0 ] || STEPS=(asan fuzz tsan load)
want() { [[ " ${STEPS[*]} " == *" $1 "* ]]; }
stamp() { echo "== $(date +%T) $*"; }
# The wall time of each step, printed at the end (the CI run is bounded).
TIMES=()
step_started=$SECONDS
step_done() {
  TIMES+=("$(printf '%-26s %4d s' "$1" $((SECONDS - step_started)))")
  step_started=$SECONDS
}

# A clang build with the given sanitizers, lightly optimised with line
# tables only: quick to compile, readable stacks.
configure() {
  local dir=$1 sanitizers=$2
  shift 2
  # Ninja for a new tree (its log keeps each step's time: scripts/build-times.sh).
  local generator=()
  [ ! -f "$dir/CMakeCache.txt" ] && command -v ninja >/dev/null && generator=(-G Ninja)
  cmake -S . -B "$dir" "${generator[@]+"${generator[@]}"}" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_BUILD_TYPE=Sanitize \
    -DCMAKE_CXX_FLAGS_SANITIZE="-O1 -gline-tables-only" -DCMAKE_C_FLAGS_SANITIZE="-O1 -gline-tables-only" \
    -DQN_SANITIZE="$sanitizers" -DQN_BUILD_BENCH=OFF "$@" >/dev/null
}

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$ROOT/scripts/tsan.supp"

# One build serves both: the tests and the fuzz targets share its qncore.
if want asan || want fuzz; then
  stamp "build-asan: clang, AddressSanitizer + UndefinedBehaviorSanitizer, fuzz targets"
  configure build-asan address,undefined -DQN_BUILD_FUZZ=ON
  if want asan; then
    cmake --build build-asan -j "$JOBS"
  else
    fuzz_targets=()
    for src in fuzz/*_fuzz.cpp; do fuzz_targets+=("fuzz_$(basename "$src" _fuzz.cpp)"); done
    cmake --build build-asan -j "$JOBS" --target "${fuzz_targets[@]}"
  fi
  step_done "build-asan"
fi

if want asan; then
  stamp "the core's tests under AddressSanitizer + UndefinedBehaviorSanitizer"
  # The kill tests run in full in the ordinary build; here fewer rounds
  # put the start-up and recovery paths under the sanitizers.
  (cd build-asan && QN_CRASH_KILLS=20 QN_CRASH_LEGACY_ROUNDS=4 \
    ctest --output-on-failure -j "$JOBS" --timeout 600)
  step_done "asan tests"
fi

if want fuzz; then
  stamp "fuzzing, ${FUZZ_SECONDS} s per target"
  rm -rf build-asan/fuzz-work
  mkdir -p build-asan/fuzz-work build-asan/fuzz-crashes
  export QN_VEC_PATH=$ROOT/build-asan/vec0.so
  fuzz_one() {
    local name=$1 work=build-asan/fuzz-work/$1
    mkdir -p "$work"
    if build-asan/fuzz/fuzz_"$name" -max_total_time="$FUZZ_SECONDS" -timeout=20 -rss_limit_mb=2560 \
        -print_final_stats=1 -artifact_prefix=build-asan/fuzz-crashes/"$name"- \
        "$work" fuzz/corpus/"$name" >"$work.log" 2>&1; then
      printf '  %-16s %10s executions, %s inputs in the corpus\n' "$name" \
        "$(sed -n 's/^stat::number_of_executed_units: *//p' "$work.log")" "$(ls "$work" | wc -l)"
    else
      echo "  $name: FAILED — the input is in build-asan/fuzz-crashes/"
      tail -n 60 "$work.log"
      return 1
    fi
  }
  targets=()
  for f in build-asan/fuzz/fuzz_*; do
    [[ -x $f && $f != *_replay ]] && targets+=("$(basename "$f" | sed 's/^fuzz_//')")
  done
  failed=0
  # Two fuzzers at a time, one per core.
  for ((i = 0; i < ${#targets[@]}; i += JOBS)); do
    pids=()
    for ((j = i; j < i + JOBS && j < ${#targets[@]}; j++)); do
      fuzz_one "${targets[j]}" &
      pids+=($!)
    done
    for p in "${pids[@]}"; do wait "$p" || failed=1; done
  done
  [ $failed = 0 ] || exit 1
  step_done "fuzzing"
fi

if want tsan; then
  stamp "build-tsan: clang, ThreadSanitizer"
  # Only the suites whose code runs on several threads: the task runner and
  # the jobs on it (generation, finalisation), the bridge with its event
  # stream, the transport with its idle watchdog, hostile model services.
  TSAN_SUITES=(bridge model hostile pipeline style)
  configure build-tsan thread
  cmake --build build-tsan -j "$JOBS" --target "${TSAN_SUITES[@]/%/_tests}"
  step_done "build-tsan"
  stamp "${TSAN_SUITES[*]} tests under ThreadSanitizer"
  export QN_VEC_PATH=$ROOT/build-tsan/vec0.so
  for suite in "${TSAN_SUITES[@]}"; do
    # Instance.* and LimitsProcess.* start the quillnest program, which this
    # build leaves out.
    build-tsan/tests/"$suite"_tests --gtest_filter='-Instance.*:LimitsProcess.*' >build-tsan/"$suite".log 2>&1 || {
      tail -n 80 build-tsan/"$suite".log
      echo "  $suite: FAILED under ThreadSanitizer (build-tsan/$suite.log)"
      exit 1
    }
    echo "  $suite: $(grep -E '^\[  PASSED  \]' build-tsan/"$suite".log)"
  done
  step_done "tsan tests"
fi

if want load; then
  stamp "load on the bridge (4 clients × 10,000 calls, large book)"
  cmake --build "$BUILD_DIR" -j "$JOBS" --target bridge_load_bench quillnest
  QN_VEC_PATH=$ROOT/$BUILD_DIR/vec0.so "$BUILD_DIR"/bench/bridge_load_bench "${QN_LOAD_CALLS:-10000}"
  step_done "load benchmark"
fi
stamp "hardening: ok"
printf '  %s\n' "${TIMES[@]}"
