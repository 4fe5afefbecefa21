# A finished selection frees the dummies and the experiments' work arrays
# before select() returns, since R never sees their size and may keep the
# handle for a long time. The getters must not read any of it: every answer of
# a finished selector stays what it was once another selection has run in the
# same process (reusing the freed memory) and equals that of a second
# selection with the same seed.

# Every getter of a family that takes the handle alone, by name.
getters_of <- function(pattern) {
  names <- ls("package:ZelkSelector", pattern = pattern)
  names[vapply(names, function(f) length(formals(get(f))) == 1L, logical(1))]
}

read_all <- function(handle, base, own) {
  c(lapply(stats::setNames(nm = getters_of("^zelk_selector_get_")), function(f) get(f)(base(handle))),
    lapply(stats::setNames(nm = getters_of(own)), function(f) get(f)(handle)))
}

# The wall-clock entries of the cross-validation and pilot records, which
# differ from run to run.
without_timings <- function(answers) {
  if (!is.list(answers)) return(answers)
  kept <- if (is.null(names(answers))) answers else answers[!grepl("seconds$", names(answers))]
  lapply(kept, without_timings)
}

set.seed(11)
memory_X <- matrix(rnorm(60 * 40), 60)
memory_y <- drop(memory_X[, 1:4] %*% rep(1.5, 4)) + rnorm(60)
small_control <- list(K = 10L)
first_differences <- zelk_tikhonov_gamma_to_k(diff(diag(40)))

selector_kinds <- list(
  list(name = "core", own = "^zelk_selector_get_", base = identity,
       run = function(X, y) { s <- zelk_selector_create(X, y, 0.2, small_control, 5L, FALSE); zelk_selector_select(s); s }),
  list(name = "core, permutation base", own = "^zelk_selector_get_", base = identity,
       run = function(X, y) {
         s <- zelk_selector_create(X, y, 0.2, list(K = 10L, lloop_strategy = "PERMUTATION"), 5L, FALSE)
         zelk_selector_select(s); s
       }),
  list(name = "dependency-aware, BT", own = "^zelk_da_get_", base = zelk_da_to_base_ptr,
       run = function(X, y) {
         s <- zelk_da_create(X, y, 0.2, list(hc_grid_length = 4), small_control, 5L, FALSE); zelk_da_select(s); s
       }),
  list(name = "grouped", own = "^zelk_gvs_get_", base = identity,
       run = function(X, y) {
         s <- zelk_gvs_create(X, y, 0.2, list(corr_max = 0.3, lambda_2 = 1), small_control, 5L, FALSE)
         zelk_gvs_select(s); s
       }),
  # Its nets rest between steps with their dummies' ridge rows left out.
  list(name = "grouped, augmented net", own = "^zelk_gvs_get_", base = identity,
       run = function(X, y) {
         s <- zelk_gvs_create(X, y, 0.2, list(corr_max = 0.3, lambda_2 = 1, en_solver = "TENET_AUG"),
                              small_control, 5L, FALSE)
         zelk_gvs_select(s); s
       }),
  list(name = "Tikhonov, clustered dummies", own = "^zelk_tikhonov_get_", base = identity,
       run = function(X, y) {
         s <- zelk_tikhonov_create(X, y, 0.2, list(tikhonov_K = first_differences, lambda_2 = 0.5, corr_max = 0.3),
                                   small_control, 5L, FALSE)
         zelk_tikhonov_select(s); s
       }),
  list(name = "screening", own = "^zelk_screening_get_", base = identity,
       run = function(X, y) {
         s <- zelk_screening_create(X, y, list(use_bootstrap_CI = TRUE, R_boot = 50), small_control, 5L, FALSE)
         zelk_screening_select(s); s
       })
)

test_that("a finished selector's getters answer as a fresh selection with the same seed, after other selections ran", {
  for (kind in selector_kinds) {
    first <- kind$run(memory_X + 0, memory_y)
    answers <- read_all(first, kind$base, kind$own)
    second <- kind$run(memory_X + 0, memory_y)
    expect_identical(read_all(first, kind$base, kind$own), answers, label = kind$name)
    expect_identical(without_timings(read_all(second, kind$base, kind$own)), without_timings(answers),
                     label = kind$name)
    # The results themselves are there, not only equal.
    expect_length(answers$zelk_selector_get_phi_prime, ncol(memory_X))
    expect_gt(length(answers$zelk_selector_get_phi_mat), 0)
  }
})

test_that("a dependency-aware selector keeps its level arrays after the selection", {
  s <- selector_kinds[[3]]$run(memory_X + 0, memory_y)
  t_stop <- zelk_selector_get_t_stop(zelk_da_to_base_ptr(s))
  levels <- length(zelk_da_get_rho_grid(s))
  expect_identical(dim(zelk_da_get_phi_array_bt(s)), c(t_stop, ncol(memory_X), levels))
  expect_identical(dim(zelk_da_get_fdp_hat_array_bt(s)),
                   c(t_stop, length(zelk_selector_get_voting_grid(zelk_da_to_base_ptr(s))), levels))
})
