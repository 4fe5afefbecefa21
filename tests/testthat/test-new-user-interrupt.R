# What a new user met when pressing Ctrl-C during a selection, and what a
# selection printed when its solver kept warning: each case runs in a child R
# process.
#
# Interrupts: the selection is interrupted a quarter of a second of its own
# processor time into select() (the selector is made before, so X is already
# scaled in place). The case's controls make every experiment draw its
# dummies afresh and run a solver whose path takes no pause of its own, so
# nothing but the selection's own loop can notice the signal: the selection's
# work is sized to need many times the processor time before the signal. The
# interrupt must end it unfinished, with X given back and the temporary
# directory empty (the memory-mapped dummies included).
#
# Warnings: a Tikhonov selection whose coordinate-descent net falls back in
# many experiments prints each distinct warning once, with the number of
# experiment runs that raised it; where every experiment raises it, that
# number is K times the steps the selection ran, read from its results.

seeded <- "list(K = 100, lloop_strategy = 'SEEDED', solver = 'TCDLASSO')"
design <- c("set.seed(1); n <- 100; p <- 2000",
            "X <- matrix(rnorm(n * p), n); y <- drop(X[, 1:10] %*% rep(c(1, -1), 5)) + rnorm(n)")
# Whether the selection behind handle h ran to its end: the relative
# occurrences exist only then.
finished_phi <- function(h) sprintf("length(zelk_selector_get_phi_mat(%s)) > 0", h)

interrupt_case <- function(name, prep, call, finished) {
  list(name = name, run = function() interrupted_child(design, prep, call, finished),
       check = function(r) {
         expect_identical(r$outcome, "interrupted", label = name)
         # A child still running, or never started, has written nothing more.
         if (is.null(r$after)) return()
         expect_identical(r$after, "FALSE", label = paste(name, "ran to its end"))
         expect_lt(r$x_change, 1e-12, label = paste(name, "X given back"))
         expect_identical(r$left, character(), label = paste(name, "temporary files"))
       })
}

# The first-difference penalty of p neighbours.
first_difference_k <- "zelk_tikhonov_gamma_to_k(Matrix::bandSparse(p - 1, p, k = c(0, 1), diagonals = list(rep(-1, p - 1), rep(1, p - 1))))"

# Runs code in a child R; the code leaves the lines that its selection wrote
# to the error stream in `lines` and the number of experiments the selection
# ran in `ran`.
warning_case <- function(name, code, check) {
  list(name = name, check = check, run = function() {
    tmpdir <- withr::local_tempdir()
    result <- run_child_r(c(code, "writeLines(c(lines, '--', ran))"), tmpdir)
    expect_identical(result$status, 0L, label = name)
    cut <- match("--", result$output)
    list(lines = result$output[seq_len(cut - 1)], ran = as.integer(result$output[cut + 1]))
  })
}

fall_back <- paste0("[TCDTIKNET] [WARNING] certified localization: certification unavailable (A0-w boundary, e.g. ",
                    "active set near saturation); falling back to LEGACY localization for the remaining path \u2014 ",
                    "further records are uncertified (gap/kkt = -1).")
sweep_budget <- paste0("[TCDTIKNET] [WARNING] solveAtLambda hit the sweep budget (1); accepting the current iterate ",
                       "(further hits counted silently; a larger cd_max_sweeps removes them).")
raised_in <- function(line, count) paste0(line, " (raised in ", count, if (isTRUE(count == 1)) " experiment run)" else " experiment runs)")

cases <- list(
  interrupt_case("core selector", sprintf("s <- zelk_selector_create(X, y, 0.1, %s, 1L, FALSE)", seeded),
                 "zelk_selector_select(s)", finished_phi("s")),
  interrupt_case("Tikhonov selector",
                 c(sprintf("K_fd <- %s", first_difference_k),
                   paste("s <- zelk_tikhonov_create(X, y, 0.1, list(tikhonov_K = K_fd, lambda_2 = 1, cluster_dummies = FALSE),",
                         "list(K = 20, lloop_strategy = 'SEEDED'), 1L, FALSE)")),
                 "zelk_tikhonov_select(s)", finished_phi("s")),
  interrupt_case("screening selector",
                 sprintf("s <- zelk_screening_create(X, y, list(use_bootstrap_CI = TRUE), %s, 1L, FALSE)",
                         sub("K = 100", "K = 400", seeded)),
                 "zelk_screening_select(s)", finished_phi("s")),
  interrupt_case("biobank screening",
                 sprintf("b <- zelk_biobank_screening_1d_create(X, y, list(), list(), %s, 1L, FALSE)",
                         sub("K = 100", "K = 400", seeded)),
                 "r <- zelk_biobank_screening_screen_phenotype(b)", "exists('r')"),
  interrupt_case("dependency-aware selector", sprintf("s <- zelk_da_create(X, y, 0.1, list(), %s, 1L, FALSE)", seeded),
                 "zelk_da_select(s)", finished_phi("zelk_da_to_base_ptr(s)")),
  interrupt_case("grouped selector",
                 "s <- zelk_gvs_create(X, y, 0.1, list(lambda_2 = 0.1), list(K = 100, use_memory_mapping = TRUE), 1L, FALSE)",
                 "zelk_gvs_select(s)", finished_phi("s")),
  interrupt_case("sparse PCA", character(),
                 "r <- zelk_spca_select(X, 3L, 0.1, list(K = 20, lambda_2 = 0.1), 1L, FALSE)", "exists('r')"),

  # Blocks of three strongly correlated columns, twelve rows for sixty of
  # them and a ridge too weak to matter: the support nears saturation before
  # the dummies enter, where no certificate exists, and the net falls back in
  # several experiments, each of which printed the same line.
  warning_case("Tikhonov fall-back", c(
    "set.seed(1); n <- 12; p <- 60",
    "f <- matrix(rnorm(n * p / 3), n)",
    "X <- sqrt(0.9) * f[, rep(seq_len(p / 3), each = 3)] + sqrt(0.1) * matrix(rnorm(n * p), n)",
    "y <- drop(X[, c(1:3, 7:9)] %*% rep(c(1, -1), each = 3)) + rnorm(n)",
    sprintf("K_fd <- %s", first_difference_k),
    "h <- zelk_tikhonov_create(X, y, 0.1, list(tikhonov_K = K_fd, lambda_2 = 1e-8), list(K = 20), 1L, FALSE)",
    "lines <- capture.output(zelk_tikhonov_select(h), type = 'message')",
    "ran <- 20 * (zelk_selector_get_dummy_multiplier_l(h) + zelk_selector_get_t_stop(h) - 1)"),
    function(r) {
      expect_false(anyDuplicated(r$lines) > 0)
      told <- grep(fall_back, r$lines, fixed = TRUE, value = TRUE)
      expect_length(told, 1)
      if (length(told) != 1) return()
      count <- as.integer(sub(".* \\(raised in ([0-9]+) experiment runs\\)$", "\\1", told))
      expect_identical(told, raised_in(fall_back, count))
      # More than one experiment fell back, and no more than the selection ran.
      expect_gt(count, 1)
      expect_lte(count, r$ran)
    }),
  # A sweep budget of one makes every net stop short, and fresh dummies every
  # step make every experiment a fresh net: the budget warning comes from
  # every experiment, K of them in each step of the L-loop and of the T-loop;
  # the fall-back from those whose certified driver does not reach its
  # target first.
  warning_case("warnings of every experiment", c(
    "set.seed(2); n <- 24; p <- 12",
    "X <- matrix(rnorm(n * p), n); y <- drop(X[, 1:3] %*% c(2, -2, 2)) + rnorm(n)",
    sprintf("K_fd <- %s", first_difference_k),
    paste("h <- zelk_tikhonov_create(X, y, 0.1, list(tikhonov_K = K_fd, lambda_2 = 1, cluster_dummies = FALSE),",
          "list(K = 4, cd_max_sweeps = 1, lloop_strategy = 'SEEDED'), 1L, FALSE)"),
    "lines <- capture.output(zelk_tikhonov_select(h), type = 'message')",
    "ran <- 4 * (zelk_selector_get_dummy_multiplier_l(h) + zelk_selector_get_t_stop(h) - 1)"),
    function(r) {
      expect_gt(r$ran, 4)
      expect_length(r$lines, 2)
      expect_identical(r$lines[1], raised_in(sweep_budget, r$ran))
      count <- as.integer(sub(".* \\(raised in ([0-9]+) experiment runs\\)$", "\\1", r$lines[2]))
      expect_identical(r$lines[2], raised_in(fall_back, count))
      expect_gt(count, 1)
      expect_lte(count, r$ran)
    })
)

test_that("an interrupt ends every selection early and gives everything back; each solver warning is told once", {
  skip_on_os("windows")
  for (case in cases) case$check(case$run())
})
