# The column scaler routines: fits against R's own statistics, the edge cases
# of fitting and transforming, memory-mapped matrices, handles and claims, and
# a scaler saved by one R process and loaded by another.

# The routine `op` of a scaler family ("zscore" or "lpnorm").
scaler_fn <- function(family, op) get(paste0(family, "_scaler_", op), mode = "function")

# A scaler of either family; p is the norm order of an Lp-norm scaler.
new_scaler <- function(family, center = TRUE, scale = TRUE, p = 2L, threads = 1L) {
  if (family == "zscore") zscore_scaler_create(center, scale, threads)
  else lpnorm_scaler_create(p, center, scale, threads)
}

# Tie-free columns whose offsets and spreads each span two orders of magnitude.
spread_matrix <- function(n = 60L, p = 6L, seed = 3L) {
  set.seed(seed)
  X <- matrix(rnorm(n * p), n, p)
  X <- sweep(X, 2, 10^seq(-1, 1, length.out = p), "*")
  sweep(X, 2, 10^seq(0, 2, length.out = p), "+")
}

rel_diff <- function(a, b) max(abs(a - b) / pmax(abs(b), .Machine$double.xmin))

test_that("centres, scales and transforms equal R's own statistics for every flag and norm order", {
  X <- spread_matrix()
  n <- nrow(X)
  Xc <- sweep(X, 2, colMeans(X))
  ones <- rep(1, ncol(X))
  zeros <- rep(0, ncol(X))
  l2 <- sqrt(colSums(Xc^2))
  cases <- list(
    list(family = "zscore", center = TRUE, scale = TRUE, centers = colMeans(X), scales = apply(X, 2, sd),
         out = scale(X)),
    list(family = "zscore", center = TRUE, scale = FALSE, centers = colMeans(X), scales = ones,
         out = scale(X, scale = FALSE)),
    list(family = "zscore", center = FALSE, scale = TRUE, centers = zeros, scales = sqrt(colSums(X^2) / (n - 1)),
         out = scale(X, center = FALSE)),
    list(family = "zscore", center = FALSE, scale = FALSE, centers = zeros, scales = ones, out = X),
    list(family = "lpnorm", p = 1L, norm = 0L, center = TRUE, scale = TRUE, centers = colMeans(X),
         scales = colSums(abs(Xc)), out = sweep(Xc, 2, colSums(abs(Xc)), "/")),
    list(family = "lpnorm", p = 2L, norm = 1L, center = FALSE, scale = TRUE, centers = zeros,
         scales = sqrt(colSums(X^2)), out = sweep(X, 2, sqrt(colSums(X^2)), "/"))
  )
  for (p in c(2L, 3L, 0L, -1L)) {
    cases[[length(cases) + 1]] <- list(family = "lpnorm", p = p, norm = 1L, center = TRUE, scale = TRUE,
                                       centers = colMeans(X), scales = l2, out = sweep(Xc, 2, l2, "/"))
  }
  for (case in cases) {
    label <- paste(case$family, case$p, case$center, case$scale)
    s <- new_scaler(case$family, case$center, case$scale, p = if (is.null(case$p)) 2L else case$p)
    expect_identical(scaler_fn(case$family, "get_center")(s), case$center, label = label)
    expect_identical(scaler_fn(case$family, "get_scale")(s), case$scale, label = label)
    if (!is.null(case$norm)) expect_identical(lpnorm_scaler_get_norm_type(s), case$norm, label = label)

    Y <- X + 0
    expect_null(scaler_fn(case$family, "fit_transform_inplace")(s, Y, 1e-12))
    expect_true(scaler_fn(case$family, "is_fitted")(s), label = label)
    expect_lt(rel_diff(scaler_fn(case$family, "get_centers")(s), case$centers), 1e-14, label = label)
    expect_lt(rel_diff(scaler_fn(case$family, "get_scales")(s), case$scales), 1e-14, label = label)
    expect_lt(max(abs(Y - case$out)), 1e-13 * max(1, max(abs(case$out))), label = label)
    expect_identical(scaler_fn(case$family, "get_dropped_indices")(s), numeric(0), label = label)

    scaler_fn(case$family, "inverse_transform_inplace")(s, Y)
    expect_lt(rel_diff(Y, X), 1e-13, label = label)
  }
})

test_that("dropped, constant and zero columns, thread counts and refusals behave as documented", {
  X <- spread_matrix(n = 8L, p = 6L)
  X[, 3] <- 4.5       # constant: dropped at tol 1e-12
  X[, 6] <- -2        # constant
  for (family in c("zscore", "lpnorm")) {
    s <- new_scaler(family)
    expect_false(scaler_fn(family, "is_fitted")(s))
    expect_identical(scaler_fn(family, "get_centers")(s), numeric(0))
    expect_identical(scaler_fn(family, "get_scales")(s), numeric(0))
    Y <- X + 0
    expect_error(scaler_fn(family, "transform_inplace")(s, Y), paste0(family, "_scaler_transform_inplace: scaler has not been fitted; fit it on a matrix first."),
                 fixed = TRUE)

    scaler_fn(family, "fit_transform_inplace")(s, Y, 1e-12)
    dropped <- scaler_fn(family, "get_dropped_indices")(s)
    expect_identical(dropped, c(2, 5), label = family)  # doubles, 0-based
    expect_identical(scaler_fn(family, "get_scales")(s)[c(3, 6)], c(1, 1))
    expect_identical(scaler_fn(family, "get_centers")(s)[c(3, 6)], c(4.5, -2))
    expect_true(all(Y[, c(3, 6)] == 0))

    # A second fit replaces the dropped list.
    scaler_fn(family, "fit")(s, spread_matrix(n = 8L, p = 6L), 1e-12)
    expect_identical(scaler_fn(family, "get_dropped_indices")(s), numeric(0), label = family)

    # tol = 0 keeps a zero column, whose scale 0 turns it into NaN.
    Z <- X + 0
    Z[, 2] <- 0
    scaler_fn(family, "fit_transform_inplace")(s, Z, 0)
    expect_identical(scaler_fn(family, "get_scales")(s)[2], 0)
    expect_true(all(is.nan(Z[, 2])))
    expect_identical(scaler_fn(family, "get_dropped_indices")(s), numeric(0))

    # Without scaling nothing is dropped, whatever the tolerance.
    centring <- new_scaler(family, scale = FALSE)
    scaler_fn(family, "fit")(centring, X, 1e308)
    expect_identical(scaler_fn(family, "get_scales")(centring), rep(1, 6))
    expect_identical(scaler_fn(family, "get_dropped_indices")(centring), numeric(0))

    # One column too many: both counts, X untouched.
    wide <- cbind(X, 1) + 0
    before <- wide + 0
    expect_error(scaler_fn(family, "transform_inplace")(s, wide),
                 paste0(family, "_scaler_transform_inplace: X must have 6 columns, as many as the matrix scaler was ",
                        "fitted on. Got: 7."), fixed = TRUE)
    expect_error(scaler_fn(family, "inverse_transform_inplace")(s, wide),
                 paste0(family, "_scaler_inverse_transform_inplace: X must have 6 columns, as many as the matrix scaler ",
                        "was fitted on. Got: 7."), fixed = TRUE)
    expect_identical(wide, before)
    # A matrix without entries has nothing to measure: named, with its shape.
    for (empty in list(X[0, , drop = FALSE], X[, 0, drop = FALSE], matrix(0, 0, 0))) {
      for (op in c("fit", "fit_transform_inplace")) {
        expect_error(scaler_fn(family, op)(s, empty + 0, 0),
                     sprintf("%s_scaler_%s: X must have at least one row and one column. Got: %d x %d.", family, op,
                             nrow(empty), ncol(empty)), fixed = TRUE)
      }
    }
    expect_error(new_scaler(family, threads = 0L),
                 sprintf("%s_scaler_create: n_threads must be a whole number from 1 to 1024. Got: 0.", family), fixed = TRUE)
  }

  # One row: refused by the z-score scaler only when it scales; the fit that
  # failed leaves the earlier fit in place.
  z <- zscore_scaler_create(TRUE, TRUE, 1L)
  zscore_scaler_fit(z, X, 1e-12)
  expect_error(zscore_scaler_fit(z, X[1, , drop = FALSE], 1e-12),
               "zscore_scaler_fit: scale requires at least 2 samples (the Bessel-corrected standard deviation divides by n - 1)",
               fixed = TRUE)
  expect_identical(zscore_scaler_get_dropped_indices(z), c(2, 5))
  centre_only <- zscore_scaler_create(TRUE, FALSE, 1L)
  zscore_scaler_fit(centre_only, X[1, , drop = FALSE], 1e-12)
  expect_identical(zscore_scaler_get_centers(centre_only), X[1, ])
  l <- lpnorm_scaler_create(2L, TRUE, TRUE, 1L)
  lpnorm_scaler_fit(l, X[1, , drop = FALSE], 1e-12)
  expect_identical(lpnorm_scaler_get_dropped_indices(l), as.numeric(0:5))
})

# R's scale() is the reference: it works entry by entry, so an entry that is
# not finite, or a column whose scale is 0, gives non-finite entries in their
# own places only, and the inverse takes whatever the transform gave.
test_that("transform and inverse work entry by entry, so the inverse undoes every output of the transform", {
  X <- spread_matrix(n = 6L, p = 4L)
  X[, 2] <- 2.5  # constant: at tol 0 its scale is 0 and its transform NaN
  new_rows <- spread_matrix(n = 5L, p = 4L, seed = 8L)
  new_rows[2, 1] <- NA
  new_rows[4, 3] <- Inf
  new_rows[1, 4] <- -Inf
  new_rows[5, 4] <- NaN
  cases <- list(
    list(what = "its own output with a zero scale", fit_transform = TRUE, tol = 0, data = X),
    list(what = "new rows holding NA, NaN and infinities", fit_transform = FALSE, tol = 1e-12, data = new_rows))
  for (family in c("zscore", "lpnorm")) {
    fn <- function(op) scaler_fn(family, op)
    for (case in cases) {
      for (mapped in c(FALSE, TRUE)) {
        label <- paste(family, case$what, if (mapped) "mapped" else "in memory")
        s <- new_scaler(family)
        if (!case$fit_transform) fn("fit")(s, X, case$tol)
        if (mapped) {
          file <- mapped_file(case$data)
          Y <- file$handle
        } else {
          Y <- case$data + 0
        }
        suffix <- if (mapped) "_mmap" else ""
        if (case$fit_transform) fn(paste0("fit_transform_inplace", suffix))(s, Y, case$tol)
        else fn(paste0("transform_inplace", suffix))(s, Y)
        out <- if (mapped) mmap_matrix_to_r_matrix(Y) else Y + 0
        expected <- scale(case$data, center = fn("get_centers")(s), scale = fn("get_scales")(s))
        expect_identical(is.finite(out), is.finite(expected), label = label)
        expect_identical(is.na(out), is.na(expected), label = label)
        expect_identical(out[is.infinite(out)], expected[is.infinite(expected)], label = label)
        expect_lt(max(abs(out - expected)[is.finite(expected)]), 1e-13, label = label)

        expect_null(fn(paste0("inverse_transform_inplace", suffix))(s, Y))
        back <- if (mapped) mmap_matrix_to_r_matrix(Y) else Y
        # Whatever the transform left finite comes back; the rest stays
        # non-finite where it was.
        restorable <- is.finite(expected)
        expect_identical(is.finite(back), restorable, label = label)
        expect_lt(rel_diff(back[restorable], case$data[restorable]), 1e-13, label = label)
        infinite <- is.infinite(case$data)
        expect_true(all(is.na(back[is.na(case$data)])), label = label)
        expect_identical(back[infinite], case$data[infinite], label = label)
      }
    }
  }
})

test_that("a transform changes the R matrix itself, seen through every variable bound to it", {
  X <- spread_matrix(n = 10L, p = 3L)
  expected <- scale(X)
  alias <- X
  s <- zscore_scaler_create(TRUE, TRUE, 4L)
  zscore_scaler_fit(s, X, 1e-12)
  zscore_scaler_transform_inplace(s, X)
  expect_equal(unclass(alias), expected, tolerance = 1e-13, ignore_attr = TRUE)
  expect_error(zscore_scaler_fit(s, matrix(1:6, 3), 0),
               "zscore_scaler_fit: X must be a numeric (double) matrix. Got: a matrix of type integer", fixed = TRUE)
})

test_that("every _mmap routine gives the results of its R-matrix twin; only fit takes a read-only matrix", {
  X <- spread_matrix(n = 12L, p = 4L)
  X[, 2] <- 3
  path <- withr::local_tempfile(fileext = ".bin")
  convert_to_memory_mapped_matrix(X, path)
  for (family in c("zscore", "lpnorm")) {
    fn <- function(op) scaler_fn(family, op)
    on_r <- new_scaler(family)
    on_file <- new_scaler(family)
    Y <- X + 0
    M <- mmap_matrix_create(path, 12L, 4L, 1L)
    mmap_matrix_write_range(M, 0L, 12L, 0L, 4L, X)

    fn("fit")(on_r, Y, 1e-12)
    expect_null(fn("fit_mmap")(on_file, M, 1e-12))
    expect_identical(fn("get_centers")(on_file), fn("get_centers")(on_r))
    expect_identical(fn("get_scales")(on_file), fn("get_scales")(on_r))
    expect_identical(fn("get_dropped_indices")(on_file), 1)

    fn("transform_inplace")(on_r, Y)
    expect_null(fn("transform_inplace_mmap")(on_file, M))
    expect_identical(mmap_matrix_to_r_matrix(M), Y)
    fn("inverse_transform_inplace")(on_r, Y)
    expect_null(fn("inverse_transform_inplace_mmap")(on_file, M))
    expect_identical(mmap_matrix_to_r_matrix(M), Y)

    fresh_r <- new_scaler(family, p = 1L)
    fresh_file <- new_scaler(family, p = 1L)
    fn("fit_transform_inplace")(fresh_r, Y, 1e-12)
    expect_null(fn("fit_transform_inplace_mmap")(fresh_file, M, 1e-12))
    expect_identical(mmap_matrix_to_r_matrix(M), Y)
    expect_identical(fn("get_scales")(fresh_file), fn("get_scales")(fresh_r))
    rm(M)
    invisible(gc())

    # Read-only: fit works; the writers fail at the view, before the scaler
    # handle (here one of the wrong class) is read.
    writeBin(as.vector(X), path)
    read_only <- mmap_matrix_create(path, 12L, 4L, 0L)
    s <- new_scaler(family)
    fn("fit_mmap")(s, read_only, 1e-12)
    expect_equal(fn("get_centers")(s), colMeans(X), tolerance = 1e-14)
    wrong <- new_scaler(if (family == "zscore") "lpnorm" else "zscore")
    for (op in c("transform_inplace_mmap", "inverse_transform_inplace_mmap")) {
      expect_error(fn(op)(wrong, read_only), "M is mapped read-only, but the scaler writes its result into M",
                   fixed = TRUE)
    }
    expect_error(fn("fit_transform_inplace_mmap")(wrong, read_only, 0),
                 "M is mapped read-only, but the scaler writes its result into M", fixed = TRUE)
    expect_identical(readBin(path, "double", n = 48L), as.vector(X))
  }
})

test_that("a scaler routine refuses a handle of the other scaler, of a solver and of a file matrix", {
  pr <- solver_problem()
  path <- withr::local_tempfile(fileext = ".bin")
  handles <- list(ZScoreScaler = zscore_scaler_create(TRUE, TRUE, 1L),
                  LpNormScaler = lpnorm_scaler_create(2L, TRUE, TRUE, 1L),
                  TSolverRcpp = tsolver_lars_create(fresh(pr$X), fresh(pr$D), pr$y, list()),
                  MemoryMappedMatrix = mmap_matrix_create(path, 2L, 2L, 1L))
  for (family in c("zscore", "lpnorm")) {
    own <- if (family == "zscore") "ZScoreScaler" else "LpNormScaler"
    for (given in setdiff(names(handles), own)) {
      for (op in c("is_fitted", "get_centers")) {
        expect_error(scaler_fn(family, op)(handles[[given]]),
                     wrong_handle(own, given, paste0(family, "_scaler_", op), "scaler"), fixed = TRUE)
      }
    }
    # A handle restored from a saved workspace has lost its object.
    expect_error(scaler_fn(family, "is_fitted")(unserialize(serialize(handles[[own]], NULL))),
                 stale_handle(paste0(family, "_scaler_is_fitted"), "scaler"), fixed = TRUE)
  }
})

test_that("X held by a normalising solver is refused by the in-place routines until the solver restores it", {
  pr <- solver_problem()
  X <- fresh(pr$X)
  h <- tsolver_lars_create(X, fresh(pr$D), pr$y, list())
  held <- X + 0
  path <- withr::local_tempfile(fileext = ".bin")
  for (family in c("zscore", "lpnorm")) {
    s <- new_scaler(family)
    scaler_fn(family, "fit")(s, X, 1e-12)  # reading is allowed
    for (op in c("transform_inplace", "inverse_transform_inplace")) {
      routine <- paste0(family, "_scaler_", op)
      expect_error(scaler_fn(family, op)(s, X), paste0(routine, ": X is held centred and scaled in place"),
                   fixed = TRUE)
    }
    expect_error(scaler_fn(family, "fit_transform_inplace")(s, X, 1e-12), "restore that object first",
                 fixed = TRUE)
    expect_identical(X, held)
  }
  tsolver_restore(h)
  expect_equal(X, pr$X, tolerance = 1e-13)
  s <- zscore_scaler_create(TRUE, TRUE, 1L)
  zscore_scaler_fit_transform_inplace(s, X, 1e-12)
  expect_equal(X, scale(pr$X), tolerance = 1e-13, ignore_attr = TRUE)
})

test_that("a scaler saved by one R process transforms new data identically in another", {
  X <- spread_matrix(n = 20L, p = 5L)
  X[, 4] <- 1
  new_data <- spread_matrix(n = 7L, p = 5L, seed = 9L)
  dir <- withr::local_tempdir()
  expected <- list()
  for (family in c("zscore", "lpnorm")) {
    s <- new_scaler(family, p = 1L)
    scaler_fn(family, "fit")(s, X, 1e-12)
    expect_null(scaler_fn(family, "save")(s, file.path(dir, paste0(family, ".bin"))))
    Y <- new_data + 0
    scaler_fn(family, "transform_inplace")(s, Y)
    expected[[family]] <- list(Y = Y, dropped = 3)
  }
  saveRDS(new_data, file.path(dir, "new_data.rds"))

  # The other process starts from scalers with other settings; the files
  # carry everything.
  script <- sprintf(paste(
    'library(ZelkSelector, lib.loc = "%s")',
    'result <- list()',
    'for (family in c("zscore", "lpnorm")) {',
    '  s <- if (family == "zscore") zscore_scaler_create(FALSE, FALSE, 2L) else lpnorm_scaler_create(2L, FALSE, FALSE, 2L)',
    '  get(paste0(family, "_scaler_load"))(s, file.path("%s", paste0(family, ".bin")))',
    '  Y <- readRDS(file.path("%s", "new_data.rds"))',
    '  get(paste0(family, "_scaler_transform_inplace"))(s, Y)',
    '  result[[family]] <- list(Y = Y, dropped = get(paste0(family, "_scaler_get_dropped_indices"))(s))',
    '}',
    'saveRDS(result, file.path("%s", "result.rds"))', sep = "; "),
    normalizePath(dirname(find.package("ZelkSelector"))), dir, dir, dir)
  status <- system2(file.path(R.home("bin"), "Rscript"), c("-e", shQuote(script)), stdout = FALSE, stderr = FALSE)
  expect_identical(status, 0L)
  expect_identical(readRDS(file.path(dir, "result.rds")), expected)
})
