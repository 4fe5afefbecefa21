# Wall time of zscore_scaler_fit plus zscore_scaler_transform_inplace on a
# 100,000 x 1,000 matrix with 1, 4 and 8 threads, and of R's scale() on the
# same matrix, in one run. Targets: faster than scale() on one thread, and at
# least twice as fast on 4 threads as on 1.
#
# Usage, from the package root after bash tools/install-package.sh:
#   Rscript bench/scalers_vs_scale.R
# Needs about 4 GB of memory (scale() copies the matrix several times).
suppressPackageStartupMessages(library(ZelkSelector, lib.loc = "build/Rlib"))

set.seed(7)
X <- matrix(rnorm(1e8, mean = 3, sd = 2), 1e5, 1e3)
reps <- 3L

for (threads in c(1L, 4L, 8L)) {
  s <- zscore_scaler_create(TRUE, TRUE, threads)
  seconds <- vapply(seq_len(reps), function(i) {
    elapsed <- system.time({
      zscore_scaler_fit(s, X, 1e-12)
      zscore_scaler_transform_inplace(s, X)
    })[["elapsed"]]
    zscore_scaler_inverse_transform_inplace(s, X)  # the next round scales the same data
    elapsed
  }, 0)
  cat(sprintf("zscore_scaler fit + transform_inplace, %d thread(s): %.3f s\n", threads, median(seconds)))
}
seconds <- vapply(seq_len(reps), function(i) system.time(scale(X))[["elapsed"]], 0)
cat(sprintf("scale(X): %.3f s\n", median(seconds)))
