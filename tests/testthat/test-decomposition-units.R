# The ridge cross-validation, the PCA and the truncated SVD in any units: X
# times a and y times b give the answer of X and y, each output carried by its
# own law (the ridge grid and picks unchanged and its errors b^2 times, the
# scaled PCA unchanged, the SVD's singular values a times), to rounding,
# wherever the sums of squares the routine forms neither overflow nor
# underflow (a scaling PCA forms none); where they do, the routine refuses in
# words that say so. The designs hold a column of zeros and a constant
# column; a constant y is refused at every magnitude, a y of tiny spread is
# not, and a constant column of any magnitude is recognised.

unit_scales <- c(1e-300, 1e-200, 1e-155, 1e-100, 1e-30, 1e-13, 1e-8, 1, 1e8, 1e13, 1e30, 1e100, 1e155, 1e200,
                 1e300)

set.seed(73)
units_n <- 60L
units_tall <- matrix(rnorm(units_n * 12), units_n, 12)
units_tall[, 5] <- 1.25
units_tall[, 9] <- 0
units_y <- drop(units_tall[, 1:3] %*% c(2, -1, 1)) + rnorm(units_n)
units_wide <- matrix(rnorm(12 * 60), 12, 60)

# The sentences of the refusals, after "<routine>: ".
x_overflow_words <- "column 1 of X has finite entries, but its scale overflows"
x_underflow_words <- "X is not constant, but its scale underflows"
y_overflow_words <- "y has finite entries, but its scale overflows"
y_underflow_words <- "y is not constant, but its scale underflows"

# What a ridge cross-validation of (X, y) must do, as R measures the sums of
# squares it forms (raw ones of X's columns, y's about its mean): NA where it
# answers, else the words of its refusal, in the order it checks.
ridge_outcome <- function(X, y) {
  squares <- colSums(X^2)
  spread <- sum((y - mean(y))^2)
  if (!all(is.finite(squares))) return(x_overflow_words)
  if (!is.finite(spread)) return(y_overflow_words)
  if (spread < .Machine$double.xmin) return(y_underflow_words)
  if (all(squares < .Machine$double.xmin)) return(x_underflow_words)
  NA
}

# Each routine: what it answers on (X, y), and each answer's law under X
# times a and y times b: a function of (a, b) giving its factor, or "sign"
# for vectors equal up to the sign of each column. outcome(X, y) is NA where
# it must answer, the words of its refusal, or NULL where the squares it
# forms leave it no promise but finite numbers or a refusal
# (test-extreme-scales.R).
ridge_case <- function(kernel, mapped) {
  list(
    name = sprintf("ridge_cv_fit%s, use_kernel %s", if (mapped) "_mmap" else "", kernel),
    routine = if (mapped) "ridge_cv_fit_mmap" else "ridge_cv_fit",
    run = function(X, y) {
      m <- ridge_cv_create(kernel, 1L)
      if (mapped) ridge_cv_fit_mmap(m, mapped_copy(X, writable = FALSE), y, 5L, 12L, 1e4, 7L)
      else ridge_cv_fit(m, X, y, 5L, 12L, 1e4, 7L)
      list(lambdas = ridge_cv_get_lambdas(m), errors = ridge_cv_get_cv_errors(m), std = ridge_cv_get_cv_std(m),
           picks = c(ridge_cv_index_min(m), ridge_cv_index_1se(m)), min = ridge_cv_min(m), one_se = ridge_cv_1se(m))
    },
    laws = list(lambdas = function(a, b) 1, errors = function(a, b) b^2, std = function(a, b) b^2,
                picks = function(a, b) 1, min = function(a, b) 1, one_se = function(a, b) 1),
    outcome = ridge_outcome)
}
pca_case <- function(scale, wide, mapped) {
  base <- if (wide) units_wide else units_tall
  list(
    name = sprintf("pca_create%s, scale %s, %s X", if (mapped) "_mmap" else "", scale, if (wide) "wide" else "tall"),
    routine = if (mapped) "pca_create_mmap" else "pca_create",
    run = function(X, y) {
      h <- if (mapped) pca_create_mmap(mapped_copy(X), 4L, TRUE, scale, 1L) else pca_create(X + 0, 4L, TRUE, scale, 1L)
      fit <- pca_fit(h)
      norms <- pca_get_norms(h)
      c(fit, list(means = pca_get_means(h), varying_norms = norms[-c(5, 9)], constant_norms = norms[c(5, 9)]))
    },
    laws = list(Z = if (scale) "sign" else function(a, b) a, V = "sign",
                explained_variance = function(a, b) if (scale) 1 else a^2, means = function(a, b) a,
                varying_norms = function(a, b) if (scale) a else 1,
                # The zero column's unit is 1, the constant's the power of two nearest it.
                constant_norms = function(a, b) if (scale) c(2^round(log2(1.25 * a)), 1) / c(2^round(log2(1.25)), 1)
                                                else 1),
    # Scaled columns are measured without squares, in any unit; unscaled, the
    # explained variances are on X's squared scale.
    outcome = function(X, y) {
      if (scale) return(NA)
      if (!all(is.finite(colSums(X^2)))) return(x_overflow_words)
      if (all(colSums(X^2) < .Machine$double.xmin)) return(NULL)
      NA
    },
    base = base)
}
svd_case <- list(
  name = "svd_compute, wide X (Gram route)", routine = "svd_compute",
  run = function(X, y) svd_compute(X, 5L, 10000L, 16L, 1L),
  laws = list(U = "sign", S = function(a, b) a, V = "sign"),
  outcome = function(X, y) {
    gram <- tcrossprod(X)
    if (!all(is.finite(gram))) return("Eigendecomposition failed.")
    if (any(diag(gram) < .Machine$double.xmin)) return(NULL)
    NA
  },
  base = units_wide)

decomposition_cases <- c(
  lapply(list(c(FALSE, FALSE), c(TRUE, FALSE), c(FALSE, TRUE), c(TRUE, TRUE)),
         function(k) ridge_case(k[1], k[2])),
  list(pca_case(TRUE, FALSE, FALSE), pca_case(TRUE, FALSE, TRUE), pca_case(FALSE, FALSE, FALSE),
       pca_case(FALSE, TRUE, FALSE), svd_case))

expect_by_law <- function(got, reference, laws, a, b, label) {
  for (key in names(laws)) {
    law <- laws[[key]]
    what <- paste(label, key)
    if (identical(law, "sign")) {
      expect_equal(sign_aligned(got[[key]], reference[[key]]), reference[[key]], tolerance = 1e-9, label = what)
    } else if (key == "picks") {
      expect_identical(got[[key]], reference[[key]], label = what)
    } else {
      expect_equal(got[[key]], reference[[key]] * law(a, b), tolerance = 1e-9, label = what)
    }
  }
  # The SVD keeps every column of V where no singular value is 0.
  if (!is.null(got$S)) expect_true(all(colSums(got$V^2) > 0.5), label = paste(label, "V has no zero column"))
}

test_that("every routine gives the scaled answer of the unscaled data in any units, or refuses by name", {
  for (case in decomposition_cases) {
    X0 <- if (is.null(case$base)) units_tall else case$base
    y0 <- units_y[seq_len(nrow(X0))]
    reference <- case$run(X0, y0)
    targets <- if (startsWith(case$routine, "ridge")) c("X", "y", "X and y") else "X"
    for (target in targets) {
      for (s in unit_scales) {
        a <- if (target != "y") s else 1
        b <- if (target != "X") s else 1
        X <- X0 * a
        y <- y0 * b
        label <- sprintf("%s, %s times %g", case$name, target, s)
        expected <- case$outcome(X, y)
        got <- tryCatch(case$run(X, y), error = conditionMessage)
        if (is.null(expected)) {
          expect_true(is.character(got) || all(is.finite(unlist(got))), label = label)
        } else if (is.na(expected)) {
          if (is.character(got)) {
            expect_true(FALSE, label = paste(label, "refuses:", got))
          } else {
            expect_by_law(got, reference, case$laws, a, b, label)
          }
        } else {
          refused <- is.character(got) && startsWith(got, paste0(case$routine, ": ")) && grepl(expected, got, fixed = TRUE)
          expect_true(refused, label = paste(label, "refuses with:", expected, "Got:", if (is.character(got)) got
                                             else "an answer"))
        }
      }
    }
  }
})

test_that("a constant y is refused at every magnitude, and a y of tiny spread about a level is not", {
  orthogonal <- "y is (nearly) orthogonal to X; lambda grid anchor c_max"
  for (kernel in c(FALSE, TRUE)) {
    for (level in c(-1e300, -7, 1e-300, 0, 0.1, 5, 3e150)) {
      m <- ridge_cv_create(kernel, 1L)
      expect_error(ridge_cv_fit(m, units_tall, rep(level, units_n), 5L, 12L, 1e4, 7L), orthogonal, fixed = TRUE,
                   label = sprintf("use_kernel %s, y = %g", kernel, level))
    }
    # 1 + 1e-14 y keeps about two digits of y's deviations: its grid and
    # picks are those of the same deviations about 0.
    fits <- lapply(list(1 + 1e-14 * units_y, (1 + 1e-14 * units_y) - 1), function(y) {
      m <- ridge_cv_create(kernel, 1L)
      ridge_cv_fit(m, units_tall, y, 5L, 12L, 1e4, 7L)
      list(ridge_cv_get_lambdas(m), ridge_cv_index_min(m), ridge_cv_get_cv_errors(m))
    })
    expect_equal(fits[[1]], fits[[2]], tolerance = 1e-9, label = paste("use_kernel", kernel))
  }
})

test_that("a constant column is divided by the power of two nearest it, and given back exactly", {
  for (level in c(-3e250, 1e-290, 0.3, 5, 6e100)) {
    X <- units_tall + 0
    X[, 5] <- level
    original <- X + 0
    h <- pca_create(X, 3L, TRUE, TRUE, 1L)
    expect_identical(pca_get_norms(h)[c(5, 9)], c(2^round(log2(abs(level))), 1), label = paste(level))
    expect_lte(max(abs(X[, 5])), 1e-15)
    pca_restore(h, X)
    expect_identical(X[, 5], original[, 5], label = paste(level))
  }
})
