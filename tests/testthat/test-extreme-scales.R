# Finite data at either end of the double range: a plain design, response or
# penalty operator times 1e-300 or 1e300. Every routine of these families
# either answers without NA or NaN, or refuses in a sentence naming itself and
# leaves the data as they were.

set.seed(41)
n <- 24L
p <- 6L
X0 <- matrix(rnorm(n * p), n)
y0 <- drop(X0[, 1:2] %*% c(2, -1)) + rnorm(n)
D0 <- matrix(rnorm(n * 4), n)
scales <- c(1e-300, 1e300)

# The answer of call(), or its refusal's message; NA for an answer that holds
# NA or NaN anywhere.
outcome <- function(call) {
  tryCatch({
    value <- call()
    numbers <- unlist(value, use.names = FALSE)
    if (is.numeric(numbers) && anyNA(numbers)) NA_character_ else "answered"
  }, error = function(e) conditionMessage(e))
}

# A refusal names the routine that was called first and keeps the data (an
# answer may hold them scaled, as long as its object lives).
expect_sound <- function(call, routine, state, label) {
  before <- unserialize(serialize(state(), NULL))
  got <- outcome(call)
  expect_false(is.na(got), label = paste(label, "answers with NA or NaN"))
  if (identical(got, "answered")) return(invisible())
  expect_true(startsWith(got, paste0(routine, ": ")), label = paste(label, got))
  expect_identical(state(), before, label = paste(label, "keeps its data"))
}

path_of <- function(h) {
  tsolver_execute_step(h, 3L, TRUE)
  list(tsolver_get_beta_path(h), tsolver_get_rss(h), tsolver_get_residuals(h))
}

test_that("every solver class answers without NaN, or refuses, on a design or a response at either end of the range", {
  for (kind in names(solver_classes)) {
    cls <- solver_classes[[kind]]
    for (s in scales) {
      for (target in c("X", "y")) {
        X <- if (target == "X") X0 * s else X0 + 0
        y <- if (target == "y") y0 * s else y0 + 0
        D <- D0 + 0
        label <- sprintf("%s, %s times %g", kind, target, s)
        expect_sound(function() path_of(cls$create(X, D, y, class_options(cls))), sprintf("tsolver_%s_create", kind),
                     function() list(X, D, y), label)
      }
    }
  }
})

test_that("the ridge regression, its mapped form and K from Gamma answer without NaN, or refuse", {
  for (s in scales) {
    X <- X0 * s
    y <- y0 * s
    file <- mapped_file(X0 * s)
    bytes <- function() file_bytes(file$path)
    cases <- list(
      list("ridge_solve", function() ridge_solve(X, y0, 1, 1L), function() list(X, y0)),
      list("ridge_solve", function() ridge_solve(X0, y, 1, 1L), function() list(X0, y)),
      list("ridge_solve", function() ridge_solve(X, y0, 0, 1L), function() list(X, y0)),
      list("ridge_solve_mmap", function() ridge_solve_mmap(file$handle, y0, 1, 1L), bytes),
      list("zelk_tikhonov_gamma_to_k", function() zelk_tikhonov_gamma_to_k(diff(diag(p)) * s), function() s)
    )
    for (case in cases) expect_sound(case[[2]], case[[1]], case[[3]], paste(case[[1]], "at", s))
  }
})

test_that("the biobank driver and the gradient-pursuit selections answer without NaN, or refuse, at either end", {
  for (s in scales) {
    for (target in c("X", "y")) {
      X <- if (target == "X") X0 * s else X0 + 0
      y <- if (target == "y") y0 * s else y0 + 0
      label <- sprintf("%s times %g", target, s)
      expect_sound(function() zelk_biobank_screening_screen_phenotype(
        zelk_biobank_screening_1d_create(X, y, list(), list(), list(K = 4L), 1L, FALSE)),
        "zelk_biobank_screening_1d_create", function() list(X, y), paste("biobank", label))
      for (solver in c("TGP", "TACGP")) {
        expect_sound(function() {
          h <- zelk_selector_create(X, y, 0.2, list(K = 4L, solver = solver), 1L, FALSE)
          zelk_selector_select(h)
          zelk_selector_get_phi_mat(h)
        }, "zelk_selector_create", function() list(X, y), paste(solver, "selection", label))
      }
    }
  }
})
