set.seed(2)
n <- 50
p <- 8
X <- matrix(rnorm(n * p), n, p)
D <- matrix(rnorm(n * p), n, p)
y <- 2 * X[, 2] + rnorm(n)
X_before <- X + 0
solver <- tsolver_lars_create(X, D, y, list())
tsolver_set_tie_seed(solver, 7)
tsolver_set_num_threads(solver, 1L)

# Least-angle regression until the first dummy enters.
tsolver_execute_step(solver, 1L, TRUE)
tsolver_solver_type_to_string(solver)
tsolver_get_actions(solver)  # +(j + 1): column j of [X | D] entered
tsolver_get_rss(solver)
tsolver_get_r2(solver)
tsolver_get_cp(solver)
tsolver_get_lambda(solver)
tsolver_get_num_steps(solver)
# One row per column of [X | D]; one column for the start and one per step.
dim(tsolver_get_beta_path(solver))
tsolver_get_active_dummy_indices(solver)
tsolver_get_warnings(solver)

# Saving and loading the state of one solver.
path <- tempfile(fileext = ".bin")
tsolver_save(solver, path)
tsolver_load(solver, path)
tsolver_is_connected(solver)  # loading attaches the handle's X and D again
tsolver_get_num_steps(solver)
unlink(path)

# X and D hold their own values again, to within rounding: all.equal() holds
# where identical() may not.
tsolver_restore(solver)
all.equal(X, X_before)
tsolver_is_connected(solver)  # still attached, though it can no longer step
