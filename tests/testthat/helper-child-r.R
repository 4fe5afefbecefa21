# Runs R code in a child R process with the installed package loaded, so that a
# crash shows there as a signal instead of ending the test run. TMPDIR and the
# working directory of the child are tmpdir, so that whatever it leaves behind
# can be listed afterwards. Returns the exit status and the lines it printed.
child_r_script <- function(code, tmpdir) {
  lib <- normalizePath(dirname(find.package("ZelkSelector")))
  script <- tempfile(fileext = ".R")
  writeLines(c(sprintf(".libPaths(c(%s, .libPaths()))", deparse(lib)),
               "suppressMessages(library(ZelkSelector))",
               sprintf("setwd(%s)", deparse(tmpdir)),
               "tmp <- getwd()",
               code), script)
  script
}

# memory_kb, when given, limits the child's address space (ulimit -v), so that
# an allocation beyond it fails at once instead of taking the machine's memory.
run_child_r <- function(code, tmpdir, memory_kb = NULL) {
  script <- child_r_script(code, tmpdir)
  on.exit(unlink(script))
  rscript <- file.path(R.home("bin"), "Rscript")
  command <- if (is.null(memory_kb)) rscript else "bash"
  args <- if (is.null(memory_kb)) script else
    c("-c", shQuote(sprintf("ulimit -v %d && exec %s %s", memory_kb, shQuote(rscript), shQuote(script))))
  out <- suppressWarnings(system2(command, args, stdout = TRUE, stderr = TRUE, env = paste0("TMPDIR=", tmpdir)))
  status <- attr(out, "status")
  list(status = if (is.null(status)) 0L else status, output = as.character(out))
}

# Polls done every 50 ms until it is true.
wait_until <- function(done) {
  while (!done()) Sys.sleep(0.05)
}

# The most a child started for an interrupt may live, startup included: only
# a guard against a call that never ends, far beyond what any case needs on a
# loaded machine. A child killed then ends its case as "killed after running
# for many minutes".
interrupted_child_lifetime <- 1800

# How far into its call a child is interrupted: seconds of its own processor
# time since it wrote its process id, so that the signal comes at the same
# point of the call however busy the machine is, past the call's first
# steps. Every interrupted call is made to run many times longer than this.
interrupt_after <- 0.25

# Starts, in the temporary directory tmpdir, a child R that makes X with data,
# copies it, runs prep, writes its process id and the processor seconds it
# has used and then runs call under tryCatch; returns at once, for
# signal_children and collect_child. Once the child has exited, for whatever
# reason, the file "exited" holds its status.
start_interrupted_child <- function(data, prep, call, after, tmpdir) {
  script <- child_r_script(c(
    data,
    "X0 <- X + 0",
    prep,
    paste("writeLines(c(Sys.getpid(), format(sum(proc.time()[c('user.self', 'sys.self')]), digits = 17)), 'pid.tmp');",
          "file.rename('pid.tmp', 'pid')"),
    sprintf("res <- tryCatch({ %s; 'finished' }, interrupt = function(e) 'interrupted')", call),
    "ended <- as.numeric(Sys.time())",
    sprintf("writeLines(c(res, format(ended, digits = 17), format(max(abs(X - X0)) / max(abs(X0))), %s), 'out.tmp')",
            after),
    "file.rename('out.tmp', 'out')"
  ), tmpdir)
  exited <- file.path(tmpdir, "exited")
  run <- sprintf("timeout -s KILL %d %s %s; echo $? > %s; mv %s %s", interrupted_child_lifetime,
                 shQuote(file.path(R.home("bin"), "Rscript")), shQuote(script), shQuote(paste0(exited, ".tmp")),
                 shQuote(paste0(exited, ".tmp")), shQuote(exited))
  system2("bash", c("-c", shQuote(run)), wait = FALSE, stdout = FALSE, stderr = FALSE,
          env = paste0("TMPDIR=", tmpdir))
  list(tmpdir = tmpdir, script = script)
}

has_exited <- function(child) file.exists(file.path(child$tmpdir, "exited"))

# The clock ticks in which /proc counts processor time, where there is one.
processor_ticks <- if (file.exists("/proc/self/stat")) as.numeric(system2("getconf", "CLK_TCK", stdout = TRUE))

# How far the child has run since it wrote its process id: the processor
# seconds it has used since, where the system shows them, else the seconds of
# the wall clock; NA once it has gone.
child_clock <- function(child) {
  if (is.null(processor_ticks)) return(as.numeric(Sys.time()) - child$written)
  stat <- tryCatch(readLines(sprintf("/proc/%d/stat", child$pid), warn = FALSE), error = function(e) character())
  if (length(stat) == 0) return(NA_real_)
  # User and system time follow the state, after the name in parentheses.
  fields <- strsplit(sub("^.*\\) ", "", stat[1]), " ", fixed = TRUE)[[1]]
  sum(as.numeric(fields[12:13])) / processor_ticks - child$used
}

# One look at a started child: takes its process id once written, and sends
# it SIGINT once it has run interrupt_after seconds since; a child that
# exits before is left unsignalled, with the outcome "exited before the
# call" when it never wrote a process id. Returns the child, done once it was
# signalled or has exited, with the time of its signal.
look_at_child <- function(child) {
  pid_file <- file.path(child$tmpdir, "pid")
  if (is.null(child$pid) && file.exists(pid_file)) {
    written <- as.numeric(readLines(pid_file))
    child$pid <- as.integer(written[1])
    child$used <- written[2]
    child$written <- as.numeric(file.mtime(pid_file))
  }
  if (has_exited(child)) {
    if (is.null(child$pid) && !file.exists(pid_file)) child$outcome <- "exited before the call"
    child$done <- TRUE
    return(child)
  }
  if (is.null(child$pid) || !isTRUE(child_clock(child) >= interrupt_after)) return(child)
  child$sent <- as.numeric(Sys.time())
  tools::pskill(child$pid, tools::SIGINT)
  child$done <- TRUE
  child
}

# Signals every started child on its own clock, whatever the others do, and
# returns them once each was signalled or has exited.
signal_children <- function(children) {
  repeat {
    children <- lapply(children, function(child) if (isTRUE(child$done)) child else look_at_child(child))
    if (all(vapply(children, function(child) isTRUE(child$done), TRUE))) return(children)
    Sys.sleep(0.05)
  }
}

# Waits for the signalled child to exit and returns what it wrote: how the
# call ended, when control was back in R (seconds after the signal, for the
# benchmarks: no test asserts on it), the largest change of X relative to the
# values data gave it and the text that the R expression `after` gives once
# the call has ended; and what it left in its temporary directory besides the
# files it wrote. A child that exits without writing gives the outcome
# "exited without answering", or "killed after running for many minutes"
# when the lifetime guard ended it.
collect_child <- function(child) {
  on.exit(unlink(child$script), add = TRUE)
  if (!is.null(child$outcome)) return(list(outcome = child$outcome))
  tmpdir <- child$tmpdir
  wait_until(function() has_exited(child))
  if (!file.exists(file.path(tmpdir, "out"))) {
    status <- as.integer(readLines(file.path(tmpdir, "exited")))
    return(list(outcome = if (identical(status, 137L)) "killed after running for many minutes" else
      sprintf("exited without answering (status %d)", status)))
  }
  out <- readLines(file.path(tmpdir, "out"))
  sent <- if (is.null(child$sent)) NA_real_ else child$sent
  list(outcome = out[1], latency = as.numeric(out[2]) - sent, x_change = as.numeric(out[3]), after = out[4],
       left = setdiff(list.files(tmpdir, all.files = TRUE, no.. = TRUE), c("pid", "out", "exited")))
}

# Several at once, each a list of data, prep, call and after: the children
# start together, each is interrupted interrupt_after seconds of its own into
# its call, and all are signalled before any is waited for.
interrupted_children <- function(calls) {
  frame <- environment()
  children <- lapply(calls, function(c) {
    start_interrupted_child(c$data, c$prep, c$call, c$after, withr::local_tempdir(.local_envir = frame))
  })
  lapply(signal_children(children), collect_child)
}

# One such child, started and interrupted.
interrupted_child <- function(data, prep, call, after = "''") {
  interrupted_children(list(list(data = data, prep = prep, call = call, after = after)))[[1]]
}

# Checks what interrupted_children returned for cases: every call ended
# interrupted; with x_kept, X was as data made it when control came back; and
# the case's expression `after` gave "TRUE" (what after_label names). How long
# a call took to answer is measured by bench/interrupt_latency.R, not here.
expect_interrupted <- function(cases, results, after_label, x_kept = TRUE) {
  for (k in seq_along(cases)) {
    case <- cases[[k]]
    r <- results[[k]]
    expect_identical(r$outcome, "interrupted", label = case$name)
    # A child that never answered has written nothing more.
    if (is.null(r$after)) next
    if (x_kept) expect_lt(r$x_change, 1e-12, label = paste(case$name, "X given back"))
    expect_identical(r$after, "TRUE", label = paste(case$name, after_label))
  }
}
