# The family routines against every class of solver_classes: each cell is the
# routine's answer where the class is one the routine accepts, and the
# routine's exact refusal everywhere else. A class joins by its row in
# solver_classes; a routine by its row here.

# Per routine: the labels of the classes it accepts (classes of other branches
# included, so that their rows join as they arrive), its refusal, how it is
# called, and what its answer must be on a solver stepped to 3 dummies.
lars_labels <- c("KAVRA", "TLASSO", "TSTEPWISE", "TSTAGEWISE", "TENET", "TIENET", "TIKNET")
cd_labels <- c("TCDLASSO", "TCDENET", "TCDIENET", "TCDTIKNET")
removal_labels <- c("TSTAGEWISE", "TENET", "TLASSO")
# The certified localisation records a gap and a KKT violation with every
# step; the legacy one records none.
certified_records <- function(h) {
  if (tsolver_cd_is_certified_localization(h)) tsolver_get_num_steps(h) else 0L
}
cd_row <- function(routine, answer, call = function(h) get(routine)(h),
                   refusal = paste0(routine, ": Solver is not a CD-family solver.")) {
  list(accepts = cd_labels, refusal = refusal, call = call, answer = answer)
}
family_routines <- list(
  tsolver_get_lambda = list(
    accepts = lars_labels, refusal = "tsolver_get_lambda: Solver type does not have a lambda path.",
    answer = function(value, h, cls) is.numeric(value) && all(value >= 0)),
  tsolver_get_num_removals = list(
    accepts = removal_labels, refusal = "tsolver_get_num_removals: Solver type does not track removals.",
    answer = function(value, h, cls) is.integer(value) && length(value) == 1L && value >= 0L),
  tsolver_get_cycling_ratio = list(
    accepts = removal_labels,
    refusal = "tsolver_get_cycling_ratio: Solver type does not support getCyclingRatio().",
    answer = function(value, h, cls) {
      identical(value, tsolver_get_num_removals(h) / sum(unlist(tsolver_get_actions(h)) > 0))
    }),
  tsolver_lars_get_kahan_refresh_interval = list(
    accepts = lars_labels, refusal = "get_kahan_refresh_interval: not a LARS-family solver.",
    answer = function(value, h, cls) is.integer(value) && value >= 1L),
  tsolver_lars_set_kahan_refresh_interval = list(
    accepts = lars_labels, refusal = "set_kahan_refresh_interval: not a LARS-family solver.",
    call = function(h) tsolver_lars_set_kahan_refresh_interval(h, 17L),
    answer = function(value, h, cls) is.null(value) && tsolver_lars_get_kahan_refresh_interval(h) == 17L),
  tsolver_tenet_get_alpha = list(
    accepts = "TENET", refusal = "get_alpha: not a TENET solver.",
    answer = function(value, h, cls) is.numeric(value) && value > 0 && value <= 1),
  tsolver_cd_get_lambda2 = cd_row("tsolver_cd_get_lambda2", function(value, h, cls) {
    identical(value, if (is.null(class_options(cls)$lambda2)) 0 else class_options(cls)$lambda2)
  }),
  tsolver_cd_get_lambda = cd_row("tsolver_cd_get_lambda", function(value, h, cls) {
    length(value) == tsolver_get_num_steps(h) && all(diff(value) < 0)
  }),
  tsolver_cd_is_certified_localization = cd_row("tsolver_cd_is_certified_localization", function(value, h, cls) {
    identical(value, !identical(class_options(cls)$cd_certified_localization, FALSE))
  }),
  tsolver_cd_is_certified_degraded = cd_row("tsolver_cd_is_certified_degraded", function(value, h, cls) {
    is.logical(value) && length(value) == 1L && !is.na(value)
  }),
  tsolver_cd_get_record_gaps = cd_row("tsolver_cd_get_record_gaps", function(value, h, cls) {
    is.numeric(value) && length(value) == certified_records(h)
  }),
  tsolver_cd_get_record_kkt_violations = cd_row("tsolver_cd_get_record_kkt_violations", function(value, h, cls) {
    is.numeric(value) && length(value) == certified_records(h)
  }),
  tsolver_cd_get_kkt_violation = cd_row(
    "tsolver_cd_get_kkt_violation", refusal = "get_kkt_violation: not a CD-family solver.",
    call = function(h) tsolver_cd_get_kkt_violation(h, NaN),
    answer = function(value, h, cls) is.numeric(value) && length(value) == 1L && is.finite(value) && value >= 0)
)

test_that("every family routine answers the classes it accepts and refuses the others with its message", {
  pr <- solver_problem(seed = 12L)
  for (kind in names(solver_classes)) {
    cls <- solver_classes[[kind]]
    for (routine in names(family_routines)) {
      row <- family_routines[[routine]]
      h <- cls$create(fresh(pr$X), fresh(pr$D), pr$y, class_options(cls))
      tsolver_execute_step(h, 3L, TRUE)
      call <- if (is.null(row$call)) function(h) get(routine)(h) else row$call
      label <- paste(routine, "on", kind)
      if (cls$label %in% row$accepts) {
        expect_true(row$answer(call(h), h, cls), label = label)
      } else {
        before <- solver_state(h)
        expect_error(call(h), row$refusal, fixed = TRUE, label = label)
        expect_identical(solver_state(h), before, label = label)
      }
    }
  }
})

test_that("a fresh lasso's cycling ratio is 0 and the removal count is refused on a plain KAVRA solver", {
  pr <- solver_problem(seed = 12L)
  lasso <- tsolver_tlasso_create(fresh(pr$X), fresh(pr$D), pr$y, list())
  expect_identical(tsolver_get_cycling_ratio(lasso), 0)
  kavra <- tsolver_lars_create(fresh(pr$X), fresh(pr$D), pr$y, list())
  tsolver_execute_step(kavra, 3L, TRUE)
  expect_error(tsolver_get_num_removals(kavra), "tsolver_get_num_removals: Solver type does not track removals.",
               fixed = TRUE)
})
