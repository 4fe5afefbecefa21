# The learning methods read X and y in their own units: X times a and y times
# b give the answer of X and y, scaled, for a and b from 1e-300 to 1e300,
# wherever the data's sums of squares neither overflow nor underflow. A cell
# is passed over only where they do and the routine refuses by name.

set.seed(11)
n <- 40L
p <- 8L
X0 <- matrix(rnorm(n * p), n, p)
y0 <- drop(X0[, 1:3] %*% c(2, -1, 1)) + rnorm(n)
unit_scales <- c(1e-300, 1e-200, 1e-155, 1e-100, 1e-30, 1e-13, 1e-8, 1, 1e8, 1e13, 1e30, 1e100, 1e155, 1e200, 1e300)
unit_scalings <- c(lapply(unit_scales, function(s) c(x = s, y = 1)), lapply(unit_scales, function(s) c(x = 1, y = s)),
                   lapply(unit_scales, function(s) c(x = s, y = s)))

# Whether the sum of squares of v about its mean (about 0 uncentred), formed
# without over- or underflow on the way, overflows or underflows: is
# infinite, or below the smallest normal double although v is not constant.
beyond_range_of <- function(v, centred) {
  d <- if (centred) v - mean(v) else v
  top <- max(abs(d))
  if (top == 0) return(FALSE)
  sum_of_squares <- sum((d / top)^2) * top^2
  !is.finite(sum_of_squares) || sum_of_squares < .Machine$double.xmin
}

# Whether the data's own sums of squares leave the range of doubles, and the
# words a routine refuses such data with.
beyond_range <- function(X, y, centred) any(apply(X, 2, beyond_range_of, centred)) || beyond_range_of(y, centred)
scale_refusals <- c("has finite entries, but its scale overflows", "is not constant, but its scale underflows",
                    "is not zero, but its scale underflows")

# Each routine: what it answers for X, y and the units (a, b) of a given
# grid, and the factor by which each answer scales with X times a and y times
# b. With standardize a penalty is in the units of y; without it (the lasso)
# in those of X times y.
enet_answers <- function(m) {
  list(coef = enet_get_coef(m), intercepts = enet_get_intercepts(m), lambdas = enet_get_lambdas(m),
       dev_ratio = enet_get_dev_ratio(m))
}
enet_units <- function(standardize) {
  function(a, b) list(coef = b / a, intercepts = b, lambdas = if (standardize) b else a * b, dev_ratio = 1)
}
grid0 <- c(1, 0.3, 0.1, 0.03, 0.01)
settings <- function(raw, standardize, alpha, intercept = TRUE) {
  sprintf("use_raw %s, standardize %s, alpha %g, intercept %s", raw, standardize, alpha, intercept)
}
fit_routine <- function(raw, standardize, alpha) {
  run <- function(X, y, a, b) {
    m <- enet_create(raw, 1L)
    enet_fit(m, X, y, alpha, 12L, 0, standardize, TRUE, TRUE, 10000L, 1e-12)
    enet_answers(m)
  }
  list(name = "enet_fit", settings = settings(raw, standardize, alpha), units = enet_units(standardize), run = run,
       centred = TRUE)
}
grid_routine <- function(raw, standardize, alpha, intercept = TRUE) {
  run <- function(X, y, a, b) {
    m <- enet_create(raw, 1L)
    enet_fit_grid(m, X, y, grid0 * if (standardize) b else a * b, alpha, standardize, intercept, TRUE, 10000L, 1e-12)
    enet_answers(m)
  }
  list(name = "enet_fit_grid", settings = settings(raw, standardize, alpha, intercept),
       units = enet_units(standardize), run = run, centred = intercept)
}
cv_routine <- function(raw, standardize, alpha) {
  run <- function(X, y, a, b) {
    m <- enet_cv_create(raw, 1L)
    enet_cv_fit(m, X, y, alpha, 4L, 12L, 0, 3L, standardize, TRUE, 10000L, 1e-12)
    list(lambdas = enet_cv_get_lambdas(m), errors = enet_cv_get_cv_errors(m), std = enet_cv_get_cv_std(m),
         picks = c(enet_cv_index_min(m), enet_cv_index_1se(m)))
  }
  units <- function(a, b) list(lambdas = if (standardize) b else a * b, errors = b^2, std = b^2, picks = 1)
  list(name = "enet_cv_fit", settings = settings(raw, standardize, alpha), units = units, run = run, centred = TRUE)
}
unit_routines <- list(
  fit_routine(FALSE, TRUE, 0.5), fit_routine(TRUE, TRUE, 0.5), fit_routine(FALSE, FALSE, 1), fit_routine(TRUE, FALSE, 1),
  grid_routine(FALSE, TRUE, 0.5), grid_routine(TRUE, TRUE, 0.5), grid_routine(FALSE, FALSE, 1),
  grid_routine(TRUE, FALSE, 1), grid_routine(FALSE, TRUE, 0.5, intercept = FALSE),
  cv_routine(FALSE, TRUE, 0.5), cv_routine(TRUE, TRUE, 0.5), cv_routine(FALSE, FALSE, 1), cv_routine(TRUE, FALSE, 1)
)

test_that("every elastic-net routine gives the scaled answer of the data in other units", {
  for (routine in unit_routines) {
    reference <- routine$run(X0, y0, 1, 1)
    for (s in unit_scalings) {
      a <- s[["x"]]
      b <- s[["y"]]
      X <- X0 * a
      y <- y0 * b
      label <- sprintf("%s (%s), X times %g, y times %g", routine$name, routine$settings, a, b)
      units <- routine$units(a, b)
      # A grid in units that no double holds is given only for data beyond
      # the range.
      if (!all(is.finite(unlist(units)))) {
        expect_true(beyond_range(X, y, routine$centred), label = label)
        next
      }
      got <- tryCatch(routine$run(X, y, a, b), error = conditionMessage)
      if (is.character(got)) {
        expect_true(beyond_range(X, y, routine$centred) && startsWith(got, paste0(routine$name, ": ")) &&
                      any(vapply(scale_refusals, grepl, TRUE, got, fixed = TRUE)), label = paste(label, got))
        next
      }
      for (what in names(units)) {
        expected <- reference[[what]] * units[[what]]
        expect_lte(max(abs(got[[what]] - expected)) / max(abs(expected), .Machine$double.xmin), 1e-9,
                   label = paste(label, what))
      }
    }
  }
})

# Unstandardized, X times a and y times b fit the net of X and y whose lasso
# level is t alpha / a and ridge level t (1 - alpha) / a^2, t = lambda over
# y's scale: with a = 1e-300 the ridge part is some 1e300 times the lasso
# part, so that net has mix alpha' of about 1e-300 and coefficients of about
# 1e-300, and those of X a, y b are its coefficients times b / a, near 1e13.
# y's scale over the columns' is then beyond the largest double, but no
# coefficient is. Standardized, the coefficients themselves are beyond it, and
# the fit is refused.
test_that("coefficients are formed in their units where y's scale over a column's is beyond the doubles", {
  a <- 1e-300
  b <- 1e13
  alpha <- 0.5
  sy <- sqrt(mean((y0 - mean(y0))^2))
  lambda <- grid0 * 0.1 * a * b
  t <- lambda / (b * sy)
  lasso <- t * alpha / a
  ridge <- t * (1 - alpha) / a / a
  for (raw in c(FALSE, TRUE)) {
    label <- paste("use_raw", raw)
    m <- enet_create(raw, 1L)
    enet_fit_grid(m, X0 * a, y0 * b, lambda, alpha, FALSE, TRUE, TRUE, 10000L, 1e-12)
    reference <- lapply(seq_along(lambda), function(k) {
      r <- enet_create(raw, 1L)
      enet_fit_grid(r, X0, y0, (lasso[k] + ridge[k]) * sy, lasso[k] / (lasso[k] + ridge[k]), FALSE, TRUE, TRUE,
                    10000L, 1e-12)
      list(coef = enet_get_coef(r) / a * b, intercept = enet_get_intercepts(r) * b)
    })
    expect_lte(rel_diff(enet_get_coef(m), sapply(reference, `[[`, "coef")), 1e-10, label = label)
    expect_lte(rel_diff(enet_get_intercepts(m), sapply(reference, `[[`, "intercept")), 1e-12, label = label)
    expect_match(refusal(enet_fit_grid(m, X0 * a, y0 * b, lambda, alpha, TRUE, TRUE, TRUE, 10000L, 1e-12)),
                 "^enet_fit_grid: the coefficient of column [0-9]+ of X overflows in the units of X and y", label = label)
  }
})

# A constant column, or y, is one at any magnitude: the column keeps
# coefficient 0 and leaves the fit of the others as it is; the y is fitted
# with nothing on a given grid, and leaves a generated one no anchor.
test_that("a constant column or y of any magnitude is recognised as constant", {
  degenerate <- "lambda grid anchor is degenerate (y is constant or (nearly) orthogonal to X)."
  for (raw in c(FALSE, TRUE)) {
    for (standardize in c(TRUE, FALSE)) {
      without <- enet_create(raw, 1L)
      enet_fit_grid(without, X0, y0, grid0, 1, standardize, TRUE, TRUE, 10000L, 1e-12)
      # Levels whose mean over the 40 rows rounds off them, but 0.
      for (level in c(0, 7.7e-200, 3.1, 3e250)) {
        label <- sprintf("raw %s, standardize %s, constant %g", raw, standardize, level)
        m <- enet_create(raw, 1L)
        enet_fit_grid(m, cbind(X0[, 1:4], level, X0[, 5:p]), y0, grid0, 1, standardize, TRUE, TRUE, 10000L, 1e-12)
        coef <- enet_get_coef(m)
        expect_identical(coef[5, ], rep(0, length(grid0)), label = label)
        expect_lte(rel_diff(coef[-5, ], enet_get_coef(without)), 1e-12, label = label)
        expect_lte(rel_diff(enet_get_dev_ratio(m), enet_get_dev_ratio(without)), 1e-12, label = label)

        constant_y <- rep(level, n)
        m <- enet_create(raw, 1L)
        enet_fit_grid(m, X0, constant_y, grid0 * max(level, 1), 0.5, standardize, TRUE, TRUE, 1000L, 1e-9)
        expect_identical(enet_get_coef(m), matrix(0, p, length(grid0)), label = label)
        expect_equal(enet_get_dev_ratio(m), rep(1, length(grid0)), tolerance = 1e-12, label = label)
        expect_equal(enet_get_intercepts(m), rep(level, length(grid0)), tolerance = 1e-12, label = label)
        expect_identical(refusal(enet_fit(m, X0, constant_y, 0.5, 10L, 0, standardize, TRUE, TRUE, 1000L, 1e-9)),
                         paste("enet_fit:", degenerate), label = label)
        cv <- enet_cv_create(raw, 1L)
        expect_identical(refusal(enet_cv_fit(cv, X0, constant_y, 0.5, 4L, 10L, 0, 1L, standardize, TRUE, 1000L, 1e-9)),
                         paste("enet_cv_fit:", degenerate), label = label)
      }
    }
  }
})
