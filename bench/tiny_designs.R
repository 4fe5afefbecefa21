#!/usr/bin/env Rscript
# The Tikhonov selector on designs of a few rows and hundreds of predictors,
# where a coordinate-descent solve once ran away for minutes: n rows, p
# predictors with y the sum of all of them plus noise, the identity as the
# Tikhonov matrix, the pilot over lambda_2 in {0, 1} with 2 experiments and
# K = 4 on one thread:
#   set.seed(seed); X <- matrix(rnorm(n * p), n); y <- drop(X %*% rep(1, p)) + rnorm(n)
#   zelk_tikhonov_select(zelk_tikhonov_create(X, y, 0.1, list(tikhonov_K = diag(p),
#     pilot_grid = c(0, 1), pilot_K = 2), list(K = 4), 1L, FALSE))
# or, with the controls "default", every control but tikhonov_K at its default:
#   zelk_tikhonov_create(X, y, 0.1, list(tikhonov_K = diag(p)), list(), 1L, FALSE)
# Each selection runs in a child R process of its own, killed after the time
# limit. Prints, per design, the seconds of create and select (or "killed"),
# and whether the selection printed the certified driver's fall-back line
# and the sweep-budget line; then the largest time and the counts. Given
# several libraries (separated by commas, e.g. a build before and after a
# change), each design runs on each of them in turn, so that a change of the
# machine's load reaches both sides alike, and the line says whether their
# selections agree.
#
# Run pinned to one core, e.g.
#   taskset -c 6 Rscript bench/tiny_designs.R build/Rlib 60 1:3 3:9 400,700,1000
# Usage: Rscript bench/tiny_designs.R [libraries [limit seconds [seeds [rows [columns [controls]]]]]]
#   seeds, rows and columns are R expressions for integer vectors
#   (defaults 1:3, 3:9 and c(400, 700, 1000)); controls "pilot" (the
#   default, the pilot and K = 4 above) or "default".
args <- commandArgs(trailingOnly = TRUE)
libs <- normalizePath(strsplit(if (length(args) > 0) args[1] else "build/Rlib", ",", fixed = TRUE)[[1]])
limit <- if (length(args) > 1) as.numeric(args[2]) else 60
parsed <- function(k, default) if (length(args) >= k) eval(parse(text = paste0("c(", args[k], ")"))) else default
seeds <- parsed(3, 1:3)
rows <- parsed(4, 3:9)
columns <- parsed(5, c(400, 700, 1000))
controls <- if (length(args) > 5) args[6] else "pilot"
stopifnot(controls %in% c("pilot", "default"))
create_lines <- if (controls == "pilot") c(
  "  h <- zelk_tikhonov_create(X, y, 0.1, list(tikhonov_K = diag(p), pilot_grid = c(0, 1), pilot_K = 2),",
  "                            list(K = 4), 1L, FALSE)") else
  "  h <- zelk_tikhonov_create(X, y, 0.1, list(tikhonov_K = diag(p)), list(), 1L, FALSE)"

fall_back <- "certification unavailable (A0-w boundary"
sweep_budget <- "hit the sweep budget"

run_design <- function(lib, seed, n, p) {
  script <- tempfile(fileext = ".R")
  on.exit(unlink(script))
  writeLines(c(
    sprintf(".libPaths(c(%s, .libPaths()))", deparse(lib)),
    "suppressMessages(library(ZelkSelector))",
    sprintf("set.seed(%d); n <- %d; p <- %d", seed, n, p),
    "X <- matrix(rnorm(n * p), n); y <- drop(X %*% rep(1, p)) + rnorm(n)",
    "seconds <- system.time({",
    create_lines,
    "  zelk_tikhonov_select(h)",
    "})[['elapsed']]",
    "cat('SECONDS', seconds, '\\n')",
    "cat('SELECTED', zelk_selector_get_selected_indices(h), '\\n')"), script)
  out <- suppressWarnings(system2("timeout", c("-s", "KILL", limit, file.path(R.home("bin"), "Rscript"), script),
                                  stdout = TRUE, stderr = TRUE))
  line <- grep("^SECONDS ", out, value = TRUE)
  selected <- grep("^SELECTED", out, value = TRUE)
  list(seconds = if (length(line) == 1) as.numeric(sub("^SECONDS ", "", line)) else NA_real_,
       selected = if (length(selected) == 1) trimws(sub("^SELECTED", "", selected)) else NA_character_,
       fell_back = any(grepl(fall_back, out, fixed = TRUE)),
       budget = any(grepl(sweep_budget, out, fixed = TRUE)))
}

cat(sprintf("controls: %s\nload before: %s\n", controls, paste(readLines("/proc/loadavg"), collapse = "")))
if (length(libs) > 1) cat(sprintf("side %d: %s\n", seq_along(libs), libs), sep = "")
results <- rep(list(list()), length(libs))
for (n in rows) for (p in columns) for (seed in seeds) {
  side <- lapply(libs, run_design, seed = seed, n = n, p = p)
  figures <- vapply(side, function(r) {
    sprintf("%s%s%s", if (is.na(r$seconds)) sprintf("killed at %g s", limit) else sprintf("%7.2f s", r$seconds),
            if (r$fell_back) "  fell back" else "", if (r$budget) "  sweep budget" else "")
  }, "")
  selections <- vapply(side, `[[`, "", "selected")
  agree <- if (length(libs) > 1 && !anyNA(selections))
    if (length(unique(selections)) == 1) "  same selection" else "  selections differ" else ""
  cat(sprintf("n %d p %4d seed %2d: %s%s\n", n, p, seed, paste(figures, collapse = " | "), agree))
  for (s in seq_along(libs)) results[[s]][[length(results[[s]]) + 1]] <- side[[s]]
}
for (s in seq_along(libs)) {
  seconds <- vapply(results[[s]], `[[`, 0, "seconds")
  cat(sprintf("%sdesigns %d, largest %s, total %.2f s, killed %d, fell back %d, sweep-budget lines %d\n",
              if (length(libs) > 1) sprintf("side %d: ", s) else "", length(results[[s]]),
              if (all(is.na(seconds))) "none finished" else sprintf("%.2f s", max(seconds, na.rm = TRUE)),
              sum(seconds, na.rm = TRUE), sum(is.na(seconds)), sum(vapply(results[[s]], `[[`, TRUE, "fell_back")),
              sum(vapply(results[[s]], `[[`, TRUE, "budget"))))
}
cat(sprintf("load after: %s\n", paste(readLines("/proc/loadavg"), collapse = "")))
