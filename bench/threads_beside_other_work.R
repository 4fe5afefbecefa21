# A selection's time on 1 and 2 threads beside other work: n = 400, p = 3,000,
# ten true predictors, K = 40, the default solver; 2 outer threads
# (parallel_rnd_experiments) and 2 inner threads each against 1 thread, run
# side by side in child R processes, alternately, under one of three loads:
#   idle    nothing started here (the machine as it is);
#   outside a busy loop at niceness 19 on every processor outside this
#           process's affinity mask, so that only the mask's processors are
#           idle;
#   shared  two busy loops on the processors of the mask, sharing them with
#           the selection.
# Prints each run's elapsed and processor seconds, the ratio of the median
# times to one thread's, the load average before and after, and how busy the
# processors inside and outside the mask were over the runs (/proc/stat).
#
# Run pinned, e.g. taskset -c 6,7 Rscript bench/threads_beside_other_work.R
# build/Rlib shared 3 (library, load, repetitions). The busy loops are child
# processes of this script, ended by their process ids when it finishes (and
# by themselves after two minutes): keep the runs under that.
args <- commandArgs(trailingOnly = TRUE)
lib <- normalizePath(if (length(args) > 0) args[1] else "build/Rlib")
load <- if (length(args) > 1) args[2] else "idle"
repetitions <- if (length(args) > 2) as.integer(args[3]) else 3L
stopifnot(load %in% c("idle", "outside", "shared"))

# The processors of this process's affinity mask, from its status file.
cpu_list <- function(text) {
  unlist(lapply(strsplit(text, ",")[[1]], function(r) {
    ends <- as.integer(strsplit(r, "-")[[1]])
    seq(ends[1], ends[length(ends)])
  }))
}
status <- readLines("/proc/self/status")
mask <- cpu_list(sub("^Cpus_allowed_list:\\s*", "", grep("^Cpus_allowed_list:", status, value = TRUE)))
online <- cpu_list(readLines("/sys/devices/system/cpu/online"))

# A busy loop pinned to `cpus` at the given niceness, a shell that ends by
# itself after two minutes should this script not end it first; returns its
# process id. Loops outside the mask run at niceness 19, so that they take the
# processors only from nobody who wants them; on the mask they compete as
# equals.
busy_loop <- function(cpus, niceness) {
  command <- sprintf("timeout 120 taskset -c %s nice -n %d sh -c 'while :; do :; done' >/dev/null 2>&1 & echo $!",
                     paste(cpus, collapse = ","), niceness)
  as.integer(system(command, intern = TRUE))
}
loops <- switch(load,
                idle = integer(0),
                outside = vapply(setdiff(online, mask), busy_loop, integer(1), niceness = 19L),
                shared = vapply(1:2, function(i) busy_loop(mask, 0L), integer(1)))
Sys.sleep(if (length(loops) > 0) 2 else 0)  # let the teams' readings see the loops

selection <- "
args <- commandArgs(trailingOnly = TRUE)
suppressMessages(library(ZelkSelector, lib.loc = args[1]))
outer <- as.integer(args[2]); inner <- as.integer(args[3])
set.seed(7); n <- 400; p <- 3000; X <- matrix(rnorm(n * p), n); b <- numeric(p); b[1:10] <- 1
y <- drop(X %*% b + rnorm(n))
ctl <- list(K = 40L, parallel_rnd_experiments = outer > 1, max_outer_threads = outer, max_inner_threads = inner)
t <- system.time(zelk_selector_select(zelk_selector_create(X + 0, y, 0.1, ctl, 1L, FALSE)))
cat(t[['elapsed']], t[['user.self']] + t[['sys.self']], '\n')
"
script <- tempfile(fileext = ".R")
writeLines(selection, script)

# Busy and total ticks of every processor.
ticks <- function() {
  lines <- grep("^cpu[0-9]", readLines("/proc/stat"), value = TRUE)
  f <- do.call(rbind, lapply(strsplit(lines, " +"), function(x) as.numeric(x[2:9])))
  rownames(f) <- sub(" .*", "", lines)
  cbind(busy = rowSums(f[, -c(4, 5)]), total = rowSums(f))
}
busy_share <- function(before, after, cpus) {
  d <- after - before
  rows <- paste0("cpu", cpus)
  if (length(rows) == 0) return(NA)
  mean(d[rows, "busy"] / d[rows, "total"])
}

settings <- list(c(outer = 1, inner = 1), c(outer = 2, inner = 1), c(outer = 1, inner = 2))
labels <- c("1 thread", "2 outer threads", "2 inner threads")
cat(sprintf("load '%s' (mask %s, %d busy loops); load average before: %s\n", load,
            paste(mask, collapse = ","), length(loops), readLines("/proc/loadavg")))
times <- matrix(NA_real_, repetitions, length(settings))
started <- ticks()
for (r in seq_len(repetitions)) {
  for (i in seq_along(settings)) {
    s <- settings[[i]]
    out <- system2(file.path(R.home("bin"), "Rscript"), c(script, lib, s[["outer"]], s[["inner"]]), stdout = TRUE)
    v <- as.numeric(strsplit(trimws(out[length(out)]), " +")[[1]])
    times[r, i] <- v[1]
    cat(sprintf("%-16s elapsed %6.2f s  processor %6.2f s\n", labels[i], v[1], v[2]))
    flush(stdout())
  }
}
medians <- apply(times, 2, median)
for (i in seq_along(settings)) {
  cat(sprintf("%-16s median %6.2f s  ratio to 1 thread %.2f\n", labels[i], medians[i], medians[i] / medians[1]))
}
ended <- ticks()
# A script's top level has no exit hook: the loops end here, or by themselves.
for (pid in loops) tools::pskill(pid)
unlink(script)
cat(sprintf("load average after: %s\nbusy share over the runs: mask %.2f, outside the mask %.2f\n",
            readLines("/proc/loadavg"), busy_share(started, ended, mask),
            busy_share(started, ended, setdiff(online, mask))))
