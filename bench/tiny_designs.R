#!/usr/bin/env Rscript
# The Tikhonov selector on designs of a few rows and hundreds of predictors,
# where a coordinate-descent solve once ran away for minutes: n rows, p
# predictors with y the sum of all of them plus noise, the identity as the
# Tikhonov matrix, the pilot over lambda_2 in {0, 1} with 2 experiments and
# K = 4 on one thread:
#   set.seed(seed); X <- matrix(rnorm(n * p), n); y <- drop(X %*% rep(1, p)) + rnorm(n)
#   zelk_tikhonov_select(zelk_tikhonov_create(X, y, 0.1, list(tikhonov_K = diag(p),
#     pilot_grid = c(0, 1), pilot_K = 2), list(K = 4), 1L, FALSE))
# Each selection runs in a child R process of its own, killed after the time
# limit. Prints, per design, the seconds of create and select (or "killed"),
# and whether the selection printed the certified driver's fall-back line
# and the sweep-budget line; then the largest time and the counts.
#
# Run pinned to one core, e.g.
#   taskset -c 6 Rscript bench/tiny_designs.R build/Rlib 60 1:3 3:9 400,700,1000
# Usage: Rscript bench/tiny_designs.R [library [limit seconds [seeds [rows [columns]]]]]
#   seeds, rows and columns are R expressions for integer vectors
#   (defaults 1:3, 3:9 and c(400, 700, 1000)).
args <- commandArgs(trailingOnly = TRUE)
lib <- normalizePath(if (length(args) > 0) args[1] else "build/Rlib")
limit <- if (length(args) > 1) as.numeric(args[2]) else 60
parsed <- function(k, default) if (length(args) >= k) eval(parse(text = paste0("c(", args[k], ")"))) else default
seeds <- parsed(3, 1:3)
rows <- parsed(4, 3:9)
columns <- parsed(5, c(400, 700, 1000))

fall_back <- "certification unavailable (A0-w boundary"
sweep_budget <- "hit the sweep budget"

run_design <- function(seed, n, p) {
  script <- tempfile(fileext = ".R")
  on.exit(unlink(script))
  writeLines(c(
    sprintf(".libPaths(c(%s, .libPaths()))", deparse(lib)),
    "suppressMessages(library(ZelkSelector))",
    sprintf("set.seed(%d); n <- %d; p <- %d", seed, n, p),
    "X <- matrix(rnorm(n * p), n); y <- drop(X %*% rep(1, p)) + rnorm(n)",
    "seconds <- system.time({",
    "  h <- zelk_tikhonov_create(X, y, 0.1, list(tikhonov_K = diag(p), pilot_grid = c(0, 1), pilot_K = 2),",
    "                            list(K = 4), 1L, FALSE)",
    "  zelk_tikhonov_select(h)",
    "})[['elapsed']]",
    "cat('SECONDS', seconds, '\\n')"), script)
  out <- suppressWarnings(system2("timeout", c("-s", "KILL", limit, file.path(R.home("bin"), "Rscript"), script),
                                  stdout = TRUE, stderr = TRUE))
  line <- grep("^SECONDS ", out, value = TRUE)
  list(seconds = if (length(line) == 1) as.numeric(sub("^SECONDS ", "", line)) else NA_real_,
       fell_back = any(grepl(fall_back, out, fixed = TRUE)),
       budget = any(grepl(sweep_budget, out, fixed = TRUE)))
}

cat(sprintf("load before: %s\n", paste(readLines("/proc/loadavg"), collapse = "")))
results <- list()
for (n in rows) for (p in columns) for (seed in seeds) {
  r <- run_design(seed, n, p)
  cat(sprintf("n %d p %4d seed %2d: %s%s%s\n", n, p, seed,
              if (is.na(r$seconds)) sprintf("killed at %g s", limit) else sprintf("%7.2f s", r$seconds),
              if (r$fell_back) "  fell back" else "", if (r$budget) "  sweep budget" else ""))
  results[[length(results) + 1]] <- r
}
seconds <- vapply(results, `[[`, 0, "seconds")
cat(sprintf("designs %d, largest %s, killed %d, fell back %d, sweep-budget lines %d\n", length(results),
            if (all(is.na(seconds))) "none finished" else sprintf("%.2f s", max(seconds, na.rm = TRUE)),
            sum(is.na(seconds)), sum(vapply(results, `[[`, TRUE, "fell_back")),
            sum(vapply(results, `[[`, TRUE, "budget"))))
cat(sprintf("load after: %s\n", paste(readLines("/proc/loadavg"), collapse = "")))
