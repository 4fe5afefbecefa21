# The solver handle: what creation does to the caller's matrices and gives
# back, the single-writer claim on them, memory-mapped X, and refused handles.

test_that("X and D are back after tsolver_restore and after the handle is collected; y never changes", {
  settings <- list(defaults = list(), scale_only = list(intercept = FALSE), centre_only = list(normalize = FALSE),
                   zscore = list(scaling_mode = "ZSCORE"))
  for (name in names(settings)) {
    for (ending in c("restore", "collect")) {
      pr <- solver_problem()
      X0 <- fresh(pr$X); D0 <- fresh(pr$D); y0 <- fresh(pr$y)
      h <- tsolver_lars_create(pr$X, pr$D, pr$y, settings[[name]])
      expect_false(isTRUE(all.equal(pr$X, X0)), label = name)
      expect_false(isTRUE(all.equal(pr$D, D0)), label = name)
      tsolver_execute_step(h, 2L, TRUE)
      if (ending == "restore") {
        expect_null(tsolver_restore(h))
        expect_null(tsolver_restore(h))  # nothing left to give back
      } else {
        rm(h)
        invisible(gc())
      }
      expect_equal(pr$X, X0, tolerance = 1e-13, label = paste(name, ending))
      expect_equal(pr$D, D0, tolerance = 1e-13, label = paste(name, ending))
      expect_identical(pr$y, y0)
    }
  }
})

test_that("after giving its data back a preprocessing solver stops stepping, a reader does not", {
  pr <- solver_problem()
  h <- tsolver_lars_create(pr$X, pr$D, pr$y, list())
  tsolver_execute_step(h, 1L, TRUE)
  tsolver_restore(h)
  before <- solver_state(h)
  expect_error(tsolver_execute_step(h, 3L, TRUE),
               "tsolver_execute_step: tsolver_restore gave X and D back in their original units", fixed = TRUE)
  expect_identical(solver_state(h), before)  # every accessor still answers

  reader <- tsolver_lars_create(pr$X, pr$D, pr$y, list(normalize = FALSE, intercept = FALSE))
  tsolver_restore(reader)
  tsolver_execute_step(reader, 2L, TRUE)
  expect_length(tsolver_get_active_dummy_indices(reader), 2L)
})

test_that("one preprocessing solver per matrix, until it gives the matrix back", {
  pr <- solver_problem()
  first <- tsolver_lars_create(pr$X, pr$D, pr$y, list())
  expect_error(tsolver_lars_create(pr$X, fresh(pr$D), pr$y, list()),
               "tsolver_lars_create: the input matrix X is already held by another live T-solver", fixed = TRUE)
  expect_error(tsolver_lars_create(fresh(pr$X), pr$D, pr$y, list()),
               "tsolver_lars_create: the input matrix D is already held by another live T-solver", fixed = TRUE)
  # A reader would see the scaled values change back underneath it.
  expect_error(tsolver_lars_create(pr$X, pr$D, pr$y, list(normalize = FALSE, intercept = FALSE)),
               "tsolver_lars_create: the matrix is held centred and scaled in place by a live solver of kind lars",
               fixed = TRUE)
  tsolver_restore(first)
  reader <- tsolver_lars_create(pr$X, pr$D, pr$y, list(normalize = FALSE, intercept = FALSE))
  expect_error(tsolver_lars_create(pr$X, pr$D, pr$y, list()),
               "tsolver_lars_create: the matrix is read as it is by a live solver of kind lars", fixed = TRUE)
  rm(reader)
  invisible(gc())
  second <- tsolver_lars_create(pr$X, pr$D, pr$y, list())
  rm(second)
  invisible(gc())
  third <- tsolver_lars_create(pr$X, pr$D, pr$y, list())
  expect_true(tsolver_is_connected(third))
})

test_that("a creation that fails leaves no handle, no claim and the data unchanged", {
  pr <- solver_problem()
  X0 <- fresh(pr$X)
  failures <- list(
    list(y = pr$y[-1], options = list(), message = "tsolver_lars_create: y must have one entry per row of X (n = 40). Got: 39."),
    list(y = pr$y, options = list(n_threads = 0L), message = "tsolver_lars_create: options key \"n_threads\" must be a whole number from 1 to 1024. Got: 0."),
    list(y = pr$y, options = list(scaling_mode = "NONE"),
         message = "tsolver_lars_create: options key \"scaling_mode\" must be \"L2\" or \"ZSCORE\". Got: \"NONE\".")
  )
  for (case in failures) {
    expect_error(tsolver_lars_create(pr$X, pr$D, case$y, case$options), case$message, fixed = TRUE)
    expect_identical(pr$X, X0)
  }
  h <- tsolver_lars_create(pr$X, pr$D, pr$y, list())  # nothing stayed claimed
  expect_true(tsolver_is_connected(h))
})

test_that("an integer X is worked on in a copy that the handle keeps; the caller's matrix stays", {
  pr <- solver_problem()
  Xi <- matrix(as.integer(round(pr$X)), pr$n, pr$p)
  Xi0 <- Xi + 0L
  h_int <- tsolver_lars_create(Xi, fresh(pr$D), pr$y, list())
  h_dbl <- tsolver_lars_create(Xi + 0, fresh(pr$D), pr$y, list())
  invisible(gc())
  tsolver_execute_step(h_int, 3L, TRUE)
  tsolver_execute_step(h_dbl, 3L, TRUE)
  expect_identical(Xi, Xi0)
  expect_identical(tsolver_get_beta_path(h_int), tsolver_get_beta_path(h_dbl))
})

test_that("the memory-mapped creators give the paths of the R-matrix creators and give the file back", {
  for (kind in names(solver_classes)) {
    cls <- solver_classes[[kind]]
    pr <- solver_problem(seed = 7L)
    path <- withr::local_tempfile(fileext = ".bin")
    convert_to_memory_mapped_matrix(pr$X, path)
    mapped <- mmap_matrix_create(path, pr$n, pr$p, 1L)

    h_file <- cls$mmap_create(mapped, fresh(pr$D), pr$y, class_options(cls))
    h_mem <- cls$create(fresh(pr$X), fresh(pr$D), pr$y, class_options(cls))
    # Preprocessed in place, unless the class works on copies.
    expect_identical(isTRUE(all.equal(mmap_matrix_to_r_matrix(mapped), pr$X)), isTRUE(cls$copies), label = kind)
    rm(mapped)  # the solver's handle keeps the mapping alive
    invisible(gc())
    tsolver_execute_step(h_file, 3L, TRUE)
    tsolver_execute_step(h_mem, 3L, TRUE)
    expect_equal(tsolver_get_beta_path(h_file), tsolver_get_beta_path(h_mem), tolerance = 1e-12, label = kind)
    expect_identical(tsolver_get_actives(h_file), tsolver_get_actives(h_mem))

    tsolver_restore(h_file)
    reread <- mmap_matrix_create(path, pr$n, pr$p, 0L)
    expect_equal(mmap_matrix_to_r_matrix(reread), pr$X, tolerance = 1e-13, label = kind)
  }
})

test_that("a read-only memory-mapped X is refused even when nothing would be written", {
  pr <- solver_problem()
  path <- withr::local_tempfile(fileext = ".bin")
  convert_to_memory_mapped_matrix(pr$X, path)
  read_only <- mmap_matrix_create(path, pr$n, pr$p, 0L)
  refusal <- paste("tsolver_lars_mmap_create: X is mapped read-only, but a solver may centre and scale X in place, so",
                   "the matrix must be mapped writable (mmap_matrix_create with writable = 1).")
  for (options in list(list(), list(normalize = FALSE, intercept = FALSE))) {
    expect_error(tsolver_lars_mmap_create(read_only, pr$D, pr$y, options),
                 refusal, fixed = TRUE)
  }
  # The file matrix is resolved before the options are read.
  expect_error(tsolver_lars_mmap_create(read_only, pr$D, pr$y, list(scaling_mode = "x")),
               refusal, fixed = TRUE)
})

test_that("a handle of another class, a stale handle and a non-handle are refused", {
  pr <- solver_problem()
  path <- withr::local_tempfile(fileext = ".bin")
  mapped <- mmap_matrix_create(path, 2L, 2L, 1L)
  expect_error(tsolver_get_num_steps(mapped),
                      wrong_handle("TSolverRcpp", "MemoryMappedMatrix", "tsolver_get_num_steps"), fixed = TRUE)
  h <- tsolver_lars_create(pr$X, pr$D, pr$y, list())
  stale <- unserialize(serialize(h, NULL))
  for (routine in list(tsolver_get_num_steps, tsolver_restore, function(x) tsolver_execute_step(x, 1L, TRUE))) {
    expect_error(routine(stale), stale_handle(), fixed = TRUE)
  }
  expect_error(tsolver_get_num_steps(1.5),
               paste("tsolver_get_num_steps: handle must be a solver handle (tsolver_<kind>_create or",
                     "tsolver_<kind>_mmap_create). Got: a value of type double."), fixed = TRUE)
  expect_error(tsolver_lars_mmap_create(h, pr$D, pr$y, list()),
               wrong_handle("MemoryMappedMatrix", "TSolverRcpp", "tsolver_lars_mmap_create", "X"), fixed = TRUE)
})
