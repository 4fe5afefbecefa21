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
    list("tsolver_lars_create", "y entries", function() tsolver_lars_create(fresh(X), fresh(pr$D), y[-1], list())),
    list("tsolver_get_beta", "step 99", function() tsolver_get_beta(lars, 99L)),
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
