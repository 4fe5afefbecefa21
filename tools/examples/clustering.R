# Two tight groups of five points in the plane.
set.seed(1)
X <- rbind(matrix(rnorm(10, 0, 0.1), 5), matrix(rnorm(10, 5, 0.1), 5))
merges <- rcpp_agglomerative_cluster(X, linkage = 1L, metric = 0L, use_mmap = FALSE,
                                     verbose = FALSE, n_threads = 1L)
merges
# Cut into two clusters: the first five rows get 0, the others 1.
rcpp_cut_tree(merges, nrow(X), 2L)

# The rows of a memory-mapped matrix cluster alike.
path <- tempfile(fileext = ".bin")
convert_to_memory_mapped_matrix(X, path)
file_matrix <- mmap_matrix_create(path, nrow(X), ncol(X), 0L)
all.equal(rcpp_agglomerative_cluster_mmap(file_matrix, 1L, 0L, FALSE, 1L), merges)
rm(file_matrix)
invisible(gc())
unlink(path)
