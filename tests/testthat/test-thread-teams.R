# The processors of the process (its mask, `Cpus_allowed_list` of its status file).
process_cpus <- function() {
  line <- grep("^Cpus_allowed_list:", readLines("/proc/self/status"), value = TRUE)
  ranges <- strsplit(sub("^Cpus_allowed_list:\\s*", "", line), ",")[[1]]
  unlist(lapply(ranges, function(r) {
    ends <- as.integer(strsplit(r, "-")[[1]])
    seq(ends[1], ends[length(ends)])
  }))
}

test_that("threads bound by the OpenMP runtime still have the processors of the process to share", {
  skip_if_not(file.exists("/proc/self/status"), "the system shows no affinity mask")
  skip_if(Sys.which("taskset") == "", "taskset is missing")
  cpus <- process_cpus()
  skip_if(length(cpus) < 2, "one processor")
  # A centring pass of 1000 x 1100 = 1.1e6 element operations: large enough
  # for a team of the two processors the child is pinned to. The runtime binds
  # the child's main thread to one of them; other work may still take one.
  script <- child_r_script(c(
    "set.seed(1); X <- matrix(rnorm(1000 * 1100), 1000); y <- X[, 1] + rnorm(1000)",
    "invisible(zelk_selector_create(X, y, 0.3, list(K = 2L, max_inner_threads = 2L), 7L, TRUE))"), tempdir())
  on.exit(unlink(script))
  for (binding in c("OMP_PROC_BIND=true", "OMP_PLACES=cores")) {
    out <- suppressWarnings(system2("taskset", c("-c", paste(cpus[1:2], collapse = ","),
                                                 file.path(R.home("bin"), "Rscript"), script),
                                    stdout = TRUE, stderr = TRUE, env = binding))
    line <- grep("Threads of the centring and scaling of X:", out, fixed = TRUE, value = TRUE)
    expect_length(line, 1L)
    expect_match(line, "2 of 2$|of the 2 processors this process may use busy\\)$", label = binding)
  }
})
