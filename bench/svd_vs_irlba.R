# Wall times of the top 10 singular triplets through svd_compute at 1 and 8
# threads beside irlba::irlba(X, nv = 10) and, where it finishes in reasonable
# time, base svd(); then pca_fit on the same shapes, and ridge_solve beside R's
# normal equations. Accuracy: the relative error of S against irlba run to
# tol 1e-10.
#
# Usage: Rscript bench/svd_vs_irlba.R [library [cases [no-ridge]]]
#   library defaults to build/Rlib; cases is a comma-separated subset such as
#   "2,3" of the three shapes; "no-ridge" skips the ridge comparison.
# Needs Debian's r-cran-irlba. Run by hand on a quiet machine; the figures go
# with the load (uptime) they were measured under.
args <- commandArgs(trailingOnly = TRUE)
lib <- if (length(args) > 0) args[1] else "build/Rlib"
suppressPackageStartupMessages(library(ZelkSelector, lib.loc = lib))
library(irlba)

seconds <- function(expr) unname(system.time(expr)["elapsed"])

cases <- list(
  list(name = "(a) wide 2000 x 50000, Gram", make = function() matrix(rnorm(2000 * 50000), 2000, 50000),
       min_dim = 1e4, base = FALSE, pca = TRUE),
  list(name = "(b) 20000 x 2000 rank 20 + noise, randomised",
       make = function() {
         matrix(rnorm(20000 * 20), 20000, 20) %*% matrix(rnorm(20 * 2000), 20, 2000) +
           1e-3 * matrix(rnorm(20000 * 2000), 20000, 2000)
       },
       # PCA fixes min_dim_for_randomized at 10000, so its fit of this shape takes
       # the thin Jacobi method, which did not finish within 12 minutes.
       min_dim = 1000, base = TRUE, pca = FALSE),
  list(name = "(c) tall 50000 x 500, thin Jacobi", make = function() matrix(rnorm(50000 * 500), 50000, 500),
       min_dim = 1e4, base = TRUE, pca = TRUE)
)
only <- if (length(args) > 1) as.integer(strsplit(args[2], ",")[[1]]) else seq_along(cases)
ridge <- length(args) < 3 || args[3] != "no-ridge"

cat(sprintf("load: %s\n", paste(readLines("/proc/loadavg"), collapse = "")))
for (case in cases[only]) {
  set.seed(1)
  X <- case$make()
  reference <- irlba(X, nv = 10, tol = 1e-10)$d
  rel_error <- function(S) max(abs(S - reference)) / reference[1]
  t1 <- seconds(r1 <- svd_compute(X, 10L, case$min_dim, 1024, 1L))
  t8 <- seconds(r8 <- svd_compute(X, 10L, case$min_dim, 1024, 8L))
  ti <- seconds(ri <- irlba(X, nv = 10))
  line <- sprintf("%s: svd_compute 1 thread %.2f s, 8 threads %.2f s (rel. error of S %.1e); irlba %.2f s (%.1e)",
                  case$name, t1, t8, rel_error(r1$S), ti, rel_error(ri$d))
  if (case$base) {
    tb <- seconds(rb <- svd(X, nu = 10, nv = 10))
    line <- sprintf("%s; base svd %.2f s (%.1e)", line, tb, rel_error(rb$d[1:10]))
  }
  cat(line, "\n")
  for (threads in if (case$pca) c(1L, 8L) else integer(0)) {
    rcpp_set_num_threads(threads)
    copy <- X + 0
    h <- pca_create(copy, 10L, TRUE, FALSE, threads)
    tp <- seconds(pca_fit(h))
    pca_restore(h, copy)
    rm(copy, h)
    cat(sprintf("    pca_fit %d thread(s): %.2f s\n", threads, tp))
  }
  rcpp_set_num_threads(1L)
  rm(X)
  invisible(gc())
}

for (shape in if (ridge) list(c(2000, 20000), c(20000, 2000)) else list()) {
  set.seed(2)
  X <- matrix(rnorm(shape[1] * shape[2]), shape[1], shape[2])
  y <- rnorm(shape[1])
  t1 <- seconds(b1 <- ridge_solve(X, y, 1, 1L))
  t8 <- seconds(b8 <- ridge_solve(X, y, 1, 8L))
  line <- sprintf("ridge %d x %d: ridge_solve 1 thread %.2f s, 8 threads %.2f s", shape[1], shape[2], t1, t8)
  # R's p x p normal equations do not finish in reasonable time for p = 20000.
  if (shape[2] <= 2000) {
    tr <- seconds(br <- solve(crossprod(X) + diag(shape[2]), crossprod(X, y)))
    line <- sprintf("%s; R solve(crossprod) %.2f s (max rel. diff %.1e)", line, tr,
                    max(abs(b1 - br)) / max(abs(br)))
  }
  cat(line, "\n")
}
cat(sprintf("load: %s\n", paste(readLines("/proc/loadavg"), collapse = "")))
