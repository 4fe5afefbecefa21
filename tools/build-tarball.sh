#!/usr/bin/env bash
# The package as a user gets it: builds the source tarball of the tree into
# build/, installs it into build/Rlib (the test command's one compile of the
# package) and unpacks it into build/tarball/, where the R suite then runs.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD="$ROOT/build"
version=$(sed -n 's/^Version: *//p' "$ROOT/DESCRIPTION")
tarball="$BUILD/ZelkSelector_$version.tar.gz"

echo "== Building the source tarball"
mkdir -p "$BUILD"
rm -f "$tarball"
(cd "$BUILD" && R CMD build --no-build-vignettes --no-manual "$ROOT" > "$BUILD/build.log" 2>&1) ||
  { cat "$BUILD/build.log"; exit 1; }

echo "== Installing the R package from $(basename "$tarball") into $BUILD/Rlib"
"$ROOT/tools/install-package.sh" "$tarball"
rm -rf "$BUILD/tarball"
mkdir -p "$BUILD/tarball"
tar -xzf "$tarball" -C "$BUILD/tarball"
