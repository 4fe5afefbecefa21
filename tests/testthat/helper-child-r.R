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

# Starts a child R that makes X with data, copies it, runs prep, writes its
# process id and then runs call under tryCatch; one second later it is sent
# SIGINT. Returns what the child wrote: how the call ended, when control was
# back in R (seconds after the signal), the largest change of X relative to
# the values data gave it and the text that the R expression `after` gives
# once the call has ended; and, after the child has exited, what it left in
# its temporary directory besides the two files it wrote.
interrupted_child <- function(data, prep, call, after = "''") {
  tmpdir <- withr::local_tempdir()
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
  on.exit(unlink(script), add = TRUE)
  system2(file.path(R.home("bin"), "Rscript"), script, wait = FALSE, stdout = FALSE, stderr = FALSE,
          env = paste0("TMPDIR=", tmpdir))
  wait_for <- function(done, seconds) {
    limit <- Sys.time() + seconds
    while (!done() && Sys.time() < limit) Sys.sleep(0.05)
    done()
  }
  if (!wait_for(function() file.exists(file.path(tmpdir, "pid")), 60)) return(list(outcome = "never started"))
  pid <- as.integer(readLines(file.path(tmpdir, "pid")))
  Sys.sleep(1)
  sent <- as.numeric(Sys.time())
  tools::pskill(pid, tools::SIGINT)
  if (!wait_for(function() file.exists(file.path(tmpdir, "out")), 60)) {
    tools::pskill(pid, tools::SIGKILL)
    return(list(outcome = "still running"))
  }
  out <- readLines(file.path(tmpdir, "out"))
  # R removes its session directory as it exits.
  wait_for(function() length(list.files(tmpdir, pattern = "^Rtmp")) == 0, 60)
  list(outcome = out[1], latency = as.numeric(out[2]) - sent, x_change = as.numeric(out[3]), after = out[4],
       left = setdiff(list.files(tmpdir, all.files = TRUE, no.. = TRUE), c("pid", "out")))
}
