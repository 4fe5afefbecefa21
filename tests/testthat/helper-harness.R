# Some package headers and sources can only be exercised from R through a small
# harness compiled against the package's source tree, since no routine of the
# package may exist only for tests. Compiled once per file and session; the
# calling test is skipped when the sources are not at hand.
src_dir <- normalizePath(test_path("..", "..", "src"), mustWork = FALSE)

harness_cache <- new.env()
load_harness_file <- function(harness, needs) {
  skip_if_not(file.exists(file.path(src_dir, needs)), "package sources not available")
  if (is.null(harness_cache[[harness]])) {
    old <- Sys.getenv(c("PKG_CPPFLAGS", "PKG_CXXFLAGS"))
    # The package's own build reports warnings; here they would only bury
    # the test output.
    Sys.setenv(PKG_CPPFLAGS = paste0("-I", shQuote(src_dir)), PKG_CXXFLAGS = "-w")
    on.exit(do.call(Sys.setenv, as.list(old)))
    env <- new.env()
    Rcpp::sourceCpp(test_path(harness), env = env)
    harness_cache[[harness]] <- env
  }
  harness_cache[[harness]]
}
