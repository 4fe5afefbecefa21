# Wall time of single linkage on n = 20,000 items with m = 100 features: the
# package's SLINK through the benchmark binary (dense and memory-mapped input,
# 1 and 8 threads, with the peak memory each run adds beyond the data) on the
# matrix written here, against fastcluster::hclust.vector(X, "single") on the
# same matrix in this process. The top merge heights must agree (fastcluster
# reports Euclidean heights, the package squared ones).
#
# Usage: Rscript bench/single_linkage_vs_fastcluster.R [path/to/zelk_bench]
# Needs Debian's r-cran-fastcluster and r-cran-jsonlite.
script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
source(file.path(dirname(script), "clustering_bench_driver.R"))
bench <- run_clustering_bench("BM_SingleLinkage")
X <- bench$X
runs <- bench$runs

invisible(gc(reset = TRUE))
before <- sum(gc()[, 2])
seconds <- system.time(tree <- fastcluster::hclust.vector(X, "single"))[["elapsed"]]
fastcluster_mib <- sum(gc()[, 6]) - before  # R heap peak ("max used") beyond X

cat(sprintf("single linkage, n = %d items, m = %d features\n", nrow(X), ncol(X)))
for (i in seq_len(nrow(runs))) {
  cat(sprintf("  %-40s %-14s %7.2f s  peak beyond data %6.1f MiB\n", runs$name[i], runs$label[i],
              runs$real_time[i], runs$peak_extra_MiB[i]))
}
cat(sprintf("  %-40s %-14s %7.2f s  R heap beyond X   %6.1f MiB\n", "fastcluster::hclust.vector(X, \"single\")",
            "dense", seconds, fastcluster_mib))
top <- sqrt(runs$top_height[1])
cat(sprintf("  top height: package %.12g, fastcluster %.12g\n", top, max(tree$height)))
if (abs(top - max(tree$height)) > 1e-9 * top) stop("the two top merge heights differ")
