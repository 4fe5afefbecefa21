set.seed(13)
n <- 80
p <- 10
X <- matrix(rnorm(n * p), n, p)
y <- drop(X[, 1:3] %*% c(2, -1, 1)) + rnorm(n)

# The lasso's penalty by 5-fold cross-validation.
cv <- enet_cv_create(FALSE, 1L)
enet_cv_fit(cv, X, y, alpha = 1, n_folds = 5L, n_lambda = 30L, lambda_ratio = 0, seed = 1,
            standardize = TRUE, intercept = TRUE, max_iter = 1000L, tol = 1e-7)
c(min = enet_cv_min(cv), one_se = enet_cv_1se(cv))
enet_cv_index_min(cv)

# A ridge penalty on a log grid below the largest correlation.
ridge <- ridge_cv_create(FALSE, 1L)
ridge_cv_fit(ridge, X, y, n_folds = 5L, n_lambda = 20L, lambda_ratio = 1e4, seed = 1)
c(min = ridge_cv_min(ridge), one_se = ridge_cv_1se(ridge))
ridge_cv_selection_at_grid_edge(ridge)
