#!/usr/bin/env bash
# One Zelk selection from R on a simulated sparse regression: installs what is
# missing, builds and installs the package into build/Rlib, then runs
# tools/demo.R against that copy.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

"$ROOT/tools/install-deps.sh"
echo "== Installing the R package into $ROOT/build/Rlib"
"$ROOT/tools/install-package.sh"
echo "== Running tools/demo.R"
ZELK_LIB="$ROOT/build/Rlib" Rscript "$ROOT/tools/demo.R"
