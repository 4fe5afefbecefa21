#!/usr/bin/env Rscript
# The full-path grid of TCDLASSO_Solver (through the benchmark binary, on the
# data written here) against glmnet on the same design and the same levels:
# Gaussian unit-norm centred columns, p real and d = p dummies, ten
# informative real columns, 100 levels from lambda_max down to 1e-3
# lambda_max; n = 500 with p = 2,000, and n = 1,000 with p = 20,000 (give the
# cases to run as arguments after the binary, e.g. "500x2000"). glmnet runs as
# glmnet(Z, y, alpha = 1, lambda = levels / n, standardize = FALSE,
# intercept = FALSE) under glmnet.control(fdev = 0, devmax = 1), so that it
# keeps every level (it ends its path early only at a level it cannot
# converge on within its iteration limit; its row gives the levels it kept).
#
# Prints, per case, both sides' times at their default settings (the solver's
# tolerance 1e-10, the KKT violation each solve ends within relative to its
# level; glmnet's thresh 1e-7), each with its largest KKT violation over the
# levels relative to the level, the levels recorded, the sweep-budget hits (a
# hit ends the path) and the Newton steps of the stalled lasso solves; then
# both sides at matched KKT: glmnet's thresh tightened tenfold at a time until
# its violation is at most the solver's default one, and the solver's
# tolerance loosened to the loosest 10^-k whose path is whole and whose
# violation is at most glmnet's default one (a path more accurate than
# glmnet's: a looser one holds spurious coefficients that reach n columns
# before the last level, where the grid ends); last, for every tolerance
# 10^-k of the solver with a whole path, glmnet at the loosest thresh whose
# violation is at most the solver's, with the ratio of the times.
#
# Then, to T = 10 dummies: n = 500, p = d in {500, 5000} (ten informative real
# columns), the certified localisation, the legacy localisation and
# TLASSO_Solver on 1 and 2 threads (BM_CdToTenDummiesOnFile), beside glmnet's
# default 100-level path from lambda_max down to the certified level of the
# tenth dummy entry (lambda.min.ratio = that level / lambda_max, standardize
# and intercept off), with the ratio of the certified driver's time to
# glmnet's.
#
# Measure pinned to two cores, e.g. taskset -c 4,5 Rscript bench/cd_vs_glmnet.R.
# Usage: Rscript bench/cd_vs_glmnet.R [path/to/zelk_bench [case ...]]
# Needs Debian's r-cran-glmnet and r-cran-jsonlite.
suppressPackageStartupMessages({
  library(glmnet)
  library(jsonlite)
})

args <- commandArgs(trailingOnly = TRUE)
binary <- if (length(args) > 0) args[1] else file.path("build", "core", "zelk_bench")
cases <- if (length(args) > 1) args[-1] else c("500x2000", "1000x20000")
informative <- 10
threads <- c(1L, 2L)

# p real and p dummy columns.
make_data <- function(n, p) {
  set.seed(42)
  Z <- matrix(rnorm(n * 2 * p), n, 2 * p)
  Z <- sweep(Z, 2, colMeans(Z))
  Z <- sweep(Z, 2, sqrt(colSums(Z^2)), "/")
  y <- drop(Z[, seq_len(informative)] %*% (informative:1)) + 0.5 * rnorm(n)
  list(Z = Z, y = y - mean(y), n = n, p = p)
}

write_data <- function(path, data) {
  con <- file(path, "wb")
  on.exit(close(con))
  # The header n, p, d as little-endian int64: each value as a low and a
  # high (zero) 32-bit word.
  writeBin(as.integer(c(data$n, 0, data$p, 0, data$p, 0)), con, size = 4, endian = "little")
  writeBin(as.vector(data$Z), con, size = 8, endian = "little")
  writeBin(data$y, con, size = 8, endian = "little")
}

# Largest over the levels of max_j violation_j / lambda.
largest_relative_kkt <- function(Z, y, betas, levels) {
  worst <- 0
  for (k in seq_along(levels)) {
    b <- betas[, k]
    on <- b != 0
    score <- drop(crossprod(Z, y - Z[, on, drop = FALSE] %*% b[on]))
    v <- ifelse(on, abs(score - levels[k] * sign(b)), abs(score) - levels[k])
    worst <- max(worst, max(v) / levels[k])
  }
  worst
}

# The benchmarks matching filter run on the data file, as a data frame of
# their JSON records.
run_on_file <- function(filter, path) {
  out <- system2(binary, c(paste0("--benchmark_filter=", filter), "--benchmark_format=json"),
                 env = paste0("ZELK_BENCH_CD_DATA=", path), stdout = TRUE, stderr = FALSE)
  fromJSON(paste(out, collapse = "\n"))$benchmarks
}

# BM_CdFullPathOnFile on t threads at the sweep tolerance 10^-k.
full_path <- function(path, t, k) run_on_file(sprintf("BM_CdFullPathOnFile/%d/%d/", t, k), path)

median_seconds <- function(f, times = 3) {
  median(replicate(times, system.time(f())[["elapsed"]]))
}

load_now <- function() paste(readLines("/proc/loadavg"), collapse = "")

cd_row <- function(label, run) {
  cat(sprintf("%-28s %8d %12.1f %14.3g %6d %9d %7d\n", label, as.integer(run$solver_threads), run$real_time,
              run$max_kkt_rel, as.integer(run$steps), as.integer(run$sweep_cap_hits),
              as.integer(run$newton_steps)))
  flush(stdout())
}

glmnet_row <- function(label, fit) {
  cat(sprintf("%-28s %8d %12.1f %14.3g %6d\n", label, 1L, 1000 * fit$seconds, fit$kkt, fit$steps))
  flush(stdout())
}

for (case in cases) {
  dims <- as.integer(strsplit(case, "x")[[1]])
  data <- make_data(dims[1], dims[2])
  path <- tempfile(fileext = ".bin")
  write_data(path, data)

  # Each row is printed as soon as it is measured: the large case runs long.
  default_runs <- lapply(threads, function(t) cbind(full_path(path, t, 10), solver_threads = t))
  steps <- as.integer(default_runs[[1]]$steps)
  cat(sprintf("\nn = %d, p = d = %d, %d levels; machine load %s\n", data$n, data$p, steps, load_now()))
  cat(sprintf("%-28s %8s %12s %14s %6s %9s %7s\n", "", "threads", "ms", "max KKT / lam", "steps",
              "cap hits", "newton"))
  for (run in default_runs) cd_row("CD default (tol 1e-10)", run)

  lambda_max <- max(abs(crossprod(data$Z, data$y)))
  levels <- lambda_max * (0.001^(1 / 100))^seq_len(steps)
  glmnet.control(fdev = 0, devmax = 1)
  fit_glmnet <- function(thresh) {
    suppressWarnings(glmnet(data$Z, data$y, alpha = 1, lambda = levels / data$n, standardize = FALSE,
                            intercept = FALSE, thresh = thresh))
  }
  # glmnet ends its path, with a warning, at a level it cannot converge on.
  # The first call is untimed, so that the timed ones measure the path; a
  # first call of more than ten seconds is the timing itself.
  glmnet_at <- function(thresh) {
    first <- system.time(fit <- fit_glmnet(thresh))[["elapsed"]]
    seconds <- if (first > 10) first else median_seconds(function() fit_glmnet(thresh))
    betas <- as.matrix(fit$beta)
    list(thresh = thresh, seconds = seconds, steps = ncol(betas),
         kkt = largest_relative_kkt(data$Z, data$y, betas, levels[seq_len(ncol(betas))]))
  }
  glmnet_default <- glmnet_at(1e-7)
  glmnet_row("glmnet default (thresh 1e-7)", glmnet_default)
  cat("matched KKT:\n")
  cd_kkt <- default_runs[[1]]$max_kkt_rel
  # glmnet at every thresh tried, tightened tenfold at a time; tightening
  # stops where glmnet no longer converges on every level.
  glmnet_fits <- list(glmnet_default)
  glmnet_within <- function(kkt) {
    repeat {
      last <- glmnet_fits[[length(glmnet_fits)]]
      if (last$kkt <= kkt || last$steps != steps || last$thresh <= 1e-16) break
      glmnet_fits[[length(glmnet_fits) + 1]] <<- glmnet_at(last$thresh / 10)
      last <- glmnet_fits[[length(glmnet_fits)]]
      glmnet_row(sprintf("glmnet thresh %.0e", last$thresh), last)
    }
    for (fit in glmnet_fits) if (fit$kkt <= kkt && fit$steps == steps) return(fit)
    NULL
  }
  glmnet_matched <- glmnet_within(cd_kkt)
  reached <- !is.null(glmnet_matched)
  if (!reached) cat("(glmnet does not reach the solver's default violation on every level)\n")

  # The solver at every tolerance 10^-k, from the loosest: the first whole
  # path at most glmnet's default violation is the match at glmnet's
  # accuracy.
  cd_tolerances <- lapply(1:10, function(k) cbind(full_path(path, 1L, k), solver_threads = 1L, k = k))
  matched_runs <- NULL
  for (one in cd_tolerances) {
    if (one$sweep_cap_hits == 0 && one$steps == steps && one$max_kkt_rel <= glmnet_default$kkt) {
      matched_runs <- list(one, cbind(full_path(path, 2L, one$k), solver_threads = 2L))
      for (run in matched_runs) cd_row(sprintf("CD tol 1e-%d", one$k), run)
      break
    }
  }
  if (is.null(matched_runs)) cat("no tolerance from 1e-1 to 1e-10 gives a whole path within glmnet's default violation\n")

  cat("each whole path of the solver beside glmnet at its violation (1 thread):\n")
  cat(sprintf("%-10s %10s %14s %12s %10s %14s %8s\n", "CD tol", "CD ms", "CD KKT / lam", "glmnet th", "glmnet ms",
              "glmnet KKT", "ratio"))
  for (one in cd_tolerances) {
    if (one$sweep_cap_hits != 0 || one$steps != steps) next
    fit <- glmnet_within(one$max_kkt_rel)
    cat(sprintf("%-10s %10.1f %14.3g %12s %10s %14s %8s\n", sprintf("1e-%d", one$k), one$real_time, one$max_kkt_rel,
                if (is.null(fit)) "-" else sprintf("%.0e", fit$thresh),
                if (is.null(fit)) "-" else sprintf("%.1f", 1000 * fit$seconds),
                if (is.null(fit)) "not reached" else sprintf("%.3g", fit$kkt),
                if (is.null(fit)) "-" else sprintf("%.2f", one$real_time / (1000 * fit$seconds))))
    flush(stdout())
  }
  glmnet.control(factory = TRUE)
  unlink(path)
  cat(sprintf("time / glmnet on 1 thread: %.2f at the defaults%s%s\n",
              default_runs[[1]]$real_time / (1000 * glmnet_default$seconds),
              if (!reached) "" else
                sprintf(", %.2f at the solver's KKT", default_runs[[1]]$real_time / (1000 * glmnet_matched$seconds)),
              if (is.null(matched_runs)) "" else
                sprintf(", %.2f at glmnet's", matched_runs[[1]]$real_time / (1000 * glmnet_default$seconds))))
}

drivers <- c("certified", "legacy", "TLASSO")
for (p in c(500, 5000)) {
  data <- make_data(500, p)
  path <- tempfile(fileext = ".bin")
  write_data(path, data)
  runs <- run_on_file("BM_CdToTenDummiesOnFile", path)
  unlink(path)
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

  cat(sprintf("\nto T = 10 dummies: n = %d, p = d = %d; machine load %s\n", data$n, p, load_now()))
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
