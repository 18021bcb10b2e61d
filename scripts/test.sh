#!/usr/bin/env bash
# Installs what is missing, builds build/player, then builds and runs the tests
# under AddressSanitizer and UndefinedBehaviorSanitizer in build/asan, and
# runs the fuzz smoke and the engines' and keypad's tests, and builds the
# benchmarks, beside the last of them: every fuzz target within one budget of
# KQ_FUZZ_SECONDS in all (default 300; 0 leaves the fuzz smoke out;
# scripts/fuzz.sh). Fails when any of them fails. Each phase's time is printed as
# it ends and once more at the end; the fuzz smoke's is what it took beyond
# the real-time tests, and its log tells its build, seeds and fuzzing.
set -euo pipefail
cd "$(dirname "$0")/.."

phases=()
phase_start=$SECONDS
phase_done() {
  local line
  line=$(printf '%-14s %5d s' "$1" $(( SECONDS - phase_start )))
  echo "test.sh: $line"
  phases+=("$line")
  phase_start=$SECONDS
}

scripts/install-deps.sh
phase_done deps
# build/player and build/tools, optimised, without sanitizers; the benchmarks
# of the same tree are built beside the tests that follow (below).
scripts/build.sh --without-benchmarks
phase_done "normal build"
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build/asan -DCMAKE_BUILD_TYPE=Debug -DKQ_SANITIZE=ON -DKQ_BUILD_BENCH=OFF >/dev/null
phase_done "asan configure"
cmake --build build/asan -j"$jobs"
phase_done "asan build"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
# Test media is made by our encoders of the normal tree, which is up to date
# by now: they run in seconds where their sanitizer builds take minutes.
# The encoders' own tests still run the sanitizer builds.
export KQ_MEDIA_TOOLS_DIR="${KQ_MEDIA_TOOLS_DIR:-$PWD/build}"
# The real-time tests (RUN_SERIAL, one at a time) leave most of the CPU idle
# while they wait on the paced device: the fuzz smoke runs beside them at idle
# priority, so that it takes only what they leave. With arguments (a choice of
# tests) the tests run in one ctest run and the fuzz smoke after them.
ctest_args=(--test-dir build/asan --output-on-failure)
# The other tests leave a two-core machine idle for minutes at a stretch
# (waiting on the player's prescribed waits, on peer programs, on the disk):
# two more of them than there are cores fill those stretches.
test_jobs=$(( jobs + 2 ))
real_time=$(cat build/asan/real_time_tests.regex)
# The engines' and keypad's tests link nothing of the player and need no
# pacing, and they are a third of the other tests' CPU time: they run beside
# the real-time tests too, at idle priority, where a two-core machine would
# wait. Both ctest runs write the tree's Testing/ files; the later one's stand.
beside='^(ft|keypad)$'
beside_log=build/asan/engine-tests.log
# The benchmarks (no test runs them) are built at idle priority beside the
# real-time tests too, or beside the chosen tests; a failed build fails the run.
bench_log=build/bench-build.log
bench=0
bench_pid=
build_benchmarks() {
  chrt --idle 0 nice -n 19 cmake --build build -j"$jobs" --target benchmarks >"$bench_log" 2>&1
}
fuzz_seconds=${KQ_FUZZ_SECONDS:-300}
fuzz_log=build/asan/fuzz-smoke.log
run_fuzz() {
  # The seeds are made of the media the tests made: the fuzz tree reads
  # the same cache rather than running every encoder again.
  KQ_DEPS_INSTALLED=1 KQ_TEST_MEDIA_DIR="${KQ_TEST_MEDIA_DIR:-$PWD/build/asan/test-media}" \
    "$@" scripts/fuzz.sh "$fuzz_seconds"
}
tests=0
fuzz=0
fuzz_pid=
beside_pid=
if [ $# -eq 0 ]; then
  ctest "${ctest_args[@]}" -j"$test_jobs" -E "$real_time" -LE "$beside" || tests=$?
  phase_done tests
  trap 'kill $beside_pid $fuzz_pid $bench_pid 2>/dev/null; exit 130' INT TERM
  chrt --idle 0 nice -n 19 ctest "${ctest_args[@]}" -j"$test_jobs" -L "$beside" >"$beside_log" 2>&1 &
  beside_pid=$!
  build_benchmarks &
  bench_pid=$!
  if [ "$fuzz_seconds" != 0 ]; then
    run_fuzz chrt --idle 0 nice -n 19 >"$fuzz_log" 2>&1 &
    fuzz_pid=$!
  fi
  ctest "${ctest_args[@]}" -R "$real_time" || tests=$?
  phase_done "real-time tests"
  wait "$beside_pid" || tests=$?
  cat "$beside_log"
  phase_done "engine tests"
else
  trap 'kill $bench_pid 2>/dev/null; exit 130' INT TERM
  build_benchmarks &
  bench_pid=$!
  ctest "${ctest_args[@]}" -j"$test_jobs" "$@" || tests=$?
  phase_done tests
fi
wait "$bench_pid" || bench=$?
if [ "$bench" -ne 0 ]; then
  cat "$bench_log"
fi
phase_done "benchmarks"

if [ -n "$fuzz_pid" ]; then
  wait "$fuzz_pid" || fuzz=$?
  cat "$fuzz_log"
  phase_done "fuzz smoke"
elif [ "$fuzz_seconds" != 0 ]; then
  run_fuzz || fuzz=$?
  phase_done "fuzz smoke"
fi

echo "test.sh: time of each phase:"
printf 'test.sh:   %s\n' "${phases[@]}"
if [ "$tests" -ne 0 ]; then
  echo "test.sh: the tests failed" >&2
fi
if [ "$fuzz" -ne 0 ]; then
  echo "test.sh: the fuzz smoke failed" >&2
fi
if [ "$bench" -ne 0 ]; then
  echo "test.sh: the benchmarks did not build ($bench_log)" >&2
fi
[ "$tests" -eq 0 ] && [ "$fuzz" -eq 0 ] && [ "$bench" -eq 0 ]
