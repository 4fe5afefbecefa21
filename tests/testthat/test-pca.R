# PCA in place on the caller's X, against prcomp(): fit, transform, restore,
# the memory-mapped forms, the single-writer claim shared with the solvers,
# and the write-back when R exits without a restore.

pca_design <- function(n = 30, p = 7, seed = 1) {
  set.seed(seed)
  matrix(rnorm(n * p, mean = rep(seq(-4, 8, length.out = p), each = n), sd = rep(1:p, each = n)), n, p)
}

claim_prefix <- "pca_create: the input matrix X is already held by another live PCA"

test_that("centring only gives prcomp's rotation, scores and variances", {
  X <- pca_design()
  original <- X + 0
  M <- 4L
  ref <- prcomp(original)
  h <- pca_create(X, M, TRUE, FALSE, 2L)
  fit <- pca_fit(h)
  expect_identical(names(fit), c("Z", "V", "explained_variance"))
  V <- sign_aligned(fit$V, ref$rotation[, 1:M])
  expect_lte(rel_diff(V, unname(ref$rotation[, 1:M])), 1e-10)
  expect_lte(rel_diff(sign_aligned(fit$Z, ref$x[, 1:M]), unname(ref$x[, 1:M])), 1e-10)
  expect_lte(rel_diff(fit$explained_variance, ref$sdev[1:M]^2), 1e-10)
  expect_identical(pca_get_loadings(h), fit$V)
  expect_identical(pca_get_explained_variance(h), fit$explained_variance)
  expect_equal(pca_get_means(h), colMeans(original), tolerance = 1e-14)
  expect_identical(pca_get_norms(h), rep(1, 7))
  expect_lte(rel_diff(pca_transform(h, original + 0), fit$Z), 1e-10)
  expect_lte(rel_diff(pca_transform(h, original[3:5, , drop = FALSE]), fit$Z[3:5, ]), 1e-10)
  expect_error(pca_transform(h, cbind(original, 1)), "pca_transform: X_new must have the 7 columns of the data the PCA was created on. Got: 8.", fixed = TRUE)

  pca_restore(h, X)
  expect_lte(rel_diff(X, original), 1e-12)
})

test_that("with scaling the rotation is prcomp(scale. = TRUE)'s and the variances carry 1/(n - 1)", {
  X <- pca_design(n = 25, p = 6, seed = 2)
  original <- X + 0
  n <- nrow(X)
  M <- 3L
  ref <- prcomp(original, scale. = TRUE)
  h <- pca_create(X, M, TRUE, TRUE, 1L)
  fit <- pca_fit(h)
  expect_lte(rel_diff(sign_aligned(fit$V, ref$rotation[, 1:M]), unname(ref$rotation[, 1:M])), 1e-10)
  Z_ref <- unname(ref$x[, 1:M]) / sqrt(n - 1)
  expect_lte(rel_diff(sign_aligned(fit$Z, Z_ref), Z_ref), 1e-10)
  expect_lte(rel_diff(fit$explained_variance, ref$sdev[1:M]^2 / (n - 1)), 1e-10)
  centred <- sweep(original, 2, colMeans(original))
  expect_equal(pca_get_norms(h), sqrt(colSums(centred^2)), tolerance = 1e-14)
  expect_lte(rel_diff(pca_transform(h, original + 0), fit$Z), 1e-10)
  pca_restore(h, X)
  expect_lte(rel_diff(X, original), 1e-12)
})

test_that("restore wants the very matrix, once; an integer X is refused and never changed", {
  X <- pca_design(seed = 3)
  h <- pca_create(X, 2L, TRUE, TRUE, 1L)
  expect_error(pca_restore(h, X + 0), "pca_restore: X is not the matrix this PCA was constructed on.",
               fixed = TRUE)
  pca_restore(h, X)
  restored <- X + 0
  expect_null(pca_restore(h, X + 0))  # nothing applied: nothing checked
  expect_identical(X, restored)

  Xi <- matrix(c(1:20, 3L * (1:20), (1:20) * (1:20)), 20, 3)
  expect_identical(storage.mode(Xi), "integer")
  before <- Xi + 0L
  # R would hand the PCA a converted copy to scale, never the caller's X.
  expect_error(pca_create(Xi, 2L, TRUE, TRUE, 1L),
               "pca_create: X must be a numeric (double) matrix. Got: a matrix of type integer", fixed = TRUE)
  expect_identical(Xi, before)
  Xd <- Xi
  storage.mode(Xd) <- "double"
  hd <- pca_create(Xd, 2L, TRUE, TRUE, 1L)
  fit <- pca_fit(hd)
  ref <- prcomp(before, scale. = TRUE)
  expect_lte(rel_diff(sign_aligned(fit$V, ref$rotation[, 1:2]), unname(ref$rotation[, 1:2])), 1e-10)
  pca_restore(hd, Xd)
  expect_lte(rel_diff(Xd, before + 0), 1e-12)
})

test_that("the memory-mapped forms give the same numbers and need a writable file to write", {
  X <- pca_design(seed = 4)
  original <- X + 0
  in_memory <- pca_create(X + 0, 3L, TRUE, TRUE, 1L)
  fit <- pca_fit(in_memory)
  fm <- mapped_copy(original)
  h <- pca_create_mmap(fm, 3L, TRUE, TRUE, 1L)
  # The file is preprocessed in place.
  expect_lte(max(abs(colMeans(mmap_matrix_to_r_matrix(fm)))), 1e-12)
  expect_identical(pca_fit(h), fit)
  expect_identical(pca_get_means(h), pca_get_means(in_memory))
  expect_identical(pca_transform_mmap(h, mapped_copy(original, writable = FALSE)), pca_transform(in_memory, original))
  expect_error(pca_restore_mmap(h, mapped_copy(original)),
               "pca_restore_mmap: X is not the matrix this PCA was constructed on.", fixed = TRUE)
  pca_restore_mmap(h, fm)
  expect_lte(rel_diff(mmap_matrix_to_r_matrix(fm), original), 1e-12)

  ro <- mapped_copy(original, writable = FALSE)
  expect_error(pca_create_mmap(ro, 3L, TRUE, TRUE, 1L),
               "pca_create_mmap: X is mapped read-only, but a PCA may centre and scale X in place", fixed = TRUE)
  expect_error(pca_restore_mmap(h, ro),
               "pca_restore_mmap: X is mapped read-only, but the PCA writes the unscaled values back into X",
               fixed = TRUE)
})

test_that("the constructor's refusals come in order and leave X untouched; edge cases", {
  X <- pca_design(n = 1, p = 4, seed = 5)
  before <- X + 0
  expect_error(pca_create(X, 9L, TRUE, TRUE, 0L), "pca_create: n_threads must be a whole number from 1 to 1024. Got: 0.",
               fixed = TRUE)
  expect_error(pca_create(X, 0L, TRUE, TRUE, 1L), "pca_create: M must be a whole number from 1 to 1. Got: 0.", fixed = TRUE)
  expect_error(pca_create(X, 2L, TRUE, TRUE, 1L), "pca_create: M must be a whole number from 1 to 1. Got: 2.", fixed = TRUE)
  expect_error(pca_create(X, 1L, TRUE, TRUE, 1L), "pca_create: X must have at least 2 rows. Got: 1.", fixed = TRUE)
  for (empty in list(X[0, , drop = FALSE], X[, 0, drop = FALSE])) {
    expect_error(pca_create(empty + 0, 1L, TRUE, TRUE, 1L),
                 sprintf("pca_create: X must have at least one row and one column. Got: %d x %d.", nrow(empty),
                         ncol(empty)), fixed = TRUE)
  }
  expect_identical(X, before)

  Y <- pca_design(n = 8, p = 5, seed = 6)
  Y[, 2] <- 4.25
  original <- Y + 0
  h <- pca_create(Y, 2L, TRUE, TRUE, 1L)
  expect_error(pca_get_loadings(h), "pca_get_loadings: pca is not fitted yet; call pca_fit first.", fixed = TRUE)
  expect_error(pca_get_explained_variance(h), "pca_get_explained_variance: pca is not fitted yet; call pca_fit first.", fixed = TRUE)
  expect_error(pca_transform(h, original), "pca_transform: pca is not fitted yet; call pca_fit first.", fixed = TRUE)
  # The constant column is centred to zero and divided by its unit, the power
  # of two nearest 4.25, which leaves its rounding residue as small and gives
  # the constant back exactly.
  expect_identical(pca_get_norms(h)[2], 4)
  expect_lte(max(abs(Y[, 2])), 1e-14)
  pca_restore(h, Y)
  expect_lte(rel_diff(Y, original), 1e-12)
  expect_identical(Y[, 2], original[, 2])

  full <- pca_create(Y, 5L, TRUE, FALSE, 1L)  # M = min(n, p)
  expect_length(pca_fit(full)$explained_variance, 5L)
  expect_error(pca_fit(full), "pca_fit: pca is fitted already; a PCA fits once.", fixed = TRUE)
  pca_restore(full, Y)

  unchanged <- Y + 0
  untouched <- pca_create(Y, 2L, FALSE, FALSE, 1L)
  expect_identical(Y, unchanged)
  expect_identical(pca_get_means(untouched), rep(0, 5))
  expect_identical(pca_get_norms(untouched), rep(1, 5))
  expect_null(pca_restore(untouched, matrix(0, 2, 2)))
})

test_that("a handle of another class, or one from a saved session, is refused", {
  X <- pca_design(seed = 8)
  h <- pca_create(X, 2L, TRUE, TRUE, 1L)
  expect_error(pca_fit(mapped_copy(X)),
               wrong_handle("PCA", "MemoryMappedMatrix", "pca_fit", "pca"), fixed = TRUE)
  expect_error(pca_fit(unserialize(serialize(h, NULL))), stale_handle("pca_fit", "pca"), fixed = TRUE)
})

test_that("a PCA and a normalising solver never hold one X at the same time", {
  pr <- solver_problem()
  X <- pr$X
  original <- X + 0
  solver <- tsolver_lars_create(X, pr$D, pr$y, list())
  held <- X + 0
  expect_error(pca_create(X, 2L, TRUE, TRUE, 1L), claim_prefix, fixed = TRUE)
  expect_identical(X, held)
  tsolver_restore(solver)
  h <- pca_create(X, 2L, TRUE, TRUE, 1L)

  expect_error(tsolver_lars_create(X, fresh(pr$D), pr$y, list()),
               "tsolver_lars_create: the input matrix X is already held by another live T-solver", fixed = TRUE)
  expect_error(pca_create(X, 2L, TRUE, FALSE, 1L), claim_prefix, fixed = TRUE)
  expect_error(zelk_selector_create(X, pr$y, 0.1, list(K = 4), 1L, FALSE), "is already held", fixed = TRUE)
  # Nor may a PCA with both steps off read the scaled values as X's.
  expect_error(pca_create(X, 2L, FALSE, FALSE, 1L),
               "pca_create: the matrix is held centred and scaled in place by a live PCA;", fixed = TRUE)
  pca_restore(h, X)
  expect_lte(rel_diff(X, original), 1e-12)
  expect_no_error(tsolver_lars_create(X, fresh(pr$D), pr$y, list()))
})

test_that("a PCA without steps and a writer over X refuse each other until its fit has read X", {
  pr <- solver_problem()
  X <- fresh(pr$X)
  reader <- pca_create(X, 2L, FALSE, FALSE, 1L)
  read_as_it_is <- function(writer) {
    paste0(writer, ": the matrix is read as it is by a live PCA (created without centring or scaling)")
  }
  expect_error(zelk_selector_create(X, pr$y, 0.1, list(K = 4), 1L, FALSE), read_as_it_is("zelk_selector_create"),
               fixed = TRUE)
  expect_error(tsolver_lars_create(X, fresh(pr$D), pr$y, list()), read_as_it_is("tsolver_lars_create"), fixed = TRUE)
  expect_error(pca_create(X, 2L, TRUE, TRUE, 1L), read_as_it_is("pca_create"), fixed = TRUE)
  expect_identical(X, pr$X)
  # The fit read X as it was given: prcomp's rotation without centring.
  fit <- pca_fit(reader)
  expect_lte(rel_diff(abs(fit$V), abs(unname(prcomp(pr$X, center = FALSE)$rotation[, 1:2]))), 1e-8)
  # Nothing reads X after the fit, so a writer may take it now.
  s <- zelk_selector_create(X, pr$y, 0.1, list(K = 4), 1L, FALSE)
  expect_error(pca_create(X, 2L, FALSE, FALSE, 1L),
               "pca_create: the matrix is held centred and scaled in place by a live selector;", fixed = TRUE)
  zelk_selector_restore(s)
  expect_lte(rel_diff(X, pr$X), 1e-12)
})

test_that("quitting R without a restore still writes a memory-mapped X back", {
  X <- pca_design(n = 20, p = 5, seed = 7)
  path <- withr::local_tempfile(fileext = ".bin")
  convert_to_memory_mapped_matrix(X, path)
  lib <- dirname(system.file(package = "ZelkSelector"))
  script <- sprintf(paste(
    "library(ZelkSelector, lib.loc = '%s')",
    "fm <- mmap_matrix_create('%s', 20L, 5L, 1L)",
    "h <- pca_create_mmap(fm, 2L, TRUE, TRUE, 1L)",
    "invisible(pca_fit(h))",
    "stopifnot(max(abs(colMeans(mmap_matrix_to_r_matrix(fm)))) < 1e-12)",
    "quit(save = 'no')", sep = "; "), lib, path)
  status <- system2(file.path(R.home("bin"), "Rscript"), c("-e", shQuote(script)), stdout = FALSE, stderr = FALSE)
  expect_identical(status, 0L)
  stored <- matrix(readBin(path, "double", n = 100L), 20, 5)
  expect_lte(rel_diff(stored, X), 1e-12)
})
