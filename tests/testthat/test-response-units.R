# A selection does not depend on the units of y. Every selector family, under
# its default and under each of its ways of choosing lambda_2 (the
# cross-validations by their minimum and by the 1-SE rule, the pilot, the power
# rule, a fixed value), selects the same predictors, after the same T-loop,
# for y at scales from 1e-300 to 1e300; and a chosen lambda_2, which weighs
# ||b||^2 against ||y - Xb||^2 and is therefore free of y's units, is the same
# number at all of them.

# Blocks of `width` columns sharing a factor; the response carries one column
# of three of the blocks, over noise of sd 1.5.
unit_blocks <- function(n, blocks, width, rho, seed) {
  set.seed(seed)
  X <- do.call(cbind, lapply(seq_len(blocks), function(b) {
    f <- rnorm(n)
    sapply(seq_len(width), function(j) sqrt(rho) * f + sqrt(1 - rho) * rnorm(n))
  }))
  list(X = X, y = drop(X[, c(1, 2 * width + 1, 4 * width + 2)] %*% c(1, -1, 1)) + 1.5 * rnorm(n))
}

units_quick <- list(K = 10, max_dummy_multiplier = 2, lloop_strategy = "SKIPL")
units_screen <- list(K = 10, lloop_strategy = "SEEDED")
units_cv <- list(cv_n_lambda = 40, cv_n_lambda2 = 8, cv_n_lambda1 = 10, cv_n_folds = 5)

# Each case runs one selection on (X, y) and returns the selected predictors,
# the lambda_2 used (NULL where the selector has none) and, where the selector
# has them, T_stop and the FDP estimates of its T-loop.
t_loop <- function(h) list(T_stop = zelk_selector_get_t_stop(h), fdp_hat = zelk_selector_get_fdp_hat_mat(h))
gvs_case <- function(gvs) function(X, y) {
  h <- zelk_gvs_create(X + 0, y, 0.2, modifyList(units_cv, gvs), units_quick, 3L, FALSE)
  zelk_gvs_select(h)
  c(list(selected = zelk_gvs_get_selected_indices(h), lambda2 = zelk_gvs_get_lambda2_used(h)), t_loop(h))
}
tikhonov_case <- function(tik) function(X, y) {
  tik <- modifyList(c(list(tikhonov_K = diag(ncol(X))), units_cv), tik)
  h <- zelk_tikhonov_create(X + 0, y, 0.2, tik, units_quick, 3L, FALSE)
  zelk_tikhonov_select(h)
  c(list(selected = zelk_selector_get_selected_indices(h), lambda2 = zelk_tikhonov_get_lambda2_used(h)), t_loop(h))
}
core_case <- function(control) function(X, y) {
  h <- zelk_selector_create(X + 0, y, 0.2, modifyList(units_quick, control), 3L, FALSE)
  zelk_selector_select(h)
  c(list(selected = zelk_selector_get_selected_indices(h)), t_loop(h))
}

unit_cases <- list(
  core = core_case(list()),
  `core, coordinate descent` = core_case(list(solver = "TCDLASSO")),
  `core, pursuit` = core_case(list(solver = "TOMP")),
  `core, z-scores` = core_case(list(scaling_mode = "ZSCORE")),
  `dependency-aware` = function(X, y) {
    h <- zelk_da_create(X + 0, y, 0.2, list(), units_quick, 3L, FALSE)
    zelk_da_select(h)
    c(list(selected = zelk_selector_get_selected_indices(zelk_da_to_base_ptr(h))), t_loop(zelk_da_to_base_ptr(h)))
  },
  screening = function(X, y) {
    h <- zelk_screening_create(X + 0, y, list(use_bootstrap_CI = TRUE, R_boot = 200), units_screen, 3L, FALSE)
    zelk_screening_select(h)
    list(selected = zelk_screening_get_selected_indices(h), fdp_hat = zelk_screening_get_estimated_fdr(h))
  },
  biobank = function(X, y) {
    r <- zelk_biobank_screening_screen_phenotype(zelk_biobank_screening_1d_create(
      X + 0, y, list(lower_bound_FDR = 0, upper_bound_FDR = 0.3), list(), units_screen, 3L, FALSE))
    list(selected = r$selected_indices, fdp_hat = r$estimated_FDR)
  },
  `grouped, default` = gvs_case(list()),
  `grouped, CV_MIN_CCD` = gvs_case(list(lambda2_method = "CV_MIN_CCD")),
  `grouped, CV_1SE_SVD` = gvs_case(list(lambda2_method = "CV_1SE_SVD")),
  `grouped, CV_MIN_SVD` = gvs_case(list(lambda2_method = "CV_MIN_SVD")),
  `grouped, CV_1SE_SVD under z-scores` = function(X, y) {
    h <- zelk_gvs_create(X + 0, y, 0.2, modifyList(units_cv, list(lambda2_method = "CV_1SE_SVD")),
                         c(units_quick, scaling_mode = "ZSCORE"), 3L, FALSE)
    zelk_gvs_select(h)
    list(selected = zelk_gvs_get_selected_indices(h), lambda2 = zelk_gvs_get_lambda2_used(h))
  },
  `grouped, CV_1SE_IEN_CCD` = gvs_case(list(gvs_type = "IEN")),
  `grouped, CV_MIN_IEN_CCD` = gvs_case(list(gvs_type = "IEN", lambda2_method = "CV_MIN_IEN_CCD")),
  `grouped, CV_1SE_TIK_SVD` = gvs_case(list(gvs_type = "IEN", lambda2_method = "CV_1SE_TIK_SVD")),
  `grouped, CV_MIN_TIK_SVD` = gvs_case(list(gvs_type = "IEN", lambda2_method = "CV_MIN_TIK_SVD")),
  `grouped, fixed` = gvs_case(list(lambda_2 = 0.3)),
  `Tikhonov, pilot` = tikhonov_case(list(pilot_grid = c(0, 1, 10, 100))),
  `Tikhonov, CV_1SE_IEN_CCD` = tikhonov_case(list(lambda2_method = "CV_1SE_IEN_CCD")),
  `Tikhonov, CV_MIN_IEN_CCD` = tikhonov_case(list(lambda2_method = "CV_MIN_IEN_CCD")),
  `Tikhonov, CV_1SE_TIK_SVD` = tikhonov_case(list(lambda2_method = "CV_1SE_TIK_SVD")),
  `Tikhonov, CV_MIN_TIK_SVD` = tikhonov_case(list(lambda2_method = "CV_MIN_TIK_SVD")),
  `Tikhonov, fixed` = tikhonov_case(list(lambda_2 = 2)),
  `Tikhonov, power rule` = function(X, y) {
    r <- zelk_tikhonov_lambda2_power_rule_impl(X + 0, y, 0.2, list(tikhonov_K = diag(ncol(X)), cluster_dummies = FALSE),
                                               units_quick, 3L, c(0, 3, 30), 1, FALSE)
    list(selected = r$selected, lambda2 = r$lambda2)
  }
)

# The units of y, from far below to far above those in which the solvers'
# tolerances were set; 1 is the reference.
units_of_y <- 10^c(-300, -160, -8, -5, -3, 0, 3, 5, 8, 160, 300)

test_that("every selector selects the same, with the same lambda_2, T_stop and FDP estimates, in any units of y", {
  for (seed in 1:2) {
    d <- unit_blocks(60, 6, 4, 0.7, seed)
    for (name in names(unit_cases)) {
      runs <- lapply(units_of_y, function(s) unit_cases[[name]](d$X, s * d$y))
      reference <- runs[[which(units_of_y == 1)]]
      for (k in seq_along(units_of_y)) {
        label <- sprintf("%s, seed %d, y x %g", name, seed, units_of_y[k])
        expect_identical(runs[[k]][c("selected", "T_stop", "fdp_hat")], reference[c("selected", "T_stop", "fdp_hat")],
                         label = label)
        expect_equal(runs[[k]]$lambda2, reference$lambda2, tolerance = 1e-9, label = label)
      }
    }
  }
})

# The solvers stop, and break ties, by absolute tolerances: each must read
# them in the same unit of y at every scale. T_stop and the FDP estimates
# follow the whole T-loop, not only its end.
test_that("a core selection with every solver keeps its selection, T_stop and FDP estimates in any units of y", {
  set.seed(94)
  n <- 60L; p <- 40L
  X <- matrix(rnorm(n * p), n, p)
  y <- drop(X[, c(3, 17, 29)] %*% c(1.5, -1.5, 1.5)) + rnorm(n)
  solvers <- c("KAVRA", "TLASSO", "TENET", "TENET_AUG", "TSTEPWISE", "TSTAGEWISE", "TCDLASSO", "TCDENET",
               "TOMP", "TGP", "TACGP", "TMP", "TNCGMP", "TOOLS", "TAFS")
  for (solver in solvers) {
    runs <- lapply(units_of_y, function(s) {
      h <- zelk_selector_create(X + 0, s * y, 0.2, c(units_quick, solver = solver), 3L, FALSE)
      zelk_selector_select(h)
      list(selected = zelk_selector_get_selected_indices(h), T_stop = zelk_selector_get_t_stop(h),
           fdp_hat = zelk_selector_get_fdp_hat_mat(h), phi = zelk_selector_get_phi_mat(h))
    })
    reference <- runs[[which(units_of_y == 1)]]
    expect_true(length(reference$selected) > 0, label = paste(solver, "selects at y's own scale"))
    for (k in seq_along(units_of_y)) {
      expect_identical(runs[[k]], reference, label = sprintf("%s, y x %g", solver, units_of_y[k]))
    }
  }
})

test_that("the biobank driver screens phenotypes in different units alike, and the sparse PCA any scale of X", {
  d <- unit_blocks(60, 6, 4, 0.7, 5)
  scales <- c(1e-300, 1e-8, 1, 1e8, 1e300)
  results <- zelk_biobank_screening_screen_phenotypes(zelk_biobank_screening_2d_create(
    d$X + 0, sapply(scales, function(s) s * d$y), list(lower_bound_FDR = 0, upper_bound_FDR = 0.3), list(),
    units_screen, 3L, FALSE))
  reference <- results[[which(scales == 1)]]
  expect_true(length(reference$selected_indices) > 0)
  for (k in seq_along(scales)) {
    for (field in c("selected_indices", "estimated_FDR", "method_used")) {
      expect_identical(results[[k]][[field]], reference[[field]],
                       label = sprintf("%s, Y column x %g", field, scales[k]))
    }
  }
  # The components' scores are the responses of the sparse PCA's selections:
  # they carry X's scale. (X itself is refused below a column scale of tol,
  # 1e-6 here, and where its squares overflow.)
  scales <- c(1e-4, 1e-2, 1, 1e8, 1e100)
  spca <- lapply(scales, function(s) {
    zelk_spca_select(s * d$X, 2L, 0.2, list(lambda_2 = 0.1, K = 6L, max_dummy_multiplier = 2L), 3L, FALSE)
  })
  reference <- spca[[which(scales == 1)]]
  for (k in seq_along(scales)) {
    expect_identical(spca[[k]]$active_sets, reference$active_sets, label = sprintf("active sets, X x %g", scales[k]))
  }
})

test_that("the screening selector reports its coefficients in the units of y", {
  d <- unit_blocks(60, 6, 4, 0.7, 7)
  coefficients <- function(s) {
    h <- zelk_screening_create(d$X + 0, s * d$y, list(use_bootstrap_CI = TRUE, R_boot = 200), units_screen, 3L,
                               FALSE)
    zelk_screening_select(h)
    list(beta = zelk_screening_get_beta_mat(h), dummies = zelk_screening_get_dummy_betas(h),
         selected = zelk_screening_get_selected_indices(h))
  }
  reference <- coefficients(1)
  expect_true(any(reference$beta != 0))
  for (s in c(1e-300, 1e-8, 1e8, 1e300)) {
    scaled <- coefficients(s)
    expect_identical(scaled$selected, reference$selected, label = sprintf("selection, y x %g", s))
    expect_equal(scaled$beta / s, reference$beta, tolerance = 1e-12, label = sprintf("coefficients, y x %g", s))
    expect_equal(scaled$dummies / s, reference$dummies, tolerance = 1e-12, label = sprintf("dummies, y x %g", s))
  }
})
