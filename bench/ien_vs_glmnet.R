#!/usr/bin/env Rscript
# The integrated elastic net along a 100-value lambda1 grid at one lambda2
# (n = 1,000, p = 5,000, groups of 5, one thread) against glmnet on the
# augmented design that has the same solution: the lasso of [yc; 0] on
# [Xs; sqrt(lambda2) Q] (Q the group projector, Q'Q = Q) at lambda1 / (n + p).
# Each runs at the loosest tolerance (10^-k from k = 3 for ours, 6 for glmnet) whose path-scale
# coefficients are within 1e-6 of its own tight run (ours at 1e-13, glmnet at
# 1e-14): glmnet does not reach ours at the weakly penalized end of a p > n
# path (its largest KKT violation stays orders of magnitude above ours), so
# the two tight runs, their distance and their KKT violations are printed too.
# Target: ours at most glmnet's time.
#
# Usage: Rscript bench/ien_vs_glmnet.R   (from the package root)
# Needs Debian's r-cran-glmnet; ours is compiled from src/ by Rcpp::sourceCpp.
suppressPackageStartupMessages(library(glmnet))
Sys.setenv(PKG_CPPFLAGS = paste0("-I", shQuote(normalizePath("src"))), PKG_CXXFLAGS = "-Wno-ignored-attributes")
Rcpp::sourceCpp("bench/harness/ien_solve.cpp")
Sys.setenv(OMP_NUM_THREADS = "1")

set.seed(5)
n <- 1000
p <- 5000
X <- matrix(rnorm(n * p), n, p)
y <- drop(X[, 1:25] %*% rnorm(25)) + rnorm(n)
groups <- rep(0:(p / 5 - 1), each = 5)
Xc <- sweep(X, 2, colMeans(X))
Xs <- sweep(Xc, 2, sqrt(colSums(Xc^2)), "/")
yc <- y - mean(y)
c_max <- max(abs(crossprod(Xs, yc)))
grid <- c_max * 0.01^(seq(0, 1, length.out = 100))
lambda2 <- 0.1 * c_max

loosest <- function(run, first, tight) {
  reference <- run(10^-tight)$path
  for (k in first:tight) {
    fit <- run(10^-k)
    if (max(abs(fit$path - reference)) <= 1e-6) return(c(fit, list(k = k, reference = reference)))
  }
}

ours <- loosest(function(tol) ien_solve(X, y, groups, lambda2, grid, tol), 3, 13)

Q <- matrix(0, p, p)
for (g in unique(groups)) {
  idx <- which(groups == g)
  Q[idx, idx] <- 1 / length(idx)
}
A <- rbind(Xs, sqrt(lambda2) * Q)
b <- c(yc, rep(0, p))
rm(Q)
glmnet.control(fdev = 0, devmax = 1)
theirs <- loosest(function(tol) {
  seconds <- system.time(fit <- glmnet(A, b, alpha = 1, lambda = grid / (n + p), standardize = FALSE,
                                       intercept = FALSE, thresh = tol, maxit = 1e6))[["elapsed"]]
  list(path = as.matrix(fit$beta), seconds = seconds)
}, 6, 14)
glmnet.control(factory = TRUE)

# Largest KKT violation of the integrated elastic net over the grid, relative
# to the level.
kkt <- function(B) {
  G <- crossprod(Xs, yc - Xs %*% B)
  for (g in unique(groups)) {
    idx <- which(groups == g)
    G[idx, ] <- G[idx, ] - rep(lambda2 * colSums(B[idx, , drop = FALSE]) / length(idx), each = length(idx))
  }
  L <- matrix(grid, p, length(grid), byrow = TRUE)
  max(ifelse(B != 0, abs(G - L * sign(B)), pmax(abs(G) - L, 0)) / L)
}

cat(sprintf("machine load %s\n", paste(readLines("/proc/loadavg"), collapse = "")))
cat(sprintf("ien_gaussian::solve: tol 1e-%d, %.2f s, %d sweeps\n", ours$k, ours$seconds, ours$sweeps))
cat(sprintf("glmnet (augmented):  thresh 1e-%d, %.2f s\n", theirs$k, theirs$seconds))
cat(sprintf("ratio ours / glmnet: %.2f\n", ours$seconds / theirs$seconds))
cat(sprintf("tight runs: distance %.3g; largest KKT violation / level: ours %.3g, glmnet %.3g\n",
            max(abs(ours$reference - theirs$reference)), kkt(ours$reference), kkt(theirs$reference)))
