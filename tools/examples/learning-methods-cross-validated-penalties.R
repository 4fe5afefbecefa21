set.seed(13)
n <- 80
p <- 10
X <- matrix(rnorm(n * p), n, p)
y <- drop(X[, 1:3] %*% c(2, -1, 1)) + rnorm(n)

# The lasso's penalty by 5-fold cross-validation, at an accuracy past glmnet's default.
cv <- enet_cv_create(FALSE, 1L)
enet_cv_fit(cv, X, y, alpha = 1, n_folds = 5L, n_lambda = 30L, lambda_ratio = 0, seed = 1,
            standardize = TRUE, intercept = TRUE, max_iter = 1000L, tol = 1e-4)
c(min = enet_cv_min(cv), one_se = enet_cv_1se(cv))
enet_cv_index_min(cv)  # counted from 0

# A ridge penalty on a log grid below c_max.
ridge <- ridge_cv_create(FALSE, 1L)
ridge_cv_fit(ridge, X, y, n_folds = 5L, n_lambda = 20L, lambda_ratio = 1e4, seed = 1)
c(min = ridge_cv_min(ridge), one_se = ridge_cv_1se(ridge))
ridge_cv_selection_at_grid_edge(ridge)

# The chosen penalty fitted to all rows: ridge_solve on the columns centred and
# scaled to unit norm, as the cross-validation scores them.
Xc <- scale(X, scale = FALSE)
s <- sqrt(colSums(Xc^2))
b <- ridge_solve(sweep(Xc, 2, s, "/"), y - mean(y), ridge_cv_min(ridge), 1L) / s
b0 <- mean(y) - sum(colMeans(X) * b)
round(c(b0, b[1:3]), 3)
