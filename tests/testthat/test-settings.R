test_that("the default thread count starts at 1 and set returns the previous value", {
  expect_identical(rcpp_get_num_threads(), 1L)
  expect_identical(rcpp_set_num_threads(4L), 1L)
  expect_identical(rcpp_get_num_threads(), 4L)
  expect_error(rcpp_set_num_threads(0L), "set_num_threads: n must be >= 1", fixed = TRUE)
  expect_identical(rcpp_get_num_threads(), 4L)
  expect_identical(rcpp_set_num_threads(1L), 4L)
  expect_true(rcpp_get_max_threads() >= 1L)
})

test_that("the custom temporary directory can be set and reset", {
  expect_null(rcpp_set_custom_temp_dir(tempdir()))
  expect_null(rcpp_set_custom_temp_dir(""))
})

test_that("exactly the built routines are registered", {
  routines <- getDLLRegisteredRoutines("ZelkSelector")$.Call
  registered <- vapply(routines, function(r) r$numParameters, integer(1))
  names(registered) <- vapply(routines, function(r) r$name, character(1))
  expect_true(all(startsWith(names(registered), "_ZelkSelector_")))
  expected <- c(rcpp_set_custom_temp_dir = 1L, rcpp_get_max_threads = 0L,
                rcpp_get_num_threads = 0L, rcpp_set_num_threads = 1L,
                mmap_matrix_create = 4L, convert_to_memory_mapped_matrix = 2L,
                mmap_matrix_to_r_matrix = 1L, mmap_matrix_rows = 1L, mmap_matrix_cols = 1L,
                mmap_matrix_size = 1L, mmap_matrix_get_element = 3L, mmap_matrix_set_element = 4L,
                mmap_matrix_read_range = 5L, mmap_matrix_write_range = 6L)
  for (name in names(expected)) {
    expect_identical(registered[[paste0("_ZelkSelector_", name)]], expected[[name]], label = name)
  }
})
