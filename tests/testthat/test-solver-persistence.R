# Saving a solver's state and loading it into another handle; what a failed
# save or load leaves behind.

# A solver over its own copy of the problem, stepped to T dummies.
stepped_solver <- function(cls, T, pr = solver_problem(), options = list()) {
  h <- cls$create(fresh(pr$X), fresh(pr$D), pr$y, options)
  if (T > 0) tsolver_execute_step(h, T, TRUE)
  h
}

test_that("save, load into a fresh handle and continue equals an uninterrupted run", {
  settings <- list(preprocessed = list(), as_given = list(normalize = FALSE, intercept = FALSE))
  for (kind in names(solver_classes)) {
    cls <- solver_classes[[kind]]
    for (setting in names(settings)) {
      for (T_saved in c(0L, 2L)) {  # before the first step, and part-way
        label <- paste(kind, setting, T_saved)
        options <- class_options(cls, settings[[setting]])
        file <- withr::local_tempfile(fileext = ".bin")
        saved <- stepped_solver(cls, T_saved, options = options)
        tsolver_set_tie_seed(saved, 11)
        expect_null(tsolver_save(saved, file))

        loaded <- stepped_solver(cls, 0L, options = options)
        expect_null(tsolver_load(loaded, file))
        expect_identical(solver_state(loaded), solver_state(saved), label = label)
        lambda <- family_lambda[[cls$family]]
        if (!isTRUE(cls$copies) && !is.null(lambda)) {
          expect_identical(lambda(loaded), lambda(saved))
        }

        # Saving the loaded solver writes the same bytes.
        again <- withr::local_tempfile(fileext = ".bin")
        tsolver_save(loaded, again)
        expect_identical(file_bytes(again), file_bytes(file), label = label)

        uninterrupted <- stepped_solver(cls, T_saved, options = options)
        tsolver_set_tie_seed(uninterrupted, 11)
        for (h in list(loaded, saved, uninterrupted)) tsolver_execute_step(h, 5L, TRUE)
        expect_identical(solver_state(loaded), solver_state(saved), label = label)
        if (isTRUE(cls$rebuilds_on_save)) {
          expect_equal(tsolver_get_beta_path(loaded), tsolver_get_beta_path(uninterrupted), tolerance = 1e-9,
                       label = label)
        } else {
          expect_identical(solver_state(loaded), solver_state(uninterrupted), label = label)
        }
      }
    }
  }
})

test_that("a state of other data is refused, and restore then gives X back with this X's statistics", {
  file <- withr::local_tempfile(fileext = ".bin")
  other <- stepped_solver(solver_classes$lars, 2L, pr = solver_problem(seed = 21L))
  tsolver_save(other, file)
  for (ending in c("restore", "collect")) {
    pr <- solver_problem()
    X0 <- fresh(pr$X); D0 <- fresh(pr$D)
    h <- tsolver_lars_create(pr$X, pr$D, pr$y, list())
    expect_error(tsolver_load(h, file), "the saved state was not made from the data this solver preprocessed",
                 fixed = TRUE)
    if (ending == "restore") tsolver_restore(h) else { rm(h); invisible(gc()) }
    expect_equal(pr$X, X0, tolerance = 1e-13, label = ending)
    expect_equal(pr$D, D0, tolerance = 1e-13, label = ending)
  }
})

test_that("a file that cannot be this solver's state leaves the held solver and the file as they were", {
  pr <- solver_problem()
  good <- withr::local_tempfile(fileext = ".bin")
  tsolver_save(stepped_solver(solver_classes$lars, 1L, pr = pr), good)
  bytes <- file_bytes(good)

  # A file of another LARS-family class has this layout with another kind code:
  # an int32 at the start of the class section, which for a solver before its
  # first step ends in 69 + 8 (p + d) bytes after it.
  fresh_file <- withr::local_tempfile(fileext = ".bin")
  tsolver_save(stepped_solver(solver_classes$lars, 0L, pr = pr), fresh_file)
  other_class <- file_bytes(fresh_file)
  kind_at <- length(other_class) - (69 + 8 * (pr$p + pr$d)) + 1
  expect_identical(other_class[kind_at + 0:3], as.raw(c(0, 0, 0, 0)))
  other_class[kind_at] <- as.raw(1)  # TLASSO

  narrower <- withr::local_tempfile(fileext = ".bin")
  tsolver_save(stepped_solver(solver_classes$lars, 1L, pr = solver_problem(p = 7L)), narrower)

  # A scaler's state begins with a byte-order byte and the scaler's name.
  scaler_file <- withr::local_tempfile(fileext = ".bin")
  scaler <- lpnorm_scaler_create(2, TRUE, TRUE, 1L)
  lpnorm_scaler_fit(scaler, pr$X, 1e-10)
  lpnorm_scaler_save(scaler, scaler_file)

  cases <- list(
    truncated = list(bytes = bytes[seq_len(length(bytes) %/% 2)],
                     message = sprintf("the file ends at byte %d", length(bytes) %/% 2)),
    empty = list(bytes = raw(0), message = "the file is empty."),
    longer = list(bytes = c(bytes, as.raw(0)), message = "it was saved from another kind of solver."),
    other_class = list(bytes = other_class, message = "it holds the state of a solver of kind tlasso, not of kind lars."),
    not_a_state = list(bytes = charToRaw("ZELK state?"), message = "is not a saved solver state"),
    scaler = list(bytes = file_bytes(scaler_file),
                  message = "it holds the state of an Lp-norm scaler, not of a solver of kind lars."),
    narrower_x = list(bytes = file_bytes(narrower),
                      message = paste("it holds the state of a solver over an X of 40 x 7 and a D of 40 x 8, but this",
                                      "solver's X is 40 x 8"))
  )
  for (name in names(cases)) {
    held <- stepped_solver(solver_classes$lars, 2L, pr = pr)
    twin <- stepped_solver(solver_classes$lars, 2L, pr = pr)
    before <- solver_state(held)
    file <- withr::local_tempfile(fileext = ".bin")
    writeBin(cases[[name]]$bytes, file)
    expect_error(tsolver_load(held, file), cases[[name]]$message, fixed = TRUE, label = name)
    expect_identical(file_bytes(file), cases[[name]]$bytes, label = name)
    expect_identical(solver_state(held), before, label = name)
    for (h in list(held, twin)) tsolver_execute_step(h, 4L, TRUE)
    expect_identical(solver_state(held), solver_state(twin), label = name)
  }
  held <- stepped_solver(solver_classes$lars, 1L, pr = pr)
  missing <- file.path(tempdir(), "no-such-state.bin")
  expect_error(tsolver_load(held, missing), paste0("tsolver_load: cannot load '", missing, "': it does not exist."),
               fixed = TRUE)
  expect_error(tsolver_load(held, tempdir()), paste0("tsolver_load: cannot load '", tempdir(), "': it is a directory"),
               fixed = TRUE)
})

# A solver's state and a scaler's are both portable archives; each reader
# says it was handed the other kind, for every solver class and either scaler,
# instead of reading the other's bytes as sizes of its own.
test_that("a scaler's state offered to a solver, or a solver's to a scaler, is named as the other kind", {
  pr <- solver_problem()
  scaler_files <- list()
  for (family in c("zscore", "lpnorm")) {
    scaler <- if (family == "zscore") zscore_scaler_create(TRUE, TRUE, 1L) else lpnorm_scaler_create(2, TRUE, TRUE, 1L)
    get(paste0(family, "_scaler_fit"))(scaler, pr$X, 1e-10)
    scaler_files[[family]] <- withr::local_tempfile(fileext = ".bin")
    get(paste0(family, "_scaler_save"))(scaler, scaler_files[[family]])
  }
  held_words <- c(zscore = "a z-score scaler", lpnorm = "an Lp-norm scaler")
  for (kind in names(solver_classes)) {
    cls <- solver_classes[[kind]]
    h <- stepped_solver(cls, 1L, pr = pr, options = class_options(cls))
    before <- solver_state(h)
    for (family in names(scaler_files)) {
      expect_error(tsolver_load(h, scaler_files[[family]]),
                   sprintf("tsolver_load: cannot load '%s': it holds the state of %s, not of a solver of kind %s.",
                           scaler_files[[family]], held_words[[family]], kind), fixed = TRUE, label = kind)
    }
    expect_identical(solver_state(h), before, label = kind)
    solver_file <- withr::local_tempfile(fileext = ".bin")
    tsolver_save(h, solver_file)
    for (family in names(scaler_files)) {
      scaler <- if (family == "zscore") zscore_scaler_create(TRUE, TRUE, 1L) else lpnorm_scaler_create(2, TRUE, TRUE, 1L)
      expect_error(get(paste0(family, "_scaler_load"))(scaler, solver_file),
                   sprintf(paste0("%s_scaler_load: cannot load '%s': it is not a saved scaler state: it does not ",
                                  "begin with the name of a scaler."), family, solver_file), fixed = TRUE,
                   label = paste(kind, "into", family))
      expect_false(get(paste0(family, "_scaler_is_fitted"))(scaler), label = paste(kind, "into", family))
    }
  }
})

test_that("a failed save leaves the file on disk as it was and no temporary file behind", {
  dir <- withr::local_tempdir()
  target <- file.path(dir, "state.bin")
  writeBin(as.raw(1:100), target)
  h <- stepped_solver(solver_classes$lars, 1L)
  stale <- unserialize(serialize(h, NULL))
  expect_error(tsolver_save(stale, target), stale_handle("tsolver_save"), fixed = TRUE)
  expect_identical(file_bytes(target), as.raw(1:100))

  occupied <- file.path(dir, "occupied")
  dir.create(occupied)
  expect_error(tsolver_save(h, occupied), paste0("tsolver_save: '", occupied, "' exists and is a directory"),
               fixed = TRUE)
  expect_true(dir.exists(occupied))
  # The file is opened before the handle is read: an unwritable path is
  # reported even for a stale handle.
  for (handle in list(h, stale)) {
    expect_error(tsolver_save(handle, file.path(dir, "missing", "state.bin")),
                 sprintf("tsolver_save: Cannot open file '%s' for saving: its folder '%s' does not exist.",
                         file.path(dir, "missing", "state.bin"), file.path(dir, "missing")), fixed = TRUE)
  }
  expect_setequal(list.files(dir, all.files = TRUE, no.. = TRUE), c("state.bin", "occupied"))

  # A save that succeeds replaces the old content entirely.
  tsolver_save(h, target)
  check <- stepped_solver(solver_classes$lars, 0L)
  tsolver_load(check, target)
  expect_identical(solver_state(check), solver_state(h))
  expect_setequal(list.files(dir, all.files = TRUE, no.. = TRUE), c("state.bin", "occupied"))
})

test_that("a load keeps the held solver's thread budget; a verbose load reports the reconnection", {
  file <- withr::local_tempfile(fileext = ".bin")
  capture.output(tsolver_save(stepped_solver(solver_classes$lars, 1L, options = list(verbose = TRUE)), file))
  h <- stepped_solver(solver_classes$lars, 0L, options = list(n_threads = 3L))
  out <- capture.output(tsolver_load(h, file))
  expect_true(any(grepl("[KAVRA] reconnect successful: Unified space ready.", out, fixed = TRUE)))
  expect_identical(tsolver_get_num_threads(h), 3L)
})
