# What an R user passes can neither end R, nor leave files behind, nor change
# data it should not: absurd thread counts and sizes, non-finite settings, NA
# paths, special files as save targets, shared buffers and interrupts.

# One child R process per row: the row's prep runs first, then X, D and y are
# copied, then expr runs under tryCatch. The child prints the error message
# and whether X, D and y kept every bit.
child_refusal <- function(prep, expr, tmpdir) {
  run_child_r(c(
    "set.seed(1); X <- matrix(rnorm(40 * 10, 2, 3), 40); D <- matrix(rnorm(40 * 5), 40); y <- rnorm(40)",
    prep,
    "X0 <- X + 0; D0 <- D + 0; y0 <- y + 0",
    sprintf("msg <- tryCatch({ %s; 'no error' }, error = function(e) conditionMessage(e))", expr),
    "cat(msg, '\\n', identical(X, X0) && identical(D, D0) && identical(y, y0), '\\n', sep = '')"
  ), tmpdir)
}

ceiling_text <- function(who, what, n) {
  sprintf("%s: %s must be a whole number from 1 to 1024. Got: %s.", who, what, n)
}

refusals <- list(
  list("solver n_threads", "", "tsolver_lars_create(X, D, y, list(n_threads = .Machine$integer.max))",
       ceiling_text("tsolver_lars_create", "options key \"n_threads\"", "2147483647")),
  list("tsolver_set_num_threads", "h <- tsolver_lars_create(X, D, y, list(normalize = FALSE, intercept = FALSE))",
       "tsolver_set_num_threads(h, 100000L)", ceiling_text("tsolver_set_num_threads", "n", "100000")),
  list("selector max_inner_threads", "",
       "zelk_selector_create(X, y, 0.1, list(K = 4, max_inner_threads = .Machine$integer.max), 1L, FALSE)",
       ceiling_text("zelk_selector_create", "control key \"max_inner_threads\"", "2147483647")),
  list("selector max_outer_threads", "",
       "zelk_selector_create(X, y, 0.1, list(K = 4, max_outer_threads = 5000L), 1L, FALSE)",
       ceiling_text("zelk_selector_create", "control key \"max_outer_threads\"", "5000")),
  list("normalisation n_threads", "", "rcpp_normalize_design(X, y, 'L2', 1e-10, .Machine$integer.max)",
       ceiling_text("rcpp_normalize_design", "n_threads", "2147483647")),
  list("default thread count", "", "rcpp_set_num_threads(.Machine$integer.max)",
       ceiling_text("rcpp_set_num_threads", "n", "2147483647")),
  list("K beyond memory", "", "zelk_selector_create(X, y, 0.1, list(K = 1e15), 1L, FALSE)",
       "^zelk_selector_create: Number of random experiments K = 1000000000000000 needs [0-9]+ bytes of per-experiment storage, more than the [0-9]+ bytes of physical memory of this machine; lower K\\.$"),
  list("max_dummy_multiplier beyond memory", "",
       "zelk_selector_create(X, y, 0.1, list(K = 4, max_dummy_multiplier = 1e12), 1L, FALSE)",
       "^zelk_selector_create: max_dummy_multiplier = 1000000000000 needs [0-9]+ bytes of dummies at its cap \\(n x max_dummy_multiplier x p doubles\\), more than the [0-9]+ bytes of physical memory of this machine; lower max_dummy_multiplier or set use_memory_mapping\\.$"),
  list("tol NaN", "", "zelk_selector_create(X, y, 0.1, list(K = 4, tol = NaN), 1L, FALSE)",
       "zelk_selector_create: control key \"tol\" must be a finite number of at least 0. Got: NaN."),
  list("solver tol NaN", "", "tsolver_lars_create(X, D, y, list(tol = NaN))",
       "tsolver_lars_create: options key \"tol\" must be a finite number of at least 0. Got: NaN."),
  list("Laplace location Inf", "",
       "zelk_selector_create(X, y, 0.1, list(K = 4, dummy_distribution = list(type = 'Laplace', location = Inf)), 1L, FALSE)",
       "zelk_selector_create: control$dummy_distribution key \"location\" must be a finite number. Got: Inf."),
  list("Triangle a -Inf", "",
       "zelk_selector_create(X, y, 0.1, list(K = 4, dummy_distribution = list(type = 'Triangle', a = -Inf)), 1L, FALSE)",
       "zelk_selector_create: control$dummy_distribution key \"a\" must be a finite number. Got: -Inf."),
  list("Gumbel scale overflowing", "",
       "zelk_selector_create(X, y, 0.1, list(K = 4, dummy_distribution = list(type = 'Gumbel', scale = 1e300)), 1L, FALSE)",
       "zelk_selector_create: control$dummy_distribution key \"scale\" gives draws beyond 1e100 in magnitude, whose sums of squares over a dummy column can overflow; give a smaller value. Got: 1e+300."),
  list("Student-t df too small", "",
       "zelk_selector_create(X, y, 0.1, list(K = 4, dummy_distribution = list(type = 'StudentT', df = 0.001)), 1L, FALSE)",
       "zelk_selector_create: control$dummy_distribution key \"df\" must be a finite number of at least 0.5. Got: 0.001."),
  list("Student-t df NaN", "",
       "zelk_selector_create(X, y, 0.1, list(K = 4, dummy_distribution = list(type = 'StudentT', df = NaN)), 1L, FALSE)",
       "zelk_selector_create: control$dummy_distribution key \"df\" must be a number. Got: NaN."),
  list("NA path to mmap_matrix_create", "", "mmap_matrix_create(NA_character_, 2L, 2L, 1L)",
       "mmap_matrix_create: the path is NA; give the name of a file."),
  list("NA path to convert", "", "convert_to_memory_mapped_matrix(X, NA_character_)",
       "convert_to_memory_mapped_matrix: the path is NA; give the name of a file."),
  list("NA path to tsolver_save", "h <- tsolver_lars_create(X, D, y, list(normalize = FALSE, intercept = FALSE))",
       "tsolver_save(h, NA_character_)", "tsolver_save: the path is NA; give the name of a file."),
  list("directory given to mmap_matrix_create", "", "mmap_matrix_create(tempdir(), 2L, 2L, 1L)",
       paste0("^mmap_matrix_create: cannot map '.*/Rtmp[^/]*': it is a directory; a matrix is mapped only from a ",
              "regular file\\. Choose another path\\.$")),
  list("column below eps but not constant", "X[, 3] <- 1e-170 * (1 + (1:40) / 1000)",
       "zelk_selector_create(X, y, 0.1, list(K = 4), 1L, FALSE)",
       "^zelk_selector_create: column 3 of X is not constant, but its scale is below eps \\(centered L2 norm .* < eps .*\\): multiply the column by a power of ten before constructing the selector\\.$"),
  list("missing custom temporary directory", "rcpp_set_custom_temp_dir(file.path(tmp, 'missing'))",
       "zelk_selector_create(X, y, 0.1, list(K = 4, use_memory_mapping = TRUE), 1L, FALSE)",
       "^zelk_selector_create: Failed to create a temporary directory in '.*/missing': it does not exist\\. Point rcpp_set_custom_temp_dir at a writable directory\\.$"),
  list("metrics NA index", "", "rcpp_compute_fdp(c(1, NA), 1)",
       "rcpp_compute_fdp: selected[2] = NA is not an index; indices are whole numbers >= 1."),
  list("metrics fractional index", "", "rcpp_compute_tpp(1, c(3, 2.5))",
       "rcpp_compute_tpp: truth[2] = 2.5 is not an index; indices are whole numbers >= 1."),
  list("metrics negative index", "", "rcpp_compute_precision(c(-1, 2), 1)",
       "rcpp_compute_precision: selected[1] = -1 is not an index; indices are whole numbers >= 1."),
  list("metrics NaN index", "", "rcpp_compute_recall(1, NaN)",
       "rcpp_compute_recall: truth[1] = NaN is not an index; indices are whole numbers >= 1."),
  list("metrics zero index", "", "rcpp_compute_recall(0, 1)",
       "rcpp_compute_recall: selected[1] = 0 is not an index; indices are whole numbers >= 1.")
)

test_that("every refusal ends the call with its sentence in a child R that exits normally", {
  for (row in refusals) {
    tmpdir <- withr::local_tempdir()
    result <- child_refusal(row[[2]], row[[3]], tmpdir)
    expect_equal(result$status, 0L, label = row[[1]])
    expected <- row[[4]]
    if (startsWith(expected, "^")) {
      expect_match(result$output[1], expected, label = row[[1]])
    } else {
      expect_identical(result$output[1], expected, label = row[[1]])
    }
    expect_identical(result$output[2], "TRUE", label = paste(row[[1]], "(data unchanged)"))
    expect_identical(list.files(tmpdir, all.files = TRUE, no.. = TRUE), character(),
                     label = paste(row[[1]], "(nothing left behind)"))
  }
})

test_that("a second writer over another mapping of the same file is refused and the file comes back", {
  pr <- solver_problem()
  path <- withr::local_tempfile(fileext = ".bin")
  convert_to_memory_mapped_matrix(pr$X, path)
  first <- mmap_matrix_create(path, pr$n, pr$p, 1L)
  second <- mmap_matrix_create(path, pr$n, pr$p, 1L)
  h <- tsolver_lars_mmap_create(first, fresh(pr$D), pr$y, list())
  expect_error(tsolver_lars_mmap_create(second, fresh(pr$D), pr$y, list()),
               "tsolver_lars_mmap_create: the input matrix X is already held by another live T-solver or Zelk selector",
               fixed = TRUE)
  expect_error(zelk_selector_mmap_create(second, pr$y, 0.1, list(K = 4), 1L, FALSE),
               "zelk_selector_mmap_create: the input matrix X is already held", fixed = TRUE)
  held <- paste("is held centred and scaled in place by a live solver of kind lars, which writes its own values back",
                "over it later; restore or release the solver of kind lars first.")
  expect_error(mmap_matrix_set_element(second, 0L, 0L, 1), paste("mmap_matrix_set_element: the file", held), fixed = TRUE)
  expect_error(mmap_matrix_write_range(second, 0L, 1L, 0L, 1L, matrix(1)),
               paste("mmap_matrix_write_range: the file", held), fixed = TRUE)
  expect_error(convert_to_memory_mapped_matrix(pr$X * 2, path),
               paste("convert_to_memory_mapped_matrix: the file", held), fixed = TRUE)
  tsolver_execute_step(h, 2L, TRUE)
  tsolver_restore(h)
  reread <- mmap_matrix_to_r_matrix(mmap_matrix_create(path, pr$n, pr$p, 0L))
  expect_lt(max(abs(reread - pr$X)) / max(abs(pr$X)), 1e-12)
  # Once given back, the file is the user's to write again.
  mmap_matrix_set_element(second, 0L, 0L, 1)
  expect_identical(mmap_matrix_get_element(first, 0L, 0L), 1)
})

test_that("a solver that reads X as it is and a writer over X refuse each other", {
  pr <- solver_problem()
  X <- fresh(pr$X)
  D <- fresh(pr$D)
  reader <- tsolver_lars_create(X, D, pr$y, list(normalize = FALSE, intercept = FALSE))
  expect_error(zelk_selector_create(X, pr$y, 0.1, list(K = 4), 1L, FALSE),
               paste("zelk_selector_create: the matrix is read as it is by a live solver of kind lars (created without",
                     "centring or scaling)"),
               fixed = TRUE)
  expect_error(tsolver_lars_create(X, fresh(D), pr$y, list()),
               "tsolver_lars_create: the matrix is read as it is by a live solver of kind lars", fixed = TRUE)
  expect_identical(X, pr$X)
  rm(reader)
  invisible(gc())
  s <- zelk_selector_create(X, pr$y, 0.1, list(K = 4), 1L, FALSE)
  expect_error(tsolver_lars_create(X, D, pr$y, list(normalize = FALSE, intercept = FALSE)),
               "tsolver_lars_create: the matrix is held centred and scaled in place by a live selector", fixed = TRUE)
  zelk_selector_restore(s)
  expect_equal(X, pr$X, tolerance = 1e-14)
})

test_that("saving onto a link, a pipe or a device node is refused and leaves it; a 250-character name is saved", {
  pr <- solver_problem()
  h <- tsolver_lars_create(fresh(pr$X), fresh(pr$D), pr$y, list())
  tsolver_execute_step(h, 2L, TRUE)
  dir <- withr::local_tempdir()
  target <- file.path(dir, "target.bin")
  writeBin(as.raw(1:10), target)
  link <- file.path(dir, "link")
  file.symlink(target, link)
  fifo <- file.path(dir, "fifo")
  expect_equal(system2("mkfifo", fifo), 0L)
  device <- file.path(dir, "null-device")
  have_device <- suppressWarnings(system2("mknod", c(device, "c", "1", "3"), stderr = FALSE)) == 0L
  nodes <- list(list(link, "a symbolic link"), list(fifo, "a named pipe (FIFO)"))
  if (have_device) nodes[[3]] <- list(device, "a character device")
  for (node in nodes) {
    expect_error(tsolver_save(h, node[[1]]),
                 paste0("tsolver_save: '", node[[1]], "' exists and is ", node[[2]],
                        ", not a regular file; only a regular file is replaced by a save, so it was left as it was."),
                 fixed = TRUE)
  }
  expect_identical(Sys.readlink(link), target)
  expect_identical(readBin(target, "raw", 20), as.raw(1:10))
  expect_true(file.info(fifo, extra_cols = TRUE)$isdir == FALSE && !nzchar(Sys.readlink(fifo)))
  expect_identical(sort(list.files(dir)), sort(c("target.bin", "link", "fifo", if (have_device) "null-device")))

  long <- file.path(dir, strrep("s", 250))
  tsolver_save(h, long)
  tsolver_save(h, long)
  loaded <- tsolver_lars_create(fresh(pr$X), fresh(pr$D), pr$y, list())
  tsolver_load(loaded, long)
  expect_identical(tsolver_get_beta_path(loaded), tsolver_get_beta_path(h))
})

test_that("a failed mmap_matrix_create leaves an existing file as it was and makes no new one", {
  dir <- withr::local_tempdir()
  existing <- file.path(dir, "existing.bin")
  convert_to_memory_mapped_matrix(matrix(as.double(1:6), 2), existing)
  before <- readBin(existing, "raw", 100)
  # Eight terabytes: more than the free space of any test machine.
  for (path in c(existing, file.path(dir, "new.bin"))) {
    expect_error(mmap_matrix_create(path, 1000000L, 1000000L, 1L), "mmap_matrix_create: the file", fixed = TRUE)
  }
  expect_identical(readBin(existing, "raw", 100), before)
  expect_identical(list.files(dir), "existing.bin")
})

test_that("a memory-mapped selector alive when R quits leaves no temporary directory", {
  tmpdir <- withr::local_tempdir()
  result <- run_child_r(c(
    "set.seed(3); X <- matrix(rnorm(60 * 12), 60); y <- rnorm(60)",
    "s <- zelk_selector_create(X, y, 0.1, list(K = 4, use_memory_mapping = TRUE), 1L, FALSE)",
    "cat(length(list.files(tmp, pattern = '^zelk_memmap_')), '\\n')",
    "quit(save = 'no')"
  ), tmpdir)
  expect_equal(result$status, 0L)
  expect_identical(trimws(result$output), "1")
  expect_identical(list.files(tmpdir, all.files = TRUE, no.. = TRUE), character())
})

# Each call runs for many seconds when left alone; a selection holds X
# scaled while it runs.
interruptible_calls <- list(
  list("a selection",
       c("set.seed(4); n <- 150; p <- 300",
         "X <- matrix(rnorm(n * p), n); y <- drop(X[, 1:5] %*% rep(2, 5)) + rnorm(n)"),
       "s <- zelk_selector_create(X, y, 0.1, list(K = 100000, lloop_strategy = 'SEEDED'), 1L, FALSE)",
       "zelk_selector_select(s)"),
  list("a single-linkage clustering of 40,000 rows",
       "set.seed(5); X <- matrix(rnorm(40000 * 20), 40000)", character(),
       "rcpp_agglomerative_cluster(X, 3L, 0L, FALSE, FALSE, 1L)"),
  # Leave-one-out: 1,500 short fits, one per fold.
  list("a leave-one-out elastic-net cross-validation",
       c("set.seed(6); n <- 1500; X <- matrix(rnorm(n * 200), n); y <- drop(X[, 1:5] %*% rep(1, 5)) + rnorm(n)"),
       "m <- enet_cv_create(FALSE, 1L)",
       "enet_cv_fit(m, X, y, 0.5, n, 50L, 1e-2, 1L, TRUE, TRUE, 100000L, 1e-7)")
)

test_that("an interrupted long call returns to R with X as it was", {
  skip_on_os("windows")
  for (case in interruptible_calls) {
    result <- interrupted_child(case[[2]], case[[3]], case[[4]])
    expect_identical(result$outcome, "interrupted", label = case[[1]])
    expect_lt(result$x_change, 1e-12, label = case[[1]])
  }
})
