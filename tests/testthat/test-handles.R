# The handle helper is a header of the package sources; it is compiled here
# into a small harness with three handle classes, since no routine of the
# package may exist only for tests (helper-harness.R).
load_harness <- function() source_harness("handles_harness.cpp")

test_that("a handle is read only as its own class or as an explicitly allowed alias", {
  h <- load_harness()
  wrong <- function(expected, given) {
    sprintf("Wrong handle: this routine takes a %s handle, but was given a %s handle.", expected, given)
  }
  untagged <- "but was given an external pointer that is not a ZelkSelector handle."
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
  err <- expect_error(h$harness_read_base(restored), stale_handle("HarnessBase"), fixed = TRUE)
  expect_identical(class(err), c("Rcpp::exception", "C++Error", "error", "condition"))
  err <- expect_error(h$harness_read_base(1.5), "Expecting an external pointer: [type=double].", fixed = TRUE)
  expect_identical(class(err)[1], "Rcpp::not_compatible")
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
    ridge_cv_svd = ridge_cv_create(FALSE, 1L)
  )
  readers <- list(TSolverRcpp = tsolver_get_num_steps, RZelkSelector = zelk_selector_get_k,
                  MemoryMappedMatrix = mmap_matrix_rows, enet_gaussian = enet_n_nonconverged,
                  enet_cv_ccd = enet_cv_index_min,
                  ridge_cv_svd = ridge_cv_index_min)
  for (expected in names(readers)) {
    for (given in setdiff(names(handles), expected)) {
      err <- expect_error(readers[[expected]](handles[[given]]))
      expect_identical(conditionMessage(err),
                       sprintf("Wrong handle: this routine takes a %s handle, but was given a %s handle.",
                               expected, given))
    }
    expect_no_error(readers[[expected]](handles[[expected]]))
  }
})
