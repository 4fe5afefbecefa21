set.seed(12)
n <- 60
p <- 10
X <- matrix(rnorm(n * p), n, p)
y <- drop(X[, 1:2] %*% c(2, -1)) + rnorm(n)

# A lasso path over 20 levels.
model <- enet_create(FALSE, 1L)
enet_fit(model, X, y, alpha = 1, n_lambda = 20L, lambda_ratio = 0, standardize = TRUE,
         intercept = TRUE, strong_rules = TRUE, max_iter = 1000L, tol = 1e-4)
enet_converged(model)
round(enet_get_lambdas(model)[1:5], 3)
coef <- enet_get_coef(model)
dim(coef)
round(coef[1:3, ncol(coef)], 3)  # the first three coefficients at the smallest level
dim(enet_predict(model, X[1:4, ]))

# An elastic net on a grid of three levels of one's own.
enet_fit_grid(model, X, y, c(0.5, 0.1, 0.01), alpha = 0.5, standardize = TRUE, intercept = TRUE,
              strong_rules = FALSE, max_iter = 1000L, tol = 1e-4)
enet_get_dev_ratio(model)
