#!/usr/bin/env bash
# Builds and installs the R package into build/Rlib, never into the system
# library: from the source tree by default (incremental: the objects stay in
# src/ and -MMD keeps their header dependencies), or from the source tarball
# given as the first argument. The log goes to build/install.log.
# The test build drops R's debug-information flag: Eigen-heavy objects compile
# much faster without it, and nothing in the test run reads it. A compiler
# launcher set for CMake (CMAKE_CXX_COMPILER_LAUNCHER, e.g. ccache) is used
# here too, and BUILD_JOBS, where set, caps the parallel compiles.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
SOURCE=${1:-$ROOT}
mkdir -p "$ROOT/build/Rlib"
flags=$(R CMD config CXX17FLAGS | sed 's/\(^\| \)-g\( \|$\)/ /')
{
  printf 'CXX17FLAGS = %s\n' "$flags"
  if [ -n "${CMAKE_CXX_COMPILER_LAUNCHER:-}" ]; then
    printf 'CXX17 = %s %s\n' "$CMAKE_CXX_COMPILER_LAUNCHER" "$(R CMD config CXX17)"
  fi
} > "$ROOT/build/Makevars.test"
# From a tarball, the objects' symbol tables go into the installation, so that
# R CMD check can name the object behind any call it refuses, as it does when
# it installs the package itself (from the tree they would land in src/).
tables=FALSE
if [ "$SOURCE" != "$ROOT" ]; then tables=TRUE; fi
_R_SHLIB_BUILD_OBJECTS_SYMBOL_TABLES_=$tables R_MAKEVARS_USER="$ROOT/build/Makevars.test" MAKEFLAGS="-j${BUILD_JOBS:-$(nproc)}" \
  R CMD INSTALL --no-multiarch --no-test-load -l "$ROOT/build/Rlib" "$SOURCE" \
  > "$ROOT/build/install.log" 2>&1 || { tail -n 80 "$ROOT/build/install.log"; exit 1; }
