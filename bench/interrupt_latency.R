# How long a long call takes to give control back to R after the user's
# interrupt. Each call runs in its own child R process with a temporary
# directory of its own, SIGINT comes a given number of seconds after the call
# began (create and select run as one call from R's point of view); for each
# one the script prints the seconds from the signal to control back in R, how
# the call ended, the largest relative change of X afterwards and what the
# temporary directory still holds besides R's own session directory.
#
# Two sets of calls:
# - selectors: the seven selectors on n = 100, p = 20,000, K = 20, default
#   controls (the Tikhonov selector with the penalty it needs, first
#   differences, and without clustered dummies, whose clustering of the
#   predictors would take the first seconds);
# - long: single long steps on n = 400, p = 3,000: a Tikhonov selection whose
#   dummies copy one cluster of all the predictors (every layer a draw of
#   seconds), the lambda_2 power rule over three values with the same
#   dummies, the ridge cross-validation with 200 folds and 20,000 penalties
#   by either route, and the elastic net with n_lambda = 200,000 (a store of
#   p x n_lambda doubles, 4.8 GB: run it on a machine with that much free);
# - decompositions: the truncated SVD and PCA of n = 2,000, p = 1,000 with
#   M = 10, by the Jacobi route (svd_compute with min_dim_for_randomized
#   10000, and pca_fit, which takes it there) and by the randomised one
#   (min_dim_for_randomized 500). A Jacobi SVD under way when the signal
#   comes runs to its end aside, on its own copy of X; the call returns at
#   once.
#
# Usage: Rscript bench/interrupt_latency.R [library] [seconds before SIGINT] [set]
#   library defaults to build/Rlib, set to "selectors" ("long",
#   "decompositions" or "all" for the others, or the name of one long call,
#   e.g. "ridge_cv_svd"). Run by hand on a quiet machine, pinned (taskset), before and
#   after a change alternately; the figures go with the load (uptime) they
#   were measured under.
args <- commandArgs(trailingOnly = TRUE)
lib <- normalizePath(if (length(args) > 0) args[1] else "build/Rlib")
delay <- if (length(args) > 1) as.numeric(args[2]) else 1
set <- if (length(args) > 2) args[3] else "selectors"

design <- c("set.seed(1); n <- 100; p <- 20000",
            "X <- matrix(rnorm(n * p), n); y <- drop(X[, 1:10] %*% rep(c(1, -1), 5)) + rnorm(n)",
            # The Tikhonov selector needs a penalty: first differences of neighbours.
            paste("K_fd <- zelk_tikhonov_gamma_to_k(Matrix::bandSparse(p - 1, p, k = c(0, 1),",
                  "diagonals = list(rep(-1, p - 1), rep(1, p - 1))))"))
control <- "list(K = 20)"
selectors <- list(
  core = sprintf("zelk_selector_select(zelk_selector_create(X, y, 0.1, %s, 1L, FALSE))", control),
  tikhonov = sprintf("zelk_tikhonov_select(zelk_tikhonov_create(X, y, 0.1, list(tikhonov_K = K_fd, cluster_dummies = FALSE), %s, 1L, FALSE))", control),
  screening = sprintf("zelk_screening_select(zelk_screening_create(X, y, list(), %s, 1L, FALSE))", control),
  biobank = sprintf(paste("zelk_biobank_screening_screen_phenotype(",
                          "zelk_biobank_screening_1d_create(X, y, list(), list(), %s, 1L, FALSE))"), control),
  da = sprintf("zelk_da_select(zelk_da_create(X, y, 0.1, list(), %s, 1L, FALSE))", control),
  gvs = sprintf("zelk_gvs_select(zelk_gvs_create(X, y, 0.1, list(), %s, 1L, FALSE))", control),
  spca = sprintf("zelk_spca_select(X, 2L, 0.1, %s, 1L, FALSE)", control))

wait_for <- function(file, seconds) {
  limit <- Sys.time() + seconds
  while (!file.exists(file) && Sys.time() < limit) Sys.sleep(0.01)
  file.exists(file)
}

long_design <- c("set.seed(1); n <- 400; p <- 3000",
                 "X <- matrix(rnorm(n * p), n); y <- drop(X[, 1:10] %*% rep(c(1, -1), 5)) + rnorm(n)",
                 paste("K_fd <- zelk_tikhonov_gamma_to_k(Matrix::bandSparse(p - 1, p, k = c(0, 1),",
                       "diagonals = list(rep(-1, p - 1), rep(1, p - 1))))"))
one_cluster <- "list(tikhonov_K = K_fd, lambda_2 = 1, prior_groups = rep(1L, p))"
long_calls <- list(
  tikhonov_cluster = sprintf("zelk_tikhonov_select(zelk_tikhonov_create(X, y, 0.1, %s, list(K = 20), 1L, FALSE))",
                             one_cluster),
  power_rule = sprintf(paste("zelk_tikhonov_lambda2_power_rule_impl(X, y, 0.1, %s, list(K = 20), 1L, c(0.1, 1, 10),",
                             "1, FALSE)"), one_cluster),
  ridge_cv_svd = "ridge_cv_fit(ridge_cv_create(FALSE, 1L), X, y, 200L, 20000L, 1e-4, 1L)",
  ridge_cv_kernel = "ridge_cv_fit(ridge_cv_create(TRUE, 1L), X, y, 200L, 20000L, 1e-4, 1L)",
  enet_fit = "enet_fit(enet_create(FALSE, 1L), X, y, 0.5, 200000L, 0, TRUE, TRUE, TRUE, 1000L, 1e-7)")

decomposition_design <- c("set.seed(1); n <- 2000; p <- 1000", "X <- matrix(rnorm(n * p), n)")
decompositions <- list(svd_jacobi = "svd_compute(X, 10L, 10000L, 1024L, 1L)",
                       pca_fit = "pca_fit(pca_create(X, 10L, TRUE, TRUE, 1L))",
                       svd_randomised = "svd_compute(X, 10L, 500L, 1024L, 1L)")

interrupted <- function(call, design) {
  tmpdir <- tempfile("latency")
  dir.create(tmpdir)
  on.exit(unlink(tmpdir, recursive = TRUE))
  script <- file.path(tmpdir, "child.R")
  writeLines(c(sprintf(".libPaths(c(%s, .libPaths()))", deparse(lib)),
               "suppressMessages(library(ZelkSelector))",
               sprintf("setwd(%s)", deparse(tmpdir)),
               design, "X0 <- X + 0",
               "writeLines(as.character(Sys.getpid()), 'pid.tmp'); file.rename('pid.tmp', 'pid')",
               sprintf("res <- tryCatch({ %s; 'finished' }, interrupt = function(e) 'interrupted')", call),
               "ended <- as.numeric(Sys.time())",
               "writeLines(c(res, format(ended, digits = 17), format(max(abs(X - X0)) / max(abs(X0)))), 'out.tmp')",
               "file.rename('out.tmp', 'out')"), script)
  system2(file.path(R.home("bin"), "Rscript"), script, wait = FALSE, stdout = FALSE, stderr = FALSE,
          env = paste0("TMPDIR=", tmpdir))
  if (!wait_for(file.path(tmpdir, "pid"), 120)) return(list(outcome = "never started"))
  pid <- as.integer(readLines(file.path(tmpdir, "pid")))
  Sys.sleep(delay)
  sent <- as.numeric(Sys.time())
  tools::pskill(pid, tools::SIGINT)
  if (!wait_for(file.path(tmpdir, "out"), 300)) {
    tools::pskill(pid, tools::SIGKILL)
    return(list(outcome = "still running after 300 s"))
  }
  out <- readLines(file.path(tmpdir, "out"))
  # The child's own session directory goes when it exits.
  while (length(list.files(tmpdir, pattern = "^Rtmp")) > 0 && Sys.time() < sent + 330) Sys.sleep(0.05)
  left <- setdiff(list.files(tmpdir, all.files = TRUE, no.. = TRUE), c("child.R", "pid", "out"))
  list(outcome = out[1], latency = as.numeric(out[2]) - sent, x_change = as.numeric(out[3]),
       left = if (length(left) > 0) paste(left, collapse = " ") else "nothing")
}

report <- function(calls, design, title) {
  cat(sprintf("load: %s\n", trimws(system("uptime", intern = TRUE))))
  cat(sprintf("SIGINT %.1f s after the start, %s\n", delay, title))
  for (name in names(calls)) {
    r <- interrupted(calls[[name]], design)
    if (is.null(r$latency)) {
      cat(sprintf("%-16s %s\n", name, r$outcome))
    } else {
      cat(sprintf("%-16s %6.3f s  %-11s  X change %.1e  temporary files left: %s\n", name, r$latency, r$outcome,
                  r$x_change, r$left))
    }
  }
}
if (set %in% c("selectors", "all")) report(selectors, design, "n = 100, p = 20000, K = 20")
if (set %in% c("long", "all")) report(long_calls, long_design, "n = 400, p = 3000")
if (set %in% names(long_calls)) report(long_calls[set], long_design, "n = 400, p = 3000")
if (set %in% c("decompositions", "all")) report(decompositions, decomposition_design, "n = 2000, p = 1000, M = 10")
