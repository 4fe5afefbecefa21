# Predictors correlated along their order, as an AR(1) process.
set.seed(4)
n <- 100
p <- 60
X <- matrix(rnorm(n * p), n, p)
for (j in 2:p) X[, j] <- 0.5 * X[, j - 1] + sqrt(1 - 0.5^2) * X[, j]
truth <- c(5, 25, 45)
y <- drop(X[, truth] %*% c(2, 2, 2)) + rnorm(n)

# Corrected for an estimated AR(1) correlation.
da <- zelk_da_create(X, y, 0.1, list(da_method = "AR1"), list(K = 20), 1L, FALSE)
zelk_da_select(da)
zelk_da_get_method_string(da)
zelk_da_get_cor_coef(da)
selected <- zelk_selector_get_selected_indices(zelk_da_to_base_ptr(da))
rcpp_compute_fdp(selected, truth)

# Over a grid of five correlation thresholds of a clustering.
bt <- zelk_da_create(X, y, 0.1, list(hc_grid_length = 5), list(K = 20), 1L, FALSE)
zelk_da_select(bt)
zelk_da_get_rho_grid(bt)
zelk_da_get_rho_thresh(bt)
dim(zelk_da_get_fdp_hat_array_bt(bt))
