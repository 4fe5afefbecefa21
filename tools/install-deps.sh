#!/usr/bin/env bash
# Installs what the build and the tests need, only what is missing: Debian
# packages with apt-get, and the header-only libraries the package links to
# (BH for boost, Rcereal for cereal) from CRAN into R's first library, the
# local one that Debian's own packages leave alone. Both builds take boost and
# cereal from these R packages, never from the system's include folders.
set -euo pipefail
packages=(r-base-dev r-cran-rcpp r-cran-rcppeigen r-cran-matrix r-cran-testthat r-cran-glmnet
          r-cran-fastcluster cmake g++ make googletest libgtest-dev libbenchmark-dev
          clang libfuzzer-14-dev libclang-rt-14-dev libomp-14-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  echo "== Installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Debian's r-cran-bh is an empty shell over the system's boost, so BH counts
# as present only when it ships its headers.
Rscript -e '
probes <- c(BH = "boost/version.hpp", Rcereal = "cereal/cereal.hpp")
absent <- function() names(probes)[!nzchar(mapply(system.file, "include", probes, package = names(probes)))]
missing <- absent()
if (length(missing)) {
  if (identical(unname(getOption("repos")["CRAN"]), "@CRAN@")) stop("Set a CRAN mirror in options(repos) first.")
  message("== Installing ", paste(missing, collapse = " "), " from CRAN")
  install.packages(missing, lib = .libPaths()[1], quiet = TRUE)
  if (length(absent())) stop("Installing ", paste(absent(), collapse = " "), " failed.")
}'
