#!/usr/bin/env bash
# Builds the state-file fuzzing targets (fuzz/, one per solver class) with
# clang, libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer in
# build/fuzz, and runs each on its seed corpus:
#
#     bash tools/run-fuzz.sh                 # every target, -runs=$RUNS (default 2000)
#     bash tools/run-fuzz.sh 600             # every target for 600 seconds
#     bash tools/run-fuzz.sh 600 tlasso tafs # only these targets
#
# A timed run grows build/fuzz/corpus/<kind> (the seeds are copied there
# first; fuzz/corpus is never written), a short run starts afresh from the
# seeds; an input that fails is kept in build/fuzz/findings/<kind> (commit it
# to fuzz/regressions/<kind> once the loader refuses it). JOBS targets run at once (default 1; `nice`
# either way). Fails on the first target that fails.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
BUILD="$ROOT/build/fuzz"
seconds=${1:-}
[ $# -gt 0 ] && shift

CC=clang CXX=clang++ cmake -S "$ROOT" -B "$BUILD" -DZELK_FUZZ=ON >/dev/null
kinds=("$@")
if [ ${#kinds[@]} -eq 0 ]; then
  mapfile -t kinds < <(sed -n 's/^ *X(\([a-z_]*\), .*/\1/p' "$ROOT/fuzz/state_file_classes.h")
fi
cmake --build "$BUILD" -j "${BUILD_JOBS:-$(nproc)}" --target "${kinds[@]/#/state_file_}"

export ASAN_OPTIONS="detect_leaks=0:abort_on_error=0:allocator_may_return_null=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
run_one() {
  local kind=$1 corpus="$BUILD/corpus/$1" findings="$BUILD/findings/$1" log="$BUILD/$1.log"
  local limit=(-max_total_time="$seconds")
  if [ -z "$seconds" ]; then  # a short run starts from the seeds alone
    corpus="$BUILD/short/$kind"
    # and logs apart, so that the test command leaves a timed run's logs alone
    log="$BUILD/short/$kind.log"
    rm -rf "$corpus"
    # a fixed seed makes the short run the same on every machine, so a
    # finding it reports is reproducible and never a matter of luck
    limit=(-runs="${RUNS:-2000}" -seed=1)
  fi
  mkdir -p "$corpus" "$findings"
  cp -n "$ROOT/fuzz/corpus/$kind"/* "$corpus"/
  nice "$BUILD/state_file_$kind" "${limit[@]}" -malloc_limit_mb=64 -rss_limit_mb=512 -timeout=10 \
    -dict="$ROOT/fuzz/state_files.dict" -artifact_prefix="$findings/" -print_final_stats=1 \
    "$corpus" >"$log" 2>&1 || { echo "== state_file_$kind failed: see $log"; return 1; }
  echo "== state_file_$kind: $(grep -E '^stat::(number_of_executed_units|average_exec_per_sec)' "$log" | tr '\n' ' ')corpus $(ls "$corpus" | wc -l)"
}
export -f run_one
export BUILD ROOT seconds
printf '%s\n' "${kinds[@]}" | xargs -P "${JOBS:-1}" -I{} bash -c 'run_one {}'
