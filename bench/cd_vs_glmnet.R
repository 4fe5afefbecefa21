#!/usr/bin/env Rscript
# The full-path grid of TCDLASSO_Solver (through the benchmark binary, on the
# data written here) against glmnet on the same design and the same levels:
# n = 500, P = p + d in {1000, 10000} Gaussian unit-norm columns (half of them
# dummies), ten informative real columns, 100 levels from lambda_max down to
# 1e-3 lambda_max. glmnet runs as glmnet(Z, y, alpha = 1, lambda = levels / n,
# standardize = FALSE, intercept = FALSE, thresh = 1e-10) under
# glmnet.control(fdev = 0, devmax = 1), so that it keeps every level.
#
# Prints, per P, the solver's time on 1 and 4 threads, its largest KKT
# violation over the levels (relative to the level), the levels recorded and
# the sweep-budget hits (a hit ends the path) for every sweep tolerance
# 10^-k, k = 4..10, glmnet's time and violation, and the loosest tolerance
# whose path is whole (no budget hit) and whose violation is no larger than
# glmnet's, with the time ratio at it.
#
# Then, to T = 10 dummies: n = 500, p = d in {500, 5000} (ten informative real
# columns), the certified localisation, the legacy localisation and
# TLASSO_Solver on 1 and 4 threads (BM_CdToTenDummiesOnFile), beside glmnet's
# default 100-level path from lambda_max down to the certified level of the
# tenth dummy entry (lambda.min.ratio = that level / lambda_max, standardize
# and intercept off), with the ratio of the certified driver's time to
# glmnet's.
#
# Usage: Rscript bench/cd_vs_glmnet.R [path/to/zelk_bench]
# Needs Debian's r-cran-glmnet and r-cran-jsonlite.
suppressPackageStartupMessages({
  library(glmnet)
  library(jsonlite)
})

args <- commandArgs(trailingOnly = TRUE)
binary <- if (length(args) > 0) args[1] else file.path("build", "core", "zelk_bench")
n <- 500
informative <- 10

make_data <- function(P) {
  set.seed(42)
  stopifnot(P %% 2 == 0)
  Z <- matrix(rnorm(n * P), n, P)
  Z <- scale(Z, center = TRUE, scale = FALSE)
  Z <- sweep(Z, 2, sqrt(colSums(Z^2)), "/")
  attributes(Z) <- list(dim = c(n, P))
  y <- drop(Z[, seq_len(informative)] %*% (informative:1)) + 0.5 * rnorm(n)
  list(Z = Z, y = y - mean(y))
}

write_data <- function(path, data) {
  con <- file(path, "wb")
  on.exit(close(con))
  P <- ncol(data$Z)
  # The header n, p, d as little-endian int64: each value as a low and a
  # high (zero) 32-bit word.
  writeBin(as.integer(c(n, 0, P / 2, 0, P / 2, 0)), con, size = 4, endian = "little")
  writeBin(as.vector(data$Z), con, size = 8, endian = "little")
  writeBin(data$y, con, size = 8, endian = "little")
}

# Largest over the levels of max_j violation_j / lambda.
largest_relative_kkt <- function(Z, y, betas, levels) {
  worst <- 0
  for (k in seq_along(levels)) {
    b <- betas[, k]
    score <- drop(crossprod(Z, y - Z %*% b))
    on <- b != 0
    v <- ifelse(on, abs(score - levels[k] * sign(b)), abs(score) - levels[k])
    worst <- max(worst, max(v) / levels[k])
  }
  worst
}

# The benchmarks matching filter run on data written to a temporary file, as
# a data frame of their JSON records.
run_on_data <- function(filter, data) {
  path <- tempfile(fileext = ".bin")
  write_data(path, data)
  on.exit(unlink(path))
  out <- system2(binary, c(paste0("--benchmark_filter=", filter), "--benchmark_format=json"),
                 env = paste0("ZELK_BENCH_CD_DATA=", path), stdout = TRUE, stderr = FALSE)
  fromJSON(paste(out, collapse = "\n"))$benchmarks
}

median_seconds <- function(f, times = 3) {
  median(replicate(times, system.time(f())[["elapsed"]]))
}

for (P in c(1000, 10000)) {
  data <- make_data(P)
  runs <- run_on_data("BM_CdFullPathOnFile", data)
  runs$threads <- as.integer(sub(".*/([0-9]+)/([0-9]+)/.*", "\\1", runs$name))
  runs$tol_exp <- as.integer(sub(".*/([0-9]+)/([0-9]+)/.*", "\\2", runs$name))
  steps <- max(runs$steps)

  lambda_max <- max(abs(crossprod(data$Z, data$y)))
  levels <- lambda_max * (0.001^(1 / 100))^seq_len(steps)
  glmnet.control(fdev = 0, devmax = 1)
  fit_glmnet <- function() {
    glmnet(data$Z, data$y, alpha = 1, lambda = levels / n, standardize = FALSE,
           intercept = FALSE, thresh = 1e-10)
  }
  glmnet_s <- median_seconds(fit_glmnet)
  fit <- fit_glmnet()
  glmnet.control(factory = TRUE)
  glmnet_kkt <- largest_relative_kkt(data$Z, data$y, as.matrix(fit$beta), levels)

  cat(sprintf("\nn = %d, P = %d, %d levels; machine load %s\n", n, P, steps,
              paste(readLines("/proc/loadavg"), collapse = "")))
  cat(sprintf("%-10s %12s %12s %14s %6s %9s\n", "tol", "1 thread ms", "4 threads ms", "max KKT / lam",
              "steps", "cap hits"))
  for (k in sort(unique(runs$tol_exp))) {
    one <- runs[runs$threads == 1 & runs$tol_exp == k, ]
    four <- runs[runs$threads == 4 & runs$tol_exp == k, ]
    cat(sprintf("%-10s %12.1f %12.1f %14.3g %6d %9d\n", paste0("1e-", k), one$real_time,
                four$real_time, one$max_kkt_rel, as.integer(one$steps), as.integer(one$sweep_cap_hits)))
  }
  cat(sprintf("%-10s %12.1f %12s %14.3g\n", "glmnet", 1000 * glmnet_s, "", glmnet_kkt))
  fits <- runs[runs$threads == 1 & runs$sweep_cap_hits == 0 & runs$max_kkt_rel <= glmnet_kkt, ]
  if (nrow(fits) == 0) {
    cat("no tolerance reaches glmnet's largest violation\n")
  } else {
    k <- min(fits$tol_exp)
    one <- runs[runs$threads == 1 & runs$tol_exp == k, ]
    four <- runs[runs$threads == 4 & runs$tol_exp == k, ]
    cat(sprintf("loosest tolerance at glmnet's violation: 1e-%d; time / glmnet: %.2f (1 thread), %.2f (4 threads)\n",
                k, one$real_time / (1000 * glmnet_s), four$real_time / (1000 * glmnet_s)))
  }
}

drivers <- c("certified", "legacy", "TLASSO")
for (p in c(500, 5000)) {
  data <- make_data(2 * p)
  runs <- run_on_data("BM_CdToTenDummiesOnFile", data)
  runs$threads <- as.integer(sub(".*/([0-9]+)/([0-9]+)/.*", "\\1", runs$name))
  runs$driver <- as.integer(sub(".*/([0-9]+)/([0-9]+)/.*", "\\2", runs$name))
  certified <- runs[runs$driver == 0 & runs$threads == 1, ]

  lambda_max <- max(abs(crossprod(data$Z, data$y)))
  fit_glmnet <- function() {
    glmnet(data$Z, data$y, alpha = 1, nlambda = 100, lambda.min.ratio = certified$lambda_T / lambda_max,
           standardize = FALSE, intercept = FALSE)
  }
  # One untimed call first, so that the timed ones measure the path and not
  # R's first use of glmnet; the small path is short, so take more of them.
  fit_glmnet()
  glmnet_ms <- 1000 * median_seconds(fit_glmnet, times = 7)

  cat(sprintf("\nto T = 10 dummies: n = %d, p = d = %d; machine load %s\n", n, p,
              paste(readLines("/proc/loadavg"), collapse = "")))
  cat(sprintf("%-10s %8s %10s %6s %7s %8s %8s %9s %6s %6s %8s\n", "driver", "threads", "ms", "steps",
              "solves", "sweeps", "certify", "failures", "conts", "bisect", "degraded"))
  for (k in seq_len(nrow(runs))) {
    r <- runs[k, ]
    cd <- r$driver < 2
    cat(sprintf("%-10s %8d %10.1f %6d %7s %8s %8s %9s %6s %6s %8s\n", drivers[r$driver + 1], r$threads,
                r$real_time, as.integer(r$steps),
                if (cd) r$num_solves else "", if (cd) r$total_sweeps else "",
                if (cd) r$certify_calls else "", if (cd) r$certify_failures else "",
                if (cd) r$continuations else "", if (cd) r$bisections else "",
                if (cd) r$degraded else ""))
  }
  cat(sprintf("%-10s %8d %10.1f   (100 levels down to %.6g)\n", "glmnet", 1L, glmnet_ms, certified$lambda_T))
  cat(sprintf("certified / glmnet on 1 thread: %.2f\n", certified$real_time / glmnet_ms))
}
