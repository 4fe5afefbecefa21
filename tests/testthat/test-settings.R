test_that("the default thread count starts at 1 and set returns the previous value", {
  expect_identical(rcpp_get_num_threads(), 1L)
  expect_identical(rcpp_set_num_threads(4L), 1L)
  expect_identical(rcpp_get_num_threads(), 4L)
  expect_error(rcpp_set_num_threads(0L), "rcpp_set_num_threads: n must be a whole number from 1 to 1024. Got: 0.", fixed = TRUE)
  expect_identical(rcpp_get_num_threads(), 4L)
  expect_identical(rcpp_set_num_threads(1L), 4L)
  expect_true(rcpp_get_max_threads() >= 1L)
})

test_that("the custom temporary directory can be set and reset", {
  expect_null(rcpp_set_custom_temp_dir(tempdir()))
  expect_null(rcpp_set_custom_temp_dir(""))
})
