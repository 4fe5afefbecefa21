# Some package code is tested through small harnesses compiled from the package
# sources with Rcpp::sourceCpp, since no routine of the package may exist only
# for tests. Each harness is compiled once per test run.
harness_src_dir <- normalizePath(test_path("..", "..", "src"), mustWork = FALSE)
harness_cache <- new.env()

source_harness <- function(file) {
  skip_if_not(dir.exists(file.path(harness_src_dir, "r_interface")), "package sources not available")
  if (is.null(harness_cache[[file]])) {
    old <- Sys.getenv(c("PKG_CPPFLAGS", "PKG_CXXFLAGS"))
    # Eigen's packet types draw a harmless warning per instantiation.
    Sys.setenv(PKG_CPPFLAGS = paste0("-I", shQuote(harness_src_dir)), PKG_CXXFLAGS = "-Wno-ignored-attributes")
    on.exit(do.call(Sys.setenv, as.list(old)))
    env <- new.env()
    Rcpp::sourceCpp(test_path(file), env = env)
    harness_cache[[file]] <- env
  }
  harness_cache[[file]]
}
