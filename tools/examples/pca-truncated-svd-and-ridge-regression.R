set.seed(11)
n <- 40
p <- 6
X <- matrix(rnorm(n * p), n, p)
y <- drop(X %*% c(1, -1, 0, 0, 2, 0)) + rnorm(n, sd = 0.1)

# Two principal components; the PCA centres and scales X in place until restored.
Xc <- X + 0
pca <- pca_create(Xc, 2L, TRUE, TRUE, 1L)
fit <- pca_fit(pca)
fit$explained_variance
dim(pca_transform(pca, X[1:3, ]))
pca_restore(pca, Xc)
all.equal(Xc, X)  # to within rounding; identical() may be FALSE

# The two leading singular values agree with base R's.
svd_compute(X, 2L, 100, 64, 1L)$S
svd(X)$d[1:2]

# Ridge coefficients against the closed form.
ridge <- ridge_solve(X, y, 0.5, 1L)
all.equal(ridge, drop(solve(crossprod(X) + 0.5 * diag(p), crossprod(X, y))))
