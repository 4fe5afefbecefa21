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

run_child_r <- function(code, tmpdir) {
  script <- child_r_script(code, tmpdir)
  on.exit(unlink(script))
  out <- suppressWarnings(system2(file.path(R.home("bin"), "Rscript"), script, stdout = TRUE,
                                  stderr = TRUE, env = paste0("TMPDIR=", tmpdir)))
  status <- attr(out, "status")
  list(status = if (is.null(status)) 0L else status, output = as.character(out))
}
