# A refusal speaks to its caller: it names the routine that was called and the
# argument (or file) that is wrong, never a class or method of the sources, a
# C++ expression or a library's text. One row per kind of call whose refusal
# is raised by the sources or a library.

test_that("a refusal names the routine and the argument, and no class, expression or library of the sources", {
  pr <- solver_problem(20L, 4L, 4L, seed = 3L)
  X <- pr$X
  y <- pr$y
  dir <- withr::local_tempdir()
  saved <- file.path(dir, "handle.rds")
  saveRDS(tsolver_lars_create(fresh(X), fresh(pr$D), y, list()), saved)
  lars <- tsolver_lars_create(fresh(X), fresh(pr$D), y, list())
  tsolver_execute_step(lars, 1L, TRUE)
  selector <- zelk_selector_create(fresh(X), y, 0.1, list(K = 2), 1L, FALSE)
  on.exit(zelk_selector_restore(selector), add = TRUE)
  px <- fresh(X)
  pca <- pca_create(px, 2L, TRUE, TRUE, 1L)
  # Distances between these rows overflow to Inf.
  overflowing <- matrix(c(1.7e308, -1.7e308, 1.7e308, -1.7e308, 0, 1.7e308, -1.7e308, 0), 4, 2)
  # routine, argument (or a word of the fault), call.
  cases <- list(
    list("tsolver_lars_create", "y must have one entry per row of X (n = 20). Got: 19.",
         function() tsolver_lars_create(fresh(X), fresh(pr$D), y[-1], list())),
    list("tsolver_lars_create", "D must have one row per row of X (n = 20). Got: 19.",
         function() tsolver_lars_create(fresh(X), fresh(pr$D)[-1, ], y, list())),
    list("tsolver_get_beta", "step must be", function() tsolver_get_beta(lars, 99L)),
    list("tsolver_cd_get_kkt_violation", "handle must be a coordinate-descent solver",
         function() tsolver_cd_get_kkt_violation(lars, NaN)),
    list("tsolver_tienet_aug_get_lambda2", "handle must be a solver of kind tienet_aug",
         function() tsolver_tienet_aug_get_lambda2(lars)),
    list("tsolver_get_num_removals", "handle must be a solver that tracks removals",
         function() tsolver_get_num_removals(tsolver_omp_create(fresh(X), fresh(pr$D), y, list()))),
    list("tsolver_get_beta", "handle is a stale handle", function() tsolver_get_beta(readRDS(saved), 0L)),
    list("tsolver_get_beta", "handle must be a solver handle", function() tsolver_get_beta(selector, 0L)),
    list("ridge_cv_fit", "y must have one entry per row of X (n = 20). Got: 19.",
         function() ridge_cv_fit(ridge_cv_create(FALSE, 1L), X, y[-1], 3L, 10L, 100, 1)),
    list("enet_fit", "y must have one entry per row of X (n = 20). Got: 19.",
         function() enet_fit(enet_create(FALSE, 1L), X, y[-1], 0.5, 10L, -1, TRUE, TRUE, FALSE, 1000L, 1e-7)),
    list("enet_fit", "y is constant",
         function() enet_fit(enet_create(FALSE, 1L), X, rep(1, 20), 0.5, 10L, -1, TRUE, TRUE, FALSE, 1000L, 1e-7)),
    list("enet_cv_fit", "n_folds",
         function() enet_cv_fit(enet_cv_create(FALSE, 1L), X, y, 0.5, 1L, 10L, -1, 1, TRUE, TRUE, 1000L, 1e-7)),
    list("pca_restore", "X is not the matrix", function() pca_restore(pca, fresh(X))),
    list("rcpp_agglomerative_cluster", "scale the data down",
         function() rcpp_agglomerative_cluster(overflowing, 0L, 0L, FALSE, FALSE, 1L)),
    list("zelk_spca_select", "gvs_type must be \"EN\"",
         function() zelk_spca_select(fresh(X), 1L, 0.2, list(gvs_type = "IEN"), 1L, FALSE)),
    list("rcpp_compute_fdp_dense", "beta_hat", function() rcpp_compute_fdp_dense(c(1, 0, 1), c(1, 0), 0.5)),
    list("mmap_matrix_create", paste0("cannot map '", dir, "': it is a directory"),
         function() mmap_matrix_create(dir, 2L, 2L, 0L)),
    list("mmap_matrix_create", paste0("cannot map '", dir, "': it is a directory"),
         function() mmap_matrix_create(dir, 2L, 2L, 1L)),
    list("mmap_matrix_create", "it does not exist", function() mmap_matrix_create(file.path(dir, "none"), 2L, 2L, 0L)),
    list("mmap_matrix_create", "needs more than 2^64 bytes",
         function() mmap_matrix_create(file.path(dir, "huge"), .Machine$integer.max, .Machine$integer.max, 1L)),
    list("convert_to_memory_mapped_matrix", paste0("'", dir, "' exists and is a directory"),
         function() convert_to_memory_mapped_matrix(X, dir)),
    list("zscore_scaler_save", paste0("'", dir, "' exists and is a directory"),
         function() zscore_scaler_save(zscore_scaler_create(TRUE, TRUE, 1L), dir))
  )
  for (case in cases) {
    message <- tryCatch({ case[[3]](); "accepted" }, error = conditionMessage)
    expect_caller_words(message, case[[1]], case[[2]])
  }
  pca_restore(pca, px)
})

# Every routine that writes a file the caller names says which file it could
# not create and why, so that the caller knows which folder to make or fix;
# nothing is left behind in the folder that exists.
test_that("a file that cannot be created is refused with its path and the folder that keeps it from being made", {
  pr <- solver_problem(20L, 4L, 4L, seed = 3L)
  dir <- withr::local_tempdir()
  not_folder <- file.path(dir, "plain")
  writeLines("kept", not_folder)
  lars <- tsolver_lars_create(fresh(pr$X), fresh(pr$D), pr$y, list())
  tsolver_execute_step(lars, 1L, TRUE)
  fitted <- zscore_scaler_create(TRUE, TRUE, 1L)
  zscore_scaler_fit(fitted, pr$X, 0)
  # routine, what it says before the reason (given the path), call (given the path).
  writers <- list(
    list("tsolver_save", "Cannot open file '%s' for saving", function(path) tsolver_save(lars, path)),
    list("zscore_scaler_save", "Cannot open '%s' for writing", function(path) zscore_scaler_save(fitted, path)),
    list("lpnorm_scaler_save", "Cannot open '%s' for writing",
         function(path) lpnorm_scaler_save(lpnorm_scaler_create(2, TRUE, TRUE, 1L), path)),
    list("convert_to_memory_mapped_matrix", "cannot write '%s'", function(path) convert_to_memory_mapped_matrix(pr$X, path)),
    list("mmap_matrix_create", "cannot map '%s'", function(path) mmap_matrix_create(path, 2L, 2L, 1L))
  )
  # folder, why it keeps the file from being made.
  folders <- list(
    list(file.path(dir, "missing"), sprintf("its folder '%s' does not exist", file.path(dir, "missing"))),
    list(file.path(dir, "missing", "deeper"), sprintf("its folder '%s' does not exist", file.path(dir, "missing", "deeper"))),
    list(not_folder, sprintf("'%s' is not a folder", not_folder))
  )
  for (w in writers) {
    for (f in folders) {
      path <- file.path(f[[1]], "f.bin")
      expect_error(w[[3]](path), sprintf("%s: %s: %s.", w[[1]], sprintf(w[[2]], path), f[[2]]), fixed = TRUE,
                   label = paste(w[[1]], path))
    }
  }
  expect_identical(list.files(dir, all.files = TRUE, no.. = TRUE), "plain")
  expect_identical(readLines(not_folder), "kept")
})

# Every list of every routine that takes one: a bad value under one key is
# refused in the words "<routine>: <list> key "<key>" ... Got: <value>.",
# whichever parser reads the list. The routines are found by their arguments,
# so that a routine added later with a list is caught here without a row.
test_that("a bad key of any list names the routine, the list and the key, and shows the value", {
  pr <- solver_problem(24L, 4L, 4L, seed = 5L)
  path <- withr::local_tempfile(fileext = ".bin")
  convert_to_memory_mapped_matrix(pr$X, path)
  Y <- cbind(pr$y, rev(pr$y))
  K <- diag(4)
  # The bad entry of each list, and the words its refusal ends with.
  bad <- list(
    options = list(entry = list(tol = -1), key = "tol", got = "Got: -1."),
    control = list(entry = list(K = -1), key = "K", got = "Got: -1."),
    da_control = list(entry = list(hc_grid_length = -1), key = "hc_grid_length", got = "Got: -1."),
    gvs_control = list(entry = list(cv_n_folds = 1L), key = "cv_n_folds", got = "Got: 1."),
    tikhonov_control = list(entry = list(pilot_K = -1L), key = "pilot_K", got = "Got: -1."),
    screen_control = list(entry = list(R_boot = -1), key = "R_boot", got = "Got: -1."),
    biobank_control = list(entry = list(lower_bound_FDR = "a"), key = "lower_bound_FDR",
                           got = "Got: a value of type character.")
  )
  # routine -> function(lists) calling it with valid data and `lists` in
  # place of its default (empty) lists.
  M <- function() mmap_matrix_create(path, nrow(pr$X), ncol(pr$X), 1L)
  with_lists <- function(defaults, call) function(lists) do.call(call, modifyList(defaults, lists))
  tik <- list(tikhonov_control = list(tikhonov_K = K), control = list(K = 4))
  selectors <- list(
    zelk_selector_create = function(l) zelk_selector_create(fresh(pr$X), pr$y, 0.1, l$control, 1L, FALSE),
    zelk_selector_mmap_create = function(l) zelk_selector_mmap_create(M(), pr$y, 0.1, l$control, 1L, FALSE),
    zelk_da_create = function(l) zelk_da_create(fresh(pr$X), pr$y, 0.1, l$da_control, l$control, 1L, FALSE),
    zelk_da_mmap_create = function(l) zelk_da_mmap_create(M(), pr$y, 0.1, l$da_control, l$control, 1L, FALSE),
    zelk_gvs_create = function(l) zelk_gvs_create(fresh(pr$X), pr$y, 0.1, l$gvs_control, l$control, 1L, FALSE),
    zelk_gvs_mmap_create = function(l) zelk_gvs_mmap_create(M(), pr$y, 0.1, l$gvs_control, l$control, 1L, FALSE),
    zelk_tikhonov_create = function(l) {
      zelk_tikhonov_create(fresh(pr$X), pr$y, 0.1, c(l$tikhonov_control, list(tikhonov_K = K)), l$control, 1L, FALSE)
    },
    zelk_tikhonov_mmap_create = function(l) {
      zelk_tikhonov_mmap_create(M(), pr$y, 0.1, c(l$tikhonov_control, list(tikhonov_K = K)), l$control, 1L, FALSE)
    },
    zelk_tikhonov_lambda2_power_rule_impl = function(l) {
      zelk_tikhonov_lambda2_power_rule_impl(fresh(pr$X), pr$y, 0.1, c(l$tikhonov_control, list(tikhonov_K = K)),
                                            l$control, 1L, c(1, 10), 0, FALSE)
    },
    zelk_screening_create = function(l) zelk_screening_create(fresh(pr$X), pr$y, l$screen_control, l$control, 1L, FALSE),
    zelk_screening_mmap_create = function(l) zelk_screening_mmap_create(M(), pr$y, l$screen_control, l$control, 1L, FALSE),
    zelk_spca_select = function(l) zelk_spca_select(fresh(pr$X), 1L, 0.1, l$control, 1L, FALSE),
    zelk_spca_select_mmap = function(l) zelk_spca_select_mmap(M(), 1L, 0.1, l$control, 1L, FALSE),
    zelk_biobank_screening_1d_create = function(l) {
      zelk_biobank_screening_1d_create(fresh(pr$X), pr$y, l$biobank_control, l$screen_control, l$control, 1L, FALSE)
    },
    zelk_biobank_screening_2d_create = function(l) {
      zelk_biobank_screening_2d_create(fresh(pr$X), Y, l$biobank_control, l$screen_control, l$control, 1L, FALSE)
    },
    zelk_biobank_screening_1d_mmap_create = function(l) {
      zelk_biobank_screening_1d_mmap_create(M(), pr$y, l$biobank_control, l$screen_control, l$control, 1L, FALSE)
    },
    zelk_biobank_screening_2d_mmap_create = function(l) {
      zelk_biobank_screening_2d_mmap_create(M(), Y, l$biobank_control, l$screen_control, l$control, 1L, FALSE)
    }
  )
  solvers <- unlist(lapply(names(solver_classes), function(kind) {
    cls <- solver_classes[[kind]]
    setNames(list(function(l) cls$create(fresh(pr$X), fresh(pr$D), pr$y, modifyList(class_options(cls), l$options)),
                  function(l) cls$mmap_create(M(), fresh(pr$D), pr$y, modifyList(class_options(cls), l$options))),
             paste0("tsolver_", kind, c("_create", "_mmap_create")))
  }), recursive = FALSE)
  routines <- c(selectors, solvers)
  lists_of <- function(routine) {
    grep("^options$|control$", names(formals(get(routine, envir = asNamespace("ZelkSelector")))), value = TRUE)
  }
  exported <- getNamespaceExports("ZelkSelector")
  expect_setequal(names(routines), exported[vapply(exported, function(r) length(lists_of(r)) > 0, NA)])
  for (routine in names(routines)) {
    for (list_name in lists_of(routine)) {
      lists <- setNames(lapply(lists_of(routine), function(l) if (l == "control") list(K = 4) else list()),
                        lists_of(routine))
      lists[[list_name]] <- modifyList(lists[[list_name]], bad[[list_name]]$entry)
      message <- tryCatch({ routines[[routine]](lists); "accepted" }, error = conditionMessage)
      said <- paste0(routine, ": ", list_name, " key \"", bad[[list_name]]$key, "\" ")
      expect_true(startsWith(message, said) && endsWith(message, bad[[list_name]]$got),
                  label = paste(routine, list_name, "->", message))
      expect_caller_words(message, routine)
    }
  }
})

# Words of the sources, lengths and entries: each row is a call, words its
# refusal must hold and words it must not.
test_that("a refusal speaks in the caller's words: keys, kinds, lengths, entries and ids as the page counts them", {
  pr <- solver_problem(20L, 4L, 4L, seed = 9L)
  X <- pr$X
  y <- pr$y
  X_nan <- replace(fresh(X), cbind(3, 2), NA)
  y_inf <- replace(y, 7, Inf)
  ncgmp <- tsolver_tncgmp_create(fresh(X), fresh(pr$D), y, list())
  scaler <- zscore_scaler_create(TRUE, TRUE, 1L)
  rows <- list(
    list(function() zelk_selector_create(fresh(X), y, 0.1, list(lloop_strategy = "skipl"), 1L, FALSE),
         c("zelk_selector_create: control key \"lloop_strategy\" must be \"SKIPL\",", "Got: \"skipl\"."),
         "LLoopStrategy"),
    list(function() zelk_selector_create(fresh(X), y, 0.1, list(solver = "kavra"), 1L, FALSE),
         c("control key \"solver\" must be \"KAVRA\"", "Got: \"kavra\"."), "Zelk selector solver"),
    list(function() zelk_da_create(fresh(X), y, 0.1, list(hc_linkage = "median"), list(), 1L, FALSE),
         c("da_control key \"hc_linkage\" must be \"Single\"", "Got: \"median\"."), "LinkageMethod"),
    list(function() tsolver_lars_create(fresh(X), fresh(pr$D), y, list(scaling_mode = "L2 ")),
         "tsolver_lars_create: options key \"scaling_mode\" must be \"L2\" or \"ZSCORE\". Got: \"L2 \".", "; got"),
    list(function() tsolver_cd_get_kkt_violation(ncgmp, NaN), "Got: a solver of kind tncgmp.", "TNCGMP_LineSearch"),
    list(function() rcpp_compute_fdp_dense(c(1, 0, 1), c(1, 0), 0.5),
         "rcpp_compute_fdp_dense: beta_hat and beta must have the same length. Got: 3 and 2.", "Size of"),
    list(function() zelk_selector_create(fresh(X)[1, , drop = FALSE], y, 0.1, list(K = 4), 1L, FALSE),
         "y must have one entry per row of X (n = 1). Got: 20.", c("y.size()", "X.rows()")),
    list(function() zelk_selector_create(fresh(X), y_inf, 0.1, list(K = 4), 1L, FALSE),
         "zelk_selector_create: y[7] is Inf; y must hold finite numbers only.", "NaN or Inf values"),
    list(function() zelk_selector_create(X_nan, y, 0.1, list(K = 4), 1L, FALSE),
         "zelk_selector_create: X[3, 2] is NA; X must hold finite numbers only: clean or impute column 2 first.",
         c("Zelk data normalizer", "X(")),
    list(function() tsolver_tiknet_create(fresh(X)[, 0, drop = FALSE], fresh(pr$D), y, diag(4), list()),
         "K must be p x p, with p = 0 the columns of X. Got: 4 x 4.", "Tikhonov matrix is"),
    list(function() zelk_gvs_create(fresh(X), y, 0.1, list(groups = c(1L, 2L, 4L, 4L)), list(K = 4), 1L, FALSE),
         "zelk_gvs_create: gvs_control key \"groups\" must use every id from 1 to its largest, 4. Got: no id 3.",
         c("Cluster ID", "0-based")),
    list(function() zelk_gvs_create(fresh(X), y, 0.1, list(groups = c(1L, 0L, 1L, 2L)), list(K = 4), 1L, FALSE),
         "gvs_control key \"groups\" entry 2 is 0; every predictor needs a 1-based group id.", "0-based"),
    list(function() zelk_selector_create(fresh(X), y, 0.1, list(dummy_distribution = list(type = "Triangle", b = 9)),
                                         1L, FALSE),
         "control$dummy_distribution keys \"a\", \"b\" and \"c\" must satisfy a < b < c. Got: a = ",
         "Triangle distribution parameters"),
    list(function() { keep <- fresh(X); zelk_selector_create(keep, y, 0.1, list(K = 4), 1L, FALSE)
                      zelk_selector_create(keep, y, 0.1, list(K = 4), 1L, FALSE) },
         "rm() the object and call gc()", "go out of scope"),
    list(function() zelk_screening_create(fresh(X), y, list(), list(K = 4, lloop_strategy = "SKIPL"), 1L, FALSE),
         c("zelk_screening_create: control key \"lloop_strategy\" must be \"STANDARD\",", "Got: \"SKIPL\"."), "= 0"),
    list(function() { held <- fresh(X); omp <- tsolver_omp_create(held, fresh(pr$D), y, list())
                      tsolver_lars_create(held, fresh(pr$D), y, list(normalize = FALSE, intercept = FALSE)) },
         "tsolver_lars_create: the matrix is held centred and scaled in place by a live solver of kind omp",
         "of type"),
    list(function() zelk_selector_create(fresh(X), y, 0.1, list(K = 4, solver = "TIENET"), 1L, FALSE),
         c("zelk_selector_create: control key \"solver\" names a solver that needs a group assignment;",
           "Got: \"TIENET\"."), "solver = "),
    list(function() tsolver_lars_create(X_nan, fresh(pr$D), y, list()),
         "tsolver_lars_create: X[3, 2] is NA; X must hold finite numbers only: clean or impute column 2 first.",
         c("X(", "0-based")),
    list(function() tsolver_lars_create(fresh(X), fresh(pr$D), y_inf, list()),
         "tsolver_lars_create: y[7] is Inf; y must hold finite numbers only.", c("y(", "0-based")),
    list(function() zelk_selector_create(replace(fresh(X), cbind(1:20, 3), 2), y, 0.1, list(K = 4), 1L, FALSE),
         "zelk_selector_create: column 3 of X is constant", "0-based"),
    list(function() zscore_scaler_transform_inplace(scaler, fresh(X)),
         "zscore_scaler_transform_inplace: scaler has not been fitted; fit it on a matrix first.", "Not fitted"),
    list(function() { lpnorm <- lpnorm_scaler_create(2, TRUE, TRUE, 1L); lpnorm_scaler_fit(lpnorm, fresh(X), 0)
                      lpnorm_scaler_inverse_transform_inplace(lpnorm, fresh(X)[, 0, drop = FALSE]) },
         "lpnorm_scaler_inverse_transform_inplace: X must have 4 columns, as many as the matrix scaler was fitted on. Got: 0.",
         "features")
  )
  for (row in rows) {
    message <- tryCatch({ row[[1]](); "accepted" }, error = conditionMessage)
    holds <- vapply(row[[2]], grepl, NA, x = message, fixed = TRUE)
    lacks <- !vapply(row[[3]], grepl, NA, x = message, fixed = TRUE)
    expect_true(all(holds) && all(lacks), label = message)
  }
  gc()
})
