# The coordinate-descent family's own routines, checked against what R
# computes from the solver's coefficients.

cd_solver <- function(pr, options = list()) {
  cls <- solver_classes$tcdlasso
  tsolver_tcdlasso_create(fresh(pr$X), fresh(pr$D), pr$y, class_options(cls, options))
}

test_that("the CD-family routines refuse every class of another family with their own message", {
  pr <- solver_problem(seed = 3L)
  refusals <- list(
    tsolver_cd_get_lambda2 = solver_refusal("tsolver_cd_get_lambda2", "cd"),
    tsolver_cd_get_lambda = solver_refusal("tsolver_cd_get_lambda", "cd"),
    tsolver_cd_is_certified_localization = solver_refusal("tsolver_cd_is_certified_localization", "cd"),
    tsolver_cd_is_certified_degraded = solver_refusal("tsolver_cd_is_certified_degraded", "cd"),
    tsolver_cd_get_record_gaps = solver_refusal("tsolver_cd_get_record_gaps", "cd"),
    tsolver_cd_get_record_kkt_violations = solver_refusal("tsolver_cd_get_record_kkt_violations", "cd"),
    tsolver_cd_get_record_proving_point = solver_refusal("tsolver_cd_get_record_proving_point", "cd"),
    tsolver_cd_get_kkt_violation = solver_refusal("tsolver_cd_get_kkt_violation", "cd")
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

test_that("lambda path, ridge weight, records and localisation switch of the coordinate-descent lasso", {
  pr <- solver_problem(seed = 4L)
  h <- cd_solver(pr)
  tsolver_execute_step(h, 3L, TRUE)
  steps <- tsolver_get_num_steps(h)
  lambda <- tsolver_cd_get_lambda(h)
  expect_length(lambda, steps)
  expect_true(all(diff(lambda) < 0))
  expect_identical(tsolver_cd_get_lambda2(h), 0)
  expect_true(tsolver_cd_is_certified_localization(h))
  expect_false(tsolver_cd_is_certified_degraded(h))
  # One certified gap and KKT violation per step.
  expect_length(tsolver_cd_get_record_gaps(h), steps)
  expect_true(all(tsolver_cd_get_record_gaps(h) >= 0))
  expect_length(tsolver_cd_get_record_kkt_violations(h), steps)
  expect_true(all(tsolver_cd_get_record_kkt_violations(h) >= 0))
  # Each step's coefficients were read from its proving point's piece.
  expect_identical(tsolver_cd_get_record_proving_point(h), rep(FALSE, steps))

  legacy <- cd_solver(pr, list(cd_certified_localization = FALSE))
  expect_false(tsolver_cd_is_certified_localization(legacy))
  tsolver_execute_step(legacy, 3L, TRUE)
  expect_length(tsolver_cd_get_record_gaps(legacy), 0)
})

test_that("a design that defeats certification falls back to the legacy localisation for good", {
  # A real column that enters the path is also a dummy: the two tie all along
  # the path, their Gram matrix is singular and no level can be certified.
  pr <- solver_problem(seed = 5L)
  pr$D[, 1] <- pr$X[, 1]
  h <- cd_solver(pr)
  tsolver_execute_step(h, 2L, TRUE)
  fall_back <- paste0("certified localization: certification unavailable (A0-w boundary, e.g. active set near ",
                      "saturation); falling back to LEGACY localization for the remaining path \u2014 further ",
                      "records are uncertified (gap/kkt = -1).")
  expect_identical(sum(tsolver_get_warnings(h) == fall_back), 1L)
  expect_true(tsolver_cd_is_certified_degraded(h))
  expect_true(tsolver_cd_is_certified_localization(h))
  tsolver_execute_step(h, 4L, TRUE)
  steps <- tsolver_get_num_steps(h)
  expect_length(tsolver_get_active_dummy_indices(h), 4)
  expect_identical(tsolver_cd_get_record_gaps(h), rep(-1, steps))
  expect_identical(tsolver_cd_get_record_kkt_violations(h), rep(-1, steps))
  expect_identical(tsolver_cd_get_record_proving_point(h), rep(FALSE, steps))
  expect_identical(sum(tsolver_get_warnings(h) == fall_back), 1L)  # stored once for good
})

test_that("every certified step has glmnet's support and signs just below its level", {
  skip_if_not_installed("glmnet")
  # Centred unit-norm columns whose knots lie at least 3 tau apart, so that
  # 2 tau below a recorded knot the path is still on the piece just below it.
  Z <- read_fixture("cd_sep_Z.txt")
  y <- drop(read_fixture("cd_sep_y.txt"))
  p <- 20L
  tau <- 0.001
  h <- tsolver_tcdlasso_create(Z[, seq_len(p)] + 0, Z[, -seq_len(p)] + 0, y,
                               list(normalize = FALSE, intercept = FALSE, precentered = TRUE))
  tsolver_execute_step(h, 10L, TRUE)
  lambda <- tsolver_cd_get_lambda(h)
  expect_length(lambda, 10)
  on.exit(glmnet::glmnet.control(factory = TRUE))
  glmnet::glmnet.control(fdev = 0, devmax = 1)
  for (t in seq_along(lambda)) {
    g <- glmnet::glmnet(Z, y, alpha = 1, lambda = lambda[t] * (1 - 2 * tau) / nrow(Z), standardize = FALSE,
                        intercept = FALSE, thresh = 1e-14)
    expect_identical(sign(as.vector(as.matrix(g$beta))), sign(tsolver_get_beta(h, t)), label = paste("step", t))
  }
})

test_that("every certified step holds the least-angle path's coefficients at its knot", {
  # The least-angle lasso and elastic net follow the same paths exactly, knot
  # by knot. A certified step holds the solution 1e-8 below its knot (where
  # its dummy entered, or the last knot merged into the step within 2 tau
  # below it), so its coefficients are the least-angle ones at that knot to
  # well within 1e-6, and its scores on the support give that level. TENET
  # records the naive net's level over sqrt(1 + lambda2) and its
  # coefficients times 1 + lambda2.
  set.seed(11)
  n <- 60L; p <- 20L
  Z <- scale(matrix(rnorm(n * 2 * p), n), scale = FALSE)
  Z <- sweep(Z, 2, sqrt(colSums(Z^2)), "/")
  y <- drop(Z[, 1:3] %*% c(3, -2, 1.5)) + 0.5 * rnorm(n)
  y <- y - mean(y)
  as_given <- list(normalize = FALSE, intercept = FALSE, precentered = TRUE)
  tau <- 0.001
  cases <- list(
    list(name = "lasso", cd = tsolver_tcdlasso_create, exact = tsolver_tlasso_create, lambda2 = 0),
    list(name = "elastic net", cd = tsolver_tcdenet_create, exact = tsolver_tenet_create, lambda2 = 0.5)
  )
  for (case in cases) {
    options <- c(as_given, list(lambda2 = case$lambda2))
    h <- case$cd(Z[, seq_len(p)] + 0, Z[, -seq_len(p)] + 0, y, options)
    tsolver_execute_step(h, 6L, TRUE)
    expect_false(tsolver_cd_is_certified_degraded(h))
    exact <- case$exact(Z[, seq_len(p)] + 0, Z[, -seq_len(p)] + 0, y, options)
    tsolver_execute_step(exact, 8L, TRUE)
    scale <- 1 + case$lambda2
    knots <- tsolver_get_lambda(exact)[seq_len(tsolver_get_num_steps(exact))] * sqrt(scale)
    path <- tsolver_get_beta_path(exact)[, seq_along(knots)] / scale
    levels <- tsolver_cd_get_lambda(h)
    expect_gte(length(levels), 5)
    for (s in seq_along(levels)) {
      label <- paste(case$name, "step", s)
      b <- tsolver_get_beta(h, s)
      on <- b != 0
      level <- mean(abs(crossprod(Z[, on], y - Z %*% b) - case$lambda2 * b[on]))
      k <- max(which(knots >= level))
      expect_lt(abs((knots[k] - level) / knots[k] - 1e-8), 1e-9, label = label)
      expect_true(knots[k] <= levels[s] * (1 + 1e-9) && knots[k] >= levels[s] * (1 - 2 * tau), label = label)
      expect_lt(max(abs(b - path[, k])), 1e-6 * max(abs(path[, k])), label = label)
    }
  }
})

test_that("every level of the full grid is as accurate as asked, down to a support of n columns", {
  # Plain sweeps crawl once the support nears n; each level must still end
  # with every score on the support within tol (1e-10) of its level, and no
  # other score above it by more than the entry slack.
  for (seed in 1:3) {
    set.seed(seed)
    n <- 60L; p <- 60L
    Z <- scale(matrix(rnorm(n * 2 * p), n), scale = FALSE)
    Z <- sweep(Z, 2, sqrt(colSums(Z^2)), "/")
    y <- drop(Z[, 1:5] %*% (5:1)) + 0.5 * rnorm(n)
    y <- y - mean(y)
    h <- tsolver_tcdlasso_create(Z[, seq_len(p)] + 0, Z[, -seq_len(p)] + 0, y,
                                 list(normalize = FALSE, intercept = FALSE, precentered = TRUE))
    tsolver_execute_step(h, 0L, FALSE)
    levels <- tsolver_cd_get_lambda(h)
    on_support <- 0
    outside <- 0
    for (s in seq_along(levels)) {
      b <- tsolver_get_beta(h, s)
      score <- drop(crossprod(Z, y - Z %*% b))
      on <- b != 0
      on_support <- max(on_support, abs(score[on] - levels[s] * sign(b[on])) / levels[s])
      outside <- max(outside, abs(score[!on]) / levels[s] - 1)
    }
    expect_gt(max(sapply(seq_along(levels), function(s) sum(tsolver_get_beta(h, s) != 0))), n - 5L)
    expect_lt(on_support, 1.5e-10, label = paste("support, seed", seed))
    expect_lt(outside, 1e-7, label = paste("outside, seed", seed))
  }
})

test_that("the KKT violation equals the one computed in R from the coefficients", {
  pr <- solver_problem(seed = 6L)
  Z <- cbind(pr$X, pr$D)
  lambda_max <- max(abs(crossprod(Z, pr$y)))
  for (certified in c(TRUE, FALSE)) {
    h <- cd_solver(pr, list(normalize = FALSE, intercept = FALSE, cd_certified_localization = certified))
    tsolver_execute_step(h, 3L, TRUE)
    # The current coefficients: a certified path stands at the point that
    # proved its last step, below the step's solution on the same support and
    # signs, and these solve y - r on that support.
    b <- tsolver_get_beta(h, -1L)
    r <- tsolver_get_residuals(h)
    on <- b != 0
    b[on] <- qr.solve(Z[, on], pr$y - r)
    score <- drop(crossprod(Z, r))
    violation <- function(lambda) {
      on <- b != 0
      max(0, abs(score[on] - lambda * sign(b[on])), abs(score[!on]) - lambda)
    }
    recorded <- tail(tsolver_cd_get_lambda(h), 1)
    for (lambda in c(recorded, 0.5 * recorded, 2 * recorded)) {
      expect_lt(abs(tsolver_cd_get_kkt_violation(h, lambda) - violation(lambda)), 1e-12 * max(1, lambda_max))
    }
    if (certified) {
      # The current level is the certified point's just below the recorded
      # knot, at which the coefficients are optimal.
      expect_lt(tsolver_cd_get_kkt_violation(h, NaN), 1e-8 * max(1, lambda_max))
    } else {
      # The legacy driver's current level is the last recorded one.
      expect_lt(abs(tsolver_cd_get_kkt_violation(h, NaN) - violation(recorded)), 1e-12 * max(1, lambda_max))
    }
  }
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
    control <- list(K = 6L, solver = "TCDLASSO", use_memory_mapping = use_memory_mapping)
    h <- zelk_selector_create(X + 0, y, 0.1, control, 5L, FALSE)
    zelk_selector_select(h)
    list(selected = zelk_selector_get_selected_indices(h), phi = zelk_selector_get_phi_mat(h))
  }
  in_memory <- outcome(FALSE)
  expect_true(all(c(2, 7, 11) %in% in_memory$selected))
  expect_identical(outcome(TRUE), in_memory)
})
