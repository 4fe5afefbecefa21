# A Tikhonov selection on three rows and 800 predictors, y their sum plus
# noise, the identity as the Tikhonov matrix and the pilot over lambda_2 in
# {0, 1}. The folded net pairs real columns with their dummies along
# directions that only the rows see, and on three rows more than two such
# pairs leave its Newton system singular: one solve of the pilot then crawled
# through 2,000 sweeps and 200 Newton steps, was repeated from where it
# stopped up to the 100,000 solves of the budget, and the selection ran for
# minutes. It must end with a valid result and without a repeated solve
# spending the solve budget (its time is bench/tiny_designs.R's to measure).
test_that("a Tikhonov selection on three rows ends without repeating one solve for minutes", {
  skip_on_os("windows")
  tmpdir <- withr::local_tempdir()
  result <- run_child_r(c(
    "set.seed(1); n <- 3; p <- 800",
    "X <- matrix(rnorm(n * p), n); y <- drop(X %*% rep(1, p)) + rnorm(n)",
    "h <- zelk_tikhonov_create(X, y, 0.1, list(tikhonov_K = diag(p), pilot_grid = c(0, 1), pilot_K = 2),",
    "                          list(K = 4), 1L, FALSE)",
    "lines <- capture.output(zelk_tikhonov_select(h), type = 'message')",
    "selected <- zelk_selector_get_selected_indices(h)",
    "writeLines(c(lines, '--', all(selected >= 1 & selected <= p), anyDuplicated(selected) == 0))"),
    tmpdir)
  expect_identical(result$status, 0L)
  cut <- match("--", result$output)
  expect_false(is.na(cut))
  if (is.na(cut)) return()
  expect_identical(result$output[cut + 1:2], c("TRUE", "TRUE"))
  expect_false(any(grepl("until the solve budget ran out", result$output[seq_len(cut - 1)], fixed = TRUE)))
})
