# The elastic-net routines: paths against glmnet, the two routes and the
# memory-mapped forms against each other, the edge cases of a fit and the
# predictions.

# Tie-free columns of different scales and offsets; y with mean and SD far
# from 0 and 1.
enet_design <- function(n, p, seed, noise = 2.5) {
  set.seed(seed)
  X <- sapply(seq_len(p), function(j) rnorm(n, mean = 3 * j - 5, sd = 0.5 + j))
  y <- drop(X[, 1:3] %*% c(1, -0.5, 0.2)) + 7 + rnorm(n, sd = noise)
  list(X = X, y = y)
}

fitted_path <- function(m) {
  list(lambdas = enet_get_lambdas(m), coef = enet_get_coef(m), intercepts = enet_get_intercepts(m),
       dev_ratio = enet_get_dev_ratio(m))
}

rel_err <- function(a, b) max(abs(a - b)) / max(1, abs(b))

# Our model on a given grid, or on its own grid when grid is NULL.
enet_path <- function(d, alpha, grid = NULL, raw = FALSE, flags = TRUE, strong = TRUE, n_lambda = 100L,
                      max_iter = 100000L, tol = 1e-14) {
  m <- enet_create(raw, 1L)
  if (is.null(grid)) enet_fit(m, d$X, d$y, alpha, n_lambda, -1, flags, flags, strong, max_iter, tol)
  else enet_fit_grid(m, d$X, d$y, grid, alpha, flags, flags, strong, max_iter, tol)
  m
}

test_that("paths on a given grid equal glmnet's", {
  skip_if_not_installed("glmnet")
  d <- enet_design(60, 12, 3)
  on.exit(glmnet::glmnet.control(factory = TRUE))
  for (alpha in c(1, 0.5, 0.1, 0)) for (flags in c(TRUE, FALSE)) {
    grid <- enet_get_lambdas(enet_path(d, alpha, n_lambda = 20L, flags = flags))
    ours <- fitted_path(enet_path(d, alpha, grid, flags = flags, max_iter = 10000000L))
    # glmnet's own early stop off, and a threshold far below its default so
    # that its solution is as exact as ours.
    glmnet::glmnet.control(fdev = 0, devmax = 1)
    g <- glmnet::glmnet(d$X, d$y, alpha = alpha, lambda = grid, standardize = flags, intercept = flags,
                        thresh = 1e-20, maxit = 1e7)
    glmnet::glmnet.control(factory = TRUE)
    scale <- max(1, abs(ours$coef))
    info <- sprintf("alpha %g, standardize and intercept %s", alpha, flags)
    expect_lt(max(abs(ours$coef - as.matrix(g$beta))) / scale, 1e-8, label = info)
    expect_lt(max(abs(ours$intercepts - g$a0)) / scale, 1e-8, label = info)
    expect_lt(max(abs(ours$dev_ratio - g$dev.ratio)), 1e-9, label = info)
  }
})

test_that("a generated grid is glmnet's default grid", {
  skip_if_not_installed("glmnet")
  for (dims in list(c(50, 120), c(200, 30))) {
    set.seed(5)
    n <- dims[1]
    p <- dims[2]
    X <- matrix(rnorm(n * p), n, p) %*% diag(seq(0.5, 3, length.out = p)) + 2
    y <- drop(X[, 1:5] %*% rep(1, 5)) + rnorm(n) - 4
    for (alpha in c(1, 0.5)) {
      ours <- enet_get_lambdas(enet_path(list(X = X, y = y), alpha, tol = 1e-7))
      theirs <- glmnet::glmnet(X, y, alpha = alpha, nlambda = 100)$lambda
      # The early stops of the two may fall one level apart.
      common <- min(length(ours), length(theirs))
      expect_lte(abs(length(ours) - length(theirs)), 1)
      expect_lt(max(abs(ours[1:common] / theirs[1:common] - 1)), 1e-12, label = sprintf("n %d, p %d", n, p))
    }
  }
})

test_that("the raw and the copying route, and strong rules on and off, give one path", {
  d <- enet_design(40, 30, 7)
  for (alpha in c(1, 0.3)) {
    copying <- fitted_path(enet_path(d, alpha, tol = 1e-12))
    raw <- fitted_path(enet_path(d, alpha, raw = TRUE, tol = 1e-12))
    expect_equal(length(raw$lambdas), length(copying$lambdas))
    for (field in names(copying)) expect_lt(rel_err(raw[[field]], copying[[field]]), 1e-10, label = field)

    unscreened <- fitted_path(enet_path(d, alpha, copying$lambdas, strong = FALSE, tol = 1e-12))
    screened <- fitted_path(enet_path(d, alpha, copying$lambdas, strong = TRUE, tol = 1e-12))
    for (field in names(copying)) expect_lt(rel_err(screened[[field]], unscreened[[field]]), 1e-9, label = field)
  }
})

test_that("every _mmap routine equals its R-matrix form, on either route and a read-only file", {
  d <- enet_design(30, 8, 9)
  path <- withr::local_tempfile(fileext = ".bin")
  convert_to_memory_mapped_matrix(d$X, path)
  file_matrix <- mmap_matrix_create(path, 30L, 8L, 0L)
  X_new <- d$X[c(3, 1, 30), ]
  new_path <- withr::local_tempfile(fileext = ".bin")
  convert_to_memory_mapped_matrix(X_new, new_path)
  file_new <- mmap_matrix_create(new_path, 3L, 8L, 0L)
  for (raw in c(FALSE, TRUE)) {
    in_memory <- enet_create(raw, 1L)
    mapped <- enet_create(raw, 1L)
    enet_fit(in_memory, d$X, d$y, 0.5, 30L, -1, TRUE, TRUE, TRUE, 1000L, 1e-9)
    enet_fit_mmap(mapped, file_matrix, d$y, 0.5, 30L, -1, TRUE, TRUE, TRUE, 1000L, 1e-9)
    expect_identical(fitted_path(mapped), fitted_path(in_memory))
    expect_identical(enet_predict_mmap(mapped, file_new), enet_predict(in_memory, X_new))

    enet_fit_grid(in_memory, d$X, d$y, c(0.2, 2, 0.02), 0.5, FALSE, TRUE, TRUE, 1000L, 1e-9)
    enet_fit_grid_mmap(mapped, file_matrix, d$y, c(0.2, 2, 0.02), 0.5, FALSE, TRUE, TRUE, 1000L, 1e-9)
    expect_identical(fitted_path(mapped), fitted_path(in_memory))
    expect_identical(enet_n_nonconverged(mapped), enet_n_nonconverged(in_memory))
  }
  expect_identical(mmap_matrix_to_r_matrix(file_matrix), d$X)
})

# Edge cases of a fit, each run on both routes: fit() fits (or is refused),
# check() reads the model afterwards (and fits others on the same route).
local({
  d <- enet_design(25, 6, 11)
  n <- nrow(d$X)
  pop_sd <- function(v) sqrt(mean((v - mean(v))^2))
  # The smallest penalty with every coefficient 0, from the data directly.
  lasso_anchor <- max(abs(crossprod(scale(d$X, scale = FALSE), d$y - mean(d$y))) /
                        (n * apply(d$X, 2, pop_sd)))
  faint <- d
  faint$X[, 2] <- 5 + 1e-7 * rnorm(n)
  faint$y <- d$y + 1e6 * (faint$X[, 2] - 5)
  saturating <- d
  saturating$y <- drop(d$X %*% (1:6)) + 1e-3 * rnorm(n)
  grid <- c(3, 0.4, 0.05)

  cases <- list(
    list(what = "n_lambda = 1: the anchor, every coefficient 0, the mean of y",
         fit = function(m) enet_fit(m, d$X, d$y, 1, 1L, -1, TRUE, TRUE, TRUE, 1000L, 1e-12),
         check = function(m, raw) {
           expect_equal(enet_get_lambdas(m), lasso_anchor, tolerance = 1e-12)
           expect_lt(max(abs(enet_get_coef(m))), 1e-12)
           expect_equal(enet_get_intercepts(m), mean(d$y), tolerance = 1e-12)
         }),
    list(what = "alpha = 0: anchor 1000 times the lasso anchor, strong rules without effect",
         fit = function(m) enet_fit(m, d$X, d$y, 0, 10L, -1, TRUE, TRUE, TRUE, 1000L, 1e-12),
         check = function(m, raw) {
           expect_equal(enet_get_lambdas(m)[1], 1000 * lasso_anchor, tolerance = 1e-12)
           unscreened <- enet_create(raw, 1L)
           enet_fit(unscreened, d$X, d$y, 0, 10L, -1, TRUE, TRUE, FALSE, 1000L, 1e-12)
           expect_identical(fitted_path(unscreened), fitted_path(m))
         }),
    list(what = "alpha = 0.0005: the first level already has non-zero coefficients",
         fit = function(m) enet_fit(m, d$X, d$y, 0.0005, 5L, -1, TRUE, TRUE, TRUE, 1000L, 1e-12),
         check = function(m, raw) {
           expect_equal(enet_get_lambdas(m)[1], lasso_anchor / 0.001, tolerance = 1e-12)
           expect_true(any(enet_get_coef(m)[, 1] != 0))
         }),
    list(what = "constant y on a generated grid is refused",
         fit = function(m) {
           expect_error(enet_fit(m, d$X, rep(4, n), 1, 10L, -1, TRUE, TRUE, TRUE, 1000L, 1e-12),
                        paste("enet_fit: lambda grid anchor is degenerate",
                              "(y is constant or (nearly) orthogonal to X)."),
                        fixed = TRUE)
         },
         check = function(m, raw) expect_identical(dim(enet_get_coef(m)), c(0L, 0L))),
    list(what = "constant y on a given grid: coefficients 0, deviance ratio 1",
         fit = function(m) enet_fit_grid(m, d$X, rep(4, n), grid, 1, TRUE, TRUE, TRUE, 1000L, 1e-12),
         check = function(m, raw) {
           expect_identical(enet_get_coef(m), matrix(0, 6, 3))
           expect_equal(enet_get_dev_ratio(m), rep(1, 3))
           expect_equal(enet_get_intercepts(m), rep(4, 3))
         }),
    list(what = "a column of root mean square below 1e-6 without standardisation stays 0",
         fit = function(m) enet_fit_grid(m, faint$X, faint$y, grid, 0.5, FALSE, TRUE, TRUE, 1000L, 1e-12),
         check = function(m, raw) {
           expect_identical(enet_get_coef(m)[2, ], rep(0, 3))
           expect_true(all(enet_get_coef(m)[1, ] != 0))
         }),
    list(what = "ascending and shuffled grids come back descending, solved as the descending one",
         fit = function(m) enet_fit_grid(m, d$X, d$y, sort(grid), 0.5, TRUE, TRUE, TRUE, 1000L, 1e-12),
         check = function(m, raw) {
           shuffled <- enet_create(raw, 1L)
           enet_fit_grid(shuffled, d$X, d$y, grid[c(2, 3, 1)], 0.5, TRUE, TRUE, TRUE, 1000L, 1e-12)
           descending <- enet_create(raw, 1L)
           enet_fit_grid(descending, d$X, d$y, grid, 0.5, TRUE, TRUE, TRUE, 1000L, 1e-12)
           expect_identical(enet_get_lambdas(m), grid)
           expect_equal(fitted_path(m), fitted_path(descending), tolerance = 1e-12)
           expect_equal(fitted_path(shuffled), fitted_path(descending), tolerance = 1e-12)
         }),
    list(what = "an early-stopped path has its length in every array",
         fit = function(m) enet_fit(m, saturating$X, saturating$y, 1, 100L, -1, TRUE, TRUE, TRUE, 1000L, 1e-9),
         check = function(m, raw) {
           L <- length(enet_get_lambdas(m))
           expect_lt(L, 100)
           expect_gt(enet_get_dev_ratio(m)[L], 0.999)
           expect_identical(c(length(enet_get_intercepts(m)), length(enet_get_dev_ratio(m)),
                              ncol(enet_get_coef(m))), rep(L, 3))
         }),
    # A run without a sweep never converges (the model's own behaviour, which
    # its C++ tests pin): the routines refuse it before the model is read.
    list(what = "max_iter <= 0 is refused and the model stays unfitted",
         fit = function(m) {
           for (sweeps in c(0L, -3L))
             expect_error(enet_fit_grid(m, d$X, d$y, grid, 0.5, TRUE, TRUE, TRUE, sweeps, 1e-9),
                          sprintf("enet_fit_grid: max_iter must be a whole number from 1 to 2147483647. Got: %d.", sweeps),
                          fixed = TRUE)
         },
         check = function(m, raw) {
           expect_identical(dim(enet_get_coef(m)), c(0L, 0L))
           expect_identical(enet_n_nonconverged(m), 0L)
         }),
    list(what = "tol <= 0: no run converges",
         fit = function(m) enet_fit_grid(m, d$X, d$y, grid, 0.5, TRUE, TRUE, FALSE, 5L, 0),
         check = function(m, raw) {
           expect_identical(enet_n_nonconverged(m), 3L)
           expect_false(enet_converged(m))
         }),
    list(what = "one level at its sweep limit counts once",
         fit = function(m) enet_fit_grid(m, d$X, d$y, c(2 * lasso_anchor, 1e-3), 1, TRUE, TRUE, FALSE, 2L, 1e-14),
         check = function(m, raw) {
           expect_identical(enet_n_nonconverged(m), 1L)
           expect_false(enet_converged(m))
         }),
    list(what = "n = 2 is fitted, n = 1 refused",
         fit = function(m) {
           expect_error(enet_fit_grid(m, d$X[1, , drop = FALSE], d$y[1], grid, 1, TRUE, TRUE, TRUE, 100L, 1e-9),
                        "enet_fit_grid: X must have at least 2 rows. Got: 1.", fixed = TRUE)
           enet_fit_grid(m, d$X[1:2, ], d$y[1:2], grid, 1, TRUE, TRUE, TRUE, 100L, 1e-9)
         },
         check = function(m, raw) expect_identical(dim(enet_get_coef(m)), c(6L, 3L))),
    list(what = "no columns on a generated grid is refused as X without columns",
         fit = function(m) {
           expect_error(enet_fit(m, d$X[, 0], d$y, 1, 10L, -1, TRUE, TRUE, TRUE, 100L, 1e-9),
                        sprintf("enet_fit: X must have at least one row and one column. Got: %d x 0.", nrow(d$X)),
                        fixed = TRUE)
         },
         check = function(m, raw) expect_identical(length(enet_get_lambdas(m)), 0L)),
    list(what = "without intercept every intercept is 0",
         fit = function(m) enet_fit_grid(m, d$X, d$y, grid, 0.5, TRUE, FALSE, TRUE, 1000L, 1e-12),
         check = function(m, raw) expect_identical(enet_get_intercepts(m), rep(0, 3))),
    list(what = "a negative, NaN or infinite level is refused; a zero level is least squares",
         fit = function(m) {
           for (bad in list(list(c(1, -1e-3), "2", "-0.001"), list(c(NaN, 1), "1", "NaN"), list(c(Inf, 1), "1", "Inf")))
             expect_error(enet_fit_grid(m, d$X, d$y, bad[[1]], 0.5, TRUE, TRUE, TRUE, 1000L, 1e-12),
                          sprintf("enet_fit_grid: lambda_grid entry %s must be a finite number of at least 0. Got: %s.",
                                  bad[[2]], bad[[3]]), fixed = TRUE)
           expect_error(enet_fit_grid(m, d$X, d$y, numeric(0), 0.5, TRUE, TRUE, TRUE, 1000L, 1e-12),
                        "enet_fit_grid: lambda_grid must hold at least one value.", fixed = TRUE)
           enet_fit_grid(m, d$X, d$y, c(1, 0), 0.5, TRUE, TRUE, TRUE, 100000L, 1e-15)
         },
         check = function(m, raw) {
           ls_fit <- lm.fit(cbind(1, d$X), d$y)$coefficients
           expect_equal(enet_get_coef(m)[, 2], unname(ls_fit[-1]), tolerance = 1e-9)
           expect_equal(enet_get_intercepts(m)[2], unname(ls_fit[1]), tolerance = 1e-9)
         })
  )
  for (raw in c(FALSE, TRUE)) for (case in cases) {
    test_that(paste0(case$what, if (raw) " (raw route)" else " (copying route)"), {
      m <- enet_create(raw, 1L)
      case$fit(m)
      case$check(m, raw)
    })
  }
})

test_that("predictions are X_new times the coefficients plus the intercepts", {
  d <- enet_design(30, 5, 13)
  X_new <- matrix(rnorm(7 * 5, sd = 4), 7, 5)
  m <- enet_create(FALSE, 1L)
  expect_identical(dim(enet_get_coef(m)), c(0L, 0L))
  expect_identical(dim(enet_predict(m, X_new)), c(7L, 0L))
  expect_identical(dim(enet_predict(m, X_new[, 1:2])), c(7L, 0L))
  # That answer before a fit is the one the page gives.
  installed <- system.file(package = "ZelkSelector")
  page <- tools::Rd_db("ZelkSelector", lib.loc = dirname(installed))[["learning-methods-elastic-net.Rd"]]
  expect_match(paste(unlist(page), collapse = ""), "one column per fitted penalty, so none before a fit", fixed = TRUE)
  enet_fit(m, d$X, d$y, 0.5, 15L, -1, TRUE, TRUE, TRUE, 1000L, 1e-9)
  B <- enet_get_coef(m)
  expected <- X_new %*% B + matrix(enet_get_intercepts(m), nrow(X_new), ncol(B), byrow = TRUE)
  expect_lt(rel_err(enet_predict(m, X_new), expected), 1e-12)
  expect_error(enet_predict(m, X_new[, 1:4]),
               "enet_predict: X_new must have 5 columns, as many as the model was fitted on. Got: 4.", fixed = TRUE)
})

test_that("a model refuses a thread count below 1, and a handle that lost its model", {
  expect_error(enet_create(FALSE, 0L), "enet_create: n_threads must be a whole number from 1 to 1024. Got: 0.", fixed = TRUE)
  # A handle restored from a saved workspace has lost its model.
  restored <- unserialize(serialize(enet_create(FALSE, 1L), NULL))
  expect_error(enet_get_lambdas(restored), stale_handle("enet_get_lambdas", "model"), fixed = TRUE)
})
