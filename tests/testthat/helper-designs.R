# Simulated designs of the selector pages' advice: their tests run small ones,
# and bench/selector_designs.R, which sources this file, measures the pages'
# figures on large ones.

# Blocks of `size` columns that share a factor (within-block correlation
# r_within, none between blocks). `blocks_active` blocks hold the true
# predictors: all their members, or `per_block` of each. Coefficients +-1
# with random signs, noise of sd `sigma`.
factor_blocks <- function(seed, m, q, size, blocks_active, per_block = NULL, r_within = 0.64, sigma = 1) {
  set.seed(seed)
  blocks <- rep(seq_len(q / size), each = size)
  factors <- matrix(rnorm(m * (q / size)), m)
  X <- sqrt(r_within) * factors[, blocks] + sqrt(1 - r_within) * matrix(rnorm(m * q), m)
  active <- sort(sample(q / size, blocks_active))
  truth <- sort(unlist(lapply(active, function(b) {
    members <- which(blocks == b)
    if (is.null(per_block)) members else sort(sample(members, per_block))
  })))
  beta <- numeric(q)
  beta[truth] <- sample(c(-1, 1), length(truth), TRUE)
  list(X = X, y = drop(X %*% beta) + sigma * rnorm(m), truth = truth, blocks = blocks)
}

# Columns of an AR(1) process along the column order; `n_true` true
# predictors evenly spaced, coefficients +-1, noise of sd `sigma`.
ar1_chain <- function(seed, rho, m, q, n_true, sigma) {
  set.seed(seed)
  X <- matrix(rnorm(m * q), m)
  for (j in seq_len(q)[-1]) X[, j] <- rho * X[, j - 1] + sqrt(1 - rho^2) * X[, j]
  truth <- seq(q / n_true / 2, q, by = q / n_true)
  beta <- numeric(q)
  beta[truth] <- sample(c(-1, 1), n_true, TRUE)
  list(X = X, y = drop(X %*% beta) + sigma * rnorm(m), truth = truth)
}
