# A column whose entries are finite but for which a sum the routine forms
# overflows (exceeds the largest double) would leave a centring or a scaling
# as NaN or zeros that no inverse gives back. Every routine that centres or
# scales the caller's X in place, and every scaler fit whose transform would,
# refuses such a column by name, in the selections' words, before anything
# changes; one that does neither takes it, but for the PCA, whose explained
# variances are on the squared scale of the columns it decomposes. Each is
# measured by what it forms: the mean when it centres, then the entries less
# that centre, their L1 norm (the L1 scaler) or their L2 norm (the other
# scalings, and the PCA that does not scale; the PCA that scales forms that
# norm without squares that overflow, and hands the SVD unit columns); a
# column that only a sum the routine never forms would overflow is taken.

# The refusal names the column, and ends with its L2 norm as given (Inf
# where the norm itself exceeds the largest double).
overflow_sentence <- function(who, column, next_step, X, name = "X") {
  with_scale(sprintf(paste("%s: column %d of %s has finite entries, but its scale overflows (a sum over the column",
                           "exceeds the largest double): rescale the column before %s."), who, column, name, next_step),
             scale_norm(X[, column]))
}

clean <- cbind(c(3, 4, 5, 7, 2), c(1, 2, 3, 5, 8), c(-2, 0, 1, 1, 3))
with_column <- function(j, values) {
  X <- clean + 0
  X[, j] <- values
  X
}

# Each X with the column (counted from 1) refused by each measure (NA: none): centred
# only, centred and L1- or L2-scaled, L1- or L2-scaled about 0, and scaled by
# an L2 norm formed without squares that overflow, centred or about 0.
refused_by <- function(centred_none, centred_L1, centred_L2, raw_L1, raw_L2, centred_scaled, raw_scaled) {
  c(centred_none = centred_none, centred_L1 = centred_L1, centred_L2 = centred_L2, raw_L1 = raw_L1, raw_L2 = raw_L2,
    centred_scaled = centred_scaled, raw_scaled = raw_scaled)
}
datasets <- list(
  list(what = "1e200 among small values", X = with_column(2, c(1, 2, 1e200, 3, 4)),
       refused = refused_by(NA, NA, 2L, NA, 2L, NA, NA)),
  list(what = "a pair of +-1.7e308", X = with_column(3, c(1.7e308, -1.7e308, 0, 1, 2)),
       refused = refused_by(NA, 3L, 3L, 3L, 3L, 3L, 3L)),
  # About 0 its norm, sqrt(3) 1e308, is below the largest double.
  list(what = "a sum beyond the largest double", X = with_column(1, c(1e308, 1e308, 1e308, 0, 0)),
       refused = refused_by(1L, 1L, 1L, 1L, 1L, 1L, NA)),
  list(what = "a constant 1e160", X = with_column(2, rep(1e160, 5)),
       refused = refused_by(NA, NA, NA, NA, 2L, NA, NA))
)

# Entries of a and b agree to within rounding of their own column's magnitude.
same_by_column <- function(a, b) all(abs(a - b) <= 1e-14 * rep(apply(abs(b), 2, max), each = nrow(b)))

# The matrix as it stands: an R matrix or a mapped one.
values_of <- function(data) if (is.matrix(data)) data + 0 else mmap_matrix_to_r_matrix(data)

# A routine of the table: its label, which steps it applies, who refuses and
# what it refuses before, a call on `data` (an R matrix or a mapped handle)
# returning the object that holds the result, what of the scaler a refusal
# must keep, and whether an accepted call left `given` recoverable from `data`.
scaler_rows <- function(family, p = 2L) {
  fn <- function(op) get(paste0(family, "_scaler_", op), mode = "function")
  rows <- list()
  for (flags in list(c(TRUE, TRUE), c(TRUE, FALSE), c(FALSE, TRUE), c(FALSE, FALSE))) {
    for (op in c("fit", "fit_transform_inplace")) {
      for (mapped in c(FALSE, TRUE)) {
        local({
          f <- flags
          o <- op
          routine <- paste0(family, "_scaler_", op, if (mapped) "_mmap")
          s <- if (family == "zscore") zscore_scaler_create(f[1], f[2], 1L) else lpnorm_scaler_create(p, f[1], f[2], 1L)
          fn("fit")(s, clean, 1e-12)
          rows[[length(rows) + 1]] <<- list(
            label = sprintf("%s (p %d), center %s, scale %s", routine, p, f[1], f[2]),
            center = f[1], scale = f[2], spread = if (family == "lpnorm" && p == 1L) "L1" else "L2",
            mapped = mapped, who = routine, next_step = "fitting the scaler",
            call = function(data) {
              get(routine, mode = "function")(s, data, 1e-12)
              s
            },
            kept = function() list(fn("get_centers")(s), fn("get_scales")(s), fn("get_dropped_indices")(s)),
            recovered = function(s, data, given) {
              if (o == "fit") return(all(is.finite(c(fn("get_centers")(s), fn("get_scales")(s)))))
              back <- values_of(data)
              fn("inverse_transform_inplace")(s, back)
              same_by_column(back, given)
            })
        })
      }
    }
  }
  rows
}

pca_rows <- function() {
  rows <- list()
  for (flags in list(c(TRUE, TRUE), c(TRUE, FALSE), c(FALSE, TRUE), c(FALSE, FALSE))) {
    for (mapped in c(FALSE, TRUE)) {
      local({
        f <- flags
        m <- mapped
        rows[[length(rows) + 1]] <<- list(
          label = sprintf("pca_create%s, center %s, scale %s", if (m) "_mmap" else "", f[1], f[2]),
          center = f[1], scale = f[2], spread = if (f[2]) "scaled" else "L2", squares = TRUE, mapped = m,
          who = if (m) "pca_create_mmap" else "pca_create",
          next_step = "creating the PCA",
          call = function(data) if (m) pca_create_mmap(data, 1L, f[1], f[2], 1L) else pca_create(data, 1L, f[1], f[2], 1L),
          kept = function() NULL,
          # The PCA holds X prepared until its restore gives X back.
          recovered = function(h, data, given) {
            if (m) pca_restore_mmap(h, data) else pca_restore(h, data)
            same_by_column(values_of(data), given)
          })
      })
    }
  }
  rows
}

test_that("a column whose scale overflows is refused by name before X, its file or the object changes", {
  for (data in datasets) {
    rows <- c(scaler_rows("zscore"), scaler_rows("lpnorm"), scaler_rows("lpnorm", p = 1L), pca_rows())
    for (row in rows) {
      label <- paste(row$label, "on", data$what)
      squares <- row$scale || isTRUE(row$squares)
      measure <- paste0(if (row$center) "centred_" else "raw_", if (squares) row$spread else "none")
      column <- if (!(row$center || squares)) NA else data$refused[[measure]]
      expected <- if (is.na(column)) "no error" else overflow_sentence(row$who, column, row$next_step, data$X)
      kept <- row$kept()
      if (row$mapped) {
        file <- mapped_file(data$X)
        bytes <- file_bytes(file$path)
        target <- file$handle
      } else {
        target <- data$X + 0
      }
      holder <- NULL
      expect_identical(to_10_digits(refusal(holder <- row$call(target))), to_10_digits(expected), label = label)
      if (is.na(column)) {
        expect_true(row$recovered(holder, target, data$X), label = label)
        next
      }
      if (row$mapped) expect_identical(file_bytes(file$path), bytes, label = label)
      else expect_identical(target, data$X, label = label)
      expect_identical(row$kept(), kept, label = label)
      # Nothing is left holding X: a solver that only reads it is let in.
      if (row$who == "pca_create") {
        expect_no_error(tsolver_lars_create(target, matrix(rnorm(5), 5), rnorm(5),
                                            list(normalize = FALSE, intercept = FALSE)))
      }
    }
  }
})

# A solver that only centres: 1.79e308 less its column's mean exceeds the
# largest double, so centring alone would turn it into Inf for good.
test_that("a solver refuses such a column whenever it centres or scales, and only then", {
  pr <- solver_problem()
  huge <- c(1.79e308, -1.79e308, -1.79e308)
  cases <- list(
    list(what = "centring X", options = list(intercept = TRUE, normalize = FALSE), target = "X", refused = TRUE),
    list(what = "scaling X", options = list(intercept = FALSE, normalize = TRUE), target = "X", refused = TRUE),
    list(what = "centring D", options = list(intercept = TRUE, normalize = FALSE), target = "D", refused = TRUE),
    list(what = "neither step", options = list(intercept = FALSE, normalize = FALSE), target = "X", refused = FALSE)
  )
  for (kind in c("lars", "tlasso")) {
    cls <- solver_classes[[kind]]
    for (case in cases) {
      for (mapped in c(FALSE, TRUE)) {
        label <- paste(kind, case$what, if (mapped) "mapped" else "in memory")
        X <- fresh(pr$X)
        D <- fresh(pr$D)
        if (case$target == "X") X[1:3, 4] <- huge else D[1:3, 4] <- huge
        X0 <- fresh(X)
        D0 <- fresh(D)
        routine <- if (mapped) "tsolver_%s_mmap_create" else "tsolver_%s_create"
        expected <- if (!case$refused) "no error" else
          overflow_sentence(sprintf(routine, kind), 4, "constructing the solver", list(X = X, D = D)[[case$target]],
                            case$target)
        if (mapped) {
          file <- mapped_file(X)
          bytes <- file_bytes(file$path)
          expect_identical(to_10_digits(refusal(cls$mmap_create(file$handle, D, pr$y, case$options))),
                           to_10_digits(expected), label = label)
          expect_identical(file_bytes(file$path), bytes, label = label)
        } else {
          expect_identical(to_10_digits(refusal(cls$create(X, D, pr$y, case$options))), to_10_digits(expected),
                           label = label)
          expect_identical(X, X0, label = label)
        }
        expect_identical(D, D0, label = label)
      }
    }
  }
})
