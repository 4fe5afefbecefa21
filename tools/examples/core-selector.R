# A sparse regression with 5 true predictors among 150.
set.seed(1)
n <- 100
p <- 150
X <- matrix(rnorm(n * p), n, p)
truth <- c(3, 40, 77, 101, 140)
y <- drop(X[, truth] %*% rep(2, 5)) + rnorm(n)

# A selection at target FDR 0.1 with the default controls, scored against the truth.
selector <- zelk_selector_create(X, y, 0.1, list(), 42L, FALSE)
zelk_selector_select(selector)
selected <- zelk_selector_get_selected_indices(selector)
selected
rcpp_compute_fdp(selected, truth)
rcpp_compute_tpp(selected, truth)
c(T_stop = zelk_selector_get_t_stop(selector), L = zelk_selector_get_num_dummies(selector),
  threshold = zelk_selector_get_voting_threshold(selector))

# The selection read off the results: the rows before T_stop, the cells whose
# estimated FDP meets the target, the largest count there (a tie goes to the
# higher voting level, then to the later T).
T_stop <- zelk_selector_get_t_stop(selector)
phi <- zelk_selector_get_phi_mat(selector)    # T_stop x p
fdp <- zelk_selector_get_fdp_hat_mat(selector)  # T_stop x voting levels
grid <- zelk_selector_get_voting_grid(selector)
rows <- seq_len(max(T_stop - 1, 1))
counts <- matrix(sapply(grid, function(v) rowSums(phi[rows, , drop = FALSE] > v)), length(rows))
all.equal(counts, zelk_selector_get_r_mat(selector))
feasible <- fdp[rows, , drop = FALSE] <= 0.1
cell <- tail(which(feasible & counts == max(counts[feasible]), arr.ind = TRUE), 1)
identical(which(phi[cell[1], ] > grid[cell[2]]), selected)

# The same with coordinate descent, fewer experiments and Student-t dummies.
control <- list(solver = "TCDLASSO", K = 10, dummy_distribution = list(type = "StudentT", df = 5))
selector <- zelk_selector_create(X, y, 0.1, control, 42L, FALSE)
zelk_selector_select(selector)
zelk_selector_get_selected_indices(selector)
