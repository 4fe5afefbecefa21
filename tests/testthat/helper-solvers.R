# Shared by the test-solver-*.R files.

# Every solver class R can create so far: its creators, its type label, its
# family (whose routines read its lambda path), and where the class needs them
# its own options (class_options) and what its
# path means for the caller's data (the ridge penalty lambda2 shrinks the fit
# by 1 / (1 + lambda2); copies = TRUE: the class works on copies of X and D
# and its RSS also counts the penalty rows of its augmented response;
# rebuilds_on_save = TRUE: saving or loading makes the next step rebuild the
# class's working state from the coefficients, so a saved or loaded solver
# continues like an uninterrupted one only up to rounding).
# A class added later adds its row here and is then run through every test
# that loops over this table.
solver_classes <- list(
  lars = list(create = tsolver_lars_create, mmap_create = tsolver_lars_mmap_create, label = "KAVRA",
              family = "lars"),
  tlasso = list(create = tsolver_tlasso_create, mmap_create = tsolver_tlasso_mmap_create, label = "TLASSO",
                family = "lars"),
  tstepwise = list(create = tsolver_tstepwise_create, mmap_create = tsolver_tstepwise_mmap_create,
                   label = "TSTEPWISE", family = "lars"),
  tstagewise = list(create = tsolver_tstagewise_create, mmap_create = tsolver_tstagewise_mmap_create,
                    label = "TSTAGEWISE", family = "lars"),
  tenet = list(create = tsolver_tenet_create, mmap_create = tsolver_tenet_mmap_create, label = "TENET", family = "lars",
               options = list(lambda2 = 0.5)),
  tenet_aug = list(create = tsolver_tenet_aug_create, mmap_create = tsolver_tenet_aug_mmap_create,
                   label = "TENETAug", family = "lars",
                   options = list(lambda2 = 0.5, normalize = FALSE, intercept = FALSE),
                   copies = TRUE),
  tcdlasso = list(create = tsolver_tcdlasso_create, mmap_create = tsolver_tcdlasso_mmap_create,
                  label = "TCDLASSO", family = "cd", options = list(cd_certified_localization = FALSE),
                  rebuilds_on_save = TRUE)
)

# The lambda path of a solver of a family.
family_lambda <- list(lars = tsolver_get_lambda, cd = tsolver_cd_get_lambda)

# The options a class is created with in the shared tests: its row's options,
# then `extra` on top.
class_options <- function(cls, extra = list()) {
  utils::modifyList(if (is.null(cls$options)) list() else cls$options, extra)
}

# What a class's path means for the caller's data under `options`: whether an
# intercept is fitted, and the factor by which the coefficients shrink the fit.
class_model <- function(cls, options = class_options(cls)) {
  lambda2 <- if (is.null(options$lambda2)) 0 else options$lambda2
  list(centred = !identical(options$intercept, FALSE), lambda2 = lambda2, shrink = 1 / (1 + lambda2),
       penalty_rss = isTRUE(cls$copies))
}

# A regression problem with offsets and scales in X, a clear signal and a
# dummy block. Every call makes new buffers: solvers centre and scale X and D
# in place, so two solvers must never be handed the same R matrix by accident.
solver_problem <- function(n = 40L, p = 8L, d = 8L, seed = 1L) {
  set.seed(seed)
  X <- matrix(rnorm(n * p, mean = 2, sd = 3), n, p)
  D <- matrix(rnorm(n * d), n, d)
  y <- drop(X %*% c(3, -2, 1.5, rep(0, p - 3)) + 5 + rnorm(n))
  list(X = X, D = D, y = y, n = n, p = p, d = d)
}

# A copy in a buffer of its own (plain assignment shares the buffer).
fresh <- function(m) m + 0

# Everything the generic accessors report, to compare two solvers or one
# solver before and after an operation that must not change it.
solver_state <- function(h) {
  list(steps = tsolver_get_num_steps(h), path = tsolver_get_beta_path(h), rss = tsolver_get_rss(h),
       r2 = tsolver_get_r2(h), dof = tsolver_get_dof(h), cp = tsolver_get_cp(h),
       actions = tsolver_get_actions(h), actives = tsolver_get_actives(h),
       inactives = tsolver_get_inactives(h), dropped = tsolver_get_dropped_indices(h),
       residuals = tsolver_get_residuals(h), intercept = tsolver_get_intercept(h, -1L),
       warnings = tsolver_get_warnings(h), type = tsolver_solver_type_to_string(h),
       connected = tsolver_is_connected(h))
}

# A fixture of the LARS reference paths: a line "rows cols", then the rows.
read_fixture <- function(name) {
  lines <- readLines(test_path("..", "fixtures", name))
  dims <- as.integer(strsplit(lines[1], " ", fixed = TRUE)[[1]])
  values <- as.numeric(unlist(strsplit(lines[-1], " ", fixed = TRUE)))
  matrix(values, dims[1], dims[2], byrow = TRUE)
}
