# A process may be given less memory than the machine has (ulimit -v): a count
# that sizes storage is then refused by name against what that limit leaves,
# as against physical memory, before anything is allocated or written. The
# calls run in one child R under the limit, each printing its routine and its
# message on a line.

test_that("under an address-space limit, counts that size storage beyond it are refused by name", {
  tmpdir <- withr::local_tempdir()
  limit_kb <- 4000000
  # A selector is selected too: a count that passes creation fails there.
  selected <- function(create, select) sprintf("h <- %s; %s(h)", create, select)
  skipl <- function(K, multiplier) {
    selected(sprintf(paste("zelk_selector_create(X + 0, y, 0.1, list(K = %d, lloop_strategy = 'SKIPL',",
                           "max_dummy_multiplier = %s), 1L, FALSE)"), K, multiplier), "zelk_selector_select")
  }
  # routine, the argument or key the refusal must name, call.
  cases <- list(
    # One block of dummies at the cap beyond the limit, and K blocks at it.
    list("zelk_selector_create", "max_dummy_multiplier = 1000000", skipl(2L, "1e6")),
    list("zelk_selector_create", "max_dummy_multiplier = 200000 with lloop_strategy \"SKIPL\" and K = 4",
         skipl(4L, "2e5")),
    list("zelk_screening_create", "R_boot = 2147483648",
         selected(paste("zelk_screening_create(X + 0, y, list(use_bootstrap_CI = TRUE, R_boot = 2^31), list(K = 4),",
                        "1L, FALSE)"), "zelk_screening_select")),
    list("zelk_spca_select", "K = 1000000", "zelk_spca_select(X + 0, 1L, 0.1, list(K = 1e6), 1L, FALSE)"),
    list("mmap_matrix_create", "a 100000 x 10000 matrix",
         "mmap_matrix_create(file.path(tmp, 'big.bin'), 100000L, 10000L, 1L)"),
    list("mmap_matrix_create", "a 100000 x 10000 matrix",
         "mmap_matrix_create(file.path(tmp, 'sparse.bin'), 100000L, 10000L, 0L)"),
    # The distances of 24000 rows, about 4.6e9 bytes, on a file mapped whole.
    list("rcpp_agglomerative_cluster", "bytes that holds the pairwise distances could not be mapped",
         paste("rcpp_set_custom_temp_dir(tmp);",
               "rcpp_agglomerative_cluster(matrix(rnorm(2 * 24000), 24000), 1L, 0L, TRUE, FALSE, 1L)"))
  )
  out <- run_child_r(c(
    "set.seed(1); X <- matrix(rnorm(100 * 10), 100); y <- drop(X[, 1:2] %*% c(2, -1)) + rnorm(100)",
    # A file of 8e9 bytes that takes no disk space.
    "con <- file(file.path(tmp, 'sparse.bin'), 'wb'); seek(con, 8e9 - 1, rw = 'write')",
    "writeBin(as.raw(0), con); close(con)",
    vapply(cases, function(c) {
      sprintf("cat(%s, tryCatch({ %s; 'accepted' }, error = conditionMessage), '\\n', sep = '\\t')",
              deparse(c[[1]]), c[[3]])
    }, "")
  ), tmpdir, memory_kb = limit_kb)
  lines <- grep("\t", out$output, value = TRUE)
  expect_length(lines, length(cases))
  for (i in seq_along(cases)) {
    message <- sub("^[^\t]*\t", "", sub("\t *$", "", lines[i]))
    expect_caller_words(message, cases[[i]][[1]], cases[[i]][[2]])
    expect_match(message, sprintf("under its address-space limit of %.0f bytes (ulimit -v)", limit_kb * 1024),
                 fixed = TRUE, label = message)
  }
  # Refused before the file was made.
  expect_false(file.exists(file.path(tmpdir, "big.bin")))
  # The distances' file that could not be mapped is gone with its directory.
  expect_identical(list.files(tmpdir, pattern = "^zelk_hac_"), character())
})
