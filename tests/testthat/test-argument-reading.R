# One reading of every argument and key: a whole number refuses a fraction, a
# number refuses NA and NaN, a finite range refuses infinity and says so, a
# flag takes TRUE, FALSE, 1 or 0 only, a thread count lies in 1 to 1024, and a
# refusal states the real range, shows the value as the caller gave it and
# blames the setting that is out of range. Every case checks the exact message
# and that the data, a mapped file and an earlier fit are left as they were.

set.seed(11)
n <- 20L
p <- 4L
X <- matrix(rnorm(n * p), n, p)
y <- drop(X[, 1:2] %*% c(2, -1)) + rnorm(n)
D <- matrix(rnorm(n * p), n, p)

fixture <- function() {
  path <- withr::local_tempfile(fileext = ".bin", .local_envir = parent.frame())
  convert_to_memory_mapped_matrix(X, path)
  scaler <- zscore_scaler_create(TRUE, TRUE, 1L)
  zscore_scaler_fit(scaler, X, 1e-10)
  lp <- lpnorm_scaler_create(2L, TRUE, TRUE, 1L)
  model <- enet_create(FALSE, 1L)
  enet_fit(model, X, y, 0.5, 5L, 0.01, TRUE, TRUE, TRUE, 1000L, 1e-7)
  list(X = X + 0, y = y + 0, D = D + 0, path = path, scaler = scaler, lp = lp, model = model,
       solver = tsolver_lars_create(X + 0, D + 0, y + 0, list(normalize = FALSE, intercept = FALSE)))
}

# Everything a refused call could touch, compared bit for bit.
state_of <- function(d) function() {
  list(X = d$X, y = d$y, D = d$D, file = readBin(d$path, "raw", file.size(d$path)),
       centers = zscore_scaler_get_centers(d$scaler), scales = zscore_scaler_get_scales(d$scaler),
       lambdas = enet_get_lambdas(d$model), coef = enet_get_coef(d$model))
}

core <- function(d, control, tFDR = 0.1, verbose = FALSE) {
  zelk_selector_create(d$X, d$y, tFDR, control, 1L, verbose)
}
law <- function(...) list(dummy_distribution = list(...))
whole <- function(who, what, shown, range = "from -2147483647 to 2147483647") {
  sprintf("%s: %s must be a whole number %s. Got: %s.", who, what, range, shown)
}
threads <- function(who, what, shown) sprintf("%s: %s must be a whole number from 1 to 1024. Got: %s.", who, what, shown)
number <- function(who, what, shown) sprintf("%s: %s must be a number. Got: %s.", who, what, shown)
in_range <- function(who, what, words, shown) sprintf("%s: %s must be %s. Got: %s.", who, what, words, shown)
flag <- function(who, what, shown) sprintf("%s: %s must be TRUE, FALSE, 1 or 0. Got: %s.", who, what, shown)
word <- function(who, key, words, shown) {
  sprintf("%s key \"%s\" must be %s or \"%s\". Got: %s.", who, key,
          paste(sprintf("\"%s\"", head(words, -1)), collapse = ", "), tail(words, 1), shown)
}
solver_words <- c("KAVRA", "TLASSO", "TENET", "TENET_AUG", "TIENET", "TIENET_AUG", "TIKNET", "TSTEPWISE", "TSTAGEWISE",
                  "TCDLASSO", "TCDENET", "TCDIENET", "TCDTIKNET", "TOMP", "TGP", "TACGP", "TMP", "TNCGMP", "TOOLS",
                  "TAFS")
law_words <- c("Normal", "Uniform", "Rademacher", "StudentT", "Laplace", "Gumbel", "Triangle", "UniformSphere", "Mammen",
               "ConstrainedSparseRademacher", "Logistic")
law_refusal <- function(key, words, shown) {
  sprintf("zelk_selector_create: control$dummy_distribution key \"%s\" must be %s. Got: %s.", key, words, shown)
}

case <- function(label, call, message) list(label = label, call = call, message = message)
cases <- list(
  # Fractions.
  case("mmap rows", function(d) mmap_matrix_create(d$path, 1.5, p, FALSE),
       whole("mmap_matrix_create", "rows", "1.5", "from 1 to 2147483647")),
  case("pca M", function(d) pca_create(d$X, 1.5, TRUE, TRUE, 1L), whole("pca_create", "M", "1.5", "from 1 to 4")),
  case("enet n_threads", function(d) enet_create(FALSE, 1.5), whole("enet_create", "n_threads", "1.5", "from 1 to 1024")),
  case("core K", function(d) core(d, list(K = 2.5)),
       "zelk_selector_create: control key \"K\" is a count and must be a whole number in [0, 2^64). Got: 2.5."),
  case("path step", function(d) tsolver_get_beta(d$solver, -0.5),
       whole("tsolver_get_beta", "step", "-0.5", "from -2147483647 to 2147483647; a negative one means the last step")),
  case("sphere dim", function(d) core(d, law(type = "UniformSphere", dim = 2.5)),
       whole("zelk_selector_create", "control$dummy_distribution key \"dim\"", "2.5")),
  case("lp norm", function(d) lpnorm_scaler_create(NA, TRUE, TRUE, 1L), number("lpnorm_scaler_create", "p", "NA")),
  case("ncgmp variant", function(d) core(d, list(ncgmp_variant = 2.5)),
       whole("zelk_selector_create", "control key \"ncgmp_variant\"", "2.5", "from 0 to 1")),
  # NA and NaN, arguments and keys.
  case("scaler tol", function(d) zscore_scaler_fit(d$scaler, d$X, NA), in_range("zscore_scaler_fit", "tol", "a finite number", "NA")),
  case("scaler mmap tol", function(d) lpnorm_scaler_fit_mmap(d$lp, mmap_matrix_create(d$path, n, p, FALSE), NaN),
       in_range("lpnorm_scaler_fit_mmap", "tol", "a finite number", "NaN")),
  case("enet tol", function(d) enet_fit(d$model, d$X, d$y, 0.5, 5L, 0.01, TRUE, TRUE, TRUE, 1000L, NA),
       in_range("enet_fit", "tol", "a finite number of at least 0", "NA")),
  case("enet lambda_ratio", function(d) enet_fit(d$model, d$X, d$y, 0.5, 5L, NaN, TRUE, TRUE, TRUE, 1000L, 1e-7),
       in_range("enet_fit", "lambda_ratio", "a finite number of at most 1", "NaN")),
  case("enet cv lambda_ratio", function(d) {
    enet_cv_fit(enet_cv_create(FALSE, 1L), d$X, d$y, 1, 4L, 5L, NA, 1, TRUE, TRUE, 1000L, 1e-4)
  }, in_range("enet_cv_fit", "lambda_ratio", "a finite number of at most 1", "NA")),
  case("normalize eps", function(d) rcpp_normalize_design(d$X, d$y, "L2", NA, 1L),
       in_range("rcpp_normalize_design", "eps", "a finite number", "NA")),
  case("metric eps", function(d) rcpp_compute_fdp_dense(c(1, 0), c(1, 1), NaN),
       in_range("rcpp_compute_fdp_dense", "eps", "a finite number", "NaN")),
  case("Cp sigma2", function(d) tsolver_get_cp_with_sigma(d$solver, NA),
       in_range("tsolver_get_cp_with_sigma", "sigma2", "a finite number above 0", "NA")),
  case("tFDR NA", function(d) core(d, list(), tFDR = NA_real_), in_range("zelk_selector_create", "tFDR", "a number in [0, 1]", "NA")),
  case("cd_lambda_rel_tol", function(d) core(d, list(cd_lambda_rel_tol = NA)),
       in_range("zelk_selector_create", "control key \"cd_lambda_rel_tol\"", "a finite number", "NA")),
  case("cd_tol_certify", function(d) core(d, list(cd_tol_certify = NaN)),
       in_range("zelk_selector_create", "control key \"cd_tol_certify\"", "a finite number", "NaN")),
  case("solver cd_tol_probe", function(d) tsolver_tcdlasso_create(d$X, d$D, d$y, list(cd_tol_probe = NA)),
       in_range("tsolver_tcdlasso_create", "options key \"cd_tol_probe\"", "a finite number", "NA")),
  case("biobank lower bound NA", function(d) {
    zelk_biobank_screening_1d_create(d$X, d$y, list(lower_bound_FDR = NA), list(), list(), 1L, FALSE)
  }, number("zelk_biobank_screening_1d_create", "biobank_control key \"lower_bound_FDR\"", "NA")),
  case("biobank crossed bounds", function(d) {
    zelk_biobank_screening_1d_create(d$X, d$y, list(lower_bound_FDR = 0.2, upper_bound_FDR = 0.1), list(), list(),
                                     1L, FALSE)
  }, paste("zelk_biobank_screening_1d_create: biobank_control key \"lower_bound_FDR\" must be a number of at most",
           "upper_bound_FDR. Got: 0.2 and 0.1.")),
  # Types.
  case("tFDR string", function(d) core(d, list(), tFDR = "0.1"),
       in_range("zelk_selector_create", "tFDR", "a number in [0, 1]", "a value of type character")),
  case("verbose string", function(d) core(d, list(), verbose = "no"),
       flag("zelk_selector_create", "verbose", "a value of type character")),
  # Strings in lists: one string, named by its key with the words it takes,
  # one row per reader.
  case("word key", function(d) zelk_da_create(d$X, d$y, 0.1, list(da_method = 3), list(K = 4), 1L, FALSE),
       word("zelk_da_create: da_control", "da_method", c("BT", "AR1", "EQUI", "NN"), "a value of type double")),
  case("solver key NA", function(d) core(d, list(solver = NA_character_)),
       word("zelk_selector_create: control", "solver", solver_words, "NA")),
  case("law type", function(d) core(d, law(type = 1)), word("zelk_selector_create: control$dummy_distribution", "type", law_words, "a value of type double")),
  case("solver option word", function(d) tsolver_lars_create(d$X, d$D, d$y, list(scaling_mode = c("L2", "NONE"))),
       word("tsolver_lars_create: options", "scaling_mode", c("L2", "ZSCORE"), "a character vector of length 2")),
  case("solver option word or code", function(d) tsolver_tncgmp_create(d$X, d$D, d$y, list(ncgmp_variant = NA_character_)),
       paste("tsolver_tncgmp_create: options key \"ncgmp_variant\" must be \"line_search\" or \"fully_corrective\", or the code 0 or 1.",
             "Got: NA.")),
  # Numbers in lists that a check of their own reads after the type.
  case("solver option tol", function(d) tsolver_lars_create(d$X, d$D, d$y, list(tol = "small")),
       "tsolver_lars_create: options key \"tol\" must be a finite number of at least 0. Got: a value of type character."),
  case("solver option tie_seed", function(d) tsolver_lars_create(d$X, d$D, d$y, list(tie_seed = list(1))),
       "tsolver_lars_create: options key \"tie_seed\" must be a finite number. Got: a value of type list."),
  case("pilot grid", function(d) {
    zelk_tikhonov_create(d$X, d$y, 0.1, list(tikhonov_K = diag(p), pilot_grid = c("1", "10")), list(K = 4), 1L, FALSE)
  }, "zelk_tikhonov_create: tikhonov_control key \"pilot_grid\" must be a numeric vector. Got: a value of type character."),
  # Infinity, where the range is finite.
  case("core lambda2", function(d) core(d, list(lambda2 = Inf)),
       "zelk_selector_create: control key \"lambda2\" must be a finite number of at least 0. Got: Inf."),
  case("solver lambda2", function(d) tsolver_tenet_create(d$X, d$D, d$y, list(lambda2 = Inf)),
       "tsolver_tenet_create: options key \"lambda2\" must be a finite number of at least 0. Got: Inf."),
  case("ridge lambda", function(d) ridge_solve(d$X, d$y, Inf, 1L),
       "ridge_solve: lambda must be a finite number of at least 0. Got: Inf."),
  case("Student-t df", function(d) core(d, law(type = "StudentT", df = Inf)),
       law_refusal("df", "a finite number of at least 0.5", "Inf")),
  # Flags.
  case("writable", function(d) mmap_matrix_create(d$path, n, p, 0.5), flag("mmap_matrix_create", "writable", "0.5")),
  case("verbose", function(d) core(d, list(), verbose = 0.5), flag("zelk_selector_create", "verbose", "0.5")),
  case("use_raw", function(d) enet_create(0.5, 1L), flag("enet_create", "use_raw", "0.5")),
  case("flag key", function(d) core(d, list(use_max_T_stop = 2)),
       flag("zelk_selector_create", "control key \"use_max_T_stop\"", "2")),
  # Thread counts: one range, one sentence.
  case("default threads NA", function(d) rcpp_set_num_threads(NA), threads("rcpp_set_num_threads", "n", "NA")),
  case("default threads 1025", function(d) rcpp_set_num_threads(1025L), threads("rcpp_set_num_threads", "n", "1025")),
  case("enet threads 0", function(d) enet_create(FALSE, 0L), threads("enet_create", "n_threads", "0")),
  case("solver threads 1025", function(d) tsolver_set_num_threads(d$solver, 1025L),
       threads("tsolver_set_num_threads", "n", "1025")),
  case("core threads 0", function(d) core(d, list(max_inner_threads = 0L)),
       threads("zelk_selector_create", "control key \"max_inner_threads\"", "0")),
  # The real range, the value as given, the setting at fault.
  case("tFDR huge", function(d) core(d, list(), tFDR = 1e308),
       "zelk_selector_create: tFDR must be a number in [0, 1]. Got: 1e+308."),
  case("opt_threshold", function(d) core(d, list(opt_threshold = 1.5)),
       "zelk_selector_create: control key \"opt_threshold\" must be a number in [0, 1]. Got: 1.5."),
  case("Gumbel location", function(d) core(d, law(type = "Gumbel", location = 1e308)),
       paste("zelk_selector_create: control$dummy_distribution key \"location\" gives draws beyond 1e100 in magnitude, whose",
             "sums of squares over a dummy column can overflow; give a smaller value. Got: 1e+308.")),
  case("Gumbel scale", function(d) core(d, law(type = "Gumbel", scale = 1e200)),
       paste("zelk_selector_create: control$dummy_distribution key \"scale\" gives draws beyond 1e100 in magnitude, whose",
             "sums of squares over a dummy column can overflow; give a smaller value. Got: 1e+200."))
)

test_that("every argument and key is read one way, refused by name with its real range, and nothing changes", {
  threads_before <- rcpp_get_num_threads()
  for (c in cases) {
    d <- fixture()
    expect_refused(function() c$call(d), c$message, state_of(d), c$label)
  }
  expect_identical(rcpp_get_num_threads(), threads_before)
})

test_that("the values at the edges of the ranges are taken", {
  d <- fixture()
  expect_identical(rcpp_set_num_threads(rcpp_set_num_threads(1024)), 1024L)
  expect_true(zelk_selector_get_tfdr(core(d, list(), tFDR = 1)) == 1)
  # 1 and 0 are flags as TRUE and FALSE are.
  selected <- function(verbose) {
    h <- core(fixture(), list(K = 2L), verbose = verbose)
    zelk_selector_select(h)
    zelk_selector_get_selected_indices(h)
  }
  expect_identical(selected(0), selected(FALSE))
  expect_identical(mmap_matrix_to_r_matrix(mmap_matrix_create(d$path, n, p, 0)), X)
  # A whole double is an integer.
  expect_identical(lpnorm_scaler_get_norm_type(lpnorm_scaler_create(1, TRUE, TRUE, 1)),
                   lpnorm_scaler_get_norm_type(lpnorm_scaler_create(1L, TRUE, TRUE, 1L)))
})
