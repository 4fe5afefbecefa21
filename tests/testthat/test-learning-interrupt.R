# What a new user met when pressing Ctrl-C during a fit of a learning method:
# the fit ran on to its end, seconds, minutes or, with tol = 0, hours later.
# Each case runs in a child R process of its own (all at once) and is
# interrupted one second into a call whose loop (sweeps of coordinate descent
# that tol = 0 never ends, or the steps of a decomposition of a thousand rows
# or more) left alone runs on for many seconds more. The call must end
# interrupted within a second, with the caller's X as it was and the model as
# it was before the call: its results are those of its previous fit, or, for
# a PCA that had none, its getters refuse as before any fit and pca_restore
# gives X back.

# A first fit of a few milliseconds gives each model results to keep; the
# expression `after` is TRUE when they are still there.
tol_zero <- ".Machine$integer.max, 0"
sweeps <- c("set.seed(1); n <- 200; p <- 100",
            "X <- matrix(rnorm(n * p), n); y <- drop(X[, 1:5] %*% rep(1, 5)) + rnorm(n)")
decomposable <- function(n, p) {
  c(sprintf("set.seed(2); n <- %d; p <- %d", n, p),
    "X <- matrix(rnorm(n * p), n); y <- drop(X[, 1:5] %*% rep(1, 5)) + rnorm(n)")
}
small_fit <- "Xs <- X[1:40, 1:10] + 0; ys <- y[1:40]"

cases <- list(
  # One fold's eigendecomposition of a 1500 x 1500 kernel takes a few
  # seconds, the shortest run here: it is interrupted first.
  list(name = "ridge cross-validation, kernel route", data = decomposable(3000, 100),
       prep = c("m <- ridge_cv_create(TRUE, 1L)", small_fit, "ridge_cv_fit(m, Xs, ys, 4L, 10L, 1000, 1)",
                "before <- ridge_cv_get_cv_errors(m)"),
       call = "ridge_cv_fit(m, X, y, 2L, 10L, 1000, 1)",
       after = "identical(ridge_cv_get_cv_errors(m), before)"),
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
       after = "identical(enet_cv_get_cv_errors(m), before)"),
  # One fold's thin SVD of 800 x 1200 rows takes a minute.
  list(name = "ridge cross-validation, SVD route", data = decomposable(1600, 1200),
       prep = c("m <- ridge_cv_create(FALSE, 1L)", small_fit, "ridge_cv_fit(m, Xs, ys, 4L, 10L, 1000, 1)",
                "before <- ridge_cv_get_cv_errors(m)"),
       call = "ridge_cv_fit(m, X, y, 2L, 10L, 1000, 1)",
       after = "identical(ridge_cv_get_cv_errors(m), before)"),
  # The PCA holds X centred and scaled from its creation until pca_restore;
  # its fit is svd_compute's Jacobi route.
  list(name = "PCA, Jacobi route", data = decomposable(1500, 1000), prep = "h <- pca_create(X, 2L, TRUE, TRUE, 1L)",
       call = "pca_fit(h)",
       after = paste("identical(tryCatch(pca_get_loadings(h), error = conditionMessage),",
                     "'PCA::getLoadings() called before fit().') &&",
                     "{ pca_restore(h, X); max(abs(X - X0)) / max(abs(X0)) < 1e-12 }"),
       holds_x = TRUE)
)

test_that("an interrupt ends every learning method's fit within a second and keeps the model and X", {
  skip_on_os("windows")
  results <- interrupted_children(cases)
  for (k in seq_along(cases)) {
    case <- cases[[k]]
    r <- results[[k]]
    expect_identical(r$outcome, "interrupted", label = case$name)
    # A child still running, or never started, has written nothing more.
    if (is.null(r$after)) next
    expect_lt(r$latency, 1, label = paste(case$name, "seconds to return"))
    if (!isTRUE(case$holds_x)) expect_lt(r$x_change, 1e-12, label = paste(case$name, "X given back"))
    expect_identical(r$after, "TRUE", label = paste(case$name, "model kept"))
  }
})
