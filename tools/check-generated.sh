#!/usr/bin/env bash
# Regenerates the routine wrappers and the routine table in a scratch copy and
# fails when the committed src/RcppExports.cpp or R/RcppExports.R differ.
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
exit "$status"
