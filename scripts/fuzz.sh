#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang in build/fuzz (everything
# under AddressSanitizer and UndefinedBehaviorSanitizer), makes each target's
# seed corpus and runs every target (or the TARGETs named), several at once,
# within one budget of SECONDS (default 300) for the whole fuzzing: each target
# gets an equal share of it, at least KQ_FUZZ_MIN_SECONDS (default 5). A crash,
# leak, timeout or sanitizer report fails the run, and so do an input that
# takes longer than KQ_FUZZ_TIMEOUT seconds (default 5), a single allocation
# above 512 MB and a process above 2 GB; the input that caused it is kept
# under build/fuzz/crashes/.
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]
#
# KQ_FUZZ_JOBS sets how many targets run at once (default: the cores less two,
# at most six; every core on a machine of two or fewer). Inputs the fuzzer
# found interesting stay in build/fuzz/corpus/ for the next run. The seeds are
# made of the tests' media; KQ_TEST_MEDIA_DIR names a cache of it to read
# (scripts/test.sh gives the one its tests made).
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=300
if [ $# -gt 0 ]; then
  seconds=$1
  shift
fi
if ! [[ "$seconds" =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: scripts/fuzz.sh [SECONDS] [TARGET...]" >&2
  exit 2
fi

# Installs what is missing, unless the caller (scripts/test.sh) just did.
[ -n "${KQ_DEPS_INSTALLED:-}" ] || scripts/install-deps.sh

out=build/fuzz
cores=$(nproc 2>/dev/null || echo 2)
jobs=${KQ_FUZZ_JOBS:-$(( cores > 2 ? cores - 2 : cores ))}
if [ -z "${KQ_FUZZ_JOBS:-}" ] && [ "$jobs" -gt 6 ]; then
  jobs=6
fi

# -O1 with asserts kept: the fuzzer should see what a debug build checks.
cmake -S . -B "$out" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DKQ_FUZZ=ON \
  -DKQ_BUILD_TESTS=OFF -DKQ_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g" >/dev/null

mapfile -t all < "$out/fuzz/targets.txt"
targets=()
for t in "${all[@]}"; do
  [ -n "$t" ] && targets+=("$t")
done
# One goal for all of them, built in parallel; named targets are few.
build_targets=(fuzz_targets)
if [ $# -gt 0 ]; then
  for t in "$@"; do
    found=0
    for k in "${targets[@]}"; do
      [ "$k" = "$t" ] && found=1
    done
    if [ $found -eq 0 ]; then
      echo "fuzz: no target \"$t\" (targets: ${targets[*]})" >&2
      exit 2
    fi
  done
  targets=("$@")
  build_targets=("$@")
fi

build_jobs=$(( cores < 6 ? cores : 6 ))
cmake --build "$out" -j"$build_jobs" --target "${build_targets[@]}"
echo "fuzz: configure and build took $SECONDS s"

# The budget in rounds of $jobs targets at once. Each target's share is what
# is left of the budget over the rounds left when it starts, so that the
# targets' start-up and seed runs come out of the budget too.
min_seconds=${KQ_FUZZ_MIN_SECONDS:-5}
share() {
  local left=$1 rounds=$(( ($2 + jobs - 1) / jobs ))
  local s=$(( left / rounds ))
  [ "$s" -ge "$min_seconds" ] || s=$min_seconds
  echo "$s"
}

# Every run gets these limits: an input that takes seconds, a huge allocation
# or a swelling process is a finding, not a slow pass.
limits=(-rss_limit_mb=2048 -malloc_limit_mb=512 -timeout="${KQ_FUZZ_TIMEOUT:-5}")

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

# The targets' device roots: on a memory file system when there is one, since
# every input is written as a file; removed however the run ends.
tmp_base=/dev/shm
[ -d "$tmp_base" ] && [ -w "$tmp_base" ] || tmp_base=${TMPDIR:-/tmp}
KQ_FUZZ_TMP=$(mktemp -d "$tmp_base/kq-fuzz.XXXXXX")
export KQ_FUZZ_TMP
trap 'rm -rf "$KQ_FUZZ_TMP"' EXIT

# Seeds first, one target after the other: they share the media cache.
seeds_start=$SECONDS
for t in "${targets[@]}"; do
  rm -rf "$out/seeds/$t"
  if ! KQ_FUZZ_MAKE_SEEDS="$out/seeds/$t" "$out/fuzz/$t" >"$out/seeds-$t.log" 2>&1; then
    echo "fuzz: FAIL $t: its seeds could not be made (see $out/seeds-$t.log)" >&2
    exit 1
  fi
done
echo "fuzz: seeds took $(( SECONDS - seeds_start )) s"

run_one() {
  local t=$1 per_target=$2 rc=0
  mkdir -p "$out/corpus/$t" "$out/crashes/$t" "$out/logs"
  # The outer limit only catches a fuzzer that stops answering.
  timeout --kill-after=30 $(( per_target + 120 )) "$out/fuzz/$t" \
    -max_total_time="$per_target" "${limits[@]}" -close_fd_mask=3 -print_final_stats=1 -artifact_prefix="$out/crashes/$t/" \
    "$out/corpus/$t" "$out/seeds/$t" >"$out/logs/$t.log" 2>&1 || rc=$?
  echo "$rc" >"$out/logs/$t.rc"
}

report() {
  local t=$1 log="$out/logs/$1.log" rc
  rc=$(cat "$out/logs/$t.rc" 2>/dev/null || echo missing)
  if [ "$rc" = 0 ]; then
    local runs
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || true)
    echo "fuzz: ok   $t (${runs:-?} inputs)"
    return 0
  fi
  local what input
  what=$(grep -m1 -E '^(==[0-9]+== ?ERROR|SUMMARY:|.*runtime error:)' "$log" || true)
  [ -n "$what" ] || what="exit status $rc"
  input=$(grep -o 'Test unit written to .*' "$log" | tail -1 | sed 's/Test unit written to //' || true)
  echo "fuzz: FAIL $t: $what" >&2
  if [ -n "$input" ]; then
    echo "fuzz:      input kept in $input; reproduce with: $out/fuzz/$t ${limits[*]} $input" >&2
  fi
  echo "fuzz:      log: $log" >&2
  return 1
}

echo "fuzz: ${#targets[@]} targets, about $(share "$seconds" ${#targets[@]}) s each, $jobs at once (budget ${seconds} s; ${limits[*]})"
runs_start=$SECONDS
left=${#targets[@]}
for t in "${targets[@]}"; do
  rm -f "$out/logs/$t.rc"
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do
    wait -n || true
  done
  run_one "$t" "$(share $(( seconds - (SECONDS - runs_start) )) "$left")" &
  left=$(( left - 1 ))
done
wait
echo "fuzz: fuzzing took $(( SECONDS - runs_start )) s"

failed=()
for t in "${targets[@]}"; do
  report "$t" || failed+=("$t")
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: FAILED: ${failed[*]}" >&2
  exit 1
fi
echo "fuzz: every target ran its share without a finding"
