# Memory of a plain R loop of selections that keeps only the latest handle:
# `sel <- create(...); select(sel)` six times, without rm() or gc(), so that
# each finished selector lives on until R happens to collect it. R's collector
# sees none of a selector's C++ memory, so what a finished selector still holds
# piles up from one iteration to the next.
#
# For each selector the script runs the loop in a child R process of its own
# under a 4 GB address-space limit (ulimit -v 4000000) and prints, after every
# iteration, the resident set (VmRSS) and the peak resident set of that
# iteration alone (VmHWM, reset before it), both in MB, then whether the loop
# finished and the ratio of the largest iteration peak to the first one.
#
# The core selector runs the loop of 400 x 2,000 at K = 100, SKIPL, l = 1;
# the variants run smaller designs (200 x 1,000; K = 50, SKIPL, l = 2, or
# K = 100 for the screenings, which run one pass at L = p) that still hold
# hundreds of MB of dummies and work arrays per selection.
#
# Usage: Rscript bench/selector_memory_loop.R [library] [selector ...]
#   library defaults to build/Rlib; selectors default to all of core, da, gvs,
#   tikhonov, screening, biobank and spca.
args <- commandArgs(trailingOnly = TRUE)
lib <- normalizePath(if (length(args) > 0) args[1] else "build/Rlib")
chosen <- if (length(args) > 1) args[-1] else
  c("core", "da", "gvs", "tikhonov", "screening", "biobank", "spca")

large <- paste("set.seed(1); X <- matrix(rnorm(400 * 2000), 400);",
               "y <- drop(X[, 1:10] %*% rep(0.5, 10)) + rnorm(400)")
small <- paste("set.seed(1); X <- matrix(rnorm(200 * 1000), 200);",
               "y <- drop(X[, 1:10] %*% rep(0.5, 10)) + rnorm(200)")
tiny <- paste("set.seed(1); X <- matrix(rnorm(100 * 500), 100);",
              "y <- drop(X[, 1:10] %*% rep(0.5, 10)) + rnorm(100)")
core_control <- "list(K = 100L, lloop_strategy = 'SKIPL', max_dummy_multiplier = 1)"
variant_control <- "list(K = 50L, lloop_strategy = 'SKIPL', max_dummy_multiplier = 2)"
# Screening runs one pass at L = p under the default strategy.
screening_control <- "list(K = 100L)"

loops <- list(
  core = c(large, sprintf(
    "sel <- zelk_selector_create(X, y, 0.1, %s, i, FALSE); zelk_selector_select(sel)", core_control)),
  da = c(small, sprintf(
    "sel <- zelk_da_create(X, y, 0.1, list(hc_grid_length = 10), %s, i, FALSE); zelk_da_select(sel)",
    variant_control)),
  gvs = c(small, sprintf(
    "sel <- zelk_gvs_create(X, y, 0.1, list(corr_max = 0.7, lambda_2 = 1), %s, i, FALSE); zelk_gvs_select(sel)",
    variant_control)),
  tikhonov = c(small,
    paste("K_fd <- zelk_tikhonov_gamma_to_k(Matrix::bandSparse(999, 1000, k = c(0, 1),",
          "diagonals = list(rep(-1, 999), rep(1, 999))))"),
    sprintf(paste("sel <- zelk_tikhonov_create(X, y, 0.1, list(tikhonov_K = K_fd, lambda_2 = 0.3), %s, i, FALSE);",
                  "zelk_tikhonov_select(sel)"), variant_control)),
  screening = c(small, sprintf(
    "sel <- zelk_screening_create(X, y, list(), %s, i, FALSE); zelk_screening_select(sel)", screening_control)),
  biobank = c(small, sprintf(paste(
    "sel <- zelk_biobank_screening_1d_create(X, y, list(), list(), %s, i, FALSE);",
    "res <- zelk_biobank_screening_screen_phenotype(sel)"), screening_control)),
  # The sparse PCA holds no handle. Each of its components runs a whole
  # grouped selection, so it runs on a quarter of the small design.
  spca = c(tiny, "res <- zelk_spca_select(X, 2L, 0.1, list(K = 20L, lambda_2 = 1), i, FALSE)")
)

child <- function(setup, body) {
  c(sprintf(".libPaths(c(%s, .libPaths())); suppressMessages(library(ZelkSelector))", deparse(lib)),
    setup,
    "mb <- function(key) { s <- readLines('/proc/self/status'); as.numeric(sub('[^0-9]*([0-9]+).*', '\\\\1', s[startsWith(s, key)])) / 1024 }",
    "peaks <- numeric(0)",
    "for (i in 1:6) {",
    "  writeLines('5', '/proc/self/clear_refs')",
    paste0("  ", body),
    "  peaks[i] <- mb('VmHWM:')",
    "  cat(sprintf('iteration %d: RSS %.0f MB, peak %.0f MB\\n', i, mb('VmRSS:'), peaks[i]))",
    "}",
    "cat(sprintf('finished; largest peak / first peak = %.2f\\n', max(peaks) / peaks[1]))")
}

for (name in chosen) {
  lines <- loops[[name]]
  script <- tempfile(fileext = ".R")
  writeLines(child(lines[-length(lines)], lines[length(lines)]), script)
  cat(sprintf("== %s\n", name))
  out <- suppressWarnings(system2("bash", c("-c", shQuote(sprintf("ulimit -v 4000000; Rscript %s 2>&1", script))),
                                  stdout = TRUE))
  writeLines(out)
  unlink(script)
}
