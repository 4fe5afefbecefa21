# The biobank screening driver from R: each phenotype's two readings against
# screening selectors run alone, the fallback against a core selection run
# alone, the response matrix against one driver per column, the control lists,
# the result list, the refusals, and the caller's X after many screenings.

biobank_design <- function(n, p, q, seed, actives = 2) {
  set.seed(seed)
  X <- sweep(matrix(rnorm(n * p), n, p), 2, seq_len(p) %% 5, "+")
  # Column k: `actives` or one more planted predictors of its own, or noise alone.
  Y <- vapply(seq_len(q), function(k) {
    support <- ((2 * k + seq_len(actives + k %% 2)) %% p) + 1
    if (k %% 4 == 0) rnorm(n) else drop(X[, support] %*% rep(c(1.5, -1.5), length.out = length(support))) + rnorm(n)
  }, numeric(n))
  list(X = X, Y = matrix(Y, n, q))
}

result_names <- c("phenotype_index", "selected_indices", "estimated_FDR", "method_used",
                  "estimated_FDR_screen_ordinary", "estimated_FDR_screen_bootstrap",
                  "selected_indices_screen_ordinary", "selected_indices_screen_bootstrap", "used_fallback_zelk")

screen_alone <- function(X, y, screen, control, seed) {
  h <- zelk_screening_create(X + 0, y, screen, control, seed, FALSE)
  zelk_screening_select(h)
  list(fdr = zelk_screening_get_estimated_fdr(h), indices = zelk_screening_get_selected_indices(h))
}

# The decision written from its definition: the larger estimate in the window,
# the bootstrap one on a tie, else the fallback.
decided_method <- function(o, b, lower, upper) {
  b_in <- lower <= b && b <= upper
  o_in <- lower <= o && o <= upper
  if (b_in && (!o_in || o - b <= 1e-10)) "Screen-Zelk (bootstrap-CI)"
  else if (o_in) "Screen-Zelk (ordinary)"
  else "Zelk (fallback)"
}

test_that("a phenotype's readings are the screenings run alone, and a fallback is the core selection run alone", {
  d <- biobank_design(60, 25, 2, seed = 1)
  control <- list(K = 10, lloop_strategy = "SEEDED")
  screen <- list(R_boot = 500, use_bootstrap_CI = TRUE)
  for (k in 1:2) {
    y <- d$Y[, k]
    ordinary <- screen_alone(d$X, y, modifyList(screen, list(use_bootstrap_CI = FALSE)), control, 4L)
    bootstrap <- screen_alone(d$X, y, screen, control, 4L)
    core <- zelk_selector_create(d$X + 0, y, 0.2, control, 4L, FALSE)
    zelk_selector_select(core)

    accepted <- zelk_biobank_screening_screen_phenotype(
      zelk_biobank_screening_1d_create(d$X + 0, y, list(lower_bound_FDR = 0, upper_bound_FDR = 1), screen,
                                       control, 4L, FALSE))
    fallback <- zelk_biobank_screening_screen_phenotype(
      zelk_biobank_screening_1d_create(d$X + 0, y, list(lower_bound_FDR = 2, upper_bound_FDR = 3,
                                                        target_FDR_zelk = 0.2), screen, control, 4L, FALSE))
    for (r in list(accepted, fallback)) {
      expect_identical(r$estimated_FDR_screen_ordinary, ordinary$fdr)
      expect_identical(r$selected_indices_screen_ordinary, ordinary$indices)
      expect_identical(r$estimated_FDR_screen_bootstrap, bootstrap$fdr)
      expect_identical(r$selected_indices_screen_bootstrap, bootstrap$indices)
      expect_identical(r$phenotype_index, 1)
    }
    expect_identical(accepted$method_used, decided_method(ordinary$fdr, bootstrap$fdr, 0, 1))
    expect_false(accepted$used_fallback_zelk)
    expect_identical(fallback[c("selected_indices", "estimated_FDR", "method_used", "used_fallback_zelk")],
                     list(selected_indices = zelk_selector_get_selected_indices(core), estimated_FDR = 0.2,
                          method_used = "Zelk (fallback)", used_fallback_zelk = TRUE))
  }
  expect_gt(length(accepted$selected_indices_screen_ordinary), 0)
  expect_gt(length(fallback$selected_indices), 0)
})

test_that("a fallback whose dummies could not fit is refused only when a phenotype falls back", {
  d <- biobank_design(40, 20, 2, seed = 3)
  run <- function(window, multiplier) zelk_biobank_screening_screen_phenotypes(zelk_biobank_screening_2d_create(
    d$X + 0, d$Y, window, list(), list(K = 8, max_dummy_multiplier = multiplier), 5L, FALSE))
  # 40 x (2^31 - 1) x 20 doubles at the fallback's cap are beyond any memory;
  # a window that takes every estimate never needs the fallback.
  every <- list(lower_bound_FDR = 0, upper_bound_FDR = 1)
  expect_identical(run(every, .Machine$integer.max), run(every, 10))
  expect_error(run(list(lower_bound_FDR = 2, upper_bound_FDR = 3), .Machine$integer.max),
               "^zelk_biobank_screening_screen_phenotypes: max_dummy_multiplier = 2147483647 needs [0-9]+ bytes of dummies at its cap")
})

test_that("column i of Y gives the one-response driver's result on it, with phenotype_index i", {
  d <- biobank_design(50, 20, 4, seed = 2)
  lists <- list(list(), list(), list(K = 8))
  all <- zelk_biobank_screening_screen_phenotypes(
    do.call(zelk_biobank_screening_2d_create, c(list(d$X + 0, d$Y), lists, list(9L, FALSE))))
  expect_null(names(all))
  expect_length(all, 4)
  for (k in 1:4) {
    alone <- zelk_biobank_screening_screen_phenotype(
      do.call(zelk_biobank_screening_1d_create, c(list(d$X + 0, d$Y[, k]), lists, list(9L, FALSE))))
    alone$phenotype_index <- as.numeric(k)
    expect_identical(all[[k]], alone, label = paste("phenotype", k))
  }
})

test_that("empty lists give the default window, target and controls; the result list's names and types", {
  # Ten or eleven planted predictors: a screening that finds them has an
  # estimate inside the default window.
  d <- biobank_design(100, 40, 8, seed = 3, actives = 10)
  defaults <- zelk_biobank_screening_screen_phenotypes(
    zelk_biobank_screening_2d_create(d$X + 0, d$Y, list(), list(), list(), 5L, FALSE))
  explicit <- zelk_biobank_screening_screen_phenotypes(zelk_biobank_screening_2d_create(
    d$X + 0, d$Y, list(target_FDR_zelk = 0.1, lower_bound_FDR = 0.05, upper_bound_FDR = 0.15),
    list(use_bootstrap_CI = FALSE, R_boot = 1000, ci_grid_step = 0.001, zelk_method = "ZELK"),
    list(K = 20, solver = "KAVRA", lloop_strategy = "STANDARD"), 5L, FALSE))
  expect_identical(defaults, explicit)
  methods <- vapply(defaults, `[[`, "", "method_used")
  for (k in seq_along(defaults)) {
    r <- defaults[[k]]
    expect_identical(names(r), result_names)
    expect_identical(vapply(r, typeof, ""), setNames(c("double", "integer", "double", "character", "double",
                                                       "double", "integer", "integer", "logical"), result_names))
    expect_identical(r$phenotype_index, as.numeric(k))
    expect_identical(r$method_used, decided_method(r$estimated_FDR_screen_ordinary, r$estimated_FDR_screen_bootstrap,
                                                   0.05, 0.15))
    if (r$used_fallback_zelk) {
      expect_identical(r$estimated_FDR, 0.1)
    } else {
      chosen <- if (r$method_used == "Screen-Zelk (ordinary)") "ordinary" else "bootstrap"
      expect_identical(r$selected_indices, r[[paste0("selected_indices_screen_", chosen)]])
      expect_identical(r$estimated_FDR, r[[paste0("estimated_FDR_screen_", chosen)]])
    }
  }
  # The noise-only phenotypes fall back; the planted ones are decided by a screening.
  expect_true("Zelk (fallback)" %in% methods)
  expect_true(any(methods != "Zelk (fallback)"))
})

test_that("a Y without columns gives an empty list and the refusals reach R with their texts", {
  d <- biobank_design(40, 12, 2, seed = 4)
  X <- d$X + 0
  X_before <- X + 0
  expect_identical(zelk_biobank_screening_screen_phenotypes(
    zelk_biobank_screening_2d_create(X, matrix(0, 40, 0), list(), list(), list(K = 4), 1L, FALSE)), list())

  one <- zelk_biobank_screening_1d_create(X, d$Y[, 1], list(), list(), list(K = 4), 1L, FALSE)
  many <- zelk_biobank_screening_2d_create(X, d$Y, list(), list(), list(K = 4), 1L, FALSE)
  expect_error(zelk_biobank_screening_screen_phenotype(many),
               paste("zelk_biobank_screening_screen_phenotype: driver was made for a matrix of phenotypes (a",
                     "zelk_biobank_screening_2d_*create routine); screen it with zelk_biobank_screening_screen_phenotypes."),
               fixed = TRUE)
  expect_error(zelk_biobank_screening_screen_phenotypes(one),
               paste("zelk_biobank_screening_screen_phenotypes: driver was made for one phenotype (a",
                     "zelk_biobank_screening_1d_*create routine); screen it with zelk_biobank_screening_screen_phenotype."),
               fixed = TRUE)

  strategy <- paste("control key \"lloop_strategy\" must be \"STANDARD\", \"SEEDED\", \"PERMUTATION\" or",
                    "\"PERMUTATION_SEEDED\" (HCONCAT / SKIPL describe L-loop growth, which screening does not have: it",
                    "runs a single pass at L = p, T = 1). Got: ")
  path <- withr::local_tempfile(fileext = ".bin")
  convert_to_memory_mapped_matrix(X, path)
  file_matrix <- mmap_matrix_create(path, 40L, 12L, 1L)
  creates <- list(zelk_biobank_screening_1d_create = function(...) zelk_biobank_screening_1d_create(X, d$Y[, 1], ...),
                  zelk_biobank_screening_2d_create = function(...) zelk_biobank_screening_2d_create(X, d$Y, ...),
                  zelk_biobank_screening_1d_mmap_create =
                    function(...) zelk_biobank_screening_1d_mmap_create(file_matrix, d$Y[, 1], ...),
                  zelk_biobank_screening_2d_mmap_create =
                    function(...) zelk_biobank_screening_2d_mmap_create(file_matrix, d$Y, ...))
  cases <- list(
    list(list(), list(), list(lloop_strategy = "SKIPL"), paste0(strategy, "\"SKIPL\".")),
    list(list(), list(), list(lloop_strategy = "HCONCAT"), paste0(strategy, "\"HCONCAT\".")),
    list(list(), list(zelk_method = "zelk"), list(),
         "screen_control key \"zelk_method\" must be \"ZELK\", \"ZELK_DA_AR1\", \"ZELK_DA_EQUI\" or \"ZELK_DA_BLOCK_EQUI\". Got: \"zelk\"."),
    list(list(lower_bound_FDR = "a"), list(), list(), "biobank_control key \"lower_bound_FDR\" must be a number. Got: a value of type character."),
    list(list(target_FDR_zelk = c(0.1, 0.2)), list(), list(),
         "biobank_control key \"target_FDR_zelk\" must be a number. Got: a double vector of length 2.")
  )
  for (routine in names(creates)) {
    create <- creates[[routine]]
    for (case in cases) {
      h <- NULL
      err <- tryCatch(h <- create(case[[1]], case[[2]], case[[3]], 1L, FALSE), error = identity)
      expected <- paste0(routine, ": ", case[[4]])
      expect_identical(conditionMessage(err), expected, label = deparse(case[1:3]))
      expect_null(h)
    }
    expect_error(create(list(), list(), list(solver = "TIKNET"), 1L, FALSE), "zelk_tikhonov_create")
  }
  expect_error(zelk_biobank_screening_2d_create(X, d$Y[-1, ], list(), list(), list(K = 4), 1L, FALSE),
               "zelk_biobank_screening_2d_create: Y must have as many rows as X (n = 40). Got: 39.", fixed = TRUE)
  expect_error(zelk_biobank_screening_2d_create(X, d$Y[, 1], list(), list(), list(K = 4), 1L, FALSE), "matrix")
  expect_identical(X, X_before)

  screening <- zelk_screening_create(X, d$Y[, 1], list(), list(K = 4), 1L, FALSE)
  restored <- unserialize(serialize(one, NULL))
  for (routine in list(zelk_biobank_screening_screen_phenotype, zelk_biobank_screening_screen_phenotypes)) {
    expect_error(routine(restored), stale_handle(), fixed = TRUE)
    expect_error(routine(screening), wrong_handle("RZelkBiobankScreeningSelector", "RZelkScreeningSelector"),
                 fixed = TRUE)
  }
  zelk_selector_restore(screening)
  # The driver's handle is not a selector's.
  expect_error(zelk_selector_get_k(one),
               wrong_handle("RZelkSelector", "RZelkBiobankScreeningSelector", "zelk_selector_get_k"), fixed = TRUE)
})

test_that("X, in memory or mapped, keeps its values over many screenings and after a failing phenotype", {
  d <- biobank_design(40, 15, 20, seed = 5)
  X <- d$X + 0
  path <- withr::local_tempfile(fileext = ".bin")
  convert_to_memory_mapped_matrix(d$X, path)
  file_matrix <- mmap_matrix_create(path, 40L, 15L, 1L)
  lists <- list(list(), list(use_bootstrap_CI = TRUE), list(K = 4))
  in_memory <- zelk_biobank_screening_2d_create(X, d$Y, lists[[1]], lists[[2]], lists[[3]], 3L, FALSE)
  expect_identical(X, d$X)  # not scaled until a screening runs
  mapped <- zelk_biobank_screening_2d_mmap_create(file_matrix, d$Y, lists[[1]], lists[[2]], lists[[3]], 3L, FALSE)
  a <- zelk_biobank_screening_screen_phenotypes(in_memory)
  b <- zelk_biobank_screening_screen_phenotypes(mapped)
  expect_length(a, 20)
  expect_equal(X, d$X, tolerance = 1e-12)
  expect_equal(mmap_matrix_to_r_matrix(file_matrix), d$X, tolerance = 1e-12)
  # The two routes normalise X equal up to the last bits; the selections agree.
  strip <- function(results) lapply(results, function(r) r[c("selected_indices", "selected_indices_screen_ordinary",
                                                             "method_used")])
  expect_identical(strip(a), strip(b))

  # A phenotype that would be refused after earlier ones were screened is
  # refused when the driver is built, before X changes.
  Y <- d$Y
  Y[7, 3] <- NA
  nan_in_y <- "Y[7, 3] is NA; Y must hold finite numbers only: clean or impute column 3 first."
  X_before <- X + 0
  expect_error(zelk_biobank_screening_2d_create(X, Y, lists[[1]], lists[[2]], lists[[3]], 3L, FALSE), nan_in_y,
               fixed = TRUE)
  expect_identical(X, X_before)
  file_before <- mmap_matrix_to_r_matrix(file_matrix)
  expect_error(zelk_biobank_screening_2d_mmap_create(file_matrix, Y, lists[[1]], lists[[2]], lists[[3]], 3L, FALSE),
               nan_in_y, fixed = TRUE)
  expect_identical(mmap_matrix_to_r_matrix(file_matrix), file_before)
  # Nothing kept a claim on X: a selector may take it.
  expect_no_error(zelk_selector_restore(zelk_selector_create(X, d$Y[, 1], 0.1, list(K = 4), 1L, FALSE)))
})
