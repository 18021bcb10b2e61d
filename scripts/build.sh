#!/usr/bin/env bash
# Builds the normal tree in build/ (build/player, build/tools/play and the other host tools).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKQ_BUILD_TESTS=OFF >/dev/null
cmake --build build -j"$jobs"
