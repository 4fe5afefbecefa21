#!/usr/bin/env bash
# Regenerates the routine wrappers and the routine table, and the help pages of
# the routines, in a scratch copy and fails when the committed
# src/RcppExports.cpp, R/RcppExports.R or man/ differ.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/pkg/src" "$scratch/pkg/R"
cp "$ROOT/DESCRIPTION" "$ROOT/NAMESPACE" "$scratch/pkg/"
cp "$ROOT"/src/*.h "$ROOT"/src/*.cpp "$scratch/pkg/src/" 2>/dev/null || true
rm -f "$scratch/pkg/src/RcppExports.cpp"
Rscript -e 'invisible(Rcpp::compileAttributes(commandArgs(TRUE)[1]))' "$scratch/pkg"
status=0
for f in src/RcppExports.cpp R/RcppExports.R; do
  if ! cmp -s "$scratch/pkg/$f" "$ROOT/$f"; then
    echo "Stale generated file: $f (run Rscript -e 'Rcpp::compileAttributes()' in the package root)" >&2
    diff -u "$ROOT/$f" "$scratch/pkg/$f" | head -n 40 >&2 || true
    status=1
  fi
done
Rscript "$ROOT/tools/make-rd.R" "$ROOT" "$scratch/man"
if ! diff -r -q "$ROOT/man" "$scratch/man" >/dev/null 2>&1; then
  echo "Stale generated help pages in man/ (run Rscript tools/make-rd.R in the package root)" >&2
  diff -r -u "$ROOT/man" "$scratch/man" | head -n 40 >&2 || true
  status=1
fi
exit "$status"
