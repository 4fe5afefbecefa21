# The screening selector from R: the one pass against the core selector's first
# step on the same experiments, the correlation estimates against their
# definitions computed in R, the control list, the result getters, and what
# happens to the caller's X and to wrong handles.

screen_design <- function(n, p, seed, support = c(2, 5, 9), amplitude = 1.5, rho = 0) {
  set.seed(seed)
  X <- matrix(0, n, p)
  X[, 1] <- rnorm(n)
  for (j in seq_len(p)[-1]) X[, j] <- rho * X[, j - 1] + sqrt(1 - rho^2) * rnorm(n)
  X <- sweep(X, 2, seq_len(p) %% 7, "+")
  support <- support[support <= p]
  beta <- rep(c(amplitude, -amplitude), length.out = length(support))
  list(X = X, y = drop(X[, support, drop = FALSE] %*% beta) + rnorm(n))
}

run_screening <- function(d, screen = list(), control = list(K = 10), seed = 7L) {
  h <- zelk_screening_create(d$X + 0, d$y, screen, control, seed, FALSE)
  zelk_screening_select(h)
  h
}

screening_outcome <- function(h) {
  list(fdr = zelk_screening_get_estimated_fdr(h), boot = zelk_screening_get_used_bootstrap(h),
       level = zelk_screening_get_confidence_level(h), rho = zelk_screening_get_estimated_correlation(h),
       beta = zelk_screening_get_beta_mat(h), dummies = zelk_screening_get_dummy_betas(h),
       indices = zelk_screening_get_selected_indices(h))
}

test_that("one pass gives the core selector's first step and selects above one half", {
  d <- screen_design(50, 30, seed = 1)
  cases <- list(list(lloop_strategy = "STANDARD"), list(lloop_strategy = "STANDARD", use_memory_mapping = TRUE),
                list(lloop_strategy = "SEEDED"))
  for (case in cases) {
    control <- c(list(K = 10), case)
    core <- zelk_selector_create(d$X + 0, d$y, 0.1, c(control, max_dummy_multiplier = 1), 7L, FALSE)
    zelk_selector_select(core)
    h <- run_screening(d, control = control)
    phi <- zelk_selector_get_phi_mat(h)
    expect_identical(phi, zelk_selector_get_phi_mat(core)[1, , drop = FALSE], label = deparse(case))
    expect_identical(zelk_screening_get_selected_indices(h), which(phi[1, ] > 0.5))
    expect_identical(zelk_selector_get_selected_indices(h), which(phi[1, ] > 0.5))
    expect_identical(zelk_screening_get_estimated_fdr(h), 1 / length(which(phi[1, ] > 0.5)))
    expect_identical(list(zelk_selector_get_t_stop(h), zelk_selector_get_num_dummies(h),
                          zelk_selector_get_dummy_multiplier_l(h), zelk_selector_get_voting_threshold(h),
                          zelk_selector_get_r_mat(h), zelk_selector_get_fdp_hat_mat(h)),
                     list(1L, 30L, 1L, 0.5, matrix(as.numeric(length(which(phi[1, ] > 0.5)))), matrix(0)))
    expect_identical(zelk_selector_get_phi_prime(h), phi[1, ])
    expect_true(all(c(2L, 5L, 9L) %in% zelk_screening_get_selected_indices(h)))
  }

  # Two experiments: Phi is 0, 0.5 or 1, and 0.5 is not above one half.
  h <- run_screening(d, control = list(K = 2), seed = 3L)
  phi <- zelk_selector_get_phi_mat(h)[1, ]
  expect_true(any(phi == 0.5))
  expect_identical(zelk_screening_get_selected_indices(h), which(phi == 1))
})

test_that("a memory-mapped X gives the screening of the R matrix and is given back", {
  d <- screen_design(40, 20, seed = 2)
  path <- withr::local_tempfile(fileext = ".bin")
  convert_to_memory_mapped_matrix(d$X, path)
  file_matrix <- mmap_matrix_create(path, 40L, 20L, 1L)
  for (screen in list(list(), list(use_bootstrap_CI = TRUE, zelk_method = "ZELK_DA_EQUI"))) {
    in_memory <- run_screening(d, screen)
    mapped <- zelk_screening_mmap_create(file_matrix, d$y, screen, list(K = 10), 7L, FALSE)
    zelk_screening_select(mapped)
    a <- screening_outcome(mapped)
    b <- screening_outcome(in_memory)
    # The two routes normalise X equal only up to the last bits, and so the
    # coefficients and the estimate; the occurrences and selections are equal.
    for (field in c("rho", "beta", "dummies")) expect_equal(a[[field]], b[[field]], tolerance = 1e-12, label = field)
    a$rho <- b$rho <- a$beta <- b$beta <- a$dummies <- b$dummies <- NULL
    expect_identical(a, b)
    expect_identical(zelk_selector_get_phi_mat(mapped), zelk_selector_get_phi_mat(in_memory))
    expect_equal(mmap_matrix_to_r_matrix(file_matrix), d$X, tolerance = 1e-12)
  }
  expect_error(zelk_screening_mmap_create(unserialize(serialize(file_matrix, NULL)), d$y, list(), list(K = 10), 7L,
                                          FALSE), stale_handle("zelk_screening_mmap_create", "X"), fixed = TRUE)
})

test_that("over a coordinate-descent solver the screenings read what the least-angle solver gives", {
  # The bootstrap interval is built from the dummies' final coefficients: the
  # first dummy's step of a least-angle path ends at the next knot, where that
  # dummy has a coefficient of its own. A coordinate-descent path records the
  # step just below its knot instead, so it must hand the solution at the next
  # knot to the readers: the lasso pair then agrees in selection, level and
  # coefficients, the elastic-net pair (whose least-angle solver reports its
  # coefficients times 1 + lambda2) in selection and level.
  planted <- function(seed) {
    set.seed(seed)
    n <- 120; p <- 150
    X <- matrix(rnorm(n * p), n, p)
    list(X = X, y = drop(X[, c(18, 34, 51, 67, 84, 100, 117, 133)] %*% rep(2, 8)) + rnorm(n))
  }
  designs <- list(
    list(name = "eight planted, seed 1", data = planted(1)),
    list(name = "eight planted, seed 2", data = planted(2)),
    list(name = "AR(1) 0.5, three planted", data = screen_design(80, 60, seed = 3, rho = 0.5)),
    list(name = "five planted of 1", data = screen_design(100, 90, seed = 4, support = c(3, 20, 41, 60, 77),
                                                         amplitude = 1))
  )
  pairs <- list(list(cd = "TCDLASSO", exact = "TLASSO", coefficients = TRUE),
                list(cd = "TCDENET", exact = "TENET", coefficients = FALSE))
  screen <- list(use_bootstrap_CI = TRUE, R_boot = 300)
  close_to <- function(a, b) length(a) == length(b) && max(abs(a - b), 0) <= 1e-6 * max(abs(b), 0)
  for (design in designs) {
    for (pair in pairs) {
      label <- paste(design$name, pair$cd)
      outcome <- function(solver) {
        control <- list(K = 20, solver = solver)
        h <- run_screening(design$data, screen, control, seed = 4L)
        biobank <- zelk_biobank_screening_screen_phenotype(
          zelk_biobank_screening_1d_create(design$data$X + 0, design$data$y,
                                           list(lower_bound_FDR = 0, upper_bound_FDR = 1), screen, control, 4L,
                                           FALSE))
        c(screening_outcome(h), list(biobank = biobank))
      }
      cd <- outcome(pair$cd)
      exact <- outcome(pair$exact)
      expect_identical(cd$indices, exact$indices, label = label)
      expect_identical(cd$boot, exact$boot, label = label)
      expect_identical(cd$level, exact$level, label = label)
      expect_identical(cd$biobank[c("method_used", "selected_indices", "selected_indices_screen_bootstrap",
                                    "estimated_FDR_screen_bootstrap")],
                       exact$biobank[c("method_used", "selected_indices", "selected_indices_screen_bootstrap",
                                       "estimated_FDR_screen_bootstrap")], label = label)
      if (pair$coefficients) {
        expect_true(close_to(cd$dummies, exact$dummies), label = paste(label, "dummy coefficients"))
        expect_true(close_to(cd$beta, exact$beta), label = paste(label, "mean coefficients"))
      }
    }
  }
})

test_that("the adjustments' correlations equal their definitions on the centred unit-norm columns", {
  d <- screen_design(60, 12, seed = 3, rho = 0.6)
  Z <- scale(d$X, scale = FALSE)
  Z <- sweep(Z, 2, sqrt(colSums(Z^2)), "/")
  p <- ncol(Z)
  s2 <- rowSums(Z^2)
  ar1 <- abs(sum(ifelse(s2 > 1e-6, rowSums(Z[, -p] * Z[, -1]) / s2, 0))) / nrow(Z)
  C <- cor(d$X)
  equi <- mean(C[upper.tri(C)])
  blocks <- split(seq_len(p), rep(1:5, c(3, 3, 2, 2, 2)))
  block <- sum(vapply(blocks, function(b) mean(C[b, b][upper.tri(C[b, b])]) * length(b), numeric(1))) / p
  expected <- c(ZELK_DA_AR1 = ar1, ZELK_DA_EQUI = equi, ZELK_DA_BLOCK_EQUI = block)
  for (method in names(expected)) {
    h <- run_screening(d, list(zelk_method = method))
    expect_equal(zelk_screening_get_estimated_correlation(h), expected[[method]], tolerance = 1e-12, label = method)
  }
  expect_identical(zelk_screening_get_estimated_correlation(run_screening(d, list(zelk_method = "ZELK"))), 0)
})

test_that("the control list: defaults, every key and the refusals", {
  d <- screen_design(50, 20, seed = 4)
  defaults <- run_screening(d, list())
  expect_identical(screening_outcome(defaults), screening_outcome(run_screening(d, list(
    use_bootstrap_CI = FALSE, R_boot = 1000, ci_grid_step = 0.001, zelk_method = "ZELK"))))
  expect_identical(screening_outcome(defaults)[c("boot", "level", "rho")], list(boot = FALSE, level = 0, rho = 0))

  boot <- run_screening(d, list(use_bootstrap_CI = TRUE, ci_grid_step = 0.25))
  expect_true(zelk_screening_get_used_bootstrap(boot))
  expect_true(zelk_screening_get_confidence_level(boot) %in% c(0, 0.25, 0.5, 0.75, 1))
  expect_lte(length(zelk_screening_get_selected_indices(boot)), length(zelk_screening_get_selected_indices(defaults)))
  # No resamples: no interval, nothing outside it, at level 0.
  none <- run_screening(d, list(use_bootstrap_CI = TRUE, R_boot = 0))
  expect_identical(screening_outcome(none)[c("fdr", "boot", "level", "indices")],
                   list(fdr = 0, boot = TRUE, level = 0, indices = integer(0)))
  expect_identical(zelk_selector_get_r_mat(none), matrix(0))

  X <- d$X + 0
  X_before <- X + 0
  strategy_refusal <- function(word) {
    paste0("zelk_screening_create: control key \"lloop_strategy\" must be \"STANDARD\", \"SEEDED\", \"PERMUTATION\" ",
           "or \"PERMUTATION_SEEDED\" (HCONCAT / SKIPL describe L-loop growth, which screening does not have: it ",
           "runs a single pass at L = p, T = 1). Got: \"", word, "\".")
  }
  cases <- list(
    list(list(zelk_method = "zelk_da_ar1"), list(),
         paste("zelk_screening_create: screen_control key \"zelk_method\" must be \"ZELK\", \"ZELK_DA_AR1\",",
               "\"ZELK_DA_EQUI\" or \"ZELK_DA_BLOCK_EQUI\". Got: \"zelk_da_ar1\".")),
    list(list(zelk_method = c("ZELK", "ZELK")), list(),
         paste("zelk_screening_create: screen_control key \"zelk_method\" must be \"ZELK\", \"ZELK_DA_AR1\", \"ZELK_DA_EQUI\" or",
               "\"ZELK_DA_BLOCK_EQUI\". Got: a character vector of length 2.")),
    list(list(R_boot = -1), list(),
         "zelk_screening_create: screen_control key \"R_boot\" is a count and must be a whole number in [0, 2^64). Got: -1."),
    list(list(R_boot = NaN), list(),
         "zelk_screening_create: screen_control key \"R_boot\" is a count and must be a whole number in [0, 2^64). Got: NaN."),
    list(list(ci_grid_step = "a"), list(), "zelk_screening_create: screen_control key \"ci_grid_step\" must be a number in [1e-6, 1]. Got: a value of type character."),
    list(list(ci_grid_step = 0), list(), "zelk_screening_create: screen_control key \"ci_grid_step\" must be a number in [1e-6, 1]. Got: 0."),
    list(list(ci_grid_step = -0.1), list(), "zelk_screening_create: screen_control key \"ci_grid_step\" must be a number in [1e-6, 1]. Got: -0.1."),
    list(list(ci_grid_step = NaN), list(), "zelk_screening_create: screen_control key \"ci_grid_step\" must be a number in [1e-6, 1]. Got: NaN."),
    list(list(ci_grid_step = 1e-9), list(), "zelk_screening_create: screen_control key \"ci_grid_step\" must be a number in [1e-6, 1]. Got: 1e-9."),
    list(list(), list(lloop_strategy = "SKIPL"), strategy_refusal("SKIPL")),
    list(list(), list(lloop_strategy = "HCONCAT"), strategy_refusal("HCONCAT"))
  )
  for (case in cases) {
    h <- NULL
    err <- tryCatch(h <- zelk_screening_create(X, d$y, case[[1]], c(list(K = 10), case[[2]]), 1L, FALSE),
                    error = identity)
    expect_identical(conditionMessage(err), case[[3]], label = deparse(case[1:2]))
    expect_null(h)
    expect_equal(X, X_before, tolerance = 1e-12)
  }
  expect_error(zelk_screening_create(X, d$y, list(), list(solver = "TIKNET"), 1L, FALSE), "zelk_tikhonov_create")
  # The refusals left no claim on X behind.
  expect_no_error(zelk_selector_restore(zelk_selector_create(X, d$y, 0.1, list(K = 4), 1L, FALSE)))
})

test_that("the result getters: empty before a selection, 1-based indices and the estimated FDR", {
  d <- screen_design(60, 15, seed = 5, support = 4, amplitude = 3)
  h <- zelk_screening_create(d$X + 0, d$y, list(), list(K = 10), 2L, FALSE)
  expect_identical(screening_outcome(h), list(fdr = 0, boot = FALSE, level = 0, rho = 0, beta = matrix(0, 0, 1),
                                              dummies = matrix(0, 0, 1), indices = integer(0)))
  zelk_screening_select(h)
  # One strong predictor: it alone enters in most experiments.
  expect_identical(zelk_screening_get_selected_indices(h), 4L)
  expect_identical(zelk_screening_get_estimated_fdr(h), 1)
  beta <- zelk_screening_get_beta_mat(h)
  expect_identical(dim(beta), c(15L, 1L))
  expect_gt(beta[4, 1], 1)
  phi <- zelk_selector_get_phi_mat(h)[1, ]
  expect_true(all(beta[phi == 0, 1] == 0))
  dummies <- zelk_screening_get_dummy_betas(h)
  expect_identical(ncol(dummies), 1L)
  expect_gte(nrow(dummies), 10L)
  expect_true(all(abs(dummies) > 2^-52))

  many <- run_screening(screen_design(60, 30, seed = 6, support = c(3, 8, 14, 22), amplitude = 2))
  selected <- zelk_screening_get_selected_indices(many)
  expect_true(all(c(3L, 8L, 14L, 22L) %in% selected))
  expect_identical(zelk_screening_get_estimated_fdr(many), 1 / length(selected))
})

test_that("X is given back after a selection, a failed selection and collection; a second select is refused", {
  d <- screen_design(40, 10, seed = 7)
  X <- d$X + 0
  X_before <- X + 0
  h <- zelk_screening_create(X, d$y, list(), list(K = 6), 1L, FALSE)
  expect_false(isTRUE(all.equal(X, X_before)))
  zelk_screening_select(h)
  expect_equal(X, X_before, tolerance = 1e-12)
  X_after <- X + 0
  err <- expect_error(zelk_screening_select(h), paste("zelk_screening_select: an earlier select() already gave X back;",
                                                      "this selector can no longer run, construct a new one."),
                      fixed = TRUE)
  expect_identical(class(err)[1], "std::runtime_error")
  expect_identical(X, X_after)

  # A resample buffer beyond any address space is refused when the selector
  # is created, before X is touched.
  expect_error(zelk_screening_create(X, d$y, list(use_bootstrap_CI = TRUE, R_boot = 2^62), list(K = 6), 1L, FALSE),
               paste("zelk_screening_create: R_boot = 4611686018427387904 needs more than 2^64 bytes of bootstrap means",
                     "(R_boot doubles), more than the"), fixed = TRUE)
  expect_identical(X, X_after)

  h <- zelk_screening_create(X, d$y, list(), list(K = 6), 1L, FALSE)
  rm(h)
  invisible(gc())
  expect_equal(X, X_before, tolerance = 1e-12)
})

test_that("every screening routine refuses a null pointer and a handle of another class", {
  d <- screen_design(30, 6, seed = 8)
  h <- zelk_screening_create(d$X + 0, d$y, list(), list(K = 6), 1L, FALSE)
  restored <- unserialize(serialize(h, NULL))
  core <- zelk_selector_create(d$X + 0, d$y, 0.1, list(K = 6), 1L, FALSE)
  routines <- list(zelk_screening_select, zelk_screening_get_estimated_fdr, zelk_screening_get_used_bootstrap,
                   zelk_screening_get_confidence_level, zelk_screening_get_estimated_correlation,
                   zelk_screening_get_beta_mat, zelk_screening_get_dummy_betas, zelk_screening_get_selected_indices)
  for (routine in routines) {
    expect_error(routine(restored), stale_handle(), fixed = TRUE)
    expect_error(routine(core), wrong_handle("RZelkScreeningSelector", "RZelkSelector"), fixed = TRUE)
  }
  # The core routines read the screening handle itself.
  expect_identical(zelk_selector_get_k(h), 6L)
  expect_identical(zelk_selector_get_max_num_dummies(h), 1L)
  expect_identical(zelk_selector_get_tfdr(h), 0)
  zelk_selector_restore(h)
  zelk_selector_restore(core)
})
