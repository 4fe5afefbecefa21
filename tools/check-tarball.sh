#!/usr/bin/env bash
# R CMD check of the source tarball that tools/build-tarball.sh built and
# installed, against that installation (its install log stands for the check's
# own install, so the package is compiled once). The tests are left to the
# test command, which runs the tarball's suite itself. Fails on any ERROR or
# WARNING; NOTEs are printed.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD="$ROOT/build"
version=$(sed -n 's/^Version: *//p' "$ROOT/DESCRIPTION")
tarball="$BUILD/ZelkSelector_$version.tar.gz"

echo "== R CMD check of $(basename "$tarball")"
mkdir -p "$BUILD/check"
(cd "$BUILD/check" && R_LIBS="$BUILD/Rlib" R CMD check --no-manual --no-tests --library="$BUILD/Rlib" \
  --install="check:$BUILD/install.log" "$tarball" > "$BUILD/check.log" 2>&1) || true
log="$BUILD/check/ZelkSelector.Rcheck/00check.log"
sed -n '/\(NOTE\|WARNING\|ERROR\)$/,/^\* /p' "$log" 2>/dev/null | grep -v -e '^\* .* OK$' -e '^Status:' || true
status_line=$(grep '^Status:' "$log" 2>/dev/null || echo "Status: ERROR (no check log; see $BUILD/check.log)")
echo "$status_line"
case "$status_line" in
  *ERROR* | *WARNING*) tail -n 40 "$BUILD/check.log"; exit 1 ;;
esac
