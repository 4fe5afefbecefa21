#!/usr/bin/env bash
# Builds the core and its C++ suite with AddressSanitizer and
# UndefinedBehaviorSanitizer in build/sanitizers and runs the suite; any
# report fails the run. By hand, not part of the test command:
#
#     bash tools/run-sanitizers.sh [gtest filter]
#
# Leak checking is off: the suite deliberately ends threads and processes
# inside OpenMP regions whose runtime keeps its pools until exit. No report is
# suppressed. The whole suite runs in a few minutes once built; the build
# itself is the long part (JOBS sets its parallelism).
set -euo pipefail
cd "$(dirname "$0")/.."

flags="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer -g -O1"
cmake -S . -B build/sanitizers -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
cmake --build build/sanitizers -j"${JOBS:-4}" --target zelk_core_tests

export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
build/sanitizers/zelk_core_tests --gtest_filter="${1:-*}"
