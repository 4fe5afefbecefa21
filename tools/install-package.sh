#!/usr/bin/env bash
# Builds and installs the R package into build/Rlib, never into the system library.
# The test build drops R's debug-information flag: Eigen-heavy objects compile
# much faster without it, and nothing in the test run reads it.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
mkdir -p "$ROOT/build/Rlib"
flags=$(R CMD config CXX17FLAGS | sed 's/\(^\| \)-g\( \|$\)/ /')
printf 'CXX17FLAGS = %s\n' "$flags" > "$ROOT/build/Makevars.test"
R_MAKEVARS_USER="$ROOT/build/Makevars.test" MAKEFLAGS="-j$(nproc)" \
  R CMD INSTALL --no-multiarch --no-test-load -l "$ROOT/build/Rlib" "$ROOT" \
  > "$ROOT/build/install.log" 2>&1 || { tail -n 80 "$ROOT/build/install.log"; exit 1; }
