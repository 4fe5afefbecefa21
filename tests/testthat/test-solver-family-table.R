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
                   refusal = solver_refusal(routine, "cd")) {
  list(accepts = cd_labels, refusal = refusal, call = call, answer = answer)
}
# A routine of one class, refused elsewhere as "<routine>: handle must be a
# solver of kind <kind>. ..." (the kind as the class's creators name it).
class_row <- function(routine, label, kind, answer) {
  list(accepts = label, refusal = solver_refusal(routine, paste("a solver of kind", kind)), answer = answer)
}
# The answers of the group and Tikhonov routines follow from the fifth
# argument the class was created with (helper-solvers.R) over its p predictors.
lambda2_option <- function(value, h, cls) identical(value, class_options(cls)$lambda2)
groups_of <- function(make) function(value, h, cls) identical(value, make(tsolver_get_dummy_start_index(h)))
group_count_of <- function(make) {
  function(value, h, cls) identical(value, max(make(tsolver_get_dummy_start_index(h))))
}
family_routines <- list(
  tsolver_get_lambda = list(
    accepts = lars_labels, refusal = solver_refusal("tsolver_get_lambda", "lars"),
    answer = function(value, h, cls) is.numeric(value) && all(value >= 0)),
  tsolver_get_num_removals = list(
    accepts = removal_labels, refusal = solver_refusal("tsolver_get_num_removals", "removals"),
    answer = function(value, h, cls) is.integer(value) && length(value) == 1L && value >= 0L),
  tsolver_get_cycling_ratio = list(
    accepts = removal_labels,
    refusal = solver_refusal("tsolver_get_cycling_ratio", "removals"),
    answer = function(value, h, cls) {
      identical(value, tsolver_get_num_removals(h) / sum(unlist(tsolver_get_actions(h)) > 0))
    }),
  tsolver_lars_get_kahan_refresh_interval = list(
    accepts = lars_labels, refusal = solver_refusal("tsolver_lars_get_kahan_refresh_interval", "lars"),
    answer = function(value, h, cls) is.integer(value) && value >= 1L),
  tsolver_lars_set_kahan_refresh_interval = list(
    accepts = lars_labels, refusal = solver_refusal("tsolver_lars_set_kahan_refresh_interval", "lars"),
    call = function(h) tsolver_lars_set_kahan_refresh_interval(h, 17L),
    answer = function(value, h, cls) is.null(value) && tsolver_lars_get_kahan_refresh_interval(h) == 17L),
  tsolver_tenet_get_alpha = list(
    accepts = "TENET", refusal = solver_refusal("tsolver_tenet_get_alpha", "a solver of kind tenet"),
    answer = function(value, h, cls) is.numeric(value) && value > 0 && value <= 1),
  tsolver_tienet_get_lambda2 = class_row("tsolver_tienet_get_lambda2", "TIENET", "tienet", lambda2_option),
  tsolver_tienet_get_num_groups = class_row("tsolver_tienet_get_num_groups", "TIENET", "tienet",
                                            group_count_of(test_groups)),
  tsolver_tienet_get_groups = class_row("tsolver_tienet_get_groups", "TIENET", "tienet", groups_of(test_groups)),
  tsolver_tienet_aug_get_lambda2 = class_row("tsolver_tienet_aug_get_lambda2", "TIENETAug", "tienet_aug", lambda2_option),
  tsolver_tienet_aug_get_num_groups = class_row("tsolver_tienet_aug_get_num_groups", "TIENETAug", "tienet_aug",
                                                group_count_of(test_groups)),
  tsolver_tienet_aug_get_groups = class_row("tsolver_tienet_aug_get_groups", "TIENETAug", "tienet_aug", groups_of(test_groups)),
  tsolver_tik_get_lambda2 = list(
    accepts = c("TIKNET", "TCDTIKNET"), refusal = solver_refusal("tsolver_tik_get_lambda2", "a solver of kind tiknet or tcdtiknet"),
    answer = lambda2_option),
  tsolver_tik_get_tikhonov_k = list(
    accepts = "TIKNET", refusal = solver_refusal("tsolver_tik_get_tikhonov_k", "a solver of kind tiknet"),
    answer = function(value, h, cls) {
      inherits(value, "dgCMatrix") &&
        identical(as.matrix(value), as.matrix(test_tikhonov_k(tsolver_get_dummy_start_index(h))))
    }),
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
  tsolver_cd_get_record_proving_point = cd_row("tsolver_cd_get_record_proving_point", function(value, h, cls) {
    is.logical(value) && length(value) == certified_records(h) && !anyNA(value)
  }),
  tsolver_cd_get_kkt_violation = cd_row(
    "tsolver_cd_get_kkt_violation", refusal = solver_refusal("tsolver_cd_get_kkt_violation", "cd"),
    call = function(h) tsolver_cd_get_kkt_violation(h, NaN),
    answer = function(value, h, cls) is.numeric(value) && length(value) == 1L && is.finite(value) && value >= 0),
  tsolver_tcdienet_get_num_groups = class_row("tsolver_tcdienet_get_num_groups", "TCDIENET", "tcdienet",
                                              group_count_of(cd_groups)),
  tsolver_tcdienet_get_groups = class_row("tsolver_tcdienet_get_groups", "TCDIENET", "tcdienet", groups_of(cd_groups)),
  tsolver_tcdtiknet_is_folded = class_row("tsolver_tcdtiknet_is_folded", "TCDTIKNET", "tcdtiknet", function(value, h, cls) {
    identical(value, isTRUE(class_options(cls)$fold_dummies))
  })
)

# The routines every solver answers, whatever its class.
every_solver_routines <- paste0("tsolver_", c(
  "execute_step", "get_beta", "get_intercept", "get_cp", "get_rss", "get_r2", "get_dof", "get_actives",
  "get_inactives", "get_actions", "get_lambda", "get_num_steps", "get_num_removals", "get_num_actives",
  "get_dummy_start_index", "get_num_threads", "get_memory_bytes", "get_cycling_ratio", "save", "load",
  "restore", "clear_warnings", "get_residuals", "get_beta_path", "get_cp_with_sigma", "solver_type_to_string",
  "get_warnings", "get_dropped_indices", "get_active_predictor_indices", "get_active_dummy_indices",
  "is_connected", "set_tolerance", "set_tie_seed", "set_num_threads", "set_exchangeable_tie"))

test_that("the registered-routine table holds exactly the solver routines: two creators per class, those of every solver and the family routines", {
  # The table as test-routines.R states it (that file checks it against the
  # package's registrations).
  exprs <- parse(test_path("test-routines.R"))
  is_table <- function(e) is.call(e) && identical(e[[1]], as.name("<-")) && identical(e[[2]], as.name("built_routines"))
  built <- eval(Find(is_table, exprs)[[3]], baseenv())
  solver_routines <- grep("^tsolver_", names(built), value = TRUE)

  creators <- c(paste0("tsolver_", names(solver_classes), "_create"),
                paste0("tsolver_", names(solver_classes), "_mmap_create"))
  family <- setdiff(names(family_routines), every_solver_routines)
  expect_length(creators, 40L)
  expect_length(every_solver_routines, 35L)
  expect_length(family, 22L)
  expect_setequal(solver_routines, c(creators, every_solver_routines, family))
  expect_length(solver_routines, 97L)
  # A creator takes the fifth argument exactly where the shared tests hand one.
  takes_fifth <- vapply(solver_classes, function(cls) {
    !identical(environment(cls$create), environment(tsolver_lars_create))
  }, logical(1), USE.NAMES = FALSE)
  expect_identical(unname(built[paste0("tsolver_", names(solver_classes), "_create")]), ifelse(takes_fifth, 5L, 4L))
  expect_identical(unname(built[paste0("tsolver_", names(solver_classes), "_mmap_create")]), ifelse(takes_fifth, 5L, 4L))
})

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
        expect_error(call(h), paste0(row$refusal, kind, "."), fixed = TRUE, label = label)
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
  expect_error(tsolver_get_num_removals(kavra), solver_refusal("tsolver_get_num_removals", "removals"),
               fixed = TRUE)
})
