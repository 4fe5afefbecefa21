# Stepping and reading a solver through its handle, checked against what the
# path means for the caller's data rather than against the solver's own sums.

test_that("every class steps to T dummies; its path matrix holds getBeta of every step", {
  for (kind in names(solver_classes)) {
    cls <- solver_classes[[kind]]
    model <- class_model(cls)
    pr <- solver_problem()
    X0 <- fresh(pr$X); D0 <- fresh(pr$D)
    h <- cls$create(pr$X, pr$D, pr$y, class_options(cls))
    tsolver_execute_step(h, 3L, TRUE)

    steps <- tsolver_get_num_steps(h)
    path <- tsolver_get_beta_path(h)
    expect_length(tsolver_get_active_dummy_indices(h), 3L)
    expect_identical(dim(path), c(pr$p + pr$d, steps + 1L), label = kind)
    expect_true(all(path[, 1] == 0))
    for (s in 0:steps) expect_identical(path[, s + 1], tsolver_get_beta(h, s), label = paste(kind, s))
    expect_identical(tsolver_get_beta(h, -1L), path[, steps + 1])
    # A class on copies passes its inner solver's range on unchanged.
    expect_error(tsolver_get_beta(h, steps + 1L),
                 sprintf("tsolver_get_beta: step must be a whole number from 0 to %d; a negative one reads the last. Got: %d.",
                         steps, steps + 1L), fixed = TRUE)

    # In the caller's units: each step's intercept and RSS follow from the
    # original data and that step's coefficients (a ridge shrinks the fit by
    # 1 / (1 + lambda2); an augmented response adds its penalty rows).
    Z <- cbind(X0, D0)
    centre <- function(v) if (model$centred) v - mean(v) else v
    Zc <- if (model$centred) scale(Z, scale = FALSE) else Z
    rss <- tsolver_get_rss(h)
    expect_length(rss, steps + 1L)
    for (s in 0:steps) {
      b <- path[, s + 1]
      b0 <- if (model$centred) mean(pr$y) - sum(colMeans(Z) * b) else 0
      expect_equal(tsolver_get_intercept(h, s), b0, tolerance = 1e-10, label = paste(kind, s))
      penalty <- model$penalty_rss(b, pr$p)
      expect_equal(rss[s + 1], sum((centre(pr$y) - Zc %*% b * model$shrink)^2) + penalty, tolerance = 1e-10,
                   label = paste(kind, s))
    }
    expect_equal(tsolver_get_r2(h), 1 - rss / rss[1], tolerance = 1e-12)
    residuals <- tsolver_get_residuals(h)
    expect_length(residuals, pr$n + model$penalty_rows(pr$p, pr$d))
    # A certified coordinate-descent step records the solution just below its
    # knot and goes on from the certified point further below, whose residual
    # it keeps: a solution at the solver's current level.
    if (kind %in% solver_families$cd && tsolver_cd_is_certified_localization(h)) {
      expect_lt(tsolver_cd_get_kkt_violation(h, NaN), 1e-10, label = kind)
    } else {
      expect_equal(residuals[seq_len(pr$n)], drop(centre(pr$y) - Zc %*% path[, steps + 1] * model$shrink),
                   tolerance = 1e-10, label = kind)
    }
  }
})

test_that("a fresh solver reports its starting state", {
  for (kind in names(solver_classes)) {
    cls <- solver_classes[[kind]]
    model <- class_model(cls)
    pr <- solver_problem()
    h <- cls$create(pr$X, pr$D, pr$y, class_options(cls))
    m <- pr$p + pr$d
    y0 <- if (model$centred) pr$y - mean(pr$y) else pr$y
    expect_identical(tsolver_get_num_steps(h), 0L)
    expect_identical(tsolver_get_beta_path(h), matrix(0, m, 1))
    expect_equal(tsolver_get_rss(h), sum(y0^2))
    expect_identical(tsolver_get_dof(h), if (model$centred) 1 else 0, label = kind)
    expect_identical(tsolver_get_actions(h), list())
    expect_identical(tsolver_get_actives(h), numeric(0))
    expect_identical(tsolver_get_inactives(h), as.numeric(0:(m - 1)))
    expect_identical(tsolver_get_dropped_indices(h), numeric(0))
    expect_identical(tsolver_get_num_actives(h), 0L)
    expect_identical(tsolver_get_dummy_start_index(h), pr$p)
    expect_true(tsolver_is_connected(h))
    expect_identical(tsolver_get_num_threads(h), 1L)
    expect_identical(tsolver_get_warnings(h), character(0))
    expect_identical(tsolver_solver_type_to_string(h), cls$label)
    expect_gt(tsolver_get_memory_bytes(h), 8 * pr$n)
    penalty_rows <- rep(0, model$penalty_rows(pr$p, pr$d))
    expect_equal(tsolver_get_residuals(h), c(y0, penalty_rows), label = kind)
  }
})

test_that("the index sets partition [X | D] and arrive 0-based as doubles", {
  for (kind in names(solver_classes)) {
    pr <- solver_problem(seed = 2L)
    cls <- solver_classes[[kind]]
    h <- cls$create(pr$X, pr$D, pr$y, class_options(cls))
    tsolver_execute_step(h, 2L, TRUE)
    actives <- tsolver_get_actives(h)
    predictors <- tsolver_get_active_predictor_indices(h)
    dummies <- tsolver_get_active_dummy_indices(h)
    expect_type(actives, "double")
    expect_type(predictors, "double")
    expect_identical(predictors, actives[actives < pr$p])
    expect_identical(dummies, actives[actives >= pr$p])
    expect_identical(tsolver_get_num_actives(h), length(actives))
    expect_identical(sort(c(actives, tsolver_get_inactives(h), tsolver_get_dropped_indices(h))),
                     as.numeric(0:(pr$p + pr$d - 1)))
    # The coefficients of the last step are non-zero on the active set and every
    # active column entered through an action. Without removals that is all:
    # the lasso and stagewise keep what left (stagewise freezes a removed
    # coefficient) in the path and the actions.
    nonzero <- which(tsolver_get_beta(h, -1L) != 0) - 1
    entered <- unlist(tsolver_get_actions(h))
    expect_type(entered, "integer")
    if (kind %in% c("tlasso", "tstagewise", "tenet", "tenet_aug", "tienet", "tienet_aug", "tiknet")) {
      expect_true(all(actives %in% nonzero), label = kind)
      expect_true(all(actives %in% (entered[entered > 0] - 1)), label = kind)
    } else {
      expect_setequal(nonzero, actives)
      expect_setequal(entered[entered > 0] - 1, actives)
    }
    expect_identical(tsolver_get_dof(h)[tsolver_get_num_steps(h) + 1],
                     length(actives) + if (class_model(cls)$centred) 1 else 0)
  }
})

test_that("Mallows' Cp follows the RSS and degrees of freedom of every step", {
  pr <- solver_problem(seed = 3L)
  h <- tsolver_lars_create(pr$X, pr$D, pr$y, list())
  tsolver_execute_step(h, 2L, TRUE)
  rss <- tsolver_get_rss(h)
  dof <- tsolver_get_dof(h)
  N <- pr$n  # n - 1 effective observations plus the intercept
  expect_equal(tsolver_get_cp_with_sigma(h, 2), rss / 2 - N + 2 * dof)
  last <- length(rss)
  sigma2 <- rss[last] / (N - dof[last])
  expect_equal(tsolver_get_cp(h), rss / sigma2 - N + 2 * dof)
  # Cp divides by the variance: one that is not a finite number above 0
  # gave NaN at every step and is refused.
  for (sigma2 in c(0, -1, Inf)) {
    expect_error(tsolver_get_cp_with_sigma(h, sigma2),
                 sprintf("tsolver_get_cp_with_sigma: sigma2 must be a finite number above 0. Got: %s.", format(sigma2)),
                 fixed = TRUE)
  }
  for (sigma2 in c(NaN, NA_real_)) {
    expect_error(tsolver_get_cp_with_sigma(h, sigma2),
                 paste0("tsolver_get_cp_with_sigma: sigma2 must be a finite number above 0. Got: ", format(sigma2), "."),
                 fixed = TRUE)
  }
})

test_that("a negative T runs the path until another rule ends it", {
  pr <- solver_problem(n = 30L, p = 5L, d = 4L)
  h <- tsolver_lars_create(pr$X, pr$D, pr$y, list())
  tsolver_execute_step(h, -1L, TRUE)
  expect_identical(tsolver_get_num_actives(h), pr$p + pr$d)
  expect_identical(tsolver_get_inactives(h), numeric(0))
})

test_that("settings: threads, tolerance, Kahan interval and warnings", {
  pr <- solver_problem()
  h <- tsolver_lars_create(pr$X, pr$D, pr$y, list(n_threads = 2L))
  expect_identical(tsolver_get_num_threads(h), 2L)
  expect_null(tsolver_set_num_threads(h, 3L))
  expect_identical(tsolver_get_num_threads(h), 3L)
  expect_error(tsolver_set_num_threads(h, 0L), "tsolver_set_num_threads: n must be a whole number from 1 to 1024. Got: 0.",
               fixed = TRUE)
  expect_identical(tsolver_get_num_threads(h), 3L)

  expect_identical(tsolver_lars_get_kahan_refresh_interval(h), 20L)
  kahan <- list(
    list(n = 0L, kept = 20L, warning = "Kahan refresh interval must be at least 1; keeping current value (20)."),
    list(n = -5L, kept = 20L, warning = "Kahan refresh interval must be at least 1; keeping current value (20)."),
    list(n = 150L, kept = 150L,
         warning = "Kahan refresh interval (150) is large; numerical drift may accumulate. Recommended range: 10-50."),
    list(n = 7L, kept = 7L, warning = NULL)
  )
  for (case in kahan) {
    tsolver_clear_warnings(h)
    printed <- capture.output(expect_null(tsolver_lars_set_kahan_refresh_interval(h, case$n)), type = "message")
    expect_identical(printed, if (is.null(case$warning)) character(0) else paste("[KAVRA] [WARNING]", case$warning))
    expect_identical(tsolver_lars_get_kahan_refresh_interval(h), case$kept)
    expect_identical(tsolver_get_warnings(h), if (is.null(case$warning)) character(0) else case$warning)
  }

  # A tolerance above every correlation ends the path before its first step;
  # one that is not a finite number of at least 0 is refused and leaves it in
  # place.
  expect_null(tsolver_set_tolerance(h, 1e12))
  for (tol in c(NaN, NA_real_, Inf, -Inf, -1)) {
    expect_error(tsolver_set_tolerance(h, tol),
                 paste0("tsolver_set_tolerance: tol must be a finite number of at least 0. Got: ", format(tol), "."),
                 fixed = TRUE)
  }
  tsolver_execute_step(h, 3L, TRUE)
  expect_identical(tsolver_get_num_steps(h), 0L)
  tsolver_set_tolerance(h, 2^-52)
  tsolver_execute_step(h, 3L, TRUE)
  expect_gt(tsolver_get_num_steps(h), 0L)
  expect_null(tsolver_set_exchangeable_tie(h, -1, 2))
})

test_that("the tie seed decides among tied dummies, set at creation or later alike", {
  # Three identical dummies, each more correlated with y than any column of X:
  # with T = 1 the solver draws which of them enters.
  choice <- function(options, seed = NULL) {
    pr <- solver_problem(seed = 5L)
    pr$D[, 1:3] <- pr$y + rnorm(pr$n, sd = 0.5)
    h <- tsolver_lars_create(pr$X, pr$D, pr$y, options)
    if (!is.null(seed)) tsolver_set_tie_seed(h, seed)
    tsolver_execute_step(h, 1L, TRUE)
    tsolver_get_active_dummy_indices(h)
  }
  at_creation <- vapply(1:8, function(k) choice(list(tie_seed = 2^32 - k)), numeric(1))
  later <- vapply(1:8, function(k) choice(list(), seed = -k), numeric(1))
  expect_identical(later, at_creation)
  expect_true(all(at_creation %in% 8:10))
  expect_gt(length(unique(at_creation)), 1L)
  # Any number type, truncated toward zero, its low 32 bits: 7 draws as 7 does.
  seeds <- list(list(7L, 7), list(7.9, 7), list(2^32 + 7, 7), list(TRUE, 1))
  expect_identical(lapply(seeds, function(s) choice(list(), seed = s[[1]])),
                   lapply(seeds, function(s) choice(list(tie_seed = s[[2]]))))
  expect_error(choice(list(), seed = NaN), "tsolver_set_tie_seed: seed must be a finite number. Got: NaN.", fixed = TRUE)
  expect_error(choice(list(), seed = "7"),
               "tsolver_set_tie_seed: seed must be a finite number. Got: a value of type character.", fixed = TRUE)
})

test_that("family routines refuse classes outside their family", {
  pr <- solver_problem()
  h <- tsolver_lars_create(pr$X, pr$D, pr$y, list())
  tsolver_execute_step(h, 2L, TRUE)
  expect_length(tsolver_get_lambda(h), tsolver_get_num_steps(h))
  expect_true(all(diff(tsolver_get_lambda(h)) <= 0))
  # KAVRA_Solver keeps a removal counter but is not one of the classes that remove.
  expect_error(tsolver_get_num_removals(h), solver_refusal("tsolver_get_num_removals", "removals"),
               fixed = TRUE)
  expect_error(tsolver_get_cycling_ratio(h),
               solver_refusal("tsolver_get_cycling_ratio", "removals"), fixed = TRUE)
})

test_that("a LARS path from R equals the scikit-learn and dense least-angle references", {
  cases <- list(
    # Centred unit-norm columns: the solver leaves the data as they are.
    centred = list(normalize = FALSE, intercept = FALSE, precentered = TRUE),
    # Raw columns: the solver centres and scales them; coefficients come back in X's units.
    raw = list()
  )
  p <- 15L
  for (name in names(cases)) {
    Z <- read_fixture(sprintf("lars_%s_Z.txt", name))
    y <- read_fixture(sprintf("lars_%s_y.txt", name))[, 1]
    m <- ncol(Z)
    h <- tsolver_lars_create(Z[, 1:p], Z[, (p + 1):m], y, cases[[name]])
    tsolver_execute_step(h, 0L, FALSE)
    expect_identical(tsolver_get_num_steps(h), m, label = name)

    order <- unlist(tsolver_get_actions(h)) - 1
    expect_identical(order, as.numeric(read_fixture(sprintf("lars_%s_dense_order.txt", name))[1, ]), label = name)
    sk_order <- read_fixture(sprintf("lars_%s_sklearn_order.txt", name))[1, ]
    expect_identical(order[seq_along(sk_order)], as.numeric(sk_order), label = name)

    path <- tsolver_get_beta_path(h)
    sk_coefs <- read_fixture(sprintf("lars_%s_sklearn_coefs.txt", name))
    expect_equal(path[, seq_len(ncol(sk_coefs))], sk_coefs, tolerance = 1e-9, label = name)
    expect_equal(path, read_fixture(sprintf("lars_%s_dense_coefs.txt", name)), tolerance = 1e-9, label = name)
    lambdas <- tsolver_get_lambda(h)
    sk_alphas <- read_fixture(sprintf("lars_%s_sklearn_alphas.txt", name))[1, ]
    expect_equal(lambdas[seq_along(sk_alphas)], nrow(Z) * sk_alphas, tolerance = 1e-9, label = name)
  }
})
