# Shared by the clustering tests: R's trees in the package's layout, the
# reference distances, memory-mapped copies of R matrices, and a custom
# temporary directory for one test.

# A tree of stats::hclust or fastcluster::hclust in the package's layout, rows
# in R's order: 0-based ids, item i - 1 for R's -i, cluster n + j - 1 for R's
# j, smaller id first, sizes accumulated.
as_zero_based_linkage <- function(tree) {
  merge <- tree$merge
  n <- nrow(merge) + 1
  size <- numeric(n - 1)
  L <- matrix(0, n - 1, 4)
  for (s in seq_len(n - 1)) {
    a <- merge[s, ]
    ids <- ifelse(a < 0, -a - 1, n + a - 1)
    size[s] <- sum(ifelse(a < 0, 1, size[pmax(a, 1)]))
    L[s, ] <- c(min(ids), max(ids), tree$height[s], size[s])
  }
  L
}

abs_cosine_distance <- function(X) {
  norms <- sqrt(rowSums(X^2))
  cosine <- abs(tcrossprod(X) / outer(norms, norms))
  cosine[cosine > 1] <- 1
  as.dist(1 - cosine)
}

reference_distances <- list(
  `0` = function(X) dist(X)^2,
  `1` = abs_cosine_distance,
  `2` = function(X) dist(X, "manhattan")
)

mmap_copy <- function(X, env = parent.frame()) {
  path <- withr::local_tempfile(fileext = ".bin", .local_envir = env)
  convert_to_memory_mapped_matrix(X, path)
  mmap_matrix_create(path, nrow(X), ncol(X), 0L)
}

# The linkage codes of the engine without reducibility.
queue_linkages <- c(median = 5L, centroid = 6L)

expect_same_tree <- function(L, expected, tolerance, label) {
  expect_identical(L[, c(1, 2, 4)], expected[, c(1, 2, 4)], label = paste("ids and sizes,", label))
  expect_equal(L[, 3], expected[, 3], tolerance = tolerance, label = paste("heights,", label))
}

local_custom_temp_dir <- function(path, env = parent.frame()) {
  rcpp_set_custom_temp_dir(path)
  withr::defer(rcpp_set_custom_temp_dir(""), envir = env)
}
