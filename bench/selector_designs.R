#!/usr/bin/env Rscript
# The false discovery and true positive proportions that the selector pages
# quote under "Designs it is for", on the designs they name, seed by seed and
# as ranges over the seeds. Target FDR 0.1, every selector at its defaults
# unless a row says otherwise (one thread each); FDP and TPP do not depend on
# the timing, so this needs no quiet machine.
#
# Studies:
# - blocks: n = 400, p = 5,000 in 500 blocks of 10 that share a factor
#   (within-block correlation 0.64, none between blocks); "some members" has
#   15 true predictors, 3 in each of 5 blocks, "whole blocks" has 2 blocks
#   all of whose 10 members are true. Coefficients +-1 (independent random
#   signs), noise sd 1. The grouped selector at its defaults beside the core
#   selector; for every selection also the false picks that are block-mates
#   of a true predictor and the number of groups.
# - ar1: n = 400, p = 2,000, AR(1) columns with rho 0.8, 20 true predictors
#   100 columns apart, coefficients +-1, noise sd 2. The core selector, the
#   dependency-aware "AR1" method, the screening selector's "ZELK_DA_AR1",
#   the grouped selector at its defaults, with "Complete" linkage and with
#   corr_max 0.8.
# - tikhonov: n = 400, p = 500, AR(1) columns with rho 0.5 and 0, 10 true
#   predictors 50 columns apart, coefficients +-1, noise sd 1; the Tikhonov
#   selector with the first-difference K at lambda_2 0, 1, 10 and 100.
# - block designs: n = 300, p = 1,000 in 100 blocks of 10 that share a factor,
#   some members of some blocks true (coefficients +-1), over five designs of
#   within-block correlation 0.5 to 0.9 and noise sd 1 or 2, at targets 0.1
#   and 0.2, seeds 1 to 10 by default. The core selector and the
#   dependency-aware selector at its defaults ("BT"): per design, target and
#   selector the FDP over predictors (mean, largest, and in how many
#   replicates above the target), the TPP, the FDP over blocks (a selected
#   block is false when none of its members is true: mean, largest, and the
#   replicates whose selection touches such a block), and the replicates
#   that select nothing.
#   The replicates run three at a time, in forked processes.
# - times: one seed of "some members", under a lock on two pinned cores: the
#   grouped selection at its defaults with the seconds of its lambda_2
#   cross-validation, the same with that lambda_2 fixed (the same selection),
#   and the core selector, as ratios.
#
# Run from the package root: the designs come from
# tests/testthat/helper-designs.R.
# Usage: Rscript bench/selector_designs.R [library [study [seed ...]]]
#   e.g. nice taskset -c 0-5 Rscript bench/selector_designs.R build/Rlib blocks 1 2 3
#        flock /work/wt/bench.lock taskset -c 6,7 Rscript bench/selector_designs.R build/Rlib times 1
args <- commandArgs(trailingOnly = TRUE)
library_path <- if (length(args) > 0) args[1] else file.path("build", "Rlib")
study <- if (length(args) > 1) args[2] else "blocks"
seeds <- if (length(args) > 2) as.integer(args[-(1:2)]) else if (study == "block designs") 1:10 else 1:5
suppressMessages(library(ZelkSelector, lib.loc = library_path))

target <- 0.1

source(file.path("tests", "testthat", "helper-designs.R"))

blocks <- function(seed, whole) {
  factor_blocks(seed, 400, 5000, 10, if (whole) 2 else 5, if (whole) NULL else 3)
}
# A null column within five places of a true one counts as its neighbour.
ar1 <- function(seed, rho, q, n_true, sigma) {
  d <- ar1_chain(seed, rho, 400, q, n_true, sigma)
  near <- setdiff(unlist(lapply(d$truth, function(j) max(1, j - 5):min(q, j + 5))), d$truth)
  c(d, list(blocks = seq_len(q) %in% near))
}

# One selection: its selected predictors, seconds and what the row reports
# besides. `run(X, y)` builds and runs a selector and returns its handle and
# the base handle the core getters read.
score <- function(d, run) {
  seconds <- system.time(out <- run(d$X + 0, d$y))[["elapsed"]]
  selected <- zelk_selector_get_selected_indices(out$base)
  false <- setdiff(selected, d$truth)
  mates <- if (is.logical(d$blocks)) sum(d$blocks[false]) else sum(d$blocks[false] %in% d$blocks[d$truth])
  c(list(selected = selected, fdp = rcpp_compute_fdp(selected, d$truth), tpp = rcpp_compute_tpp(selected, d$truth),
         n_selected = length(selected), false_near = mates, seconds = seconds), out$extra)
}

core <- function(control = list(), level = target) function(X, y) {
  h <- zelk_selector_create(X, y, level, control, 42L, FALSE)
  zelk_selector_select(h)
  list(base = h)
}
grouped <- function(gvs_control = list()) function(X, y) {
  h <- zelk_gvs_create(X, y, target, gvs_control, list(), 42L, FALSE)
  zelk_gvs_select(h)
  cv <- zelk_gvs_get_lambda2_cv_diagnostics(h)
  list(base = h, extra = list(groups = zelk_gvs_get_max_clusters(h), lambda2 = zelk_gvs_get_lambda2_used(h),
                              cv_seconds = cv$seconds))
}
dependency_aware <- function(da_control) function(X, y) {
  h <- zelk_da_create(X, y, target, da_control, list(), 42L, FALSE)
  zelk_da_select(h)
  list(base = zelk_da_to_base_ptr(h), extra = c(rho_threshold = zelk_da_get_rho_thresh(h)))
}
screening <- function(screen_control) function(X, y) {
  h <- zelk_screening_create(X, y, screen_control, list(), 42L, FALSE)
  zelk_screening_select(h)
  list(base = h)
}
tikhonov <- function(K, lambda_2) function(X, y) {
  h <- zelk_tikhonov_create(X, y, target, list(tikhonov_K = K, lambda_2 = lambda_2), list(), 42L, FALSE)
  zelk_tikhonov_select(h)
  list(base = h)
}

first_difference_k <- function(p) {
  Gamma <- matrix(0, p - 1, p)
  Gamma[cbind(seq_len(p - 1), seq_len(p - 1))] <- -1
  Gamma[cbind(seq_len(p - 1), seq_len(p - 1) + 1)] <- 1
  crossprod(Gamma)
}

load_now <- function() paste(readLines("/proc/loadavg"), collapse = " ")

# Every (design, selector) cell over the seeds: one line per selection, then
# the ranges and means.
report <- function(designs, selectors) {
  rows <- list()
  for (design in names(designs)) for (seed in seeds) {
    d <- designs[[design]](seed)
    for (selector in names(selectors)) {
      r <- score(d, selectors[[selector]])
      extra <- r[setdiff(names(r), c("selected", "fdp", "tpp", "n_selected", "false_near", "seconds"))]
      cat(sprintf("%-14s seed %3d  %-28s FDP %.3f TPP %.3f selected %3d false near a true one %3d  %6.1f s %s\n",
                  design, seed, selector, r$fdp, r$tpp, r$n_selected, r$false_near, r$seconds,
                  if (length(extra)) paste(names(extra), format(unlist(extra), digits = 4), sep = " ", collapse = ", ") else ""))
      rows[[length(rows) + 1]] <- data.frame(design = design, selector = selector, fdp = r$fdp, tpp = r$tpp,
                                             groups = if (is.null(r$groups)) NA else r$groups)
    }
  }
  all <- do.call(rbind, rows)
  cat(sprintf("\nseeds %s, target FDR %.2f, load at the end %s\n", paste(seeds, collapse = " "), target, load_now()))
  for (cell in split(all, list(all$design, all$selector), drop = TRUE)) {
    groups <- if (all(is.na(cell$groups))) "" else sprintf(", groups %d-%d", min(cell$groups), max(cell$groups))
    cat(sprintf("%-14s %-28s FDP %.3f-%.3f (mean %.3f), TPP %.3f-%.3f (mean %.3f)%s\n", cell$design[1],
                cell$selector[1], min(cell$fdp), max(cell$fdp), mean(cell$fdp), min(cell$tpp), max(cell$tpp),
                mean(cell$tpp), groups))
  }
}

# The blocks a selection touches, scored against the blocks holding a true
# predictor.
block_scores <- function(selected, d) {
  touched <- unique(d$blocks[selected])
  active <- unique(d$blocks[d$truth])
  c(block_fdp = rcpp_compute_fdp(touched, active), block_tpp = rcpp_compute_tpp(touched, active))
}

# Designs of blocks with some members true: what the core and the
# dependency-aware selectors hold across them.
block_designs <- function() {
  designs <- list(
    list(r = 0.5, blocks = 4, per_block = 4, sigma = 1), list(r = 0.8, blocks = 4, per_block = 4, sigma = 1),
    list(r = 0.8, blocks = 4, per_block = 4, sigma = 2), list(r = 0.9, blocks = 5, per_block = 2, sigma = 1),
    list(r = 0.9, blocks = 4, per_block = 4, sigma = 2))
  named <- function(d) sprintf("r %.1f, %d of 10 true in %d blocks, sd %g", d$r, d$per_block, d$blocks, d$sigma)
  replicate_rows <- function(design, seed) {
    d <- factor_blocks(seed, 300, 1000, 10, design$blocks, design$per_block, r_within = design$r,
                       sigma = design$sigma)
    rows <- list()
    for (level in c(0.1, 0.2)) {
      selectors <- list(core = core(level = level), `dependency-aware BT` = function(X, y) {
        h <- zelk_da_create(X, y, level, list(), list(), 42L, FALSE)
        zelk_da_select(h)
        list(base = zelk_da_to_base_ptr(h))
      })
      for (name in names(selectors)) {
        selected <- zelk_selector_get_selected_indices(selectors[[name]](d$X + 0, d$y)$base)
        r <- c(fdp = rcpp_compute_fdp(selected, d$truth), tpp = rcpp_compute_tpp(selected, d$truth),
               block_scores(selected, d))
        rows[[length(rows) + 1]] <- data.frame(design = named(design), seed = seed, target = level, selector = name,
                                               t(r), selected = length(selected))
      }
    }
    do.call(rbind, rows)
  }
  jobs <- expand.grid(seed = seeds, design = seq_along(designs))
  all <- do.call(rbind, parallel::mclapply(seq_len(nrow(jobs)), function(i) {
    replicate_rows(designs[[jobs$design[i]]], jobs$seed[i])
  }, mc.cores = 3L))
  with(all, cat(sprintf("%-38s seed %3d target %.1f %-20s FDP %.3f TPP %.3f blocks: FDP %.3f  selected %3d\n",
                        design, seed, target, selector, fdp, tpp, block_fdp, selected), sep = ""))
  cat(sprintf("\nseeds %s, n 300, p 1000, 100 blocks of 10; load at the end %s\n", paste(seeds, collapse = " "),
              load_now()))
  for (cell in split(all, list(all$selector, all$target, factor(all$design, unique(all$design))), drop = TRUE))
    cat(sprintf(paste("%-38s target %.1f %-20s FDP mean %.3f, largest %.2f, above target in %d of %d;",
                      "TPP %.3f; over blocks: FDP mean %.3f, largest %.2f, a block without a true member",
                      "touched in %d; empty %d\n"),
                cell$design[1], cell$target[1], cell$selector[1], mean(cell$fdp), max(cell$fdp),
                sum(cell$fdp > cell$target[1]), nrow(cell), mean(cell$tpp), mean(cell$block_fdp),
                max(cell$block_fdp), sum(cell$block_fdp > 0), sum(cell$selected == 0)))
}

if (study == "blocks") {
  report(list(`some members` = function(s) blocks(s, FALSE), `whole blocks` = function(s) blocks(s, TRUE)),
         list(`grouped, defaults` = grouped(), core = core()))
} else if (study == "ar1") {
  report(list(`AR(1) 0.8` = function(s) ar1(s, 0.8, 2000, 20, 2)),
         list(core = core(), `dependency-aware AR1` = dependency_aware(list(da_method = "AR1")),
              `screening ZELK_DA_AR1` = screening(list(zelk_method = "ZELK_DA_AR1")),
              `grouped, defaults` = grouped(), `grouped, Complete` = grouped(list(hc_linkage = "Complete")),
              `grouped, corr_max 0.8` = grouped(list(corr_max = 0.8))))
} else if (study == "tikhonov") {
  K <- first_difference_k(500)
  report(list(`AR(1) 0.5` = function(s) ar1(s, 0.5, 500, 10, 1),
              `independent` = function(s) ar1(s, 0, 500, 10, 1)),
         setNames(lapply(c(0, 1, 10, 100), function(l) tikhonov(K, l)), paste("Tikhonov lambda_2", c(0, 1, 10, 100))))
} else if (study == "block designs") {
  block_designs()
} else if (study == "times") {
  d <- blocks(seeds[1], FALSE)
  cat(sprintf("some members, seed %d; load before %s\n", seeds[1], load_now()))
  cv <- score(d, grouped())
  fixed <- score(d, grouped(list(lambda_2 = cv$lambda2)))
  plain <- score(d, core())
  cat(sprintf("grouped at its defaults %.1f s, of which the lambda_2 cross-validation %.1f s (%.2f)\n",
              cv$seconds, cv$cv_seconds, cv$cv_seconds / cv$seconds))
  cat(sprintf("the same lambda_2 fixed %.1f s (%.2f of the default's), the same selection: %s\n", fixed$seconds,
              fixed$seconds / cv$seconds, identical(cv$selected, fixed$selected)))
  cat(sprintf("core selector %.1f s (%.3f of the grouped default's)\n", plain$seconds, plain$seconds / cv$seconds))
  cat(sprintf("load after %s\n", load_now()))
} else {
  stop("study must be blocks, ar1, tikhonov, block designs or times")
}
