# The default thread count of routines that take no count of their own.
previous <- rcpp_set_num_threads(2L)
rcpp_get_num_threads()
rcpp_set_num_threads(previous)

# Temporary directories under a folder of one's own, then the system's again.
rcpp_set_custom_temp_dir(tempdir())
rcpp_set_custom_temp_dir("")

# A selection scored against the truth: two of four selected are false.
truth <- c(1, 4, 7)
selected <- c(1, 4, 9, 10)
rcpp_compute_fdp(selected, truth)
rcpp_compute_tpp(selected, truth)
rcpp_compute_precision(selected, truth)
rcpp_compute_recall(selected, truth)

# The same measures from coefficient vectors.
beta <- c(2, 0, 0, -1, 0)
beta_hat <- c(1.8, 0, 0.3, -0.9, 0)
rcpp_compute_fdp_dense(beta_hat, beta, 1e-8)
rcpp_compute_tpp_dense(beta_hat, beta, 1e-8)

# Centring and scaling as the selectors do, on copies of X and y.
set.seed(1)
X <- matrix(rnorm(50 * 4, mean = 3), 50, 4)
y <- rnorm(50, mean = 1)
normalized <- rcpp_normalize_design(X, y, "L2", 1e-10, 1L)
colSums(normalized$X^2)
normalized$y_mean
