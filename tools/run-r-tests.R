# Runs the testthat suite against the package installed in the build tree and
# writes "<passed> <failed>" to the file named by ZELK_COUNTS. The suite is the
# one in ZELK_TESTS (the unpacked tarball's, in the test command), else the
# tree's.
lib <- Sys.getenv("ZELK_LIB")
counts_file <- Sys.getenv("ZELK_COUNTS")
.libPaths(c(lib, .libPaths()))
suppressPackageStartupMessages(library(ZelkSelector, lib.loc = lib))
root <- normalizePath(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))), ".."))
tests <- Sys.getenv("ZELK_TESTS", file.path(root, "tests", "testthat"))
results <- as.data.frame(testthat::test_dir(tests,
                                            package = "ZelkSelector", load_package = "installed",
                                            reporter = testthat::ProgressReporter$new(show_praise = FALSE),
                                            stop_on_failure = FALSE))
failed <- sum(results$failed) + sum(results$error)
passed <- sum(results$nb) - sum(results$failed) - sum(results$skipped)
writeLines(paste(passed, failed), counts_file)
quit(status = if (failed > 0) 1 else 0)
