# Results that came out wrong for a first-time user: each case runs in a child R
# process, which saves what it found in result.rds. A refused call must give
# its sentence and leave the caller's objects and files as they were; a mended
# result must equal the same quantity computed here in R from its definition.

# Shared by every child: the message of a refused call ("no error" if none).
child_helpers <- c(
  "refusal <- function(expr) tryCatch({ force(expr); 'no error' }, error = function(e) conditionMessage(e))",
  "bytes <- function(path) readBin(path, 'raw', n = file.size(path))"
)

# The AR(1) window of the screening: predictor j is compared with the
# predictors at most w positions away, w = max(1, ceil(ln 0.02 / ln |rho|))
# with |rho| clamped to [0.001, 0.999]; Delta_j = 2 - the smallest gap to one
# of them, 2 without one or above a gap of 1.5. With p = 12 and w = 6 the end
# predictors' windows miss the other end, where the second strong predictor
# sits.
screening_case <- c(
  "set.seed(7); n <- 60; p <- 12",
  "X <- matrix(0, n, p); X[, 1] <- rnorm(n)",
  "for (j in 2:p) X[, j] <- 0.6 * X[, j - 1] + 0.8 * rnorm(n)",
  "y <- drop(X[, c(1, p)] %*% c(1.2, -1.2)) + rnorm(n)",
  "screen <- function(method) {",
  "  h <- zelk_screening_create(X + 0, y, method, list(K = 6), 7L, FALSE); zelk_screening_select(h); h",
  "}",
  "phi <- zelk_selector_get_phi_mat(screen(list()))[1, ]",
  "h <- screen(list(zelk_method = 'ZELK_DA_AR1'))",
  "rho <- zelk_screening_get_estimated_correlation(h)",
  "w <- max(1, ceiling(log(0.02) / log(min(max(abs(rho), 0.001), 0.999))))",
  "delta <- vapply(seq_len(p), function(j) {",
  "  m <- min(2, abs(phi[j] - phi[setdiff(max(1, j - w):min(p, j + w), j)]))",
  "  if (m > 1.5) 2 else 2 - m",
  "}, 0)",
  "result <- list(window = w, adjusted = identical(zelk_selector_get_phi_mat(h)[1, ], phi / delta),",
  "               selected = zelk_screening_get_selected_indices(h), expected = which(phi / delta > 0.5))"
)

# A TIENETAug state saved over (X, D, y) and loaded into a handle over
# (3 X + 1, D, y): TIENET refuses the same load; so must TIENETAug, leaving
# the handle's solver and the file as they were. The same data in another
# handle still load and continue the saved path.
tienetaug_case <- c(
  "set.seed(3); n <- 30; p <- 6",
  "X <- matrix(rnorm(n * p), n, p); D <- matrix(rnorm(n * p), n, p)",
  "y <- drop(X[, 1:2] %*% c(2, -1)) + rnorm(n); g <- rep(1:3, each = 2); opts <- list(lambda2 = 0.5)",
  "saved <- tsolver_tienet_aug_create(X, D, y, g, opts); tsolver_execute_step(saved, 3L, TRUE)",
  "file <- file.path(tmp, 'state.bin'); tsolver_save(saved, file); file_bytes <- bytes(file)",
  "state <- function(h) list(tsolver_get_num_steps(h), tsolver_get_beta_path(h), tsolver_get_actions(h),",
  "                          tsolver_get_intercept(h, -1L), tsolver_get_residuals(h))",
  "X2 <- 3 * X + 1; X20 <- X2 + 0",
  "other <- tsolver_tienet_aug_create(X2, D, y, g, opts); tsolver_execute_step(other, 2L, TRUE)",
  "before <- state(other)",
  "message <- refusal(tsolver_load(other, file))",
  "kept <- identical(state(other), before) && identical(bytes(file), file_bytes) && identical(X2, X20)",
  "tsolver_execute_step(other, 3L, TRUE)",
  "twin <- tsolver_tienet_aug_create(X2 + 0, D, y, g, opts)",
  "for (T in 2:3) tsolver_execute_step(twin, T, TRUE)",
  "same <- tsolver_tienet_aug_create(X + 0, D + 0, y + 0, g, opts)",
  "tienet <- tsolver_tienet_create(X + 0, D + 0, y, g, opts); tsolver_execute_step(tienet, 3L, TRUE)",
  "tienet_file <- file.path(tmp, 'tienet.bin'); tsolver_save(tienet, tienet_file)",
  "result <- list(message = message, kept = kept, still_steps = identical(state(other), state(twin)),",
  "               same_data_loads = refusal(tsolver_load(same, file)),",
  "               same_state = identical(state(same), state(saved)),",
  "               tienet = refusal(tsolver_load(tsolver_tienet_create(X2 + 0, D + 0, y, g, opts), tienet_file)))"
)

# Gradient pursuits whose path ends in a failed line search. The closed-form
# one: e_1 takes the whole first step (correlation 1 against 1e-12), then the
# residual 1e-6 e_2 lies along the column 1e-6 e_2 and the step along it would
# be 1e12. One entry per step: list(1) and beta (1, 0).
tgp_case <- c(
  "X <- cbind(c(1, 0, 0), c(0, 1e-6, 0)); D <- matrix(0, 3, 0); y <- c(1, 1e-6, 0)",
  "h <- tsolver_tgp_create(X, D, y, list(normalize = FALSE, intercept = FALSE, tol = 1e-40))",
  "tsolver_execute_step(h, 0L, FALSE)",
  "result <- list(actions = tsolver_get_actions(h), steps = tsolver_get_num_steps(h),",
  "               beta = tsolver_get_beta(h, -1L), warnings = tsolver_get_warnings(h))"
)

# The conjugate pursuit on a random design ends when its projected direction
# vanishes. Every entry must be the columns of largest |correlation| with the
# residual of the step before, which R recomputes from the recorded path on
# the centred unit-norm columns the solver works on; and there is one entry
# per step.
tacgp_case <- c(
  "set.seed(2); n <- 20; p <- 8",
  "X <- matrix(rnorm(n * p), n, p); D <- matrix(rnorm(n * p), n, p)",
  "y <- drop(X[, 1:3] %*% c(2, -1, 1)) + 0.1 * rnorm(n)",
  "h <- tsolver_tacgp_create(X + 0, D + 0, y, list())",
  "tsolver_execute_step(h, 0L, FALSE)",
  "steps <- tsolver_get_num_steps(h); actions <- tsolver_get_actions(h); path <- tsolver_get_beta_path(h)",
  "Z <- scale(cbind(X, D), scale = FALSE); Z <- sweep(Z, 2, sqrt(colSums(Z^2)), '/')",
  "units <- sqrt(colSums(scale(cbind(X, D), scale = FALSE)^2))",
  "chosen <- vapply(seq_len(min(steps, length(actions))), function(s) {",
  "  r <- (y - mean(y)) - Z %*% (path[, s] * units)",
  "  identical(actions[[s]][1], which.max(abs(drop(crossprod(Z, r)))))",
  "}, TRUE)",
  "result <- list(entries = length(actions), steps = steps, warnings = tsolver_get_warnings(h),",
  "               chosen = all(chosen), path_steps = ncol(path) - 1L)"
)

# enet_fit_grid on data with NA, NaN or Inf: enet_fit refuses such data; the
# grid fit must too, and keep the model's previous fit and the caller's data.
enet_case <- function(target, value) c(
  "set.seed(5); X <- matrix(rnorm(40 * 5), 40); y <- drop(X %*% c(1, 0, -1, 0, 2)) + rnorm(40)",
  "m <- enet_create(FALSE, 1L)",
  "enet_fit_grid(m, X, y, c(0.5, 0.1), 0.5, TRUE, TRUE, TRUE, 1000L, 1e-7)",
  "fit <- function(m) list(enet_get_coef(m), enet_get_intercepts(m), enet_get_lambdas(m), enet_converged(m))",
  "before <- fit(m)",
  sprintf("%s[3] <- %s", target, value),
  "X0 <- X + 0; y0 <- y + 0",
  "result <- list(generated = refusal(enet_fit(m, X, y, 0.5, 10L, -1, TRUE, TRUE, TRUE, 1000L, 1e-7)),",
  "               message = refusal(enet_fit_grid(m, X, y, c(0.5, 0.1), 0.5, TRUE, TRUE, TRUE, 1000L, 1e-7)),",
  "               kept = identical(fit(m), before) && identical(X, X0) && identical(y, y0))"
)

# The refusals of both fits, naming the entry that the case set.
non_finite_sentences <- function(entry, value) {
  argument <- sub("\\[.*", "", entry)
  sentence <- function(routine) {
    sprintf("%s: %s is %s; %s must hold finite numbers only.", routine, entry, value, argument)
  }
  list(generated = sentence("enet_fit"), message = sentence("enet_fit_grid"), kept = TRUE)
}

data_match <- paste0("^tsolver_load: cannot load '.*': the saved state was not made from the data this solver ",
                     "preprocessed: ",
                     "column [1-9][0-9]* of \\[X \\| D\\] has preprocessed entry .* in row [1-9][0-9]* ",
                     "in the file but .* in the data; load it into a solver created over the data ",
                     "it was saved from\\.$")

# Each case: its child's code and what its result must hold; a function
# entry is a check of that field, any other value is the field's value.
cases <- list(
  list(what = "DA-AR1 screening compares the end predictors only within their window", code = screening_case,
       expect = list(window = 6, adjusted = TRUE, selected = c(1L, 12L),
                     expected = function(v, r) identical(v, r$selected))),
  list(what = "a TIENETAug state is not loaded over other data of the same shape", code = tienetaug_case,
       expect = list(message = function(v, r) grepl(data_match, v), kept = TRUE, still_steps = TRUE,
                     same_data_loads = "no error", same_state = TRUE,
                     tienet = function(v, r) grepl("^tsolver_load: cannot load '.*': the saved state was not made from",
                                                   v))),
  list(what = "TGP keeps one action entry per step when the line search ends the path", code = tgp_case,
       expect = list(actions = list(1L), steps = 1L, beta = c(1, 0),
                     warnings = "Computed step size is huge; terminating path.")),
  list(what = "TACGP keeps one action entry per step when the line search ends the path", code = tacgp_case,
       expect = list(entries = function(v, r) v == r$steps && v == r$path_steps, chosen = TRUE,
                     warnings = "||p^{n}||^2 ~0; numerical issue.")),
  list(what = "enet_fit_grid refuses NA in X", code = enet_case("X", "NA"),
       expect = non_finite_sentences("X[3, 1]", "NA")),
  list(what = "enet_fit_grid refuses NaN in y", code = enet_case("y", "NaN"),
       expect = non_finite_sentences("y[3]", "NaN")),
  list(what = "enet_fit_grid refuses Inf in X", code = enet_case("X", "Inf"),
       expect = non_finite_sentences("X[3, 1]", "Inf"))
)

test_that("each result a new user met is mended, in a child R process", {
  for (case in cases) {
    tmpdir <- withr::local_tempdir()
    child <- run_child_r(c(child_helpers, case$code, "saveRDS(result, file.path(tmp, 'result.rds'))"), tmpdir)
    expect_identical(child$status, 0L, label = paste(case$what, "exit status"))
    saved <- file.path(tmpdir, "result.rds")
    if (!file.exists(saved)) {
      fail(paste(c(case$what, "left no result:", child$output), collapse = "\n"))
      next
    }
    result <- readRDS(saved)
    for (field in names(case$expect)) {
      wanted <- case$expect[[field]]
      label <- paste(case$what, field, sep = ": ")
      if (is.function(wanted)) {
        expect_true(isTRUE(wanted(result[[field]], result)), label = paste(label, deparse(result[[field]])))
      } else {
        expect_identical(result[[field]], wanted, label = label)
      }
    }
  }
})
