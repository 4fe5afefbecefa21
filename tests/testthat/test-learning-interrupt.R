# What a new user met when pressing Ctrl-C during a fit of a learning method:
# the fit ran on to its end, seconds, minutes or, with tol = 0, hours later.
# Each case runs in a child R process of its own (all at once) and is
# interrupted a quarter of a second of its own processor time into a call
# whose sweeps of coordinate descent tol = 0 never ends. The call must end
# interrupted, with the caller's X as it was and the model's results those of
# its previous fit.
#
# A sweep of these designs takes microseconds, so a fit that looks for the
# signal between sweeps hands control back at once, and one that looks only
# between penalty levels or folds never does (tol = 0 ends no level): such a
# fit runs until the children's lifetime guard ends it, and fails the case.

# A first fit of a few milliseconds gives each model results to keep; the
# expression `after` is TRUE when they are still there.
tol_zero <- ".Machine$integer.max, 0"
sweeps <- c("set.seed(1); n <- 200; p <- 100",
            "X <- matrix(rnorm(n * p), n); y <- drop(X[, 1:5] %*% rep(1, 5)) + rnorm(n)")
small_fit <- "Xs <- X[1:40, 1:10] + 0; ys <- y[1:40]"

cases <- list(
  list(name = "elastic net, generated grid", data = sweeps,
       prep = c("m <- enet_create(FALSE, 1L)", "enet_fit(m, X, y, 0.5, 20L, 0, TRUE, TRUE, TRUE, 1000L, 1e-7)",
                "before <- list(enet_get_coef(m), enet_get_lambdas(m), enet_get_intercepts(m))"),
       call = sprintf("enet_fit(m, X, y, 0.5, 50L, 0, TRUE, TRUE, TRUE, %s)", tol_zero),
       after = "identical(list(enet_get_coef(m), enet_get_lambdas(m), enet_get_intercepts(m)), before)"),
  list(name = "elastic net, given grid, raw route", data = sweeps,
       prep = c("m <- enet_create(TRUE, 1L)", "grid <- 10^seq(0, -2, length.out = 20)",
                "enet_fit_grid(m, X, y, grid, 0.5, TRUE, TRUE, TRUE, 1000L, 1e-7)",
                "before <- list(enet_get_coef(m), enet_get_dev_ratio(m))"),
       call = sprintf("enet_fit_grid(m, X, y, grid, 0.5, TRUE, TRUE, TRUE, %s)", tol_zero),
       after = "identical(list(enet_get_coef(m), enet_get_dev_ratio(m)), before)"),
  list(name = "elastic-net cross-validation", data = sweeps,
       prep = c("m <- enet_cv_create(FALSE, 1L)", small_fit,
                "enet_cv_fit(m, Xs, ys, 0.5, 4L, 10L, 0, 1, TRUE, TRUE, 1000L, 1e-7)",
                "before <- enet_cv_get_cv_errors(m)"),
       call = sprintf("enet_cv_fit(m, X, y, 0.5, 5L, 50L, 0, 1, TRUE, TRUE, %s)", tol_zero),
       after = "identical(enet_cv_get_cv_errors(m), before)")
)

test_that("an interrupt ends every learning method's fit and keeps the model and X", {
  skip_on_os("windows")
  expect_interrupted(cases, interrupted_children(cases), "model kept")
})
