# The coordinate-descent family's own routines, checked against what R
# computes from the solver's coefficients.

cd_solver <- function(pr, options = list()) {
  cls <- solver_classes$tcdlasso
  tsolver_tcdlasso_create(fresh(pr$X), fresh(pr$D), pr$y, class_options(cls, options))
}

test_that("the CD-family routines refuse every class of another family with their own message", {
  pr <- solver_problem(seed = 3L)
  refusals <- list(
    tsolver_cd_get_lambda2 = "tsolver_cd_get_lambda2: Solver is not a CD-family solver.",
    tsolver_cd_get_lambda = "tsolver_cd_get_lambda: Solver is not a CD-family solver.",
    tsolver_cd_is_certified_localization = "tsolver_cd_is_certified_localization: Solver is not a CD-family solver.",
    tsolver_cd_is_certified_degraded = "tsolver_cd_is_certified_degraded: Solver is not a CD-family solver.",
    tsolver_cd_get_record_gaps = "tsolver_cd_get_record_gaps: Solver is not a CD-family solver.",
    tsolver_cd_get_record_kkt_violations = "tsolver_cd_get_record_kkt_violations: Solver is not a CD-family solver.",
    tsolver_cd_get_kkt_violation = "get_kkt_violation: not a CD-family solver."
  )
  for (kind in names(solver_classes)) {
    cls <- solver_classes[[kind]]
    h <- cls$create(fresh(pr$X), fresh(pr$D), pr$y, class_options(cls))
    for (routine in names(refusals)) {
      call <- function() {
        f <- get(routine)
        if (routine == "tsolver_cd_get_kkt_violation") f(h, NaN) else f(h)
      }
      if (cls$family == "cd") {
        expect_no_error(call())
      } else {
        expect_error(call(), refusals[[routine]], fixed = TRUE, label = paste(kind, routine))
      }
    }
  }
})

test_that("lambda path, ridge weight and localisation switch of the coordinate-descent lasso", {
  pr <- solver_problem(seed = 4L)
  h <- cd_solver(pr)
  tsolver_execute_step(h, 3L, TRUE)
  lambda <- tsolver_cd_get_lambda(h)
  expect_length(lambda, tsolver_get_num_steps(h))
  expect_true(all(diff(lambda) < 0))
  expect_identical(tsolver_cd_get_lambda2(h), 0)
  expect_false(tsolver_cd_is_certified_localization(h))
  expect_false(tsolver_cd_is_certified_degraded(h))
  expect_true(tsolver_cd_is_certified_localization(tsolver_tcdlasso_create(fresh(pr$X), fresh(pr$D), pr$y, list())))
})

test_that("the KKT violation equals the one computed in R from the coefficients", {
  pr <- solver_problem(seed = 6L)
  Z <- cbind(pr$X, pr$D)
  h <- cd_solver(pr, list(normalize = FALSE, intercept = FALSE))
  tsolver_execute_step(h, 3L, TRUE)
  b <- tsolver_get_beta(h, -1L)
  score <- drop(crossprod(Z, pr$y - Z %*% b))
  lambda_max <- max(abs(crossprod(Z, pr$y)))
  violation <- function(lambda) {
    on <- b != 0
    max(0, abs(score[on] - lambda * sign(b[on])), abs(score[!on]) - lambda)
  }
  current <- tail(tsolver_cd_get_lambda(h), 1)
  for (lambda in c(current, 0.5 * current, 2 * current)) {
    expect_lt(abs(tsolver_cd_get_kkt_violation(h, lambda) - violation(lambda)), 1e-12 * max(1, lambda_max))
  }
  expect_lt(abs(tsolver_cd_get_kkt_violation(h, NaN) - violation(current)), 1e-12 * max(1, lambda_max))
})

test_that("after tsolver_restore the KKT violation is refused as stepping is", {
  pr <- solver_problem(seed = 7L)
  h <- cd_solver(pr)
  tsolver_execute_step(h, 2L, TRUE)
  tsolver_restore(h)
  expect_error(tsolver_cd_get_kkt_violation(h, NaN),
               "tsolver_cd_get_kkt_violation: tsolver_restore gave X and D back", fixed = TRUE)
  expect_error(tsolver_execute_step(h, 3L, TRUE), "tsolver_execute_step: tsolver_restore gave X and D back",
               fixed = TRUE)
  expect_length(tsolver_cd_get_lambda(h), tsolver_get_num_steps(h))
})

test_that("a core selection runs the coordinate-descent lasso, alike with warm starts in memory or on disk", {
  set.seed(12)
  n <- 60L; p <- 30L
  X <- matrix(rnorm(n * p), n, p)
  y <- drop(X[, c(2, 7, 11)] %*% c(3, -3, 3)) + rnorm(n)
  outcome <- function(use_memory_mapping) {
    control <- list(K = 6L, solver = "TCDLASSO", cd_certified_localization = FALSE,
                    use_memory_mapping = use_memory_mapping)
    h <- zelk_selector_create(X + 0, y, 0.1, control, 5L, FALSE)
    zelk_selector_select(h)
    list(selected = zelk_selector_get_selected_indices(h), phi = zelk_selector_get_phi_mat(h))
  }
  in_memory <- outcome(FALSE)
  expect_true(all(c(2, 7, 11) %in% in_memory$selected))
  expect_identical(outcome(TRUE), in_memory)
})
