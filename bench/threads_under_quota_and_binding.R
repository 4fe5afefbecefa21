# A LARS path's time on 1, 2, 4 and 8 threads where users run R: with threads
# bound by the OpenMP runtime (OMP_PROC_BIND=true), and under a cgroup's CPU
# quota of 2 processors with every processor in the affinity mask. n = 500,
# p = 10,000 predictors and 10,000 dummies, T = 100, the path of
# tsolver_lars_create; each run in a child R process, the two libraries'
# sides alternating run by run.
#   bind    OMP_PROC_BIND=true, pinned to the given processors;
#   quota   a cgroup with cpu.cfs_quota_us 200000 over 100000 (cgroup v1) or
#           cpu.max "200000 100000" (cgroup v2), created here and removed at
#           the end (root only); the child joins it before R starts;
#   plain   neither, pinned like bind.
# Prints each run's elapsed seconds, the median per side and thread count, its
# ratio to the side's one thread, and whether every run of a side ended on the
# same coefficients (a checksum of their bits), with the load average before
# and after.
#
# Run e.g. Rscript bench/threads_under_quota_and_binding.R
#   /work/wt-ref/build/Rlib build/Rlib bind 3 4-7
# (first library, second library, condition, repetitions, processors to pin
# to with taskset; the quota condition pins to every online processor).
args <- commandArgs(trailingOnly = TRUE)
libs <- normalizePath(args[1:2])
condition <- if (length(args) > 2) args[3] else "bind"
repetitions <- if (length(args) > 3) as.integer(args[4]) else 3L
stopifnot(condition %in% c("bind", "quota", "plain"))
online <- readLines("/sys/devices/system/cpu/online")
cpus <- if (condition == "quota") online else if (length(args) > 4) args[5] else "0-3"
threads <- c(1L, 2L, 4L, 8L)

path_run <- "
args <- commandArgs(trailingOnly = TRUE)
suppressMessages(library(ZelkSelector, lib.loc = args[1]))
t <- as.integer(args[2])
set.seed(5); n <- 500; p <- 10000
X <- matrix(rnorm(n * p), n); D <- matrix(rnorm(n * p), n)
y <- drop(X[, 1:20] %*% rep(1, 20) + rnorm(n))
h <- tsolver_lars_create(X, D, y, list(n_threads = t))
elapsed <- system.time(tsolver_execute_step(h, 100L, TRUE))[['elapsed']]
beta <- tsolver_get_beta(h, tsolver_get_num_steps(h))
f <- tempfile(); writeBin(beta, f); sum <- unname(tools::md5sum(f)); unlink(f)
cat(elapsed, sum, '\n')
"
script <- tempfile(fileext = ".R")
writeLines(path_run, script)

# The quota's cgroup: v2 where the unified hierarchy holds the cpu controller,
# else the cpu controller's v1 hierarchy.
group <- NULL
if (condition == "quota") {
  unified <- "/sys/fs/cgroup"
  if (file.exists(file.path(unified, "cgroup.controllers")) &&
      grepl("\\bcpu\\b", readLines(file.path(unified, "cgroup.controllers")))) {
    group <- file.path(unified, "zelk_bench_quota")
    dir.create(group, showWarnings = FALSE)
    writeLines("200000 100000", file.path(group, "cpu.max"))
  } else {
    v1 <- grep(" - cgroup cgroup .*\\bcpu\\b", readLines("/proc/self/mountinfo"), value = TRUE)
    stopifnot(length(v1) > 0)
    group <- file.path(strsplit(v1[1], " ")[[1]][5], "zelk_bench_quota")
    dir.create(group, showWarnings = FALSE)
    writeLines("100000", file.path(group, "cpu.cfs_period_us"))
    writeLines("200000", file.path(group, "cpu.cfs_quota_us"))
  }
}

run_once <- function(lib, t) {
  command <- sprintf("%s %s %s %d", file.path(R.home("bin"), "Rscript"), script, lib, t)
  if (!is.null(group)) command <- sprintf("echo $$ > %s/cgroup.procs && exec %s", group, command)
  env <- if (condition == "bind") "OMP_PROC_BIND=true" else ""
  out <- system(sprintf("%s taskset -c %s sh -c '%s'", env, cpus, command), intern = TRUE)
  f <- strsplit(trimws(out[length(out)]), " +")[[1]]
  list(elapsed = as.numeric(f[1]), sum = f[2])
}

cat(sprintf("condition '%s', processors %s; load average before: %s\n", condition, cpus,
            readLines("/proc/loadavg")))
times <- array(NA_real_, c(repetitions, length(threads), 2))
sums <- array(NA_character_, c(repetitions, length(threads), 2))
for (r in seq_len(repetitions)) {
  for (i in seq_along(threads)) {
    for (s in if (r %% 2 == 1) 1:2 else 2:1) {
      v <- run_once(libs[s], threads[i])
      times[r, i, s] <- v$elapsed
      sums[r, i, s] <- v$sum
      cat(sprintf("%-28s %d threads  %6.2f s\n", basename(dirname(dirname(libs[s]))), threads[i], v$elapsed))
      flush(stdout())
    }
  }
}
if (!is.null(group)) unlink(group, recursive = FALSE, force = TRUE)
if (!is.null(group) && dir.exists(group)) system(paste("rmdir", group))
unlink(script)
for (s in 1:2) {
  medians <- apply(times[, , s, drop = FALSE], 2, median)
  cat(sprintf("%s (%s): %s; same coefficients on every team: %s\n", libs[s], condition,
              paste(sprintf("%d threads %.2f s (%.2fx one)", threads, medians, medians / medians[1]), collapse = ", "),
              length(unique(as.vector(sums[, , s]))) == 1))
}
cat(sprintf("load average after: %s\n", readLines("/proc/loadavg")))
