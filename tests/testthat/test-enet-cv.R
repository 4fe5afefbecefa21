# The cross-validated elastic net against cv.glmnet on the same grid and
# folds, the memory-mapped form against the in-memory one, and its edge cases.

cv_design <- function(n, p, seed) {
  set.seed(seed)
  X <- sapply(seq_len(p), function(j) rnorm(n, mean = j - 3, sd = 0.5 + 0.2 * j))
  y <- drop(X[, 1:3] %*% c(1, -0.7, 0.4)) + 2 + rnorm(n, sd = 1.5)
  list(X = X, y = y)
}

cv_result <- function(m) {
  list(lambdas = enet_cv_get_lambdas(m), errors = enet_cv_get_cv_errors(m), std = enet_cv_get_cv_std(m),
       index_min = enet_cv_index_min(m), index_1se = enet_cv_index_1se(m))
}

test_that("errors, standard errors and picks equal cv.glmnet's on the same grid and folds", {
  skip_if_not_installed("glmnet")
  n <- 100L
  K <- 5L
  seed <- 2026
  d <- cv_design(n, 8, 11)
  foldid <- fixture_foldid(n, seed, K)
  on.exit(glmnet::glmnet.control(factory = TRUE))
  for (alpha in c(1, 0.5)) for (raw in c(FALSE, TRUE)) for (flags in c(TRUE, FALSE)) {
    info <- sprintf("alpha %g, raw %s, standardize and intercept %s", alpha, raw, flags)
    m <- enet_cv_create(raw, 1L)
    enet_cv_fit(m, d$X, d$y, alpha, K, 30L, -1, seed, flags, flags, 10000000L, 1e-14)
    ours <- cv_result(m)
    threshold <- ours$errors[ours$index_min + 1] + ours$std[ours$index_min + 1]
    # The picks are compared exactly only where no error sits on the threshold.
    expect_gt(min(abs(ours$errors - threshold)), 1e-6, label = info)
    glmnet::glmnet.control(fdev = 0, devmax = 1)
    g <- glmnet::cv.glmnet(d$X, d$y, alpha = alpha, lambda = ours$lambdas, foldid = foldid,
                           standardize = flags, intercept = flags, thresh = 1e-20, maxit = 1e7)
    glmnet::glmnet.control(factory = TRUE)
    expect_lt(max(abs(ours$errors - g$cvm) / g$cvm), 1e-8, label = info)
    expect_lt(max(abs(ours$std - g$cvsd) / g$cvsd), 1e-8, label = info)
    expect_identical(enet_cv_min(m), g$lambda.min, label = info)
    expect_identical(enet_cv_1se(m), g$lambda.1se, label = info)
  }
})

test_that("the memory-mapped fit and the other route give the same results", {
  d <- cv_design(40, 6, 4)
  results <- list()
  for (raw in c(FALSE, TRUE)) {
    m <- enet_cv_create(raw, 2L)
    enet_cv_fit(m, d$X, d$y, 0.5, 4L, 20L, -1, 9, TRUE, TRUE, 100000L, 1e-14)
    mm <- enet_cv_create(raw, 2L)
    enet_cv_fit_mmap(mm, mapped_copy(d$X, writable = FALSE), d$y, 0.5, 4L, 20L, -1, 9, TRUE, TRUE, 100000L, 1e-14)
    expect_identical(cv_result(mm), cv_result(m))
    results[[length(results) + 1]] <- cv_result(m)
  }
  expect_lt(rel_diff(results[[2]]$errors, results[[1]]$errors), 1e-9)
  expect_lt(rel_diff(results[[2]]$std, results[[1]]$std), 1e-9)
  expect_equal(results[[2]]$lambdas, results[[1]]$lambdas, tolerance = 1e-12)
})

test_that("edge cases of a fit", {
  d <- cv_design(10, 3, 7)
  cases <- list(
    # leave-one-out: one row per fold
    list(n = 10, K = 10L, n_lambda = 15L, check = function(r) expect_length(r$errors, length(r$lambdas))),
    # one level: both picks are 0
    list(n = 10, K = 3L, n_lambda = 1L, check = function(r) {
      expect_length(r$lambdas, 1)
      expect_identical(c(r$index_min, r$index_1se), c(0L, 0L))
    })
  )
  for (case in cases) for (raw in c(FALSE, TRUE)) {
    m <- enet_cv_create(raw, 1L)
    enet_cv_fit(m, d$X, d$y, 1, case$K, case$n_lambda, -1, 1, TRUE, TRUE, 100000L, 1e-10)
    case$check(cv_result(m))
  }
  refusals <- list(
    list(raw = FALSE, n = 2, K = 2L, message = "enet_cv_fit: need n >= 2"),
    list(raw = TRUE, n = 2, K = 2L, message = "enet_cv_fit: fewer than 2 training rows"),
    list(raw = FALSE, n = 3, K = 2L, message = "enet_cv_fit: need n >= 2"),
    list(raw = TRUE, n = 3, K = 2L, message = "enet_cv_fit: fewer than 2 training rows"),
    list(raw = FALSE, n = 10, K = 11L, message = "enet_cv_fit: n_folds must be a whole number from 2 to 10. Got: 11."),
    list(raw = FALSE, n = 10, K = 1L, message = "enet_cv_fit: n_folds must be a whole number from 2 to 10. Got: 1.")
  )
  for (r in refusals) {
    m <- enet_cv_create(r$raw, 1L)
    expect_error(enet_cv_fit(m, d$X[seq_len(r$n), , drop = FALSE], d$y[seq_len(r$n)], 1, r$K, 10L, -1, 1,
                             TRUE, TRUE, 1000L, 1e-7), r$message, fixed = TRUE)
  }
  m <- enet_cv_create(FALSE, 1L)
  expect_error(enet_cv_fit(m, d$X, rep(0, 10), 1, 2L, 10L, -1, 1, TRUE, TRUE, 1000L, 1e-7),
               "lambda grid anchor is degenerate", fixed = TRUE)
  expect_error(enet_cv_fit(m, d$X[, 0, drop = FALSE], d$y, 1, 2L, 10L, -1, 1, TRUE, TRUE, 1000L, 1e-7),
               "enet_cv_fit: X must have at least one row and one column. Got: 10 x 0.", fixed = TRUE)
  expect_error(enet_cv_create(FALSE, 0L), "enet_cv_create: n_threads must be a whole number from 1 to 1024. Got: 0.",
               fixed = TRUE)
})

test_that("picks before a fit are refused and a failed refit keeps the earlier results", {
  d <- cv_design(30, 4, 2)
  m <- enet_cv_create(TRUE, 1L)
  expect_error(enet_cv_min(m), "enet_cv_min: model is not fitted yet; call enet_cv_fit first.", fixed = TRUE)
  expect_error(enet_cv_1se(m), "enet_cv_1se: model is not fitted yet; call enet_cv_fit first.", fixed = TRUE)
  expect_identical(c(enet_cv_index_min(m), enet_cv_index_1se(m)), c(0L, 0L))
  expect_length(enet_cv_get_lambdas(m), 0)
  enet_cv_fit(m, d$X, d$y, 0.5, 3L, 12L, -1, 5, TRUE, TRUE, 100000L, 1e-10)
  before <- c(cv_result(m), list(min = enet_cv_min(m), one_se = enet_cv_1se(m)))
  X_nan <- d$X
  X_nan[3, 2] <- NaN
  expect_error(enet_cv_fit(m, X_nan, d$y, 0.5, 3L, 40L, -1, 5, TRUE, TRUE, 1000L, 1e-7))
  expect_error(enet_cv_fit(m, d$X[1:3, ], d$y[1:3], 0.5, 2L, 40L, -1, 5, TRUE, TRUE, 1000L, 1e-7))
  expect_identical(c(cv_result(m), list(min = enet_cv_min(m), one_se = enet_cv_1se(m))), before)
})
