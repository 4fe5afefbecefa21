# How often each selector's console notices speak on ordinary data, and how
# long they are: every selector at its defaults (the Tikhonov selector with the
# first-difference K) on independent columns, n = 200, p = 500, ten true
# predictors of coefficient +-1, noise sd 1, seeds 1 to 50 by default. For
# every selector it prints the runs that printed anything on the console's
# error stream, the distinct first words of those lines, their lines and
# characters per run, and the FDP and TPP; for the grouped selector also
# where its lambda_2 pick sat (boundary_pick, at_grid_edge,
# minimum_at_grid_edge). FDP and TPP do not depend on the timing, so this
# needs no quiet machine. The seeds run three at a time, in forked
# processes.
#
# Usage: Rscript bench/selector_notices.R [library [first seed [last seed]]]
args <- commandArgs(trailingOnly = TRUE)
lib <- normalizePath(if (length(args) > 0) args[1] else "build/Rlib")
seeds <- if (length(args) > 2) as.integer(args[2]):as.integer(args[3]) else 1:50
suppressMessages(library(ZelkSelector, lib.loc = lib))

n <- 200
p <- 500
first_difference_k <- function(p) {
  Gamma <- matrix(0, p - 1, p)
  Gamma[cbind(seq_len(p - 1), seq_len(p - 1))] <- -1
  Gamma[cbind(seq_len(p - 1), seq_len(p - 1) + 1)] <- 1
  crossprod(Gamma)
}
K_fd <- first_difference_k(p)

# Each returns the handle the core getters read (the biobank driver its
# selection), and, for the grouped selector, its lambda_2 record.
selectors <- list(
  core = function(X, y) {
    h <- zelk_selector_create(X, y, 0.1, list(), 1L, FALSE)
    zelk_selector_select(h)
    list(base = h)
  },
  `dependency-aware` = function(X, y) {
    h <- zelk_da_create(X, y, 0.1, list(), list(), 1L, FALSE)
    zelk_da_select(h)
    list(base = zelk_da_to_base_ptr(h))
  },
  grouped = function(X, y) {
    h <- zelk_gvs_create(X, y, 0.1, list(), list(), 1L, FALSE)
    zelk_gvs_select(h)
    list(base = h, record = zelk_gvs_get_lambda2_cv_diagnostics(h))
  },
  tikhonov = function(X, y) {
    h <- zelk_tikhonov_create(X, y, 0.1, list(tikhonov_K = K_fd), list(), 1L, FALSE)
    zelk_tikhonov_select(h)
    list(base = h)
  },
  screening = function(X, y) {
    h <- zelk_screening_create(X, y, list(), list(), 1L, FALSE)
    zelk_screening_select(h)
    list(base = h)
  },
  biobank = function(X, y) {
    h <- zelk_biobank_screening_1d_create(X, y, list(), list(), list(), 1L, FALSE)
    list(selected = zelk_biobank_screening_screen_phenotype(h)$selected_indices)
  })

# One seed's runs, in a forked process of their own (three at a time).
seed_rows <- function(seed) {
  set.seed(seed)
  X <- matrix(rnorm(n * p), n)
  truth <- sort(sample(p, 10))
  y <- drop(X[, truth] %*% sample(c(-1, 1), 10, TRUE)) + rnorm(n)
  do.call(rbind, lapply(names(selectors), function(name) {
    out <- NULL
    lines <- capture.output(out <- selectors[[name]](X + 0, y), type = "message")
    selected <- if (is.null(out$base)) out$selected else zelk_selector_get_selected_indices(out$base)
    record <- out$record
    data.frame(seed = seed, selector = name, lines = length(lines), characters = sum(nchar(lines)),
               first = if (length(lines)) sub("^(\\S+ \\S+).*$", "\\1", lines[1]) else "",
               fdp = rcpp_compute_fdp(selected, truth), tpp = rcpp_compute_tpp(selected, truth),
               boundary = isTRUE(record$boundary_pick), at_edge = isTRUE(record$at_grid_edge),
               minimum_at_edge = isTRUE(record$minimum_at_grid_edge))
  }))
}
rows <- parallel::mclapply(seeds, seed_rows, mc.cores = 3L)
all <- do.call(rbind, rows)
cat(sprintf("independent columns, n %d, p %d, 10 true, sd 1, seeds %d-%d; load at the end %s\n", n, p, min(seeds),
            max(seeds), paste(readLines("/proc/loadavg"), collapse = " ")))
for (cell in split(all, factor(all$selector, names(selectors)))) {
  spoke <- cell$lines > 0
  cat(sprintf("%-17s spoke in %d of %d runs (%s); lines per run that spoke %s, characters %s; FDP %.3f, TPP %.3f\n",
              cell$selector[1], sum(spoke), nrow(cell), paste(unique(cell$first[spoke]), collapse = ", "),
              if (any(spoke)) paste(range(cell$lines[spoke]), collapse = "-") else "-",
              if (any(spoke)) paste(range(cell$characters[spoke]), collapse = "-") else "-",
              mean(cell$fdp), mean(cell$tpp)))
  if (cell$selector[1] == "grouped")
    cat(sprintf("%-17s lambda_2 boundary picks %d: pick at an end %d, lowest error at an end %d\n", "", sum(cell$boundary),
                sum(cell$at_edge), sum(cell$minimum_at_edge)))
}
