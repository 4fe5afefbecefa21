# The time of one selection under each lloop_strategy on 1 and on 2 outer
# threads (parallel_rnd_experiments, one inner thread), the two run
# alternately in this process so that the load meets both alike: n = 300,
# p = 1,000, ten true predictors of coefficient +-1, noise sd 1, K = 20 and
# otherwise the default controls. Prints each strategy's median seconds on
# either count, their ratio, whether every run selected the same, the verbose
# line of the threads of the last run's T-loop on two (whether other work left
# the dummies their threads), and the load average before and after. Under
# the regenerating strategies the experiments run one after another whatever
# the outer count; the outer threads serve the drawing of each experiment's
# dummies only.
#
# Run pinned to two processors, e.g.
#   taskset -c 6,7 Rscript bench/strategy_threads.R build/Rlib 3
# (library, repetitions).
args <- commandArgs(trailingOnly = TRUE)
lib <- normalizePath(if (length(args) > 0) args[1] else "build/Rlib")
repetitions <- if (length(args) > 1) as.integer(args[2]) else 3L
suppressMessages(library(ZelkSelector, lib.loc = lib))

set.seed(1)
n <- 300
p <- 1000
X <- matrix(rnorm(n * p), n)
truth <- sort(sample(p, 10))
y <- drop(X[, truth] %*% sample(c(-1, 1), 10, TRUE)) + rnorm(n)

# The run's seconds, its selection and its verbose line of the T-loop's
# threads, which says how many threads the dummies got.
timed <- function(strategy, outer) {
  control <- list(K = 20L, lloop_strategy = strategy, parallel_rnd_experiments = outer > 1,
                  max_outer_threads = outer, max_inner_threads = 1L)
  invisible(capture.output(h <- zelk_selector_create(X + 0, y, 0.1, control, 1L, TRUE)))
  seconds <- system.time(printed <- capture.output(zelk_selector_select(h)))[["elapsed"]]
  list(seconds = seconds, selected = zelk_selector_get_selected_indices(h),
       threads = sub("^.*Threads of the T-loop: ", "", grep("Threads of the T-loop:", printed, value = TRUE)))
}

load_now <- function() paste(readLines("/proc/loadavg"), collapse = " ")
cat(sprintf("n %d, p %d, K 20, 1 inner thread; load before %s\n", n, p, load_now()))
for (strategy in c("STANDARD", "PERMUTATION", "PERMUTATION_SEEDED", "SEEDED")) {
  runs <- list(one = list(), two = list())
  for (r in seq_len(repetitions)) {
    runs$one[[r]] <- timed(strategy, 1L)
    runs$two[[r]] <- timed(strategy, 2L)
  }
  seconds <- lapply(runs, function(rs) vapply(rs, `[[`, 0, "seconds"))
  selections <- unlist(lapply(runs, function(rs) lapply(rs, `[[`, "selected")), recursive = FALSE)
  same <- all(vapply(selections, identical, TRUE, selections[[1]]))
  cat(sprintf("%-19s 1 outer thread %6.2f s, 2 outer threads %6.2f s: %.2f times as fast; same selection: %s\n",
              strategy, median(seconds$one), median(seconds$two), median(seconds$one) / median(seconds$two), same))
  cat(sprintf("%-19s threads of the last T-loop on 2: %s\n", "", runs$two[[repetitions]]$threads))
}
cat(sprintf("load after %s\n", load_now()))
