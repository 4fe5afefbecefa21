# Two latent factors, each behind a block of ten columns, among forty.
set.seed(8)
n <- 100
factors <- matrix(rnorm(n * 2), n, 2)
X <- matrix(rnorm(n * 40, sd = 0.5), n, 40)
X[, 1:10] <- X[, 1:10] + 2 * factors[, 1]
X[, 11:20] <- X[, 11:20] + 2 * factors[, 2]

components <- zelk_spca_select(X, 2L, 0.1, list(lambda_2 = 0.1, K = 10), 1L, FALSE)
components$active_sets
round(components$cumulative_ev, 3)
dim(components$V)
