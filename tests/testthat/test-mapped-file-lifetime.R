# The caller's memory-mapped files survive what R users do to them: quitting
# R with a handle that holds a file scaled in place, and recreating a file
# that a live handle maps.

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

test_that("recreating a file that a live matrix and a reading solver map leaves them reading their old values", {
  pr <- solver_problem()
  path <- withr::local_tempfile(fileext = ".bin")
  convert_to_memory_mapped_matrix(pr$X, path)
  mapped <- mmap_matrix_create(path, pr$n, pr$p, 1L)
  h <- tsolver_lars_mmap_create(mapped, fresh(pr$D), pr$y, list(normalize = FALSE, intercept = FALSE))

  # Resizing in place would take the live mapping's pages away.
  expect_error(mmap_matrix_create(path, pr$n + 5L, pr$p, 1L),
               paste0("MemoryMappedMatrix: the file '", path, "' is mapped by a live matrix, selector or solver ",
                      "of this process with another size"), fixed = TRUE)
  # A new file replaces the old one; the live handles keep the old pages.
  replacement <- matrix(7, 3, 2)
  convert_to_memory_mapped_matrix(replacement, path)
  expect_identical(mmap_matrix_to_r_matrix(mapped), pr$X)
  tsolver_execute_step(h, 2L, TRUE)
  expect_identical(mmap_matrix_to_r_matrix(mapped), pr$X)
  expect_identical(mmap_matrix_to_r_matrix(mmap_matrix_create(path, 3L, 2L, 0L)), replacement)
})
