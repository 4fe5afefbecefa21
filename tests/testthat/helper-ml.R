# Shared by the learning-method tests.

# X written to a temporary file removed with env, and mapped (writable unless
# told otherwise): the file's path and the matrix handle.
mapped_file <- function(X, writable = TRUE, env = parent.frame()) {
  path <- withr::local_tempfile(fileext = ".bin", .local_envir = env)
  convert_to_memory_mapped_matrix(X, path)
  list(path = path, handle = mmap_matrix_create(path, nrow(X), ncol(X), as.integer(writable)))
}

# Only the handle of such a copy.
mapped_copy <- function(X, writable = TRUE, env = parent.frame()) mapped_file(X, writable, env)$handle

file_bytes <- function(path) readBin(path, "raw", file.size(path))

# The message of the error expr raises, or "no error": a wrong refusal fails
# its own expectation instead of ending the test.
refusal <- function(expr) tryCatch({
  force(expr)
  "no error"
}, error = conditionMessage)

# A product of Gaussian factors: exactly rank r.
low_rank <- function(n, p, r, seed) {
  set.seed(seed)
  matrix(rnorm(n * r), n, r) %*% diag(seq(2 * r, 1, length.out = r), r) %*% matrix(rnorm(r * p), r, p)
}

# Largest difference of a and b relative to the largest entry of b.
rel_diff <- function(a, b) max(abs(a - b)) / max(abs(b))

# Columns of a that equal those of b after a sign flip per column.
sign_aligned <- function(a, b) sweep(a, 2, sign(colSums(a * b)), `*`)

# 1-based fold ids of the n rows for K folds, from the permutation that an
# independent re-implementation of the library's shuffle wrote for (n, seed):
# the rows at shuffled positions f, f + K, ... form fold f.
fixture_foldid <- function(n, seed, K) {
  lines <- readLines(test_path("..", "fixtures", "fold_shuffle_perms.txt"))
  row <- Filter(function(f) f[1] == n && f[2] == seed, lapply(strsplit(lines, " "), as.numeric))[[1]]
  perm <- row[-(1:3)]
  stopifnot(length(perm) == n)
  foldid <- integer(n)
  foldid[perm + 1] <- (seq_len(n) - 1) %% K + 1
  foldid
}
