# Control and option lists: anything but a list (or NULL, the defaults) is
# refused by the argument's name, names are read as their bytes, and an
# unknown word of an enumerated key is refused with the words it may take.

pr <- solver_problem(30L, 8L, 8L, seed = 12L)
X <- pr$X
D <- pr$D
y <- pr$y
path <- tempfile(fileext = ".bin")
convert_to_memory_mapped_matrix(X, path)
M <- mmap_matrix_create(path, pr$n, pr$p, 1L)

not_a_list <- function(routine, argument, type) {
  sprintf("%s: %s must be a named list or NULL. Got: a value of type %s.", routine, argument, type)
}

test_that("a value that is not a list is refused by its argument's name, before X is touched", {
  Xc <- X + 0
  bytes <- readBin(path, "raw", n = 8L * pr$n * pr$p)
  cases <- list(
    list(function() zelk_selector_create(Xc, y, 0.1, "K=10", 1L, FALSE),
         not_a_list("zelk_selector_create", "control", "character")),
    list(function() zelk_selector_mmap_create(M, y, 0.1, 20, 1L, FALSE),
         not_a_list("zelk_selector_mmap_create", "control", "double")),
    list(function() zelk_screening_create(Xc, y, 0.1, list(K = 4), 1L, FALSE),
         not_a_list("zelk_screening_create", "screen_control", "double")),
    list(function() zelk_da_create(Xc, y, 0.1, list(), c(K = 4), 1L, FALSE),
         not_a_list("zelk_da_create", "control", "double")),
    list(function() zelk_gvs_mmap_create(M, y, 0.1, TRUE, list(), 1L, FALSE),
         not_a_list("zelk_gvs_mmap_create", "gvs_control", "logical")),
    list(function() zelk_tikhonov_create(Xc, y, 0.1, "pilot", list(), 1L, FALSE),
         not_a_list("zelk_tikhonov_create", "tikhonov_control", "character")),
    list(function() zelk_biobank_screening_1d_create(Xc, y, list(), list(), 3L, 1L, FALSE),
         not_a_list("zelk_biobank_screening_1d_create", "control", "integer")),
    list(function() zelk_spca_select(Xc, 1L, 0.1, quote(K), 1L, FALSE),
         not_a_list("zelk_spca_select", "control", "symbol")),
    list(function() tsolver_lars_create(Xc, D + 0, y, 17),
         not_a_list("tsolver_lars_create", "options", "double")),
    list(function() tsolver_tenet_mmap_create(M, D + 0, y, "lambda2"),
         not_a_list("tsolver_tenet_mmap_create", "options", "character"))
  )
  for (case in cases) {
    expect_error(case[[1]](), case[[2]], fixed = TRUE, label = case[[2]])
  }
  expect_identical(Xc, X)
  expect_identical(readBin(path, "raw", n = 8L * pr$n * pr$p), bytes)
})

test_that("a list-valued key refuses anything but a list by its name, before X is touched", {
  Xc <- X + 0
  law <- function(value) function() zelk_selector_create(Xc, y, 0.1, list(K = 4L, dummy_distribution = value), 1L,
                                                         FALSE)
  levels <- function(value) function() zelk_da_create(Xc, y, 0.1, list(prior_groups = value), list(K = 4L), 1L, FALSE)
  law_refusal <- function(type) {
    sprintf('zelk_selector_create: control key "dummy_distribution" must be a named list. Got: a value of type %s.', type)
  }
  cases <- list(
    list(law("Normal"), law_refusal("character")),
    list(law(2), law_refusal("double")),
    list(law(NULL), law_refusal("NULL")),
    list(levels(rep(0L, pr$p)),
         'zelk_da_create: da_control key "prior_groups" must be NULL or a list of integer vectors. Got: a value of type integer.'),
    list(levels("0"),
         'zelk_da_create: da_control key "prior_groups" must be NULL or a list of integer vectors. Got: a value of type character.')
  )
  for (case in cases) expect_identical(refusal(case[[1]]()), case[[2]])
  expect_identical(Xc, X)
  # A list is read as the law, its type from its name.
  normal <- zelk_selector_create(X + 0, y, 0.1, list(K = 4L, dummy_distribution = list(type = "Normal")), 1L, FALSE)
  expect_identical(zelk_selector_get_k(normal), 4L)
})

test_that("NULL reads as a list of defaults", {
  step <- function(options) {
    s <- tsolver_lars_create(X + 0, D + 0, y, options)
    tsolver_execute_step(s, 3L, FALSE)
    tsolver_get_beta(s, -1L)
  }
  expect_identical(step(NULL), step(list()))
  h <- zelk_selector_create(X + 0, y, 0.1, NULL, 1L, FALSE)
  expect_identical(zelk_selector_get_k(h), zelk_selector_get_k(zelk_selector_create(X + 0, y, 0.1, list(), 1L, FALSE)))
})

test_that("an unknown word of an enumerated key is refused with the words the key takes", {
  # A word outside a key's words: "<list> key "<key>" must be <words>. Got: "<word>"."
  words <- function(list_key, w, got) {
    sprintf("%s must be %s or \"%s\". Got: \"%s\".", list_key, paste(sprintf("\"%s\"", head(w, -1)), collapse = ", "),
            tail(w, 1), got)
  }
  solvers <- c("KAVRA", "TLASSO", "TENET", "TENET_AUG", "TIENET", "TIENET_AUG", "TIKNET", "TSTEPWISE", "TSTAGEWISE",
               "TCDLASSO", "TCDENET", "TCDIENET", "TCDTIKNET", "TOMP", "TGP", "TACGP", "TMP", "TNCGMP", "TOOLS", "TAFS")
  core <- function(control) function() zelk_selector_create(X + 0, y, 0.1, control, 1L, FALSE)
  cases <- list(
    list(core(list(solver = "tlasso")), words("control key \"solver\"", solvers, "tlasso")),
    list(core(list(lloop_strategy = "standard")),
         words("control key \"lloop_strategy\"",
               c("SKIPL", "STANDARD", "HCONCAT", "PERMUTATION", "PERMUTATION_SEEDED", "SEEDED"), "standard")),
    list(core(list(dummy_distribution = list(type = "normal"))),
         words("control$dummy_distribution key \"type\"",
               c("Normal", "Uniform", "Rademacher", "StudentT", "Laplace", "Gumbel", "Triangle", "UniformSphere",
                 "Mammen", "ConstrainedSparseRademacher", "Logistic"), "normal")),
    list(function() zelk_da_create(X + 0, y, 0.1, list(da_method = "ar1"), list(), 1L, FALSE),
         words("da_control key \"da_method\"", c("BT", "AR1", "EQUI", "NN"), "ar1")),
    list(function() zelk_da_create(X + 0, y, 0.1, list(hc_linkage = "Median"), list(), 1L, FALSE),
         words("da_control key \"hc_linkage\"", c("Single", "Complete", "Average", "WPGMA", "Ward"), "Median")),
    list(function() zelk_gvs_create(X + 0, y, 0.1, list(gvs_type = "en"), list(), 1L, FALSE),
         words("gvs_control key \"gvs_type\"", c("EN", "IEN"), "en")),
    list(function() rcpp_agglomerative_cluster(X, 7L, 0L, FALSE, FALSE, 1L),
         "linkage must be a whole number from 0 to 6. Got: 7."),
    list(function() rcpp_agglomerative_cluster(X, 3L, 5L, FALSE, FALSE, 1L),
         "metric must be a whole number from 0 to 4. Got: 5.")
  )
  routines <- c(rep("zelk_selector_create", 3), rep("zelk_da_create", 2), "zelk_gvs_create",
                rep("rcpp_agglomerative_cluster", 2))
  for (i in seq_along(cases)) {
    expect_identical(tryCatch(cases[[i]][[1]](), error = conditionMessage), paste0(routines[i], ": ", cases[[i]][[2]]))
  }
})

test_that("a solver's ncgmp_variant takes its word or the core list's code, and the two agree", {
  path_of <- function(variant) {
    s <- tsolver_tncgmp_create(X + 0, D + 0, y, list(ncgmp_variant = variant))
    tsolver_execute_step(s, 4L, FALSE)
    tsolver_get_beta(s, -1L)
  }
  expect_identical(path_of(1L), path_of("fully_corrective"))
  expect_identical(path_of(0), path_of("line_search"))
  expect_error(path_of(2),
               "tsolver_tncgmp_create: options key \"ncgmp_variant\" must be \"line_search\" or \"fully_corrective\", or the code 0 or 1. Got: 2.",
               fixed = TRUE)
})

test_that("list names marked \"bytes\" are read as their bytes: an ordinary warning, and the session goes on", {
  control <- list(K = 4, 1, 2)
  nm <- c("K", "k\xe9", "K")
  Encoding(nm) <- "bytes"
  names(control) <- nm
  texts <- character()
  h <- withCallingHandlers(zelk_selector_create(X + 0, y, 0.1, control, 1L, FALSE), warning = function(w) {
    texts <<- c(texts, conditionMessage(w))
    invokeRestart("muffleWarning")
  })
  expect_identical(texts, "zelk_selector_create: unknown key(s) ignored in `control`: \"k\\xe9\".")
  expect_identical(zelk_selector_get_k(h), 4L)
  # Under warn = 2 the warning is an error that leaves the call like any other.
  Xc <- X + 0
  withr::with_options(list(warn = 2), {
    expect_error(zelk_selector_create(Xc, y, 0.1, control, 1L, FALSE), "(converted from warning)", fixed = TRUE)
  })
  expect_identical(Xc, X)
})
