set.seed(1)
n <- 60
p <- 10
X <- matrix(rnorm(n * p), n, p)
D <- matrix(rnorm(n * p), n, p)  # one block of dummies
y <- drop(X[, 1:3] %*% c(3, -2, 1.5)) + rnorm(n)
# Copies for a second solver: a solver scales its own X and D in place.
X2 <- X + 0
D2 <- D + 0

# A LASSO path followed until two dummies are active.
solver <- tsolver_tlasso_create(X, D, y, list(tie_seed = 1))
tsolver_execute_step(solver, 2L, TRUE)
tsolver_get_num_steps(solver)
tsolver_get_active_predictor_indices(solver)  # columns of X, counted from 0
round(tsolver_get_beta(solver, -1L)[1:p], 2)  # the last step, in X's units

# Its state saved to a file and loaded into a second solver of the same class.
path <- tempfile(fileext = ".bin")
tsolver_save(solver, path)
copy <- tsolver_tlasso_create(X2, D2, y, list(tie_seed = 1))
tsolver_load(copy, path)
all.equal(tsolver_get_beta_path(copy), tsolver_get_beta_path(solver))
unlink(path)

# A coordinate-descent lasso with a smaller sweep budget than the default.
tsolver_restore(solver)
cd <- tsolver_tcdlasso_create(X, D, y, list(cd_max_sweeps = 500))
tsolver_execute_step(cd, 1L, TRUE)
tsolver_get_active_predictor_indices(cd)
tsolver_restore(cd)
tsolver_restore(copy)
