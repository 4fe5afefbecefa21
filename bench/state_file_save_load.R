#!/usr/bin/env Rscript
# Saving and loading a solver's state file from R beside writing and reading
# the same number of bytes with writeBin and readBin, for every class of the
# shared solver table (tests/testthat/helper-solvers.R: a class joins with its
# row there) on n = 500 rows and p + d = 2,000 columns (half of them dummies),
# stepped to 20 dummies with its row's options; the augmented net with
# lambda2 > 0 holds the largest state (its copies have n + p + d rows).
#
# Prints per class the file size and the medians of 5 saves and of 5 loads
# into a fresh handle, each divided by the writeBin or readBin time of the
# same bytes measured in the same run (targets: save <= 2x, load <= 4x, since a
# load decodes the state twice, once to check it and once into the held
# solver).
#
# Usage (package root, after bash tools/install-package.sh):
#     Rscript bench/state_file_save_load.R [class ...]
suppressPackageStartupMessages({
  .libPaths(c("build/Rlib", .libPaths()))
  library(ZelkSelector)
  library(testthat)
})
source("tests/testthat/helper-solvers.R")

args <- commandArgs(trailingOnly = TRUE)
kinds <- if (length(args)) args else names(solver_classes)
pr <- solver_problem(n = 500L, p = 1000L, d = 1000L, seed = 3L)
median_time <- function(expr_fn, reps = 5L) {
  median(vapply(seq_len(reps), function(i) system.time(expr_fn())[["elapsed"]], numeric(1)))
}
file <- tempfile(fileext = ".bin")
raw_file <- tempfile(fileext = ".bin")
cat(sprintf("%-12s %10s %9s %9s %9s %9s %7s %7s\n", "class", "bytes", "save_s", "write_s", "load_s",
            "read_s", "save_x", "load_x"))
for (kind in kinds) {
  cls <- solver_classes[[kind]]
  h <- cls$create(fresh(pr$X), fresh(pr$D), pr$y, class_options(cls))
  tsolver_execute_step(h, 20L, TRUE)
  tsolver_save(h, file)
  bytes <- file.size(file)
  payload <- readBin(file, "raw", n = bytes)
  target <- cls$create(fresh(pr$X), fresh(pr$D), pr$y, class_options(cls))
  save_s <- median_time(function() tsolver_save(h, file))
  load_s <- median_time(function() tsolver_load(target, file))
  write_s <- median_time(function() writeBin(payload, raw_file))
  read_s <- median_time(function() readBin(raw_file, "raw", n = bytes))
  cat(sprintf("%-12s %10.0f %9.4f %9.4f %9.4f %9.4f %7.2f %7.2f\n", kind, bytes, save_s, write_s, load_s,
              read_s, save_s / max(write_s, 1e-4), load_s / max(read_s, 1e-4)))
}
