# Every learning-method routine that takes data (but the scalers' transform and
# its inverse, which work entry by entry) refuses an NA, NaN or infinity in it
# with a sentence naming the argument and the first such entry (smallest
# column, then smallest row, counted from 1), and leaves the caller's matrix,
# vector or file and any model fitted earlier exactly as they were.

n <- 12L
p <- 4L
set.seed(17)
clean_X <- matrix(rnorm(n * p), n, p)
clean_y <- drop(clean_X %*% c(1, -1, 0, 0.5)) + rnorm(n, sd = 0.3)

# R's own text of each planted value.
planted <- list("NA" = NA_real_, "NaN" = NaN, "Inf" = Inf, "-Inf" = -Inf)

# The clean matrix with `value` at [5, 3] and [9, 3], and a NaN at [2, 4]: the
# entry to name is [5, 3], neither the later row of its column nor the earlier
# row of a later column.
bad_X <- function(value) {
  X <- clean_X + 0
  X[c(5, 9), 3] <- value
  X[2, 4] <- NaN
  X
}

# The clean response with `value` at [7] and a NaN at [10]: [7] is named.
bad_y <- function(value) {
  y <- clean_y + 0
  y[7] <- value
  y[10] <- NaN
  y
}

# A routine: its name, the data arguments it refuses (as its page names them;
# "y" is the response, any other name the matrix), whether the matrix is a
# mapped handle, and a call of it on object `o`, matrix `X` and response `y`.
routine <- function(name, args, call, mapped = FALSE) list(name = name, args = args, call = call, mapped = mapped)

# Each routine called with settings that fit the clean data.
enet_fit_args <- function(f) function(o, X, y) f(o, X, y, 0.5, 8L, -1, TRUE, TRUE, TRUE, 1000L, 1e-7)
enet_grid_args <- function(f) function(o, X, y) f(o, X, y, c(0.5, 0.05), 0.5, TRUE, TRUE, TRUE, 1000L, 1e-7)
enet_cv_args <- function(f) function(o, X, y) f(o, X, y, 0.5, 3L, 8L, -1, 1, TRUE, TRUE, 1000L, 1e-7)
ridge_cv_args <- function(f) function(o, X, y) f(o, X, y, 3L, 8L, 100, 1)
svd_args <- function(f) function(o, X, y) f(X, 2L, 100, 100, 1L)
ridge_args <- function(f) function(o, X, y) f(X, y, 1, 1L)
pca_create_args <- function(f) function(o, X, y) f(X, 2L, TRUE, TRUE, 1L)

# A family: how to make an object fitted on the clean data, what of it a
# refusal must keep (a function of the object), and its routines.
scaler_family <- function(family) {
  fn <- function(op) get(paste0(family, "_scaler_", op), mode = "function")
  with_tol <- function(op) function(o, X, y) fn(op)(o, X, 1e-12)
  # The transform and its inverse work entry by entry instead (test-scalers.R).
  ops <- list(fit = with_tol, fit_transform_inplace = with_tol)
  routines <- unlist(lapply(names(ops), function(op) list(
    routine(paste0(family, "_scaler_", op), "X", ops[[op]](op)),
    routine(paste0(family, "_scaler_", op, "_mmap"), "M", ops[[op]](paste0(op, "_mmap")), mapped = TRUE))),
    recursive = FALSE)
  list(make = function() {
         s <- if (family == "zscore") zscore_scaler_create(TRUE, TRUE, 1L) else lpnorm_scaler_create(2L, TRUE, TRUE, 1L)
         fn("fit")(s, clean_X, 1e-12)
         s
       },
       keep = function(s) list(fn("is_fitted")(s), fn("get_centers")(s), fn("get_scales")(s),
                               fn("get_dropped_indices")(s)),
       routines = routines)
}

families <- list(
  enet = list(
    make = function() {
      m <- enet_create(FALSE, 1L)
      enet_fit_args(enet_fit)(m, clean_X, clean_y)
      m
    },
    keep = function(m) list(enet_get_coef(m), enet_get_intercepts(m), enet_get_lambdas(m), enet_get_dev_ratio(m),
                            enet_n_nonconverged(m), enet_predict(m, clean_X)),
    routines = list(
      routine("enet_fit", c("X", "y"), enet_fit_args(enet_fit)),
      routine("enet_fit_mmap", c("X", "y"), enet_fit_args(enet_fit_mmap), mapped = TRUE),
      routine("enet_fit_grid", c("X", "y"), enet_grid_args(enet_fit_grid)),
      routine("enet_fit_grid_mmap", c("X", "y"), enet_grid_args(enet_fit_grid_mmap), mapped = TRUE),
      routine("enet_predict", "X_new", function(o, X, y) enet_predict(o, X)),
      routine("enet_predict_mmap", "X_new", function(o, X, y) enet_predict_mmap(o, X), mapped = TRUE))),
  enet_cv = list(
    make = function() {
      m <- enet_cv_create(FALSE, 1L)
      enet_cv_args(enet_cv_fit)(m, clean_X, clean_y)
      m
    },
    keep = function(m) list(enet_cv_get_lambdas(m), enet_cv_get_cv_errors(m), enet_cv_get_cv_std(m),
                            enet_cv_index_min(m), enet_cv_index_1se(m), enet_cv_min(m), enet_cv_1se(m)),
    routines = list(
      routine("enet_cv_fit", c("X", "y"), enet_cv_args(enet_cv_fit)),
      routine("enet_cv_fit_mmap", c("X", "y"), enet_cv_args(enet_cv_fit_mmap), mapped = TRUE))),
  ridge_cv = list(
    make = function() {
      m <- ridge_cv_create(TRUE, 1L)
      ridge_cv_args(ridge_cv_fit)(m, clean_X, clean_y)
      m
    },
    keep = function(m) list(ridge_cv_get_lambdas(m), ridge_cv_get_cv_errors(m), ridge_cv_get_cv_std(m),
                            ridge_cv_index_min(m), ridge_cv_index_1se(m), ridge_cv_min(m), ridge_cv_1se(m),
                            ridge_cv_interpolates(m)),
    routines = list(
      routine("ridge_cv_fit", c("X", "y"), ridge_cv_args(ridge_cv_fit)),
      routine("ridge_cv_fit_mmap", c("X", "y"), ridge_cv_args(ridge_cv_fit_mmap), mapped = TRUE))),
  # SVD and ridge regression keep no model.
  single_calls = list(
    make = function() NULL,
    keep = function(o) NULL,
    routines = list(
      routine("svd_compute", "X", svd_args(svd_compute)),
      routine("svd_compute_mmap", "X", svd_args(svd_compute_mmap), mapped = TRUE),
      routine("ridge_solve", c("X", "y"), ridge_args(ridge_solve)),
      routine("ridge_solve_mmap", c("X", "y"), ridge_args(ridge_solve_mmap), mapped = TRUE))),
  pca = list(
    make = function() {
      h <- pca_create(clean_X + 0, 2L, TRUE, TRUE, 1L)
      pca_fit(h)
      h
    },
    keep = function(h) list(pca_get_loadings(h), pca_get_explained_variance(h), pca_get_means(h),
                            pca_get_norms(h), pca_transform(h, clean_X)),
    routines = list(
      routine("pca_create", "X", pca_create_args(pca_create)),
      routine("pca_create_mmap", "X", pca_create_args(pca_create_mmap), mapped = TRUE),
      routine("pca_transform", "X_new", function(o, X, y) pca_transform(o, X)),
      routine("pca_transform_mmap", "X_new", function(o, X, y) pca_transform_mmap(o, X), mapped = TRUE))),
  zscore = scaler_family("zscore"),
  lpnorm = scaler_family("lpnorm")
)

test_that("non-finite data are refused by name and position, leaving data, files and fitted models as they were", {
  # Each data argument meets one planted value, the next in turn, so that
  # every family meets every value.
  turn <- 0L
  for (family in families) {
    for (r in family$routines) {
      object <- family$make()
      kept <- family$keep(object)
      for (arg in r$args) {
        text <- names(planted)[turn %% length(planted) + 1L]
        turn <- turn + 1L
        label <- sprintf("%s, %s in %s", r$name, text, arg)
        in_y <- arg == "y"
        X <- if (in_y) clean_X + 0 else bad_X(planted[[text]])
        y <- if (in_y) bad_y(planted[[text]]) else clean_y + 0
        entry <- if (in_y) "[7]" else "[5, 3]"
        message <- sprintf("%s: %s%s is %s; %s must hold finite numbers only.", r$name, arg, entry, text, arg)
        if (r$mapped) {
          file <- mapped_file(X)
          bytes <- file_bytes(file$path)
          expect_identical(refusal(r$call(object, file$handle, y)), message, label = label)
          expect_identical(file_bytes(file$path), bytes, label = label)
        } else {
          expect_identical(refusal(r$call(object, X, y)), message, label = label)
        }
        expect_identical(X, if (in_y) clean_X else bad_X(planted[[text]]), label = label)
        expect_identical(y, if (in_y) bad_y(planted[[text]]) else clean_y, label = label)
        expect_identical(family$keep(object), kept, label = label)
      }
    }
  }
})
