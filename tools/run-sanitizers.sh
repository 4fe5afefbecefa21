#!/usr/bin/env bash
# Builds the core and its C++ suite with sanitizers and runs it; any report
# fails the run. By hand, not part of the test command:
#
#     bash tools/run-sanitizers.sh [gtest filter]     # both builds below
#     ONLY=address bash tools/run-sanitizers.sh       # one of them
#     ONLY=thread bash tools/run-sanitizers.sh
#
# address: AddressSanitizer and UndefinedBehaviorSanitizer in
# build/sanitizers, over the whole suite unless a filter is given. Leak
# checking is off: the suite deliberately ends threads and processes inside
# OpenMP regions whose runtime keeps its pools until exit. No report is
# suppressed.
#
# thread: ThreadSanitizer in build/tsan, over the suites that run threads of
# their own or teams beside other threads (THREADED below) unless a filter is
# given. GCC's OpenMP runtime is not instrumented, and every region would be
# reported, so this build takes clang with LLVM's runtime (libomp) and its
# ThreadSanitizer tool (libarcher), which tells the sanitizer how the
# runtime's barriers, tasks and locks order a region's threads. Two things
# are left out. Eigen's threaded matrix product hands packed blocks between
# the threads of its region through volatile flags of its own
# (Eigen/src/Core/products/GeneralMatrixMatrix.h), which order the accesses
# on x86 but which the sanitizer cannot see as synchronisation: this build
# defines EIGEN_DONT_PARALLELIZE, so Eigen's products run on the calling
# thread, instrumented like the rest, and Eigen reads no thread count (the
# tests of the count read it where the guard puts it). And what the
# uninstrumented libomp and libarcher do with their own locks
# (tools/tsan/suppressions.txt). No report in the package's code is
# suppressed. tools/install-deps.sh installs clang, its sanitizer runtimes
# and libomp where they are missing.
#
# The address suite runs in a few minutes once built, the threaded suites in
# about as long; the builds are the long part (JOBS sets their parallelism).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
only=${ONLY:-}
filter=${1:-}

THREADED="EigenThreadBudgetGuard.*:ParallelFor.*:ThreadsFor.*:ConcurrentSolvers.*:TenetAugShared.*"
THREADED+=":BufferRegistry.*:RunAside.*:TeamCheckpoint.*:Interrupt*.*:UserInterrupt.*:ExperimentRunner.*"
THREADED+=":Console.*:ClusterDummies.*:GVSExperiments.*:MemmapManager.*:CdThreads.*:CdInterrupt.*"
THREADED+=":KavraSolver.*:RunQueue.*:ProcessorSnapshot.*"

run_address() {
  local flags="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer -g -O1"
  cmake -S . -B build/sanitizers -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
  cmake --build build/sanitizers -j"${JOBS:-4}" --target zelk_core_tests

  ASAN_OPTIONS="detect_leaks=0:abort_on_error=1:strict_string_checks=1" \
  UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
    build/sanitizers/zelk_core_tests --gtest_filter="${filter:-*}"
}

run_thread() {
  bash tools/install-deps.sh
  local llvm=/usr/lib/llvm-14/lib
  local flags="-fsanitize=thread -DEIGEN_DONT_PARALLELIZE -fno-omit-frame-pointer -g -O1"
  CC=clang-14 CXX=clang++-14 cmake -S . -B build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread -Wl,-rpath,$llvm" \
    -DOpenMP_CXX_FLAGS="-fopenmp=libomp" -DOpenMP_CXX_LIB_NAMES=omp -DOpenMP_omp_LIBRARY="$llvm/libomp.so" \
    >/dev/null
  cmake --build build/tsan -j"${JOBS:-4}" --target zelk_core_tests

  # halt_on_error: the first report fails the run, with its stacks.
  OMP_TOOL_LIBRARIES="$llvm/libarcher.so" \
  TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$ROOT/tools/tsan/suppressions.txt" \
    build/tsan/zelk_core_tests --gtest_filter="${filter:-$THREADED}"
}

case "$only" in
  "") run_address; run_thread ;;
  address) run_address ;;
  thread) run_thread ;;
  *) echo "ONLY must be address or thread, not '$only'." >&2; exit 2 ;;
esac
