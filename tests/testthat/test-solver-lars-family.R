# What tells the LARS-family classes apart from R: the removal routines, and a
# state file of one class offered to a solver of another, in the family or
# across families.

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
    expect_error(tsolver_get_num_removals(h), solver_refusal("tsolver_get_num_removals", "removals"),
                 fixed = TRUE)
    expect_error(tsolver_get_cycling_ratio(h),
                 solver_refusal("tsolver_get_cycling_ratio", "removals"), fixed = TRUE)
  }
})

test_that("a state saved by one LARS-family class is refused by a solver of another", {
  expect_foreign_states_refused(solver_families$lars, solver_families$lars, kind_refusal)
})

test_that("a state file of one family is refused by a solver of another, naming both kinds, and the solver stays as it was", {
  pr <- solver_problem(seed = 9L)
  families <- vapply(solver_classes, `[[`, character(1), "family")
  for (saved_kind in names(solver_classes)) {
    file <- withr::local_tempfile(fileext = ".bin")
    tsolver_save(stepped(saved_kind, 2L, pr), file)
    for (held_kind in names(families)[families != families[[saved_kind]]]) {
      held <- stepped(held_kind, 1L, pr)
      twin <- stepped(held_kind, 1L, pr)
      before <- solver_state(held)
      expect_error(tsolver_load(held, file), kind_refusal(saved_kind, held_kind),
                   label = paste(saved_kind, "into", held_kind))
      expect_identical(solver_state(held), before)
      for (h in list(held, twin)) tsolver_execute_step(h, 4L, TRUE)
      expect_identical(solver_state(held), solver_state(twin))
    }
  }
})
