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
# an allocation beyond it fails at once instead of taking the machine's memory;
# seconds, when given, kills a child still running then (exit status 137).
run_child_r <- function(code, tmpdir, memory_kb = NULL, seconds = NULL) {
  script <- child_r_script(code, tmpdir)
  on.exit(unlink(script))
  rscript <- file.path(R.home("bin"), "Rscript")
  command <- if (is.null(memory_kb)) rscript else "bash"
  args <- if (is.null(memory_kb)) script else
    c("-c", shQuote(sprintf("ulimit -v %d && exec %s %s", memory_kb, shQuote(rscript), shQuote(script))))
  if (!is.null(seconds)) {
    args <- c("-s", "KILL", seconds, command, args)
    command <- "timeout"
  }
  out <- suppressWarnings(system2(command, args, stdout = TRUE, stderr = TRUE, env = paste0("TMPDIR=", tmpdir)))
  status <- attr(out, "status")
  list(status = if (is.null(status)) 0L else status, output = as.character(out))
}

# Polls done every 50 ms for at most the given seconds; returns its last answer.
wait_until <- function(done, seconds) {
  limit <- Sys.time() + seconds
  while (!done() && Sys.time() < limit) Sys.sleep(0.05)
  done()
}

# How long an interrupted call may take to hand control back to R before the
# case counts it as never interrupted: far above what a call that notices the
# signal needs on a loaded machine, and short enough that a call that never
# notices it fails the case in seconds instead of running on.
interrupt_answer_seconds <- 10

# The most a child started for an interrupt may live, startup included: it is
# killed then whatever happened, so that no child outlives its case, even one
# that never wrote its process id.
interrupted_child_lifetime <- 180

# Starts, in the temporary directory tmpdir, a child R that makes X with data,
# copies it, runs prep, writes its process id and then runs call under
# tryCatch; returns at once, for signal_child and collect_child.
start_interrupted_child <- function(data, prep, call, after, tmpdir) {
  script <- child_r_script(c(
    data,
    "X0 <- X + 0",
    prep,
    "writeLines(as.character(Sys.getpid()), 'pid.tmp'); file.rename('pid.tmp', 'pid')",
    sprintf("res <- tryCatch({ %s; 'finished' }, interrupt = function(e) 'interrupted')", call),
    "ended <- as.numeric(Sys.time())",
    sprintf("writeLines(c(res, format(ended, digits = 17), format(max(abs(X - X0)) / max(abs(X0))), %s), 'out.tmp')",
            after),
    "file.rename('out.tmp', 'out')"
  ), tmpdir)
  system2("timeout", c("-s", "KILL", interrupted_child_lifetime, file.path(R.home("bin"), "Rscript"), script),
          wait = FALSE, stdout = FALSE, stderr = FALSE, env = paste0("TMPDIR=", tmpdir))
  list(tmpdir = tmpdir, script = script)
}

# Sends the started child SIGINT one second after it wrote its process id;
# returns the child with the process id and the time of the signal, or with
# the outcome "never started".
signal_child <- function(child) {
  pid_file <- file.path(child$tmpdir, "pid")
  if (!wait_until(function() file.exists(pid_file), 60)) return(c(child, outcome = "never started"))
  child$pid <- as.integer(readLines(pid_file))
  Sys.sleep(max(0, as.numeric(file.mtime(pid_file)) + 1 - as.numeric(Sys.time())))
  child$sent <- as.numeric(Sys.time())
  tools::pskill(child$pid, tools::SIGINT)
  child
}

# Returns what the signalled child wrote: how the call ended, when control was
# back in R (seconds after the signal), the largest change of X relative to
# the values data gave it and the text that the R expression `after` gives
# once the call has ended; and, after the child has exited, what it left in
# its temporary directory besides the two files it wrote. A child that has
# written nothing interrupt_answer_seconds after its signal is killed, with
# the outcome "still running".
collect_child <- function(child) {
  on.exit(unlink(child$script), add = TRUE)
  if (!is.null(child$outcome)) return(list(outcome = child$outcome))
  tmpdir <- child$tmpdir
  answered <- wait_until(function() file.exists(file.path(tmpdir, "out")),
                         child$sent + interrupt_answer_seconds - as.numeric(Sys.time()))
  if (!answered) {
    tools::pskill(child$pid, tools::SIGKILL)
    return(list(outcome = "still running"))
  }
  out <- readLines(file.path(tmpdir, "out"))
  # R removes its session directory as it exits.
  wait_until(function() length(list.files(tmpdir, pattern = "^Rtmp")) == 0, 60)
  list(outcome = out[1], latency = as.numeric(out[2]) - child$sent, x_change = as.numeric(out[3]), after = out[4],
       left = setdiff(list.files(tmpdir, all.files = TRUE, no.. = TRUE), c("pid", "out")))
}

# One such child, started and interrupted.
interrupted_child <- function(data, prep, call, after = "''") {
  tmpdir <- withr::local_tempdir()
  collect_child(signal_child(start_interrupted_child(data, prep, call, after, tmpdir)))
}

# Several at once, each a list of data, prep, call and after: the children
# start together, each is interrupted one second after it wrote its process
# id, and all are signalled before any is waited for, so that the children
# that never answer cost one wait together.
interrupted_children <- function(calls) {
  frame <- environment()
  children <- lapply(calls, function(c) {
    start_interrupted_child(c$data, c$prep, c$call, c$after, withr::local_tempdir(.local_envir = frame))
  })
  lapply(lapply(children, signal_child), collect_child)
}

# Checks what interrupted_children returned for cases: every call ended
# interrupted, within seconds of its signal; with x_kept, X was as data made it
# when control came back; and the case's expression `after` gave "TRUE" (what
# after_label names).
expect_answered_at_once <- function(cases, results, after_label, x_kept = TRUE) {
  for (k in seq_along(cases)) {
    case <- cases[[k]]
    r <- results[[k]]
    expect_identical(r$outcome, "interrupted", label = case$name)
    # A child still running, or never started, has written nothing more.
    if (is.null(r$after)) next
    expect_lt(r$latency, 5, label = paste(case$name, "seconds to return"))
    if (x_kept) expect_lt(r$x_change, 1e-12, label = paste(case$name, "X given back"))
    expect_identical(r$after, "TRUE", label = paste(case$name, after_label))
  }
}
