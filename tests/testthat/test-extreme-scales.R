# Finite data at either end of the double range: a plain design, response or
# penalty operator times 1e-300, 1e-160, 1e160 or 1e300. Every routine of
# these families either answers with finite numbers only, or refuses in a
# sentence naming itself and what it cannot scale, and leaves the data as they
# were.

set.seed(41)
n <- 24L
p <- 6L
X0 <- matrix(rnorm(n * p), n)
y0 <- drop(X0[, 1:2] %*% c(2, -1)) + rnorm(n)
# One layer of dummies per column of X, as the group and Tikhonov nets need.
D0 <- matrix(rnorm(n * p), n)
scales <- c(1e-300, 1e-160, 1e160, 1e300)
# X or y at each scale, then both at the ends together, then an X at one end
# with a y of ordinary scale the other way, whose coefficients in their units
# are beyond the largest double (or below the smallest).
scalings <- c(lapply(scales, function(s) c(x = s, y = 1)), lapply(scales, function(s) c(x = 1, y = s)),
              list(c(x = 1e-300, y = 1e300), c(x = 1e300, y = 1e-300), c(x = 1e-300, y = 1e-300),
                   c(x = 1e300, y = 1e300), c(x = 1e-300, y = 1e13), c(x = 1e300, y = 1e-13)))

# "finite" when every number of call()'s answer is finite, "not finite" when
# one is NA, NaN or infinite, or the message of its refusal.
outcome <- function(call) {
  tryCatch({
    numbers <- unlist(call(), use.names = FALSE)
    if (is.numeric(numbers) && !all(is.finite(numbers))) "not finite" else "finite"
  }, error = function(e) conditionMessage(e))
}

# words: NA where call() must answer with finite numbers; a sentence its
# refusal must hold after "<routine>: "; NULL where either will do. A refusal
# keeps the data (an answer may hold them scaled, as long as its object lives).
expect_sound <- function(call, routine, state, label, words = NULL) {
  before <- unserialize(serialize(state(), NULL))
  got <- outcome(call)
  if (identical(got, "not finite")) {
    return(expect_false(TRUE, label = paste(label, "answers with NA, NaN or an infinity")))
  }
  if (identical(got, "finite")) {
    expect_true(is.null(words) || is.na(words), label = paste(label, "answers instead of refusing with:", words))
    return(invisible())
  }
  expect_true(startsWith(got, paste0(routine, ": ")), label = paste(label, got))
  if (!is.null(words)) {
    expect_false(is.na(words), label = paste(label, "refuses:", got))
    expect_true(grepl(to_10_digits(words), to_10_digits(got), fixed = TRUE),
                label = paste(label, "refuses with", got, "instead of", words))
  }
  expect_identical(state(), before, label = paste(label, "keeps its data"))
}

# The refusals of data whose scale a routine cannot form, with the scale
# they show: y0 times sy, column 1 of X0 times sx.
y_overflows <- function(next_step, sy) {
  with_scale(paste0("y has finite entries, but its scale overflows (a sum over y exceeds the largest double): ",
                    "rescale y before ", next_step, "."), scale_rms(y0 * sy))
}
y_underflows <- function(next_step, centred, sy) {
  sum_of <- if (centred) "is not constant, but its scale underflows (the sum of squares of its deviations from its mean"
            else "is not zero, but its scale underflows (the sum of its squares"
  with_scale(paste0("y ", sum_of, " is below the smallest normal double): multiply y by a power of ten before ",
                    next_step, "."), scale_rms(y0 * sy))
}
x_overflows <- function(next_step, sx) {
  with_scale(paste0("column 1 of X has finite entries, but its scale overflows (a sum over the column exceeds the ",
                    "largest double): rescale the column before ", next_step, "."), scale_norm(X0[, 1] * sx))
}

# Every number a solver's routines report after a few steps; the warnings
# about columns dropped at 1e-300 go unprinted.
solver_answers <- function(create, cls) {
  utils::capture.output(h <- create(), type = "message")
  utils::capture.output(tsolver_execute_step(h, 3L, TRUE), type = "message")
  answers <- list(tsolver_get_beta_path(h), tsolver_get_beta(h, -1L), tsolver_get_intercept(h, -1L),
                  tsolver_get_residuals(h), tsolver_get_rss(h), tsolver_get_r2(h), tsolver_get_dof(h),
                  tsolver_get_cp(h), tsolver_get_cp_with_sigma(h, 1), tsolver_get_memory_bytes(h))
  family <- list(lars = list(tsolver_get_lambda),
                 cd = list(tsolver_cd_get_lambda, tsolver_cd_get_record_gaps, tsolver_cd_get_record_kkt_violations,
                           function(h) tsolver_cd_get_kkt_violation(h, NaN)))[[cls$family]]
  # The augmented-copy nets record no lambda path of their own.
  if (isTRUE(cls$copies)) family <- list()
  c(answers, lapply(family, function(f) f(h)))
}

# What a solver class must do with X times sx and y times sy: a class that
# checks X (every one but the nets on augmented copies, which take X as it is
# here) refuses an overflowing column first; then y is refused where its sum
# of squares about the solver's centre overflows, or underflows. The
# gradient pursuits, which cannot step on the first of these whatever their
# options, refuse it before anything else.
solver_words <- function(cls, sx, sy) {
  next_step <- "constructing the solver"
  if (sy > 1e100 && cls$label %in% c("TGP", "TACGP")) return(y_overflows(next_step, sy))
  if (sx > 1e100 && !isTRUE(cls$copies)) return(x_overflows(next_step, sx))
  if (sy > 1e100) return(y_overflows(next_step, sy))
  if (sy < 1e-100) return(y_underflows(next_step, class_model(cls)$centred, sy))
  NA
}

test_that("every solver class answers with finite numbers, or refuses by name, at either end of the range", {
  for (kind in names(solver_classes)) {
    cls <- solver_classes[[kind]]
    for (s in scalings) {
      X <- X0 * s[["x"]]
      y <- y0 * s[["y"]]
      D <- D0 + 0
      label <- sprintf("%s, X times %g, y times %g", kind, s[["x"]], s[["y"]])
      expect_sound(function() solver_answers(function() cls$create(X, D, y, class_options(cls)), cls),
                   sprintf("tsolver_%s_create", kind), function() list(X, D, y), label,
                   solver_words(cls, s[["x"]], s[["y"]]))
    }
  }
})

# A constant y (a zero one where the class fits no intercept) is fitted
# exactly from the start: no step can be taken, every RSS is 0, and with it
# Cp = RSS / sigma2 - n + 2 dof is 2 dof - n for every noise variance sigma2.
test_that("a path that fits y exactly has Cp 2 dof - n, estimated or given its variance", {
  for (kind in names(solver_classes)) {
    cls <- solver_classes[[kind]]
    y <- if (class_model(cls)$centred) rep(2.5, n) else numeric(n)
    h <- cls$create(X0 + 0, D0 + 0, y, class_options(cls))
    tsolver_execute_step(h, 3L, TRUE)
    exact <- 2 * tsolver_get_dof(h) - n
    expect_identical(tsolver_get_num_steps(h), 0L, label = kind)
    expect_identical(tsolver_get_rss(h), 0, label = kind)
    expect_identical(tsolver_get_cp(h), exact, label = kind)
    expect_identical(tsolver_get_cp_with_sigma(h, 0.3), exact, label = kind)
  }
})

test_that("the ridge regression, its mapped form and K from Gamma answer with finite numbers, or refuse", {
  for (s in scales) {
    X <- X0 * s
    y <- y0 * s
    file <- mapped_file(X0 * s)
    bytes <- function() file_bytes(file$path)
    # Only X's columns are squared: the solve is linear in y.
    x_words <- if (s > 1e100) x_overflows("solving the ridge regression", s) else NA
    cases <- list(
      list("ridge_solve", function() ridge_solve(X, y0, 1, 1L), function() list(X, y0), x_words),
      list("ridge_solve", function() ridge_solve(X0, y, 1, 1L), function() list(X0, y), NA),
      list("ridge_solve", function() ridge_solve(X, y0, 0, 1L), function() list(X, y0), x_words),
      list("ridge_solve_mmap", function() ridge_solve_mmap(file$handle, y0, 1, 1L), bytes, x_words),
      list("zelk_tikhonov_gamma_to_k", function() zelk_tikhonov_gamma_to_k(diff(diag(p)) * s), function() s, NULL)
    )
    for (case in cases) expect_sound(case[[2]], case[[1]], case[[3]], paste(case[[1]], "at", s), case[[4]])
  }
})

# The learning methods, each with what it must do with X times sx and y times
# sy: NA (answer with finite numbers) or the words of its refusal. The sum of
# squares of a y times 1e-160 is below the smallest normal double, and of one
# times 1e-300 it is 0. The elastic nets read an X that small in its own
# units; the ridge cross-validation, which scales its columns from their sums
# of squares, refuses one at 1e-300 as one whose scale underflows.
x_underflows <- "X is not constant, but its scale underflows"
fits_enet <- function(raw, grid) {
  function(X, y) {
    m <- enet_create(raw, 1L)
    if (grid) enet_fit_grid(m, X, y, c(1, 0.1, 0.01), 0.5, TRUE, TRUE, TRUE, 1000L, 1e-4)
    else enet_fit(m, X, y, 0.5, 20L, 0, TRUE, TRUE, TRUE, 1000L, 1e-4)
    list(enet_get_coef(m), enet_get_intercepts(m), enet_get_lambdas(m), enet_get_dev_ratio(m), enet_predict(m, X))
  }
}
fits_enet_cv <- function(raw) {
  function(X, y) {
    m <- enet_cv_create(raw, 1L)
    enet_cv_fit(m, X, y, 1, 4L, 20L, 0, 1L, TRUE, TRUE, 1000L, 1e-4)
    list(enet_cv_min(m), enet_cv_1se(m), enet_cv_get_lambdas(m), enet_cv_get_cv_errors(m), enet_cv_get_cv_std(m))
  }
}
fits_ridge_cv <- function(kernel) {
  function(X, y) {
    m <- ridge_cv_create(kernel, 1L)
    ridge_cv_fit(m, X, y, 4L, 20L, 1e4, 1L)
    list(ridge_cv_min(m), ridge_cv_1se(m), ridge_cv_get_lambdas(m), ridge_cv_get_cv_errors(m), ridge_cv_get_cv_std(m))
  }
}
fits_pca <- function(center, scale) {
  function(X, y) {
    h <- pca_create(X, 2L, center, scale, 1L)
    c(pca_fit(h), list(pca_transform(h, X0), pca_get_means(h), pca_get_norms(h)))
  }
}
scales_columns <- function(create, fit_transform, inverse, centers, scales) {
  function(X, y) {
    scaler <- create()
    fit_transform(scaler, X, 1e-10)
    transformed <- X + 0
    inverse(scaler, X)
    list(transformed, X + 0, centers(scaler), scales(scaler))
  }
}
zscore <- function(center) {
  scales_columns(function() zscore_scaler_create(center, TRUE, 1L), zscore_scaler_fit_transform_inplace,
                 zscore_scaler_inverse_transform_inplace, zscore_scaler_get_centers, zscore_scaler_get_scales)
}
lpnorm <- function(norm, center) {
  scales_columns(function() lpnorm_scaler_create(norm, center, TRUE, 1L), lpnorm_scaler_fit_transform_inplace,
                 lpnorm_scaler_inverse_transform_inplace, lpnorm_scaler_get_centers, lpnorm_scaler_get_scales)
}
# What a fit that squares X's columns about their means, then y about its
# mean, says at either end: `y_next` and `x_next` name the work in its
# refusals, and `small(sx, sy)` what it makes of an X at the smaller scales.
squares_both <- function(y_next, x_next, small) {
  function(sx, sy) {
    if (sx > 1e100) return(x_overflows(x_next, sx))
    if (sy > 1e100) return(y_overflows(y_next, sy))
    if (sy < 1e-100) return(y_underflows(y_next, TRUE, sy))
    if (sx < 1) small(sx, sy) else NA
  }
}
# The elastic nets give coefficients in the units of X and y: where those of
# X0 and y0 (about 2) times sy / sx exceed the largest double, no answer
# holds them.
coefficient_overflows <- function(sx, sy) {
  if (sy / sx > 1e300) "of X overflows in the units of X and y (its value on the fit's scale times y's scale" else NA
}
enet_words <- squares_both("fitting the elastic net", "fitting the elastic net", coefficient_overflows)
enet_cv_words <- squares_both("fitting the elastic net", "fitting the cross-validation", coefficient_overflows)
# A column times 1e-160 still scales to unit norm over the folds; times
# 1e-300 its sum of squares is 0, and so is every inner product with y.
ridge_cv_words <- squares_both("fitting the cross-validation", "fitting the cross-validation",
                               function(sx, sy) x_underflows)
# Routines of X alone, refusing a column whose squares overflow.
x_words <- function(next_step) function(sx, sy) if (sx > 1e100) x_overflows(next_step, sx) else NA
learning_rows <- list(
  list("enet_fit", fits_enet(FALSE, FALSE), enet_words),
  list("enet_fit", fits_enet(TRUE, FALSE), enet_words),
  list("enet_fit_grid", fits_enet(FALSE, TRUE), enet_words),
  list("enet_fit_grid", fits_enet(TRUE, TRUE), enet_words),
  list("enet_cv_fit", fits_enet_cv(FALSE), enet_cv_words),
  list("enet_cv_fit", fits_enet_cv(TRUE), enet_cv_words),
  list("ridge_cv_fit", fits_ridge_cv(FALSE), ridge_cv_words),
  list("ridge_cv_fit", fits_ridge_cv(TRUE), ridge_cv_words),
  # Scaling measures the columns without squaring them.
  list("pca_create", fits_pca(TRUE, TRUE), function(sx, sy) NA),
  list("pca_create", fits_pca(TRUE, FALSE), x_words("creating the PCA")),
  list("pca_create", fits_pca(FALSE, FALSE), x_words("creating the PCA")),
  list("svd_compute", function(X, y) svd_compute(X, 2L, 10000L, 1024L, 1L), function(sx, sy) NA),
  # Wider than twice its height: the Gram route, whose X X^T overflows.
  list("svd_compute", function(X, y) svd_compute(t(X), 2L, 10000L, 1024L, 1L),
       function(sx, sy) if (sx > 1e100) "Eigendecomposition failed." else NA),
  list("svd_compute", function(X, y) svd_compute(X[rep(seq_len(n), 10), rep(seq_len(p), 4)], 2L, 5L, 1024L, 1L),
       function(sx, sy) NA),
  list("zscore_scaler_fit_transform_inplace", zscore(TRUE), x_words("fitting the scaler")),
  list("zscore_scaler_fit_transform_inplace", zscore(FALSE), x_words("fitting the scaler")),
  list("lpnorm_scaler_fit_transform_inplace", lpnorm(1, TRUE), function(sx, sy) NA),
  list("lpnorm_scaler_fit_transform_inplace", lpnorm(2, FALSE), x_words("fitting the scaler")),
  list("rcpp_normalize_design", function(X, y) rcpp_normalize_design(X, y, "L2", 1e-10, 1L),
       function(sx, sy) {
         if (sx > 1e100) x_overflows("constructing the selector", sx)
         else if (sx < 1e-200) {
           # Its plain sum of squares underflows to 0; the refusal shows its norm.
           column <- X0[, 1] * sx
           paste0("column 1 of X is not constant, but its scale is below eps (centered L2 norm ",
                  formatC(scale_norm(column - mean(column)), digits = 6, format = "g"), " < eps 1e-10)")
         }
         else if (sx < 1) "eps must be at most the centered L2 norm of every column of X that is not constant" else NA
       }),
  # Its notice that the columns are not of unit norm goes unprinted.
  list("rcpp_normalize_design", function(X, y) {
    utils::capture.output(normalized <- rcpp_normalize_design(X, y, "NONE", 1e-10, 1L), type = "message")
    normalized
  },
       function(sx, sy) if (sx < 1) "eps must be at most the L2 norm of every column of X that is not all zero" else NA),
  list("rcpp_compute_fdp_dense", function(X, y) list(rcpp_compute_fdp_dense(y, X[, 1], 0),
                                                     rcpp_compute_tpp_dense(y, X[, 1], 0)),
       function(sx, sy) NA)
)

test_that("the learning methods answer with finite numbers, or refuse by name, at either end of the range", {
  for (row in learning_rows) {
    for (s in scalings) {
      X <- X0 * s[["x"]]
      y <- y0 * s[["y"]]
      label <- sprintf("%s, X times %g, y times %g", row[[1]], s[["x"]], s[["y"]])
      expect_sound(function() row[[2]](X, y), row[[1]], function() list(X, y), label, row[[3]](s[["x"]], s[["y"]]))
    }
  }
})

# Held-out errors are on y's squared scale, and the squares of their spread
# over the folds on its fourth power, beyond the largest double from y times
# about 1e77 on. The elastic net fits a y of other units in units of its own,
# so its errors and their standard errors are c^2 times those of y and its
# penalties c times, to rounding; the ridge grid is in the unit of y's root
# mean square, the same for y times c, with errors c^2 times those of y.
test_that("cross-validated errors of y times 1e100 have finite standard errors, c^2 times those of y", {
  for (raw in c(FALSE, TRUE)) {
    fits <- lapply(c(1, 1e100), function(c) {
      m <- enet_cv_create(raw, 1L)
      enet_cv_fit(m, X0, y0 * c, 1, 4L, 20L, 0, 1L, TRUE, TRUE, 1000L, 1e-8)
      list(lambdas = enet_cv_get_lambdas(m), errors = enet_cv_get_cv_errors(m), std = enet_cv_get_cv_std(m),
           index = enet_cv_index_min(m))
    })
    label <- paste("enet_cv_fit, use_raw", raw)
    expect_true(all(is.finite(unlist(fits[[2]]))), label = label)
    expect_equal(fits[[2]]$lambdas, 1e100 * fits[[1]]$lambdas, tolerance = 1e-10, label = label)
    expect_equal(fits[[2]]$errors, 1e200 * fits[[1]]$errors, tolerance = 1e-8, label = label)
    expect_equal(fits[[2]]$std, 1e200 * fits[[1]]$std, tolerance = 1e-8, label = label)
    expect_identical(fits[[2]]$index, fits[[1]]$index, label = label)
  }
  for (kernel in c(FALSE, TRUE)) {
    fits <- lapply(c(1, 1e100), function(c) {
      m <- ridge_cv_create(kernel, 1L)
      ridge_cv_fit(m, X0, y0 * c, 4L, 20L, 1e4, 1L)
      list(lambdas = ridge_cv_get_lambdas(m), errors = ridge_cv_get_cv_errors(m), std = ridge_cv_get_cv_std(m),
           index = ridge_cv_index_min(m))
    })
    label <- paste("ridge_cv_fit, use_kernel", kernel)
    expect_true(all(is.finite(unlist(fits[[2]]))) && all(fits[[2]]$std > 0), label = label)
    expect_equal(fits[[2]]$lambdas, fits[[1]]$lambdas, tolerance = 1e-12, label = label)
    expect_equal(fits[[2]]$errors, 1e200 * fits[[1]]$errors, tolerance = 1e-10, label = label)
    expect_equal(fits[[2]]$std, 1e200 * fits[[1]]$std, tolerance = 1e-10, label = label)
    expect_identical(fits[[2]]$index, fits[[1]]$index, label = label)
  }
})

# Every linkage with every metric it takes: at 1e160 and beyond the squared
# Euclidean distances overflow, which the chain and queue engines refuse in
# words that say so and single linkage answers as long as its heights stay
# finite; the other metrics are free of the rows' scale.
test_that("the clustering answers with finite heights, or refuses by name, at either end of the range", {
  pairs <- rbind(expand.grid(linkage = c(1L, 2L, 3L, 4L), metric = 0:4), data.frame(linkage = 0L, metric = c(0L, 4L)),
                 expand.grid(linkage = 5:6, metric = 0L))
  for (s in scales) {
    X <- X0 * s
    for (i in seq_len(nrow(pairs))) {
      linkage <- pairs$linkage[i]
      metric <- pairs$metric[i]
      words <- if (s > 1e100 && metric == 0L && linkage != 3L) "overflow" else NA
      expect_sound(function() rcpp_agglomerative_cluster(X, linkage, metric, FALSE, FALSE, 1L),
                   "rcpp_agglomerative_cluster", function() X,
                   sprintf("linkage %d, metric %d at %g", linkage, metric, s), words)
    }
  }
})

test_that("the biobank driver and the gradient-pursuit selections answer without NaN, or refuse, at either end", {
  for (s in scales) {
    for (target in c("X", "y")) {
      X <- if (target == "X") X0 * s else X0 + 0
      y <- if (target == "y") y0 * s else y0 + 0
      label <- sprintf("%s times %g", target, s)
      expect_sound(function() zelk_biobank_screening_screen_phenotype(
        zelk_biobank_screening_1d_create(X, y, list(), list(), list(K = 4L), 1L, FALSE)),
        "zelk_biobank_screening_1d_create", function() list(X, y), paste("biobank", label))
      for (solver in c("TGP", "TACGP")) {
        expect_sound(function() {
          h <- zelk_selector_create(X, y, 0.2, list(K = 4L, solver = solver), 1L, FALSE)
          zelk_selector_select(h)
          zelk_selector_get_phi_mat(h)
        }, "zelk_selector_create", function() list(X, y), paste(solver, "selection", label))
      }
    }
  }
})
