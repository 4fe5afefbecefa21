# What R sees when an argument fails to convert or the library throws: the
# exception's exact text and its demangled class first among the condition's
# classes. The routines are only vehicles for their parameter types.
condition_classes <- function(first) c(first, "C++Error", "error", "condition")

test_that("conversion failures and library exceptions reach R as classed conditions", {
  X <- matrix(rnorm(6), 3)
  threads_before <- rcpp_get_num_threads()
  cases <- list(
    list(call = quote(rcpp_compute_fdp_dense(1, 1, "a")),
         message = "rcpp_compute_fdp_dense: eps must be a finite number. Got: a value of type character.",
         class = "std::invalid_argument"),
    list(call = quote(rcpp_set_num_threads("4")),
         message = paste("rcpp_set_num_threads: n must be a whole number from 1 to 1024.",
                         "Got: a value of type character."),
         class = "std::invalid_argument"),
    list(call = quote(rcpp_set_num_threads(integer(0))),
         message = paste("rcpp_set_num_threads: n must be a whole number from 1 to 1024.",
                         "Got: an integer vector of length 0."),
         class = "std::invalid_argument"),
    list(call = quote(rcpp_compute_fdp_dense(1, 1, c(0, 1))),
         message = "rcpp_compute_fdp_dense: eps must be a finite number. Got: a double vector of length 2.",
         class = "std::invalid_argument"),
    list(call = quote(rcpp_compute_fdp(list(1), 1)),
         message = "rcpp_compute_fdp: selected must be a numeric vector. Got: a value of type list.",
         class = "std::invalid_argument"),
    list(call = quote(rcpp_set_custom_temp_dir(1)),
         message = "rcpp_set_custom_temp_dir: path must be a single string. Got: a value of type double.",
         class = "std::invalid_argument"),
    list(call = quote(rcpp_set_custom_temp_dir(c("a", "b"))),
         message = "rcpp_set_custom_temp_dir: path must be a single string. Got: a character vector of length 2.",
         class = "std::invalid_argument"),
    list(call = quote(rcpp_normalize_design(1:6, 1:6, "L2", 1e-10, 1L)),
         message = paste("rcpp_normalize_design: X must be a numeric matrix. Got: an integer vector without",
                         "dimensions; give matrix(X, nrow = 1) for one row, or matrix(X, ncol = 1) for one column."),
         class = "std::invalid_argument"),
    list(call = quote(rcpp_normalize_design(X, 1:3, c("L2", "NONE"), 1e-10, 1L)),
         message = paste("rcpp_normalize_design: scaling_mode must be \"L2\", \"ZSCORE\" or \"NONE\".",
                         "Got: a character vector of length 2."),
         class = "std::invalid_argument"),
    list(call = quote(zelk_tikhonov_lambda2_power_rule_impl(X, list(1), 0.1, list(), list(), 1L, "c", 0.05, FALSE)),
         message = "zelk_tikhonov_lambda2_power_rule_impl: y must be a numeric vector. Got: a value of type list.",
         class = "std::invalid_argument"),
    list(call = quote(rcpp_normalize_design(X, 1:3, "L2", list(1), 1L)),
         message = "rcpp_normalize_design: eps must be a finite number. Got: a value of type list.",
         class = "std::invalid_argument"),
    list(call = quote(rcpp_normalize_design(X, "b", "L2", 1e-10, 1L)),
         message = "rcpp_normalize_design: y must be a numeric vector. Got: a value of type character.",
         class = "std::invalid_argument"),
    list(call = quote(rcpp_compute_fdp_dense(1:3, 1:4, 0)),
         message = "rcpp_compute_fdp_dense: beta_hat and beta must have the same length. Got: 3 and 4.",
         class = "std::invalid_argument"),
    list(call = quote(rcpp_set_num_threads(0L)),
         message = "rcpp_set_num_threads: n must be a whole number from 1 to 1024. Got: 0.",
         class = "std::invalid_argument"),
    list(call = quote(rcpp_normalize_design(X, 1:3, "l2", 1e-10, 1L)),
         message = "rcpp_normalize_design: scaling_mode must be \"L2\", \"ZSCORE\" or \"NONE\". Got: \"l2\".",
         class = "std::invalid_argument")
  )
  for (case in cases) {
    label <- deparse(case$call)
    err <- tryCatch(eval(case$call), error = identity)
    expect_s3_class(err, "error")
    expect_identical(conditionMessage(err), case$message, label = label)
    expect_identical(class(err), condition_classes(case$class), label = label)
  }
  expect_identical(rcpp_get_num_threads(), threads_before)
})

test_that("a routine without a result returns NULL", {
  expect_null(rcpp_set_custom_temp_dir(""))
})
