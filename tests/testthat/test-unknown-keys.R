# A name in a control or option list that no key of that list matches is
# ignored, as one list may serve several routines; but the routine says so in
# one R warning per call that names every such name and the keys it may stand
# for: the nearest keys within two edits (a swap of neighbours counts as one,
# letters are compared without case) and within one edit per three
# characters of the name. An entry without a name is named by its position,
# and a parameter of a dummy law other than the list's "type" by the laws
# that read it.

pr <- solver_problem(30L, 8L, 8L, seed = 11L)
n <- pr$n
p <- pr$p
X <- pr$X
D <- pr$D
y <- pr$y
# A response of the wrong length: every creation reads and checks its lists,
# warns, and is then refused, so that the cases below build nothing.
short_y <- y[-1]
path <- tempfile(fileext = ".bin")
convert_to_memory_mapped_matrix(X, path)
M <- mmap_matrix_create(path, n, p, 1L)
groups <- rep(1:4, each = 2)

# The warnings a call raises, muffled, and whether it was refused.
warnings_of <- function(call) {
  texts <- character()
  withCallingHandlers(tryCatch(call(), error = function(e) NULL), warning = function(w) {
    texts <<- c(texts, conditionMessage(w))
    invokeRestart("muffleWarning")
  })
  texts
}
unknown <- function(routine, parts) sprintf("%s: unknown key(s) ignored %s.", routine, parts)

# routine, call, the warning it must raise (one).
cases <- list(
  list("zelk_selector_create", function() zelk_selector_create(X + 0, short_y, 0.1, list(K = 4, solvr = "TLASSO"), 1L, FALSE),
       'in `control`: "solvr" (did you mean "solver"?)'),
  list("zelk_selector_create", function() {
    zelk_selector_create(X + 0, short_y, 0.1, list(K = 4, cd_maxsweep = 1, cd_maxswep = 1), 1L, FALSE)
  }, 'in `control`: "cd_maxsweep" (did you mean "cd_max_sweeps"?), "cd_maxswep"'),
  list("zelk_selector_mmap_create", function() {
    zelk_selector_mmap_create(M, short_y, 0.1, list(K = 4, dummy_distribution = list(type = "StudentT", dof = 3)),
                              1L, FALSE)
  }, 'in `control$dummy_distribution`: "dof" (did you mean "df"?)'),
  list("zelk_gvs_create", function() zelk_gvs_create(X + 0, short_y, 0.1, list(lambda2 = 1), list(K = 4), 1L, FALSE),
       'in `gvs_control`: "lambda2" (did you mean "lambda_2"?)'),
  list("zelk_gvs_mmap_create", function() {
    zelk_gvs_mmap_create(M, short_y, 0.1, list(cv_n_lambda3 = 5), list(K = 4, k = 5), 1L, FALSE)
  }, paste('in `gvs_control`: "cv_n_lambda3" (did you mean "cv_n_lambda", "cv_n_lambda1" or "cv_n_lambda2"?);',
           'in `control`: "k" (did you mean "K"?)')),
  list("zelk_da_create", function() zelk_da_create(X + 0, short_y, 0.1, list(hc_grid_lenght = 3), list(K = 4), 1L, FALSE),
       'in `da_control`: "hc_grid_lenght" (did you mean "hc_grid_length"?)'),
  list("zelk_da_mmap_create", function() zelk_da_mmap_create(M, short_y, 0.1, list(), list(K = 4, x = 1), 1L, FALSE),
       'in `control`: "x"'),
  list("zelk_tikhonov_create", function() {
    zelk_tikhonov_create(X + 0, short_y, 0.1, list(pilot_k = 3), list(K = 4), 1L, FALSE)
  }, 'in `tikhonov_control`: "pilot_k" (did you mean "pilot_K"?)'),
  list("zelk_tikhonov_mmap_create", function() {
    zelk_tikhonov_mmap_create(M, short_y, 0.1, list(penalty = "SPARSE_GENERAL"), list(K = 4), 1L, FALSE)
  }, 'in `tikhonov_control`: "penalty"'),
  list("zelk_tikhonov_lambda2_power_rule_impl", function() {
    zelk_tikhonov_lambda2_power_rule_impl(X + 0, short_y, 0.1, list(cv_seeed = 1), list(K = 4), 1L, c(1, 10), 0,
                                          FALSE)
  }, 'in `tikhonov_control`: "cv_seeed" (did you mean "cv_seed"?)'),
  list("zelk_screening_create", function() {
    zelk_screening_create(X + 0, short_y, list(Rboot = 10), list(K = 4), 1L, FALSE)
  }, 'in `screen_control`: "Rboot" (did you mean "R_boot"?)'),
  list("zelk_screening_mmap_create", function() {
    zelk_screening_mmap_create(M, short_y, list(), list(K = 4, lambda_2 = 1), 1L, FALSE)
  }, 'in `control`: "lambda_2" (did you mean "lambda2"?)'),
  list("zelk_biobank_screening_2d_create", function() {
    zelk_biobank_screening_2d_create(X + 0, cbind(short_y), list(lower_bound_fdr = 0.1), list(use_bootstrap = TRUE),
                                     list(K = 4, max_threads = 2), 1L, FALSE)
  }, paste('in `biobank_control`: "lower_bound_fdr" (did you mean "lower_bound_FDR"?);',
           'in `screen_control`: "use_bootstrap"; in `control`: "max_threads"')),
  list("zelk_biobank_screening_2d_mmap_create", function() {
    zelk_biobank_screening_2d_mmap_create(M, cbind(short_y), list(R_boot = 10), list(), list(K = 4), 1L, FALSE)
  }, 'in `biobank_control`: "R_boot"'),
  list("zelk_spca_select", function() zelk_spca_select(X + 0, 0L, 0.1, list(lambda2 = 1), 1L, FALSE),
       'in `control`: "lambda2" (did you mean "lambda_2"?)'),
  list("zelk_spca_select_mmap", function() zelk_spca_select_mmap(M, 0L, 0.1, list(mdoe = "ActiveSet"), 1L, FALSE),
       'in `control`: "mdoe" (did you mean "mode"?)'),
  list("tsolver_lars_create", function() tsolver_lars_create(X + 0, D + 0, short_y, list(lambda_2 = 1)),
       'in `options`: "lambda_2" (did you mean "lambda2"?)'),
  list("tsolver_tafs_mmap_create", function() tsolver_tafs_mmap_create(M, D + 0, short_y, list(rho = 0.5)),
       'in `options`: "rho"'),
  list("tsolver_tienet_create", function() {
    tsolver_tienet_create(X + 0, D + 0, short_y, groups, list(Lambda2 = 1, foo = 1, lambda2 = 1, foo = 2))
  }, 'in `options`: "Lambda2" (did you mean "lambda2"?), "foo"')
)

test_that("every routine that reads lists names each unknown key once, with the keys it may stand for", {
  for (case in cases) {
    expect_identical(warnings_of(case[[2]]), unknown(case[[1]], case[[3]]), label = case[[1]])
  }
  expect_identical(readBin(path, "double", n = n * p), as.vector(X))
})

test_that("unnamed entries and the parameters of another dummy law are named as unknown", {
  cases <- list(
    list(list(4), 'in `control`: entry 1 (no name)'),
    list(list(K = 4, 5, solver = "KAVRA", 6), 'in `control`: entry 2 (no name), entry 4 (no name)'),
    list(setNames(list(4, 5), c("K", NA)), 'in `control`: entry 2 (no name)'),
    list(list(K = 4, dummy_distribution = list(type = "Normal", df = 3, scale = 2, 1)),
         paste('in `control$dummy_distribution`: "df" (a key of "type" = "StudentT" only), "scale" (a key of',
               '"type" = "Laplace", "Gumbel" or "Logistic" only), entry 4 (no name)')),
    list(list(dummy_distribution = list(type = "Uniform", a = 2, b = 3, sd = 1)),
         'in `control$dummy_distribution`: "b" (a key of "type" = "Triangle" only), "sd"'),
    list(list(dummy_distribution = list(type = "StudentT", dff = 3)),
         'in `control$dummy_distribution`: "dff" (did you mean "df"?)')
  )
  for (case in cases) {
    expect_identical(warnings_of(function() zelk_selector_create(X + 0, short_y, 0.1, case[[1]], 1L, FALSE)),
                     unknown("zelk_selector_create", case[[2]]), label = deparse(case[[1]]))
  }
  expect_identical(warnings_of(function() tsolver_lars_create(X + 0, D + 0, short_y, list(1, tol = 0))),
                   unknown("tsolver_lars_create", 'in `options`: entry 1 (no name)'))
})

test_that("lists of keys only, a repeated key or the parameters of their own law give no warning", {
  lists <- list(list(), list(K = 4), list(K = 4, K = "not read"),
                list(K = 4, dummy_distribution = list(type = "Triangle", a = -1, b = 0, c = 2)),
                list(dummy_distribution = list(type = "Logistic", location = 1, scale = 2)))
  for (l in lists) {
    expect_identical(warnings_of(function() zelk_selector_create(X + 0, short_y, 0.1, l, 1L, FALSE)), character(),
                     label = deparse(l))
  }
  expect_identical(warnings_of(function() tsolver_lars_create(X + 0, D + 0, short_y, list(lambda2 = 1, tol = 0))),
                   character())
})

test_that("the warning is R's: it names the call, a handler may end the call, and the caller's data stay", {
  w <- tryCatch(zelk_gvs_create(X + 0, short_y, 0.1, list(lambda2 = 1), list(K = 4), 1L, FALSE),
                warning = function(w) w)
  expect_s3_class(w, "simpleWarning")
  expect_identical(conditionCall(w)[[1]], as.name("zelk_gvs_create"))
  # Raised before anything is scaled: a handler that ends the call, or
  # warn = 2, leaves X and the mapped file as they were.
  Xc <- X + 0
  before <- readBin(path, "raw", n = 8L * n * p)
  w <- tryCatch(zelk_selector_create(Xc, y, 0.1, list(K = 4, solvr = "TLASSO"), 1L, FALSE), warning = function(w) w)
  expect_identical(conditionMessage(w), unknown("zelk_selector_create", 'in `control`: "solvr" (did you mean "solver"?)'))
  expect_identical(Xc, X)
  withr::with_options(list(warn = 2), {
    expect_error(zelk_selector_mmap_create(M, y, 0.1, list(K = 4, solvr = "TLASSO"), 1L, FALSE),
                 "(converted from warning) zelk_selector_mmap_create: unknown key(s) ignored", fixed = TRUE)
    expect_error(tsolver_lars_create(Xc, D + 0, y, list(lambda_2 = 1)), "(converted from warning)", fixed = TRUE)
  })
  expect_identical(Xc, X)
  expect_identical(readBin(path, "raw", n = 8L * n * p), before)
})

test_that("with the warning muffled, unknown keys change nothing", {
  run <- function(control) {
    h <- suppressWarnings(zelk_selector_create(X + 0, y, 0.1, control, 1L, FALSE))
    zelk_selector_select(h)
    list(zelk_selector_get_selected_indices(h), zelk_selector_get_phi_mat(h), zelk_selector_get_t_stop(h))
  }
  expect_identical(run(list(K = 4, solvr = "TLASSO", dummy_distribution = list(type = "Normal", dof = 3))),
                   run(list(K = 4)))
  step <- function(options) {
    s <- suppressWarnings(tsolver_lars_create(X + 0, D + 0, y, options))
    tsolver_execute_step(s, 3L, FALSE)
    tsolver_get_beta(s, -1L)
  }
  expect_identical(step(list(lambda_2 = 5, Normalize = FALSE)), step(list()))
})
