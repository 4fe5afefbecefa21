# Truncated SVD through svd_compute against base R's svd(): the Gram, thin
# Jacobi and randomised methods, over R matrices and memory-mapped copies.

# U diag(s) V^T with random orthonormal U (n by length(s)) and V.
with_spectrum <- function(n, p, s, seed) {
  set.seed(seed)
  basis <- function(m) qr.Q(qr(matrix(rnorm(m * length(s)), m, length(s))))
  basis(n) %*% diag(s) %*% t(basis(p))
}

shapes <- list(
  gram = list(X = function() { set.seed(1); matrix(rnorm(40 * 300), 40, 300) }, M = 6L, min_dim = 1e4),
  thin_tall = list(X = function() { set.seed(2); matrix(rnorm(300 * 40), 300, 40) }, M = 6L, min_dim = 1e4),
  thin_square = list(X = function() { set.seed(3); matrix(rnorm(60 * 60), 60, 60) }, M = 60L, min_dim = 1e4),
  randomized = list(X = function() low_rank(400, 300, 8, 4), M = 5L, min_dim = 100),
  # No gap anywhere, and half the mass beyond the sketch's 15 directions:
  # a single pass of the range finder misses the leading directions.
  randomized_slow_decay = list(X = function() with_spectrum(400, 300, 1 / sqrt(1:300), 5), M = 5L, min_dim = 100)
)

expect_matches_svd <- function(got, X, M, label) {
  ref <- svd(X)
  expect_identical(names(got), c("U", "S", "V"), label = label)
  expect_identical(dim(got$U), c(nrow(X), M), label = label)
  expect_identical(dim(got$V), c(ncol(X), M), label = label)
  expect_lte(max(abs(got$S - ref$d[1:M])) / ref$d[1], 1e-10, label = label)
  # Vectors are compared where their singular value is separated from its
  # neighbours; elsewhere only the subspace is defined.
  d <- ref$d
  gaps <- pmin(c(Inf, -diff(d))[1:M], c(-diff(d), d[length(d)])[1:M]) / d[1]
  for (k in which(gaps >= 1e-3)) {
    expect_gte(abs(sum(got$U[, k] * ref$u[, k])), 1 - 1e-9, label = paste(label, "u", k))
    expect_gte(abs(sum(got$V[, k] * ref$v[, k])), 1 - 1e-9, label = paste(label, "v", k))
  }
}

test_that("each method gives svd()'s leading triplets, from memory and from a mapped file", {
  for (name in names(shapes)) {
    s <- shapes[[name]]
    X <- s$X()
    before <- X + 0
    # A decomposition that settles prints nothing.
    expect_identical(capture.output(got <- svd_compute(X, s$M, s$min_dim, 64, 2L), type = "message"),
                     character(0), label = name)
    expect_matches_svd(got, X, s$M, name)
    expect_identical(X, before)
    mapped <- svd_compute_mmap(mapped_copy(X, writable = FALSE), s$M, s$min_dim, 64, 2L)
    expect_identical(mapped, got, label = paste(name, "mapped"))
  }
})

test_that("a wide matrix takes the Gram method: rank-deficient columns of V are exactly zero", {
  # Rank 2 either way; 2n < p only for the first.
  gram <- svd_compute(low_rank(3, 7, 2, 5), 3L, 1e4, 1024, 1L)
  expect_lte(gram$S[3], 1e-12 * gram$S[1])
  expect_identical(gram$V[, 3], rep(0, 7))
  jacobi <- svd_compute(low_rank(4, 8, 2, 6), 4L, 1e4, 1024, 1L)
  expect_lte(jacobi$S[4], 1e-12 * jacobi$S[1])
  expect_equal(crossprod(jacobi$V), diag(4), tolerance = 1e-12)
})

test_that("diag(3, 2, 1) gives 3 and 2, and the randomised method is repeatable at any thread count", {
  expect_equal(svd_compute(diag(c(3, 2, 1)), 2L, 1e4, 1024, 1L)$S, c(3, 2), tolerance = 1e-14)
  X <- low_rank(400, 300, 8, 4)
  one <- svd_compute(X, 5L, 100, 1024, 1L)
  expect_identical(svd_compute(X, 5L, 100, 1024, 1L), one)
  expect_identical(svd_compute(X, 5L, 100, 1024, 8L), one)
})

test_that("a fractional threshold is refused, not cut to the route of the whole number below it", {
  X <- low_rank(400, 300, 8, 4)
  # 299.9 cut to 299 < min(n, p) = 300 took the randomised method.
  expect_error(svd_compute(X, 5L, 299.9, 1024, 1L),
               "svd_compute: min_dim_for_randomized must be a whole number. Got: 299.9.", fixed = TRUE)
  expect_false(identical(svd_compute(X, 5L, 300, 1024, 1L), svd_compute(X, 5L, 299, 1024, 1L)))
})

test_that("bad components, sizes and thread counts are refused", {
  X <- matrix(rnorm(20), 5, 4)
  h <- mapped_copy(X, writable = FALSE)
  for (compute in list(svd_compute, function(X, ...) svd_compute_mmap(h, ...))) {
    for (M in c(0L, -1L, 5L))
      expect_error(compute(X, M, 1e4, 1024, 1L), sprintf("M must be a whole number from 1 to 4. Got: %d.", M), fixed = TRUE)
    for (bad in list(c(0, "0"), c(0.5, "0.5"), c(1024.7, "1024.7"), c(NaN, "NaN"), c(Inf, "Inf"))) {
      expect_error(compute(X, 2L, 1e4, as.numeric(bad[1]), 1L),
                   sprintf("block_rows must be a whole number of at least 1. Got: %s.", bad[2]), fixed = TRUE)
    }
    # Sizes beyond any matrix mean what the largest does: one block, no
    # randomised route; a fraction is cut no more.
    expect_identical(compute(X, 2L, 2^63, 2^63, 1L), compute(X, 2L, 1e4, 1024, 1L))
    for (bad in list(c(NaN, "NaN"), c(Inf, "Inf"), c(-Inf, "-Inf"), c(2.5, "2.5"))) {
      expect_error(compute(X, 2L, as.numeric(bad[1]), 1024, 1L),
                   sprintf("min_dim_for_randomized must be a whole number. Got: %s.", bad[2]), fixed = TRUE)
    }
    expect_error(compute(X, 2L, NaN, NaN, 0L), "n_threads must be a whole number from 1 to 1024. Got: 0.", fixed = TRUE)
  }
  # The thread count is refused before X is looked at, the mapped handle first.
  invalid <- unserialize(serialize(h, NULL))
  expect_error(svd_compute_mmap(invalid, 2L, 1e4, 1024, 0L), stale_handle("svd_compute_mmap", "X"), fixed = TRUE)
})
