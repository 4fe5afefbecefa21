# A sparse regression with 5 true predictors among 150.
set.seed(1)
n <- 100
p <- 150
X <- matrix(rnorm(n * p), n, p)
truth <- c(3, 40, 77, 101, 140)
y <- drop(X[, truth] %*% rep(2, 5)) + rnorm(n)

# A selection at target FDR 0.1 with the default controls, scored against the truth.
selector <- zelk_selector_create(X, y, 0.1, list(), 42L, FALSE)
zelk_selector_select(selector)
selected <- zelk_selector_get_selected_indices(selector)
selected
rcpp_compute_fdp(selected, truth)
rcpp_compute_tpp(selected, truth)
c(T_stop = zelk_selector_get_t_stop(selector), L = zelk_selector_get_num_dummies(selector),
  threshold = zelk_selector_get_voting_threshold(selector))

# The same with coordinate descent, fewer experiments and Student-t dummies.
control <- list(solver = "TCDLASSO", K = 10, dummy_distribution = list(type = "StudentT", df = 5))
selector <- zelk_selector_create(X, y, 0.1, control, 42L, FALSE)
zelk_selector_select(selector)
zelk_selector_get_selected_indices(selector)
