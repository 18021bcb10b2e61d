#!/usr/bin/env bash
# Builds the normal tree in build/ (build/player, build/tools/play and the other host tools,
# then the benchmarks in build/bench; with --without-benchmarks not those).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKQ_BUILD_TESTS=OFF >/dev/null
cmake --build build -j"$jobs"
# The benchmarks, unless the caller builds them itself: the test script does,
# beside its real-time tests.
if [ "${1:-}" != --without-benchmarks ]; then
  cmake --build build -j"$jobs" --target benchmarks
fi
