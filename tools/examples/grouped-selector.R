# Ten groups of three strongly correlated predictors; two groups carry the signal.
set.seed(7)
n <- 100
groups <- rep(1:10, each = 3)
factors <- matrix(rnorm(n * 10), n, 10)
X <- factors[, groups] + matrix(rnorm(n * 30, sd = 0.3), n, 30)
y <- drop(X[, 1:6] %*% rep(1, 6)) + rnorm(n)

# The groups given, lambda_2 fixed.
gvs <- zelk_gvs_create(X, y, 0.1, list(groups = groups, lambda_2 = 1), list(K = 10), 1L, FALSE)
zelk_gvs_select(gvs)
zelk_gvs_get_selected_indices(gvs)
zelk_gvs_get_max_clusters(gvs)
zelk_gvs_get_hc_method_used(gvs)
zelk_gvs_get_lambda2_used(gvs)

# The groups found by clustering at correlation 0.7.
gvs <- zelk_gvs_create(X, y, 0.1, list(corr_max = 0.7, lambda_2 = 1), list(K = 10), 1L, FALSE)
zelk_gvs_select(gvs)
zelk_gvs_get_groups(gvs)
