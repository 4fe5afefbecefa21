# Data a solver cannot compute a path over, or preprocess in place, are
# refused before anything is claimed or written, for every creator, with and
# without preprocessing, and in both storage forms.

# The entry as R indexes it, from 1.
nonfinite_message <- function(routine, name, row, col, value) {
  paste0(routine, ": ", name, "[", row, ", ", col, "] is ", value, "; ", name,
         " must hold finite numbers only: clean or impute column ", col, " first.")
}

# The option lists every class is created with: its defaults; its own options
# (with which the augmented nets form their copies); and its own options with
# neither centring nor scaling, under which X and D are read as they are.
option_sets <- list(
  defaults = function(cls) list(),
  own = function(cls) class_options(cls),
  unscaled = function(cls) class_options(cls, list(normalize = FALSE, intercept = FALSE))
)

test_that("unusable data leave X, D, y and the file untouched and nothing claimed, under every option set", {
  # refused(options): whether the case is refused under those options; an
  # overflowing sum matters only to a solver that scales.
  always <- function(options) TRUE
  cases <- list(
    list(what = "NA in X", target = "X", cells = list(c(4, 3), c(1, 6)), value = NA_real_, refused = always,
         message = function(l) nonfinite_message(l, "X", 4, 3, "NA")),
    list(what = "NaN in X", target = "X", cells = list(c(10, 1)), value = NaN, refused = always,
         message = function(l) nonfinite_message(l, "X", 10, 1, "NaN")),
    list(what = "Inf in D", target = "D", cells = list(c(2, 5), c(7, 8)), value = Inf, refused = always,
         message = function(l) nonfinite_message(l, "D", 2, 5, "Inf")),
    list(what = "-Inf in D", target = "D", cells = list(c(40, 1)), value = -Inf, refused = always,
         message = function(l) nonfinite_message(l, "D", 40, 1, "-Inf")),
    list(what = "NA in y", target = "y", cells = list(c(12, 1)), value = NA_real_, refused = always,
         message = function(l) paste0(l, ": y[12] is NA; y must hold finite numbers only.")),
    list(what = "1e300 in X", target = "X", cells = list(c(3, 7)), value = 1e300,
         refused = function(options) !identical(options$normalize, FALSE),
         # The column's norm is its one entry of 1e300, the others' squares lost beside its own.
         message = function(l) paste0(l, ": column 7 of X has finite entries, but its scale ",
                                      "overflows (a sum over the column exceeds the largest double): ",
                                      "rescale the column before constructing the solver. Got: 1e+300."))
  )
  for (kind in names(solver_classes)) {
    cls <- solver_classes[[kind]]
    for (set in names(option_sets)) {
      options <- option_sets[[set]](cls)
      for (case in cases) {
        for (storage in c("memory", "mmap")) {
          label <- paste(kind, set, case$what, storage)
          pr <- solver_problem()
          X <- fresh(pr$X); D <- fresh(pr$D); y <- pr$y + 0
          for (cell in case$cells) {
            if (case$target == "X") X[cell[1], cell[2]] <- case$value
            if (case$target == "D") D[cell[1], cell[2]] <- case$value
            if (case$target == "y") y[cell[1]] <- case$value
          }
          X0 <- fresh(X); D0 <- fresh(D); y0 <- y + 0
          if (storage == "mmap") {
            path <- withr::local_tempfile(fileext = ".bin")
            convert_to_memory_mapped_matrix(X, path)
            bytes <- file_bytes(path)
            X <- mmap_matrix_create(path, pr$n, pr$p, 1L)
          }
          creator <- if (storage == "memory") cls$create else cls$mmap_create
          if (!case$refused(options)) {
            expect_true(tsolver_is_connected(creator(X, D, y, options)), label = label)
            next
          }
          # The refusal names the routine that was called.
          routine <- sprintf("tsolver_%s_%screate", kind, if (storage == "mmap") "mmap_" else "")
          expect_error(creator(X, D, y, options), case$message(routine), fixed = TRUE, label = label)
          if (storage == "memory") expect_identical(X, X0, label = label)
          else expect_identical(file_bytes(path), bytes, label = label)
          expect_identical(D, D0, label = label)
          expect_identical(y, y0, label = label)
          # No claim is left behind: with the fault mended, a solver over the
          # same X, D and y buffers is built.
          if (storage == "memory") X[!is.finite(X) | X == 1e300] <- 1
          D[!is.finite(D)] <- 1
          y[!is.finite(y)] <- 1
          if (storage == "memory" || case$target != "X") {
            expect_true(tsolver_is_connected(creator(X, D, y, options)), label = label)
          }
        }
      }
    }
  }
})

test_that("one row is refused wherever an intercept is asked for, leaving X, D, y and the file untouched", {
  for (kind in names(solver_classes)) {
    cls <- solver_classes[[kind]]
    for (set in c("defaults", "own")) {
      options <- utils::modifyList(option_sets[[set]](cls), list(intercept = TRUE))
      for (storage in c("memory", "mmap")) {
        label <- paste(kind, set, storage)
        message <- sprintf("tsolver_%s_%screate: cannot fit intercept with only one sample.", kind,
                           if (storage == "mmap") "mmap_" else "")
        pr <- solver_problem(n = 1L)
        X <- fresh(pr$X); D <- fresh(pr$D); y <- pr$y + 0
        D0 <- fresh(D); y0 <- y + 0
        if (storage == "memory") {
          expect_error(cls$create(X, D, y, options), message, fixed = TRUE, label = label)
          expect_identical(X, pr$X, label = label)
        } else {
          path <- withr::local_tempfile(fileext = ".bin")
          convert_to_memory_mapped_matrix(X, path)
          bytes <- file_bytes(path)
          expect_error(cls$mmap_create(mmap_matrix_create(path, 1L, pr$p, 1L), D, y, options), message,
                       fixed = TRUE, label = label)
          expect_identical(file_bytes(path), bytes, label = label)
        }
        expect_identical(D, D0, label = label)
        expect_identical(y, y0, label = label)
      }
    }
  }
})

test_that("the refused entry is the same for 1 and 8 threads on the parallel path", {
  set.seed(3)
  X <- matrix(rnorm(2000 * 600), 2000, 600)
  X[1, 590] <- NA
  X[2000, 300] <- Inf
  X[18, 300] <- NaN
  X[4, 10] <- 1e300
  D <- matrix(0, 2000, 0)
  y <- rnorm(2000)
  X0 <- fresh(X)
  for (threads in c(1L, 8L)) {
    expect_error(tsolver_lars_create(X, D, y, list(n_threads = threads)),
                 nonfinite_message("tsolver_lars_create", "X", 18, 300, "NaN"), fixed = TRUE)
    expect_identical(X, X0)
  }
})

test_that("a selector refuses non-finite thresholds and an absurd K in sentences, leaving X as it was", {
  pr <- solver_problem(n = 30L, p = 10L)
  X <- fresh(pr$X)
  X0 <- fresh(X)
  cases <- list(
    list(tFDR = NaN, control = list(), message = "zelk_selector_create: tFDR must be a number in [0, 1]. Got: NaN."),
    list(tFDR = 0.1, control = list(opt_threshold = NaN),
         message = "zelk_selector_create: control key \"opt_threshold\" must be a number. Got: NaN."),
    list(tFDR = 0.1, control = list(opt_threshold = Inf),
         message = "zelk_selector_create: control key \"opt_threshold\" must be a number in [0, 1]. Got: Inf."),
    list(tFDR = 0.1, control = list(lambda2 = Inf),
         message = "zelk_selector_create: control key \"lambda2\" must be a finite number of at least 0. Got: Inf."),
    list(tFDR = 0.1, control = list(rho_afs = NA_real_),
         message = "zelk_selector_create: control key \"rho_afs\" must be a number. Got: NA."),
    list(tFDR = 0.1, control = list(K = 1e15),
         message = "Number of random experiments K = 1000000000000000 needs "),
    list(tFDR = 0.1, control = list(K = 2^62),
         message = "Number of random experiments K = 4611686018427387904 needs more than 2^64 bytes")
  )
  for (case in cases) {
    expect_error(zelk_selector_create(X, pr$y, case$tFDR, case$control, 1L, FALSE), case$message,
                 fixed = TRUE)
    expect_identical(X, X0)
  }
  expect_error(zelk_selector_create(X, pr$y, 0.1, list(K = 1e15), 1L, FALSE),
               "bytes of physical memory of this machine; lower K.", fixed = TRUE)
})
