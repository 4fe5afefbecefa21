# A core selection over a memory-mapped copy of X: the same outcome as over the
# R matrix, the file given back at its values, and the refusals of a read-only
# or invalid file handle.
outcome <- function(h) {
  list(indices = zelk_selector_get_selected_indices(h), threshold = zelk_selector_get_voting_threshold(h),
       t_stop = zelk_selector_get_t_stop(h), num_dummies = zelk_selector_get_num_dummies(h),
       phi_mat = zelk_selector_get_phi_mat(h), fdp_hat_mat = zelk_selector_get_fdp_hat_mat(h),
       r_mat = zelk_selector_get_r_mat(h), phi_prime = zelk_selector_get_phi_prime(h),
       x_means = zelk_selector_get_x_means(h), x_l2_norms = zelk_selector_get_x_l2_norms(h))
}

design <- function() {
  set.seed(21)
  X <- matrix(rnorm(64 * 40), 64, 40)
  list(X = X, y = drop(X[, c(2, 11, 30)] %*% c(2, -2, 2)) + rnorm(64))
}

test_that("a selection over a memory-mapped copy of X equals the one over the R matrix", {
  d <- design()
  path <- withr::local_tempfile(fileext = ".bin")
  convert_to_memory_mapped_matrix(d$X, path)
  file_matrix <- mmap_matrix_create(path, 64L, 40L, 1L)
  control <- list(K = 8)

  # The handle alone keeps its temporary copy of X alive.
  in_memory <- zelk_selector_create(d$X + 0, d$y, 0.1, control, 17L, FALSE)
  invisible(gc())
  zelk_selector_select(in_memory)
  mapped <- zelk_selector_mmap_create(file_matrix, d$y, 0.1, control, 17L, FALSE)
  # The selector normalises the file in place ...
  expect_equal(colMeans(mmap_matrix_to_r_matrix(file_matrix)), rep(0, 40))
  zelk_selector_select(mapped)

  expect_identical(outcome(mapped), outcome(in_memory))
  expect_true(all(c(2L, 11L, 30L) %in% zelk_selector_get_selected_indices(mapped)))
  # ... and gives it back at the end of the selection.
  expect_equal(mmap_matrix_to_r_matrix(file_matrix), d$X, tolerance = 1e-12)
})

test_that("collecting a handle over a file gives the file back", {
  d <- design()
  path <- withr::local_tempfile(fileext = ".bin")
  convert_to_memory_mapped_matrix(d$X, path)
  file_matrix <- mmap_matrix_create(path, 64L, 40L, 1L)
  h <- zelk_selector_mmap_create(file_matrix, d$y, 0.1, list(K = 4), 1L, FALSE)
  # The selector's handle keeps the file matrix alive.
  rm(file_matrix)
  invisible(gc())
  expect_false(isTRUE(all.equal(readBin(path, "double", n = 64 * 40), as.vector(d$X))))
  rm(h)
  invisible(gc())
  expect_equal(readBin(path, "double", n = 64 * 40), as.vector(d$X), tolerance = 1e-12)
})

test_that("a read-only or invalid file handle leaves no selector and the file untouched", {
  d <- design()
  path <- withr::local_tempfile(fileext = ".bin")
  convert_to_memory_mapped_matrix(d$X, path)
  bytes <- readBin(path, "raw", n = file.size(path))

  read_only <- mmap_matrix_create(path, 64L, 40L, 0L)
  err <- expect_error(zelk_selector_mmap_create(read_only, d$y, 0.1, list(), 1L, FALSE),
                      paste("zelk_selector_mmap_create: X is mapped read-only, but a selector centres and scales X in",
                            "place, so the matrix must be mapped writable (mmap_matrix_create with writable = 1)."),
                      fixed = TRUE)
  expect_identical(class(err)[1], "std::invalid_argument")
  expect_identical(readBin(path, "raw", n = file.size(path)), bytes)

  # The control list is read first, then the file handle.
  expect_error(zelk_selector_mmap_create(read_only, d$y, 0.1, list(solver = "TIKNET"), 1L, FALSE),
               paste("control key \"solver\" names a solver that needs a Tikhonov penalty matrix; use the Tikhonov",
                     "selector (zelk_tikhonov_create). Got: \"TIKNET\"."),
               fixed = TRUE)
  restored <- unserialize(serialize(read_only, NULL))
  expect_error(zelk_selector_mmap_create(restored, d$y, 0.1, list(), 1L, FALSE),
               stale_handle("zelk_selector_mmap_create", "X"), fixed = TRUE)

  # A writable file behind the handle is then taken, normalised and given back.
  writable <- mmap_matrix_create(path, 64L, 40L, 1L)
  zelk_selector_restore(zelk_selector_mmap_create(writable, d$y, 0.1, list(K = 4), 1L, FALSE))
  expect_equal(mmap_matrix_to_r_matrix(writable), d$X, tolerance = 1e-12)
})

test_that("memory-mapped dummies give the in-memory selection and leave no files behind", {
  d <- design()
  base <- withr::local_tempdir()
  rcpp_set_custom_temp_dir(base)
  withr::defer(rcpp_set_custom_temp_dir(""))
  for (strategy in c("STANDARD", "SKIPL", "PERMUTATION", "SEEDED")) {
    control <- list(K = 6, lloop_strategy = strategy)
    in_memory <- zelk_selector_create(d$X + 0, d$y, 0.1, control, 5L, FALSE)
    zelk_selector_select(in_memory)
    mapped <- zelk_selector_create(d$X + 0, d$y, 0.1, c(control, use_memory_mapping = TRUE), 5L, FALSE)
    expect_length(list.files(base, pattern = "^zelk_memmap_"), 1L)
    zelk_selector_select(mapped)
    expect_identical(outcome(mapped), outcome(in_memory), label = strategy)
    expect_length(list.files(base), 0L)
  }
})
