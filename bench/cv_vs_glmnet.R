#!/usr/bin/env Rscript
# Cross-validated penalties, one thread, in the same run.
#  - enet: enet_cv_fit against cv.glmnet on the same grid and folds:
#    n = 2,000, p = 5,000, K = 10, alpha = 0.5; ours at tol = 1e-7 against
#    glmnet at thresh = 1e-14, both routes. Target: at most cv.glmnet's time.
#  - ridge: ridge_cv_fit, both routes, at n = 1,000, p = 5,000 and n = 5,000,
#    p = 500, K = 10, 100 penalties, beside an R loop doing each fold's
#    closed form through base svd(). Target: the kernel route ahead of the R
#    loop; the SVD route is recorded only.
#
# Usage: Rscript bench/cv_vs_glmnet.R [library] [enet|ridge]
#   library defaults to build/Rlib; without a part both run, enet first.
# Needs Debian's r-cran-glmnet. Times are single runs (the fits are long).
# Each ridge fit decomposes one matrix per fold: the kernel route an
# n_train x n_train kernel (O(n^3), so at n = 5,000 it is the longest line of
# the script), the SVD route a Jacobi SVD of the standardized training rows. Every line is printed as soon as it is
# measured.
args <- commandArgs(TRUE)
lib <- normalizePath(if (length(args) >= 1) args[1] else "build/Rlib")
parts <- if (length(args) >= 2) args[2] else c("enet", "ridge")
stopifnot(all(parts %in% c("enet", "ridge")))
.libPaths(c(lib, .libPaths()))
suppressPackageStartupMessages({
  library(ZelkSelector, lib.loc = lib)
  library(glmnet)
})
invisible(rcpp_set_num_threads(1L))

seconds <- function(expr) unname(system.time(expr)["elapsed"])
say <- function(...) {
  cat(sprintf(...), "\n", sep = "")
  flush.console()
}

if ("enet" %in% parts) {
  # glmnet gets K equal folds from R's own shuffle and ours draws its own:
  # the work per fold is the same, which is all the timing needs.
  set.seed(1)
  n <- 2000
  p <- 5000
  K <- 10L
  X <- matrix(rnorm(n * p), n, p)
  y <- drop(X[, 1:20] %*% rnorm(20)) + rnorm(n)
  foldid <- sample(rep(seq_len(K), length.out = n))
  for (raw in c(FALSE, TRUE)) {
    m <- enet_cv_create(raw, 1L)
    t_ours <- seconds(enet_cv_fit(m, X, y, 0.5, K, 100L, -1, 1, TRUE, TRUE, 100000L, 1e-7))
    grid <- enet_cv_get_lambdas(m)
    t_glmnet <- seconds(cv.glmnet(X, y, alpha = 0.5, lambda = grid, foldid = foldid, thresh = 1e-14))
    say("enet_cv  n %d p %d raw %-5s: ours %.2f s, cv.glmnet %.2f s, ratio %.2f",
        n, p, raw, t_ours, t_glmnet, t_ours / t_glmnet)
  }
}

r_loop <- function(X, y, lambdas, foldid) {
  for (f in seq_len(max(foldid))) {
    tr <- foldid != f
    mu <- colMeans(X[tr, ])
    Xc <- sweep(X[tr, ], 2, mu)
    s <- sqrt(colSums(Xc^2))
    sv <- svd(sweep(Xc, 2, s, "/"))
    z <- crossprod(sv$u, y[tr] - mean(y[tr]))
    for (l in lambdas) {
      beta <- sv$v %*% (sv$d / (sv$d^2 + l) * z) / s
      mean((X[!tr, ] %*% beta + mean(y[tr]) - sum(mu * beta) - y[!tr])^2)
    }
  }
}

if ("ridge" %in% parts) {
  K <- 10L
  for (dims in list(c(1000, 5000), c(5000, 500))) {
    set.seed(2)
    X <- matrix(rnorm(dims[1] * dims[2]), dims[1], dims[2])
    y <- drop(X[, 1:10] %*% rnorm(10)) + rnorm(dims[1])
    kernel <- ridge_cv_create(TRUE, 1L)
    t_kernel <- seconds(ridge_cv_fit(kernel, X, y, K, 100L, 1000, 1))
    say("ridge_cv n %d p %d: kernel route %.2f s", dims[1], dims[2], t_kernel)
    t_loop <- seconds(r_loop(X, y, ridge_cv_get_lambdas(kernel), sample(rep(seq_len(K), length.out = dims[1]))))
    say("ridge_cv n %d p %d: R loop over svd() %.2f s, kernel / loop %.2f", dims[1], dims[2], t_loop,
        t_kernel / t_loop)
    t_svd <- seconds(ridge_cv_fit(ridge_cv_create(FALSE, 1L), X, y, K, 100L, 1000, 1))
    say("ridge_cv n %d p %d: SVD route %.2f s", dims[1], dims[2], t_svd)
  }
}
