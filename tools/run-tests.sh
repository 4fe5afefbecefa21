#!/usr/bin/env bash
# Installs what the build needs (only when missing), checks that the generated
# routine files and help pages are current, builds the core with all cores,
# builds and installs the source tarball (tools/build-tarball.sh), runs the C++
# suite, a short run of the state-file fuzzing targets (tools/run-fuzz.sh),
# R CMD check of the tarball (tools/check-tarball.sh) and the tarball's R suite
# against that installation. Exits non-zero on any failure.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD="$ROOT/build"
JOBS=$(nproc)

"$ROOT/tools/install-deps.sh"

echo "== Checking the generated routine files and help pages"
"$ROOT/tools/check-generated.sh"

echo "== Building the core, its tests and benchmarks"
cmake -S "$ROOT" -B "$BUILD/core" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD/core" -j "$JOBS"

"$ROOT/tools/build-tarball.sh"

echo "== C++ tests"
ctest_log="$BUILD/ctest.log"
set +e
(cd "$BUILD/core" && ctest -j "$JOBS" --output-on-failure) 2>&1 | tee "$ctest_log"
ctest_status=${PIPESTATUS[0]}
set -e
cpp_total=$(sed -n 's/.*tests passed, \([0-9]*\) tests failed out of \([0-9]*\).*/\2/p' "$ctest_log" | tail -n 1)
cpp_failed=$(sed -n 's/.*tests passed, \([0-9]*\) tests failed out of \([0-9]*\).*/\1/p' "$ctest_log" | tail -n 1)

echo "== Fuzzing the state-file readers briefly"
set +e
BUILD_JOBS="$JOBS" "$ROOT/tools/run-fuzz.sh"
fuzz_status=$?
set -e

set +e
"$ROOT/tools/check-tarball.sh"
check_status=$?
set -e

echo "== R tests"
r_counts="$BUILD/r-test-counts"
set +e
ZELK_LIB="$BUILD/Rlib" ZELK_COUNTS="$r_counts" ZELK_TESTS="$BUILD/tarball/ZelkSelector/tests/testthat" \
  Rscript "$ROOT/tools/run-r-tests.R"
r_status=$?
set -e
read -r r_passed r_failed < "$r_counts" || { r_passed=0; r_failed=1; }

passed=$(( ${cpp_total:-0} - ${cpp_failed:-0} + r_passed ))
failed=$(( ${cpp_failed:-0} + r_failed ))
if [ "$ctest_status" -ne 0 ] && [ "$failed" -eq 0 ]; then failed=1; fi
if [ "$r_status" -ne 0 ] && [ "$failed" -eq 0 ]; then failed=1; fi
if [ "$check_status" -ne 0 ]; then failed=$(( failed + 1 )); fi
if [ "$fuzz_status" -ne 0 ]; then failed=$(( failed + 1 )); fi
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
