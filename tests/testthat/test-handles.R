# The handle helper is a header of the package sources; it is compiled here
# into a small harness with three handle classes, since no routine of the
# package may exist only for tests (helper-harness.R).
load_harness <- function() source_harness("handles_harness.cpp")

test_that("a handle is read only as its own class or as an explicitly allowed alias", {
  h <- load_harness()
  harness_words <- c(HarnessBase = "a base harness handle (harness_make(\"base\"))",
                     HarnessDerived = "a derived harness handle (harness_make(\"derived\"))",
                     HarnessOther = "another harness handle (harness_make(\"other\"))")
  reader <- c(HarnessBase = "harness_read_base", HarnessDerived = "harness_read_derived",
              HarnessOther = "harness_read_other")
  wrong <- function(expected, given) {
    sprintf("%s: h must be %s. Got: %s.", reader[[expected]], harness_words[[expected]], harness_words[[given]])
  }
  untagged <- paste("harness_read_other: h must be another harness handle (harness_make(\"other\")). Got: an external",
                    "pointer that is not a ZelkSelector handle.")
  cases <- list(
    list(make = "base", read = h$harness_read_base, value = 1L),
    list(make = "derived", read = h$harness_read_derived, value = 2L),
    list(make = "other", read = h$harness_read_other, value = 3L),
    # The one declared alias: a derived handle read as its base class.
    list(make = "derived", read = h$harness_read_base, value = 2L),
    list(make = "base", read = h$harness_read_derived, error = wrong("HarnessDerived", "HarnessBase")),
    list(make = "other", read = h$harness_read_base, error = wrong("HarnessBase", "HarnessOther")),
    list(make = "derived", read = h$harness_read_other, error = wrong("HarnessOther", "HarnessDerived")),
    list(make = "untagged", read = h$harness_read_other, error = untagged)
  )
  for (case in cases) {
    handle <- h$harness_make(case$make)
    if (is.null(case$error)) {
      expect_identical(case$read(handle), case$value)
    } else {
      err <- expect_error(case$read(handle), case$error, fixed = TRUE)
      expect_identical(class(err)[1], "std::invalid_argument")
    }
  }
})

test_that("a restored handle and a value that is no handle are refused", {
  h <- load_harness()
  restored <- unserialize(serialize(h$harness_make("base"), NULL))  # address is null after a reload
  err <- expect_error(h$harness_read_base(restored), stale_handle("harness_read_base", "h"), fixed = TRUE)
  expect_identical(class(err), c("Rcpp::exception", "C++Error", "error", "condition"))
  err <- expect_error(h$harness_read_base(1.5),
                      paste("harness_read_base: h must be a base harness handle (harness_make(\"base\")).",
                            "Got: a value of type double."), fixed = TRUE)
  expect_identical(class(err)[1], "std::invalid_argument")
})

test_that("the package's own handles are refused by the routines of every other class", {
  set.seed(3)
  X <- matrix(rnorm(30 * 4), 30, 4)
  D <- matrix(rnorm(30 * 4), 30, 4)
  y <- rnorm(30)
  path <- withr::local_tempfile(fileext = ".bin")
  handles <- list(
    TSolverRcpp = tsolver_lars_create(X, D, y, list()),
    RZelkSelector = zelk_selector_create(X + 0, y, 0.1, list(K = 2), 1L, FALSE),
    MemoryMappedMatrix = mmap_matrix_create(path, 3L, 3L, 1L),
    enet_gaussian = enet_create(FALSE, 1L),
    enet_cv_ccd = enet_cv_create(FALSE, 1L),
    RidgeCvModel = ridge_cv_create(FALSE, 1L)
  )
  # Each class's reader and the name of its handle argument.
  readers <- list(TSolverRcpp = c("tsolver_get_num_steps", "handle"),
                  RZelkSelector = c("zelk_selector_get_k", "handle"),
                  MemoryMappedMatrix = c("mmap_matrix_rows", "handle"),
                  enet_gaussian = c("enet_n_nonconverged", "model"),
                  enet_cv_ccd = c("enet_cv_index_min", "model"), RidgeCvModel = c("ridge_cv_index_min", "model"))
  for (expected in names(readers)) {
    read <- get(readers[[expected]][1])
    for (given in setdiff(names(handles), expected)) {
      err <- expect_error(read(handles[[given]]))
      expect_identical(conditionMessage(err),
                       wrong_handle(expected, given, readers[[expected]][1], readers[[expected]][2]))
    }
    expect_no_error(read(handles[[expected]]))
  }
})

test_that("given 1 for every argument, a routine refuses the first handle it reads by name, and what makes one", {
  ns <- asNamespace("ZelkSelector")
  routines <- sort(getNamespaceExports("ZelkSelector"))
  routines <- routines[lengths(lapply(routines, function(r) formals(get(r, ns)))) > 0]
  threads <- rcpp_get_num_threads()
  on.exit(rcpp_set_num_threads(threads), add = TRUE)
  listing <- function() sort(c(list.files(tempdir(), all.files = TRUE, recursive = TRUE, include.dirs = TRUE),
                               list.files(getwd(), all.files = TRUE, recursive = TRUE, include.dirs = TRUE)))
  files_before <- listing()
  # Every argument 1: a routine reads its handles before its other arguments,
  # so the first handle it takes is the one refused; only the creators over
  # a mapped matrix parse their lists first, and the state-file routines
  # their path, and refuse that 1 instead, before anything touches a file.
  answer <- function(r) {
    f <- get(r, ns)
    tryCatch({ do.call(f, rep(list(1), length(formals(f)))); "no refusal" }, error = conditionMessage)
  }
  printed <- capture.output(type = "message", output <- capture.output(answers <- vapply(routines, answer, "")))
  expect_identical(c(output, printed), character(0))
  expect_identical(listing(), files_before)
  expect_false(any(grepl("external pointer", answers, fixed = TRUE)))

  refusal <- "^([a-z0-9_]+): ([A-Za-z_]+) must be (an? [^()]*handle) \\((.*)\\)\\. Got: a value of type double\\.$"
  refused <- grepl(refusal, answers)
  parts <- do.call(rbind, regmatches(answers[refused], regexec(refusal, answers[refused])))
  expect_identical(unname(parts[, 2]), names(answers)[refused])
  unnamed <- !mapply(function(r, a) a %in% names(formals(get(r, ns))), parts[, 2], parts[, 3])
  expect_identical(parts[unnamed, 1], character(0))
  # The routines a refusal names make such a handle: each is exported (a
  # <kind> or * stands for any part of a name), and a kind of handle names
  # the same ones wherever it is due.
  classes <- parts[, 4]
  makers <- parts[, 5]
  named <- regmatches(makers, gregexpr("[a-z_][a-z0-9_<>*]*_create[a-z_]*", makers))
  expect_true(all(lengths(named) > 0))
  exported <- function(maker) any(grepl(paste0("^", gsub("<[a-z]+>|\\*", "[a-z0-9_]+", maker), "$"), routines))
  named <- unique(unlist(named))
  expect_identical(named[!vapply(named, exported, NA)], character(0))
  expect_true(all(tapply(makers, classes, function(m) length(unique(m))) == 1))
  # A handle of each kind the package makes is asked for somewhere.
  expect_setequal(unique(sub(" handle$", "", classes)),
                  c("a selector", "a dependency-aware selector", "a grouped selector", "a Tikhonov selector",
                    "a screening selector", "a biobank screening", "a solver", "a memory-mapped matrix",
                    "a z-score scaler", "an Lp-norm scaler", "a PCA", "an elastic-net model",
                    "a cross-validated elastic-net", "a ridge cross-validation"))
})

test_that("a number, NULL, a string, a list or an R matrix given as a handle is refused by name", {
  path <- withr::local_tempfile(fileext = ".bin")
  convert_to_memory_mapped_matrix(matrix(as.double(1:12), 4, 3), path)
  file <- mmap_matrix_create(path, 4L, 3L, 1L)
  bytes <- readBin(path, "raw", n = 96L)
  scaler <- zscore_scaler_create(TRUE, TRUE, 1L)
  pca <- pca_create(matrix(rnorm(12), 4, 3), 2L, FALSE, FALSE, 1L)
  model <- enet_create(FALSE, 1L)
  state <- file.path(withr::local_tempdir(), "state.bin")
  selector <- "a selector handle (zelk_selector_create or zelk_selector_mmap_create)"
  mapped <- "a memory-mapped matrix handle (mmap_matrix_create)"
  refused <- function(routine, argument, takes, got) {
    sprintf("%s: %s must be %s. Got: %s", routine, argument, takes, got)
  }
  double <- "a value of type double."
  cases <- list(
    list(function() zelk_selector_get_k(2), refused("zelk_selector_get_k", "handle", selector, double)),
    list(function() zelk_selector_select(NULL),
         refused("zelk_selector_select", "handle", selector, "a value of type NULL.")),
    list(function() zelk_da_select(1L),
         refused("zelk_da_select", "handle",
                 "a dependency-aware selector handle (zelk_da_create or zelk_da_mmap_create)",
                 "a value of type integer.")),
    list(function() tsolver_get_beta("solver", 1L),
         refused("tsolver_get_beta", "handle", "a solver handle (tsolver_<kind>_create or tsolver_<kind>_mmap_create)",
                 "a value of type character.")),
    list(function() zelk_biobank_screening_screen_phenotypes(list(file)),
         refused("zelk_biobank_screening_screen_phenotypes", "driver",
                 "a biobank screening handle (a zelk_biobank_screening_*_create routine)", "a value of type list.")),
    list(function() enet_get_coef(TRUE),
         refused("enet_get_coef", "model", "an elastic-net model handle (enet_create)", "a value of type logical.")),
    # An R matrix where a handle of another kind is due is one more value.
    list(function() pca_fit(matrix(1, 2, 2)),
         refused("pca_fit", "pca", "a PCA handle (pca_create or pca_create_mmap)", double)),
    # Where a matrix's handle is due, an R matrix is pointed at the form
    # without _mmap, when the routine has one.
    list(function() mmap_matrix_rows(matrix(1, 2, 2)), refused("mmap_matrix_rows", "handle", mapped, "an R matrix.")),
    list(function() svd_compute_mmap(matrix(1, 2, 2), 1L, 1e4, 1024, 1L),
         refused("svd_compute_mmap", "X", mapped, "an R matrix; give it to the routine's form without _mmap.")),
    # Routines with two handles name each.
    list(function() pca_create_mmap("file", 2L, TRUE, TRUE, 1L),
         refused("pca_create_mmap", "X", mapped, "a value of type character.")),
    list(function() pca_transform_mmap(1, file),
         refused("pca_transform_mmap", "pca", "a PCA handle (pca_create or pca_create_mmap)", double)),
    list(function() pca_transform_mmap(pca, NULL),
         refused("pca_transform_mmap", "X_new", mapped, "a value of type NULL.")),
    list(function() zscore_scaler_transform_inplace_mmap(file, file),
         wrong_handle("ZScoreScaler", "MemoryMappedMatrix", "zscore_scaler_transform_inplace_mmap", "scaler")),
    list(function() zscore_scaler_transform_inplace_mmap(list(), file),
         refused("zscore_scaler_transform_inplace_mmap", "scaler", "a z-score scaler handle (zscore_scaler_create)",
                 "a value of type list.")),
    list(function() zscore_scaler_transform_inplace_mmap(scaler, matrix(1, 4, 3)),
         refused("zscore_scaler_transform_inplace_mmap", "M", mapped,
                 "an R matrix; give it to the routine's form without _mmap.")),
    list(function() lpnorm_scaler_fit_transform_inplace_mmap(scaler, file, 0),
         wrong_handle("LpNormScaler", "ZScoreScaler", "lpnorm_scaler_fit_transform_inplace_mmap", "scaler")),
    list(function() enet_predict_mmap("model", file),
         refused("enet_predict_mmap", "model", "an elastic-net model handle (enet_create)",
                 "a value of type character.")),
    list(function() enet_fit_mmap(model, 1:12, rnorm(4), 0.5, 5L, -1, TRUE, TRUE, TRUE, 100L, 1e-7),
         refused("enet_fit_mmap", "X", mapped, "a value of type integer.")),
    # The routines that read a handle after their other arguments.
    list(function() zelk_tikhonov_mmap_create(NULL, rnorm(4), 0.1, list(), list(), 1L, FALSE),
         refused("zelk_tikhonov_mmap_create", "X", mapped, "a value of type NULL.")),
    list(function() tsolver_save("solver", state),
         refused("tsolver_save", "handle", "a solver handle (tsolver_<kind>_create or tsolver_<kind>_mmap_create)",
                 "a value of type character."))
  )
  for (case in cases) {
    err <- tryCatch({ case[[1]](); NULL }, error = identity)
    expect_identical(conditionMessage(err), case[[2]])
    expect_identical(class(err)[1], "std::invalid_argument")
  }
  expect_identical(readBin(path, "raw", n = 96L), bytes)
  expect_identical(list.files(dirname(state), all.files = TRUE, no.. = TRUE), character(0))
  expect_false(zscore_scaler_is_fitted(scaler))
  expect_identical(enet_get_lambdas(model), numeric(0))
})
