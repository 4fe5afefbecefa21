# A matrix, a handle or a mapped file of the wrong kind is refused in a
# sentence that names the argument and says what to give, and the refusal
# leaves the caller's data and files as they were.

pr <- solver_problem(12L, 4L, 4L, seed = 21L)
X <- pr$X
y <- pr$y
path <- tempfile(fileext = ".bin")
convert_to_memory_mapped_matrix(X, path)
writable <- mmap_matrix_create(path, 12L, 4L, 1L)
read_only <- mmap_matrix_create(path, 12L, 4L, 0L)
file_bytes <- function() readBin(path, "raw", n = 8L * 48L)

test_that("matrices and handles of the wrong kind are refused by name with what to give", {
  Xc <- X + 0
  y_before <- y + 0
  Xi <- matrix(1:48, 12)
  before <- file_bytes()
  fitted <- enet_create(FALSE, 1L)
  enet_fit(fitted, X, y, 0.5, 5L, -1, TRUE, TRUE, TRUE, 1000L, 1e-9)
  coef <- enet_get_coef(fitted)
  scaler <- zscore_scaler_create(TRUE, TRUE, 1L)
  double_matrix <- function(routine, argument, type) {
    sprintf(paste0("%s: %s must be a numeric (double) matrix. Got: a matrix of type %s, which the routine cannot ",
                   "read in place; give storage.mode(%s) <- \"double\" first."), routine, argument, type, argument)
  }
  numeric_matrix <- function(routine, argument, got) {
    sprintf("%s: %s must be a numeric matrix. Got: %s", routine, argument, got)
  }
  numeric_vector <- function(routine, argument, got) {
    sprintf("%s: %s must be a numeric vector. Got: %s", routine, argument, got)
  }
  handle_refused <- function(routine, argument) {
    paste0(routine, ": ", argument, " must be a memory-mapped matrix handle (mmap_matrix_create). Got: an R matrix; ",
           "give it to the routine's form without _mmap.")
  }
  data_frame <- function(argument) sprintf("a data frame; give as.matrix(%s).", argument)
  a_handle <- "a handle; give an R matrix, or the handle to the routine's _mmap form."
  no_dimensions <- function(argument, type = "a double") {
    sprintf("%s vector without dimensions; give matrix(%s, nrow = 1) for one row, or matrix(%s, ncol = 1) for one column.",
            type, argument, argument)
  }
  pca <- pca_create(Xc + 0, 2L, FALSE, FALSE, 1L)
  cases <- list(
    list(function() zelk_selector_create(as.data.frame(Xc), y, 0.1, list(), 1L, FALSE),
         "zelk_selector_create: X must be a numeric matrix. Got: a data frame; give as.matrix(X)."),
    list(function() zelk_selector_create(writable, y, 0.1, list(), 1L, FALSE),
         paste("zelk_selector_create: X must be a numeric matrix. Got: a handle; give an R matrix, or the handle to",
               "the routine's _mmap form.")),
    list(function() zelk_selector_mmap_create(Xc, y, 0.1, list(), 1L, FALSE),
         paste("zelk_selector_mmap_create: X must be a memory-mapped matrix handle (mmap_matrix_create). Got: an R",
               "matrix; give it to the routine's form without _mmap.")),
    list(function() zelk_gvs_mmap_create("file.bin", y, 0.1, list(), list(), 1L, FALSE),
         paste("zelk_gvs_mmap_create: X must be a memory-mapped matrix handle (mmap_matrix_create).",
               "Got: a value of type character.")),
    list(function() zelk_biobank_screening_1d_create(list(Xc), y, list(), list(), list(), 1L, FALSE),
         "zelk_biobank_screening_1d_create: X must be a numeric matrix. Got: a value of type list."),
    list(function() tsolver_lars_create(as.data.frame(Xc), Xc + 0, y, list()),
         "tsolver_lars_create: X must be a numeric matrix. Got: a data frame; give as.matrix(X)."),
    list(function() tsolver_tienet_create(Xc, Xc[, 1], y, rep(1, 4), list()),
         paste("tsolver_tienet_create: D must be a numeric matrix. Got: a double vector without dimensions; give",
               "matrix(D, nrow = 1) for one row, or matrix(D, ncol = 1) for one column.")),
    list(function() tsolver_tlasso_mmap_create(Xc, Xc + 0, y, list()),
         paste("tsolver_tlasso_mmap_create: X must be a memory-mapped matrix handle (mmap_matrix_create). Got: an R",
               "matrix; give it to the routine's form without _mmap.")),
    list(function() enet_predict(fitted, Xc[1, ]),
         paste("enet_predict: X_new must be a numeric matrix. Got: a double vector without dimensions; give",
               "matrix(X_new, nrow = 1) for one row, or matrix(X_new, ncol = 1) for one column.")),
    list(function() enet_fit(fitted, as.data.frame(Xc), y, 0.5, 5L, -1, TRUE, TRUE, TRUE, 1000L, 1e-9),
         numeric_matrix("enet_fit", "X", data_frame("X"))),
    list(function() enet_fit(fitted, Xc, as.data.frame(y), 0.5, 5L, -1, TRUE, TRUE, TRUE, 1000L, 1e-9),
         numeric_vector("enet_fit", "y", "a data frame; give one of its columns, as y[[1]].")),
    list(function() enet_fit_grid(fitted, Xc, y, list(1, 0.1), 0.5, TRUE, TRUE, TRUE, 1000L, 1e-9),
         numeric_vector("enet_fit_grid", "lambda_grid", "a value of type list.")),
    list(function() enet_fit_mmap(fitted, Xc, y, 0.5, 5L, -1, TRUE, TRUE, TRUE, 1000L, 1e-9),
         handle_refused("enet_fit_mmap", "X")),
    list(function() enet_predict_mmap(fitted, Xc), handle_refused("enet_predict_mmap", "X_new")),
    list(function() enet_cv_fit(enet_cv_create(FALSE, 1L), writable, y, 0.5, 3L, 5L, -1, 1, TRUE, TRUE, 100L, 1e-7),
         numeric_matrix("enet_cv_fit", "X", a_handle)),
    list(function() ridge_cv_fit(ridge_cv_create(FALSE, 1L), Xc, list(y), 3L, 5L, 100, 1),
         numeric_vector("ridge_cv_fit", "y", "a value of type list.")),
    list(function() ridge_cv_fit_mmap(ridge_cv_create(FALSE, 1L), Xc, y, 3L, 5L, 100, 1),
         handle_refused("ridge_cv_fit_mmap", "X")),
    list(function() ridge_solve(Xc[, 1], y, 1, 1L), numeric_matrix("ridge_solve", "X", no_dimensions("X"))),
    list(function() ridge_solve(Xc, writable, 1, 1L),
         numeric_vector("ridge_solve", "y", "a handle; give an R vector.")),
    list(function() svd_compute(as.data.frame(Xc), 2L, 1e4, 1024, 1L),
         numeric_matrix("svd_compute", "X", data_frame("X"))),
    list(function() svd_compute_mmap(Xc, 2L, 1e4, 1024, 1L), handle_refused("svd_compute_mmap", "X")),
    list(function() pca_transform(pca, Xc[1, ]), numeric_matrix("pca_transform", "X_new", no_dimensions("X_new"))),
    list(function() pca_transform_mmap(pca, Xc), handle_refused("pca_transform_mmap", "X_new")),
    list(function() pca_restore(pca, as.data.frame(Xc)), numeric_matrix("pca_restore", "X", data_frame("X"))),
    # A key's remedy names the value as R code does, list$key.
    list(function() zelk_tikhonov_create(Xc, y, 0.1, list(tikhonov_K = as.data.frame(diag(4))), list(), 1L, FALSE),
         numeric_matrix("zelk_tikhonov_create", "tikhonov_control key \"tikhonov_K\"",
                        data_frame("tikhonov_control$tikhonov_K"))),
    list(function() zelk_tikhonov_create(Xc, y, 0.1, list(tikhonov_K = diag(4), pilot_grid = data.frame(g = 1)),
                                         list(), 1L, FALSE),
         numeric_vector("zelk_tikhonov_create", "tikhonov_control key \"pilot_grid\"",
                        "a data frame; give one of its columns, as tikhonov_control$pilot_grid[[1]].")),
    list(function() rcpp_normalize_design(as.data.frame(Xc), y, "L2", 1e-10, 1L),
         numeric_matrix("rcpp_normalize_design", "X", data_frame("X"))),
    list(function() rcpp_compute_fdp_dense(as.data.frame(y), y, 0),
         numeric_vector("rcpp_compute_fdp_dense", "beta_hat", "a data frame; give one of its columns, as beta_hat[[1]].")),
    list(function() rcpp_compute_recall(1:3, "2"), numeric_vector("rcpp_compute_recall", "truth", "a value of type character.")),
    list(function() tsolver_lars_create(Xc, writable, y, list()),
         numeric_matrix("tsolver_lars_create", "D", "a handle; give an R matrix, as mmap_matrix_to_r_matrix(D) makes of it.")),
    list(function() rcpp_normalize_design(writable, y, "L2", 1e-10, 1L),
         numeric_matrix("rcpp_normalize_design", "X", "a handle; give an R matrix, as mmap_matrix_to_r_matrix(X) makes of it.")),
    list(function() convert_to_memory_mapped_matrix(as.data.frame(Xc), tempfile()),
         numeric_matrix("convert_to_memory_mapped_matrix", "m", data_frame("m"))),
    list(function() mmap_matrix_write_range(writable, 0L, 1L, 0L, 2L, c(5, 6)),
         numeric_matrix("mmap_matrix_write_range", "values", no_dimensions("values"))),
    list(function() zelk_biobank_screening_2d_create(Xc, as.data.frame(cbind(y, y)), list(), list(), list(), 1L, FALSE),
         numeric_matrix("zelk_biobank_screening_2d_create", "Y", data_frame("Y"))),
    list(function() zscore_scaler_fit_mmap(scaler, Xc, 0), handle_refused("zscore_scaler_fit_mmap", "M")),
    list(function() rcpp_agglomerative_cluster_mmap(Xc, 3L, 0L, FALSE, 1L),
         handle_refused("rcpp_agglomerative_cluster_mmap", "handle")),
    list(function() zscore_scaler_fit(scaler, Xi, 0), double_matrix("zscore_scaler_fit", "X", "integer")),
    list(function() lpnorm_scaler_fit_transform_inplace(lpnorm_scaler_create(2, TRUE, TRUE, 1L), Xi > 5, 0),
         double_matrix("lpnorm_scaler_fit_transform_inplace", "X", "logical")),
    list(function() pca_create(Xi, 2L, TRUE, TRUE, 1L), double_matrix("pca_create", "X", "integer")),
    list(function() rcpp_agglomerative_cluster(Xi, 3L, 0L, FALSE, FALSE, 1L),
         double_matrix("rcpp_agglomerative_cluster", "X", "integer")),
    list(function() rcpp_cut_tree(matrix(c(0L, 1L, 1L, 2L), 1), 2L, 1L),
         double_matrix("rcpp_cut_tree", "linkage_matrix", "integer")),
    list(function() mmap_matrix_create(tempfile(), 0L, 3L, 1L),
         "mmap_matrix_create: rows must be a whole number from 1 to 2147483647. Got: 0."),
    list(function() convert_to_memory_mapped_matrix(matrix(numeric(0), 3, 0), path),
         paste("convert_to_memory_mapped_matrix: m must have at least 1 row and 1 column, since a matrix of no entries",
               "has no file to map. Got: 3 x 0.")),
    list(function() pca_create_mmap(read_only, 2L, TRUE, TRUE, 1L),
         paste("pca_create_mmap: X is mapped read-only, but a PCA may centre and scale X in place, so the matrix must",
               "be mapped writable (mmap_matrix_create with writable = 1).")),
    list(function() zscore_scaler_transform_inplace_mmap(scaler, read_only),
         paste("zscore_scaler_transform_inplace_mmap: M is mapped read-only, but the scaler writes its result into M,",
               "so the matrix must be mapped writable (mmap_matrix_create with writable = 1).")),
    list(function() mmap_matrix_write_range(read_only, 0L, 1L, 0L, 1L, matrix(5, 1, 1)),
         paste("mmap_matrix_write_range: handle is mapped read-only, but the routine writes into it, so the matrix",
               "must be mapped writable (mmap_matrix_create with writable = 1).")),
    list(function() mmap_matrix_set_element(read_only, 0L, 0L, 5),
         paste("mmap_matrix_set_element: handle is mapped read-only, but the routine writes into it, so the matrix",
               "must be mapped writable (mmap_matrix_create with writable = 1).")),
    list(function() zelk_selector_create(Xc, as.data.frame(y), 0.1, list(), 1L, FALSE),
         numeric_vector("zelk_selector_create", "y", "a data frame; give one of its columns, as y[[1]].")),
    list(function() zelk_da_mmap_create(writable, list(y), 0.1, list(), list(), 1L, FALSE),
         numeric_vector("zelk_da_mmap_create", "y", "a value of type list.")),
    list(function() zelk_tikhonov_create(Xc, as.character(y), 0.1, list(), list(), 1L, FALSE),
         numeric_vector("zelk_tikhonov_create", "y", "a value of type character.")),
    list(function() zelk_screening_create(Xc, NULL, list(), list(), 1L, FALSE),
         numeric_vector("zelk_screening_create", "y", "a value of type NULL.")),
    list(function() zelk_gvs_create(Xc, writable, 0.1, list(), list(), 1L, FALSE),
         numeric_vector("zelk_gvs_create", "y", "a handle; give an R vector.")),
    list(function() zelk_biobank_screening_1d_create(Xc, as.data.frame(y), list(), list(), list(), 1L, FALSE),
         numeric_vector("zelk_biobank_screening_1d_create", "y", "a data frame; give one of its columns, as y[[1]].")),
    list(function() zelk_biobank_screening_1d_mmap_create(writable, "y", list(), list(), list(), 1L, FALSE),
         numeric_vector("zelk_biobank_screening_1d_mmap_create", "y", "a value of type character.")),
    list(function() tsolver_lars_create(Xc, Xc + 0, as.data.frame(y), list()),
         numeric_vector("tsolver_lars_create", "y", "a data frame; give one of its columns, as y[[1]].")),
    list(function() tsolver_tienet_mmap_create(writable, Xc + 0, list(y), rep(1, 4), list()),
         numeric_vector("tsolver_tienet_mmap_create", "y", "a value of type list.")),
    list(function() tsolver_tcdtiknet_create(Xc, Xc + 0, as.character(y), diag(8), list()),
         numeric_vector("tsolver_tcdtiknet_create", "y", "a value of type character.")),
    list(function() zelk_tikhonov_lambda2_power_rule_impl(Xc, list(y), 0.1, list(), list(), 1L, c(1, 10), 0.05, FALSE),
         numeric_vector("zelk_tikhonov_lambda2_power_rule_impl", "y", "a value of type list.")),
    list(function() zelk_tikhonov_lambda2_power_rule_impl(Xc, y, 0.1, list(), list(), 1L, data.frame(g = c(1, 10)),
                                                          0.05, FALSE),
         numeric_vector("zelk_tikhonov_lambda2_power_rule_impl", "lambda2_grid",
                        "a data frame; give one of its columns, as lambda2_grid[[1]].")),
    list(function() zelk_tikhonov_lambda2_power_rule_impl(Xc, y, 0.1, list(), list(), 1L, "1", 0.05, FALSE),
         numeric_vector("zelk_tikhonov_lambda2_power_rule_impl", "lambda2_grid", "a value of type character.")),
    list(function() mmap_matrix_set_element(writable, 0L, 0L, "5"),
         "mmap_matrix_set_element: value must be a number. Got: a value of type character."),
    list(function() mmap_matrix_set_element(writable, 0L, 0L, list(5)),
         "mmap_matrix_set_element: value must be a number. Got: a value of type list."),
    list(function() rcpp_normalize_design(Xc, y, 1, 1e-10, 1L),
         "rcpp_normalize_design: scaling_mode must be \"L2\", \"ZSCORE\" or \"NONE\". Got: a value of type double."),
    list(function() rcpp_normalize_design(Xc, y, NA_character_, 1e-10, 1L),
         "rcpp_normalize_design: scaling_mode must be \"L2\", \"ZSCORE\" or \"NONE\". Got: NA."),
    list(function() rcpp_set_custom_temp_dir(NULL),
         "rcpp_set_custom_temp_dir: path must be a single string. Got: a value of type NULL."),
    list(function() rcpp_set_custom_temp_dir(character(0)),
         "rcpp_set_custom_temp_dir: path must be a single string. Got: a character vector of length 0."),
    list(function() rcpp_set_custom_temp_dir(NA_character_),
         "rcpp_set_custom_temp_dir: the path is NA; give the name of a file."),
    list(function() zscore_scaler_save(scaler, 1),
         "zscore_scaler_save: path must be a single string. Got: a value of type double."),
    list(function() mmap_matrix_create(c(path, path), 12L, 4L, 0L),
         "mmap_matrix_create: path must be a single string. Got: a character vector of length 2.")
  )
  for (case in cases) {
    expect_identical(tryCatch(case[[1]](), error = conditionMessage), case[[2]])
  }
  expect_identical(Xc, X)
  expect_identical(y, y_before)
  expect_identical(Xi, matrix(1:48, 12))
  expect_identical(file_bytes(), before)
  expect_false(zscore_scaler_is_fitted(scaler))
  expect_identical(enet_get_coef(fitted), coef)
})

test_that("the same values of the right kind are taken", {
  fitted <- enet_create(FALSE, 1L)
  enet_fit(fitted, X, y, 0.5, 5L, -1, TRUE, TRUE, TRUE, 1000L, 1e-9)
  expect_identical(enet_predict(fitted, matrix(X[1, ], nrow = 1)), enet_predict(fitted, X)[1, , drop = FALSE])
  expect_identical(rcpp_agglomerative_cluster(matrix(as.double(1:48), 12), 3L, 0L, FALSE, FALSE, 1L),
                   rcpp_agglomerative_cluster(matrix(1:48, 12) + 0, 3L, 0L, FALSE, FALSE, 1L))
  # An integer or logical y, or a grid of integers, is read as R reads it as doubles.
  yi <- as.integer(round(y))
  run <- function(response) {
    h <- tsolver_lars_create(X + 0, pr$D + 0, response, list())
    on.exit(tsolver_restore(h))
    tsolver_execute_step(h, 3L, FALSE)
    solver_state(h)
  }
  expect_identical(run(yi), run(as.double(yi)))
  expect_identical(run(y > 0), run(as.double(y > 0)))
  # The grid is compared at the outcome each lambda_2 probed: its entries and what each selected.
  power_rule <- function(grid) {
    r <- zelk_tikhonov_lambda2_power_rule_impl(X + 0, y, 0.2, list(tikhonov_K = diag(4)), list(K = 4L), 1L, grid,
                                               0.05, FALSE)
    r[c("grid", "counts", "selected")]
  }
  expect_identical(power_rule(c(1L, 10L)), power_rule(c(1, 10)))
  # An element is data: NA, NaN and Inf are stored as given.
  element_path <- tempfile(fileext = ".bin")
  convert_to_memory_mapped_matrix(matrix(0, 2, 2), element_path)
  m <- mmap_matrix_create(element_path, 2L, 2L, 1L)
  for (value in list(NA, NA_real_, NaN, -Inf, 2L)) {
    mmap_matrix_set_element(m, 1L, 1L, value)
    expect_identical(mmap_matrix_get_element(m, 1L, 1L), as.double(value))
  }
  # An integer X still reaches a selector, as a converted copy.
  Xi <- round(X * 100)
  storage.mode(Xi) <- "integer"
  h <- zelk_selector_create(Xi, y, 0.1, list(K = 4), 1L, FALSE)
  expect_identical(zelk_selector_get_k(h), 4L)
})
