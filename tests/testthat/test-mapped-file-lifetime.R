# The caller's memory-mapped files survive what R users do to them: quitting
# R with a handle that holds a file scaled in place, and resizing or
# replacing a file that a live handle maps (both refused).

test_that("quitting R without restore leaves the mapped files with their original values", {
  pr <- solver_problem(n = 60L, p = 12L, d = 6L)
  data <- withr::local_tempfile(fileext = ".rds")
  selector_file <- withr::local_tempfile(fileext = ".bin")
  solver_file <- withr::local_tempfile(fileext = ".bin")
  saveRDS(pr, data)
  lib <- normalizePath(dirname(find.package("ZelkSelector")))
  script <- withr::local_tempfile(fileext = ".R")
  writeLines(c(
    sprintf(".libPaths(c(%s, .libPaths()))", deparse(lib)),
    "suppressMessages(library(ZelkSelector))",
    sprintf("pr <- readRDS(%s)", deparse(data)),
    sprintf("convert_to_memory_mapped_matrix(pr$X, %s)", deparse(selector_file)),
    sprintf("convert_to_memory_mapped_matrix(pr$X, %s)", deparse(solver_file)),
    sprintf("s <- zelk_selector_mmap_create(mmap_matrix_create(%s, pr$n, pr$p, 1L), pr$y, 0.1, list(K = 4), 1L, FALSE)",
            deparse(selector_file)),
    sprintf("h <- tsolver_lars_mmap_create(mmap_matrix_create(%s, pr$n, pr$p, 1L), pr$D, pr$y, list())",
            deparse(solver_file)),
    "tsolver_execute_step(h, 2L, TRUE)",
    # Both files are centred and scaled now; quit with the handles alive.
    "quit(save = 'no')"
  ), script)
  status <- system2(file.path(R.home("bin"), "Rscript"), script, stdout = FALSE, stderr = FALSE)
  expect_equal(status, 0L)
  for (file in c(selector_file, solver_file)) {
    reread <- mmap_matrix_to_r_matrix(mmap_matrix_create(file, pr$n, pr$p, 0L))
    expect_lt(max(abs(reread - pr$X)) / max(abs(pr$X)), 1e-12, label = basename(file))
  }
})

test_that("a file that a live matrix, solver or selector maps is neither resized nor replaced", {
  pr <- solver_problem()
  path <- withr::local_tempfile(fileext = ".bin")
  convert_to_memory_mapped_matrix(pr$X, path)
  refusal <- paste0("convert_to_memory_mapped_matrix: the file '", path, "' is mapped by a live matrix, selector ",
                    "or solver of this process; replacing it would leave that mapping on the old data, and its ",
                    "writes would never reach the file. Release the other handle first or use another path.")

  # A writable matrix keeps its file: what it reads is the file's, and what it
  # writes reaches the file.
  M <- mmap_matrix_create(path, pr$n, pr$p, 1L)
  before <- file_bytes(path)
  expect_error(mmap_matrix_create(path, pr$n + 5L, pr$p, 1L),
               paste0("mmap_matrix_create: the file '", path, "' is mapped by a live matrix, selector or solver ",
                      "of this process with another size"), fixed = TRUE)
  expect_error(convert_to_memory_mapped_matrix(matrix(7, 3, 2), path), refusal, fixed = TRUE)
  expect_identical(file_bytes(path), before)
  expect_identical(mmap_matrix_to_r_matrix(M), pr$X)
  mmap_matrix_set_element(M, 2L, 3L, -1)
  expected <- pr$X
  expected[3, 4] <- -1
  expect_identical(matrix(readBin(path, "double", n = pr$n * pr$p), pr$n), expected)
  rm(M)
  invisible(gc())

  # The other holders, each alone; their matrices live on only inside the
  # solver and the selector. Once a holder is collected, the path is free.
  over_file <- function(writable = 1L) mmap_matrix_create(path, pr$n, pr$p, writable)
  holders <- list(
    "a read-only matrix" = function() over_file(0L),
    "a solver reading the file as it is" = function() {
      tsolver_lars_mmap_create(over_file(), fresh(pr$D), pr$y, list(normalize = FALSE, intercept = FALSE))
    },
    "a selector that gave the file back" = function() {
      s <- zelk_selector_mmap_create(over_file(), pr$y, 0.1, list(K = 4), 1L, FALSE)
      zelk_selector_restore(s)
      s
    }
  )
  for (label in names(holders)) {
    convert_to_memory_mapped_matrix(pr$X, path)
    holder <- holders[[label]]()
    before <- file_bytes(path)
    expect_error(convert_to_memory_mapped_matrix(pr$X * 2, path), refusal, fixed = TRUE, label = label)
    expect_identical(file_bytes(path), before, label = label)
    rm(holder)
    invisible(gc())
  }
  convert_to_memory_mapped_matrix(pr$X * 2, path)
  expect_identical(matrix(readBin(path, "double", n = pr$n * pr$p), pr$n), pr$X * 2)
})

test_that("a save onto a file that a live matrix or solver maps is refused, and the file and its mapping stay", {
  pr <- solver_problem()
  path <- withr::local_tempfile(fileext = ".bin")
  convert_to_memory_mapped_matrix(pr$X, path)
  file_bytes <- function() readBin(path, "raw", n = file.size(path))
  refusal <- function(who) {
    paste0(who, ": the file '", path, "' is mapped by a live matrix, selector or solver of this process; ",
           "replacing it would leave that mapping on the old data, and its writes would never reach the file. ",
           "Release the other handle first or use another path.")
  }
  fitted_scaler <- function(create, fit) {
    s <- create()
    fit(s, pr$X + 0, 1e-10)
    s
  }
  savers <- list(
    list(who = "tsolver_save", save = function() {
      tsolver_save(tsolver_lars_create(fresh(pr$X), fresh(pr$D), pr$y, list()), path)
    }),
    list(who = "zscore_scaler_save", save = function() {
      zscore_scaler_save(fitted_scaler(function() zscore_scaler_create(TRUE, TRUE, 1L), zscore_scaler_fit), path)
    }),
    list(who = "lpnorm_scaler_save", save = function() {
      lpnorm_scaler_save(fitted_scaler(function() lpnorm_scaler_create(2L, TRUE, TRUE, 1L), lpnorm_scaler_fit), path)
    }))

  # The mapping keeps reading and writing the file the path names.
  M <- mmap_matrix_create(path, pr$n, pr$p, 1L)
  before <- file_bytes()
  for (saver in savers) {
    expect_error(saver$save(), refusal(saver$who), fixed = TRUE, label = saver$who)
    expect_identical(file_bytes(), before, label = saver$who)
  }
  expect_identical(mmap_matrix_to_r_matrix(M), pr$X)
  mmap_matrix_set_element(M, 1L, 2L, 7)
  expected <- pr$X
  expected[2, 3] <- 7
  expect_identical(matrix(readBin(path, "double", n = pr$n * pr$p), pr$n), expected)
  rm(M)
  invisible(gc())

  # A solver saved onto the very file it reads.
  over_file <- tsolver_lars_mmap_create(mmap_matrix_create(path, pr$n, pr$p, 1L), fresh(pr$D), pr$y,
                                        list(normalize = FALSE, intercept = FALSE))
  tsolver_execute_step(over_file, 2L, TRUE)
  before <- file_bytes()
  state <- solver_state(over_file)
  expect_error(tsolver_save(over_file, path), refusal("tsolver_save"), fixed = TRUE)
  expect_identical(file_bytes(), before)
  expect_identical(solver_state(over_file), state)
  rm(over_file)
  invisible(gc())

  # With no mapping left, every save replaces the file.
  for (saver in savers) {
    saver$save()
    expect_false(identical(file_bytes(), before), label = saver$who)
  }
})
