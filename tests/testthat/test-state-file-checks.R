# A state file is outside input: it must belong to the data of the solver it
# is loaded into, its counts must be backed by its bytes, and only a regular
# file is read at all.

# Runs code in a child R process with this package loaded and returns its
# standard output lines.
run_child_r <- function(code) {
  lib <- normalizePath(dirname(find.package("ZelkSelector")))
  script <- withr::local_tempfile(fileext = ".R")
  writeLines(c(sprintf(".libPaths(c(%s, .libPaths()))", deparse(lib)),
               "suppressMessages(library(ZelkSelector))", code), script)
  system2(file.path(R.home("bin"), "Rscript"), script, stdout = TRUE, stderr = TRUE)
}

test_that("a state saved from other data of the same shape is refused and the held solver stays as it was", {
  # A class that works on copies carries its own data in its state; the
  # caller's X is never read again, so there is nothing to match.
  for (kind in names(Filter(function(cls) !isTRUE(cls$copies), solver_classes))) {
    cls <- solver_classes[[kind]]
    pr <- solver_problem()
    file <- withr::local_tempfile(fileext = ".bin")
    saved <- cls$create(fresh(pr$X), fresh(pr$D), pr$y, class_options(cls))
    tsolver_execute_step(saved, 2L, TRUE)
    tsolver_save(saved, file)

    other <- cls$create(2 * pr$X + 1, fresh(pr$D), pr$y, class_options(cls, list(tie_seed = 3)))
    twin <- cls$create(2 * pr$X + 1, fresh(pr$D), pr$y, class_options(cls, list(tie_seed = 3)))
    expect_error(tsolver_load(other, file),
                 paste0("tsolver_load: cannot load '", file, "': the saved state was not made from the data this ",
                        "solver preprocessed: column 1 of [X | D] has mean "), fixed = TRUE)
    expect_identical(solver_state(other), solver_state(twin))
    for (h in list(other, twin)) tsolver_execute_step(h, 3L, TRUE)
    expect_identical(solver_state(other), solver_state(twin), label = kind)

    # A state without centring does not fit data that were centred either.
    plain <- cls$create(fresh(pr$X), fresh(pr$D), pr$y, class_options(cls, list(intercept = FALSE)))
    plain_file <- withr::local_tempfile(fileext = ".bin")
    tsolver_save(plain, plain_file)
    same <- cls$create(fresh(pr$X), fresh(pr$D), pr$y, class_options(cls))
    expect_error(tsolver_load(same, plain_file), "it was not centred and scaled, this solver's data were centred and scaled",
                 fixed = TRUE)

    # A copy of the same data: accepted, and the path continues as if uninterrupted.
    copy <- cls$create(fresh(pr$X), fresh(pr$D), pr$y, class_options(cls))
    expect_null(tsolver_load(copy, file))
    for (h in list(copy, saved)) tsolver_execute_step(h, 4L, TRUE)
    expect_identical(solver_state(copy), solver_state(saved), label = kind)
  }
})

test_that("a count beyond the file's bytes is refused without the memory it names", {
  pr <- solver_problem()
  file <- withr::local_tempfile(fileext = ".bin")
  h <- tsolver_lars_create(fresh(pr$X), fresh(pr$D), pr$y, list())
  tsolver_execute_step(h, 2L, TRUE)
  tsolver_save(h, file)
  bytes <- readBin(file, "raw", file.size(file))
  # The first container count (the beta path's steps) follows the byte-order
  # byte and two u64 scalars; 2^40 little-endian.
  bytes[18:25] <- as.raw(c(0, 0, 0, 0, 0, 1, 0, 0))
  writeBin(bytes, file)
  # A child process, so that the peak resident set is the load's own.
  data <- withr::local_tempfile(fileext = ".rds")
  saveRDS(pr, data)
  out <- run_child_r(c(
    sprintf("pr <- readRDS(%s)", deparse(data)),
    "h <- tsolver_lars_create(pr$X, pr$D, pr$y, list())",
    sprintf("msg <- tryCatch({tsolver_load(h, %s); 'accepted'}, error = conditionMessage)", deparse(file)),
    "cat('message', msg, '\\n')",
    "hwm <- grep('^VmHWM:', readLines('/proc/self/status'), value = TRUE)",
    "cat('peak_kb', as.numeric(gsub('[^0-9]', '', hwm)), '\\n')"
  ))
  field <- function(name) sub(paste0("^", name, " "), "", grep(paste0("^", name, " "), out, value = TRUE))
  expect_match(field("message"),
               sprintf("reading the beta path needs 17592186044416 bytes from byte 25 on, but the file ends at byte %d",
                       length(bytes)), fixed = TRUE)
  expect_lt(as.numeric(field("peak_kb")), 200 * 1024)
})

test_that("loading from a pipe, a device or a directory fails at once with a sentence", {
  pr <- solver_problem()
  h <- tsolver_lars_create(fresh(pr$X), fresh(pr$D), pr$y, list())
  fifo <- withr::local_tempfile()
  expect_equal(system2("mkfifo", fifo), 0L)
  dir <- withr::local_tempdir()
  for (source in c(fifo, "/dev/zero", "/dev/urandom", dir)) {
    kind <- if (source == dir) "a directory" else "a pipe or a device"
    expect_error(tsolver_load(h, source),
                 paste0("tsolver_load: cannot load '", source, "': it is ", kind, ", not a regular file"), fixed = TRUE)
  }
  scaler <- zscore_scaler_create(TRUE, TRUE, 1L)
  expect_error(zscore_scaler_load(scaler, fifo), "it is a pipe or a device, not a regular file", fixed = TRUE)
})

# Every reader of a saved state, each with a file it accepts and the byte
# offsets of the class name it begins with or holds (empty when it holds none),
# made in a fresh directory: the routine that loads it, and a load into a fresh
# object of the class.
state_loaders <- function(dir) {
  pr <- solver_problem(20L, 4L, 4L, seed = 2L)
  loaders <- lapply(names(solver_classes), function(kind) {
    cls <- solver_classes[[kind]]
    make <- function() cls$create(fresh(pr$X), fresh(pr$D), pr$y, class_options(cls))
    file <- file.path(dir, paste0(kind, ".bin"))
    saved <- make()
    tsolver_execute_step(saved, 2L, TRUE)
    tsolver_save(saved, file)
    bytes <- file_bytes(file)
    # The augmented nets name their inner solver's class.
    name <- "zelk::tsolvers::ad::linear_model::lars_based::TLASSO_Solver"
    at <- grepRaw(name, bytes, fixed = TRUE)
    list(routine = "tsolver_load", file = file, load = function(path) tsolver_load(make(), path),
         name = if (length(at)) at - 1L + seq_len(nchar(name)) else integer())
  })
  names(loaders) <- names(solver_classes)
  X <- pr$X
  scalers <- list(zscore = list(create = function() zscore_scaler_create(TRUE, TRUE, 1L), fit = zscore_scaler_fit,
                                load = zscore_scaler_load, save = zscore_scaler_save, name = "ZScoreScaler"),
                  lpnorm = list(create = function() lpnorm_scaler_create(2L, TRUE, TRUE, 1L), fit = lpnorm_scaler_fit,
                                load = lpnorm_scaler_load, save = lpnorm_scaler_save, name = "LpNormScaler"))
  for (kind in names(scalers)) {
    s <- scalers[[kind]]
    file <- file.path(dir, paste0(kind, ".scaler"))
    fitted <- s$create()
    s$fit(fitted, X, 1e-10)
    s$save(fitted, file)
    loaders[[kind]] <- local({
      s <- s
      list(routine = paste0(kind, "_scaler_load"), file = file, load = function(path) s$load(s$create(), path),
           name = 9L + seq_len(nchar(s$name)))
    })
  }
  loaders
}

test_that("every reader of a saved state refuses a damaged file in its caller's words, naming the file and the fault", {
  dir <- withr::local_tempdir()
  loaders <- state_loaders(dir)
  other <- function(kind) loaders[[names(loaders)[match(kind, names(loaders)) %% length(loaders) + 1L]]]$file
  for (kind in names(loaders)) {
    loader <- loaders[[kind]]
    bytes <- file_bytes(loader$file)
    n <- length(bytes)
    # bytes, or a path as it is, with what the refusal must say of it.
    cases <- list(
      empty = list(bytes = raw(0), fault = "the file is empty."),
      missing = list(path = file.path(dir, "no such file"), fault = "it does not exist."),
      directory = list(path = dir, fault = "it is a directory, not a regular file"),
      longer = list(bytes = c(bytes, as.raw(0)), fault = "1 byte after"),
      another_class = list(bytes = file_bytes(other(kind)), fault = ""),
      no_byte_order = list(bytes = c(as.raw(7), bytes[-1]), fault = "7")
    )
    # Cut short anywhere: the refusal says where the file ends.
    for (k in unique(c(1L, 9L, 17L, n %/% 3L, n %/% 2L, n - 1L))) {
      cases[[paste("cut at", k)]] <- list(bytes = bytes[seq_len(k)], fault = sprintf("the file ends at byte %d", k))
    }
    if (length(loader$name)) {
      flipped <- bytes
      flipped[loader$name[3]] <- xor(flipped[loader$name[3]], as.raw(0x20))
      cases$class_name <- list(bytes = flipped, fault = "name")
      # One more byte of name, the first of what follows it.
      longer_name <- bytes
      longer_name[loader$name[1] - 8L] <- as.raw(as.integer(longer_name[loader$name[1] - 8L]) + 1L)
      cases$class_name_length <- list(bytes = longer_name, fault = "name")
    }
    for (case in names(cases)) {
      c <- cases[[case]]
      path <- c$path
      if (is.null(path)) {
        path <- file.path(dir, "damaged")
        writeBin(c$bytes, path)
      }
      message <- tryCatch({ loader$load(path); "accepted" }, error = conditionMessage)
      label <- paste(kind, case)
      expect_caller_words(message, loader$routine, paste0("cannot load '", path, "': "), label = label)
      expect_true(grepl(c$fault, message, fixed = TRUE), label = paste0(label, ": ", message))
    }
  }
})
