# A value refused after its list is parsed (where the selectors see settings
# together or against X) is refused as the parsers refuse one: the routine,
# the list and the key (or the argument), what the value must be, and the
# caller's value after "Got:". Each row: the routine, what the refusal names,
# the call that gives the hostile value, and the value as the refusal shows it.

set.seed(23)
n <- 12L
p <- 4L
X <- matrix(rnorm(n * p), n, p)
y <- drop(X[, 1:2] %*% c(2, -1)) + rnorm(n)
D <- matrix(rnorm(n * p), n, p)
K_I <- diag(p)

tik <- function(X, ...) zelk_tikhonov_create(X, y, 0.1, list(tikhonov_K = K_I, ...), list(K = 4), 1L, FALSE)
gvs <- function(X, ...) zelk_gvs_create(X, y, 0.1, list(...), list(K = 4), 1L, FALSE)
biobank <- function(X, ...) zelk_biobank_screening_1d_create(X, y, list(...), list(), list(K = 4), 1L, FALSE)

endings <- list(
  list("zelk_selector_create", "control key \"K\"",
       function(X) zelk_selector_create(X, y, 0.1, list(K = 1), 1L, FALSE), "1"),
  list("zelk_selector_create", "control key \"max_dummy_multiplier\"",
       function(X) zelk_selector_create(X, y, 0.1, list(K = 4, max_dummy_multiplier = 0), 1L, FALSE), "0"),
  list("zelk_selector_create", "control key \"rho_afs\"",
       function(X) zelk_selector_create(X, y, 0.1, list(K = 4, solver = "TAFS", rho_afs = 0), 1L, FALSE), "0"),
  list("zelk_selector_create", "control key \"lambda2\"",
       function(X) zelk_selector_create(X, y, 0.1, list(K = 4, lambda2 = -1), 1L, FALSE), "-1"),
  list("zelk_da_create", "control key \"opt_threshold\"",
       function(X) zelk_da_create(X, y, 0.1, list(), list(K = 4, opt_threshold = Inf), 1L, FALSE), "Inf"),
  list("zelk_da_create", "da_control key \"rho_thr_DA\"",
       function(X) zelk_da_create(X, y, 0.1, list(rho_thr_DA = 1e300), list(K = 4), 1L, FALSE), "1e+300"),
  list("zelk_da_create", "da_control key \"prior_groups\" level 1 entry 2",
       function(X) zelk_da_create(X, y, 0.1, list(prior_groups = list(c(0, -1, 1, 1))), list(K = 4), 1L, FALSE),
       "-1"),
  list("zelk_screening_create", "control key \"K\"",
       function(X) zelk_screening_create(X, y, list(), list(K = 1), 1L, FALSE), "1"),
  list("zelk_gvs_create", "gvs_control key \"corr_max\"", function(X) gvs(X, corr_max = -1), "-1"),
  list("zelk_gvs_create", "gvs_control key \"groups\" length", function(X) gvs(X, groups = c(1, 2)), "2"),
  list("zelk_gvs_create", "gvs_control key \"cv_n_folds\"",
       function(X) gvs(X, lambda_2 = -1, cv_n_folds = 13L), "13"),
  list("zelk_gvs_create", "gvs_control key \"lambda2_method\"",
       function(X) gvs(X, lambda_2 = -1, lambda2_method = "CV_MIN_IEN_CCD"), "\"CV_MIN_IEN_CCD\""),
  list("zelk_tikhonov_create", "tikhonov_control key \"pilot_K\"", function(X) tik(X, pilot_K = 1), "1"),
  list("zelk_tikhonov_create", "tikhonov_control key \"pilot_T\"", function(X) tik(X, pilot_T = 0), "0"),
  list("zelk_tikhonov_create", "tikhonov_control key \"pilot_L_multiplier\"",
       function(X) tik(X, pilot_L_multiplier = 11), "11"),
  list("zelk_tikhonov_create", "tikhonov_control key \"pilot_grid\" entry 2",
       function(X) tik(X, pilot_grid = c(0, NA)), "NA"),
  list("zelk_tikhonov_create", "tikhonov_control key \"pilot_grid\" entry 3",
       function(X) tik(X, pilot_grid = c(0, 1, 1e300)), "1e+300"),
  list("zelk_tikhonov_create", "tikhonov_control key \"lambda_2\"", function(X) tik(X, lambda_2 = 1e300), "1e+300"),
  list("zelk_tikhonov_create", "tikhonov_control key \"corr_max\"",
       function(X) tik(X, lambda_2 = 1, cluster_dummies = TRUE, corr_max = 2), "2"),
  list("zelk_tikhonov_create", "tikhonov_control key \"prior_groups\" length",
       function(X) tik(X, prior_groups = c(1, 1, 2)), "3"),
  list("zelk_tikhonov_lambda2_power_rule_impl", "lambda2_grid entry 2",
       function(X) zelk_tikhonov_lambda2_power_rule_impl(X, y, 0.1, list(tikhonov_K = K_I), list(K = 4), 1L,
                                                         c(0.1, 1e300), 1, FALSE), "1e+300"),
  list("zelk_biobank_screening_1d_create", "biobank_control key \"target_FDR_zelk\"",
       function(X) biobank(X, target_FDR_zelk = 2), "2"),
  list("zelk_biobank_screening_1d_create", "biobank_control key \"lower_bound_FDR\"",
       function(X) biobank(X, lower_bound_FDR = 0.9), "0.9 and 0.15"),
  list("zelk_spca_select", "control key \"K\"", function(X) zelk_spca_select(X, 1L, 0.1, list(K = 1), 1L, FALSE), "1"),
  list("zelk_spca_select", "control key \"lambda2_ridge_loadings\"",
       function(X) zelk_spca_select(X, 1L, 0.1, list(lambda2_ridge_loadings = -1), 1L, FALSE), "-1"),
  # A floor on the columns' scale above a column that is not constant: the
  # setting is refused, whichever selector or routine reads it.
  list("zelk_selector_create", "control key \"tol\"",
       function(X) zelk_selector_create(X, y, 0.1, list(K = 4, tol = 1e300), 1L, FALSE), "1e+300"),
  list("zelk_selector_create", "control key \"tol\"",
       function(X) zelk_selector_create(X, y, 0.1, list(K = 4, tol = 1e300, scaling_mode = "NONE"), 1L, FALSE),
       "1e+300"),
  list("zelk_da_create", "control key \"tol\"",
       function(X) zelk_da_create(X, y, 0.1, list(), list(K = 4, tol = 1e300), 1L, FALSE), "1e+300"),
  list("zelk_gvs_create", "control key \"tol\"",
       function(X) zelk_gvs_create(X, y, 0.1, list(lambda_2 = 1), list(K = 4, tol = 1e300), 1L, FALSE), "1e+300"),
  list("zelk_tikhonov_create", "control key \"tol\"",
       function(X) zelk_tikhonov_create(X, y, 0.1, list(tikhonov_K = K_I, lambda_2 = 1), list(K = 4, tol = 1e300),
                                        1L, FALSE), "1e+300"),
  list("zelk_screening_create", "control key \"tol\"",
       function(X) zelk_screening_create(X, y, list(), list(K = 4, tol = 1e300), 1L, FALSE), "1e+300"),
  list("zelk_biobank_screening_1d_create", "control key \"tol\"",
       function(X) zelk_biobank_screening_1d_create(X, y, list(), list(), list(K = 4, tol = 1e300), 1L, FALSE),
       "1e+300"),
  list("rcpp_normalize_design", "eps", function(X) rcpp_normalize_design(X, y, "ZSCORE", 1e300, 1L), "1e+300"),
  # The default floor above a column in small units.
  list("zelk_selector_create", "control key \"tol\"",
       function(X) zelk_selector_create(X %*% diag(c(1, 1e-9, 1, 1)), y, 0.1, list(K = 4), 1L, FALSE), "1e-6"),
  # The solver works on copies of its own: it scales them in place.
  list("tsolver_get_beta", "step", function(X) tsolver_get_beta(tsolver_lars_create(X + 0, D + 0, y + 0, list()), 1L),
       "1")
)

test_that("a value refused after parsing names its routine, list and key, and ends with the value given", {
  for (case in endings) {
    X_case <- X + 0
    refusal <- tryCatch({ case[[3]](X_case); "no refusal" }, error = conditionMessage)
    label <- paste(case[[1]], case[[2]], "=", case[[4]])
    expect_identical(
      list(begins = startsWith(refusal, paste0(case[[1]], ": ", case[[2]], " ")),
           ends = endsWith(refusal, paste0(". Got: ", case[[4]], ".")), X = X_case),
      list(begins = TRUE, ends = TRUE, X = X), label = paste(label, "->", refusal))
  }
})

# A matrix or vector whose shape a routine cannot use, alone or beside X, is
# refused naming the routine and the argument, what its shape must be, and
# the shape given after "Got:", whichever layer finds it; and the caller's X
# stays as it was. Each row: the routine, the argument's words, the call (given
# a copy of X) and the shape as the refusal shows it.
shape_endings <- list(
  list("lpnorm_scaler_fit", "X must have at least one row and one column",
       function(X) lpnorm_scaler_fit(lpnorm_scaler_create(2, TRUE, TRUE, 1L), matrix(0, 0, 0), 0), "0 x 0"),
  list("zscore_scaler_fit_transform_inplace", "X must have at least one row and one column",
       function(X) zscore_scaler_fit_transform_inplace(zscore_scaler_create(TRUE, TRUE, 1L), X[, 0, drop = FALSE], 0),
       "12 x 0"),
  list("pca_create", "X must have at least one row and one column",
       function(X) pca_create(X[0, , drop = FALSE], 1L, TRUE, TRUE, 1L), "0 x 4"),
  list("pca_create", "X must have at least 2 rows", function(X) pca_create(X[1, , drop = FALSE], 1L, TRUE, TRUE, 1L),
       "1"),
  list("svd_compute", "X must have at least one row and one column",
       function(X) svd_compute(matrix(0, 0, 0), 1L, 1e4, 1024, 1L), "0 x 0"),
  list("zelk_spca_select", "X must have at least one row and one column",
       function(X) zelk_spca_select(X[, 0, drop = FALSE], 1L, 0.1, list(), 1L, FALSE), "12 x 0"),
  list("enet_fit", "X must have at least one row and one column",
       function(X) enet_fit(enet_create(FALSE, 1L), X[, 0, drop = FALSE], y, 0.5, 10L, -1, TRUE, TRUE, FALSE, 1000L,
                            1e-7), "12 x 0"),
  list("enet_cv_fit", "X must have at least 2 rows",
       function(X) enet_cv_fit(enet_cv_create(FALSE, 1L), X[1, , drop = FALSE], y[1], 0.5, 2L, 10L, -1, 1, TRUE, TRUE,
                               1000L, 1e-7), "1"),
  list("ridge_cv_fit", "X must have at least one row and one column",
       function(X) ridge_cv_fit(ridge_cv_create(FALSE, 1L), X[, 0, drop = FALSE], y, 3L, 10L, 100, 1), "12 x 0"),
  list("enet_predict", "X_new must have 4 columns, as many as the model was fitted on",
       function(X) {
         m <- enet_create(FALSE, 1L)
         enet_fit(m, X, y, 0.5, 10L, -1, TRUE, TRUE, FALSE, 1000L, 1e-7)
         enet_predict(m, X[, 1:3])
       }, "3"),
  # Solvers take y and D beside X: the solver's copies of its own.
  list("tsolver_omp_create", "y must have one entry per row of X (n = 12)",
       function(X) tsolver_omp_create(X + 0, D + 0, y[-1], list()), "11"),
  list("tsolver_tcdlasso_mmap_create", "D must have one row per row of X (n = 12)",
       function(X) {
         path <- withr::local_tempfile(fileext = ".bin")
         convert_to_memory_mapped_matrix(X, path)
         tsolver_tcdlasso_mmap_create(mmap_matrix_create(path, 12L, 4L, 1L), D[-1, ] + 0, y, list())
       }, "11"),
  list("tsolver_tienet_create", "groups length must equal p = 4",
       function(X) tsolver_tienet_create(X + 0, D + 0, y, c(1, 1, 2), list()), "3"),
  list("zelk_tikhonov_create", "tikhonov_control key \"tikhonov_K\" must be p x p, with p = 4 the columns of X",
       function(X) zelk_tikhonov_create(X, y, 0.1, list(tikhonov_K = diag(3)), list(K = 4), 1L, FALSE), "3 x 3"),
  list("zelk_gvs_create", "X must have at least 2 columns for the selector to cluster them",
       function(X) zelk_gvs_create(X[, 1, drop = FALSE], y, 0.1, list(), list(K = 4), 1L, FALSE), "1"),
  list("rcpp_cut_tree", "linkage_matrix must have 4 columns",
       function(X) rcpp_cut_tree(matrix(0, 0, 3), 1L, 1L), "3")
)

test_that("a shape a routine cannot use names the routine and the argument, and ends with the shape given", {
  for (case in shape_endings) {
    X_case <- X + 0
    refusal <- tryCatch({ case[[3]](X_case); "no refusal" }, error = conditionMessage)
    expect_identical(
      list(begins = startsWith(refusal, paste0(case[[1]], ": ", case[[2]])),
           ends = endsWith(refusal, paste0(". Got: ", case[[4]], ".")), X = X_case),
      list(begins = TRUE, ends = TRUE, X = X), label = paste(case[[1]], case[[2]], "->", refusal))
  }
})
