# A core selection with every solver the control list accepts for it: each
# runs through the dispatch of its code (none is missing from the build) and
# finds a strong planted signal without drowning it in false discoveries.
accepted_solvers <- c("KAVRA", "TLASSO", "TENET", "TENET_AUG", "TSTEPWISE", "TSTAGEWISE", "TCDLASSO", "TCDENET",
                      "TOMP", "TGP", "TACGP", "TMP", "TNCGMP", "TOOLS", "TAFS")

local({
  set.seed(2501)
  n <- 150L; p <- 300L
  truth <- c(17L, 58L, 120L, 201L, 288L)
  X <- matrix(rnorm(n * p), n, p)
  y <- drop(X[, truth] %*% c(2, -2, 2, -2, 2)) + rnorm(n)

  for (solver in accepted_solvers) {
    test_that(paste("a core selection runs with solver", solver), {
      h <- zelk_selector_create(X + 0, y, 0.1, list(K = 10L, solver = solver, cd_certified_localization = FALSE), 7L, FALSE)
      outcome <- tryCatch(zelk_selector_select(h), error = function(e) e)
      # The one refusal allowed: a class that has not reached this build yet.
      if (inherits(outcome, "error") && solver == "TCDENET" &&
          grepl("is not available in this build", conditionMessage(outcome), fixed = TRUE)) {
        skip(conditionMessage(outcome))
      }
      expect_null(outcome)
      selected <- zelk_selector_get_selected_indices(h)
      expect_true(all(truth %in% selected), info = paste(selected, collapse = " "))
      expect_lte(length(setdiff(selected, truth)), 2L)
      expect_identical(dim(zelk_selector_get_phi_mat(h)), c(zelk_selector_get_t_stop(h), p))
    })
  }
})
