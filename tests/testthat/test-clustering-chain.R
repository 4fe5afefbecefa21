# Ward, average, complete and WPGMA clustering from R: against fastcluster,
# across backends, thread counts and the memory-mapped route (with median and
# centroid, which share the store), what the memory-mapped store leaves in the
# temporary directory, and Ward on projections.
chain_linkages <- c(ward.D = 0L, average = 1L, complete = 2L, mcquitty = 4L)

test_that("squared Euclidean trees equal fastcluster's for every chain linkage and size", {
  skip_if_not_installed("fastcluster")
  set.seed(41)
  for (n in c(50, 500, 2000)) {
    for (m in c(5, 100)) {
      X <- matrix(rnorm(n * m), n) * runif(n, 0.5, 2)
      D <- dist(X)^2
      for (method in names(chain_linkages)) {
        expected <- as_zero_based_linkage(fastcluster::hclust(D, method))
        use_mmap <- n == 500
        L <- rcpp_agglomerative_cluster(X, chain_linkages[[method]], 0L, use_mmap, FALSE, if (m == 5) 1L else 4L)
        expect_same_tree(L, expected, 1e-10, paste(method, "n =", n, "m =", m))
      }
    }
  }
})

test_that("correlation and Manhattan trees equal fastcluster's for average, complete and WPGMA", {
  skip_if_not_installed("fastcluster")
  set.seed(42)
  X <- matrix(rnorm(200 * 10), 200) + 0.3
  for (metric in c("1", "2")) {
    D <- reference_distances[[metric]](X)
    for (method in c("average", "complete", "mcquitty")) {
      expected <- as_zero_based_linkage(fastcluster::hclust(D, method))
      L <- rcpp_agglomerative_cluster(X, chain_linkages[[method]], as.integer(metric), FALSE, FALSE, 1L)
      expect_same_tree(L, expected, 1e-10, paste(method, "metric", metric))
    }
  }
})

test_that("RAM and memory-mapped stores, 1 and 8 threads and the memory-mapped route give one matrix", {
  set.seed(43)
  X <- matrix(rnorm(300 * 40), 300)  # the store fill passes a million operations
  h <- mmap_copy(X)
  for (linkage in c(chain_linkages, queue_linkages)) {
    for (metric in 0:4) {
      if (linkage == 0L && metric %in% 1:3 || linkage %in% queue_linkages && metric != 0L) next
      L <- rcpp_agglomerative_cluster(X, linkage, metric, FALSE, FALSE, 1L)
      expect_identical(rcpp_agglomerative_cluster(X, linkage, metric, TRUE, FALSE, 8L), L)
      from_file <- rcpp_agglomerative_cluster_mmap(h, linkage, metric, FALSE, 8L)
      expect_identical(from_file[, c(1, 2, 4)], L[, c(1, 2, 4)], label = paste(linkage, metric))
      expect_equal(from_file[, 3], L[, 3], tolerance = 1e-12)
    }
  }
})

test_that("the memory-mapped store leaves nothing in the temporary directory and refuses one it cannot use", {
  set.seed(44)
  X <- matrix(rnorm(400 * 3), 400)
  dir <- withr::local_tempdir()
  local_custom_temp_dir(dir)
  out <- capture.output(L <- rcpp_agglomerative_cluster(X, 1L, 2L, TRUE, TRUE, 1L))
  expect_identical(out, c("  -> [Backend] Mmap allocated 0 GB on NVMe.", ""))
  expect_identical(dim(L), c(399L, 4L))
  expect_length(rcpp_agglomerative_cluster_mmap(mmap_copy(X), 2L, 0L, FALSE, 1L), 399 * 4)
  expect_length(list.files(dir, all.files = TRUE, no.. = TRUE), 0)

  missing <- file.path(dir, "missing")
  regular <- file.path(dir, "regular")
  writeLines("x", regular)
  rcpp_set_custom_temp_dir(missing)
  expect_error(rcpp_agglomerative_cluster(X, 1L, 0L, TRUE, FALSE, 1L), "Failed to create mmap file.",
               fixed = TRUE)
  # A regular file is refused where it is given, and the directory set before stays.
  expect_error(rcpp_set_custom_temp_dir(regular), "path must name a directory", fixed = TRUE)
  expect_error(rcpp_agglomerative_cluster(X, 1L, 0L, TRUE, FALSE, 1L), "Failed to create mmap file.",
               fixed = TRUE)
  expect_identical(list.files(dir, all.files = TRUE, no.. = TRUE), "regular")
  rcpp_set_custom_temp_dir("")
  expect_identical(capture.output(invisible(rcpp_agglomerative_cluster(X[1:20, ], 2L, 0L, FALSE, TRUE, 1L))),
                   c("  -> [Backend] RAM allocated 0 MB.", ""))
})

test_that("Ward under the approximate SimHash correlation runs on projections and finds separated groups", {
  set.seed(45)
  directions <- matrix(rnorm(3 * 50), 3)
  group <- rep(1:3, each = 30)
  X <- directions[group, ] + 0.05 * matrix(rnorm(90 * 50), 90)
  dir <- withr::local_tempdir()
  local_custom_temp_dir(dir)
  out <- capture.output(L <- rcpp_agglomerative_cluster(X, 0L, 4L, TRUE, TRUE, 1L))
  expect_identical(out, "  -> [Backend] Projecting data to 64D (0 MB RAM)...")
  expect_length(list.files(dir, all.files = TRUE, no.. = TRUE), 0)
  expect_identical(rcpp_cut_tree(L, 90L, 3L), group - 1L)
  expect_identical(rcpp_agglomerative_cluster(X, 0L, 4L, FALSE, FALSE, 8L), L)
  expect_identical(rcpp_agglomerative_cluster(X, 0L, 4L, TRUE, FALSE, 1L), L)
})
