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
# - correlated blocks: n = 300, p = 2,000 in 200 blocks of 10 that share a
#   factor (within-block correlation 0.8), 4 true predictors in each of 4
#   blocks, coefficients +-1, noise sd 1, seeds 1 to 10 by default. The core
#   selector, the dependency-aware "BT" method (with its rho threshold) and
#   the grouped selector at their defaults, and what a user can do: the core
#   selector at a lower target, its selection read as the
#   blocks it touches, and the core selector run on one column per block (the
#   mean of the block's standardised columns, the blocks found by clustering
#   the columns on 1 - |correlation|). Each row gives the FDP and TPP over
#   predictors and over blocks (a selected block is false when none of its
#   members is true), mean +- sd and range.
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
seeds <- if (length(args) > 2) as.integer(args[-(1:2)]) else if (study == "correlated blocks") 1:10 else 1:5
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

# One column per block of correlated columns, as a user without the blocks
# would find them: single linkage on 1 - |correlation| cut at 0.5; the core
# selector runs on the blocks' means of standardised columns, and a selected
# block stands for all of its members.
block_representatives <- function(target) function(X, y) {
  clusters <- cutree(hclust(as.dist(1 - abs(cor(X))), "single"), h = 0.5)
  Z <- scale(X)
  means <- sapply(split(seq_len(ncol(X)), clusters), function(members) rowMeans(Z[, members, drop = FALSE]))
  h <- zelk_selector_create(means, y, target, list(), 42L, FALSE)
  zelk_selector_select(h)
  list(selected = which(clusters %in% zelk_selector_get_selected_indices(h)), extra = c(groups = max(clusters)))
}

correlated_blocks <- function() {
  selectors <- list(`core` = core(), `dependency-aware BT` = dependency_aware(list(da_method = "BT")),
                    `grouped, defaults` = grouped(), `core, target 0.05` = core(level = 0.05),
                    `core on block means` = block_representatives(target))
  rows <- list()
  for (seed in seeds) {
    d <- factor_blocks(seed, 300, 2000, 10, 4, 4, r_within = 0.8)
    for (name in names(selectors)) {
      seconds <- system.time(out <- selectors[[name]](d$X + 0, d$y))[["elapsed"]]
      selected <- if (is.null(out$selected)) zelk_selector_get_selected_indices(out$base) else out$selected
      r <- c(fdp = rcpp_compute_fdp(selected, d$truth), tpp = rcpp_compute_tpp(selected, d$truth),
             block_scores(selected, d))
      cat(sprintf("seed %3d  %-22s FDP %.3f TPP %.3f  blocks: FDP %.3f TPP %.3f  selected %3d  %6.1f s %s\n",
                  seed, name, r[["fdp"]], r[["tpp"]], r[["block_fdp"]], r[["block_tpp"]], length(selected),
                  seconds, if (length(out$extra)) paste(names(out$extra), format(out$extra, digits = 4), collapse = ", ") else ""))
      rows[[length(rows) + 1]] <- data.frame(selector = name, t(r), empty = length(selected) == 0)
    }
  }
  all <- do.call(rbind, rows)
  cat(sprintf("\nseeds %s, n 300, p 2000, 200 blocks of 10 at r 0.8, 4 true in each of 4 blocks; load at the end %s\n",
              paste(seeds, collapse = " "), load_now()))
  spread <- function(x) sprintf("%.2f +- %.2f (%.2f-%.2f)", mean(x), sd(x), min(x), max(x))
  for (cell in split(all, factor(all$selector, names(selectors))))
    cat(sprintf("%-22s FDP %s TPP %s; blocks: FDP %s TPP %s; empty %d of %d\n", cell$selector[1], spread(cell$fdp),
                spread(cell$tpp), spread(cell$block_fdp), spread(cell$block_tpp), sum(cell$empty), nrow(cell)))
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
} else if (study == "correlated blocks") {
  correlated_blocks()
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
  stop("study must be blocks, ar1, tikhonov, correlated blocks or times")
}
