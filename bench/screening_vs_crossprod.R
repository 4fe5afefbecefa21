# Wall times from R of one screening (create and select, bootstrap selection
# with R_boot 1,000 included) at n = 500, p = 5,000, K = 20 with 1 and 4 outer
# threads, beside the marginal scan crossprod(X, y) and a full core selection
# (target FDR 0.1) on the same data; prints both ratios. bench/bench_screening.cpp
# times the screening beside the runner's batch alone.
#
# Usage: Rscript bench/screening_vs_crossprod.R [library]
#   library defaults to build/Rlib. Run by hand on a quiet machine; the
#   figures go with the load (uptime) they were measured under.
args <- commandArgs(trailingOnly = TRUE)
lib <- if (length(args) > 0) args[1] else "build/Rlib"
suppressPackageStartupMessages(library(ZelkSelector, lib.loc = lib))

seconds <- function(expr) unname(system.time(expr)["elapsed"])
median_seconds <- function(f, times = 3) median(vapply(seq_len(times), function(i) seconds(f()), numeric(1)))

set.seed(1)
n <- 500
p <- 5000
X <- matrix(rnorm(n * p), n, p)
y <- drop(X[, seq(1, p, length.out = 10)] %*% rep(c(0.5, -0.5), 5)) + rnorm(n)

scan <- median_seconds(function() crossprod(X, y), times = 5)
cat(sprintf("crossprod(X, y): %.4f s\n", scan))
for (outer in c(1L, 4L)) {
  control <- list(K = 20, parallel_rnd_experiments = outer > 1, max_outer_threads = outer)
  screening <- median_seconds(function() {
    h <- zelk_screening_create(X, y, list(use_bootstrap_CI = TRUE, R_boot = 1000), control, 11L, FALSE)
    zelk_screening_select(h)
  })
  full <- median_seconds(function() {
    h <- zelk_selector_create(X, y, 0.1, control, 11L, FALSE)
    zelk_selector_select(h)
  }, times = 1)
  cat(sprintf("outer %d: screening %.3f s (%.0fx crossprod), core selection %.3f s (%.1fx screening)\n", outer,
              screening, screening / scan, full, full / screening))
}
