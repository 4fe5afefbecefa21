# Shared by the clustering comparisons: writes the n = 20,000 x m = 100
# Gaussian matrix the benchmark binary reads (ZELK_BENCH_CLUSTER_DATA), runs the
# binary's benchmarks that match filter on it, and returns the matrix with the
# binary's results. The binary is the first command-line argument, else
# build/core/zelk_bench of the repository.
run_clustering_bench <- function(filter) {
  args <- commandArgs(trailingOnly = TRUE)
  script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
  root <- normalizePath(file.path(dirname(script), ".."))
  binary <- if (length(args) > 0) args[1] else file.path(root, "build", "core", "zelk_bench")
  set.seed(42)
  X <- matrix(rnorm(20000 * 100), 20000)
  path <- tempfile("zelk_cluster_", fileext = ".bin")
  on.exit(unlink(path))
  writeBin(as.vector(X), path)
  out <- system2(binary, c(shQuote(paste0("--benchmark_filter=", filter)), "--benchmark_format=json"),
                 env = paste0("ZELK_BENCH_CLUSTER_DATA=", path), stdout = TRUE)
  list(X = X, runs = jsonlite::fromJSON(paste(out, collapse = "\n"))$benchmarks)
}

# The linkages over the tiled store against fastcluster: runs the binary's
# BM_StoreLinkage benchmarks of the package's linkages named in methods (names
# are fastcluster's methods, values the package's linkage names), then times
# d <- dist(X)^2 and fastcluster::hclust(d, method) for each in this process,
# with the peak memory of each, and prints them beside the package's runs with
# the ratios of the one-thread RAM run. The root heights must agree.
compare_store_linkages_with_fastcluster <- function(methods) {
  bench <- run_clustering_bench(paste0("BM_StoreLinkage<.*(", paste(methods, collapse = "|"), ")>"))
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
  for (method in names(methods)) {
    invisible(gc(reset = TRUE))
    before <- heap_mib()
    seconds <- system.time(tree <- fastcluster::hclust(d, method))[["elapsed"]]
    cat(sprintf("  fastcluster::hclust(d, \"%s\"): %.2f s (dist + hclust %.2f s), R heap peak beyond d %.0f MiB\n",
                method, seconds, dist_seconds + seconds, peak_mib() - before))
    mine <- runs[grepl(methods[[method]], runs$name), ]
    for (i in seq_len(nrow(mine))) {
      cat(sprintf("    %-55s %-13s fill %6.2f s  engine %6.2f s  whole %6.2f s  peak beyond data %6.0f MiB\n",
                  mine$name[i], mine$label[i], mine$fill_s[i], mine$engine_s[i], mine$total_s[i],
                  mine$peak_extra_MiB[i]))
    }
    one <- mine[mine$label == "RAM" & grepl("threads:1/", mine$name), ]
    cat(sprintf("    one thread: engine / hclust %.2f, whole / (dist + hclust) %.2f\n", one$engine_s / seconds,
                one$total_s / (dist_seconds + seconds)))
    ram8 <- mine$total_s[mine$label == "RAM" & grepl("threads:8/", mine$name)]
    mmap8 <- mine$total_s[mine$label == "memory-mapped"]
    if (length(mmap8) > 0) cat(sprintf("    memory-mapped / RAM at 8 threads: %.2f\n", mmap8 / ram8))
    root <- tree$height[length(tree$height)]
    if (abs(mine$top_height[1] - root) > 1e-9 * root) stop("the root heights differ")
  }
}
