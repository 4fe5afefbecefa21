# The dependency-aware selector from R: equivalences with the core selector
# that the corrections imply, its set-up against independent computations in
# R, the final BT-style choice against a plain R version, the control list,
# and what happens to the caller's X and to wrong handles.

# n x p design whose columns follow an AR(1) chain with correlation rho; the
# response carries `support` with alternating signs.
ar1_design <- function(n, p, rho, seed, support = c(2, 9, 17), amplitude = 1.5) {
  set.seed(seed)
  X <- matrix(0, n, p)
  X[, 1] <- rnorm(n)
  for (j in seq_len(p)[-1]) X[, j] <- rho * X[, j - 1] + sqrt(1 - rho^2) * rnorm(n)
  support <- support[support <= p]
  beta <- rep(c(amplitude, -amplitude), length.out = length(support))
  list(X = X, y = drop(X[, support, drop = FALSE] %*% beta) + rnorm(n))
}

# What the core getters read: of a core handle, or of a DA handle through its
# base pointer.
core_outcome <- function(h) {
  b <- if (is_da(h)) zelk_da_to_base_ptr(h) else h
  list(indices = zelk_selector_get_selected_indices(b), t_stop = zelk_selector_get_t_stop(b),
       num_dummies = zelk_selector_get_num_dummies(b), l = zelk_selector_get_dummy_multiplier_l(b),
       v = zelk_selector_get_voting_threshold(b), phi_prime = zelk_selector_get_phi_prime(b),
       phi_mat = zelk_selector_get_phi_mat(b), fdp_hat_mat = zelk_selector_get_fdp_hat_mat(b),
       r_mat = zelk_selector_get_r_mat(b))
}
is_da <- function(h) !inherits(tryCatch(zelk_da_get_method_string(h), error = identity), "error")

da_outcome <- function(h) {
  list(rho_thresh = zelk_da_get_rho_thresh(h), cor_coef = zelk_da_get_cor_coef(h), rho_grid = zelk_da_get_rho_grid(h),
       fdp = zelk_da_get_fdp_hat_array_bt(h), phi = zelk_da_get_phi_array_bt(h), r = zelk_da_get_r_array_bt(h))
}

run_da <- function(d, da_control, control = list(K = 10), tFDR = 0.1, seed = 7L) {
  h <- zelk_da_create(d$X + 0, d$y, tFDR, da_control, control, seed, FALSE)
  zelk_da_select(h)
  h
}

test_that("corrections that change nothing, or the same thing, give identical selections", {
  d <- ar1_design(60, 30, 0.6, seed = 1)
  core <- zelk_selector_create(d$X + 0, d$y, 0.1, list(K = 10), 7L, FALSE)
  zelk_selector_select(core)
  expected <- core_outcome(core)

  # No correction: EQUI below its threshold, AR1 with an empty band.
  expect_identical(core_outcome(run_da(d, list(da_method = "EQUI", cor_coef = 0))), expected)
  expect_identical(core_outcome(run_da(d, list(da_method = "AR1", cor_coef = 0.5, rho_thr_DA = 1))), expected)

  # A band as wide as the design is EQUI's window of every other predictor.
  ar1_wide <- run_da(d, list(da_method = "AR1", cor_coef = 1))
  equi <- run_da(d, list(da_method = "EQUI", cor_coef = 0.5))
  expect_identical(core_outcome(ar1_wide), core_outcome(equi))
  expect_false(identical(core_outcome(equi)$phi_mat, expected$phi_mat))

  # One prior group of everything clusters as BT does.
  for (linkage in c("Single", "Average")) {
    bt <- run_da(d, list(da_method = "BT", hc_linkage = linkage, hc_grid_length = 8))
    prior <- run_da(d, list(da_method = "BT", hc_linkage = linkage, hc_grid_length = 8,
                            prior_groups = list(rep(3, 30))))
    expect_identical(core_outcome(prior), core_outcome(bt))
    expect_identical(da_outcome(prior), da_outcome(bt))
    expect_identical(c(zelk_da_get_method_string(bt), zelk_da_get_method_string(prior)), c("BT", "PRIOR_GROUPS"))
  }
})

test_that("the correlation estimates equal their definitions computed in R", {
  d <- ar1_design(50, 12, 0.7, seed = 2)
  C <- cor(d$X)
  p <- ncol(d$X)
  equi <- run_da(d, list(da_method = "EQUI"))
  expect_equal(zelk_da_get_cor_coef(equi), (sum(C) - p) / (p * (p - 1)), tolerance = 1e-12)

  Z <- scale(d$X, scale = FALSE)
  Z <- sweep(Z, 2, sqrt(colSums(Z^2)), "/")
  s2 <- rowSums(Z^2)
  s1 <- rowSums(Z[, -p] * Z[, -1])
  ar1 <- run_da(d, list(da_method = "AR1"))
  expect_equal(zelk_da_get_cor_coef(ar1), abs(sum(ifelse(s2 > 1e-6, s1 / s2, 0))) / nrow(Z), tolerance = 1e-12)
  for (h in list(equi, ar1)) {
    expect_identical(zelk_da_get_rho_thresh(h), -2)
    expect_identical(zelk_da_get_rho_grid(h), numeric(0))
    expect_identical(da_outcome(h)[c("fdp", "phi", "r")], list(fdp = numeric(0), phi = numeric(0), r = numeric(0)))
  }
})

# After a selection the coefficient is the one "AR1" and "EQUI" corrected
# for, configured or estimated; the clustering methods use none and report
# the configured value, -2 by default.
test_that("zelk_da_get_cor_coef answers after every method what its page says", {
  d <- ar1_design(40, 8, 0.6, seed = 4)
  estimate <- list(AR1 = zelk_da_get_cor_coef(run_da(d, list(da_method = "AR1"))),
                   EQUI = zelk_da_get_cor_coef(run_da(d, list(da_method = "EQUI"))))
  expect_true(all(abs(unlist(estimate)) <= 1))
  groups <- list(prior_groups = list(rep(0:3, each = 2)))
  cases <- list(list(list(da_method = "AR1", cor_coef = 0.3), 0.3), list(list(da_method = "EQUI", cor_coef = 0.3), 0.3),
                list(list(da_method = "BT"), -2), list(list(da_method = "BT", cor_coef = 0.3), 0.3),
                list(list(da_method = "NN"), -2), list(list(da_method = "NN", cor_coef = -0.4), -0.4),
                list(groups, -2), list(c(groups, cor_coef = 0.3), 0.3))
  for (case in cases) {
    h <- zelk_da_create(d$X + 0, d$y, 0.1, case[[1]], list(K = 6), 7L, FALSE)
    expect_identical(zelk_da_get_cor_coef(h), -2, label = deparse(case[[1]]))
    zelk_da_select(h)
    expect_identical(zelk_da_get_cor_coef(h), case[[2]], label = deparse(case[[1]]))
  }
})

test_that("the BT rho grid is the single-linkage tree's similarities at the rounded indices", {
  d <- ar1_design(40, 33, 0.7, seed = 3)
  p <- ncol(d$X)
  heights <- sort(hclust(as.dist(1 - abs(cor(d$X))), "single")$height)
  sims <- c(rev(1 - heights), 1)
  for (G in c(20L, 9L, 1L)) {
    h <- run_da(d, list(hc_grid_length = G))
    r <- if (G == 1L) p - 1 else floor((seq_len(G) - 1) * (p - 1) / (G - 1) + 0.5)
    expect_equal(zelk_da_get_rho_grid(h), sims[pmin(r, p - 1) + 1], tolerance = 1e-12)
  }
})

# The final choice written from its definition: the largest count among the
# cells within the target, ties to the larger voting level, then the larger
# rho level, then the later T.
choose_bt <- function(F, Phi, V, rho, T_stop, tFDR) {
  nT <- min(if (T_stop >= 2) T_stop - 1 else T_stop, dim(F)[1])
  G <- dim(F)[3]
  R <- array(0, c(nT, length(V), G))
  for (g in seq_len(G)) for (t in seq_len(nT)) R[t, , g] <- vapply(V, function(v) sum(Phi[t, , g] > v), numeric(1))
  feasible <- F[seq_len(nT), , , drop = FALSE] <= tFDR
  if (!any(feasible)) return(list(rho = -2, v = 1, selected = integer(0), R = R, R_chosen = matrix(0, 0, 0)))
  e <- max(R[feasible])
  cells <- which(R == e & feasible, arr.ind = TRUE)
  best <- cells[order(cells[, 2], cells[, 3], cells[, 1], decreasing = TRUE)[1], ]
  list(rho = rho[best[3]], v = V[best[2]], selected = which(Phi[best[1], , best[3]] > V[best[2]]), R = R,
       R_chosen = matrix(R[, , best[3]], nT))
}

test_that("a plain R version of the final choice reproduces the BT-style selections", {
  cases <- list(
    list(design = ar1_design(60, 30, 0.8, seed = 4), da = list(), tFDR = 0.1),
    list(design = ar1_design(60, 30, 0.8, seed = 5), da = list(da_method = "NN", hc_grid_length = 6), tFDR = 0.2),
    list(design = ar1_design(60, 30, 0.5, seed = 6), da = list(prior_groups = list(rep(0:5, each = 5))), tFDR = 0.1),
    # A target of 0 that the driving level misses at once (T_stop 1), and one
    # that only empty cells meet (ties among zero counts).
    list(design = ar1_design(60, 30, 0.8, seed = 7, amplitude = 1), da = list(), tFDR = 0),
    list(design = ar1_design(60, 30, 0.8, seed = 7, amplitude = 0.2), da = list(), tFDR = 0),
    list(design = ar1_design(80, 24, 0.3, seed = 8, amplitude = 2), da = list(hc_linkage = "Complete"), tFDR = 0.3,
         control = list(K = 10, use_max_T_stop = FALSE))
  )
  t_stops <- integer(0)
  for (case in cases) {
    h <- run_da(case$design, case$da, control = if (is.null(case$control)) list(K = 10) else case$control,
                tFDR = case$tFDR)
    b <- zelk_da_to_base_ptr(h)
    T_stop <- zelk_selector_get_t_stop(b)
    t_stops <- c(t_stops, T_stop)
    F <- zelk_da_get_fdp_hat_array_bt(h)
    Phi <- zelk_da_get_phi_array_bt(h)
    V <- zelk_selector_get_voting_grid(b)
    expect_identical(dim(F)[1:2], c(T_stop, length(V)))
    ref <- choose_bt(F, Phi, V, zelk_da_get_rho_grid(h), T_stop, case$tFDR)
    expect_identical(zelk_da_get_rho_thresh(h), ref$rho)
    expect_identical(zelk_selector_get_voting_threshold(b), ref$v)
    expect_identical(zelk_selector_get_selected_indices(b), ref$selected)
    expect_identical(zelk_da_get_r_array_bt(h), ref$R)
    expect_identical(zelk_selector_get_r_mat(b), ref$R_chosen)
  }
  expect_true(1L %in% t_stops && any(t_stops >= 5L))
})

test_that("the control list: defaults, vocabularies and their refusals", {
  d <- ar1_design(40, 7, 0.5, seed = 9)
  h <- run_da(d, list())
  expect_identical(zelk_da_get_method_string(h), "BT")
  expect_length(zelk_da_get_rho_grid(h), 7L)
  expect_identical(zelk_da_get_cor_coef(h), -2)

  methods <- list(list(list(da_method = "AR1"), "AR1"), list(list(da_method = "EQUI"), "EQUI"),
                  list(list(da_method = "NN", hc_linkage = "Ward"), "NN"),
                  list(list(da_method = "AR1", prior_groups = list(c(0, 0, 1, 1, 1, 2, 2))), "PRIOR_GROUPS"),
                  list(list(prior_groups = NULL), "BT"))
  for (m in methods) expect_identical(zelk_da_get_method_string(run_da(d, m[[1]])), m[[2]])
  expect_identical(zelk_da_get_method_string(run_da(ar1_design(30, 3, 0.5, seed = 9), list(prior_groups = list(c(0, 0, 1))))),
                   "PRIOR_GROUPS")

  cases <- list(
    list(list(da_method = "PRIOR_GROUPS"),
         "zelk_da_create: da_control key \"da_method\" must be \"BT\", \"AR1\", \"EQUI\" or \"NN\". Got: \"PRIOR_GROUPS\"."),
    list(list(hc_linkage = "Median"),
         paste("zelk_da_create: da_control key \"hc_linkage\" must be \"Single\", \"Complete\", \"Average\", \"WPGMA\" or",
               "\"Ward\". Got: \"Median\".")),
    list(list(da_method = c("BT", "NN")), "zelk_da_create: da_control key \"da_method\" must be \"BT\", \"AR1\", \"EQUI\" or \"NN\". Got: a character vector of length 2."),
    list(list(hc_linkage = 3), paste("zelk_da_create: da_control key \"hc_linkage\" must be \"Single\", \"Complete\", \"Average\",",
                                     "\"WPGMA\" or \"Ward\". Got: a value of type double.")),
    list(list(cor_coef = c(0.1, 0.2)),
         "zelk_da_create: da_control key \"cor_coef\" must be a number. Got: a double vector of length 2."),
    list(list(rho_thr_DA = "a"), "zelk_da_create: da_control key \"rho_thr_DA\" must be a number. Got: a value of type character."),
    list(list(hc_linkage = "Ward"),
         paste("zelk_da_create: da_control key \"hc_linkage\" must be \"Single\", \"Complete\", \"Average\" or",
               "\"WPGMA\" for DA-BT and DA-PRIOR_GROUPS. Got: \"Ward\".")),
    list(list(rho_thr_DA = NaN), "zelk_da_create: da_control key \"rho_thr_DA\" must be a number. Got: NaN."),
    list(list(hc_grid_length = -3),
         "zelk_da_create: da_control key \"hc_grid_length\" must be a whole number from 0 to 2147483647. Got: -3."),
    list(list(prior_groups = list(c(0, 1))), "zelk_da_create: da_control key \"prior_groups\" level 1 must have length p = 7. Got: 2."),
    list(list(prior_groups = c(0, 0, 1, 1, 1, 2, -2)),
         "zelk_da_create: da_control key \"prior_groups\" must be NULL or a list of integer vectors. Got: a value of type double."),
    list(list(prior_groups = list(c(0, 0, 1, 1, 1, 2, -2))), paste("zelk_da_create: da_control key \"prior_groups\" level 1 entry 7 must be a whole number of at",
                                                                 "least 0. Got: -2."))
  )
  X <- d$X + 0
  X_before <- X + 0
  for (case in cases) {
    err <- tryCatch(zelk_da_create(X, d$y, 0.1, case[[1]], list(K = 10), 1L, FALSE), error = identity)
    expect_identical(conditionMessage(err), case[[2]], label = deparse(case[[1]]))
    expect_equal(X, X_before, tolerance = 1e-12)
  }
  expect_error(zelk_da_create(X, d$y, 0.1, list(), list(solver = "TIKNET"), 1L, FALSE), "zelk_tikhonov_create")
})

test_that("after a BT selection the arrays are T x voting levels (or predictors) x 20 rho levels", {
  d <- ar1_design(60, 40, 0.7, seed = 10)
  h <- zelk_da_create(d$X + 0, d$y, 0.1, list(), list(K = 10), 3L, FALSE)
  expect_identical(da_outcome(h), list(rho_thresh = -2, cor_coef = -2, rho_grid = numeric(0), fdp = numeric(0),
                                       phi = numeric(0), r = numeric(0)))
  zelk_da_select(h)
  b <- zelk_da_to_base_ptr(h)
  T_stop <- zelk_selector_get_t_stop(b)
  nV <- length(zelk_selector_get_voting_grid(b))
  expect_identical(dim(zelk_da_get_fdp_hat_array_bt(h)), c(T_stop, nV, 20L))
  expect_identical(dim(zelk_da_get_phi_array_bt(h)), c(T_stop, 40L, 20L))
  expect_identical(dim(zelk_da_get_r_array_bt(h)), c(max(T_stop - 1L, 1L), nV, 20L))
  # The core getters read the driving level, 0.75 G rounded, minus 1.
  expect_identical(zelk_selector_get_phi_mat(b), zelk_da_get_phi_array_bt(h)[, , 15])
  expect_identical(zelk_selector_get_fdp_hat_mat(b), zelk_da_get_fdp_hat_array_bt(h)[, , 15])
  # At the top level every predictor is alone and halved: nothing exceeds 0.5.
  expect_true(all(zelk_da_get_phi_array_bt(h)[, , 20] <= 0.5))
  expect_true(all(zelk_da_get_r_array_bt(h)[, , 20] == 0))
})

test_that("X is given back after a selection and collection, kept by a refused creation, and a second select is refused", {
  d <- ar1_design(30, 6, 0.5, seed = 11)
  X <- d$X + 0
  X_before <- X + 0
  h <- zelk_da_create(X, d$y, 0.1, list(da_method = "NN"), list(K = 6), 1L, FALSE)
  expect_false(isTRUE(all.equal(X, X_before)))
  zelk_da_select(h)
  expect_equal(X, X_before, tolerance = 1e-12)
  X_after <- X + 0
  err <- expect_error(zelk_da_select(h), paste("zelk_da_select: an earlier select() already gave X back;",
                                               "this selector can no longer run, construct a new one."), fixed = TRUE)
  expect_identical(class(err)[1], "std::runtime_error")
  expect_identical(X, X_after)

  one <- matrix(rnorm(30), 30, 1)
  one_before <- one + 0
  expect_error(zelk_da_create(one, d$y, 0.1, list(), list(K = 6), 1L, FALSE),
               "zelk_da_create: X must have at least 2 columns for the selector to cluster them. Got: 1.", fixed = TRUE)
  expect_identical(one, one_before)

  h <- zelk_da_create(X, d$y, 0.1, list(), list(K = 6), 1L, FALSE)
  rm(h)
  invisible(gc())
  expect_equal(X, X_before, tolerance = 1e-12)
})

test_that("every DA routine refuses a null pointer and a handle of another class", {
  d <- ar1_design(30, 6, 0.5, seed = 12)
  h <- zelk_da_create(d$X + 0, d$y, 0.1, list(), list(K = 6), 1L, FALSE)
  restored <- unserialize(serialize(h, NULL))
  core <- zelk_selector_create(d$X + 0, d$y, 0.1, list(K = 6), 1L, FALSE)
  routines <- list(zelk_da_select, zelk_da_to_base_ptr, zelk_da_get_rho_thresh, zelk_da_get_cor_coef,
                   zelk_da_get_rho_grid, zelk_da_get_method_string, zelk_da_get_fdp_hat_array_bt,
                   zelk_da_get_phi_array_bt, zelk_da_get_r_array_bt)
  for (routine in routines) {
    err <- expect_error(routine(restored), stale_handle(), fixed = TRUE)
    expect_error(routine(core), wrong_handle("RZelkDASelector", "RZelkSelector"), fixed = TRUE)
  }
  # The core routines read the DA handle itself as well as its base pointer.
  expect_identical(zelk_selector_get_k(h), 6L)
  expect_identical(zelk_selector_get_k(zelk_da_to_base_ptr(h)), 6L)
  # The base pointer keeps the handle alive on its own.
  b <- zelk_da_to_base_ptr(h)
  rm(h)
  invisible(gc())
  expect_identical(zelk_selector_get_tfdr(b), 0.1)
  zelk_selector_restore(b)
  zelk_selector_restore(core)
})

test_that("a memory-mapped X gives the results of the R matrix and is given back", {
  d <- ar1_design(50, 20, 0.7, seed = 13)
  path <- withr::local_tempfile(fileext = ".bin")
  convert_to_memory_mapped_matrix(d$X, path)
  file_matrix <- mmap_matrix_create(path, 50L, 20L, 1L)
  for (da in list(list(), list(da_method = "AR1"))) {
    in_memory <- run_da(d, da)
    mapped <- zelk_da_mmap_create(file_matrix, d$y, 0.1, da, list(K = 10), 7L, FALSE)
    zelk_da_select(mapped)
    expect_identical(core_outcome(mapped), core_outcome(in_memory))
    # The estimate sums over the normalised X, which the two routes give
    # equal only up to the last bit.
    expect_identical(da_outcome(mapped)[-2], da_outcome(in_memory)[-2])
    expect_equal(zelk_da_get_cor_coef(mapped), zelk_da_get_cor_coef(in_memory), tolerance = 1e-14)
    expect_equal(mmap_matrix_to_r_matrix(file_matrix), d$X, tolerance = 1e-12)
  }
  expect_error(zelk_da_mmap_create(unserialize(serialize(file_matrix, NULL)), d$y, 0.1, list(), list(K = 10), 7L,
                                   FALSE), stale_handle("zelk_da_mmap_create", "X"), fixed = TRUE)
})
