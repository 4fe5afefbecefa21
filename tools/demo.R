# A sparse linear model with a known truth: n = 300 observations, p = 1,000
# standard-normal predictors of which 10 carry a signal. One Zelk selection at
# target FDR 0.1 with the default controls, scored against the truth.
lib <- Sys.getenv("ZELK_LIB")
if (nzchar(lib)) .libPaths(c(lib, .libPaths()))
suppressPackageStartupMessages(library(ZelkSelector))

set.seed(2024)
n <- 300L
p <- 1000L
n_true <- 10L
tFDR <- 0.1

X <- matrix(rnorm(n * p), n, p)
truth <- sort(sample.int(p, n_true))
beta <- numeric(p)
beta[truth] <- sample(c(-1, 1), n_true, replace = TRUE)
y <- drop(X %*% beta) + rnorm(n)

started <- proc.time()[["elapsed"]]
selector <- zelk_selector_create(X, y, tFDR, list(), 42L, FALSE)
zelk_selector_select(selector)
seconds <- proc.time()[["elapsed"]] - started

selected <- zelk_selector_get_selected_indices(selector)
indices <- function(v) if (length(v)) paste(v, collapse = " ") else "(none)"
cat(sprintf("Design: n = %d, p = %d, %d true predictors, target FDR %.2f\n", n, p, n_true, tFDR))
cat(sprintf("True predictors:     %s\n", indices(truth)))
cat(sprintf("Selected predictors: %s\n", indices(selected)))
cat(sprintf("False discoveries:   %s\n", indices(setdiff(selected, truth))))
cat(sprintf("FDP = %.3f, TPP = %.3f\n", rcpp_compute_fdp(selected, truth), rcpp_compute_tpp(selected, truth)))
cat(sprintf("T_stop = %d, dummies L = %d (l = %d), voting threshold = %.3f\n",
            zelk_selector_get_t_stop(selector), zelk_selector_get_num_dummies(selector),
            zelk_selector_get_dummy_multiplier_l(selector), zelk_selector_get_voting_threshold(selector)))
cat(sprintf("Selection time: %.2f s\n", seconds))
