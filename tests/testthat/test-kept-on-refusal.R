# Every refusal leaves the caller's data bit for bit as it was: X, y, the bytes
# of a mapped file and the state of an object fitted before. A selector that
# scales X in place checks what it would refuse before it scales; a load or a
# fit replaces an object's state only once the new one is accepted.

set.seed(68)
n <- 20L
y <- rnorm(n)
one_column <- matrix(rnorm(n), n)
with_columns <- function(...) cbind(matrix(rnorm(n * 3), n), ...)
constant_column <- with_columns(rep(4.25, n))
tiny_column <- with_columns(1e-20 * rnorm(n))
# What the selections' normaliser says of a design, found on a copy, at the
# core list's default tol, as `routine` says it.
normaliser_refusal <- function(X, routine) {
  sub("^rcpp_normalize_design", routine, refusal(rcpp_normalize_design(X + 0, y, "L2", 1e-6, 1L)))
}
# The sparse PCA's floor on the columns' scale is no setting of its list, so a
# column below it is refused as the column's fault, with its centred norm as
# the normaliser prints it (six significant digits).
tiny_column_refusal <- function(routine) {
  x <- tiny_column[, 4]
  paste0(routine, ": column 4 of X is not constant, but its scale is below eps (centered L2 norm ",
         formatC(sqrt(sum((x - mean(x))^2)), digits = 6, format = "g"), " < eps 1e-06): multiply the column by a ",
         "power of ten before constructing the selector.")
}
one_column_refusal <- function(routine) {
  paste0(routine, ": X must have at least 2 columns for the selector to cluster them. Got: 1.")
}

# Each maker builds fresh data and gives the call and the state it must keep.
over_matrix <- function(X, call, response = y) {
  X <- X + 0
  response <- response + 0
  list(call = function() call(X, response), state = function() list(X = X, y = response))
}
# The file lives in the session's temporary directory, as long as the handle.
over_file <- function(X, call) {
  path <- tempfile(fileext = ".bin")
  convert_to_memory_mapped_matrix(X, path)
  M <- mmap_matrix_create(path, nrow(X), ncol(X), 1L)
  response <- y + 0
  list(call = function() call(M, response), state = function() list(bytes = file_bytes(path), y = response))
}
scaler_state <- function(family, s) {
  fn <- function(op) get(paste0(family, "_scaler_", op), mode = "function")
  list(fitted = fn("is_fitted")(s), centers = fn("get_centers")(s), scales = fn("get_scales")(s),
       dropped = fn("get_dropped_indices")(s))
}
unfitted_file <- function(family) file.path(tempdir(), paste0(family, "-unfitted.bin"))
unfitted_refusal <- function(family) {
  sprintf("%s_scaler_load: cannot load '%s': it holds a scaler that was never fitted.", family, unfitted_file(family))
}
unfitted_load <- function(family, create) {
  function() {
    s <- create()
    get(paste0(family, "_scaler_fit"))(s, matrix(rnorm(60), 20), 1e-10)
    f <- unfitted_file(family)
    get(paste0(family, "_scaler_save"))(create(), f)
    list(call = function() get(paste0(family, "_scaler_load"))(s, f), state = function() scaler_state(family, s))
  }
}
biobank_2d <- function(X, Y, biobank_control) {
  X <- X + 0
  list(call = function() zelk_biobank_screening_screen_phenotypes(
         zelk_biobank_screening_2d_create(X, Y, biobank_control, list(), list(K = 4L), 1L, FALSE)),
       state = function() list(X = X, Y = Y))
}
overflowing <- with_columns(c(1e200, rnorm(n - 1)))
# A driver keeps y and the view of X for screenings that come later: what
# those would refuse is refused when the driver is made.
biobank_1d <- function(mapped = FALSE) {
  routine <- if (mapped) zelk_biobank_screening_1d_mmap_create else zelk_biobank_screening_1d_create
  function(X, y) routine(X, y, list(), list(), list(K = 4L), 1L, FALSE)
}
with_nan <- with_columns(replace(rnorm(n), 3, NaN))
with_inf <- with_columns(replace(rnorm(n), 7, -Inf))
# Rows of +-1.7e308: finite, but its squared norm exceeds the largest double.
overflowing_y <- c(1.7e308, -1.7e308, rnorm(n - 2))
# Its mean lies near -1.5e308, and its first entry 3.2e308 above it: no
# centring keeps it finite.
uncentrable_y <- c(1.7e308, rep(-1.7e308, n - 1))
sphere <- list(K = 4L, dummy_distribution = list(type = "UniformSphere", dim = 3L))
sphere_sentence <- function(routine) {
  paste0(routine, ": control$dummy_distribution key \"dim\" must divide the number of columns of X (p = 4): the ",
         "dummies come in layers of p columns, and each row of a block of dim of them is one point on the sphere. ",
         "Got: 3.")
}
pursuit_y_sentence <- function(routine, next_step) {
  with_scale(paste0(routine, ": y has finite entries, but its scale overflows (a sum over y exceeds the largest ",
                    "double)", next_step), scale_rms(overflowing_y))
}
solver_y_sentence <- function(routine) pursuit_y_sentence(routine, ": rescale y before constructing the solver.")
fit_y_sentence <- function(routine, next_step) pursuit_y_sentence(routine, paste0(": rescale y before ", next_step, "."))
selector_y_sentence <- function(routine) {
  paste0(routine, ": y has finite entries, but its scale overflows (entry 1 less the mean of y exceeds the largest ",
         "double): rescale y before centring it.")
}
over_solver <- function(create, mapped = FALSE) {
  D <- matrix(rnorm(n * 2), n)
  if (mapped) {
    function() over_file(four_columns, function(M, y) create(M, D, overflowing_y + 0, list()))
  } else {
    function() over_matrix(four_columns, function(X, y) create(X, D, y, list()), overflowing_y)
  }
}
# A column scaled by 1e307 has a squared norm beyond the largest double.
ridge_overflowing <- with_columns(1e307 * rnorm(n))
ridge_sentence <- function(routine) overflow_sentence(routine, "solving the ridge regression", ridge_overflowing)
# A cross-validated lambda_2 has no grid to search for these responses; the
# orthogonal one is the residual of a noise vector on the intercept and X.
four_columns <- with_columns(rnorm(n))
constant_y <- rep(2.5, n)
orthogonal_y <- qr.resid(qr(cbind(1, four_columns)), rnorm(n))
response_sentence <- function(who, reason) {
  sprintf("%s: y %s, so lambda_2 = -1 (cross-validated) has nothing to fit; give a fixed lambda_2 (at least 0) instead.",
          who, reason)
}
gvs_over <- function(response, control = list()) function() over_matrix(four_columns, function(X, y)
  zelk_gvs_select(zelk_gvs_create(X, y, 0.1, control, list(K = 4L), 1L, FALSE)), response)
# Eight rows split into four folds train on six; nine columns in one group
# leave eight contrasts free, nine groups of one leave nine directions.
short_wide <- matrix(rnorm(8 * 9), 8)
interpolation_sentence <- function(who, method, free) {
  sprintf(paste("%s: lambda2_method = %s cannot choose lambda_2 for these groups: the %d directions that lambda_2",
                "leaves unpenalised are at least the 6 rows of the smallest training set, which they interpolate.",
                "Give a fixed lambda_2, or use CV_1SE_IEN_CCD or CV_MIN_IEN_CCD."), who, method, free)
}
tikhonov_over <- function(response, method) function() over_matrix(four_columns, function(X, y)
  zelk_tikhonov_select(zelk_tikhonov_create(X, y, 0.1, list(tikhonov_K = diag(4), lambda_2 = -1,
                                                            lambda2_method = method), list(K = 4L), 1L, FALSE)),
  response)
# A first-difference penalty (largest diagonal entry 2) on four columns: the
# coordinate-descent Tikhonov net takes lambda2 up to 1/epsilon / 2 on its
# unit-norm columns, and up to the largest squared column norm times that on
# the columns as they are.
first_difference <- crossprod(diff(diag(4)))
tikhonov_bound_sentence <- function(routine, bound, got) {
  paste0(routine, ": options key \"lambda2\" must be at most ", bound, " for this penalty and X: beyond it, lambda2 times the ",
         "penalty's largest diagonal entry (2) exceeds 1/epsilon times the largest curvature of the data on the ",
         "solvers' scale, which then no longer changes the fit in rounding. Got: ", got, ".")
}
tikhonov_net_over <- function(create, lambda2, options = list()) {
  D <- matrix(rnorm(n * 4), n)
  function() over_matrix(four_columns, function(X, y) create(X, D, y, first_difference,
                                                             c(list(lambda2 = lambda2), options)))
}
overflow_sentence <- function(who, next_step, X = overflowing) {
  with_scale(sprintf(paste("%s: column 4 of X has finite entries, but its scale overflows (a sum over the column",
                           "exceeds the largest double): rescale the column before %s."), who, next_step),
             scale_norm(X[, 4]))
}

cases <- list(
  list("z-score scaler loading an unfitted state", unfitted_refusal("zscore"),
       unfitted_load("zscore", function() zscore_scaler_create(TRUE, TRUE, 1L))),
  list("Lp-norm scaler loading an unfitted state", unfitted_refusal("lpnorm"),
       unfitted_load("lpnorm", function() lpnorm_scaler_create(1L, TRUE, TRUE, 1L))),
  list("dependency-aware selector of one column", one_column_refusal("zelk_da_create"),
       function() over_matrix(one_column,
       function(X, y) zelk_da_select(zelk_da_create(X, y, 0.1, list(), list(K = 4L), 1L, FALSE)))),
  list("dependency-aware selector of one mapped column", one_column_refusal("zelk_da_mmap_create"),
       function() over_file(one_column,
       function(M, y) zelk_da_select(zelk_da_mmap_create(M, y, 0.1, list(), list(K = 4L), 1L, FALSE)))),
  list("Tikhonov selector of one column", one_column_refusal("zelk_tikhonov_create"), function() over_matrix(one_column,
       function(X, y) zelk_tikhonov_select(zelk_tikhonov_create(X, y, 0.1, list(tikhonov_K = diag(1)),
                                                                list(K = 4L), 1L, FALSE)))),
  list("grouped selector of one column", one_column_refusal("zelk_gvs_create"), function() over_matrix(one_column,
       function(X, y) zelk_gvs_select(zelk_gvs_create(X, y, 0.1, list(), list(K = 4L), 1L, FALSE)))),
  list("grouped selector of one mapped column", one_column_refusal("zelk_gvs_mmap_create"),
       function() over_file(one_column,
       function(M, y) zelk_gvs_select(zelk_gvs_mmap_create(M, y, 0.1, list(), list(K = 4L), 1L, FALSE)))),
  # The cross-validation of lambda_2 and the TAFS solvers would refuse these
  # only when a selection starts, with X scaled.
  list("grouped selector with one fold", "zelk_gvs_create: gvs_control key \"cv_n_folds\" must be a whole number from 2 to 2147483647. Got: 1.",
       function() over_matrix(with_columns(rnorm(n)), function(X, y)
         zelk_gvs_select(zelk_gvs_create(X, y, 0.1, list(cv_n_folds = 1L), list(K = 4L), 1L, FALSE)))),
  list("grouped selector with more folds than rows",
       "zelk_gvs_create: gvs_control key \"cv_n_folds\" must be a whole number from 2 to 20. Got: 21.",
       function() over_matrix(with_columns(rnorm(n)), function(X, y)
         zelk_gvs_select(zelk_gvs_create(X, y, 0.1, list(cv_n_folds = 21L), list(K = 4L), 1L, FALSE)))),
  list("grouped selector with an empty penalty grid",
       "zelk_gvs_create: gvs_control key \"cv_n_lambda\" must be a whole number from 1 to 2147483647. Got: 0.",
       function() over_matrix(with_columns(rnorm(n)), function(X, y)
         zelk_gvs_select(zelk_gvs_create(X, y, 0.1, list(cv_n_lambda = 0L), list(K = 4L), 1L, FALSE)))),
  list("Tikhonov selector with one fold", "zelk_tikhonov_create: tikhonov_control key \"cv_n_folds\" must be a whole number from 2 to 2147483647. Got: 1.",
       function() over_matrix(with_columns(rnorm(n)), function(X, y) zelk_tikhonov_select(zelk_tikhonov_create(
         X, y, 0.1, list(tikhonov_K = diag(4), lambda2_method = "CV_1SE_IEN_CCD", cv_n_folds = 1L), list(K = 4L),
         1L, FALSE)))),
  list("Tikhonov selector with an empty lambda_1 path",
       "zelk_tikhonov_create: tikhonov_control key \"cv_n_lambda1\" must be a whole number from 1 to 2147483647. Got: 0.",
       function() over_matrix(with_columns(rnorm(n)), function(X, y) zelk_tikhonov_select(zelk_tikhonov_create(
         X, y, 0.1, list(tikhonov_K = diag(4), lambda2_method = "CV_MIN_IEN_CCD", cv_n_lambda1 = 0L), list(K = 4L),
         1L, FALSE)))),
  list("grouped selector with a constant y", response_sentence("zelk_gvs_create", "is constant"),
       gvs_over(constant_y)),
  list("grouped selector with a y orthogonal to X",
       response_sentence("zelk_gvs_create", "is orthogonal to every centred column of X"), gvs_over(orthogonal_y)),
  list("grouped selector of IEN geometry with a y orthogonal to X",
       response_sentence("zelk_gvs_create", "is orthogonal to every centred column of X"),
       gvs_over(orthogonal_y, list(gvs_type = "IEN", lambda2_method = "CV_MIN_IEN_CCD"))),
  list("Tikhonov selector with a constant y", response_sentence("zelk_tikhonov_create", "is constant"),
       tikhonov_over(constant_y, "CV_1SE_IEN_CCD")),
  list("Tikhonov selector with a y orthogonal to X",
       response_sentence("zelk_tikhonov_create", "is orthogonal to every centred column of X"),
       tikhonov_over(orthogonal_y, "CV_MIN_TIK_SVD")),
  list("grouped selector whose prior groups leave a training set interpolated",
       interpolation_sentence("zelk_gvs_create", "CV_MIN_TIK_SVD", 8L), function() over_matrix(short_wide,
       function(X, y) zelk_gvs_select(zelk_gvs_create(X, y, 0.1, list(gvs_type = "IEN", lambda2_method = "CV_MIN_TIK_SVD",
         groups = rep(1L, 9), cv_n_folds = 4L), list(K = 4L), 1L, FALSE)), y[1:8])),
  list("Tikhonov selector whose centring groups leave a training set interpolated",
       interpolation_sentence("zelk_tikhonov_create", "CV_1SE_TIK_SVD", 9L), function() over_matrix(short_wide,
       function(X, y) zelk_tikhonov_select(zelk_tikhonov_create(X, y, 0.1, list(penalty_structure = "GROUP_CENTERING",
         prior_groups = 1:9, lambda_2 = -1, lambda2_method = "CV_1SE_TIK_SVD", cv_n_folds = 4L), list(K = 4L),
         1L, FALSE)), y[1:8])),
  list("TAFS selection without shrinkage", "zelk_selector_create: control key \"rho_afs\" must be a number in (0, 1]. Got: 0.",
       function() over_matrix(with_columns(rnorm(n)), function(X, y) zelk_selector_select(
         zelk_selector_create(X, y, 0.1, list(K = 4L, solver = "TAFS", rho_afs = 0), 1L, FALSE)))),
  list("sparse PCA with a constant column", normaliser_refusal(constant_column, "zelk_spca_select"),
       function() over_matrix(
       constant_column, function(X, y) zelk_spca_select(X, 1L, 0.1, list(K = 4L), 1L, FALSE))),
  list("sparse PCA with a tiny column", tiny_column_refusal("zelk_spca_select"), function() over_matrix(
       tiny_column, function(X, y) zelk_spca_select(X, 1L, 0.1, list(K = 4L), 1L, FALSE))),
  list("sparse PCA with a constant mapped column", normaliser_refusal(constant_column, "zelk_spca_select_mmap"),
       function() over_file(
       constant_column, function(M, y) zelk_spca_select_mmap(M, 1L, 0.1, list(K = 4L), 1L, FALSE))),
  list("biobank driver with target_FDR_zelk = 2",
       "zelk_biobank_screening_2d_create: biobank_control key \"target_FDR_zelk\" must be a number in [0, 1]. Got: 2.",
       function() biobank_2d(with_columns(rnorm(n)), cbind(y, y), list(target_FDR_zelk = 2))),
  list("biobank driver with one response and target_FDR_zelk = 2",
       "zelk_biobank_screening_1d_create: biobank_control key \"target_FDR_zelk\" must be a number in [0, 1]. Got: 2.",
       function() over_matrix(
       with_columns(rnorm(n)), function(X, y) zelk_biobank_screening_screen_phenotype(
         zelk_biobank_screening_1d_create(X, y, list(target_FDR_zelk = 2), list(), list(K = 4L), 1L, FALSE)))),
  # The first phenotype would be screened, and X scaled and given back, before
  # the second one's screening refused its NaN.
  list("biobank driver with a NaN in its second phenotype",
       paste("zelk_biobank_screening_2d_create: Y[5, 2] is NaN; Y must hold finite numbers only: clean or impute",
             "column 2 first."),
       function() biobank_2d(with_columns(rnorm(n)), cbind(y, replace(y, 5, NaN)), list())),
  list("biobank driver with one response and a NaN in X", normaliser_refusal(with_nan, "zelk_biobank_screening_1d_create"),
       function() over_matrix(with_nan, biobank_1d())),
  list("biobank driver with one response and an -Inf in a mapped X",
       normaliser_refusal(with_inf, "zelk_biobank_screening_1d_mmap_create"),
       function() over_file(with_inf, biobank_1d(mapped = TRUE))),
  list("biobank driver with one response and an overflowing column",
       normaliser_refusal(overflowing, "zelk_biobank_screening_1d_create"),
       function() over_matrix(overflowing, biobank_1d())),
  list("biobank driver with phenotypes and a NaN in X", normaliser_refusal(with_nan, "zelk_biobank_screening_2d_create"),
       function() biobank_2d(with_nan, cbind(y, y), list())),
  list("biobank driver with a short response",
       "zelk_biobank_screening_1d_create: y must have one entry per row of X (n = 20). Got: 5.",
       function() over_matrix(with_columns(rnorm(n)), biobank_1d(), y[1:5])),
  list("biobank driver with a short response and a mapped X",
       "zelk_biobank_screening_1d_mmap_create: y must have one entry per row of X (n = 20). Got: 19.",
       function() over_file(with_columns(rnorm(n)), function(M, y) biobank_1d(mapped = TRUE)(M, y[-1]))),
  list("biobank driver with an NA in its response",
       "zelk_biobank_screening_1d_create: y[4] is NA; y must hold finite numbers only.",
       function() over_matrix(with_columns(rnorm(n)), biobank_1d(), replace(y, 4, NA))),
  list("biobank driver with a response that no centring keeps finite",
       selector_y_sentence("zelk_biobank_screening_1d_create"), function() over_matrix(with_columns(rnorm(n)),
       function(X, y) zelk_biobank_screening_1d_create(X, y, list(), list(), list(K = 4L, solver = "TGP"), 1L, FALSE),
       uncentrable_y)),
  list("selector of spheres of 3 over 4 columns", sphere_sentence("zelk_selector_create"),
       function() over_matrix(four_columns, function(X, y) zelk_selector_create(X, y, 0.1, sphere, 1L, FALSE))),
  list("screening selector of spheres of 3 over 4 columns", sphere_sentence("zelk_screening_create"),
       function() over_matrix(four_columns, function(X, y) zelk_screening_create(X, y, list(), sphere, 1L, FALSE))),
  list("dependency-aware selector of spheres of 3 over 4 mapped columns", sphere_sentence("zelk_da_mmap_create"),
       function() over_file(four_columns, function(M, y) zelk_da_mmap_create(M, y, 0.1, list(), sphere, 1L, FALSE))),
  list("Tikhonov selector of spheres of 3 over 4 columns", sphere_sentence("zelk_tikhonov_create"),
       function() over_matrix(four_columns, function(X, y) zelk_tikhonov_create(
         X, y, 0.1, list(tikhonov_K = diag(4), lambda_2 = 1, cluster_dummies = FALSE), sphere, 1L, FALSE))),
  list("biobank driver of spheres of 3 over 4 columns", sphere_sentence("zelk_biobank_screening_2d_create"),
       function() over_matrix(four_columns, function(X, y)
         zelk_biobank_screening_2d_create(X, cbind(y, y), list(), list(), sphere, 1L, FALSE))),
  list("coordinate-descent Tikhonov net with lambda2 beyond rounding",
       tikhonov_bound_sentence("tsolver_tcdtiknet_create", "2.25179981368525e+15", "1e+308"),
       tikhonov_net_over(tsolver_tcdtiknet_create, 1e308, list(fold_dummies = TRUE))),
  list("coordinate-descent Tikhonov net on unscaled columns with lambda2 beyond rounding",
       tikhonov_bound_sentence("tsolver_tcdtiknet_create",
                               sprintf("%.15g", max(colSums(four_columns^2)) / .Machine$double.eps / 2), "1e+20"),
       tikhonov_net_over(tsolver_tcdtiknet_create, 1e20, list(normalize = FALSE))),
  list("coordinate-descent Tikhonov net over a mapped X with lambda2 beyond rounding",
       tikhonov_bound_sentence("tsolver_tcdtiknet_mmap_create", "2.25179981368525e+15", "1e+100"),
       function() {
         D <- matrix(rnorm(n * 4), n)
         over_file(four_columns, function(M, y) tsolver_tcdtiknet_mmap_create(M, D, y, first_difference,
                                                                             list(lambda2 = 1e100)))
       }),
  list("TGP solver on an overflowing response", solver_y_sentence("tsolver_tgp_create"),
       over_solver(tsolver_tgp_create)),
  list("TACGP solver on an overflowing response and a mapped X", solver_y_sentence("tsolver_tacgp_mmap_create"),
       over_solver(tsolver_tacgp_mmap_create, mapped = TRUE)),
  list("LARS solver on an overflowing response", solver_y_sentence("tsolver_lars_create"),
       over_solver(tsolver_lars_create)),
  list("coordinate-descent lasso on an overflowing response and a mapped X",
       solver_y_sentence("tsolver_tcdlasso_mmap_create"), over_solver(tsolver_tcdlasso_mmap_create, mapped = TRUE)),
  list("selector of TACGP on a response that no centring keeps finite", selector_y_sentence("zelk_selector_create"),
       function() over_matrix(four_columns, function(X, y)
         zelk_selector_create(X, y, 0.1, list(K = 4L, solver = "TACGP"), 1L, FALSE), uncentrable_y)),
  list("ridge regression with an overflowing column", ridge_sentence("ridge_solve"),
       function() over_matrix(ridge_overflowing, function(X, y) ridge_solve(X, y, 1, 1L))),
  list("ridge regression with an overflowing mapped column", ridge_sentence("ridge_solve_mmap"),
       function() over_file(ridge_overflowing, function(M, y) ridge_solve_mmap(M, y, 1, 1L))),
  list("design normalisation with a short y", "rcpp_normalize_design: y must have one entry per row of X (n = 20). Got: 3.",
       function() over_matrix(with_columns(rnorm(n)),
                              function(X, y) rcpp_normalize_design(X, y[1:3], "L2", 1e-10, 1L))),
  list("cut of a linkage matrix for more items than it joins",
       "rcpp_cut_tree: n must be 4, the items that a linkage matrix of 3 rows joins (nrow + 1). Got: 5.",
       function() list(call = function() rcpp_cut_tree(fixture_linkage, 5L, 2L), state = function() fixture_linkage)),
  list("Student-t dummies with infinite df",
       'zelk_selector_create: control$dummy_distribution key "df" must be a finite number of at least 0.5. Got: Inf.', function() over_matrix(
       with_columns(rnorm(n)), function(X, y) zelk_selector_create(X, y, 0.1, list(K = 4L,
         dummy_distribution = list(type = "StudentT", df = Inf)), 1L, FALSE))),
  list("elastic net with an overflowing column", overflow_sentence("enet_fit", "fitting the elastic net"),
       function() {
         m <- enet_create(FALSE, 1L)
         enet_fit(m, matrix(rnorm(n * 4), n), y, 0.5, 5L, -1, TRUE, TRUE, FALSE, 1000L, 1e-7)
         data <- over_matrix(overflowing, function(X, y)
           enet_fit(m, X, y, 0.5, 5L, -1, TRUE, TRUE, FALSE, 1000L, 1e-7))
         list(call = data$call, state = function() c(data$state(), list(model = enet_get_coef(m))))
       }),
  list("elastic net on the raw route with an overflowing column",
       overflow_sentence("enet_fit", "fitting the elastic net"), function() over_matrix(overflowing,
       function(X, y) enet_fit(enet_create(TRUE, 1L), X, y, 0.5, 5L, -1, TRUE, TRUE, FALSE, 1000L, 1e-7))),
  list("elastic-net cross-validation with an overflowing column",
       overflow_sentence("enet_cv_fit", "fitting the cross-validation"), function() {
         m <- enet_cv_create(FALSE, 1L)
         enet_cv_fit(m, matrix(rnorm(n * 4), n), y, 0.5, 3L, 5L, -1, 1, TRUE, TRUE, 1000L, 1e-7)
         data <- over_matrix(overflowing, function(X, y) enet_cv_fit(m, X, y, 0.5, 3L, 5L, -1, 1, TRUE, TRUE, 1000L, 1e-7))
         list(call = data$call, state = function() c(data$state(), list(errors = enet_cv_get_cv_errors(m))))
       }),
  list("elastic net on a given grid with an overflowing response",
       fit_y_sentence("enet_fit_grid", "fitting the elastic net"), function() {
         m <- enet_create(TRUE, 1L)
         enet_fit(m, four_columns, y, 0.5, 5L, -1, TRUE, TRUE, FALSE, 1000L, 1e-7)
         data <- over_matrix(four_columns, function(X, y)
           enet_fit_grid(m, X, y, c(1, 0.1), 0.5, TRUE, TRUE, FALSE, 1000L, 1e-7), overflowing_y)
         list(call = data$call, state = function() c(data$state(), list(model = enet_get_coef(m))))
       }),
  list("ridge cross-validation over a mapped X with an overflowing response",
       fit_y_sentence("ridge_cv_fit_mmap", "fitting the cross-validation"), function() {
         m <- ridge_cv_create(TRUE, 1L)
         ridge_cv_fit(m, four_columns, y, 3L, 5L, 100, 1)
         path <- tempfile(fileext = ".bin")
         convert_to_memory_mapped_matrix(four_columns, path)
         M <- mmap_matrix_create(path, n, 4L, 1L)
         response <- overflowing_y + 0
         list(call = function() ridge_cv_fit_mmap(m, M, response, 3L, 5L, 100, 1),
              state = function() list(bytes = file_bytes(path), y = response, errors = ridge_cv_get_cv_errors(m)))
       }),
  list("ridge cross-validation with an overflowing column",
       overflow_sentence("ridge_cv_fit", "fitting the cross-validation"), function() {
         m <- ridge_cv_create(FALSE, 1L)
         ridge_cv_fit(m, matrix(rnorm(n * 4), n), y, 3L, 5L, 100, 1)
         data <- over_matrix(overflowing, function(X, y) ridge_cv_fit(m, X, y, 3L, 5L, 100, 1))
         list(call = data$call, state = function() c(data$state(), list(errors = ridge_cv_get_cv_errors(m))))
       })
)

test_that("every refusal keeps X, y, a mapped file and an earlier fit identical", {
  for (case in cases) {
    made <- case[[3]]()
    expect_refused(made$call, case[[2]], made$state, label = case[[1]], read = to_10_digits)
  }
})

test_that("the coordinate-descent Tikhonov net takes lambda2 up to the Tikhonov selector's bound, and steps there", {
  bound_in <- function(message) as.numeric(sub(".* must be at most ([^ ]+) for this penalty.*", "\\1", message))
  selector <- refusal(zelk_tikhonov_create(four_columns + 0, y, 0.1,
                                           list(tikhonov_K = first_difference, lambda_2 = 1e308), list(K = 4L), 1L,
                                           FALSE))
  D <- matrix(rnorm(n * 4), n)
  solver <- refusal(tsolver_tcdtiknet_create(four_columns + 0, D + 0, y, first_difference, list(lambda2 = 1e308)))
  expect_identical(bound_in(solver), bound_in(selector))
  # 1/epsilon / 2 itself, the largest value taken on unit-norm columns.
  h <- tsolver_tcdtiknet_create(four_columns + 0, D + 0, y, first_difference,
                                list(lambda2 = 2^51, fold_dummies = TRUE))
  tsolver_execute_step(h, 2L, TRUE)
  expect_false(anyNA(tsolver_get_rss(h)))
})

test_that("a selector refuses at creation the responses its cross-validation of lambda_2 would find no grid for", {
  # The cross-validations run on X as the selector scales it, centred columns
  # of unit norm, and on y divided by its root mean square, as it hands y
  # over; their anchor's threshold is then relative.
  unit_columns <- function(X) {
    centred <- sweep(X, 2, colMeans(X))
    sweep(centred, 2, sqrt(colSums(centred^2)), "/")
  }
  later_refuses <- function(X, response) {
    scaled <- unit_columns(X)
    centred <- response - mean(response)
    if (any(centred != 0)) response <- centred / sqrt(mean(centred^2))
    c(ridge = refusal(ridge_cv_fit(ridge_cv_create(FALSE, 1L), scaled, response, 3L, 5L, 100, 1)) != "no error",
      enet = refusal(enet_cv_fit(enet_cv_create(FALSE, 1L), scaled, response, 0, 3L, 5L, -1, 1, TRUE, TRUE,
                                 1000L, 1e-7)) != "no error")
  }
  designs <- list(plain = four_columns, rescaled = sweep(four_columns, 2, c(1e6, 1e-4, 3, 1e3), "*"))
  for (design in names(designs)) {
    X <- designs[[design]]
    orthogonal <- qr.resid(qr(cbind(1, X)), rnorm(n))
    responses <- list(constant = rep(0.1, n), orthogonal = orthogonal, large_orthogonal = 1e4 * orthogonal,
                      weak_signal = orthogonal + 1e-6 * X[, 2], one_step = c(rep(1, n - 1), 1 + 1e-9),
                      noise = rnorm(n))
    for (name in names(responses)) {
      response <- responses[[name]]
      early <- refusal(zelk_gvs_create(X + 0, response, 0.1, list(), list(K = 4L), 1L, FALSE))
      refused_early <- startsWith(early, "zelk_gvs_create: y is")
      expect_identical(later_refuses(X, response), c(ridge = refused_early, enet = refused_early),
                       label = paste(design, name))
      if (!refused_early) expect_identical(early, "no error", label = paste(design, name))
    }
  }
})

test_that("a selector cross-validates lambda_2 on y in the unit of its root mean square, whatever y's spread", {
  # A y of tiny spread, or in units 1e13 too small, once left the grids no
  # anchor; read in its own unit it picks what the same y at unit spread picks.
  unit_columns <- function(X) {
    centred <- sweep(X, 2, colMeans(X))
    sweep(centred, 2, sqrt(colSums(centred^2)), "/")
  }
  gvs <- function(control, core = list()) function(X, response) {
    h <- zelk_gvs_create(X + 0, response, 0.1, control, c(list(K = 4L), core), 1L, FALSE)
    zelk_gvs_select(h)
    zelk_gvs_get_lambda2_used(h)
  }
  tikhonov <- function(method) function(X, response) {
    h <- zelk_tikhonov_create(X + 0, response, 0.1, list(tikhonov_K = diag(4), lambda_2 = -1, lambda2_method = method),
                              list(K = 4L), 1L, FALSE)
    zelk_tikhonov_select(h)
    zelk_tikhonov_get_lambda2_used(h)
  }
  rescaled <- sweep(four_columns, 2, c(1e6, 1e-4, 3, 1e3), "*")
  cases <- list(
    list("ridge", gvs(list(lambda2_method = "CV_1SE_SVD")), four_columns),
    list("ridge on columns in other units", gvs(list(lambda2_method = "CV_MIN_SVD")), rescaled),
    list("ridge under z-scores", gvs(list(lambda2_method = "CV_1SE_SVD"), list(scaling_mode = "ZSCORE")),
         four_columns),
    list("ridge on X as it is", gvs(list(lambda2_method = "CV_1SE_SVD"), list(scaling_mode = "NONE")),
         unit_columns(four_columns)),
    list("net at alpha 0", gvs(list()), four_columns),
    list("group net", gvs(list(gvs_type = "IEN", lambda2_method = "CV_1SE_IEN_CCD")), four_columns),
    list("Tikhonov group net", tikhonov("CV_MIN_IEN_CCD"), rescaled))
  level <- 1 + 1e-14 * y
  for (case in cases) {
    X <- case[[3]]
    expected <- case[[2]](X, y)
    for (scale in c(1e-13, 1e13)) {
      expect_equal(case[[2]](X, scale * y), expected, tolerance = 1e-9, label = paste(case[[1]], scale))
    }
    expect_equal(case[[2]](X, level), case[[2]](X, level - 1), tolerance = 1e-9, label = paste(case[[1]], "level"))
  }
  # The ridge's pick, from the public cross-validation on the selector's
  # columns and y divided by its root mean square: 0.5 p times its penalty.
  centred <- y - mean(y)
  cv <- ridge_cv_create(FALSE, 1L)
  ridge_cv_fit(cv, unit_columns(four_columns), centred / sqrt(mean(centred^2)), 10L, 1000L, 1000, 1)
  h <- zelk_gvs_create(four_columns + 0, 1e-13 * y, 0.1, list(lambda2_method = "CV_1SE_SVD", cv_seed = 1L),
                       list(K = 4L), 1L, FALSE)
  zelk_gvs_select(h)
  expect_equal(zelk_gvs_get_lambda2_used(h), 0.5 * 4 * ridge_cv_1se(cv), tolerance = 1e-9)
})

test_that("a valid unfitted state is saved, and a fitted one replaces the scaler's state when loaded", {
  for (family in c("zscore", "lpnorm")) {
    create <- if (family == "zscore") function() zscore_scaler_create(TRUE, TRUE, 1L)
              else function() lpnorm_scaler_create(2L, TRUE, TRUE, 1L)
    fn <- function(op) get(paste0(family, "_scaler_", op), mode = "function")
    source <- create()
    fn("fit")(source, matrix(rnorm(40), 10) * 3 + 1, 1e-10)
    f <- withr::local_tempfile(fileext = ".bin")
    fn("save")(source, f)
    target <- create()
    fn("fit")(target, matrix(rnorm(60), 20), 1e-10)
    fn("load")(target, f)
    expect_identical(scaler_state(family, target), scaler_state(family, source), label = family)
  }
})
