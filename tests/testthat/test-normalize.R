# rcpp_normalize_design against centring and scaling written out in R.
none_warning <- function(k, p) {
  paste0("scaling_mode = \"NONE\": ", k, " of ", p, " design columns have L2 norm outside [0.9, 1.1]. The dummy blocks ",
         "follow the unit-L2 standard, so a user-managed design should be unit-L2-commensurate (for z-scored data ",
         "use scaling_mode = \"ZSCORE\", otherwise rescale the columns).")
}
constant_message <- function(col, what) {
  paste0("rcpp_normalize_design: column ", col, " of X is constant (centered ", what, " 0 < eps 1e-10). ",
         "A constant predictor cannot be selected: remove it from X (an intercept is handled by centering; for an ",
         "intercept-free dictionary with a constant atom use scaling_mode = \"NONE\").")
}
# The entry as R indexes it, from 1.
nonfinite_message <- function(row, col, value) {
  paste0("rcpp_normalize_design: X[", row, ", ", col, "] is ", value, "; X must hold finite numbers only: clean or ",
         "impute column ", col, " first.")
}

make_design <- function(n, p) {
  sweep(matrix(rnorm(n * p), n, p), 2, seq_len(p), "*") + rep(seq(-3, 3, length.out = p), each = n)
}

test_that("L2 centres and divides by the centred column norms, ZSCORE equals scale()", {
  set.seed(3)
  X <- make_design(40, 6)
  y <- rnorm(40, mean = 5)
  X_before <- X + 0
  y_before <- y + 0
  Xc <- sweep(X, 2, colMeans(X))
  norms <- sqrt(colSums(Xc^2))
  for (threads in c(1L, 8L)) {
    l2 <- rcpp_normalize_design(X, y, "L2", 1e-10, threads)
    expect_named(l2, c("X", "y", "X_means", "X_scales", "y_mean"))
    expect_equal(l2$X, sweep(Xc, 2, norms, "/"))
    expect_equal(l2$X_means, colMeans(X))
    expect_equal(l2$X_scales, norms)
    expect_equal(l2$y, y - mean(y))
    expect_equal(l2$y_mean, mean(y))

    z <- rcpp_normalize_design(X, y, "ZSCORE", 1e-10, threads)
    expect_equal(z$X, scale(X), ignore_attr = TRUE)
    expect_equal(z$X_scales, apply(X, 2, sd))
    expect_equal(z$y, y - mean(y))
  }
  expect_identical(X, X_before)
  expect_identical(y, y_before)
})

test_that("an integer design is coerced and the caller's objects stay unchanged", {
  X <- matrix(c(1L, 2L, 4L, 8L, 3L, 3L, 5L, 1L), 4)
  res <- rcpp_normalize_design(X, 1:4, "L2", 1e-10, 1L)
  expect_equal(res$X, sweep(sweep(X, 2, colMeans(X)), 2, sqrt(colSums(sweep(X, 2, colMeans(X))^2)), "/"))
  expect_identical(X, matrix(c(1L, 2L, 4L, 8L, 3L, 3L, 5L, 1L), 4))
})

test_that("NONE returns the data unchanged and warns on the error stream about out-of-range columns", {
  X <- cbind(c(10, 0, 0), c(0, 1, 0), c(0.6, 0.8, 0))  # norms 10, 1, 1
  y <- c(3, 1, 2)
  out <- capture.output(
    err <- capture.output(res <- rcpp_normalize_design(X, y, "NONE", 1e-10, 1L), type = "message"),
    type = "output")
  expect_identical(err, none_warning(1, 3))
  expect_length(out, 0)
  expect_identical(res$X, X)
  expect_identical(res$y, y)
  expect_identical(res$X_means, c(0, 0, 0))
  expect_identical(res$X_scales, c(1, 1, 1))
  expect_identical(res$y_mean, 0)

  # A constant column that L2 refuses passes under NONE; no warning when all norms are in range.
  X2 <- cbind(c(0.55, 0.55, 0.55), c(0, 1, 0))
  expect_error(rcpp_normalize_design(X2, y, "L2", 1e-10, 1L), constant_message(1, "L2 norm"), fixed = TRUE)
  err <- capture.output(res <- rcpp_normalize_design(X2, y, "NONE", 1e-10, 1L), type = "message")
  expect_length(err, 0)
  expect_identical(res$X, X2)
})

test_that("NONE warns about columns of common norm 1.25 and not about norms within [0.9, 1.1]", {
  set.seed(4)
  Z <- matrix(rnorm(50 * 6), 50, 6)
  unit <- sweep(Z, 2, sqrt(colSums(Z^2)), "/")
  y <- rnorm(50)
  err <- capture.output(res <- rcpp_normalize_design(1.25 * unit, y, "NONE", 1e-10, 1L), type = "message")
  expect_identical(err, none_warning(6, 6))
  quiet <- sweep(unit, 2, c(0.91, 0.95, 1, 1, 1.05, 1.09), "*")
  expect_length(capture.output(res <- rcpp_normalize_design(quiet, y, "NONE", 1e-10, 1L), type = "message"), 0)
})

test_that("data errors carry the normaliser's texts", {
  X <- matrix(c(1, 2, 3, 4, 5, 5, 5, 5, 1, 0, 0, 1), 4)
  cases <- list(
    list(X = X, y = c(1, 2, NaN, 4), mode = "NONE",
         message = "rcpp_normalize_design: y[3] is NaN; y must hold finite numbers only."),
    list(X = X, y = 1:4, mode = "L2", message = constant_message(2, "L2 norm")),
    list(X = X, y = 1:4, mode = "ZSCORE", message = constant_message(2, "sample SD")),
    list(X = replace(X, 12, Inf), y = 1:4, mode = "L2", message = nonfinite_message(4, 3, "Inf")),
    list(X = cbind(X, 0), y = 1:4, mode = "NONE",
         message = paste0("rcpp_normalize_design: column 4 of X has L2 norm 0 < eps 1e-10 under ",
                          "scaling_mode = \"NONE\" (an all-zero column cannot be selected): remove it from X.")),
    list(X = X[0, , drop = FALSE], y = numeric(0), mode = "ZSCORE",
         message = "rcpp_normalize_design: y is empty. Centring it under scaling_mode = \"ZSCORE\" needs at least one observation."),
    # A y of another length than X's rows is refused before either is read.
    list(X = X, y = numeric(0), mode = "ZSCORE",
         message = sprintf("rcpp_normalize_design: y must have one entry per row of X (n = %d). Got: 0.", nrow(X))),
    list(X = X[0, , drop = FALSE], y = 1, mode = "L2",
         message = "rcpp_normalize_design: y must have one entry per row of X (n = 0). Got: 1.")
  )
  for (case in cases) {
    err <- expect_error(rcpp_normalize_design(case$X, case$y, case$mode, 1e-10, 1L), case$message, fixed = TRUE)
    expect_identical(class(err)[1], "std::invalid_argument")
  }
})

test_that("the reported column is the same for 1 and 8 threads", {
  set.seed(5)
  X <- matrix(rnorm(125000 * 8), 125000, 8)  # large enough for a team of 8, one column each
  y <- rnorm(125000)
  bad <- X
  bad[1, 8] <- NaN
  bad[6, 4] <- Inf
  constant <- X
  constant[, c(7, 3)] <- 4.25
  for (threads in c(1L, 8L)) {
    expect_error(rcpp_normalize_design(bad, y, "L2", 1e-10, threads), nonfinite_message(6, 4, "Inf"), fixed = TRUE)
    expect_error(rcpp_normalize_design(constant, y, "ZSCORE", 1e-10, threads), constant_message(3, "sample SD"),
                 fixed = TRUE)
  }
})
