# The Tikhonov selector from R: its penalty matrices against Matrix, the
# selections it must equal (the core's lasso at lambda_2 = 0, group centring
# by the solvers' hooks or by K, a pilot or power-rule probe at its value),
# lambda_2 by cross-validation and by the pilot, the control list, and what
# happens to the caller's X and to wrong handles.

# n x p design in blocks of `width` columns with within-block correlation rho;
# the response carries the listed blocks with one coefficient per block,
# alternating in sign.
block_design <- function(n, p, width, rho, seed, active = c(1, 3), amplitude = 1) {
  set.seed(seed)
  factors <- matrix(rnorm(n * (p / width)), n)
  X <- sqrt(rho) * factors[, rep(seq_len(p / width), each = width)] + sqrt(1 - rho) * matrix(rnorm(n * p), n)
  beta <- numeric(p)
  active <- active[active <= p / width]
  for (k in seq_along(active)) beta[(active[k] - 1) * width + seq_len(width)] <- if (k %% 2) amplitude else -amplitude
  list(X = X, y = drop(X %*% beta) + rnorm(n), groups = rep(seq_len(p / width), each = width))
}

# The centring matrix I - 11'/s of every group, as a dense matrix.
group_centering <- function(groups) {
  K <- matrix(0, length(groups), length(groups))
  for (g in unique(groups)) {
    idx <- which(groups == g)
    K[idx, idx] <- diag(length(idx)) - 1 / length(idx)
  }
  K
}

# What the core getters read, of a core or a Tikhonov handle.
outcome <- function(h) {
  list(indices = zelk_selector_get_selected_indices(h), t_stop = zelk_selector_get_t_stop(h),
       num_dummies = zelk_selector_get_num_dummies(h), v = zelk_selector_get_voting_threshold(h),
       phi_mat = zelk_selector_get_phi_mat(h), fdp_hat_mat = zelk_selector_get_fdp_hat_mat(h),
       r_mat = zelk_selector_get_r_mat(h))
}

fixed <- function(...) modifyList(list(lambda_2 = 2, cluster_dummies = FALSE), list(...))

run_tik <- function(d, tik, control = list(K = 10), seed = 7L, tFDR = 0.1) {
  h <- zelk_tikhonov_create(d$X + 0, d$y, tFDR, tik, control, seed, FALSE)
  zelk_tikhonov_select(h)
  h
}

test_that("K from a penalty operator is crossprod(Gamma) without exact zeros", {
  first_difference <- function(p) {
    G <- matrix(0, p - 1, p)
    G[cbind(seq_len(p - 1), seq_len(p - 1))] <- -1
    G[cbind(seq_len(p - 1), seq_len(p - 1) + 1)] <- 1
    G
  }
  K3 <- zelk_tikhonov_gamma_to_k(first_difference(3))
  expect_s4_class(K3, "dgCMatrix")
  expect_identical(as.matrix(K3), unname(as.matrix(Matrix::crossprod(Matrix::Matrix(first_difference(3), sparse = TRUE)))))
  expect_identical(diag(as.matrix(K3)), c(1, 2, 1))

  set.seed(3)
  sparse_gamma <- Matrix::rsparsematrix(12, 20, density = 0.15)
  for (G in list(first_difference(10), Matrix::Matrix(first_difference(10), sparse = TRUE), sparse_gamma)) {
    K <- zelk_tikhonov_gamma_to_k(G)
    reference <- methods::as(Matrix::drop0(Matrix::crossprod(Matrix::Matrix(G, sparse = TRUE))), "generalMatrix")
    expect_equal(as.matrix(K), as.matrix(reference), tolerance = 1e-14, ignore_attr = TRUE)
    expect_identical(length(K@x), length(reference@x))
  }
  # 1*1 + 1*(-1) cancels exactly and is not stored.
  expect_identical(length(zelk_tikhonov_gamma_to_k(matrix(c(1, 1, 1, -1), 2))@x), 2L)
  expect_error(zelk_tikhonov_gamma_to_k(1:4),
               paste("zelk_tikhonov_gamma_to_k: Gamma must be a numeric matrix. Got: an integer vector without",
                     "dimensions; give matrix(Gamma, nrow = 1) for one row, or matrix(Gamma, ncol = 1) for one column."),
               fixed = TRUE)
  expect_error(zelk_tikhonov_gamma_to_k(Matrix::Diagonal(3)),
               paste("zelk_tikhonov_gamma_to_k: Gamma must be a numeric matrix or a dgCMatrix. Got: an object of class",
                     "ddiMatrix; give as.matrix(Gamma) or a dgCMatrix."), fixed = TRUE)

  # A non-finite entry, or finite ones whose products overflow, would come
  # back in K as NA, NaN or an infinity; either form of Gamma is refused.
  overflow <- function(at) {
    paste0("zelk_tikhonov_gamma_to_k: Gamma must have entries whose products stay below the largest double: ",
           "t(Gamma) %*% Gamma overflows at ", at, ". Rescale Gamma (K scales with its square).")
  }
  huge <- first_difference(4) * 1e160
  cases <- list(
    list(first_difference(4) + replace(matrix(0, 3, 4), 8, NA), "zelk_tikhonov_gamma_to_k: Gamma[2, 3] is NA; Gamma must hold finite numbers only."),
    list(Matrix::Matrix(replace(first_difference(4), 4, Inf), sparse = TRUE),
         "zelk_tikhonov_gamma_to_k: Gamma[1, 2] is Inf; Gamma must hold finite numbers only."),
    list(huge, overflow("[1, 1]")),
    list(Matrix::Matrix(huge, sparse = TRUE), overflow("[1, 1]"))
  )
  for (case in cases) {
    G <- case[[1]]
    kept <- unserialize(serialize(G, NULL))
    expect_identical(refusal(zelk_tikhonov_gamma_to_k(G)), case[[2]])
    expect_identical(G, kept)
  }
  # Just inside: entries of 1e150 give a finite K, as crossprod computes it.
  within <- first_difference(4) * 1e150
  expect_equal(as.matrix(zelk_tikhonov_gamma_to_k(within)), crossprod(within), tolerance = 1e-14,
               ignore_attr = TRUE)

  # A dense K loses its zeros, a dgCMatrix keeps its stored ones: an
  # all-zero K is empty in the first form and a (useless) penalty in the second.
  d <- block_design(40, 6, 3, 0.5, seed = 1)
  stored_zeros <- Matrix::sparseMatrix(i = 1:6, j = 1:6, x = rep(0, 6), dims = c(6, 6))
  expect_identical(length(stored_zeros@x), 6L)
  expect_error(zelk_tikhonov_create(d$X + 0, d$y, 0.1, fixed(tikhonov_K = matrix(0, 6, 6)), list(), 1L, FALSE),
               "zelk_tikhonov_create: tikhonov_control key \"tikhonov_K\" stores no entry (it was not given, or it is a numeric matrix of zeros, whose zeros are dropped); supply a p x p PSD penalty matrix (e.g. via zelk_tikhonov_gamma_to_k()).",
               fixed = TRUE)
  expect_no_error(zelk_tikhonov_create(d$X + 0, d$y, 0.1, fixed(tikhonov_K = stored_zeros), list(), 1L, FALSE))
})

test_that("at lambda_2 = 0 with K = I the Tikhonov nets select as the core's lassos", {
  d <- block_design(60, 30, 3, 0.3, seed = 2)
  control <- list(K = 10, tloop_stagnation_stop = FALSE)
  for (pair in list(c("TIKNET", "TLASSO"), c("TCDTIKNET", "TCDLASSO"))) {
    core <- zelk_selector_create(d$X + 0, d$y, 0.1, modifyList(control, list(solver = pair[2])), 7L, FALSE)
    zelk_selector_select(core)
    tik <- run_tik(d, list(tikhonov_K = diag(30), lambda_2 = 0, cluster_dummies = FALSE),
                   modifyList(control, list(solver = pair[1])))
    expect_identical(outcome(tik), outcome(core), label = pair[1])
    expect_identical(zelk_tikhonov_get_lambda2_used(tik), 0)
  }
})

test_that("group centring gives the penalty of its K, and a supplied K is the one the experiments use", {
  d <- block_design(60, 24, 4, 0.6, seed = 3)
  K_GC <- group_centering(d$groups)
  for (coupling in c(TRUE, FALSE)) {
    hooks <- run_tik(d, fixed(penalty_structure = "GROUP_CENTERING", prior_groups = d$groups,
                              cluster_dummies = TRUE, fold_dummy_coupling = coupling))
    general <- run_tik(d, fixed(tikhonov_K = K_GC, prior_groups = d$groups, cluster_dummies = TRUE,
                                fold_dummy_coupling = coupling))
    expect_identical(outcome(hooks)$indices, outcome(general)$indices)
    expect_equal(outcome(hooks)$phi_mat, outcome(general)$phi_mat, tolerance = 0)
    expect_identical(outcome(hooks)$t_stop, outcome(general)$t_stop)
  }
  # A supplied K other than K_GC: the groups still give the dummy clusters,
  # but every experiment runs on that K.
  K_chain <- as.matrix(zelk_tikhonov_gamma_to_k(diff(diag(24))))
  supplied <- run_tik(d, fixed(penalty_structure = "GROUP_CENTERING", prior_groups = d$groups, tikhonov_K = K_chain,
                               cluster_dummies = TRUE))
  general <- run_tik(d, fixed(tikhonov_K = K_chain, prior_groups = d$groups, cluster_dummies = TRUE))
  expect_identical(outcome(supplied), outcome(general))
  expect_false(identical(outcome(supplied)$phi_mat, outcome(hooks)$phi_mat))
})

test_that("cross-validated lambda_2 is on the solvers' scale, with its diagnostics and boundary warning", {
  d <- block_design(101, 12, 3, 0.4, seed = 4, amplitude = 0.6)
  cv <- list(lambda_2 = -1, lambda2_method = "CV_MIN_IEN_CCD", tikhonov_K = diag(12), cluster_dummies = FALSE,
             cv_n_lambda2 = 8L, cv_n_lambda1 = 10L, cv_n_folds = 5L, cv_seed = 3L)
  used <- function(tik, scaling) {
    capture.output(h <- run_tik(d, tik, list(K = 10, scaling_mode = scaling)), type = "message")
    list(lambda = zelk_tikhonov_get_lambda2_used(h), diagnostics = zelk_tikhonov_get_lambda2_cv_diagnostics(h))
  }
  z <- used(cv, "ZSCORE")
  l2 <- used(cv, "L2")
  # The estimator standardises its columns: the same grid value, J = n - 1
  # apart on the solvers' scales.
  expect_equal(z$lambda, 100 * l2$lambda, tolerance = 1e-10)
  expect_named(z$diagnostics, c("ran", "seconds", "n_profile_at_edge", "support_cap", "dfmax_ratio",
                                "low_dimensional", "grid_index", "grid_size", "at_grid_edge", "profile_at_edge",
                                "profile_at_support_cap", "boundary_pick", "minimum_index", "minimum_at_grid_edge"))
  expect_true(z$diagnostics$ran)
  expect_identical(z$diagnostics$grid_size, 8L)
  expect_identical(z$diagnostics$dfmax_ratio, 0.8)
  for (scaling in c("ZSCORE", "L2", "NONE")) {
    given <- used(modifyList(cv, list(lambda_2 = 0.02)), scaling)
    expect_identical(given$lambda, 0.02)
    expect_false(given$diagnostics$ran)
  }

  # Pure noise: the one-standard-error rule runs to the grid's edge and says
  # so once, without a prefix.
  noise <- d
  set.seed(5)
  noise$y <- rnorm(101)
  svd_1se <- modifyList(cv, list(lambda2_method = "CV_1SE_TIK_SVD", cv_n_lambda = 10L))
  lines <- capture.output(h <- run_tik(noise, svd_1se), type = "message")
  expect_true(zelk_tikhonov_get_lambda2_cv_diagnostics(h)$boundary_pick)
  expect_length(lines, 2L)
  expect_match(lines[1], paste0("^ZelkTikhonovSelector::computeLambda2: CV_1SE_TIK_SVD returned lambda_2 = ",
                                "[0-9.e+-]+ as a BOUNDARY pick: it is the largest lambda_2 of its grid\\.$"))
  expect_match(lines[2], "in help(\"tikhonov-selector\")", fixed = TRUE)

  # More null space than a training fold has rows: refused, X given back.
  wide <- block_design(20, 30, 30, 0.2, seed = 6)
  X <- wide$X + 0
  h <- zelk_tikhonov_create(X, wide$y, 0.1, modifyList(cv, list(lambda2_method = "CV_MIN_TIK_SVD",
                                                                  tikhonov_K = diag(c(1, rep(0, 29))))),
                            list(K = 10), 1L, FALSE)
  expect_error(zelk_tikhonov_select(h), "CV_*_TIK_SVD is structurally uninformative on this design", fixed = TRUE)
  expect_equal(X, wide$X, tolerance = 1e-12)
})

test_that("the pilot: its list, its repeatability, and a selection at its pick", {
  d <- block_design(60, 18, 3, 0.5, seed = 7)
  pilot <- list(tikhonov_K = diag(18), pilot_grid = c(30, 0, 3), pilot_K = 6L, pilot_T = 3L, cluster_dummies = FALSE)
  h <- zelk_tikhonov_create(d$X + 0, d$y, 0.1, pilot, list(K = 10), 5L, FALSE)
  before <- zelk_tikhonov_get_lambda2_pilot_result(h)
  names19 <- c("ran", "grid", "counts", "curve_majority", "curve_soft", "calibrated", "group_majority",
               "groups_qualifying", "probe_seconds", "index", "lambda2", "max_selected", "n_ties", "at_lower_end",
               "at_upper_end", "K_pilot", "T_pilot", "L_0", "seconds")
  expect_named(before, names19)
  expect_false(before$ran)
  expect_identical(before$index, 1L)
  expect_identical(dim(before$curve_majority), c(0L, 0L))
  expect_identical(dim(before$curve_soft), c(0L, 0L))
  expect_identical(before$grid, numeric(0))
  expect_identical(zelk_tikhonov_get_lambda2_used(h), -1)

  zelk_tikhonov_select(h)
  r <- zelk_tikhonov_get_lambda2_pilot_result(h)
  expect_named(r, names19)
  types <- vapply(r, typeof, character(1))
  expect_identical(unname(types), c("logical", rep("double", 8), "integer", rep("double", 3), "logical", "logical",
                                    rep("double", 4)))
  expect_identical(r$grid, c(0, 3, 30))
  expect_identical(dim(r$curve_majority), c(3L, 3L))
  expect_identical(r$counts, r$curve_majority[, 3])
  expect_identical(c(r$K_pilot, r$T_pilot, r$L_0), c(6, 3, 18))
  knee <- which(r$counts >= max(r$counts) - 1)[1]
  expect_identical(r$index, knee)
  expect_identical(r$lambda2, r$grid[knee])
  expect_identical(zelk_tikhonov_get_lambda2_used(h), r$lambda2)

  again <- zelk_tikhonov_create(d$X + 0, d$y, 0.1, pilot, list(K = 10), 5L, FALSE)
  zelk_tikhonov_select(again)
  timeless <- function(x) x[setdiff(names(x), c("seconds", "probe_seconds"))]
  expect_identical(timeless(zelk_tikhonov_get_lambda2_pilot_result(again)), timeless(r))

  at_pick <- run_tik(d, modifyList(pilot, list(lambda_2 = r$lambda2)), seed = 5L)
  expect_identical(outcome(at_pick), outcome(h))

  # Dummies written to mapped files instead of stored: the same pilot.
  mapped <- run_tik(d, pilot, list(K = 10, use_memory_mapping = TRUE), seed = 5L)
  expect_identical(timeless(zelk_tikhonov_get_lambda2_pilot_result(mapped)), timeless(r))
  expect_identical(outcome(mapped), outcome(h))

  # Its fields are checked only when a pilot is asked for.
  X <- d$X + 0
  expect_error(zelk_tikhonov_create(X, d$y, 0.1, modifyList(pilot, list(pilot_K = 1L)), list(), 1L, FALSE),
               "zelk_tikhonov_create: tikhonov_control key \"pilot_K\" must be a whole number of at least 2. Got: 1.",
               fixed = TRUE)
  expect_equal(X, d$X, tolerance = 1e-12)
  expect_no_error(zelk_tikhonov_create(X, d$y, 0.1, modifyList(pilot, list(pilot_K = 1L, lambda_2 = 0.3)), list(),
                                       1L, FALSE))
})

test_that("every power-rule probe is the selection at its lambda_2, and the pick is the knee of their counts", {
  d <- block_design(50, 15, 3, 0.5, seed = 8)
  tik <- list(tikhonov_K = diag(15), cluster_dummies = FALSE)
  X <- d$X + 0
  rule <- zelk_tikhonov_lambda2_power_rule_impl(X, d$y, 0.1, tik, list(K = 10, solver = "KAVRA"), 4L,
                                                c(10, 0, 1, 10), 1, FALSE)
  expect_equal(X, d$X, tolerance = 1e-12)
  expect_named(rule, c("lambda2", "index", "selected", "grid", "counts", "probes", "max_selected", "n_ties",
                       "at_lower_end", "at_upper_end", "seconds"))
  expect_identical(rule$grid, c(0, 1, 10))
  for (k in seq_along(rule$probes)) {
    probe <- rule$probes[[k]]
    expect_named(probe, c("lambda2", "selected", "T_stop", "seconds"))
    h <- run_tik(d, modifyList(tik, list(lambda_2 = probe$lambda2)), seed = 4L)
    expect_identical(probe$selected, zelk_selector_get_selected_indices(h))
    expect_identical(probe$T_stop, as.double(zelk_selector_get_t_stop(h)))
    expect_identical(rule$counts[k], as.double(length(probe$selected)))
  }
  knee <- which(rule$counts >= max(rule$counts) - 1)[1]
  expect_identical(rule$index, knee)
  expect_identical(rule$lambda2, rule$grid[knee])
  expect_identical(rule$selected, rule$probes[[knee]]$selected)
  expect_identical(rule$max_selected, max(rule$counts))
  expect_identical(rule$n_ties, as.double(sum(rule$counts >= max(rule$counts) - 1)))
  expect_identical(c(rule$at_lower_end, rule$at_upper_end), c(knee == 1L, knee == 3L))

  # KAVRA in the core list ran as TCDTIKNET.
  explicit <- zelk_tikhonov_lambda2_power_rule_impl(X, d$y, 0.1, tik, list(K = 10, solver = "TCDTIKNET"), 4L,
                                                    c(0, 1, 10), 1, FALSE)
  strip <- function(rule) lapply(rule$probes, function(p) p[c("selected", "T_stop")])
  expect_identical(strip(explicit), strip(rule))
  expect_error(zelk_tikhonov_lambda2_power_rule_impl(X, d$y, 0.1, tik, list(), 4L, c(1, -1), 1, FALSE),
               paste("zelk_tikhonov_lambda2_power_rule_impl: lambda2_grid entry 2 must be a finite number of at least 0.",
                     "Got: -1."), fixed = TRUE)
})

test_that("the control list: defaults, vocabularies and their refusals", {
  d <- block_design(40, 9, 3, 0.5, seed = 9)
  defaults <- list(penalty_structure = "SPARSE_GENERAL", lambda_2 = -1, lambda2_method = "PILOT_KNEE",
                   cv_n_folds = 10L, cv_n_lambda = 100L, cv_n_lambda1 = 40L, cv_n_lambda2 = 100L,
                   cv_dfmax_ratio = 0.8, cv_seed = -1L, pilot_grid = c(0, 1, 3, 10, 30, 100, 300, 1000, 3000),
                   pilot_K = 10L, pilot_T = 5L, pilot_L_multiplier = 1L, pilot_knee_tolerance = 1,
                   pilot_statistic = "MAJORITY", pilot_group_fraction = 0.5, pilot_shared_dummies = FALSE,
                   fold_dummy_coupling = TRUE, cluster_dummies = TRUE, prior_groups = NULL, corr_max = 0.5,
                   hc_linkage = "Single")
  K <- list(tikhonov_K = diag(9))
  # The default grid reaches lambda_2 = 3000, where every solver run is slow:
  # it is read once, on two experiments; the rest compare on a short grid.
  default_grid <- run_tik(d, K, list(K = 2))
  expect_identical(zelk_tikhonov_get_lambda2_pilot_result(default_grid)$grid, defaults$pilot_grid)
  expect_identical(zelk_tikhonov_get_lambda2_pilot_result(default_grid)$T_pilot, 5)
  short <- list(pilot_grid = c(0, 1, 3))
  implicit <- run_tik(d, c(K, short), list(K = 10, solver = "KAVRA"))
  spelled <- run_tik(d, c(K, modifyList(defaults, short)), list(K = 10, solver = "TCDTIKNET"))
  expect_identical(outcome(implicit), outcome(spelled))
  expect_identical(zelk_tikhonov_get_lambda2_pilot_result(implicit)$K_pilot, 10)
  # TIKNET is kept, so its FOLDED-only coupling is enforced; the replaced
  # KAVRA runs TCDTIKNET, which also offers the independent ridge.
  independent <- c(K, fixed(fold_dummy_coupling = FALSE))
  expect_error(zelk_tikhonov_create(d$X + 0, d$y, 0.1, independent, list(solver = "TIKNET"), 1L, FALSE),
               "TIKNET implements FOLDED coupling exclusively", fixed = TRUE)
  expect_no_error(zelk_tikhonov_create(d$X + 0, d$y, 0.1, independent, list(solver = "KAVRA"), 1L, FALSE))

  # 1-based prior groups arrive 0-based: group centring from c(1, 1, 1, 2, ...)
  # is the penalty of those groups.
  grouped <- run_tik(d, fixed(penalty_structure = "GROUP_CENTERING", prior_groups = d$groups))
  by_K <- run_tik(d, fixed(tikhonov_K = group_centering(d$groups)))
  expect_identical(outcome(grouped)$indices, outcome(by_K)$indices)

  cases <- list(
    list(list(penalty_structure = "group_centering"),
         "tikhonov_control key \"penalty_structure\" must be \"SPARSE_GENERAL\" or \"GROUP_CENTERING\". Got: \"group_centering\"."),
    list(list(lambda2_method = "CV_1SE"),
         paste("tikhonov_control key \"lambda2_method\" must be \"CV_1SE_IEN_CCD\", \"CV_MIN_IEN_CCD\", \"CV_1SE_TIK_SVD\",",
               "\"CV_MIN_TIK_SVD\" or \"PILOT_KNEE\". Got: \"CV_1SE\".")),
    list(list(pilot_statistic = "majority"),
         "tikhonov_control key \"pilot_statistic\" must be \"MAJORITY\", \"CALIBRATED\" or \"GROUP_MAJORITY\". Got: \"majority\"."),
    list(list(hc_linkage = "Ward"),
         "tikhonov_control key \"hc_linkage\" must be \"Single\", \"Complete\", \"Average\" or \"WPGMA\". Got: \"Ward\"."),
    list(list(pilot_K = -1L),
         "tikhonov_control key \"pilot_K\" must be a whole number from 0 to 2147483647. Got: -1."),
    list(list(pilot_T = -2L),
         "tikhonov_control key \"pilot_T\" must be a whole number from 0 to 2147483647. Got: -2."),
    list(list(pilot_L_multiplier = -1L),
         "tikhonov_control key \"pilot_L_multiplier\" must be a whole number from 0 to 2147483647. Got: -1."),
    list(list(pilot_K = 0L), "tikhonov_control key \"pilot_K\" must be a whole number of at least 2. Got: 0."),
    list(list(prior_groups = c(1, NA, 2, 2, 2, 3, 3, 3, 1)),
         "tikhonov_control key \"prior_groups\" entry 2 is NA; every predictor needs a 1-based group id."),
    list(list(prior_groups = c(1, 1, 1, 2, 2, 2, 3, 3, 4, 1)),
         "tikhonov_control key \"prior_groups\" length must equal p = 9. Got: 10."),
    list(list(penalty_structure = c("SPARSE_GENERAL", "GROUP_CENTERING")),
         paste("tikhonov_control key \"penalty_structure\" must be \"SPARSE_GENERAL\" or \"GROUP_CENTERING\".",
               "Got: a character vector of length 2.")),
    list(list(lambda_2 = NaN), "tikhonov_control key \"lambda_2\" must be a finite number. Got: NaN."),
    list(list(lambda_2 = Inf), "tikhonov_control key \"lambda_2\" must be a finite number. Got: Inf."),
    list(list(tikhonov_K = diag(8)),
         "tikhonov_control key \"tikhonov_K\" must be p x p, with p = 9 the columns of X. Got: 8 x 8."),
    list(list(tikhonov_K = NULL), "tikhonov_control key \"tikhonov_K\" stores no entry (it was not given, or it is a numeric matrix of zeros, whose zeros are dropped); supply a p x p PSD penalty matrix (e.g. via zelk_tikhonov_gamma_to_k())."),
    list(list(tikhonov_K = replace(diag(9), 5, NaN)), "Tikhonov matrix has a non-finite entry at (4, 0)."),
    list(list(tikhonov_K = replace(diag(9), 2, 0.5)), "Tikhonov matrix is not symmetric within tolerance at (1, 0)."),
    list(list(tikhonov_K = diag(c(1, -1, rep(1, 7)))),
         "Tikhonov matrix is not positive semi-definite within tolerance (LDLT pivot below the -tol bound).")
  )
  X <- d$X + 0
  for (case in cases) {
    tik <- modifyList(K, case[[1]], keep.null = TRUE)
    err <- tryCatch(zelk_tikhonov_create(X, d$y, 0.1, tik, list(K = 10), 1L, FALSE), error = identity)
    # A list's parser names itself; every other refusal names the routine.
    expected <- paste0("zelk_tikhonov_create: ", case[[2]])
    expect_identical(conditionMessage(err), expected, label = deparse(case[[1]]))
    expect_equal(X, d$X, tolerance = 1e-12)
  }
  # The selector can hold X again: nothing was left claimed.
  expect_no_error(zelk_tikhonov_create(X, d$y, 0.1, K, list(K = 10), 1L, FALSE))
})

test_that("handles: core getters read it, other classes are refused, X comes back", {
  d <- block_design(40, 9, 3, 0.5, seed = 10)
  X <- d$X + 0
  h <- zelk_tikhonov_create(X, d$y, 0.1, fixed(tikhonov_K = diag(9)), list(K = 10), 2L, FALSE)
  expect_identical(zelk_selector_get_k(h), 10L)
  expect_false(isTRUE(all.equal(X, d$X)))  # held centred and scaled
  zelk_tikhonov_select(h)
  expect_equal(X, d$X, tolerance = 1e-12)
  expect_error(zelk_tikhonov_select(h), "an earlier select() already gave X back", fixed = TRUE)

  core <- zelk_selector_create(d$X + 0, d$y, 0.1, list(K = 10), 2L, FALSE)
  restored <- unserialize(serialize(h, NULL))
  for (routine in list(zelk_tikhonov_select, zelk_tikhonov_get_lambda2_used,
                       zelk_tikhonov_get_lambda2_cv_diagnostics, zelk_tikhonov_get_lambda2_pilot_result)) {
    expect_error(routine(restored), stale_handle(), fixed = TRUE)
    expect_error(routine(core), wrong_handle("RZelkTikhonovSelector", "RZelkSelector"), fixed = TRUE)
  }
  # A null file matrix is refused after both lists are read.
  null_file <- unserialize(serialize(mmap_matrix_create(tempfile(), 2L, 2L, 1L), NULL))
  expect_error(zelk_tikhonov_mmap_create(null_file, d$y, 0.1, list(hc_linkage = "Ward"), list(), 1L, FALSE),
               "zelk_tikhonov_mmap_create: tikhonov_control key \"hc_linkage\" must be", fixed = TRUE)
  expect_error(zelk_tikhonov_mmap_create(null_file, d$y, 0.1, list(), list(), 1L, FALSE),
               stale_handle("zelk_tikhonov_mmap_create", "X"), fixed = TRUE)
  da <- zelk_da_create(d$X + 0, d$y, 0.1, list(), list(K = 10), 2L, FALSE)
  expect_error(zelk_tikhonov_select(da), wrong_handle("RZelkTikhonovSelector", "RZelkDASelector"), fixed = TRUE)
  expect_error(zelk_da_select(h), wrong_handle("RZelkDASelector", "RZelkTikhonovSelector"), fixed = TRUE)

  # An unselected handle gives X back when R collects it.
  Y <- d$X + 0
  local({
    zelk_tikhonov_create(Y, d$y, 0.1, fixed(tikhonov_K = diag(9)), list(K = 10), 2L, FALSE)
    NULL
  })
  invisible(gc())
  expect_equal(Y, d$X, tolerance = 1e-12)

  # The same selection over a memory-mapped X.
  path <- tempfile(fileext = ".bin")
  on.exit(unlink(path))
  convert_to_memory_mapped_matrix(d$X, path)
  m <- mmap_matrix_create(path, 40L, 9L, 1L)
  mapped <- zelk_tikhonov_mmap_create(m, d$y, 0.1, fixed(tikhonov_K = diag(9)), list(K = 10), 2L, FALSE)
  zelk_tikhonov_select(mapped)
  expect_identical(outcome(mapped), outcome(h))
  expect_equal(mmap_matrix_to_r_matrix(m), d$X, tolerance = 1e-12)
})

test_that("a lambda_2 whose penalty drowns the data in rounding is refused where it enters, and just below it selects", {
  # Beyond 1/epsilon times the data's largest curvature (1 on columns of unit
  # norm, n - 1 under z-scores, the largest squared column norm of X as it is),
  # lambda_2 times K's largest diagonal entry leaves X'X below rounding: the
  # solvers could not resolve the data's part, and spun on every knot.
  d <- block_design(30, 12, 3, 0.5, seed = 5)
  first_differences <- zelk_tikhonov_gamma_to_k(diff(diag(12)))
  group_sizes <- rep(1:3, times = c(6, 3, 3))
  X_none <- sweep(d$X, 2, sqrt(colSums(d$X^2)), "/") * 1e3
  limit_of <- function(curvature, diagonal) curvature / .Machine$double.eps / diagonal
  cases <- list(
    list("first differences", list(tikhonov_K = first_differences), list(), d$X, limit_of(1, 2)),
    list("z-scores", list(tikhonov_K = first_differences), list(scaling_mode = "ZSCORE"), d$X, limit_of(29, 2)),
    list("X as it is", list(tikhonov_K = diag(12) * 4), list(scaling_mode = "NONE"), X_none, limit_of(1e6, 4)),
    list("group centring", list(penalty_structure = "GROUP_CENTERING", prior_groups = group_sizes), list(), d$X,
         limit_of(1, 1 - 1 / 6))
  )
  stated_limit <- function(message) as.numeric(sub("^.* must be at most ([^ ]+) for this.*$", "\\1", message))
  for (case in cases) {
    make <- function(lambda_2, X) zelk_tikhonov_create(X, d$y, 0.1, c(case[[2]], list(lambda_2 = lambda_2,
                                                                         cluster_dummies = FALSE)),
                                                       c(list(K = 4L), case[[3]]), 2L, FALSE)
    X <- case[[4]] + 0
    refused <- refusal(make(case[[5]] * 1.01, X))
    expect_true(startsWith(refused, "zelk_tikhonov_create: tikhonov_control key \"lambda_2\" must be at most "),
                label = case[[1]])
    expect_equal(stated_limit(refused), case[[5]], tolerance = 1e-4, label = case[[1]])
    expect_identical(X, case[[4]], label = case[[1]])
    # Just inside, the selection runs to its end and answers in numbers.
    h <- make(case[[5]] * 0.99, X)
    zelk_tikhonov_select(h)
    expect_false(anyNA(zelk_selector_get_phi_mat(h)), label = case[[1]])
  }
  # A pilot grid value and a power-rule grid value are refused before any
  # selection scales X.
  X <- d$X + 0
  expect_true(startsWith(refusal(zelk_tikhonov_create(X, d$y, 0.1, list(tikhonov_K = first_differences,
    lambda_2 = -1, lambda2_method = "PILOT_KNEE", pilot_grid = c(0, 1, 1e16)), list(K = 4L), 2L, FALSE)),
    "zelk_tikhonov_create: tikhonov_control key \"pilot_grid\" entry 3 must be at most "))
  expect_true(startsWith(refusal(zelk_tikhonov_lambda2_power_rule_impl(X, d$y, 0.1,
    list(tikhonov_K = first_differences, cluster_dummies = FALSE), list(K = 4L), 2L, c(1, 1e300), 1, FALSE)),
    "zelk_tikhonov_lambda2_power_rule_impl: lambda2_grid entry 2 must be at most "))
  expect_identical(X, d$X)
})
