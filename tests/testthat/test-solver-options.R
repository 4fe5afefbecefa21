# The solver option list and the converters of the fifth creation argument,
# through a harness that returns what they produced (helper-harness.R).
options_harness <- function() source_harness("solver_options_harness.cpp")

parsed <- function(options) {
  record <- options_harness()$harness_parse_options(options)
  c(record[[1]], record[[2]])
}

option_defaults <- list(
  normalize = TRUE, intercept = TRUE, precentered = FALSE, verbose = FALSE, scaling_mode = 0L,
  tol = 2^-52, tie_seed = 0, n_threads = 1L, exch_tie_alpha = 0, exch_tie_floor = 0.5, lambda2 = 0,
  rho_afs = 1, ncgmp_variant = 0L, tenet_aug_use_lars = FALSE, kappa_dummy = 1, fold_dummies = FALSE,
  group_penalty = 0L, cd_lambda_rel_tol = 0.001, cd_tol_certify = 1e-10, cd_tol_probe = 1e-8,
  cd_gram_cap = 400, cd_max_sweeps = 2000, cd_certified_localization = TRUE
)

test_that("a list naming none of the keys gives exactly the defaults", {
  for (options in list(list(), list(unknown = 1, Normalize = FALSE), list(FALSE, "ZSCORE"))) {
    expect_identical(parsed(options), option_defaults)
  }
})

test_that("every key reaches its field", {
  given <- list(
    normalize = FALSE, intercept = FALSE, precentered = TRUE, verbose = TRUE, scaling_mode = "ZSCORE",
    tol = 1e-9, tie_seed = 12345, n_threads = 3L, exch_tie_alpha = 0.25, exch_tie_floor = 0.75,
    lambda2 = 2.5, rho_afs = 0.5, ncgmp_variant = "fully_corrective", tenet_aug_use_lars = TRUE,
    kappa_dummy = 3, fold_dummies = TRUE, group_penalty = "CENTERING", cd_lambda_rel_tol = 0.01,
    cd_tol_certify = 1e-12, cd_tol_probe = 1e-6, cd_gram_cap = 50, cd_max_sweeps = 7,
    cd_certified_localization = FALSE
  )
  expected <- given
  expected[c("scaling_mode", "ncgmp_variant", "group_penalty")] <- list(1L, 1L, 1L)
  expect_identical(parsed(rev(given)), expected)  # the order of the list does not matter
})

test_that("scalars convert as R coerces them, whole numbers as integers", {
  cases <- list(
    list(list(n_threads = 2), "n_threads", 2L),
    list(list(tie_seed = -1), "tie_seed", -1),
    list(list(tie_seed = 3.9), "tie_seed", 3),
    list(list(tie_seed = -0.5), "tie_seed", 0),
    list(list(tie_seed = 2^40), "tie_seed", 2^40),
    list(list(cd_gram_cap = 1e3), "cd_gram_cap", 1000),
    list(list(cd_max_sweeps = 2^63 + 2^11), "cd_max_sweeps", 2^63 + 2^11),
    list(list(cd_max_sweeps = 0), "cd_max_sweeps", 0),
    list(list(intercept = 0L), "intercept", FALSE),
    list(list(verbose = 1), "verbose", TRUE),
    list(list(tol = 5L), "tol", 5),
    list(list(lambda2 = 1, lambda2 = 2), "lambda2", 1),  # the first of a repeated name
    list(list(scaling_mode = c(a = "ZSCORE")), "scaling_mode", 1L)
  )
  for (case in cases) {
    expect_identical(parsed(case[[1]])[[case[[2]]]], case[[3]], label = deparse(case[[1]]))
  }
})

test_that("bad values are refused with their messages, the first bad key in reading order first", {
  # The parser names itself; through a routine, the routine takes its place.
  not_one_word <- function(key, words, got) {
    sprintf("parse_solver_options: options key \"%s\" must be \"%s\" or \"%s\". Got: %s.", key, words[1], words[2], got)
  }
  vocabulary <- function(key, words, got) not_one_word(key, words, sprintf("\"%s\"", got))
  cases <- list(
    list(list(scaling_mode = "NONE"), vocabulary("scaling_mode", c("L2", "ZSCORE"), "NONE")),
    list(list(scaling_mode = "l2"), vocabulary("scaling_mode", c("L2", "ZSCORE"), "l2")),
    list(list(ncgmp_variant = "line search"),
         paste("parse_solver_options: options key \"ncgmp_variant\" must be \"line_search\" or \"fully_corrective\",",
               "or the code 0 or 1. Got: \"line search\".")),
    list(list(group_penalty = "mean"), vocabulary("group_penalty", c("MEAN", "CENTERING"), "mean")),
    list(list(scaling_mode = c("L2", "ZSCORE")), not_one_word("scaling_mode", c("L2", "ZSCORE"), "a character vector of length 2")),
    list(list(group_penalty = 1), not_one_word("group_penalty", c("MEAN", "CENTERING"), "a value of type double")),
    list(list(normalize = c(TRUE, FALSE)),
         "parse_solver_options: options key \"normalize\" must be TRUE, FALSE, 1 or 0. Got: a logical vector of length 2."),
    list(list(normalize = NA), "parse_solver_options: options key \"normalize\" must be TRUE, FALSE, 1 or 0. Got: NA."),
    list(list(n_threads = integer(0)),
         "parse_solver_options: options key \"n_threads\" must be a whole number from 1 to 1024. Got: an integer vector of length 0."),
    list(list(tol = "small"), "parse_solver_options: options key \"tol\" must be a finite number of at least 0. Got: a value of type character."),
    list(list(cd_gram_cap = -1), "parse_solver_options: options key \"cd_gram_cap\" is a count and must be a whole number in [0, 2^64). Got: -1."),
    list(list(cd_max_sweeps = -0.5), "parse_solver_options: options key \"cd_max_sweeps\" is a count and must be a whole number in [0, 2^64). Got: -0.5."),
    list(list(cd_max_sweeps = Inf), "parse_solver_options: options key \"cd_max_sweeps\" is a count and must be a whole number in [0, 2^64). Got: Inf."),
    list(list(cd_max_sweeps = NaN), "parse_solver_options: options key \"cd_max_sweeps\" is a count and must be a whole number in [0, 2^64). Got: NaN."),
    list(list(cd_gram_cap = 2^64), "parse_solver_options: options key \"cd_gram_cap\" is a count and must be a whole number in [0, 2^64). Got: 1.84467440737096e+19."),
    list(list(tie_seed = NA_real_), "parse_solver_options: options key \"tie_seed\" must be a finite number. Got: NA."),
    list(list(tie_seed = -Inf), "parse_solver_options: options key \"tie_seed\" must be a finite number. Got: -Inf."),
    list(list(tol = NaN), "parse_solver_options: options key \"tol\" must be a finite number of at least 0. Got: NaN."),
    list(list(tol = NA_real_), "parse_solver_options: options key \"tol\" must be a finite number of at least 0. Got: NA."),
    list(list(tol = -Inf), "parse_solver_options: options key \"tol\" must be a finite number of at least 0. Got: -Inf."),
    list(list(tol = -1), "parse_solver_options: options key \"tol\" must be a finite number of at least 0. Got: -1."),
    list(list(cd_gram_cap = -1, scaling_mode = "NONE", normalize = 1:2),
         "parse_solver_options: options key \"normalize\" must be TRUE, FALSE, 1 or 0. Got: an integer vector of length 2."),
    list(list(cd_gram_cap = -1, group_penalty = "x"), vocabulary("group_penalty", c("MEAN", "CENTERING"), "x"))
  )
  for (case in cases) {
    expect_error(parsed(case[[1]]), case[[2]], fixed = TRUE, label = deparse(case[[1]]))
  }
})

test_that("group ids become 0-based; NA, ids below 1 and gaps are refused as the caller counts", {
  h <- options_harness()
  expect_identical(h$harness_zero_based_groups(c(1L, 1L, 2L)), c(0L, 0L, 1L))
  expect_identical(h$harness_zero_based_groups(c(3L, 1L, 2L, 3L)), c(2L, 0L, 1L, 2L))
  expect_identical(h$harness_zero_based_groups(integer(0)), integer(0))
  need <- "every column of X needs a 1-based group id."
  # ids, and the refusal after the routine's name; a gap is the smallest id
  # from 1 up that no column has.
  cases <- list(
    list(c(1L, NA), paste("groups entry 2 is NA;", need)),
    list(c(1L, 0L), paste("groups entry 2 is 0;", need)),
    list(c(2L, -1L), paste("groups entry 2 is -1;", need)),
    list(c(1:7, 9L), "groups must use every id from 1 to its largest, 9. Got: no id 8."),
    list(c(2L, 2L), "groups must use every id from 1 to its largest, 2. Got: no id 1."),
    list(c(1L, 2L, 3L, 100L), "groups must use every id from 1 to its largest, 100. Got: no id 4."),
    list(c(5L, 1L), "groups must use every id from 1 to its largest, 5. Got: no id 2.")
  )
  for (case in cases) {
    expect_error(h$harness_zero_based_groups(case[[1]]), paste0("harness_zero_based_groups: ", case[[2]]), fixed = TRUE,
                 label = deparse(case[[1]]))
  }
})

test_that("K is imported from a dgCMatrix as stored and from a dense matrix without its zeros", {
  h <- options_harness()
  dense <- matrix(c(2, 0, -1, 0, 0, 0, -1, 0, 3), 3, 3)
  expect_identical(h$harness_tikhonov_k(dense),
                   list(dim = c(3L, 3L), i = c(0L, 2L, 0L, 2L), j = c(0L, 0L, 2L, 2L), x = c(2, -1, -1, 3)))
  # An integer matrix is coerced; a stored zero of a sparse matrix stays.
  expect_identical(h$harness_tikhonov_k(matrix(c(0L, 4L), 1, 2))$x, 4)
  sparse <- Matrix::sparseMatrix(i = c(1, 2, 2), j = c(1, 1, 2), x = c(1, 0, 5), dims = c(2, 2))
  expect_identical(h$harness_tikhonov_k(sparse),
                   list(dim = c(2L, 2L), i = c(0L, 1L, 1L), j = c(0L, 0L, 1L), x = c(1, 0, 5)))

  expect_error(h$harness_tikhonov_k(methods::as(sparse, "TsparseMatrix")),
               paste("harness_tikhonov_k: K must be a numeric matrix or a dgCMatrix. Got: an object of class",
                     "dgTMatrix; give as.matrix(K) or a dgCMatrix."), fixed = TRUE)
  expect_error(h$harness_tikhonov_k(c(1, 2, 3)),
               paste("harness_tikhonov_k: K must be a numeric matrix. Got: a double vector without dimensions; give",
                     "matrix(K, nrow = 1) for one row, or matrix(K, ncol = 1) for one column."), fixed = TRUE)
  broken <- sparse
  methods::slot(broken, "i", check = FALSE) <- c(0L, 7L, 1L)
  expect_error(h$harness_tikhonov_k(broken),
               "harness_tikhonov_k: the dgCMatrix K is malformed: a row index in i is outside the matrix.", fixed = TRUE)
})
