#!/usr/bin/env bash
# Installs what is missing, builds build/player, then builds and runs the tests
# under AddressSanitizer and UndefinedBehaviorSanitizer in build/asan, then
# runs the fuzz smoke: every fuzz target within one budget of KQ_FUZZ_SECONDS
# in all (default 300; 0 leaves the fuzz smoke out; scripts/fuzz.sh). Fails
# when either fails. Each phase's time is printed as it ends and once more at
# the end.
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
# build/player, build/tools and the benchmarks, optimised, without sanitizers.
scripts/build.sh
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
tests=0
ctest --test-dir build/asan --output-on-failure -j"$jobs" "$@" || tests=$?
phase_done tests

fuzz=0
fuzz_seconds=${KQ_FUZZ_SECONDS:-300}
if [ "$fuzz_seconds" != 0 ]; then
  # The seeds are made of the media the tests made: the fuzz tree reads
  # the same cache rather than running every encoder again.
  KQ_DEPS_INSTALLED=1 KQ_TEST_MEDIA_DIR="${KQ_TEST_MEDIA_DIR:-$PWD/build/asan/test-media}" \
    scripts/fuzz.sh "$fuzz_seconds" || fuzz=$?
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
[ "$tests" -eq 0 ] && [ "$fuzz" -eq 0 ]
