# The core selector from R: the life of a handle (create, select, restore,
# collection), what happens to the caller's X on the way, and what every getter
# returns before and after a selection, checked against the selection's own
# statistics recomputed in R.
claim_message <- paste(
  "zelk_selector_create: the input matrix X is already held by another live Zelk selector or T-solver, which preprocesses X",
  "in place. Constructing a second one on the same matrix would corrupt both. Give each its own copy of X, restore()",
  "the solver first, or run them one at a time (construct, select, then rm() the object and call gc() before creating",
  "the next: R releases it only when it collects it)."
)
restore_message <- paste("zelk_selector_select: restore() gave X back before select() ran; this selector can no",
                         "longer run, construct a new one.")

# n x p standard-normal design whose response carries the columns `support`
# with coefficient `amplitude` and unit noise.
planted <- function(n, p, support, seed, amplitude = 3) {
  set.seed(seed)
  X <- matrix(rnorm(n * p), n, p)
  y <- drop(X[, support, drop = FALSE] %*% rep(amplitude, length(support))) + rnorm(n)
  list(X = X, y = y)
}

getters <- function(h) {
  list(voting_threshold = zelk_selector_get_voting_threshold(h), t_stop = zelk_selector_get_t_stop(h),
       dummy_multiplier_l = zelk_selector_get_dummy_multiplier_l(h), num_dummies = zelk_selector_get_num_dummies(h),
       voting_grid = zelk_selector_get_voting_grid(h), phi_prime = zelk_selector_get_phi_prime(h),
       x_means = zelk_selector_get_x_means(h), x_l2_norms = zelk_selector_get_x_l2_norms(h),
       y_mean = zelk_selector_get_y_mean(h), tfdr = zelk_selector_get_tfdr(h), k = zelk_selector_get_k(h),
       max_num_dummies = zelk_selector_get_max_num_dummies(h), max_t_stop = zelk_selector_get_max_t_stop(h),
       stagnation_check = zelk_selector_get_stagnation_check(h), num_selected = zelk_selector_get_num_selected(h),
       r_mat = zelk_selector_get_r_mat(h), fdp_hat_mat = zelk_selector_get_fdp_hat_mat(h),
       phi_mat = zelk_selector_get_phi_mat(h), selected_var = zelk_selector_get_selected_var(h),
       selected_indices = zelk_selector_get_selected_indices(h))
}

test_that("a fresh selector reports its settings and an empty outcome", {
  d <- planted(20, 6, 1, seed = 1)
  means <- colMeans(d$X)
  norms <- sqrt(colSums(sweep(d$X, 2, means)^2))
  h <- zelk_selector_create(d$X, d$y, 0.1, list(K = 6, max_dummy_multiplier = 3, use_max_T_stop = FALSE), 5L, FALSE)
  on.exit(zelk_selector_restore(h))
  expect_identical(getters(h)[c("voting_threshold", "t_stop", "dummy_multiplier_l", "num_dummies", "voting_grid",
                                "phi_prime", "num_selected", "r_mat", "fdp_hat_mat", "phi_mat", "selected_var",
                                "selected_indices")],
                   list(voting_threshold = 0, t_stop = 0L, dummy_multiplier_l = 0L, num_dummies = 0L,
                        voting_grid = numeric(0), phi_prime = numeric(0), num_selected = 0L,
                        r_mat = matrix(0, 0, 0), fdp_hat_mat = matrix(0, 0, 0), phi_mat = matrix(0, 0, 0),
                        selected_var = logical(0), selected_indices = integer(0)))
  expect_equal(getters(h)[c("x_means", "x_l2_norms", "y_mean", "tfdr", "k", "max_num_dummies", "max_t_stop",
                            "stagnation_check")],
               list(x_means = means, x_l2_norms = norms, y_mean = mean(d$y), tfdr = 0.1,
                    k = 6L, max_num_dummies = 3L, max_t_stop = FALSE, stagnation_check = FALSE))
})

test_that("a selection normalises X in place, gives it back, and its outcome reads consistently", {
  K <- 10L
  d <- planted(60, 30, c(1, 5, 9), seed = 2)
  X <- d$X
  X_before <- X + 0
  h <- zelk_selector_create(X, d$y, 0.1, list(K = K), 3L, FALSE)

  # Between create and the end of select() R's matrix holds the normalised
  # values: centred columns of unit Euclidean norm.
  expect_equal(colMeans(X), rep(0, 30))
  expect_equal(sqrt(colSums(X^2)), rep(1, 30))
  expect_equal(X, sweep(sweep(X_before, 2, colMeans(X_before)), 2, zelk_selector_get_x_l2_norms(h), "/"))

  expect_null(zelk_selector_select(h))
  expect_equal(X, X_before, tolerance = 1e-12)

  g <- getters(h)
  grid <- c((K + 2 * seq(0, K / 2 - 1)) / (2 * K), 1 - 2^-52)
  expect_equal(g$voting_grid, grid)
  expect_true(g$t_stop >= 1L)
  expect_identical(dim(g$phi_mat), c(g$t_stop, 30L))
  expect_identical(dim(g$fdp_hat_mat), c(g$t_stop, length(grid)))
  expect_identical(ncol(g$r_mat), length(grid))
  expect_identical(g$num_dummies, g$dummy_multiplier_l * 30L)
  expect_length(g$phi_prime, 30)
  expect_true(all(g$phi_mat * K == round(g$phi_mat * K)) && all(g$phi_mat >= 0 & g$phi_mat <= 1))

  # The counts above each level, recomputed from the relative occurrences.
  searched <- seq_len(nrow(g$r_mat))
  expect_identical(g$r_mat, outer(searched, seq_along(grid), Vectorize(function(t, v) sum(g$phi_mat[t, ] > grid[v]))) + 0)

  # The chosen cell: the largest count whose estimate meets the target, ties to
  # the higher level and then the later T-step; the selection is the
  # predictors above that level at that T-step.
  cells <- which(g$fdp_hat_mat[searched, , drop = FALSE] <= 0.1, arr.ind = TRUE)
  best <- max(g$r_mat[cells])
  chosen <- cells[g$r_mat[cells] == best, , drop = FALSE]
  chosen <- chosen[order(chosen[, 2], chosen[, 1], decreasing = TRUE)[1], ]
  expect_identical(g$voting_threshold, g$voting_grid[chosen[2]])
  expect_identical(g$selected_var, g$phi_mat[chosen[1], ] > g$voting_grid[chosen[2]])
  expect_identical(g$selected_indices, which(g$selected_var))
  expect_identical(g$num_selected, length(g$selected_indices))
  expect_identical(g$num_selected, as.integer(best))
  expect_true(all(c(1L, 5L, 9L) %in% g$selected_indices))

  # The settings and the normalisation statistics are those of the start.
  Xc <- sweep(X_before, 2, colMeans(X_before))
  expect_equal(g[c("x_means", "x_l2_norms", "y_mean", "tfdr", "k")],
               list(x_means = colMeans(X_before), x_l2_norms = sqrt(colSums(Xc^2)), y_mean = mean(d$y),
                    tfdr = 0.1, k = K))
})

test_that("selected indices are 1-based, and an empty selection has its empty shapes", {
  d <- planted(40, 12, 1, seed = 4, amplitude = 5)
  h <- zelk_selector_create(d$X, d$y, 0.1, list(K = 8), 9L, FALSE)
  zelk_selector_select(h)
  expect_identical(zelk_selector_get_selected_indices(h), 1L)
  expect_identical(zelk_selector_get_selected_var(h), c(TRUE, rep(FALSE, 11)))

  set.seed(5)
  noise <- rnorm(40)
  h <- zelk_selector_create(d$X, noise, 0, list(K = 8), 9L, FALSE)
  zelk_selector_select(h)
  expect_identical(zelk_selector_get_selected_indices(h), integer(0))
  expect_identical(zelk_selector_get_num_selected(h), 0L)
  expect_identical(zelk_selector_get_selected_var(h), rep(FALSE, 12))
})

test_that("an integer X is selected on a double copy and the caller's matrix never changes", {
  set.seed(6)
  Xi <- matrix(sample(-9:9, 50 * 15, replace = TRUE), 50, 15)
  y <- 2 * Xi[, 3] - 2 * Xi[, 7] + rnorm(50, sd = 2)
  Xi_before <- Xi + 0L
  Xd <- Xi_before + 0

  h_int <- zelk_selector_create(Xi, y, 0.1, list(K = 8), 1L, FALSE)
  expect_identical(Xi, Xi_before)
  zelk_selector_select(h_int)
  expect_identical(Xi, Xi_before)
  expect_identical(storage.mode(Xi), "integer")

  h_dbl <- zelk_selector_create(Xd, y, 0.1, list(K = 8), 1L, FALSE)
  zelk_selector_select(h_dbl)
  expect_identical(getters(h_int), getters(h_dbl))
})

test_that("a second selector on a held X is refused until the first gives X back", {
  d <- planted(30, 8, 2, seed = 7)
  X <- d$X
  X_before <- X + 0
  first <- zelk_selector_create(X, d$y, 0.1, list(K = 4), 1L, FALSE)
  X_normalised <- X + 0
  err <- expect_error(zelk_selector_create(X, d$y, 0.1, list(K = 4), 1L, FALSE), claim_message, fixed = TRUE)
  expect_identical(class(err)[1], "std::runtime_error")
  expect_identical(X, X_normalised)

  zelk_selector_select(first)
  expect_equal(X, X_before, tolerance = 1e-12)
  second <- zelk_selector_create(X, d$y, 0.1, list(K = 4), 1L, FALSE)
  zelk_selector_restore(second)
  third <- zelk_selector_create(X, d$y, 0.1, list(K = 4), 1L, FALSE)
  zelk_selector_restore(third)
  expect_equal(X, X_before, tolerance = 1e-12)
})

test_that("restore gives X back once, after which select is refused; after a selection it changes nothing", {
  d <- planted(30, 8, 2, seed = 8)
  X <- d$X
  X_before <- X + 0
  h <- zelk_selector_create(X, d$y, 0.1, list(K = 4), 1L, FALSE)
  expect_null(zelk_selector_restore(h))
  expect_equal(X, X_before, tolerance = 1e-12)
  expect_null(zelk_selector_restore(h))
  err <- expect_error(zelk_selector_select(h), restore_message, fixed = TRUE)
  expect_identical(class(err)[1], "std::runtime_error")
  expect_identical(zelk_selector_get_t_stop(h), 0L)

  h <- zelk_selector_create(X, d$y, 0.1, list(K = 4), 1L, FALSE)
  zelk_selector_select(h)
  after_select <- getters(h)
  X_after <- X + 0
  expect_null(zelk_selector_restore(h))
  expect_identical(getters(h), after_select)
  expect_identical(X, X_after)
})

test_that("collecting a handle gives X back, whether or not it ran", {
  d <- planted(30, 8, 2, seed = 9)
  X <- d$X
  X_before <- X + 0
  h <- zelk_selector_create(X, d$y, 0.1, list(K = 4), 1L, FALSE)
  expect_false(isTRUE(all.equal(X, X_before)))
  rm(h)
  invisible(gc())
  expect_equal(X, X_before, tolerance = 1e-12)

  h <- zelk_selector_create(X, d$y, 0.1, list(K = 4), 1L, FALSE)
  zelk_selector_select(h)
  rm(h)
  invisible(gc())
  expect_equal(X, X_before, tolerance = 1e-12)
  # The claim went with the handle.
  zelk_selector_restore(zelk_selector_create(X, d$y, 0.1, list(K = 4), 1L, FALSE))
})

test_that("bad handles and bad data are refused with their messages", {
  d <- planted(12, 4, 1, seed = 10)
  h <- zelk_selector_create(d$X, d$y, 0.1, list(K = 4), 1L, FALSE)
  on.exit(zelk_selector_restore(h))
  restored <- unserialize(serialize(h, NULL))
  file_handle <- mmap_matrix_create(withr::local_tempfile(), 2L, 2L, 1L)
  routines <- c("zelk_selector_select", "zelk_selector_restore", "zelk_selector_get_k", "zelk_selector_get_phi_mat",
                "zelk_selector_get_selected_indices", "zelk_selector_get_x_means")
  for (name in routines) {
    routine <- get(name)
    err <- expect_error(routine(restored), stale_handle(name), fixed = TRUE)
    expect_identical(class(err)[1], "Rcpp::exception")
    err <- expect_error(routine(file_handle), wrong_handle("RZelkSelector", "MemoryMappedMatrix", name), fixed = TRUE)
    expect_identical(class(err)[1], "std::invalid_argument")
    expect_error(routine(1), paste0(name, ": handle must be a selector handle (zelk_selector_create or ",
                                    "zelk_selector_mmap_create). Got: a value of type double."), fixed = TRUE)
  }

  cases <- list(
    list(call = quote(zelk_selector_create(as.vector(d$X), d$y, 0.1, list(), 1L, FALSE)),
         message = paste("zelk_selector_create: X must be a numeric matrix. Got: a double vector without dimensions;",
                         "give matrix(X, nrow = 1) for one row, or matrix(X, ncol = 1) for one column."),
         class = "std::invalid_argument"),
    list(call = quote(zelk_selector_create(d$X + 0, d$y[1:3], 0.1, list(), 1L, FALSE)),
         message = "zelk_selector_create: y must have one entry per row of X (n = 12). Got: 3.",
         class = "std::invalid_argument"),
    list(call = quote(zelk_selector_create(d$X + 0, d$y, 1.5, list(), 1L, FALSE)),
         message = "zelk_selector_create: tFDR must be a number in [0, 1]. Got: 1.5.", class = "std::invalid_argument"),
    # The control list is converted before the handle and the data; tFDR,
    # read with the other numbers, before the list.
    list(call = quote(zelk_selector_create(d$X + 0, d$y, 1.5, list(solver = "x"), 1L, FALSE)),
         message = "zelk_selector_create: tFDR must be a number in [0, 1]. Got: 1.5.", class = "std::invalid_argument"),
    list(call = quote(zelk_selector_create(d$X + 0, d$y, 0.1, list(solver = "x"), 1L, FALSE)),
         message = paste("zelk_selector_create: control key \"solver\" must be \"KAVRA\", \"TLASSO\", \"TENET\",",
                         "\"TENET_AUG\", \"TIENET\", \"TIENET_AUG\", \"TIKNET\", \"TSTEPWISE\", \"TSTAGEWISE\", \"TCDLASSO\",",
                         "\"TCDENET\", \"TCDIENET\", \"TCDTIKNET\", \"TOMP\", \"TGP\", \"TACGP\", \"TMP\", \"TNCGMP\",",
                         "\"TOOLS\" or \"TAFS\". Got: \"x\"."),
         class = "std::invalid_argument")
  )
  for (case in cases) {
    err <- tryCatch(eval(case$call), error = identity)
    expect_identical(conditionMessage(err), case$message, label = deparse(case$call))
    expect_identical(class(err)[1], case$class, label = deparse(case$call))
  }
})
