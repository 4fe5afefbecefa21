#!/usr/bin/env Rscript
# The Tikhonov selector with its defaults (group centring over the prior
# groups, lambda_2 chosen by the pilot over its default grid up to 3,000) on a
# grouped design where the strongest ridges once made the coordinate-descent
# solves stall: n = 400, p = 2,000 in groups of 5 sharing a factor (within-group
# correlation 0.7), 3 active groups of +-1, signal-to-noise ratio 1. Beside it
# the same selection with lambda_2 = 0 fixed, which runs no pilot.
#
# Prints, per seed: every pilot probe's seconds with its lambda_2, the
# median and the largest probe and their ratio (at most 3), the solver
# warnings the selection printed (a solve that spends its sweep budget warns
# once per solver, so no sweep-budget line means that no solve hit it), the
# selected predictors of both selections and their times with the ratio (at
# most 3).
#
# Run on one thread (the selector's defaults), pinned, e.g.
#   taskset -c 4 Rscript bench/tikhonov_pilot_vs_fixed.R build/Rlib 203 7 11
# Usage: Rscript bench/tikhonov_pilot_vs_fixed.R [library [seed ...]]
args <- commandArgs(trailingOnly = TRUE)
library_path <- if (length(args) > 0) args[1] else file.path("build", "Rlib")
seeds <- if (length(args) > 1) as.integer(args[-1]) else 203L
.libPaths(c(library_path, .libPaths()))
suppressMessages(library(ZelkSelector))

simgroup <- function(seed, n = 400, p = 2000, gsize = 5, rho_in = 0.7, active_groups = 3, snr = 1) {
  set.seed(seed)
  G <- p / gsize
  groups <- rep(seq_len(G), each = gsize)
  f <- matrix(rnorm(n * G), n, G)
  X <- sqrt(rho_in) * f[, groups] + sqrt(1 - rho_in) * matrix(rnorm(n * p), n, p)
  ag <- sort(sample(G, active_groups))
  truth <- which(groups %in% ag)
  beta <- numeric(p)
  beta[truth] <- rep(sample(c(-1, 1), active_groups, TRUE), each = gsize)
  mu <- drop(X %*% beta)
  y <- mu + rnorm(n, sd = sqrt(var(mu) / snr))
  list(X = X, y = y, groups = groups)
}

# One selection: its seconds, the selected predictors, the pilot's result and
# the lines the selection printed to the error stream (the solver warnings).
select_once <- function(d, tikhonov) {
  lines <- character()
  log <- textConnection("lines", "w", local = TRUE)
  sink(log, type = "message")
  seconds <- tryCatch({
    h <- zelk_tikhonov_create(d$X, d$y, 0.1, tikhonov, list(), 42L, FALSE)
    system.time(zelk_tikhonov_select(h))[["elapsed"]]
  }, finally = {
    sink(type = "message")
    close(log)
  })
  list(seconds = seconds, selected = zelk_selector_get_selected_indices(h),
       pilot = zelk_tikhonov_get_lambda2_pilot_result(h), lines = lines)
}

load_now <- function() paste(readLines("/proc/loadavg"), collapse = "")

for (seed in seeds) {
  d <- simgroup(seed)
  base <- list(penalty_structure = "GROUP_CENTERING", prior_groups = d$groups)
  pilot <- select_once(d, base)
  fixed <- select_once(d, c(base, list(lambda_2 = 0)))

  probes <- pilot$pilot$probe_seconds
  cat(sprintf("\nseed %d, n = %d, p = %d; machine load %s\n", seed, nrow(d$X), ncol(d$X), load_now()))
  cat(sprintf("%10s %10s\n", "lambda_2", "probe s"))
  for (j in seq_along(probes)) cat(sprintf("%10g %10.2f\n", pilot$pilot$grid[j], probes[j]))
  cat(sprintf("median probe %.2f s, largest %.2f s, largest / median %.2f (at most 3)\n",
              median(probes), max(probes), max(probes) / median(probes)))
  budget <- grep("sweep budget", pilot$lines, value = TRUE)
  cat(sprintf("sweep-budget warnings: %s\n",
              if (length(budget) == 0) "none (no solve hit the budget)" else paste(budget, collapse = "\n")))
  others <- setdiff(pilot$lines, budget)
  if (length(others) > 0) cat("other warnings:\n", paste0("  ", others, "\n"), sep = "")
  cat(sprintf("pilot pick lambda_2 = %g\n", pilot$pilot$lambda2))
  cat(sprintf("selected (pilot):   %s\n", paste(pilot$selected, collapse = " ")))
  cat(sprintf("selected (fixed 0): %s\n", paste(fixed$selected, collapse = " ")))
  cat(sprintf("selection %.1f s, with lambda_2 = 0 fixed %.1f s, ratio %.2f (at most 3)\n",
              pilot$seconds, fixed$seconds, pilot$seconds / fixed$seconds))
}
