# Average, complete and Ward clustering of n = 20,000 items with m = 100
# features under squared Euclidean distances: the package's store fill,
# nearest-neighbour chain and whole call (through the benchmark binary, on the
# matrix written here, RAM store at 1 and 8 threads and the memory-mapped store
# at 8) against d <- dist(X)^2 and fastcluster::hclust(d, method) timed
# separately in this process, with the peak memory of each. The root heights
# must agree.
#
# Usage: Rscript bench/chain_vs_fastcluster.R [path/to/zelk_bench]
# Needs Debian's r-cran-fastcluster and r-cran-jsonlite, and about 4 GB of RAM.
script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
source(file.path(dirname(script), "clustering_bench_driver.R"))
compare_store_linkages_with_fastcluster(c(average = "Average", complete = "Complete", ward.D = "Ward"))
