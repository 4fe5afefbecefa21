# The coordinate-descent lasso's drivers as a new user meets them, each case in
# a child R process: the full-path grid on a design whose plain sweeps stall
# near a saturated support, the legacy localisation under a small sweep
# budget (by option and after a fall-back from the certified driver), and the
# legacy localisation asked for more dummies than there are. Every recorded
# step is checked in R from its coefficients: its KKT violation relative to
# its level, on the columns the solver was given as they are.

# Centred unit-norm Gaussian columns, the first five real ones informative;
# the relative KKT violation of b at level lambda; what a child reports of a
# solver's path.
cd_child_prelude <- c(
  "design <- function(n, p, d, seed) {",
  "  set.seed(seed)",
  "  Z <- matrix(rnorm(n * (p + d)), n, p + d)",
  "  Z <- sweep(Z, 2, colMeans(Z))",
  "  Z <- sweep(Z, 2, sqrt(colSums(Z^2)), `/`)",
  "  y <- drop(Z[, 1:5] %*% (5:1)) + 0.5 * rnorm(n)",
  "  list(X = Z[, seq_len(p)], D = Z[, p + seq_len(d)], y = y - mean(y), Z = Z)",
  "}",
  "relative_kkt <- function(Z, y, b, lambda) {",
  "  score <- drop(crossprod(Z, y - Z %*% b))",
  "  on <- b != 0",
  "  max(0, abs(score[on] - lambda * sign(b[on])), abs(score[!on]) - lambda) / lambda",
  "}",
  "as_given <- list(normalize = FALSE, intercept = FALSE, precentered = TRUE)",
  "# One line per fact, each behind its tag (prefix + name).",
  "report <- function(h, dz, prefix = '') {",
  "  lambda <- tsolver_cd_get_lambda(h)",
  "  betas <- lapply(seq_along(lambda), function(s) tsolver_get_beta(h, s))",
  "  kkt <- mapply(function(b, l) relative_kkt(dz$Z, dz$y, b, l), betas, lambda)",
  "  dummies <- vapply(betas, function(b) paste(which(b[-seq_len(ncol(dz$X))] != 0), collapse = ','), '')",
  "  say <- function(tag, format, values) writeLines(sprintf(paste0(prefix, tag, ' ', format), values))",
  "  say('STEPS', '%d', length(lambda))",
  "  say('KKT', '%.17g', max(c(0, kkt)))",
  "  say('LAMBDA', '%.17g', lambda)",
  "  say('DUMMIES', '%s', dummies)",
  "  say('WARNING', '%s', tsolver_get_warnings(h))",
  "  say('DEGRADED', '%s', tsolver_cd_is_certified_degraded(h))",
  "}"
)

# The values a child printed after a tag, as numbers or as text.
tagged <- function(output, tag, numeric = TRUE) {
  values <- sub(paste0("^", tag, " "), "", grep(paste0("^", tag, " "), output, value = TRUE))
  if (numeric) as.numeric(values) else values
}

# The number of active dummies of every step.
dummy_counts <- function(output, prefix = "") {
  lengths(strsplit(tagged(output, paste0(prefix, "DUMMIES"), numeric = FALSE), ","))
}

cd_cases <- list(
  list(
    name = "the default full grid of the lasso records all 100 levels, each a solution",
    code = c(
      "dz <- design(60, 30, 30, 1)",
      "h <- tsolver_tcdlasso_create(dz$X + 0, dz$D + 0, dz$y, as_given)",
      "tsolver_execute_step(h, 0L, FALSE)",
      "writeLines(sprintf('LAMBDA_MAX %.17g', max(abs(crossprod(dz$Z, dz$y)))))",
      "report(h, dz)"
    ),
    check = function(out) {
      expect_identical(tagged(out, "STEPS"), 100)
      # The grid's levels, computed from the data alone.
      expected <- tagged(out, "LAMBDA_MAX") * 0.001^(seq_len(100) / 100)
      expect_equal(tagged(out, "LAMBDA"), expected, tolerance = 1e-12)
      expect_lte(tagged(out, "KKT"), 1e-6)
      expect_length(tagged(out, "WARNING", numeric = FALSE), 0)
    }
  ),
  list(
    name = "the legacy localisation under a three-sweep budget records only solutions",
    code = c(
      "dz <- design(40, 20, 20, 1)",
      "h <- tsolver_tcdlasso_create(dz$X + 0, dz$D + 0, dz$y,",
      "  c(as_given, list(cd_certified_localization = FALSE, cd_max_sweeps = 3)))",
      "tsolver_execute_step(h, 5L, TRUE)",
      "report(h, dz)"
    ),
    check = function(out) {
      expect_lte(tagged(out, "KKT"), 1e-6)
      # One step per rise of the dummy count, up to the five asked for.
      dummies <- dummy_counts(out)
      expect_true(all(diff(dummies) > 0))
      expect_identical(tail(dummies, 1), 5L)
      expect_identical(tagged(out, "DEGRADED", numeric = FALSE), "FALSE")
    }
  ),
  list(
    name = "after a fall-back from the certified driver a three-sweep budget records only solutions",
    code = c(
      "dz <- design(40, 20, 20, 1)",
      "dz$D[, 1] <- dz$X[, 1]",
      "dz$Z <- cbind(dz$X, dz$D)",
      "h <- tsolver_tcdlasso_create(dz$X + 0, dz$D + 0, dz$y, c(as_given, list(cd_max_sweeps = 3)))",
      "tsolver_execute_step(h, 5L, TRUE)",
      "report(h, dz)"
    ),
    check = function(out) {
      expect_identical(tagged(out, "DEGRADED", numeric = FALSE), "TRUE")
      expect_lte(tagged(out, "KKT"), 1e-6)
      dummies <- dummy_counts(out)
      expect_true(all(diff(dummies) > 0))
      expect_identical(tail(dummies, 1), 5L)
    }
  ),
  list(
    name = "the legacy localisation asked for more dummies than there are ends at level 0 with its information",
    code = c(
      "dz <- design(40, 6, 3, 9)",
      "options <- c(as_given, list(verbose = TRUE))",
      "h <- tsolver_tcdlasso_create(dz$X + 0, dz$D + 0, dz$y,",
      "  c(options, list(cd_certified_localization = FALSE)))",
      "tsolver_execute_step(h, 5L, TRUE)",
      "report(h, dz)",
      "certified <- tsolver_tcdlasso_create(dz$X + 0, dz$D + 0, dz$y, as_given)",
      "tsolver_execute_step(certified, 5L, TRUE)",
      "report(certified, dz, 'CERTIFIED_')"
    ),
    check = function(out) {
      exhausted <- paste0("[Info] legacy localization: the penalty level cannot fall further \u2014 path ",
                          "exhausted before T_stop dummies entered.")
      expect_identical(sum(out == exhausted), 1L)
      expect_identical(dummy_counts(out), 1:3)
      expect_lte(tagged(out, "KKT"), 1e-6)
      # The dummies of every step are those the certified driver finds there.
      expect_identical(tagged(out, "DUMMIES", numeric = FALSE), tagged(out, "CERTIFIED_DUMMIES", numeric = FALSE))
    }
  )
)

for (case in cd_cases) {
  test_that(case$name, {
    tmp <- tempfile("cd-child")
    dir.create(tmp)
    on.exit(unlink(tmp, recursive = TRUE))
    res <- run_child_r(c(cd_child_prelude, case$code), tmp)
    expect_identical(res$status, 0L)
    case$check(res$output)
  })
}
