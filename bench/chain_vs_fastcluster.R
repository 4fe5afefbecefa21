# Average, complete and Ward clustering of n = 20,000 items with m = 100
# features under squared Euclidean distances: the package's store fill,
# nearest-neighbour chain and whole call (through the benchmark binary, on the
# matrix written here, RAM store at 1 and 8 threads and the memory-mapped store
# at 8) against d <- dist(X)^2 and fastcluster::hclust(d, method) timed
# separately in this process, with the peak memory of each. The top merge
# heights must agree.
#
# Usage: Rscript bench/chain_vs_fastcluster.R [path/to/zelk_bench]
# Needs Debian's r-cran-fastcluster and r-cran-jsonlite, and about 4 GB of RAM.
script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
source(file.path(dirname(script), "clustering_bench_driver.R"))
bench <- run_clustering_bench("BM_ChainLinkage")
X <- bench$X
runs <- bench$runs

heap_mib <- function() sum(gc()[, 2])
peak_mib <- function() sum(gc()[, 6])
invisible(gc(reset = TRUE))
before <- heap_mib()
dist_seconds <- system.time(d <- dist(X)^2)[["elapsed"]]
dist_peak <- peak_mib() - before

cat(sprintf("n = %d items, m = %d features, squared Euclidean distances\n", nrow(X), ncol(X)))
cat(sprintf("  dist(X)^2: %.2f s, R heap peak beyond X %.0f MiB\n", dist_seconds, dist_peak))
for (method in c("average", "complete", "ward.D")) {
  invisible(gc(reset = TRUE))
  before <- heap_mib()
  seconds <- system.time(tree <- fastcluster::hclust(d, method))[["elapsed"]]
  cat(sprintf("  fastcluster::hclust(d, \"%s\"): %.2f s (dist + hclust %.2f s), R heap peak beyond d %.0f MiB\n",
              method, seconds, dist_seconds + seconds, peak_mib() - before))
  linkage <- c(average = "Average", complete = "Complete", ward.D = "Ward")[[method]]
  mine <- runs[grepl(linkage, runs$name), ]
  for (i in seq_len(nrow(mine))) {
    cat(sprintf("    %-50s %-13s fill %6.2f s  chain %6.2f s  whole %6.2f s  peak beyond data %6.0f MiB\n",
                mine$name[i], mine$label[i], mine$fill_s[i], mine$engine_s[i], mine$total_s[i],
                mine$peak_extra_MiB[i]))
  }
  ram8 <- mine$total_s[mine$label == "RAM" & grepl("threads:8", mine$name)]
  mmap8 <- mine$total_s[mine$label == "memory-mapped"]
  cat(sprintf("    memory-mapped / RAM at 8 threads: %.2f\n", mmap8 / ram8))
  if (abs(mine$top_height[1] - max(tree$height)) > 1e-9 * max(tree$height)) stop("the top merge heights differ")
}
