# The sparse PCA from R: its result against independent computations in R
# (prcomp, qr, solve), a design whose answer is known, the equivalence of each
# component with a grouped selection made by hand, the memory-mapped route,
# the control list, the refusals and the state of the caller's X.

# A quick grouped selection: lambda_2 given (no cross-validation), few experiments.
quick_spca <- function(...) utils::modifyList(list(lambda_2 = 0.1, K = 6L, max_dummy_multiplier = 2L), list(...))

# Five columns share a strong factor, so the leading components are stable.
spiked_design <- function(n, p, seed) {
  set.seed(seed)
  X <- matrix(rnorm(n * p), n, p) %*% diag(seq(1, 2, length.out = p)) + rep(seq_len(p), each = n)
  X[, 1:5] <- X[, 1:5] + 3 * rnorm(n)
  X
}

# [A | B]: a spike inside A; B of smaller variance, made exactly orthogonal to
# A's columns and to the constant by projecting them out.
orthogonal_blocks <- function(n, pA, pB, seed) {
  set.seed(seed)
  A <- matrix(rnorm(n * pA), n, pA) + 2.5 * rnorm(n)
  Q <- qr.Q(qr(cbind(1, A)))
  B0 <- matrix(0.3 * rnorm(n * pB), n, pB)
  cbind(A, B0 - Q %*% crossprod(Q, B0))
}

# Squared length of what is left of each column of Z after the earlier columns
# are projected out: what diag(qr.R(qr(Z)))^2 gives when no column is zero.
residual_squares <- function(Z) {
  vapply(seq_len(ncol(Z)), function(j) {
    if (j == 1) return(sum(Z[, 1]^2))
    sum(lm.fit(Z[, seq_len(j - 1), drop = FALSE], Z[, j])$residuals^2)
  }, numeric(1))
}

# The ridge loading of score z on the columns S of Xc, normalised.
ridge_loading <- function(Xc, S, z, lambda) {
  b <- solve(crossprod(Xc[, S, drop = FALSE]) + lambda * diag(length(S)), crossprod(Xc[, S, drop = FALSE], z))
  drop(b) / sqrt(sum(b^2))
}

# The PCA loading u kept at its k largest magnitudes, normalised.
cut_loading <- function(u, k) {
  v <- ifelse(abs(u) >= sort(abs(u), decreasing = TRUE)[k], u, 0)
  v / sqrt(sum(v^2))
}

# Equal up to the sign: the sign of a principal component is arbitrary.
expect_equal_up_to_sign <- function(a, b, tolerance) {
  s <- if (sum(a * b) < 0) -1 else 1
  expect_lt(max(abs(s * a - b)), tolerance)
}

spca_names <- c("Z", "V", "active_sets", "adjusted_ev", "cumulative_ev")

test_that("scores, loadings and variances equal their definitions computed in R, in both modes", {
  X <- spiked_design(40, 12, seed = 1)
  original <- X + 0
  Xc <- scale(X, TRUE, FALSE)
  n <- nrow(X)
  pc <- prcomp(Xc, center = FALSE)
  lambda <- 0.05
  for (mode in c("ActiveSet", "Thresholded")) {
    out <- zelk_spca_select(X, 3L, 0.2, quick_spca(mode = mode, lambda2_ridge_loadings = lambda), 3L, FALSE)
    expect_identical(names(out), spca_names)
    expect_identical(dim(out$Z), c(40L, 3L))
    expect_identical(dim(out$V), c(12L, 3L))
    expect_equal(X, original, tolerance = 1e-12)

    expect_lt(max(abs(out$Z - Xc %*% out$V)), 1e-12 * max(abs(out$Z)))
    nonzero <- colSums(out$V != 0) > 0
    expect_equal(sqrt(colSums(out$V^2)), as.numeric(nonzero), tolerance = 1e-14)
    expected_ev <- if (all(nonzero)) diag(qr.R(qr(out$Z)))^2 / (n - 1) else residual_squares(out$Z) / (n - 1)
    expect_equal(out$adjusted_ev, expected_ev, tolerance = 1e-10)
    expect_equal(out$cumulative_ev, cumsum(out$adjusted_ev) / (sum(Xc^2) / (n - 1)), tolerance = 1e-12)
    expect_true(all(diff(out$cumulative_ev) >= 0))
    expect_lte(max(out$cumulative_ev), 1 + 1e-12)

    expect_gt(length(out$active_sets[[1]]), 0)
    for (i in 1:3) {
      S <- out$active_sets[[i]]
      expect_type(S, "integer")
      expect_false(is.unsorted(S, strictly = TRUE))
      if (length(S) == 0) {
        expect_true(all(out$V[, i] == 0))
        next
      }
      expected <- numeric(12)
      if (mode == "ActiveSet") expected[S] <- ridge_loading(Xc, S, pc$x[, i], lambda)
      else expected <- cut_loading(pc$rotation[, i], length(S))
      expect_equal_up_to_sign(out$V[, i], expected, 1e-8)
      expect_identical(out$V[, i] == 0, expected == 0)
    }
  }
})

# The scores live in span(A) and every column of B is orthogonal to them and
# to A, so a selection has nothing to find in B.
test_that("with B orthogonal to A and to the constant, no column of B is ever selected", {
  pA <- 8
  pB <- 8
  held <- integer(0)
  for (rep in 1:50) {
    X <- orthogonal_blocks(60, pA, pB, seed = 100 + rep)
    out <- zelk_spca_select(X, 1L, 0.1, quick_spca(), rep, FALSE)
    S <- out$active_sets[[1]]
    expect_identical(rcpp_compute_fdp(S, seq_len(pA)), 0)  # a false discovery is a column of B
    expect_true(all(out$V[(pA + 1):(pA + pB), 1] == 0))
    held <- c(held, length(S))
    if (rep <= 5) {
      cut <- zelk_spca_select(X, 1L, 0.1, quick_spca(mode = "Thresholded"), rep, FALSE)
      expect_identical(cut$active_sets, out$active_sets)
      expect_true(all(cut$V[(pA + 1):(pA + pB), 1] == 0))
    }
  }
  expect_gt(min(held), 0)
})

# Component i's seed from its definition, with exact integer arithmetic on
# doubles: the low 31 bits of fmix32(s XOR (i + 0x9E3779B9 + (s << 6) + (s >> 2)))
# modulo 2^32; -1 for a negative seed.
component_seed <- function(seed, i) {
  if (seed < 0) return(-1L)
  xor32 <- function(a, b) bitwXor(a %/% 65536, b %/% 65536) * 65536 + bitwXor(a %% 65536, b %% 65536)
  mul32 <- function(a, b) ((a %% 65536) * b + ((a %/% 65536) * b %% 65536) * 65536) %% 2^32
  fmix32 <- function(h) {
    h <- mul32(xor32(h, h %/% 2^16), 0x85EBCA6B)
    h <- mul32(xor32(h, h %/% 2^13), 0xC2B2AE35)
    xor32(h, h %/% 2^16)
  }
  h <- (i + 0x9E3779B9 + (seed * 2^6) %% 2^32 + seed %/% 2^2) %% 2^32
  as.integer(fmix32(xor32(seed, h)) %% 2^31)
}

test_that("each active set is the selection of a grouped selector made by hand on the centred X", {
  X <- spiked_design(40, 12, seed = 2)
  Xc <- scale(X, TRUE, FALSE)
  pc <- prcomp(Xc, center = FALSE)
  cases <- list(list(spca = quick_spca(), seed = 42L, M = 3L),
                list(spca = quick_spca(lambda_2 = NULL, en_solver = "TENET", lambda2_method = "CV_MIN_CCD"),
                     seed = 2147483647L, M = 1L))
  for (case in cases) {
    out <- zelk_spca_select(X, case$M, 0.2, case$spca, case$seed, FALSE)
    grouped <- list(gvs_type = "EN", en_solver = if (is.null(case$spca$en_solver)) "TENET_AUG" else case$spca$en_solver,
                    lambda_2 = if (is.null(case$spca$lambda_2)) -1 else case$spca$lambda_2,
                    lambda2_method = if (is.null(case$spca$lambda2_method)) "CV_1SE_CCD" else case$spca$lambda2_method)
    for (i in seq_len(case$M)) {
      # The cross-validation reads the score at unit root mean square: a
      # component of a thousand times the variance selects alike.
      for (scale in c(1, 1000)) {
        h <- zelk_gvs_create(Xc + 0, scale * pc$x[, i], 0.2, grouped, list(K = 6L, max_dummy_multiplier = 2L),
                             component_seed(case$seed, i - 1), FALSE)
        zelk_gvs_select(h)
        expect_identical(out$active_sets[[i]], zelk_gvs_get_selected_indices(h), label = paste("scale", scale))
      }
    }
  }
  expect_identical(vapply(0:3, function(i) component_seed(42L, i), integer(1)),
                   c(369270661L, 1678105191L, 973214365L, 806577000L))
})

test_that("a memory-mapped X gives the list of the R matrix and holds its values afterwards", {
  X <- spiked_design(30, 10, seed = 4)
  # Fresh data for every run: a run gives X back only up to rounding.
  for (mode in c("ActiveSet", "Thresholded")) {
    file_matrix <- mapped_copy(X)
    in_memory <- zelk_spca_select(X + 0, 2L, 0.2, quick_spca(mode = mode), 9L, FALSE)
    mapped <- zelk_spca_select_mmap(file_matrix, 2L, 0.2, quick_spca(mode = mode), 9L, FALSE)
    expect_identical(mapped, in_memory)
    expect_equal(mmap_matrix_to_r_matrix(file_matrix), X, tolerance = 1e-12)
  }
  expect_error(zelk_spca_select_mmap(unserialize(serialize(file_matrix, NULL)), 1L, 0.2, quick_spca(), 9L, FALSE),
               stale_handle("zelk_spca_select_mmap", "X_ptr"), fixed = TRUE)
  read_only <- mapped_copy(X, writable = FALSE)
  expect_error(zelk_spca_select_mmap(read_only, 1L, 0.2, quick_spca(), 9L, FALSE),
               paste("zelk_spca_select_mmap: X is mapped read-only, but a selector centres and scales X in place, so",
                     "the matrix must be mapped writable (mmap_matrix_create with writable = 1)."), fixed = TRUE)
})

test_that("M = 1 and M = min(n, p) are accepted; other M are refused before X is touched", {
  X <- spiked_design(8, 6, seed = 5)
  original <- X + 0
  one <- zelk_spca_select(X + 0, 1L, 0.2, quick_spca(), 1L, FALSE)
  expect_identical(names(one), spca_names)
  expect_identical(dim(one$Z), c(8L, 1L))
  expect_identical(dim(one$V), c(6L, 1L))
  expect_length(one$active_sets, 1)
  expect_length(one$adjusted_ev, 1)
  expect_length(one$cumulative_ev, 1)
  all_of_them <- zelk_spca_select(X + 0, 6L, 0.2, quick_spca(), 1L, FALSE)
  expect_identical(dim(all_of_them$V), c(6L, 6L))
  expect_length(all_of_them$active_sets, 6)
  for (M in list(7L, 0L, -1L, NA_integer_)) {
    message <- sprintf("zelk_spca_select: M must be a whole number from 1 to 6. Got: %s.", if (is.na(M)) "NA" else M)
    expect_error(zelk_spca_select(X, M, 0.2, quick_spca(), 1L, FALSE), message, fixed = TRUE)
    expect_identical(X, original)
  }
})

test_that("a component without selection has zero columns, an empty set and no variance", {
  X <- spiked_design(20, 8, seed = 6)
  out <- zelk_spca_select(X, 2L, 0, quick_spca(), 2L, FALSE)
  expect_identical(out$active_sets, list(integer(0), integer(0)))
  expect_identical(out$V, matrix(0, 8, 2))
  expect_identical(out$Z, matrix(0, 20, 2))
  expect_identical(out$adjusted_ev, c(0, 0))
  expect_identical(out$cumulative_ev, c(0, 0))
})

test_that("the control list's vocabularies, counts and refusals", {
  X <- spiked_design(10, 6, seed = 7)
  original <- X + 0
  refusals <- list(
    list(list(mode = "Sparse"),
         "zelk_spca_select: control key \"mode\" must be \"ActiveSet\" or \"Thresholded\". Got: \"Sparse\"."),
    list(list(gvs_type = "GROUP"), "zelk_spca_select: control key \"gvs_type\" must be \"EN\" or \"IEN\". Got: \"GROUP\"."),
    list(list(en_solver = "TCDENET"),
         "zelk_spca_select: control key \"en_solver\" must be \"TENET\" or \"TENET_AUG\". Got: \"TCDENET\"."),
    list(list(lambda2_method = "CV_1SE_IEN_CCD"),
         paste("zelk_spca_select: control key \"lambda2_method\" must be \"CV_1SE_SVD\", \"CV_MIN_SVD\", \"CV_1SE_CCD\" or",
               "\"CV_MIN_CCD\". Got: \"CV_1SE_IEN_CCD\".")),
    list(list(mode = c("ActiveSet", "Thresholded")),
         "zelk_spca_select: control key \"mode\" must be \"ActiveSet\" or \"Thresholded\". Got: a character vector of length 2."),
    list(list(K = -1), "zelk_spca_select: control key \"K\" is a count and must be a whole number in [0, 2^64). Got: -1."),
    list(list(max_dummy_multiplier = NA_real_),
         "zelk_spca_select: control key \"max_dummy_multiplier\" is a count and must be a whole number in [0, 2^64). Got: NA."),
    list(list(gvs_type = "IEN"),
         paste("zelk_spca_select: gvs_type must be \"EN\": the sparse PCA is defined on the elastic net, and the",
               "informed elastic net (\"IEN\") is not supported.")),
    list(list(lambda2_ridge_loadings = -1),
         "zelk_spca_select: control key \"lambda2_ridge_loadings\" must be a finite number of at least 0. Got: -1."),
    list(list(lambda2_ridge_loadings = Inf),
         "zelk_spca_select: control key \"lambda2_ridge_loadings\" must be a finite number of at least 0. Got: Inf."),
    list(list(lambda2_ridge_loadings = NaN), "zelk_spca_select: control key \"lambda2_ridge_loadings\" must be a number. Got: NaN.")
  )
  for (r in refusals) {
    expect_error(zelk_spca_select(X, 1L, 0.2, r[[1]], 1L, FALSE), r[[2]], fixed = TRUE)
    expect_identical(X, original)
  }
  # Accepted names, and keys this list does not know, which are ignored with
  # a warning.
  expect_warning(
    out <- zelk_spca_select(X, 1L, 0.2, quick_spca(en_solver = "TENET", gvs_type = "EN", tenet_aug_use_lars = TRUE,
                                                    lambda2_method = "CV_MIN_SVD", corr_max = 2, solver = "KAVRA"),
                            1L, FALSE),
    'zelk_spca_select: unknown key(s) ignored in `control`: "corr_max", "solver".', fixed = TRUE)
  expect_identical(names(out), spca_names)
})

test_that("an empty list runs the defaults: ActiveSet, lambda 1e-6, TENET_AUG, cross-validated lambda_2", {
  X <- spiked_design(30, 8, seed = 8)
  defaults <- zelk_spca_select(X + 0, 1L, 0.2, list(), 5L, FALSE)
  spelled <- zelk_spca_select(X + 0, 1L, 0.2, list(mode = "ActiveSet", lambda2_ridge_loadings = 1e-6,
                                                en_solver = "TENET_AUG", lambda2_method = "CV_1SE_CCD",
                                                gvs_type = "EN", tenet_aug_use_lars = FALSE, K = 20,
                                                max_dummy_multiplier = 10),
                              5L, FALSE)
  expect_identical(defaults, spelled)
  other <- zelk_spca_select(X + 0, 1L, 0.2, list(lambda2_ridge_loadings = 10), 5L, FALSE)
  expect_identical(other$active_sets, defaults$active_sets)
  expect_false(isTRUE(all.equal(other$V, defaults$V)))
})

# The refit adds the penalty to the sums of squares of the centred columns as
# given, so scaling X by c moves the same penalty as dividing it by c^2 does.
test_that("lambda2_ridge_loadings is absolute, in X's units, as its key says", {
  X <- spiked_design(40, 12, seed = 1)
  for (c in c(1e-3, 1e3)) {
    scaled <- zelk_spca_select(X * c, 2L, 0.2, quick_spca(lambda2_ridge_loadings = 5), 3L, FALSE)
    plain <- zelk_spca_select(X + 0, 2L, 0.2, quick_spca(lambda2_ridge_loadings = 5 / c^2), 3L, FALSE)
    label <- paste("X times", c)
    expect_identical(scaled$active_sets, plain$active_sets, label = label)
    expect_equal(scaled$V, plain$V, tolerance = 1e-10, label = label)
    expect_equal(scaled$cumulative_ev, plain$cumulative_ev, tolerance = 1e-10, label = label)
  }
  # Not relative to X's scale: the same value on X times 1e-3 shrinks the
  # loadings far more than on X.
  small <- zelk_spca_select(X * 1e-3, 2L, 0.2, quick_spca(lambda2_ridge_loadings = 5), 3L, FALSE)
  plain <- zelk_spca_select(X + 0, 2L, 0.2, quick_spca(lambda2_ridge_loadings = 5), 3L, FALSE)
  expect_gt(max(abs(small$V - plain$V)), 1e-3)
})

test_that("X holds its values after a failure inside the run and while others hold it", {
  X <- matrix(c(3, -1, 7, 2), 1, 4)
  original <- X + 0
  expect_error(zelk_spca_select(X, 1L, 0.2, quick_spca(), 1L, FALSE),
               "zelk_spca_select: X must have at least 2 rows. Got: 1.", fixed = TRUE)
  expect_identical(X, original)

  Y <- spiked_design(12, 5, seed = 9)
  held <- Y + 0
  pca <- pca_create(held, 1L, TRUE, FALSE, 1L)
  centred <- held + 0
  expect_error(zelk_spca_select(held, 1L, 0.2, quick_spca(), 1L, FALSE),
               "X is held by a live selector, solver or PCA; give it back (restore) or delete it first.",
               fixed = TRUE)
  expect_identical(held, centred)
  pca_restore(pca, held)
  expect_equal(held, Y, tolerance = 1e-12)
})

# A NaN, NA or infinity gives its column a non-finite mean, and centring by
# it would overwrite the column for good. It is refused while X is still the
# caller's, in the words of the grouped selections.
test_that("a non-finite entry or an overflowing column is refused before X or its file changes", {
  X <- spiked_design(15, 6, seed = 11)
  non_finite <- function(value) {
    sprintf("X[10, 3] is %s; X must hold finite numbers only: clean or impute column 3 first.", value)
  }
  # The column's norm exceeds the largest double itself.
  overflow <- paste("column 3 of X has finite entries, but its scale overflows (a sum",
                    "over the column exceeds the largest double): rescale the column before constructing the selector.",
                    "Got: Inf.")
  # Finite entries that overflow once centred by their column's mean.
  huge <- c(1.7e308, -1.7e308, -1.7e308)
  for (value in list(NaN, NA_real_, Inf, -Inf, huge)) {
    label <- paste(format(value), collapse = " ")
    message <- if (length(value) > 1) overflow else non_finite(format(value))
    bad <- X
    bad[c(10, 13, 14), 3] <- value  # [10, 3] is named: not a later row of its column,
    bad[c(2, 3, 4), 5] <- value     # nor an earlier row of a later column
    given <- bad + 0
    expect_identical(refusal(zelk_spca_select(given, 2L, 0.2, quick_spca(), 1L, FALSE)),
                     paste0("zelk_spca_select: ", message), label = label)
    expect_identical(given, bad, label = label)
    file <- mapped_file(bad)
    bytes <- file_bytes(file$path)
    expect_identical(refusal(zelk_spca_select_mmap(file$handle, 2L, 0.2, quick_spca(), 1L, FALSE)),
                     paste0("zelk_spca_select_mmap: ", message), label = label)
    expect_identical(file_bytes(file$path), bytes, label = label)
    expect_identical(mmap_matrix_to_r_matrix(file$handle), bad, label = label)
  }
})

test_that("verbose names every component as it starts", {
  X <- spiked_design(15, 6, seed = 10)
  expect_output(zelk_spca_select(X, 2L, 0.2, quick_spca(), 1L, TRUE),
                "[ZelkSPCA] Processing PC 1 / 2\n[ZelkSPCA] Processing PC 2 / 2", fixed = TRUE)
})
