# Wall times of the top 10 singular triplets through svd_compute at 1 and 8
# threads beside irlba::irlba(X, nv = 10) and, where it finishes in reasonable
# time, base svd(); then pca_fit on the same shapes, ridge_solve beside R's
# normal equations, and ridge cross-validation by its SVD and kernel routes.
# Accuracy: the relative error of S against irlba run to tol 1e-10; for the
# randomised shapes also, against a full svd(), the largest relative error of
# any S and the largest 1 - |cos| of a V column with the exact vector.
#
# "ratios" prints the table of help("pca-truncated-svd-and-ridge-regression"),
# section "Times against irlba": every route's time over that of its peer on
# one design each, at one thread, the best of a few runs where a run is short;
# the ridge cross-validation against its kernel route and cv.glmnet (Debian's
# r-cran-glmnet).
#
# Usage: Rscript bench/svd_vs_irlba.R [library [cases [closing]]]
#   library defaults to build/Rlib; cases is a comma-separated subset such as
#   "2,3" of the six shapes, "none" for none; closing is a comma-separated
#   subset of "ridge", "ridge-cv" and "ratios" (default the first two), "none"
#   for none. The table: Rscript bench/svd_vs_irlba.R build/Rlib none ratios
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
       min_dim = 1e4, base = TRUE, pca = TRUE),
  list(name = "(d) 5000 x 1000, thin Jacobi", make = function() matrix(rnorm(5000 * 1000), 5000, 1000),
       min_dim = 1e4, base = TRUE, pca = TRUE),
  # A rank-10 signal from 300 down to 150, about four times the top of the
  # noise (0.5 (sqrt(2000) + sqrt(1000)) = 38): its leading directions are
  # clear, but one pass of a sketch of 20 directions misses them.
  list(name = "(e) 2000 x 1000 rank 10 above noise, randomised",
       make = function() {
         basis <- function(m) qr.Q(qr(matrix(rnorm(m * 10), m, 10)))
         basis(2000) %*% diag(seq(300, 150, length.out = 10)) %*% t(basis(1000)) +
           0.5 * matrix(rnorm(2000 * 1000), 2000, 1000)
       },
       min_dim = 500, base = TRUE, pca = FALSE),
  # Noise alone: the spectrum is flat around the tenth value, the hardest
  # case for the subspace iterations.
  list(name = "(f) 2000 x 1000 noise, randomised", make = function() matrix(rnorm(2000 * 1000), 2000, 1000),
       min_dim = 500, base = TRUE, pca = FALSE)
)
subset_arg <- function(i, all) {
  if (length(args) < i) all else if (args[i] == "none") all[0] else strsplit(args[i], ",")[[1]]
}
only <- as.integer(subset_arg(2, seq_along(cases)))
closing <- subset_arg(3, c("ridge", "ridge-cv"))
# The shortest of `runs` timings of the call f().
best_of <- function(runs, f) min(replicate(runs, seconds(f())))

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
    if (case$min_dim < min(dim(X))) {
      line <- sprintf("%s; against svd(): S %.1e relative, V 1 - |cos| %.1e", line,
                      max(abs(r1$S - rb$d[1:10]) / rb$d[1:10]), max(1 - abs(colSums(r1$V * rb$v))))
    }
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

for (shape in if ("ridge" %in% closing) list(c(2000, 20000), c(20000, 2000)) else list()) {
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

# Ridge cross-validation, 10 folds and 100 penalties, by both routes: the SVD
# route decomposes every training block as the thin Jacobi SVD does, the kernel
# route an n_train x n_train kernel. Their mean errors must agree.
for (shape in if ("ridge-cv" %in% closing) list(c(500, 10000)) else list()) {
  set.seed(3)
  X <- matrix(rnorm(shape[1] * shape[2]), shape[1], shape[2])
  y <- drop(X[, 1:10] %*% rnorm(10)) + rnorm(shape[1])
  fit <- function(kernel, threads) {
    cv <- ridge_cv_create(kernel, threads)
    elapsed <- seconds(ridge_cv_fit(cv, X, y, 10L, 100L, 1e4, 1L))
    list(seconds = elapsed, errors = ridge_cv_get_cv_errors(cv))
  }
  routes <- list(svd1 = fit(FALSE, 1L), svd8 = fit(FALSE, 8L), kernel1 = fit(TRUE, 1L), kernel8 = fit(TRUE, 8L))
  cat(sprintf(paste("ridge_cv %d x %d: SVD route 1 thread %.2f s, 8 threads %.2f s; kernel route 1 thread %.2f s,",
                    "8 threads %.2f s (max rel. diff of the CV errors %.1e)\n"),
              shape[1], shape[2], routes$svd1$seconds, routes$svd8$seconds, routes$kernel1$seconds,
              routes$kernel8$seconds, max(abs(routes$svd1$errors - routes$kernel1$errors) / routes$svd1$errors)))
}
# The page's table. Case (e)'s design for the SVD routes, irlba the peer;
# the ridge cross-validation's SVD route against its kernel route.
if ("ratios" %in% closing) {
  cat(sprintf("ratios, load before: %s\n", paste(readLines("/proc/loadavg"), collapse = "")))
  set.seed(1)
  X <- cases[[5]]$make()
  rcpp_set_num_threads(1L)
  irlba_s <- best_of(5, function() irlba(X, nv = 10))
  rows <- list(
    c("`svd_compute`, randomised route (`min_dim_for_randomized` 500)",
      best_of(5, function() svd_compute(X, 10L, 500, 1024, 1L))),
    c("base R `svd(X, nu = 10, nv = 10)`", best_of(2, function() svd(X, nu = 10, nv = 10))),
    c("`svd_compute`, Jacobi route (`min_dim_for_randomized` 10000)", seconds(svd_compute(X, 10L, 1e4, 1024, 1L))),
    c("`pca_fit` (Jacobi route), centred", {
      copy <- X + 0
      h <- pca_create(copy, 10L, TRUE, FALSE, 1L)
      seconds(pca_fit(h))
    }))
  cat(sprintf("- 10 components of a 2,000 x 1,000 matrix, a rank-10 signal above noise, against `irlba(X, nv = 10)` (%.3g s):\n",
              irlba_s))
  for (row in rows) cat(sprintf("  - %s: %.3g times irlba's time\n", row[1], as.numeric(row[2]) / irlba_s))
  set.seed(3)
  X <- matrix(rnorm(300 * 3000), 300, 3000)
  y <- drop(X[, 1:10] %*% rnorm(10)) + rnorm(300)
  route <- function(kernel) ridge_cv_fit(ridge_cv_create(kernel, 1L), X, y, 10L, 100L, 1e4, 1L)
  kernel_s <- best_of(2, function() route(TRUE))
  glmnet_s <- seconds(glmnet::cv.glmnet(X, y, alpha = 0, nfolds = 10, nlambda = 100))
  cat(sprintf(paste("- ridge cross-validation of a 300 x 3,000 matrix, 10 folds and 100 penalties: the SVD route took",
                    "%.3g times the kernel route's time (%.3g s), cv.glmnet(alpha = 0) %.3g times\n"),
              seconds(route(FALSE)) / kernel_s, kernel_s, glmnet_s / kernel_s))
}
cat(sprintf("load: %s\n", paste(readLines("/proc/loadavg"), collapse = "")))
