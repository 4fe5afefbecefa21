# Median and centroid clustering from R: against stats::hclust and fastcluster
# on data whose trees have inversions, rows in the order of the merges, and
# cuts into k clusters against cutree.

test_that("median and centroid trees equal hclust's and fastcluster's, inversions included, and cut like cutree", {
  set.seed(51)
  for (n in c(60, 120, 1000)) {
    X <- matrix(rnorm(n * 4), n)
    D <- dist(X)^2
    for (method in names(queue_linkages)) {
      label <- paste(method, "n =", n)
      tree <- hclust(D, method)
      expect_true(is.unsorted(tree$height), label = paste(label, "has an inversion"))
      L <- rcpp_agglomerative_cluster(X, queue_linkages[[method]], 0L, n == 120, FALSE, if (n == 1000) 4L else 1L)
      expect_same_tree(L, as_zero_based_linkage(tree), 1e-10, paste("hclust,", label))
      if (requireNamespace("fastcluster", quietly = TRUE)) {
        expect_same_tree(L, as_zero_based_linkage(fastcluster::hclust(D, method)), 1e-10,
                         paste("fastcluster,", label))
      }
      labels <- vapply(seq_len(n), function(k) rcpp_cut_tree(L, as.integer(n), k), integer(n))
      expect_identical(labels, unname(cutree(tree, k = seq_len(n))) - 1L, label = paste("cuts,", label))
    }
  }
})
