# The pursuit classes from R: their paths against independent references, and
# state files offered across classes and families.

pursuit_fixture <- function(design) {
  Z <- read_fixture(sprintf("pursuit_%s_Z.txt", design))
  y <- drop(read_fixture(sprintf("pursuit_%s_y.txt", design)))
  p <- 20L
  list(Z = Z, X = Z[, seq_len(p)], D = Z[, -seq_len(p)], y = y, p = p)
}

as_given <- list(normalize = FALSE, intercept = FALSE, precentered = TRUE, tol = 1e-12)

test_that("orthogonal matching pursuit follows scikit-learn's path", {
  f <- pursuit_fixture("unit")
  coefs <- read_fixture("pursuit_unit_omp_coefs.txt")
  order <- drop(read_fixture("pursuit_unit_omp_order.txt"))
  h <- tsolver_omp_create(f$X, f$D, f$y, as_given)
  tsolver_execute_step(h, -1L, TRUE)
  path <- tsolver_get_beta_path(h)
  steps <- ncol(coefs)
  expect_gte(ncol(path), steps + 1L)
  expect_equal(path[, 1 + seq_len(steps)], coefs, tolerance = 1e-10)
  expect_identical(unlist(tsolver_get_actions(h))[seq_len(steps)], as.integer(order + 1))
})

test_that("the fully corrective greedy pursuit and unshrunken forward stepwise record the path of OMP", {
  pr <- solver_problem(seed = 4L)
  options <- list(ncgmp_variant = "fully_corrective", rho_afs = 1)
  paths <- lapply(list(tsolver_omp_create, tsolver_tncgmp_create, tsolver_tafs_create), function(create) {
    h <- create(fresh(pr$X), fresh(pr$D), pr$y, options)
    tsolver_execute_step(h, 3L, TRUE)
    list(path = tsolver_get_beta_path(h), actions = tsolver_get_actions(h),
         label = tsolver_solver_type_to_string(h))
  })
  expect_identical(paths[[2]]$label, "TNCGMP_FullyCorrective")
  for (other in paths[-1]) {
    expect_equal(other$path, paths[[1]]$path, tolerance = 1e-12, label = other$label)
    expect_identical(other$actions, paths[[1]]$actions, label = other$label)
  }
})

test_that("orthogonal least squares adds the column whose least-squares fit leaves the smallest deviance", {
  f <- pursuit_fixture("uneven")
  h <- tsolver_tools_create(f$X, f$D, f$y, as_given)
  tsolver_execute_step(h, -1L, TRUE)
  entered <- unlist(tsolver_get_actions(h))
  expect_true(all(entered > 0))
  A <- integer(0)
  for (s in seq_len(12)) {
    inactive <- setdiff(seq_len(ncol(f$Z)), A)
    deviances <- vapply(inactive, function(j) deviance(lm(f$y ~ f$Z[, c(A, j)] - 1)), numeric(1))
    expect_identical(entered[s], inactive[which.min(deviances)], label = paste("step", s))
    A <- c(A, entered[s])
  }
  # Orthogonal matching pursuit chooses otherwise on this design.
  omp <- tsolver_omp_create(f$X, f$D, f$y, as_given)
  tsolver_execute_step(omp, -1L, TRUE)
  expect_false(identical(unlist(tsolver_get_actions(omp))[1:12], entered[1:12]))
})

test_that("a state saved by one pursuit class is refused by a solver of another", {
  # Orthogonal matching pursuit and least squares keep a factor of the active
  # columns, the other pursuits none, so the base section, read before the
  # kind code, already parts some pairs: the refusal names both kinds all the
  # same.
  expect_foreign_states_refused(solver_families$pursuit, solver_families$pursuit, kind_refusal)
})

test_that("a state file of one family is refused by a solver of another family, naming both kinds", {
  # Where the layouts part, the held class's reader fails for want of bytes,
  # for bytes left over, for a count no file can back or for a kind code; the
  # refusal says which kind the file holds instead.
  for (saved in names(solver_families)) {
    for (held in setdiff(names(solver_families), saved)) {
      expect_foreign_states_refused(solver_families[[saved]], solver_families[[held]], kind_refusal)
    }
  }
})
