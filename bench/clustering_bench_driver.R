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
  out <- system2(binary, c(paste0("--benchmark_filter=", filter), "--benchmark_format=json"),
                 env = paste0("ZELK_BENCH_CLUSTER_DATA=", path), stdout = TRUE)
  list(X = X, runs = jsonlite::fromJSON(paste(out, collapse = "\n"))$benchmarks)
}
