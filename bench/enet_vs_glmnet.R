#!/usr/bin/env Rscript
# Elastic-net paths against glmnet, one thread, in the same run: for
# n = 1,000, p = 10,000 and n = 10,000, p = 1,000 with alpha 1 and 0.5,
# glmnet's default path of 100 levels (thresh = 1e-14) against ours on
# glmnet's own grid (tol = 1e-7: glmnet tests squared coefficient changes,
# we test the changes, so these give equal accuracy). Ours with strong rules
# on (the target: at most glmnet's time) and off, on the copying route, on the
# raw route over the R matrix and over a memory-mapped copy of X.
#
# Then the memory that one generated-grid fit adds to a fresh process, per
# route: the growth of the peak resident set during the fit, split into the
# file pages it left resident (the mapped X) and the rest (the fit's own
# allocations).
#
# Usage: Rscript bench/enet_vs_glmnet.R [library]   (default build/Rlib)
# Needs Debian's r-cran-glmnet. Times are the best of three runs.
args <- commandArgs(TRUE)
lib <- normalizePath(if (length(args) >= 1 && args[1] != "--child") args[1] else "build/Rlib")
.libPaths(c(lib, .libPaths()))
suppressPackageStartupMessages({
  library(ZelkSelector, lib.loc = lib)
  library(glmnet)
})

status_mib <- function(key) {
  line <- grep(paste0("^", key, ":"), readLines("/proc/self/status"), value = TRUE)
  as.numeric(strsplit(trimws(sub(".*:", "", line)), " +")[[1]][1]) / 1024
}

# Child mode: one fit on a fresh process, reporting its memory.
if (length(args) >= 1 && "--child" %in% args) {
  opts <- strsplit(args[match("--child", args) + 1], ",")[[1]]
  route <- opts[1]
  n <- as.integer(opts[2])
  p <- as.integer(opts[3])
  x_path <- opts[4]
  y <- readRDS(opts[5])
  X <- if (route == "raw over memory-mapped X") mmap_matrix_create(x_path, n, p, 0L)
       else matrix(readBin(x_path, "double", n * p), n, p)
  m <- enet_create(route != "copying", 1L)
  fit <- if (route == "raw over memory-mapped X") enet_fit_mmap else enet_fit
  invisible(gc())
  writeLines("5", "/proc/self/clear_refs")
  peak0 <- status_mib("VmHWM")
  file0 <- status_mib("RssFile")
  fit(m, X, y, 1, 100L, -1, TRUE, TRUE, TRUE, 100000L, 1e-7)
  cat(sprintf("%-28s %5d x %-6d X %7.1f MiB  peak +%7.1f MiB  (file pages +%7.1f, other +%7.1f)\n",
              route, n, p, n * p * 8 / 2^20, status_mib("VmHWM") - peak0, status_mib("RssFile") - file0,
              (status_mib("VmHWM") - peak0) - (status_mib("RssFile") - file0)))
  quit(save = "no")
}

best_of_3 <- function(f) min(replicate(3, system.time(f())[["elapsed"]]))

make_data <- function(n, p) {
  set.seed(1)
  X <- matrix(rnorm(n * p), n, p)
  y <- drop(X[, 1:20] %*% rep(c(1, -1), 10)) + 3 * rnorm(n)
  list(X = X, y = y)
}

cat(sprintf("load: %s\n", paste(readLines("/proc/loadavg"), collapse = "")))
invisible(rcpp_set_num_threads(1L))
scratch <- tempfile("enet_bench_")
dir.create(scratch)
on.exit(unlink(scratch, recursive = TRUE))

cat("\nseconds for the whole path on glmnet's grid\n")
cat(sprintf("%-6s %-6s %-5s %7s %9s %9s %9s %9s %9s %7s\n", "n", "p", "alpha", "levels", "glmnet", "strong",
            "no strong", "raw", "raw mmap", "ratio"))
for (dims in list(c(1000, 10000), c(10000, 1000))) {
  d <- make_data(dims[1], dims[2])
  x_path <- file.path(scratch, "X.bin")
  convert_to_memory_mapped_matrix(d$X, x_path)
  file_matrix <- mmap_matrix_create(x_path, dims[1], dims[2], 0L)
  for (alpha in c(1, 0.5)) {
    grid <- glmnet(d$X, d$y, alpha = alpha, nlambda = 100, thresh = 1e-14)$lambda
    t_glmnet <- best_of_3(function() glmnet(d$X, d$y, alpha = alpha, nlambda = 100, thresh = 1e-14))
    ours <- function(raw, strong, X = d$X, fit = enet_fit_grid) {
      m <- enet_create(raw, 1L)
      best_of_3(function() fit(m, X, d$y, grid, alpha, TRUE, TRUE, strong, 100000L, 1e-7))
    }
    t_strong <- ours(FALSE, TRUE)
    cat(sprintf("%-6d %-6d %-5.1f %7d %9.3f %9.3f %9.3f %9.3f %9.3f %7.2f\n", dims[1], dims[2], alpha,
                length(grid), t_glmnet, t_strong, ours(FALSE, FALSE), ours(TRUE, TRUE),
                ours(TRUE, TRUE, file_matrix, enet_fit_grid_mmap), t_strong / t_glmnet))
  }
  rm(file_matrix)
  invisible(gc())
}

cat("\nmemory added by one generated-grid fit (alpha 1, 100 levels), each in a fresh process\n")
script <- normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)))
for (dims in list(c(1000, 10000), c(10000, 1000))) {
  d <- make_data(dims[1], dims[2])
  x_path <- file.path(scratch, "X.bin")
  y_path <- file.path(scratch, "y.rds")
  convert_to_memory_mapped_matrix(d$X, x_path)
  saveRDS(d$y, y_path)
  for (route in c("copying", "raw over R matrix", "raw over memory-mapped X")) {
    system2(file.path(R.home("bin"), "Rscript"),
            c(shQuote(script), shQuote(lib), "--child",
              shQuote(paste(route, dims[1], dims[2], x_path, y_path, sep = ","))))
  }
}
