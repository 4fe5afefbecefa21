# Objects that centre and scale the caller's X in place until they give it
# back: once X holds the caller's values again, a call that would read it as
# the prepared data is refused, and the refusal changes neither X nor what the
# object reports.

pca_refusal <- paste("pca_fit: pca_restore gave X back in its original units, so this PCA no longer holds the",
                     "preprocessed data it was created to fit. Create a new PCA.")
solver_refusal <- paste("tsolver_execute_step: tsolver_restore gave X and D back in their original units, but this",
                        "solver's path belongs to the preprocessed data, so it can no longer step. Create a new solver.")
selector_refusal <- paste(": restore() gave X back before select() ran; this selector can no",
                          "longer run, construct a new one.")

# What a PCA reports; before a fit the loadings and scores are refusals.
pca_results <- function(h) {
  reported <- function(f) tryCatch(f(), error = conditionMessage)
  list(means = pca_get_means(h), norms = pca_get_norms(h), loadings = reported(function() pca_get_loadings(h)),
       variances = reported(function() pca_get_explained_variance(h)),
       scores = reported(function() pca_transform(h, matrix(1:12, 2, 6) + 0)))
}

selector_results <- function(h) {
  list(means = zelk_selector_get_x_means(h), norms = zelk_selector_get_x_l2_norms(h),
       t_stop = zelk_selector_get_t_stop(h), phi = zelk_selector_get_phi_mat(h),
       selected = zelk_selector_get_selected_indices(h))
}

test_that("after X was given back, the call that would read it as prepared is refused and changes nothing", {
  pr <- solver_problem(n = 30L, p = 6L, d = 6L)
  test_env <- environment()
  # Each row builds its object over new data and gives: the data as the object
  # sees it, what the object reports, the give-back, and the call after it.
  in_memory <- function(create, give_back, call, results) {
    X <- fresh(pr$X)
    h <- create(X)
    list(data = function() X, results = function() results(h), give_back = function() give_back(h, X),
         call = function() call(h))
  }
  over_file <- function(create, give_back, call, results) {
    path <- withr::local_tempfile(fileext = ".bin", .local_envir = test_env)
    convert_to_memory_mapped_matrix(pr$X, path)
    fm <- mmap_matrix_create(path, pr$n, pr$p, 1L)
    h <- create(fm)
    list(data = function() readBin(path, "double", n = pr$n * pr$p), results = function() results(h),
         give_back = function() give_back(h, fm), call = function() call(h))
  }
  rows <- list(
    list("PCA of an R matrix, centred and scaled",
         in_memory(function(X) pca_create(X, 2L, TRUE, TRUE, 1L), pca_restore, pca_fit, pca_results), pca_refusal),
    list("PCA of an R matrix, centred only",
         in_memory(function(X) pca_create(X, 2L, TRUE, FALSE, 1L), pca_restore, pca_fit, pca_results), pca_refusal),
    # Fitting again has its own refusal; the model fitted before stays.
    list("PCA of an R matrix, fitted before",
         in_memory(function(X) {
           h <- pca_create(X, 2L, TRUE, TRUE, 1L)
           pca_fit(h)
           h
         }, pca_restore, pca_fit, pca_results), "pca_fit: pca is fitted already; a PCA fits once."),
    list("PCA of a mapped matrix",
         over_file(function(fm) pca_create_mmap(fm, 2L, TRUE, TRUE, 1L), pca_restore_mmap, pca_fit, pca_results),
         pca_refusal),
    list("solver over a mapped matrix, stepped before",
         over_file(function(fm) {
           h <- tsolver_lars_mmap_create(fm, fresh(pr$D), pr$y, list())
           tsolver_execute_step(h, 2L, TRUE)
           h
         }, function(h, fm) tsolver_restore(h), function(h) tsolver_execute_step(h, 4L, TRUE), solver_state),
         solver_refusal),
    list("core selector over a mapped matrix",
         over_file(function(fm) zelk_selector_mmap_create(fm, pr$y, 0.1, list(K = 4), 1L, FALSE),
                   function(h, fm) zelk_selector_restore(h), zelk_selector_select, selector_results),
         selector_refusal),
    list("dependency-aware selector of an R matrix",
         in_memory(function(X) zelk_da_create(X, pr$y, 0.1, list(), list(K = 4), 1L, FALSE),
                   function(h, X) zelk_selector_restore(h), zelk_da_select, selector_results),
         selector_refusal)
  )
  for (row in rows) {
    object <- row[[2]]
    object$give_back()
    # X is the caller's again, to within the rounding of the way back.
    expect_lte(rel_diff(matrix(object$data(), pr$n), pr$X), 1e-12, label = row[[1]])
    data <- object$data() + 0
    results <- object$results()
    expect_error(object$call(), row[[3]], fixed = TRUE, label = row[[1]])
    expect_identical(object$data(), data, label = row[[1]])
    expect_identical(object$results(), results, label = row[[1]])
  }

  # The way the refusal points: a new PCA of the given-back X fits what
  # prcomp fits.
  X <- fresh(pr$X)
  h <- pca_create(X, 2L, TRUE, TRUE, 1L)
  pca_restore(h, X)
  expect_error(pca_fit(h), pca_refusal, fixed = TRUE)
  again <- pca_fit(pca_create(X, 2L, TRUE, TRUE, 1L))
  expect_lte(rel_diff(again$explained_variance, prcomp(pr$X, scale. = TRUE)$sdev[1:2]^2 / (pr$n - 1)), 1e-10)
})
