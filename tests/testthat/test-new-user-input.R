# Input a new user might pass, one child R process per case: counts whose
# storage cannot fit in memory, seeds and flags that are not what they seem,
# vectors and integer matrices where a double matrix is scaled in place, thread
# counts a driver would meet only later, links where a file is resized, and
# file bytes echoed into a message. Every refusal must end the call with its
# sentence and leave what the caller holds (X, y, models, files) as it was.

# The child's data: a design, responses, a memory-mapped copy of X and a link
# farm. `state` is evaluated before and after `expr`; the child prints the
# message (or "no error"), whether the state kept every bit, and whether the
# message is text R can work with.
new_user_case <- function(prep, expr, state, tmpdir, memory_kb = NULL) {
  run_child_r(c(
    "set.seed(1); X <- matrix(rnorm(40 * 10), 40); y <- drop(X[, 1:2] %*% c(2, -1)) + rnorm(40)",
    "Y <- cbind(y, rev(y)); path <- file.path(tmp, 'X.bin'); convert_to_memory_mapped_matrix(X, path)",
    "M <- mmap_matrix_create(path, 40L, 10L, 1L)",
    "file_bytes <- function(f) readBin(f, 'raw', 1e6)",
    prep,
    sprintf("before <- list(%s)", state),
    sprintf("msg <- tryCatch({ %s; 'no error' }, error = function(e) conditionMessage(e))", expr),
    sprintf("after <- list(%s)", state),
    "cat(msg, '\\n', identical(before, after), '\\n', validUTF8(msg) && !is.na(nchar(msg, allowNA = TRUE)), '\\n', sep = '')"
  ), tmpdir, memory_kb)
}

data_state <- "X, y, Y, file_bytes(path)"

storage_refusal <- function(subject, what, key = "n_lambda", value = "2147483647") {
  sprintf("^%s: %s = %s needs [0-9]+ bytes of %s, more than the [0-9]+ bytes of physical memory of this machine; lower %s\\.$",
          subject, key, value, what, key)
}
penalty_storage <- function(subject, prefix = "") {
  storage_refusal(subject, sprintf("per-penalty storage \\(%sn_lambda x \\(%sn_folds \\+ p \\+ n \\+ 3\\) doubles\\)",
                                   prefix, prefix), paste0(prefix, "n_lambda"))
}
# Each refusal names the routine that was called.
ridge_storage <- function(routine) penalty_storage(routine)
enet_storage <- function(routine) {
  storage_refusal(routine, "per-penalty storage \\(n_lambda x \\(2 p \\+ 3\\) doubles\\)")
}
# A given grid is sized by its length over the columns of X.
grid_storage <- function(routine) {
  paste0("^", routine, ": lambda_grid of 2000000 levels needs [0-9]+ bytes of per-penalty storage \\(levels x ",
         "\\(2 p \\+ 3\\) doubles\\), more than the [0-9]+ bytes of physical memory of this machine; give a ",
         "shorter lambda_grid\\.$")
}
cv_storage <- function(routine) {
  storage_refusal(routine, "per-penalty storage \\(n_lambda x \\(2 p \\+ n \\+ n_folds \\+ 5\\) doubles\\)")
}
da_storage <- function(routine) {
  storage_refusal(routine, "per-level storage \\(hc_grid_length x \\(6 p \\+ 2 x voting levels \\+ 1\\) doubles\\)",
                  "hc_grid_length")
}
lambda1_storage <- function(subject, prefix = "") {
  storage_refusal(subject, sprintf("per-lambda_1 storage \\(%sn_lambda1 x \\(3 p \\+ 4\\) doubles\\)", prefix),
                  paste0(prefix, "n_lambda1"))
}
lambda2_storage <- function(subject, prefix = "") {
  storage_refusal(subject,
                  sprintf("per-lambda_2 storage \\(%sn_lambda2 x \\(%sn_lambda1 x \\(%sn_folds \\+ 3\\) \\+ 4\\) doubles\\)",
                          prefix, prefix, prefix),
                  paste0(prefix, "n_lambda2"))
}
bootstrap_storage <- function(subject, value = "1000000000000000") {
  storage_refusal(subject, "bootstrap means \\(R_boot doubles\\)", "R_boot", value)
}
bootstrap_screening <- function(R_boot) {
  sprintf(paste("h <- zelk_screening_create(X, y, list(use_bootstrap_CI = TRUE, R_boot = %s), list(K = 4), 1L, FALSE);",
                "zelk_screening_select(h)"), R_boot)
}
# A count whose bytes do not fit 64 bits.
beyond_64_bits <- function(storage) sub("needs \\[0-9\\]\\+ bytes", "needs more than 2\\\\^64 bytes", storage)
# A Tikhonov or grouped selection whose cross-validation takes the given list
# entries.
tikhonov_cv <- function(create, data, entries) {
  sprintf("h <- %s(%s, y, 0.1, list(tikhonov_K = diag(10), %s), list(K = 4), 1L, FALSE); zelk_tikhonov_select(h)",
          create, data, entries)
}
grouped_cv <- function(entries, type = "IEN") {
  sprintf("h <- zelk_gvs_create(X, y, 0.1, list(gvs_type = '%s', %s), list(K = 4), 1L, FALSE); zelk_gvs_select(h)",
          type, entries)
}
# What a refusal inside a selection leaves: X and the file given back to
# within rounding (prep keeps X0 <- X + 0).
rounded_state <- paste("isTRUE(all.equal(X, X0, tolerance = 1e-12))",
                       "isTRUE(all.equal(mmap_matrix_to_r_matrix(M), X0, tolerance = 1e-12)), y, Y", sep = ", ")

fold_seed <- function(routine, value) {
  sprintf("%s: seed must be a whole number from 0 to 4294967295. Got: %s.", routine, value)
}
selector_seed <- function(routine, value) {
  sprintf("%s: seed must be a whole number from -2147483648 to 2147483647; a negative seed draws a random one. Got: %s.",
          routine, value)
}
cv_seed <- function(owner, value) {
  sprintf("%s key \"cv_seed\" must be a whole number from -2147483648 to 2147483647; a negative one derives it from the selector's seed. Got: %s.",
          owner, value)
}
na_flag <- function(routine, flag) sprintf("%s: %s must be TRUE, FALSE, 1 or 0. Got: NA.", routine, flag)
ceiling_text <- function(routine, what, n) {
  sprintf("%s: control key \"%s\" must be a whole number from 1 to 1024. Got: %s.", routine, what, n)
}

# A scaler state file whose type name holds the given bytes.
scaler_file_code <- function(name_bytes) {
  sprintf(paste0("bad <- file.path(tmp, 'bad.scaler'); con <- file(bad, 'wb'); writeBin(as.raw(1L), con); ",
                 "name <- %s; writeBin(as.raw(c(length(name), rep(0L, 7))), con); writeBin(name, con); close(con)"),
          name_bytes)
}

ridge_fitted <- "m <- ridge_cv_create(FALSE, 1L); ridge_cv_fit(m, X, y, 5L, 10L, 100, 1)"
enet_fitted <- "m <- enet_create(FALSE, 1L); enet_fit(m, X, y, 0.5, 10L, -1, TRUE, TRUE, FALSE, 1000L, 1e-7)"
cv_fitted <- "m <- enet_cv_create(FALSE, 1L); enet_cv_fit(m, X, y, 0.5, 5L, 10L, -1, 1, TRUE, TRUE, 1000L, 1e-7)"
ridge_state <- paste(data_state, "ridge_cv_get_lambdas(m), ridge_cv_get_cv_errors(m)", sep = ", ")
enet_state <- paste(data_state, "enet_get_lambdas(m), enet_get_coef(m)", sep = ", ")
# Three rows of 10,000 columns and a grid of 2e6 levels: 16 MB of input whose
# path would take 320 GB.
wide_grid <- paste(enet_fitted, "W <- matrix(rnorm(3 * 10000), 3); w <- rnorm(3); g <- rev(seq_len(2e6)) / 2e6",
                   "wide <- file.path(tmp, 'W.bin'); convert_to_memory_mapped_matrix(W, wide)",
                   "MW <- mmap_matrix_create(wide, 3L, 10000L, 1L)", sep = "; ")
wide_state <- paste(enet_state, "W, w, g, file_bytes(wide)", sep = ", ")
cv_state <- paste(data_state, "enet_cv_get_lambdas(m), enet_cv_get_cv_errors(m)", sep = ", ")
# A vector where a routine reads or rewrites a matrix X.
not_a_matrix <- function(routine) {
  paste0(routine, ": X must be a numeric (double) matrix. Got: a double vector without dimensions; give ",
         "matrix(X, nrow = 1) for one row, or matrix(X, ncol = 1) for one column.")
}
scaler_state <- "v, zscore_scaler_get_centers(z), zscore_scaler_get_scales(z), lpnorm_scaler_get_scales(l)"
scalers_fitted <- paste("v <- c(1, 2, 3, 4); W <- matrix(rnorm(20), 5)",
                        "z <- zscore_scaler_create(TRUE, TRUE, 1L); zscore_scaler_fit(z, W, 0)",
                        "l <- lpnorm_scaler_create(2L, TRUE, TRUE, 1L); lpnorm_scaler_fit(l, W, 0)", sep = "; ")
links <- paste("target <- file.path(tmp, 'target.bin'); writeBin(as.raw(1:9), target)",
               "link <- file.path(tmp, 'link.bin'); invisible(file.symlink(target, link))",
               "missing <- file.path(tmp, 'missing.bin'); dangling <- file.path(tmp, 'dangling.bin')",
               "invisible(file.symlink(missing, dangling))", sep = "; ")
link_state <- "Sys.readlink(link), file_bytes(target), Sys.readlink(dangling), file.exists(missing)"
link_refusal <- function(name) {
  sprintf(paste0("^mmap_matrix_create: cannot map '.*/%s': it is a symbolic link; a matrix is mapped only from a ",
                 "regular file\\. Choose another path\\.$"), name)
}
not_a_scaler_state <- paste0("^zscore_scaler_load: cannot load '.*/bad\\.scaler': it is not a saved scaler state: it ",
                             "does not begin with the name of a scaler\\.$")

# name, prep, expr, state, expected message (a regular expression when it
# starts with ^).
cases <- list(
  # Counts allocated before they were checked.
  list("enet_fit n_lambda", enet_fitted,
       "enet_fit(m, X, y, 0.5, .Machine$integer.max, -1, TRUE, TRUE, FALSE, 1000L, 1e-7)", enet_state,
       enet_storage("enet_fit")),
  list("enet_fit_mmap n_lambda", enet_fitted,
       "enet_fit_mmap(m, M, y, 0.5, .Machine$integer.max, -1, TRUE, TRUE, FALSE, 1000L, 1e-7)", enet_state,
       enet_storage("enet_fit_mmap")),
  list("enet_fit_grid lambda_grid", wide_grid,
       "enet_fit_grid(m, W, w, g, 0.5, TRUE, TRUE, FALSE, 1000L, 1e-7)", wide_state, grid_storage("enet_fit_grid")),
  list("enet_fit_grid_mmap lambda_grid", wide_grid,
       "enet_fit_grid_mmap(m, MW, w, g, 0.5, TRUE, TRUE, FALSE, 1000L, 1e-7)", wide_state,
       grid_storage("enet_fit_grid_mmap")),
  list("enet_cv_fit n_lambda", cv_fitted,
       "enet_cv_fit(m, X, y, 0.5, 5L, .Machine$integer.max, -1, 1, TRUE, TRUE, 1000L, 1e-7)", cv_state,
       cv_storage("enet_cv_fit")),
  list("enet_cv_fit_mmap n_lambda", cv_fitted,
       "enet_cv_fit_mmap(m, M, y, 0.5, 5L, .Machine$integer.max, -1, 1, TRUE, TRUE, 1000L, 1e-7)", cv_state,
       cv_storage("enet_cv_fit_mmap")),
  list("ridge_cv_fit n_lambda", ridge_fitted, "ridge_cv_fit(m, X, y, 5L, .Machine$integer.max, 100, 1)",
       ridge_state, ridge_storage("ridge_cv_fit")),
  list("ridge_cv_fit_mmap n_lambda", ridge_fitted, "ridge_cv_fit_mmap(m, M, y, 5L, .Machine$integer.max, 100, 1)",
       ridge_state, ridge_storage("ridge_cv_fit_mmap")),
  list("DA hc_grid_length", "",
       "zelk_da_create(X, y, 0.1, list(hc_grid_length = .Machine$integer.max), list(K = 4), 1L, FALSE)",
       data_state, da_storage("zelk_da_create")),
  list("DA hc_grid_length over a file", "",
       "zelk_da_mmap_create(M, y, 0.1, list(da_method = 'NN', hc_grid_length = .Machine$integer.max), list(K = 4), 1L, FALSE)",
       data_state, da_storage("zelk_da_mmap_create")),
  list("Tikhonov cv_n_lambda", "",
       tikhonov_cv("zelk_tikhonov_create", "X", "lambda2_method = 'CV_1SE_TIK_SVD', cv_n_lambda = .Machine$integer.max"),
       data_state, penalty_storage("zelk_tikhonov_create", "cv_")),
  list("Tikhonov cv_n_lambda2 over a file", "",
       tikhonov_cv("zelk_tikhonov_mmap_create", "M",
                   "lambda2_method = 'CV_MIN_IEN_CCD', cv_n_lambda2 = .Machine$integer.max"),
       data_state, lambda2_storage("zelk_tikhonov_mmap_create", "cv_")),
  list("Tikhonov cv_n_lambda1", "",
       tikhonov_cv("zelk_tikhonov_create", "X", "lambda2_method = 'CV_1SE_IEN_CCD', cv_n_lambda1 = .Machine$integer.max"),
       data_state, lambda1_storage("zelk_tikhonov_create", "cv_")),
  # The grouped selector sizes every route of its cross-validation when it is
  # created, in the names of its list.
  list("grouped cv_n_lambda", "",
       grouped_cv("lambda2_method = 'CV_1SE_TIK_SVD', cv_n_lambda = .Machine$integer.max"), data_state,
       penalty_storage("zelk_gvs_create", "cv_")),
  list("grouped cv_n_lambda2", "",
       grouped_cv("lambda2_method = 'CV_MIN_IEN_CCD', cv_n_lambda2 = .Machine$integer.max"), data_state,
       lambda2_storage("zelk_gvs_create", "cv_")),
  list("grouped cv_n_lambda1 with the group type's own method", "",
       grouped_cv("cv_n_lambda1 = .Machine$integer.max"), data_state, lambda1_storage("zelk_gvs_create", "cv_")),
  list("grouped cv_n_lambda on the ridge route", "",
       grouped_cv("lambda2_method = 'CV_MIN_SVD', cv_n_lambda = .Machine$integer.max", "EN"), data_state,
       penalty_storage("zelk_gvs_create", "cv_")),
  list("grouped cv_n_lambda on the elastic-net route", "",
       grouped_cv("cv_n_lambda = .Machine$integer.max", "EN"), data_state,
       storage_refusal("zelk_gvs_create",
                       "per-penalty storage \\(cv_n_lambda x \\(2 p \\+ n \\+ cv_n_folds \\+ 5\\) doubles\\)",
                       "cv_n_lambda")),
  # R_boot is sized when the selector or driver is created.
  list("screening R_boot", "", bootstrap_screening("1e15"), data_state, bootstrap_storage("zelk_screening_create")),
  list("screening R_boot 2^61", "", bootstrap_screening("2^61"), data_state,
       beyond_64_bits(bootstrap_storage("zelk_screening_create", "2305843009213693952"))),
  list("biobank 2d over a file R_boot", "",
       paste("d <- zelk_biobank_screening_2d_mmap_create(M, Y, list(), list(R_boot = 1e15), list(K = 4), 1L, FALSE)",
             "zelk_biobank_screening_screen_phenotypes(d)", sep = "; "),
       data_state, bootstrap_storage("zelk_biobank_screening_2d_mmap_create")),
  list("biobank 1d R_boot 2^61", "",
       paste("d <- zelk_biobank_screening_1d_create(X, y, list(), list(R_boot = 2^61), list(K = 4), 1L, FALSE)",
             "zelk_biobank_screening_screen_phenotype(d)", sep = "; "),
       data_state, beyond_64_bits(bootstrap_storage("zelk_biobank_screening_1d_create", "2305843009213693952"))),
  list("cut_tree n", "L1 <- matrix(c(0, 1, 0.5, 2), 1)",
       "rcpp_cut_tree(L1, .Machine$integer.max, .Machine$integer.max - 1L)", "L1",
       paste("^rcpp_cut_tree: n must be 2, the items that a linkage matrix of 1 rows joins \\(nrow \\+ 1\\)\\.",
             "Got: 2147483647\\.$")),
  # Seeds and flags.
  list("ridge_cv_fit seed NA", ridge_fitted, "ridge_cv_fit(m, X, y, 5L, 10L, 100, NA)", ridge_state,
       fold_seed("ridge_cv_fit", "NA")),
  list("ridge_cv_fit_mmap seed -1", ridge_fitted, "ridge_cv_fit_mmap(m, M, y, 5L, 10L, 100, -1)", ridge_state,
       fold_seed("ridge_cv_fit_mmap", "-1")),
  list("enet_cv_fit seed 1e20", cv_fitted, "enet_cv_fit(m, X, y, 0.5, 5L, 10L, -1, 1e20, TRUE, TRUE, 1000L, 1e-7)",
       cv_state, fold_seed("enet_cv_fit", "1e+20")),
  list("enet_cv_fit_mmap seed 2.5", cv_fitted,
       "enet_cv_fit_mmap(m, M, y, 0.5, 5L, 10L, -1, 2.5, TRUE, TRUE, 1000L, 1e-7)", cv_state,
       fold_seed("enet_cv_fit_mmap", "2.5")),
  list("enet_cv_fit seed 2^32", cv_fitted,
       "enet_cv_fit(m, X, y, 0.5, 5L, 10L, -1, 2^32, TRUE, TRUE, 1000L, 1e-7)", cv_state,
       fold_seed("enet_cv_fit", "4294967296")),
  list("enet_cv_fit standardize NA", cv_fitted,
       "enet_cv_fit(m, X, y, 0.5, 5L, 10L, -1, 1, NA, TRUE, 1000L, 1e-7)", cv_state,
       na_flag("enet_cv_fit", "standardize")),
  list("enet_cv_fit_mmap intercept NA", cv_fitted,
       "enet_cv_fit_mmap(m, M, y, 0.5, 5L, 10L, -1, 1, TRUE, NA, 1000L, 1e-7)", cv_state,
       na_flag("enet_cv_fit_mmap", "intercept")),
  list("zelk_selector_create seed NaN", "", "zelk_selector_create(X, y, 0.1, list(K = 4), NaN, FALSE)", data_state,
       selector_seed("zelk_selector_create", "NaN")),
  list("zelk_selector_mmap_create seed 3e9", "", "zelk_selector_mmap_create(M, y, 0.1, list(K = 4), 3e9, FALSE)",
       data_state, selector_seed("zelk_selector_mmap_create", "3000000000")),
  list("zelk_da_create verbose NA", "", "zelk_da_create(X, y, 0.1, list(), list(K = 4), 1L, NA)", data_state,
       na_flag("zelk_da_create", "verbose")),
  list("zelk_gvs_create seed NA", "", "zelk_gvs_create(X, y, 0.1, list(), list(K = 4), NA_integer_, FALSE)",
       data_state, selector_seed("zelk_gvs_create", "NA")),
  list("zelk_tikhonov_create seed 0.5", "", "zelk_tikhonov_create(X, y, 0.1, list(), list(K = 4), 0.5, FALSE)",
       data_state, selector_seed("zelk_tikhonov_create", "0.5")),
  list("power rule verbose NA", "",
       "zelk_tikhonov_lambda2_power_rule_impl(X, y, 0.1, list(), list(K = 4), 1L, c(1, 10), 0, NA)", data_state,
       na_flag("zelk_tikhonov_lambda2_power_rule_impl", "verbose")),
  list("zelk_screening_create seed -Inf", "", "zelk_screening_create(X, y, list(), list(K = 4), -Inf, FALSE)",
       data_state, selector_seed("zelk_screening_create", "-Inf")),
  list("biobank 2d over a file seed 1.5", "",
       "zelk_biobank_screening_2d_mmap_create(M, Y, list(), list(), list(K = 4), 1.5, FALSE)", data_state,
       selector_seed("zelk_biobank_screening_2d_mmap_create", "1.5")),
  list("zelk_spca_select verbose NA", "", "zelk_spca_select(X, 1L, 0.1, list(K = 4), 1L, NA)", data_state,
       na_flag("zelk_spca_select", "verbose")),
  list("grouped cv_seed NA", "", "zelk_gvs_create(X, y, 0.1, list(cv_seed = NA), list(K = 4), 1L, FALSE)",
       data_state, cv_seed("zelk_gvs_create: gvs_control", "NA")),
  list("Tikhonov cv_seed 1e10", "", "zelk_tikhonov_create(X, y, 0.1, list(cv_seed = 1e10), list(K = 4), 1L, FALSE)",
       data_state, cv_seed("zelk_tikhonov_create: tikhonov_control", "10000000000")),
  # The ends of each range are seeds like any other.
  list("fold seeds 0 and 2^32 - 1", ridge_fitted,
       "ridge_cv_fit(m, X, y, 5L, 10L, 100, 0); ridge_cv_fit(m, X, y, 5L, 10L, 100, 2^32 - 1)", "X, y",
       "no error"),
  list("selector seeds at both ends", "",
       paste("h <- zelk_selector_create(X, y, 0.1, list(K = 4), -2^31, FALSE); zelk_selector_restore(h)",
             "h <- zelk_selector_create(X, y, 0.1, list(K = 4), 2^31 - 1, FALSE); zelk_selector_restore(h)",
             sep = "; "),
       "y", "no error"),
  # A plain vector where a scaler reads or rewrites a matrix.
  list("zscore_scaler_fit on a vector", scalers_fitted, "zscore_scaler_fit(z, v, 0)", scaler_state,
       not_a_matrix("zscore_scaler_fit")),
  list("zscore_scaler_transform_inplace on a vector", scalers_fitted, "zscore_scaler_transform_inplace(z, v)",
       scaler_state, not_a_matrix("zscore_scaler_transform_inplace")),
  list("lpnorm_scaler_fit_transform_inplace on a vector", scalers_fitted,
       "lpnorm_scaler_fit_transform_inplace(l, v, 0)", scaler_state, not_a_matrix("lpnorm_scaler_fit_transform_inplace")),
  list("lpnorm_scaler_inverse_transform_inplace on a vector", scalers_fitted,
       "lpnorm_scaler_inverse_transform_inplace(l, v)", scaler_state, not_a_matrix("lpnorm_scaler_inverse_transform_inplace")),
  # An integer matrix would be scaled as a hidden double copy.
  list("pca_create on an integer matrix", "Xi <- matrix(1:20, 5)", "pca_create(Xi, 2L, TRUE, TRUE, 1L)", "Xi",
       paste0("pca_create: X must be a numeric (double) matrix. Got: a matrix of type integer, which the routine ",
              "cannot read in place; give storage.mode(X) <- \"double\" first.")),
  # Thread counts the biobank's selectors would refuse only when screening.
  list("biobank 1d max_outer_threads 1e6", "",
       "zelk_biobank_screening_1d_create(X, y, list(), list(), list(K = 4, max_outer_threads = 1e6), 1L, FALSE)",
       data_state, ceiling_text("zelk_biobank_screening_1d_create", "max_outer_threads", "1000000")),
  list("biobank 2d max_inner_threads 1e6", "",
       "zelk_biobank_screening_2d_create(X, Y, list(), list(), list(K = 4, max_inner_threads = 1e6), 1L, FALSE)",
       data_state, ceiling_text("zelk_biobank_screening_2d_create", "max_inner_threads", "1000000")),
  list("biobank 1d over a file max_inner_threads 0", "",
       "zelk_biobank_screening_1d_mmap_create(M, y, list(), list(), list(K = 4, max_inner_threads = 0L), 1L, FALSE)",
       data_state, ceiling_text("zelk_biobank_screening_1d_mmap_create", "max_inner_threads", "0")),
  # A writable matrix through a link.
  list("mmap_matrix_create through a link", links, "mmap_matrix_create(link, 3L, 4L, 1L)", link_state,
       link_refusal("link.bin")),
  list("mmap_matrix_create through a dangling link", links, "mmap_matrix_create(dangling, 3L, 4L, 1L)", link_state,
       link_refusal("dangling.bin")),
  # A scaler file named by bytes of any kind: the refusal names the path and stays text.
  list("scaler type name outside UTF-8",
       paste(scalers_fitted, scaler_file_code("as.raw(c(0x5a, 0xff, 0xfe, 0x0a, 0x01, 0x41))"), sep = "; "),
       "zscore_scaler_load(z, bad)", paste(scaler_state, "file_bytes(bad)", sep = ", "),
       not_a_scaler_state),
  list("scaler type name in UTF-8",
       paste(scalers_fitted, scaler_file_code("charToRaw(enc2utf8('Z\\u00e9lk'))"), sep = "; "),
       "zscore_scaler_load(z, bad)", paste(scaler_state, "file_bytes(bad)", sep = ", "),
       not_a_scaler_state)
)

test_that("every case ends in its sentence, in a child R that exits normally, with the caller's data kept", {
  for (case in cases) {
    tmpdir <- withr::local_tempdir()
    result <- new_user_case(case[[2]], case[[3]], case[[4]], tmpdir)
    label <- case[[1]]
    expect_equal(result$status, 0L, label = label)
    expected <- case[[5]]
    if (startsWith(expected, "^")) {
      expect_match(result$output[1], expected, label = label)
    } else {
      # Byte for byte: the child's output comes back in no declared encoding.
      expect_identical(charToRaw(result$output[1]), charToRaw(enc2utf8(expected)), label = label)
    }
    expect_identical(result$output[2], "TRUE", label = paste(label, "(state kept)"))
    expect_identical(result$output[3], "TRUE", label = paste(label, "(message is valid text)"))
  }
})
