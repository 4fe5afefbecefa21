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

test_that("an entry that exists and is no directory is refused, and the directory set before stays", {
  base <- withr::local_tempdir()
  plain <- file.path(base, "plain")
  writeLines("kept", plain)
  linked <- file.path(base, "link-to-plain")
  file.symlink(plain, linked)
  missing <- file.path(base, "missing")
  withr::defer(rcpp_set_custom_temp_dir(""))
  # A directory that does not exist yet may still be made before it is used.
  expect_null(rcpp_set_custom_temp_dir(missing))
  for (path in c(plain, linked)) {
    expect_identical(refusal(rcpp_set_custom_temp_dir(path)),
                     paste0("rcpp_set_custom_temp_dir: path must name a directory (or be \"\" for the system's ",
                            "temporary directory). Got: '", path, "', which is a regular file."))
  }
  expect_identical(readLines(plain), "kept")
  # The refusals left the missing directory set: a mapped selection looks for it.
  set.seed(2)
  X <- matrix(rnorm(20 * 4), 20)
  y <- rnorm(20)
  expect_identical(refusal(zelk_selector_create(X, y, 0.1, list(K = 4, use_memory_mapping = TRUE), 1L, FALSE)),
                   paste0("zelk_selector_create: Failed to create a temporary directory in '", missing,
                          "': it does not exist. Point rcpp_set_custom_temp_dir at a writable directory."))
  expect_null(rcpp_set_custom_temp_dir(base))
  h <- zelk_selector_create(X, y, 0.1, list(K = 4, use_memory_mapping = TRUE), 1L, FALSE)
  expect_identical(refusal(zelk_selector_select(h)), "no error")
})
