# Ctrl-C during one step of a coordinate-descent solver: the step may spend
# seconds or minutes inside one penalty level (sweeps that crawl, Newton steps
# with conjugate gradients over hundreds of columns, repeated solves of a
# level whose sweep budget runs out) or inside the certified driver's
# brackets, with no step boundary on the way. Each case runs in a child R
# process (all at once) and is interrupted a quarter of a second of its own
# processor time into the step, whose work is sized to need many times that;
# the step must end interrupted, and the solver must give X back as it was
# when it is restored.

wide <- c("set.seed(3); n <- 600; p <- 3000",
          "X <- matrix(rnorm(n * p), n); D <- matrix(rnorm(n * p), n)",
          "y <- drop(X[, 1:10] %*% rep(c(1, -1), 5)) + rnorm(n)")
# A Tikhonov selection on three rows, 5,000 predictors and y their sum plus
# noise, which with its default controls runs for minutes through the pilot's
# and the experiments' paths of hundreds of columns.
tiny <- c("set.seed(1); n <- 3; p <- 5000",
          "X <- matrix(rnorm(n * p), n); y <- drop(X %*% rep(1, p)) + rnorm(n)")
identity_k <- "Matrix::sparseMatrix(seq_len(p), seq_len(p), x = 1)"
# Restoring divides the scaling back out, which rounds in the last bits.
unchanged <- "max(abs(X - X0)) / max(abs(X0)) < 1e-12"
given_back <- sprintf("{ tsolver_restore(s); %s }", unchanged)

cases <- list(
  list(name = "certified lasso path", data = wide,
       prep = "s <- tsolver_tcdlasso_create(X, D, y, list())",
       call = "tsolver_execute_step(s, 400L, TRUE)", after = given_back),
  list(name = "Tikhonov net path", data = wide,
       prep = sprintf("s <- tsolver_tcdtiknet_create(X, D, y, %s, list(lambda2 = 1e-3))", identity_k),
       call = "tsolver_execute_step(s, 400L, TRUE)", after = given_back),
  list(name = "Tikhonov selection on three rows", data = tiny,
       prep = sprintf("h <- zelk_tikhonov_create(X, y, 0.1, list(tikhonov_K = %s), list(), 1L, FALSE)", identity_k),
       call = "zelk_tikhonov_select(h)", after = unchanged)
)

test_that("an interrupt ends every long step of a coordinate-descent solver and X comes back", {
  skip_on_os("windows")
  # X is read after the solver gives it back, by the case's own expression.
  expect_interrupted(cases, interrupted_children(cases), "X given back", x_kept = FALSE)
})
