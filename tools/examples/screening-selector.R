set.seed(6)
n <- 100
p <- 50
X <- matrix(rnorm(n * p), n, p)
y <- 3 * X[, 1] + 3 * X[, 2] + rnorm(n)

# Predictors that enter before the first dummy in most experiments.
screen <- zelk_screening_create(X, y, list(), list(K = 20), 1L, FALSE)
zelk_screening_select(screen)
zelk_screening_get_selected_indices(screen)
zelk_screening_get_estimated_fdr(screen)

# Selected by a bootstrap interval of the dummies' coefficients instead.
screen <- zelk_screening_create(X, y, list(use_bootstrap_CI = TRUE, R_boot = 200), list(K = 20), 1L, FALSE)
zelk_screening_select(screen)
zelk_screening_get_used_bootstrap(screen)
zelk_screening_get_confidence_level(screen)
zelk_screening_get_selected_indices(screen)
