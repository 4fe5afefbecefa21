#!/usr/bin/env bash
# Builds and installs the R package into build/Rlib, never into the system library.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
mkdir -p "$ROOT/build/Rlib"
MAKEFLAGS="-j$(nproc)" R CMD INSTALL --no-multiarch --no-test-load -l "$ROOT/build/Rlib" "$ROOT" \
  > "$ROOT/build/install.log" 2>&1 || { tail -n 80 "$ROOT/build/install.log"; exit 1; }
