# The metric routines against the definitions written out in R.
# Index lists are sets: an index given twice counts once.
ref_list_metrics <- function(selected, truth) {
  selected <- unique(selected)
  truth <- unique(truth)
  tp <- sum(truth %in% selected)
  c(fdp = if (length(selected)) mean(!(selected %in% truth)) else 0,
    tpp = if (length(truth)) tp / length(truth) else 0,
    precision = if (length(selected)) tp / length(selected) else 0,
    recall = if (length(truth)) tp / length(truth) else 0)
}
list_metrics <- function(selected, truth) {
  c(fdp = rcpp_compute_fdp(selected, truth), tpp = rcpp_compute_tpp(selected, truth),
    precision = rcpp_compute_precision(selected, truth), recall = rcpp_compute_recall(selected, truth))
}
ref_dense <- function(beta_hat, beta, eps) {
  sel <- abs(beta_hat) > eps
  nz <- abs(beta) > eps
  c(fdp = if (any(sel)) sum(sel & abs(beta) <= eps) / sum(sel) else 0,
    tpp = if (any(nz)) sum(nz & sel) / sum(nz) else 0)
}
dense_metrics <- function(beta_hat, beta, eps) {
  c(fdp = rcpp_compute_fdp_dense(beta_hat, beta, eps), tpp = rcpp_compute_tpp_dense(beta_hat, beta, eps))
}

test_that("index-list metrics match the fixed cases", {
  cases <- list(
    list(selected = c(1, 2, 3), truth = c(2, 3, 4), expected = c(1 / 3, 2 / 3, 2 / 3, 2 / 3)),
    list(selected = c(5, 6), truth = numeric(0), expected = c(1, 0, 0, 0)),
    list(selected = numeric(0), truth = c(1, 2), expected = c(0, 0, 0, 0)),
    list(selected = numeric(0), truth = numeric(0), expected = c(0, 0, 0, 0)),
    # Repeats count once, so precision never exceeds 1.
    list(selected = c(2, 2, 3), truth = c(2, 2, 2, 4), expected = c(1 / 2, 1 / 2, 1 / 2, 1 / 2)),
    list(selected = c(7L, 7L), truth = 7L, expected = c(0, 1, 1, 1))
  )
  for (case in cases) {
    expect_equal(unname(list_metrics(case$selected, case$truth)), case$expected,
                 label = paste(deparse(case$selected), deparse(case$truth)))
  }
})

test_that("index-list metrics agree with R on random lists", {
  set.seed(101)
  for (i in 1:200) {
    selected <- sample(1:25, sample(0:12, 1), replace = TRUE)
    truth <- sample(1:25, sample(0:12, 1), replace = TRUE)
    expect_equal(list_metrics(selected, truth), ref_list_metrics(selected, truth))
  }
})

test_that("dense metrics match the fixed cases and agree with R on random vectors", {
  expect_equal(dense_metrics(c(0.5, 0, 2), c(1, 0, 0), 0), c(fdp = 0.5, tpp = 1))
  expect_equal(dense_metrics(c(0.1, -0.1, 0.3), c(-0.1, 0.3, 0.1), 0.1), c(fdp = 1, tpp = 0))
  expect_equal(dense_metrics(c(NaN, 1, 1), c(1, NaN, 0), 0), c(fdp = 0.5, tpp = 0))
  expect_equal(dense_metrics(numeric(0), numeric(0), 0), c(fdp = 0, tpp = 0))
  expect_error(rcpp_compute_tpp_dense(1:3, 1:4, 0), "beta_hat and beta must have the same length. Got: 3 and 4.", fixed = TRUE)
  set.seed(7)
  for (i in 1:200) {
    n <- sample(0:30, 1)
    beta_hat <- rnorm(n) * rbinom(n, 1, 0.4)
    beta <- rnorm(n) * rbinom(n, 1, 0.3)
    eps <- sample(c(0, 0.5), 1)
    expect_equal(dense_metrics(beta_hat, beta, eps), ref_dense(beta_hat, beta, eps))
  }
})
