# Ridge cross-validation against a dense per-fold computation written here
# (normal equations through solve()), on both routes and over a
# memory-mapped X, with its grid, picks and edge cases.

# The largest inner product of a column of X, centred and scaled to unit norm,
# with y centred and divided by its root mean square: the top of the grid.
grid_anchor <- function(X, y) {
  Xc <- sweep(X, 2, colMeans(X))
  yc <- y - mean(y)
  max(abs(crossprod(sweep(Xc, 2, sqrt(colSums(Xc^2)), "/"), yc / sqrt(mean(yc^2)))))
}

dense_ridge_cv <- function(X, y, lambdas, foldid) {
  K <- max(foldid)
  E <- sapply(seq_len(K), function(f) {
    tr <- foldid != f
    Xt <- X[tr, , drop = FALSE]
    mu <- colMeans(Xt)
    Xc <- sweep(Xt, 2, mu)
    s <- sqrt(colSums(Xc^2))
    Xs <- sweep(Xc, 2, s, "/")
    yc <- y[tr] - mean(y[tr])
    vapply(lambdas, function(l) {
      beta <- solve(crossprod(Xs) + l * diag(ncol(X)), crossprod(Xs, yc)) / s
      b0 <- mean(y[tr]) - sum(mu * beta)
      mean((X[!tr, , drop = FALSE] %*% beta + b0 - y[!tr])^2)
    }, numeric(1))
  })
  E <- matrix(E, nrow = length(lambdas))
  list(mean = rowMeans(E), se = apply(E, 1, sd) / sqrt(K))
}

test_that("errors, grid and picks follow the dense per-fold computation on both routes", {
  for (dims in list(c(100, 7), c(100, 120))) {
    set.seed(dims[2])
    n <- dims[1]
    p <- dims[2]
    X <- sapply(seq_len(p), function(j) rnorm(n, mean = j %% 5, sd = 1 + j %% 3))
    y <- drop(X[, 1:3] %*% c(1, -1, 0.5)) + rnorm(n, sd = 2) + 3
    K <- 5L
    c_max <- grid_anchor(X, y)
    for (kernel in c(FALSE, TRUE)) {
      info <- sprintf("n %d, p %d, kernel %s", n, p, kernel)
      m <- ridge_cv_create(kernel, 1L)
      ridge_cv_fit(m, X, y, K, 15L, 1000, 2026)
      lambdas <- ridge_cv_get_lambdas(m)
      expect_equal(lambdas, 10^seq(log10(c_max / 1000), log10(c_max), length.out = 15), tolerance = 1e-12,
                   label = info)
      ref <- dense_ridge_cv(X, y, lambdas, fixture_foldid(n, 2026, K))
      expect_lt(rel_diff(ridge_cv_get_cv_errors(m), ref$mean), 1e-9, label = info)
      expect_lt(rel_diff(ridge_cv_get_cv_std(m), ref$se), 1e-9, label = info)
      best <- which.min(ref$mean)
      one_se <- max(which(ref$mean <= ref$mean[best] + ref$se[best]))
      expect_identical(c(ridge_cv_index_min(m), ridge_cv_index_1se(m)), as.integer(c(best, one_se) - 1L))
      expect_identical(ridge_cv_min(m), lambdas[best])
      expect_identical(ridge_cv_1se(m), lambdas[one_se])
      expect_identical(ridge_cv_selection_at_grid_edge(m), any(c(best, one_se) %in% c(1, 15)))
      expect_identical(ridge_cv_interpolates(m), p >= n - ceiling(n / K))
      mm <- ridge_cv_create(kernel, 2L)
      ridge_cv_fit_mmap(mm, mapped_copy(X, writable = FALSE), y, K, 15L, 1000, 2026)
      expect_equal(ridge_cv_get_cv_errors(mm), ridge_cv_get_cv_errors(m), tolerance = 1e-12)
    }
  }
})

test_that("edge cases and refusals", {
  set.seed(4)
  X <- matrix(rnorm(10 * 6), 10, 6)
  y <- rnorm(10)
  for (kernel in c(FALSE, TRUE)) {
    m <- ridge_cv_create(kernel, 1L)
    expect_error(ridge_cv_min(m), "ridge_cv_min: model is not fitted yet; call ridge_cv_fit first.", fixed = TRUE)
    expect_false(ridge_cv_selection_at_grid_edge(m))
    # n = 10 in 3 folds: training sets of 6, 7 and 7 rows
    ridge_cv_fit(m, X, y, 3L, 1L, 100, 1)
    expect_true(ridge_cv_interpolates(m))
    expect_true(ridge_cv_selection_at_grid_edge(m))
    ridge_cv_fit(m, X[, 1:5], y, 3L, 1L, 1, 1)
    expect_false(ridge_cv_interpolates(m))
    ridge_cv_fit(m, X, y, 10L, 5L, 100, 1)  # leave-one-out
    expect_length(ridge_cv_get_cv_errors(m), 5)
    before <- list(ridge_cv_get_lambdas(m), ridge_cv_get_cv_errors(m), ridge_cv_min(m), ridge_cv_1se(m))
    expect_error(ridge_cv_fit(m, X[1:2, ], y[1:2], 2L, 5L, 10, 1),
                 "ridge_cv_fit: SVD rank is zero in training fold 0", fixed = TRUE)
    expect_error(ridge_cv_fit(m, X * 0, y, 2L, 5L, 10, 1), "lambda grid anchor c_max", fixed = TRUE)
    expect_error(ridge_cv_fit(m, X[, 0, drop = FALSE], y, 2L, 5L, 10, 1),
                 sprintf("ridge_cv_fit: X must have at least one row and one column. Got: %d x 0.", nrow(X)),
                 fixed = TRUE)
    # A ratio of 1 would repeat one penalty n_lambda times.
    expect_error(ridge_cv_fit(m, X, y, 3L, 4L, 1, 1),
                 paste("ridge_cv_fit: lambda_ratio = 1 makes a grid of n_lambda copies of one penalty; give",
                       "lambda_ratio other than 1, or n_lambda = 1. Got: n_lambda = 4."), fixed = TRUE)
    expect_identical(list(ridge_cv_get_lambdas(m), ridge_cv_get_cv_errors(m), ridge_cv_min(m), ridge_cv_1se(m)),
                     before)
  }
  expect_error(ridge_cv_create(TRUE, 0L), "ridge_cv_create: n_threads must be a whole number from 1 to 1024. Got: 0.",
               fixed = TRUE)
})

test_that("the one-standard-error penalty is the largest within one standard error, whichever way the grid runs", {
  n <- 100L
  K <- 5L
  set.seed(31)
  X <- matrix(rnorm(n * 8), n, 8)
  signal <- drop(X[, 1:2] %*% c(0.6, -0.4)) + rnorm(n)
  noise <- rnorm(n)  # every penalty is within one standard error
  for (response in list(list(what = "signal", y = signal), list(what = "noise", y = noise))) {
    y <- response$y
    c_max <- grid_anchor(X, y)
    for (ratio in c(1000, 1e-3)) {
      for (kernel in c(FALSE, TRUE)) {
        label <- sprintf("%s, ratio %g, kernel %s", response$what, ratio, kernel)
        m <- ridge_cv_create(kernel, 1L)
        ridge_cv_fit(m, X, y, K, 12L, ratio, 2026)
        lambdas <- ridge_cv_get_lambdas(m)
        expect_equal(lambdas, 10^seq(log10(c_max / ratio), log10(c_max), length.out = 12), tolerance = 1e-12,
                     label = label)
        ref <- dense_ridge_cv(X, y, lambdas, fixture_foldid(n, 2026, K))
        best <- which.min(ref$mean)
        within <- which(ref$mean <= ref$mean[best] + ref$se[best])
        one_se <- within[which.max(lambdas[within])]
        expect_identical(ridge_cv_index_1se(m), one_se - 1L, label = label)
        expect_identical(ridge_cv_1se(m), lambdas[one_se], label = label)
        if (response$what == "noise") {
          expect_length(within, 12)
          expect_identical(ridge_cv_1se(m), max(lambdas), label = label)
        }
      }
    }
  }
})
