# Five neighbouring predictors share one effect.
set.seed(5)
n <- 80
p <- 30
X <- matrix(rnorm(n * p), n, p)
y <- drop(X[, 11:15] %*% rep(2, 5)) + rnorm(n)

# K = t(Gamma) %*% Gamma of the first differences penalises jumps between neighbours.
# (On this design no experiment prints a console line for lambda_2 up to 1000; at
# 1e4 every experiment prints a "falling back to LEGACY localization" line, which
# Console warnings explains, and the selection stays the same.)
K <- zelk_tikhonov_gamma_to_k(diff(diag(p)))
tik <- zelk_tikhonov_create(X, y, 0.1, list(tikhonov_K = K, lambda_2 = 0.3), list(K = 10), 1L, FALSE)
zelk_tikhonov_select(tik)
zelk_tikhonov_get_lambda2_used(tik)
zelk_selector_get_selected_indices(tik)  # the core getters read the same handle

# lambda_2 chosen by the knee of a short pilot.
control <- list(tikhonov_K = K, pilot_grid = c(0, 1, 10), pilot_K = 5)
tik <- zelk_tikhonov_create(X, y, 0.1, control, list(K = 10), 1L, FALSE)
zelk_tikhonov_select(tik)
pilot <- zelk_tikhonov_get_lambda2_pilot_result(tik)
pilot[c("grid", "counts", "lambda2")]
