#!/usr/bin/env bash
# Installs what is missing, builds build/player, then builds and runs the tests
# under AddressSanitizer and UndefinedBehaviorSanitizer in build/asan, then
# runs every fuzz target for 20 s (scripts/fuzz.sh; KQ_FUZZ_SECONDS sets the
# time, 0 leaves the fuzz smoke out). Fails when either fails.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build/asan -DCMAKE_BUILD_TYPE=Debug -DKQ_SANITIZE=ON -DKQ_BUILD_BENCH=OFF >/dev/null
cmake --build build/asan -j"$jobs"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
tests=0
ctest --test-dir build/asan --output-on-failure -j"$jobs" "$@" || tests=$?

fuzz=0
fuzz_seconds=${KQ_FUZZ_SECONDS:-20}
if [ "$fuzz_seconds" != 0 ]; then
  scripts/fuzz.sh "$fuzz_seconds" || fuzz=$?
fi

if [ "$tests" -ne 0 ]; then
  echo "test.sh: the tests failed" >&2
fi
if [ "$fuzz" -ne 0 ]; then
  echo "test.sh: the fuzz smoke failed" >&2
fi
[ "$tests" -eq 0 ] && [ "$fuzz" -eq 0 ]
