# NA where a flag is asked for, and NaN in the weight or floor of the solvers'
# tie rule. The wrappers' conversion reads a logical NA as TRUE, and the tie
# rule's clamps let a NaN through, so either would run on a setting the caller
# never chose. Both are refused in a sentence that names the key or argument,
# before any matrix, model, solver or file changes; values that are not NaN
# keep their clamps.

set.seed(3)
n <- 12L
p <- 4L
X <- matrix(rnorm(n * p), n, p)
y <- drop(X[, 1:2] %*% c(2, -1)) + rnorm(n)
Y <- cbind(y, rev(y))
D <- matrix(rnorm(n * p), n, p)

na_flag <- function(who, what) sprintf("%s: %s must be TRUE, FALSE, 1 or 0. Got: NA.", who, what)
# owner: the routine and the list, "<routine>: <list>".
na_key <- function(owner, key) sprintf("%s key \"%s\" must be TRUE, FALSE, 1 or 0. Got: NA.", owner, key)
# A number key refuses NA and NaN as it is read.
nan_key <- function(owner, key, value) {
  sprintf("%s key \"%s\" must be a number. Got: %s.", owner, key, if (is.na(value) && !is.nan(value)) "NA" else "NaN")
}

# The caller's data, each call on copies of its own: a refusal that came too
# late would have scaled them in place.
data_copies <- function() list(X = X + 0, y = y + 0, Y = Y + 0, D = D + 0)
data_state <- function(d) function() lapply(d, identity)

# ---- Logical keys of the named lists ----------------------------------------

# Every key a help page lists as "TRUE or FALSE" (or "TRUE, FALSE or NULL"),
# as "page/list" -> keys, read from the installed pages so that a logical key
# added later is checked here too.
logical_keys <- function() keys_listed_as("TRUE(, FALSE or NULL| or FALSE);")

tikhonov <- list(tikhonov_K = diag(p))
# Every routine that reads a core list beside its own (the core selector's is
# above): the same parser, whatever list comes with it.
core_list_routes <- list(
  zelk_da_create = function(core, d) zelk_da_create(d$X, d$y, 0.1, list(), core, 1L, FALSE),
  zelk_gvs_create = function(core, d) zelk_gvs_create(d$X, d$y, 0.1, list(), core, 1L, FALSE),
  zelk_tikhonov_create = function(core, d) zelk_tikhonov_create(d$X, d$y, 0.1, tikhonov, core, 1L, FALSE),
  zelk_tikhonov_lambda2_power_rule_impl = function(core, d) {
    zelk_tikhonov_lambda2_power_rule_impl(d$X, d$y, 0.1, tikhonov, core, 1L, c(1, 10), 0, FALSE)
  },
  zelk_screening_create = function(core, d) zelk_screening_create(d$X, d$y, list(), core, 1L, FALSE),
  # The biobank drivers check the core settings' ranges only when they screen.
  zelk_biobank_screening_1d_create = function(core, d) {
    zelk_biobank_screening_screen_phenotype(zelk_biobank_screening_1d_create(d$X, d$y, list(), list(), core, 1L, FALSE))
  },
  zelk_biobank_screening_2d_create = function(core, d) {
    zelk_biobank_screening_screen_phenotypes(zelk_biobank_screening_2d_create(d$X, d$Y, list(), list(), core, 1L, FALSE))
  }
)

test_that("every logical key of every list refuses NA, naming the key, before X changes", {
  keys <- logical_keys()
  expect_true(all(names(keys) %in% names(list_routes)), label = paste(names(keys), collapse = ", "))
  expect_true("tloop_stagnation_stop" %in% keys[["core-selector.Rd/control"]])
  for (route in names(keys)) {
    for (key in keys[[route]]) {
      d <- data_copies()
      control <- c(if (route != "solver-creation.Rd/options") list(K = 4), setNames(list(NA), key))
      expect_refused(function() list_routes[[route]]$create(control, d), na_key(list_routes[[route]]$owner, key),
                     data_state(d), paste(route, key))
    }
  }

  core_keys <- keys[["core-selector.Rd/control"]]
  for (k in seq_along(core_list_routes)) {
    key <- core_keys[(k - 1L) %% length(core_keys) + 1L]
    d <- data_copies()
    expect_refused(function() core_list_routes[[k]](c(list(K = 4), setNames(list(NA), key)), d),
                   na_key(paste0(names(core_list_routes)[k], ": control"), key), data_state(d),
                   paste(names(core_list_routes)[k], key))
  }
})

test_that("an NA flag takes its place in the reading order of the keys", {
  cases <- list(
    # A flag read before a bad tolerance is the one reported, wherever the list has it.
    list("core-selector.Rd/control", list(K = 4, tol = NaN, use_memory_mapping = NA),
         na_key("zelk_selector_create: control", "use_memory_mapping")),
    list("solver-creation.Rd/options", list(cd_gram_cap = -1, verbose = NA), na_key("tsolver_lars_create: options", "verbose")),
    # A bad key read before the flag still comes first.
    list("core-selector.Rd/control", list(K = 4, use_memory_mapping = NA, max_outer_threads = "2"),
         paste("zelk_selector_create: control key \"max_outer_threads\" must be a whole number from 1 to 1024.",
               "Got: a value of type character.")),
    list("solver-creation.Rd/options", list(fold_dummies = NA, scaling_mode = "NONE"),
         "tsolver_lars_create: options key \"scaling_mode\" must be \"L2\" or \"ZSCORE\". Got: \"NONE\".")
  )
  for (case in cases) {
    d <- data_copies()
    expect_refused(function() list_routes[[case[[1]]]]$create(case[[2]], d), case[[3]], data_state(d),
                   paste(deparse(case[[2]]), collapse = ""))
  }
})

# ---- Logical arguments of the routines ---------------------------------------

# The routines of the shared table (helper-refusals.R) that take a flag; every
# logical argument among those they accept is set to NA in turn.
routine_data <- list(X = X, y = y, D = D)

test_that("every logical argument refuses NA, naming the routine and the argument", {
  with_flags <- character()
  for (routine in names(routine_arguments)) {
    f <- get(routine)
    arg_names <- names(formals(f))
    flags <- arguments_of_kind(routine, routine_data, is.logical)
    if (length(flags)) with_flags <- c(with_flags, routine)
    for (flag in flags) {
      d <- routine_fixture(routine_data)
      args <- setNames(routine_arguments[[routine]](d), arg_names)
      args[[flag]] <- NA
      expect_refused(function() do.call(f, args), na_flag(routine, flag), routine_state(d), paste(routine, flag))
    }
  }
  expect_true(all(c("rcpp_agglomerative_cluster", "rcpp_agglomerative_cluster_mmap", "tsolver_execute_step",
                    "zscore_scaler_create", "lpnorm_scaler_create", "pca_create", "pca_create_mmap", "enet_create",
                    "enet_fit", "enet_fit_mmap", "enet_fit_grid", "enet_fit_grid_mmap", "enet_cv_create",
                    "ridge_cv_create") %in% with_flags))
})

test_that("a flag that is not one value is refused by name", {
  d <- data_copies()
  cases <- list(
    list(function() zelk_selector_create(d$X, d$y, 0.1, list(K = 4), 1L, NULL),
         "zelk_selector_create: verbose must be TRUE, FALSE, 1 or 0. Got: a value of type NULL."),
    list(function() pca_create(d$X, 2L, c(TRUE, FALSE), TRUE, 1L),
         "pca_create: center must be TRUE, FALSE, 1 or 0. Got: a logical vector of length 2.")
  )
  for (case in cases) expect_refused(case[[1]], case[[2]], data_state(d), case[[2]])
  # 1 and 0 are flags; any other number is refused.
  expect_identical(zscore_scaler_get_center(zscore_scaler_create(0, 1, 1L)), FALSE)
  expect_identical(zscore_scaler_get_scale(zscore_scaler_create(0, 1, 1L)), TRUE)
  expect_error(zscore_scaler_create(0, 2, 1L), "zscore_scaler_create: with_scale must be TRUE, FALSE, 1 or 0. Got: 2.",
               fixed = TRUE)
})

# ---- NaN in the tie rule -----------------------------------------------------

test_that("every solver class refuses a NaN tie weight or floor before it touches X", {
  pr <- solver_problem(n = 12L, p = 6L, d = 6L)
  for (name in names(solver_classes)) {
    cls <- solver_classes[[name]]
    for (setting in list(list(exch_tie_alpha = NaN), list(exch_tie_floor = NaN), list(exch_tie_alpha = NA))) {
      d <- list(X = fresh(pr$X), D = fresh(pr$D), y = fresh(pr$y))
      expect_refused(function() cls$create(d$X, d$D, d$y, class_options(cls, setting)),
                     nan_key(paste0("tsolver_", name, "_create: options"), names(setting), setting[[1]]), data_state(d),
                     paste(name, names(setting)))
    }
  }

  # Set on a live solver, a NaN leaves the solver as it was.
  h <- tsolver_lars_create(fresh(pr$X), fresh(pr$D), fresh(pr$y), list())
  tsolver_execute_step(h, 2L, TRUE)
  state <- function() solver_state(h)
  expect_refused(function() tsolver_set_exchangeable_tie(h, NaN, 0.5),
                 "tsolver_set_exchangeable_tie: alpha must be a number. Got: NaN.", state, "set alpha")
  expect_refused(function() tsolver_set_exchangeable_tie(h, 0.5, NA),
                 "tsolver_set_exchangeable_tie: floor must be a number. Got: NA.", state, "set floor")
})

test_that("a core list with a NaN tie weight or floor is refused by every selector before X changes", {
  creators <- c(list(zelk_selector_create = list_routes[["core-selector.Rd/control"]]$create), core_list_routes)
  settings <- list(list(exch_tie_alpha = NaN), list(exch_tie_floor = NaN), list(exch_tie_floor = NA_real_))
  for (k in seq_along(creators)) {
    setting <- settings[[(k - 1L) %% length(settings) + 1L]]
    d <- data_copies()
    expect_refused(function() creators[[k]](c(list(K = 4), setting), d),
                   nan_key(paste0(names(creators)[k], ": control"), names(setting), setting[[1]]),
                   data_state(d), paste(names(creators)[k], names(setting)))
  }
})

test_that("a tie weight or floor out of range, infinite ones included, is clamped as before", {
  # Orthogonal matching pursuit applies the rule; two nearly equal predictors
  # lead, and a large weight makes it draw among the predictors above the floor.
  pr <- solver_problem(n = 30L, p = 6L, d = 6L, seed = 4L)
  pr$X[, 2] <- pr$X[, 1] + rnorm(pr$n, sd = 0.05)
  path <- function(alpha, floor) {
    h <- tsolver_omp_create(fresh(pr$X), fresh(pr$D), fresh(pr$y),
                            list(exch_tie_alpha = alpha, exch_tie_floor = floor, tie_seed = 7))
    tsolver_execute_step(h, 4L, TRUE)
    solver_state(h)
  }
  expect_false(identical(path(1e3, 0), path(0, 0.5)))
  below_one <- 1 - 2^-52
  cases <- list(
    list(c(1e3, 5), c(1e3, below_one)), list(c(1e3, Inf), c(1e3, below_one)),
    list(c(1e3, -0.5), c(1e3, 0)), list(c(1e3, -Inf), c(1e3, 0)),
    list(c(-2, 0.5), c(0, 0.5)), list(c(-Inf, 0.5), c(0, 0.5))
  )
  for (case in cases) {
    expect_identical(path(case[[1]][1], case[[1]][2]), path(case[[2]][1], case[[2]][2]),
                     label = paste(case[[1]], collapse = ", "))
  }
})
