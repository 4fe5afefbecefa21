# Ten true predictors among a hundred.
set.seed(13)
n <- 100
p <- 100
X <- matrix(rnorm(n * p), n, p)
truth <- seq(5, 50, by = 5)
y <- drop(X[, truth] %*% rep(1, 10)) + rnorm(n)

# Predictors that enter before the first dummy in most experiments.
screen <- zelk_screening_create(X, y, list(), list(K = 20), 1L, FALSE)
zelk_screening_select(screen)
selected <- zelk_screening_get_selected_indices(screen)
selected
c(estimated_FDR = zelk_screening_get_estimated_fdr(screen), FDP = rcpp_compute_fdp(selected, truth),
  TPP = rcpp_compute_tpp(selected, truth))
cat("Read: estimated_FDR is 1 / the number selected (about one false pick expected);",
    "FDP and TPP score the picks against the truth.\n")

# Selected by a bootstrap interval of the dummies' coefficients instead: never
# more predictors than the rule above; a confidence level of 1 would mean that
# no level kept within that number, and then nothing is selected.
screen <- zelk_screening_create(X, y, list(use_bootstrap_CI = TRUE, R_boot = 200), list(K = 20), 1L, FALSE)
zelk_screening_select(screen)
zelk_screening_get_used_bootstrap(screen)
zelk_screening_get_confidence_level(screen)
bootstrap <- zelk_screening_get_selected_indices(screen)
c(selected = length(bootstrap), FDP = rcpp_compute_fdp(bootstrap, truth), TPP = rcpp_compute_tpp(bootstrap, truth))
