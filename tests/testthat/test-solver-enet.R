# The elastic nets from R: the LARS elastic net against glmnet, the augmented
# residual, the net on copies beside the one in place, and the routines that
# only some classes answer.

plain <- list(normalize = FALSE, intercept = FALSE, precentered = TRUE, tol = 1e-12)

test_that("the LARS elastic net equals glmnet at every knot", {
  skip_if_not_installed("glmnet")
  Z <- read_fixture("enet_n40_Z.txt")
  # With intercept = FALSE glmnet divides y by its root mean square, which
  # reweights its ridge part; a response of RMS 1 keeps the two problems equal.
  # At thresh = 1e-14 glmnet stops about 1e-6 short at the smallest lambdas.
  y <- read_fixture("enet_n40_y.txt")[, 1]
  y <- y / sqrt(mean(y^2))
  n <- nrow(Z)
  for (lambda2 in c(0.5, 2)) {
    m <- 1 / sqrt(1 + lambda2)
    h <- tsolver_tenet_create(Z[, 1:12], Z[, 13:24], y, c(plain, list(lambda2 = lambda2)))
    tsolver_execute_step(h, 0L, FALSE)
    lambdas <- tsolver_get_lambda(h)
    expect_length(lambdas, tsolver_get_num_steps(h) + 1L)
    for (i in seq_along(lambdas)) {
      l1 <- lambdas[i] / m
      if (l1 <= 1e-8) next
      fit <- glmnet::glmnet(Z, y, alpha = l1 / (l1 + lambda2), lambda = (l1 + lambda2) / n, standardize = FALSE,
                            intercept = FALSE, thresh = 1e-20)
      difference <- as.numeric(as.matrix(fit$beta)) - tsolver_get_beta(h, i - 1L) / (1 + lambda2)
      expect_lt(max(abs(difference)), 1e-6, label = paste(lambda2, i))
    }
  }
})

test_that("the residual of an augmented path has a row per penalty", {
  pr <- solver_problem()
  m <- pr$n + pr$p + pr$d
  cases <- list(list(create = tsolver_tenet_create, options = list(lambda2 = 0.5), length = m),
                list(create = tsolver_tenet_create, options = list(lambda2 = 0), length = m),
                list(create = tsolver_tenet_aug_create, options = list(lambda2 = 0.5), length = m),
                list(create = tsolver_tenet_aug_create, options = list(lambda2 = 0), length = pr$n))
  for (case in cases) {
    h <- case$create(fresh(pr$X), fresh(pr$D), pr$y, case$options)
    tsolver_execute_step(h, 2L, TRUE)
    expect_length(tsolver_get_residuals(h), case$length)
  }
})

test_that("nets on copies never claim X, so two share one matrix; the net in place claims it", {
  pr <- solver_problem()
  X0 <- fresh(pr$X)
  first <- tsolver_tenet_aug_create(pr$X, pr$D, pr$y, list())
  second <- tsolver_tenet_aug_create(pr$X, pr$D, pr$y, list())
  for (h in list(first, second)) tsolver_execute_step(h, 2L, TRUE)
  expect_identical(pr$X, X0)
  expect_identical(tsolver_get_beta_path(first), tsolver_get_beta_path(second))
  expect_null(tsolver_restore(first))
  tsolver_execute_step(first, 3L, TRUE)  # a restore takes nothing from a net on copies
  expect_length(tsolver_get_active_dummy_indices(first), 3L)

  in_place <- tsolver_tenet_create(pr$X, pr$D, pr$y, list(lambda2 = 0.5))
  expect_error(tsolver_tenet_create(pr$X, fresh(pr$D), pr$y, list(lambda2 = 0.5)), "already", fixed = TRUE)
  tsolver_restore(in_place)
  expect_equal(pr$X, X0, tolerance = 1e-13)
})

test_that("ridge penalties that are not finite and non-negative are refused", {
  pr <- solver_problem()
  for (lambda2 in c(-0.1, Inf)) {
    expect_error(tsolver_tenet_create(fresh(pr$X), fresh(pr$D), pr$y, list(lambda2 = lambda2)),
                 sprintf("tsolver_tenet_create: options key \"lambda2\" must be a finite number of at least 0. Got: %s.", lambda2),
                 fixed = TRUE)
    expect_error(tsolver_tenet_aug_create(fresh(pr$X), fresh(pr$D), pr$y, list(lambda2 = lambda2)),
                 sprintf("tsolver_tenet_aug_create: options key \"lambda2\" must be a finite number of at least 0. Got: %s.", lambda2),
                 fixed = TRUE)
  }
  expect_error(tsolver_tenet_create(fresh(pr$X), fresh(pr$D), pr$y, list(lambda2 = NaN)),
               "tsolver_tenet_create: options key \"lambda2\" must be a finite number of at least 0. Got: NaN.", fixed = TRUE)
})

test_that("the family routines answer for the elastic nets or refuse with their texts", {
  pr <- solver_problem(seed = 4L)
  tenet <- tsolver_tenet_create(fresh(pr$X), fresh(pr$D), pr$y, list(lambda2 = 0.5))
  aug <- tsolver_tenet_aug_create(fresh(pr$X), fresh(pr$D), pr$y, list(lambda2 = 0.5, normalize = FALSE,
                                                                          intercept = FALSE))
  lars <- tsolver_lars_create(fresh(pr$X), fresh(pr$D), pr$y, list())
  expect_identical(tsolver_tenet_get_alpha(tenet), 1)
  for (h in list(tenet, aug, lars)) tsolver_execute_step(h, 3L, TRUE)

  lambdas <- tsolver_get_lambda(tenet)
  expect_length(lambdas, tsolver_get_num_steps(tenet) + 1L)
  expect_identical(tsolver_tenet_get_alpha(tenet), lambdas[length(lambdas)] / (0.5 + lambdas[length(lambdas)]))
  expect_identical(tsolver_lars_get_kahan_refresh_interval(tenet), 20L)
  expect_identical(tsolver_get_num_removals(tenet), sum(unlist(tsolver_get_actions(tenet)) < 0))
  expect_identical(tsolver_get_cycling_ratio(tenet),
                   tsolver_get_num_removals(tenet) / sum(unlist(tsolver_get_actions(tenet)) > 0))

  refusals <- list(
    list(f = tsolver_get_lambda, text = solver_refusal("tsolver_get_lambda", "lars")),
    list(f = tsolver_get_num_removals, text = solver_refusal("tsolver_get_num_removals", "removals")),
    list(f = tsolver_get_cycling_ratio,
         text = solver_refusal("tsolver_get_cycling_ratio", "removals")),
    list(f = tsolver_lars_get_kahan_refresh_interval, text = solver_refusal("tsolver_lars_get_kahan_refresh_interval", "lars")),
    list(f = function(h) tsolver_lars_set_kahan_refresh_interval(h, 5L),
         text = solver_refusal("tsolver_lars_set_kahan_refresh_interval", "lars")),
    list(f = tsolver_tenet_get_alpha, text = solver_refusal("tsolver_tenet_get_alpha", "a solver of kind tenet"))
  )
  for (r in refusals) expect_error(r$f(aug), r$text, fixed = TRUE)
  expect_error(tsolver_tenet_get_alpha(lars), solver_refusal("tsolver_tenet_get_alpha", "a solver of kind tenet"), fixed = TRUE)
})

test_that("the net on copies says when a setting cannot take effect", {
  pr <- solver_problem()
  flags <- "TENETAug_Solver: with lambda2 > 0 the augmented copies are neither centred nor scaled, so normalize and intercept have no effect; centre and scale the data beforehand (and set precentered) or use TENET_Solver."
  printed <- capture.output(h <- tsolver_tenet_aug_create(pr$X, pr$D, pr$y, list(lambda2 = 0.5)), type = "message")
  expect_identical(printed, paste("[TENETAug] [WARNING]", flags))
  expect_identical(tsolver_get_warnings(h), flags)
  # The path is that of the raw, uncentred model.
  raw <- tsolver_tenet_create(fresh(pr$X), fresh(pr$D), pr$y, list(lambda2 = 0.5, normalize = FALSE, intercept = FALSE))
  for (s in list(h, raw)) tsolver_execute_step(s, 2L, TRUE)
  expect_equal(tsolver_get_beta_path(h), tsolver_get_beta_path(raw), tolerance = 1e-10)
  expect_identical(tsolver_get_intercept(h, -1L), 0)

  tsolver_clear_warnings(h)
  tie <- "The exchangeable-tie settings were stored but have no effect: the inner solver breaks this solver's ties without the exchangeable rule."
  printed <- capture.output(tsolver_set_exchangeable_tie(h, 0.5, 0.3), type = "message")
  expect_identical(printed, paste("[TENETAug] [WARNING]", tie))
  expect_identical(tsolver_get_warnings(h), tie)
  tenet <- tsolver_tenet_create(fresh(pr$X), fresh(pr$D), pr$y, list(lambda2 = 0.5))
  expect_silent(tsolver_set_exchangeable_tie(tenet, 0.5, 0.3))
  expect_identical(tsolver_get_warnings(tenet), character(0))
})
