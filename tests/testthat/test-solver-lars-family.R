# What tells the LARS-family classes apart from R: the removal routines, and a
# state file of one class offered to a solver of another.

stepped <- function(kind, T, pr) {
  cls <- solver_classes[[kind]]
  h <- cls$create(fresh(pr$X), fresh(pr$D), pr$y, class_options(cls))
  if (T > 0) tsolver_execute_step(h, T, TRUE)
  h
}

test_that("only the classes that remove columns answer the removal routines", {
  pr <- solver_problem(seed = 5L)
  for (kind in c("tlasso", "tstagewise", "tenet")) {
    h <- stepped(kind, 0L, pr)
    expect_identical(tsolver_get_num_removals(h), 0L, label = kind)
    expect_identical(tsolver_get_cycling_ratio(h), 0, label = kind)
    tsolver_execute_step(h, 6L, TRUE)
    additions <- sum(tsolver_get_actions(h) > 0)
    expect_identical(tsolver_get_cycling_ratio(h), tsolver_get_num_removals(h) / additions, label = kind)
  }
  for (kind in c("lars", "tstepwise", "tenet_aug")) {
    h <- stepped(kind, 2L, pr)
    expect_error(tsolver_get_num_removals(h), "tsolver_get_num_removals: Solver type does not track removals.",
                 fixed = TRUE)
    expect_error(tsolver_get_cycling_ratio(h),
                 "tsolver_get_cycling_ratio: Solver type does not support getCyclingRatio().", fixed = TRUE)
  }
})

test_that("a state saved by one LARS-family class is refused by a solver of another", {
  expect_foreign_states_refused(solver_families$lars, solver_families$lars, kind_refusal)
})
