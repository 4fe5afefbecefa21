# Ridge regression through ridge_solve against the normal equations solved by
# R, in both forms, with the least-squares limits and the refusals.

ridge_reference <- function(X, y, lambda) solve(crossprod(X) + lambda * diag(ncol(X)), crossprod(X, y))[, 1]

test_that("both forms solve the normal equations, from memory and from a mapped file", {
  shapes <- list(wide = c(12, 30), square = c(15, 15), tall = c(40, 9), one_column = c(7, 1), one_row = c(1, 6))
  for (name in names(shapes)) {
    n <- shapes[[name]][1]
    p <- shapes[[name]][2]
    set.seed(n + p)
    X <- matrix(rnorm(n * p), n, p)
    y <- rnorm(n)
    beta <- ridge_solve(X, y, 0.7, 2L)
    ref <- ridge_reference(X, y, 0.7)
    expect_lte(max(abs(beta - ref)) / max(abs(ref)), 1e-10, label = name)
    expect_identical(ridge_solve_mmap(mapped_copy(X, writable = FALSE), y, 0.7, 2L), beta, label = name)
  }
  # The dual form on a wide X equals the primal form on the same data, which
  # the wide X reaches through its rows: X^T (X X^T + l I)^-1 y.
  set.seed(3)
  X <- matrix(rnorm(10 * 25), 10, 25)
  y <- rnorm(10)
  dual <- ridge_solve(X, y, 2, 1L)
  expect_lte(max(abs(dual - drop(t(X) %*% solve(tcrossprod(X) + 2 * diag(10), y)))), 1e-10 * max(abs(dual)))
})

test_that("without penalty a full-rank tall X gives least squares and a zero column gets 0", {
  set.seed(4)
  X <- matrix(rnorm(30 * 5), 30, 5)
  y <- rnorm(30)
  ls <- qr.solve(X, y)
  expect_lte(max(abs(ridge_solve(X, y, 0, 1L) - ls)) / max(abs(ls)), 1e-10)
  X[, 3] <- 0
  beta <- ridge_solve(X, y, 0, 1L)
  expect_true(all(is.finite(beta)))
  expect_identical(beta[3], 0)
  ls_rest <- qr.solve(X[, -3], y)
  expect_lte(max(abs(beta[-3] - ls_rest)) / max(abs(ls_rest)), 1e-10)
})

test_that("bad penalties, response lengths and thread counts are refused", {
  X <- matrix(rnorm(12), 4, 3)
  y <- rnorm(4)
  expect_error(ridge_solve(X, y, -1e-9, 1L), "ridge_solve: lambda must be a finite number of at least 0. Got: -1e-9.",
               fixed = TRUE)
  expect_error(ridge_solve(X, y, Inf, 1L), "ridge_solve: lambda must be a finite number of at least 0. Got: Inf.",
               fixed = TRUE)
  expect_error(ridge_solve(X, y, NaN, 1L), "ridge_solve: lambda must be a finite number of at least 0. Got: NaN.",
               fixed = TRUE)
  expect_error(ridge_solve(X, c(y, 1), 1, 1L), "ridge_solve: y must have one entry per row of X (n = 4). Got: 5.",
               fixed = TRUE)
  expect_error(ridge_solve(X, y, 1, 0L), "ridge_solve: n_threads must be a whole number from 1 to 1024. Got: 0.", fixed = TRUE)
  expect_error(ridge_solve_mmap(mapped_copy(X), c(y, 1), 1, 1L),
               "ridge_solve_mmap: y must have one entry per row of X (n = 4). Got: 5.", fixed = TRUE)
})
