# Clustering from R: single linkage against fastcluster, cuts against R's
# cutree, the memory-mapped route, and the messages that reach R in the order
# of their checks.
single <- 3L

set.seed(33)
X <- matrix(rnorm(300), 60) * runif(60, 0.5, 3) + 0.2

test_that("single linkage equals fastcluster's tree under metrics 0, 1 and 2, and cuts equal cutree", {
  skip_if_not_installed("fastcluster")
  h <- mmap_copy(X)
  for (metric in names(reference_distances)) {
    tree <- fastcluster::hclust(reference_distances[[metric]](X), "single")
    expected <- as_zero_based_linkage(tree)
    L <- rcpp_agglomerative_cluster(X, single, as.integer(metric), FALSE, FALSE, 1L)
    expect_identical(dim(L), c(59L, 4L))
    expect_identical(L[, c(1, 2, 4)], expected[, c(1, 2, 4)], label = paste("ids and sizes, metric", metric))
    expect_equal(L[, 3], expected[, 3], tolerance = 1e-12, label = paste("heights, metric", metric))
    expect_identical(rcpp_agglomerative_cluster(X, single, as.integer(metric), TRUE, TRUE, 8L), L)
    from_file <- rcpp_agglomerative_cluster_mmap(h, single, as.integer(metric), FALSE, 2L)
    expect_identical(from_file[, c(1, 2, 4)], L[, c(1, 2, 4)])
    expect_equal(from_file[, 3], L[, 3], tolerance = 1e-12)
    for (k in 1:60) {
      expect_identical(rcpp_cut_tree(L, 60L, k), unname(cutree(tree, k)) - 1L,
                       label = paste("cut to", k, "clusters, metric", metric))
    }
  }
})

test_that("rows on both sides of the parallel threshold give one tree for 1 and 8 threads and from a file", {
  set.seed(34)
  wide <- matrix(rnorm(64 * 20000), 64)  # rows pass a million operations from item 50 on
  one <- rcpp_agglomerative_cluster(wide, single, 0L, FALSE, FALSE, 1L)
  expect_identical(rcpp_agglomerative_cluster(wide, single, 0L, FALSE, FALSE, 8L), one)
  from_file <- rcpp_agglomerative_cluster_mmap(mmap_copy(wide), single, 0L, FALSE, 8L)
  expect_identical(from_file[, c(1, 2, 4)], one[, c(1, 2, 4)])
  expect_equal(from_file[, 3], one[, 3], tolerance = 1e-12)
})

test_that("the SimHash metrics cluster every row, reproducibly", {
  for (metric in 3:4) {
    L <- rcpp_agglomerative_cluster(X, single, metric, FALSE, FALSE, 1L)
    expect_identical(dim(L), c(59L, 4L))
    expect_identical(L[59, 4], 60)
    expect_true(all(diff(L[, 3]) >= 0) && all(L[, 3] >= 0 & L[, 3] <= 1))
    expect_identical(rcpp_agglomerative_cluster(X, single, metric, FALSE, FALSE, 4L), L)
    expect_identical(rcpp_agglomerative_cluster_mmap(mmap_copy(X), single, metric, FALSE, 1L)[, c(1, 2, 4)],
                     L[, c(1, 2, 4)])
  }
})

test_that("small cases, cuts at both ends and the refusals of the routines themselves", {
  two <- rbind(c(0, 0), c(2, 0))
  expect_identical(rcpp_agglomerative_cluster(two, single, 0L, FALSE, FALSE, 1L), matrix(c(0, 1, 4, 2), 1))
  L <- rcpp_agglomerative_cluster(X, single, 2L, FALSE, FALSE, 1L)
  expect_identical(rcpp_cut_tree(L, 60L, 1L), integer(60))
  expect_identical(rcpp_cut_tree(L, 60L, 60L), 0:59)

  unknown_metric <- function(routine) sprintf("%s: metric must be a whole number from 0 to 4. Got: 5.", routine)
  expect_error(rcpp_agglomerative_cluster(X, single, 5L, FALSE, FALSE, 1L), unknown_metric("rcpp_agglomerative_cluster"),
               fixed = TRUE)
  h <- mmap_copy(X)
  expect_error(rcpp_agglomerative_cluster_mmap(h, single, 5L, FALSE, 1L),
               unknown_metric("rcpp_agglomerative_cluster_mmap"), fixed = TRUE)
  expect_error(rcpp_agglomerative_cluster_mmap(unserialize(serialize(h, NULL)), single, 0L, FALSE, 1L),
               stale_handle("rcpp_agglomerative_cluster_mmap"), fixed = TRUE)
})

test_that("the codes and the threads are refused first, then the geometry, the data and the item count, before anything is built", {
  dir <- withr::local_tempdir()
  local_custom_temp_dir(dir)
  bad <- X
  bad[2, 3] <- NA
  one <- X[1, , drop = FALSE]
  one_bad <- bad[2, , drop = FALSE]
  ward <- paste("rcpp_agglomerative_cluster: Ward linkage strictly requires Euclidean distance (exception:",
                "Correlation_LSH_Approx, which runs Ward in a SimHash-projected Euclidean space).")
  geometry <- function(name) paste0("rcpp_agglomerative_cluster: ", name, " linkage strictly requires Euclidean distance.")
  unknown_linkage <- "rcpp_agglomerative_cluster: linkage must be a whole number from 0 to 6. Got: 7."
  threads <- "rcpp_agglomerative_cluster: n_threads must be a whole number from 1 to 1024. Got: 0."
  # The items are the rows: the engine's words of its columns are said of them.
  too_few <- function(rows) {
    sprintf("rcpp_agglomerative_cluster: X must have at least 2 rows, one per item to cluster. Got: %d %s; %s.",
            rows, if (rows == 1) "row" else "rows", "give t(X) to cluster its columns")
  }
  # The entry as R indexes X, whose rows are the items.
  non_finite <- function(row, column, value = "NA") {
    sprintf("rcpp_agglomerative_cluster: X[%d, %d] is %s; X must hold finite numbers only.", row, column, value)
  }
  store_line <- c("  -> [Backend] Mmap allocated 0 GB on NVMe.", "")
  projection_line <- "  -> [Backend] Projecting data to 64D (0 MB RAM)..."
  # metric, linkage, n_threads, data, then the message of a refusal, or NULL
  # and the lines a run prints.
  cases <- list(
    list(1L, 0L, 0L, one_bad, threads), list(1L, 0L, 1L, one_bad, ward), list(2L, 0L, 1L, X, ward),
    list(3L, 0L, 1L, X, ward),
    list(1L, 5L, 0L, one_bad, threads), list(1L, 5L, 1L, one_bad, geometry("Median")),
    list(2L, 5L, 1L, X, geometry("Median")), list(3L, 5L, 1L, X, geometry("Median")),
    list(4L, 5L, 1L, X, geometry("Median")),
    list(1L, 6L, 0L, one_bad, threads), list(1L, 6L, 1L, one_bad, geometry("Centroid")),
    list(2L, 6L, 1L, X, geometry("Centroid")),
    list(3L, 6L, 1L, X, geometry("Centroid")), list(4L, 6L, 1L, X, geometry("Centroid")),
    list(0L, 7L, 0L, one_bad, unknown_linkage), list(4L, 7L, 1L, X, unknown_linkage),
    list(0L, single, 0L, one_bad, threads), list(2L, 1L, 0L, one_bad, threads),
    list(4L, 0L, 0L, one_bad, threads), list(0L, 6L, 0L, one_bad, threads),
    list(0L, single, 8L, bad, non_finite(2, 3)), list(1L, 2L, 1L, one_bad, non_finite(1, 3)),
    list(4L, 0L, 1L, one_bad, non_finite(1, 3)), list(0L, 5L, 1L, one_bad, non_finite(1, 3)),
    list(0L, single, 1L, one, too_few(1)), list(2L, 4L, 1L, one, too_few(1)), list(4L, 0L, 1L, one, too_few(1)),
    list(0L, 5L, 1L, one, too_few(1)), list(0L, 6L, 1L, X[integer(0), ], too_few(0)),
    list(0L, single, 1L, X, NULL, character(0)), list(4L, single, 1L, X, NULL, character(0)),
    list(4L, 0L, 1L, X, NULL, projection_line), list(0L, 5L, 1L, X, NULL, store_line),
    list(0L, 6L, 8L, X, NULL, store_line)
  )
  for (case in cases) {
    label <- paste("metric", case[[1]], "linkage", case[[2]], "threads", case[[3]], "on", nrow(case[[4]]), "rows")
    out <- capture.output(
      result <- tryCatch(rcpp_agglomerative_cluster(case[[4]], case[[2]], case[[1]], TRUE, TRUE, case[[3]]),
                         error = conditionMessage)
    )
    if (is.null(case[[5]])) {
      expect_identical(dim(result), c(59L, 4L), label = label)
      expect_identical(out, case[[6]], label = label)
    } else {
      expect_identical(result, case[[5]], label = label)
      expect_identical(out, character(0), label = label)
    }
    expect_length(list.files(dir, all.files = TRUE, no.. = TRUE), 0)
  }
  # A mapped matrix of one row, after a thread count and data that pass.
  expect_error(rcpp_agglomerative_cluster_mmap(mmap_copy(one), single, 0L, FALSE, 1L),
               paste("rcpp_agglomerative_cluster_mmap: handle must have at least 2 rows, one per item to cluster.",
                     "Got: 1 row; write the data with one row per item to cluster."), fixed = TRUE)
  expect_error(rcpp_agglomerative_cluster_mmap(mmap_copy(one), single, 0L, FALSE, 0L),
               sub("rcpp_agglomerative_cluster", "rcpp_agglomerative_cluster_mmap", threads), fixed = TRUE)
})

test_that("a non-finite entry is named as R indexes it, the first of the first item holding one, for any thread count", {
  big <- matrix(runif(1e6), 1000)
  big[6, 4] <- NaN
  big[3, 8] <- Inf  # the earlier item (row), though in a later column
  path <- withr::local_tempfile(fileext = ".bin")
  convert_to_memory_mapped_matrix(big, path)
  for (threads in c(1L, 8L)) {
    expect_error(rcpp_agglomerative_cluster(big, single, 0L, FALSE, FALSE, threads),
                 "rcpp_agglomerative_cluster: X[3, 8] is Inf; X must hold finite numbers only.", fixed = TRUE)
    expect_error(rcpp_agglomerative_cluster_mmap(mmap_matrix_create(path, 1000L, 1000L, 0L), single, 0L, FALSE, threads),
                 "rcpp_agglomerative_cluster_mmap: handle[3, 8] is Inf; handle must hold finite numbers only.",
                 fixed = TRUE)
  }
})

test_that("cut_tree reads whole ids and sizes and refuses what it cannot read", {
  # Whole numbers read as they are, -0 as 0; the height may be any number.
  expect_identical(rcpp_cut_tree(rbind(c(0, 2, 0.25, 2), c(1, 3, 0.5, 3)), 3L, 2L), c(0L, 1L, 0L))
  expect_identical(rcpp_cut_tree(rbind(c(-0, 2, 1, 2), c(1, 3, 2, 3)), 3L, 2L), c(0L, 1L, 0L))
  expect_identical(rcpp_cut_tree(cbind(rbind(c(1, 2, 1, 2), c(0, 3, 2, 3)), 99), 3L, 2L), c(0L, 1L, 1L))
  expect_identical(rcpp_cut_tree(matrix(numeric(0), 0, 4), 1L, 1L), 0L)
  L <- rbind(c(0, 1, 1, 2), c(2, 3, 2, 3))
  fraction <- function(entry, shown, what) {
    sprintf("rcpp_cut_tree: linkage_matrix%s is %s; a cluster %s must be a whole number.", entry, shown, what)
  }
  cases <- list(
    # A fraction, once cut toward zero (0.9 and -0.5 to 0, 2.7 to 2), named
    # another cluster and merged what was never merged.
    list(matrix(c(0.9, 2, 1, 2), 1), 3L, 2L, fraction("[1, 1]", "0.9", "id")),
    list(matrix(c(0, 2.7, 1, 2), 1), 3L, 2L, fraction("[1, 2]", "2.7", "id")),
    list(matrix(c(-0.5, 2, 1, 2), 1), 3L, 2L, fraction("[1, 1]", "-0.5", "id")),
    list(replace(L, 4, 3 + 1e-9), 3L, 1L, fraction("[2, 2]", "3.000000001", "id")),
    list(replace(L, 8, 2.5), 3L, 1L, fraction("[2, 4]", "2.5", "size")),
    list(L[, 1:3], 3L, 1L, "rcpp_cut_tree: linkage_matrix must have 4 columns. Got: 3."),
    list(replace(L, 3, NaN), 3L, 1L,
         "rcpp_cut_tree: linkage_matrix[1, 2] is NaN; a cluster id must be a whole number in the 64-bit integer range."),
    list(replace(L, 3, NA), 3L, 1L,
         "rcpp_cut_tree: linkage_matrix[1, 2] is NA; a cluster id must be a whole number in the 64-bit integer range."),
    list(replace(L, 8, 1e300), 3L, 1L,
         "rcpp_cut_tree: linkage_matrix[2, 4] is 1e+300; a cluster size must be a whole number in the 64-bit integer range."),
    list(replace(L, 2, -Inf), 3L, 1L,
         "rcpp_cut_tree: linkage_matrix[2, 1] is -Inf; a cluster id must be a whole number in the 64-bit integer range."),
    list(L, 3L, 0L, "rcpp_cut_tree: k must be a whole number from 1 to 3. Got: 0."),
    # 1-based ids
    list(L + c(1, 1), 3L, 1L,
         "cut_tree: merge 1 refers to cluster id 4, which does not exist at that step (valid: 0 .. 3)."),
    # More items than the matrix joins, and fewer.
    list(L[1, , drop = FALSE], 3L, 1L,
         "rcpp_cut_tree: n must be 2, the items that a linkage matrix of 1 rows joins (nrow + 1). Got: 3."),
    list(L, 2L, 1L, "rcpp_cut_tree: n must be 3, the items that a linkage matrix of 2 rows joins (nrow + 1). Got: 2.")
  )
  for (case in cases) {
    expect_error(rcpp_cut_tree(case[[1]], case[[2]], case[[3]]), case[[4]], fixed = TRUE)
  }
})
