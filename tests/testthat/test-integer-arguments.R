# Integers from R: routine arguments, entries of the named lists and vectors of
# ids. R hands an integer NA, and a number beyond its integers, over as
# -2147483648, which a routine would read as whatever a negative number means
# there (the last step, no limit, a writable file); a fraction would be cut
# (a fractional id would merge two groups). Each is refused in a sentence that
# names the argument or key and shows the value as the caller gave it, before
# any data, model, solver or file changes; whole values convert as they always
# did.

set.seed(7)
n <- 12L
p <- 4L
X <- matrix(rnorm(n * p), n, p)
y <- drop(X[, 1:2] %*% c(2, -1)) + rnorm(n)
D <- matrix(rnorm(n * p), n, p)
groups <- c(1, 1, 2, 2)

integer_range <- c(R = "from -2147483647 to 2147483647", index = "from 0 to 2147483647",
                   sweeps = "from 1 to 2147483647", threads = "from 1 to 1024", linkage = "from 0 to 6",
                   metric = "from 0 to 4", components = "from 1 to 4", folds = "from 2 to 12", clusters = "from 1 to 4",
                   ncgmp = "from 0 to 1", fold_entries = "from 2 to 2147483647")
integer_refusal <- function(who, what, shown, range = "R", negative = "") {
  sprintf("%s: %s must be a whole number %s%s. Got: %s.", who, what, integer_range[[range]], negative, shown)
}

# Values outside every integer field, and what the refusals show of them. An
# argument or key is tried with R's integer NA and one of the others in turn:
# each reaches the one conversion, which every value meets somewhere.
bad_integers <- list(
  list(NA, "NA"), list(NaN, "NaN"), list(1e12, "1000000000000"), list(-1e12, "-1000000000000"),
  list(2^31, "2147483648"), list("3", "a value of type character"), list(list(3L), "a value of type list")
)
bad_values_of <- local({
  turn <- 0L
  function() {
    turn <<- turn + 1L
    list(list(NA_integer_, "NA"), bad_integers[[(turn - 1L) %% length(bad_integers) + 1L]])
  }
})

data <- list(X = X, y = y, D = D)

# The arguments whose field is narrower than R's integers, or whose negative
# values mean something, and the values only they refuse. A count whose upper
# end another argument sets states it for this fixture: M at most
# min(n, p) = 4, n_folds at most n = 12, the cut's k at most its 4 items.
ranges_of <- function(routines, arguments, range) {
  setNames(rep(range, length(routines) * length(arguments)), outer(routines, arguments, paste, sep = "/"))
}
argument_ranges <- c(
  ranges_of(c("mmap_matrix_get_element", "mmap_matrix_set_element"), c("i", "j"), "index"),
  ranges_of(c("mmap_matrix_read_range", "mmap_matrix_write_range"), c("row_start", "n_rows", "col_start", "n_cols"),
            "index"),
  ranges_of("mmap_matrix_create", c("rows", "cols"), "sweeps"),
  ranges_of(c("enet_fit", "enet_fit_mmap", "enet_fit_grid", "enet_fit_grid_mmap", "enet_cv_fit", "enet_cv_fit_mmap"),
            "max_iter", "sweeps"),
  ranges_of(c("enet_fit", "enet_fit_mmap", "enet_cv_fit", "enet_cv_fit_mmap", "ridge_cv_fit", "ridge_cv_fit_mmap"),
            "n_lambda", "sweeps"),
  ranges_of(c("rcpp_normalize_design", "rcpp_agglomerative_cluster", "rcpp_agglomerative_cluster_mmap",
              "zscore_scaler_create", "lpnorm_scaler_create", "pca_create", "pca_create_mmap", "svd_compute",
              "svd_compute_mmap", "ridge_solve", "ridge_solve_mmap", "enet_create", "enet_cv_create",
              "ridge_cv_create"), "n_threads", "threads"),
  c("rcpp_set_num_threads/n" = "threads", "tsolver_set_num_threads/n" = "threads"),
  ranges_of(c("rcpp_agglomerative_cluster", "rcpp_agglomerative_cluster_mmap"), "linkage", "linkage"),
  ranges_of(c("rcpp_agglomerative_cluster", "rcpp_agglomerative_cluster_mmap"), "metric", "metric"),
  ranges_of(c("zelk_spca_select", "zelk_spca_select_mmap", "pca_create", "pca_create_mmap", "svd_compute",
              "svd_compute_mmap"), "M", "components"),
  ranges_of(c("enet_cv_fit", "enet_cv_fit_mmap", "ridge_cv_fit", "ridge_cv_fit_mmap"), "n_folds", "folds"),
  c("rcpp_cut_tree/k" = "clusters")
)
extra_values <- list(index = list(list(-1L, "-1")), sweeps = list(list(0L, "0"), list(-2L, "-2")),
                     threads = list(list(0L, "0"), list(1025L, "1025")), linkage = list(list(7L, "7")),
                     metric = list(list(5L, "5")), components = list(list(0L, "0"), list(5L, "5")),
                     folds = list(list(1L, "1"), list(13L, "13")), clusters = list(list(0L, "0"), list(5L, "5")))
negative_meaning <- c("tsolver_execute_step/T" = "; a negative one means no limit",
                      "tsolver_get_beta/step" = "; a negative one means the last step",
                      "tsolver_get_intercept/step" = "; a negative one means the last step")

argument_cases <- function(routine, arg) {
  id <- paste0(routine, "/", arg)
  range <- if (id %in% names(argument_ranges)) argument_ranges[[id]] else "R"
  negative <- if (id %in% names(negative_meaning)) negative_meaning[[id]] else ""
  extra <- if (is.null(extra_values[[range]])) list() else extra_values[[range]]
  lapply(c(bad_values_of(), list(list(2.5, "2.5")), extra), function(bad) {
    message <- integer_refusal(routine, arg, bad[[2]], range, negative)
    # An integer-coded flag is a flag, and the cut's n is its linkage matrix's
    # rows plus 1.
    if (id == "mmap_matrix_create/writable")
      message <- sprintf("mmap_matrix_create: writable must be TRUE, FALSE, 1 or 0. Got: %s.", bad[[2]])
    if (id == "rcpp_cut_tree/n") {
      message <- sprintf("rcpp_cut_tree: n must be 4, the items that a linkage matrix of 3 rows joins (nrow + 1). Got: %s.",
                         bad[[2]])
    }
    list(value = bad[[1]], message = message)
  })
}

test_that("every integer argument refuses NA, NaN, fractions, values beyond its field and other types, naming it", {
  for (routine in names(routine_arguments)) {
    f <- get(routine)
    arg_names <- names(formals(f))
    ints <- arguments_of_kind(routine, data, is.integer)
    expect_gt(length(ints), 0L)
    for (arg in ints) {
      for (case in argument_cases(routine, arg)) {
        d <- routine_fixture(data)
        args <- setNames(routine_arguments[[routine]](d), arg_names)
        args[arg] <- list(case$value)
        expect_refused(function() do.call(f, args), case$message, routine_state(d),
                       paste(routine, arg, deparse(case$value)))
      }
    }
  }
})

test_that("the cases of the report: a resized file, a PCA that scales X for nothing", {
  # An NA writable flag read as TRUE resized a 3 x 2 file to 4 x 4; a 0 still
  # opens it read-only and is refused for the size.
  path <- withr::local_tempfile(fileext = ".bin")
  convert_to_memory_mapped_matrix(matrix(as.double(1:6), 3, 2), path)
  file_state <- function() file_bytes(path)
  expect_refused(function() mmap_matrix_create(path, 4L, 4L, NA),
                 "mmap_matrix_create: writable must be TRUE, FALSE, 1 or 0. Got: NA.", file_state, "writable NA")
  expect_error(mmap_matrix_create(path, 4L, 4L, 0L), "holds 48 bytes, but 4 x 4 elements of 8 bytes need 128", fixed = TRUE)
  expect_identical(mmap_matrix_to_r_matrix(mmap_matrix_create(path, 3L, 2L, 0L)), matrix(as.double(1:6), 3, 2))

  # A PCA of fewer than one component, or of more than min(n, p), is refused
  # before X is centred and scaled, not only when it is fitted.
  for (M in list(0L, -1L, 5L)) {
    message <- sprintf("%s: M must be a whole number from 1 to 4. Got: %d.", c("pca_create", "pca_create_mmap"), M)
    d <- routine_fixture(data)
    expect_refused(function() pca_create(d$X, M, TRUE, TRUE, 1L), message[1], routine_state(d, "X"),
                   paste("pca_create M =", M))
    d <- routine_fixture(data)
    expect_refused(function() pca_create_mmap(d$M, M, TRUE, TRUE, 1L), message[2], routine_state(d, "M"),
                   paste("pca_create_mmap M =", M))
  }
})

test_that("whole numbers convert as integers, whole doubles and TRUE as 1 included", {
  d <- routine_fixture(data)
  s <- d$solver
  expect_identical(tsolver_get_beta(s, 1), tsolver_get_beta(s, 1L))
  expect_identical(tsolver_get_beta(s, -3), tsolver_get_beta(s, -1L))
  expect_identical(tsolver_get_intercept(s, TRUE), tsolver_get_intercept(s, 1L))
  expect_identical(mmap_matrix_get_element(d$M, 2, TRUE), X[3, 2])
  expect_identical(mmap_matrix_read_range(d$M, 1, 2, 0, 3), X[2:3, 1:3])
  read_only <- mmap_matrix_create(d$path, 12, 4, 0)
  expect_error(mmap_matrix_set_element(read_only, 0L, 0L, 1), "mmap_matrix_set_element: handle is mapped read-only",
               fixed = TRUE)
  expect_identical(mmap_matrix_cols(read_only), 4L)
  expect_identical(rcpp_cut_tree(fixture_linkage, 4, 2), rcpp_cut_tree(fixture_linkage, 4L, 2L))

  h <- pca_create(d$X, 2, TRUE, TRUE, 1)
  expect_identical(dim(pca_fit(h)$V), c(p, 2L))
  pca_restore(h, d$X)

  fitted <- function(n_lambda, max_iter) {
    m <- enet_create(FALSE, 1)
    enet_fit(m, X, y, 0.5, n_lambda, -1, TRUE, TRUE, FALSE, max_iter, 1e-9)
    list(enet_get_lambdas(m), enet_get_coef(m))
  }
  expect_identical(fitted(8, 1000), fitted(8L, 1000L))
})

# ---- Integer entries of the named lists ---------------------------------------

data_copies <- function() list(X = X + 0, y = y + 0, D = D + 0)
data_state <- function(d) function() lapply(d, identity)

seed_refusal <- function(owner, shown) {
  sprintf(paste("%s key \"cv_seed\" must be a whole number from -2147483648 to 2147483647; a negative one derives it",
                "from the selector's seed. Got: %s."), owner, shown)
}
not_numbers <- list(list("3", "a value of type character"), list(list(3L), "a value of type list"))
count_refusal <- function(owner, key, shown) {
  sprintf("%s key \"%s\" is a count and must be a whole number in [0, 2^64). Got: %s.", owner, key, shown)
}

# The integer keys read in a narrower range than R's integers.
key_ranges <- c(max_outer_threads = "threads", max_inner_threads = "threads", n_threads = "threads", ncgmp_variant = "ncgmp",
                hc_grid_length = "index", cv_n_folds = "fold_entries", cv_n_lambda = "sweeps", cv_n_lambda1 = "sweeps",
                cv_n_lambda2 = "sweeps", pilot_K = "index", pilot_T = "index", pilot_L_multiplier = "index")

test_that("every integer key refuses NA, NaN, values beyond R's integers and other types, naming the key", {
  keys <- keys_listed_as("An integer;")
  expect_true(all(names(keys) %in% names(list_routes)), label = paste(names(keys), collapse = ", "))
  expect_true(all(c("max_inner_threads", "ncgmp_variant") %in% keys[["core-selector.Rd/control"]]))
  expect_true("dim" %in% keys[["core-selector.Rd/dummy_distribution"]])
  expect_true(all(c("hc_grid_length", "cv_n_lambda", "pilot_K", "n_threads") %in% unlist(keys)))
  for (route in names(keys)) {
    owner <- list_routes[[route]]$owner
    for (key in keys[[route]]) {
      # A seed refused NA and numbers out of range before; a value that is not a
      # number is what it newly names.
      bads <- if (key == "cv_seed") not_numbers else bad_values_of()
      for (bad in bads) {
        range <- if (key %in% names(key_ranges)) key_ranges[[key]] else "R"
        message <- if (key == "cv_seed") seed_refusal(owner, bad[[2]]) else
          integer_refusal(key_who(owner), key_what(owner, key), bad[[2]], range)
        d <- data_copies()
        expect_refused(function() list_routes[[route]]$create(keyed_list(route, key, bad[[1]]), d), message,
                       data_state(d), paste(route, key, deparse(bad[[1]])))
      }
    }
  }
})

test_that("a count key names itself when its value is not a number", {
  keys <- keys_listed_as("A count;")
  expect_true(all(names(keys) %in% names(list_routes)), label = paste(names(keys), collapse = ", "))
  expect_true("R_boot" %in% keys[["screening-selector.Rd/screen_control"]])
  turn <- 0L
  for (route in names(keys)) {
    owner <- list_routes[[route]]$owner
    for (key in keys[[route]]) {
      turn <- turn + 1L
      bad <- not_numbers[[turn %% 2L + 1L]]
      d <- data_copies()
      expect_refused(function() list_routes[[route]]$create(keyed_list(route, key, bad[[1]]), d),
                     count_refusal(owner, key, bad[[2]]), data_state(d), paste(route, key, deparse(bad[[1]])))
    }
  }
})

test_that("a seed names itself when its value is not a number", {
  d <- data_copies()
  cases <- list(
    list(function() zelk_selector_create(d$X, d$y, 0.1, list(K = 4), "1", FALSE),
         paste("zelk_selector_create: seed must be a whole number from -2147483648 to 2147483647; a negative seed",
               "draws a random one. Got: a value of type character.")),
    list(function() zelk_gvs_create(d$X, d$y, 0.1, list(), list(K = 4), list(1), FALSE),
         paste("zelk_gvs_create: seed must be a whole number from -2147483648 to 2147483647; a negative seed",
               "draws a random one. Got: a value of type list.")),
    list(function() enet_cv_fit(enet_cv_create(FALSE, 1L), d$X, d$y, 0.5, 3L, 10L, -1, "1", TRUE, TRUE, 100L, 1e-7),
         "enet_cv_fit: seed must be a whole number from 0 to 4294967295. Got: a value of type character.")
  )
  for (case in cases) expect_refused(case[[1]], case[[2]], data_state(d), case[[2]])
})

# ---- Vectors of ids and labels ------------------------------------------------

# Where a vector of group ids (or the dependency-aware selector's labels, which
# count from 0) reaches a parser, how its entries are named there, and a
# routine that takes it.
id_routes <- list(
  tsolver_tienet_create = list(
    create = function(g, d) tsolver_tienet_create(d$X, d$D, d$y, g, list()), uses = c("X", "D", "y"),
    entry = "tsolver_tienet_create: groups entry", need = "every column of X needs a 1-based group id",
    whole = "tsolver_tienet_create: groups"),
  tsolver_tienet_aug_create = list(
    create = function(g, d) tsolver_tienet_aug_create(d$X, d$D, d$y, g, list()), uses = c("X", "D", "y"),
    entry = "tsolver_tienet_aug_create: groups entry", need = "every column of X needs a 1-based group id",
    whole = "tsolver_tienet_aug_create: groups"),
  tsolver_tcdienet_mmap_create = list(
    create = function(g, d) tsolver_tcdienet_mmap_create(d$M, d$D, d$y, g, list()), uses = c("M", "D", "y"),
    entry = "tsolver_tcdienet_mmap_create: groups entry", need = "every column of X needs a 1-based group id",
    whole = "tsolver_tcdienet_mmap_create: groups"),
  zelk_gvs_create = list(
    create = function(g, d) zelk_gvs_create(d$X, d$y, 0.1, list(groups = g), list(K = 4), 1L, FALSE),
    uses = c("X", "y"),
    entry = "zelk_gvs_create: gvs_control key \"groups\" entry", need = "every predictor needs a 1-based group id",
    whole = "zelk_gvs_create: gvs_control key \"groups\""),
  zelk_tikhonov_create = list(
    create = function(g, d) {
      zelk_tikhonov_create(d$X, d$y, 0.1, list(penalty_structure = "GROUP_CENTERING", prior_groups = g), list(K = 4),
                           1L, FALSE)
    },
    uses = c("X", "y"), entry = "zelk_tikhonov_create: tikhonov_control key \"prior_groups\" entry",
    need = "every predictor needs a 1-based group id",
    whole = "zelk_tikhonov_create: tikhonov_control key \"prior_groups\""),
  zelk_da_create = list(
    create = function(g, d) {
      labels <- if (is.numeric(g)) g - 1 else g
      zelk_da_create(d$X, d$y, 0.1, list(prior_groups = list(groups - 1, labels)), list(K = 4), 1L, FALSE)
    },
    uses = c("X", "y"), entry = "zelk_da_create: da_control key \"prior_groups\" level 2, entry",
    need = "every predictor needs a label, a whole number of at least 0",
    whole = "zelk_da_create: da_control key \"prior_groups\" level 2", na_is_new = TRUE)
)

test_that("an id that is NA, NaN, a fraction or beyond R's integers is refused, naming its entry", {
  # The group ids refused NA before, each in its own sentence, which stays.
  entries <- list(list(NaN, "NaN"), list(1.5, "1.5"), list(2.000001, "2.000001"), list(3e9, "3000000000"),
                  list(-3e9, "-3000000000"))
  for (name in names(id_routes)) {
    route <- id_routes[[name]]
    for (entry in c(if (isTRUE(route$na_is_new)) list(list(NA, "NA")), entries)) {
      g <- replace(groups, 3, entry[[1]])
      # The labels are the ids less 1.
      shown <- if (name == "zelk_da_create" && is.finite(entry[[1]])) format(entry[[1]] - 1, digits = 15) else
        entry[[2]]
      message <- sprintf("%s 3 is %s; %s.", route$entry, shown, route$need)
      d <- routine_fixture(data)
      expect_refused(function() route$create(g, d), message, routine_state(d, route$uses),
                     paste(name, entry[[2]]))
    }
    for (other in list(list(c("1", "1", "2", "2"), "character"), list(as.list(groups), "list"))) {
      d <- routine_fixture(data)
      expect_refused(function() route$create(other[[1]], d),
                     sprintf("%s must be a vector of whole numbers. Got: a value of type %s.", route$whole, other[[2]]),
                     routine_state(d, route$uses), paste(name, other[[2]]))
    }
  }
})

test_that("ids given as doubles or logicals convert as integers do; a factor's codes are no ids", {
  cases <- list(list(c(1, 1, 2, 2), c(1L, 1L, 2L, 2L)), list(rep(TRUE, 4), rep(1L, 4)))
  for (case in cases) {
    d <- routine_fixture(data)
    expect_identical(tsolver_tienet_get_groups(tsolver_tienet_create(d$X, d$D, d$y, case[[1]], list())), case[[2]])
  }
  d <- routine_fixture(data)
  expect_refused(function() tsolver_tienet_create(d$X, d$D, d$y, factor(c("b", "b", "a", "a")), list()),
                 "tsolver_tienet_create: groups must be a vector of whole numbers. Got: a factor.",
                 routine_state(d, c("X", "D", "y")), "factor groups")
  d <- routine_fixture(data)
  h <- zelk_gvs_create(d$X, d$y, 0.1, list(groups = c(1, 1, 2, 2), lambda_2 = 0.1), list(K = 4), 1L, FALSE)
  zelk_gvs_select(h)
  expect_identical(zelk_gvs_get_groups(h), c(1L, 1L, 2L, 2L))
})

# ---- A selector's own record, refused before X is scaled ------------------------

# A selector centres and scales X in place when it is built, and gives it back
# only to within rounding; so every refusal of a selector's own record (its
# integer keys and ids, and the rest of the record checked with them) comes
# before, and X keeps every bit, in memory and in a mapped file. The arguments
# of each routine with X first; `record` is the list under test.
variant_call <- function(X, d, record, core = list(K = 4)) list(X, d$y, 0.1, record, core, 1L, FALSE)
record_calls <- list(
  zelk_da_create = variant_call, zelk_gvs_create = variant_call, zelk_tikhonov_create = variant_call,
  zelk_tikhonov_lambda2_power_rule_impl = function(X, d, record) {
    list(X, d$y, 0.1, record, list(K = 4), 1L, c(0, 1), 1, FALSE)
  },
  zelk_screening_create = function(X, d, record, core = list(K = 4)) list(X, d$y, record, core, 1L, FALSE),
  zelk_biobank_screening_1d_create = function(X, d, record) list(X, d$y, list(), record, list(K = 4), 1L, FALSE),
  zelk_spca_select = function(X, d, record, tFDR = 0.1) list(X, 1L, tFDR, record, 1, FALSE)
)
mapped_forms <- c(zelk_da_create = "zelk_da_mmap_create", zelk_gvs_create = "zelk_gvs_mmap_create",
                  zelk_tikhonov_create = "zelk_tikhonov_mmap_create", zelk_screening_create = "zelk_screening_mmap_create",
                  zelk_biobank_screening_1d_create = "zelk_biobank_screening_1d_mmap_create",
                  zelk_spca_select = "zelk_spca_select_mmap")
# The biobank driver builds its selectors when it screens.
followed_by <- list(zelk_biobank_screening_1d_create = zelk_biobank_screening_screen_phenotype)

tikhonov_with_K <- function(...) list(tikhonov_K = diag(p), ...)
step_refusal <- "screen_control key \"ci_grid_step\" must be a number in [1e-6, 1]. Got: 0."
hc_grid_refusal <- "da_control key \"hc_grid_length\" must be a whole number from 0 to 2147483647. Got: -5."
record_cases <- list(
  list("zelk_da_create", list(list(hc_grid_length = -5)), hc_grid_refusal),
  list("zelk_da_create", list(list(prior_groups = list(c(0, 0, 1, -1)))),
       "da_control key \"prior_groups\" level 1 entry 4 must be a whole number of at least 0. Got: -1."),
  list("zelk_da_create", list(list(prior_groups = list(c(0, 0, 1, 1), c(0, 1)))),
       "da_control key \"prior_groups\" level 2 must have length p = 4. Got: 2."),
  list("zelk_da_create", list(list(rho_thr_DA = 2)), "da_control key \"rho_thr_DA\" must be a number in [0, 1]. Got: 2."),
  # The record's refusal now comes before the core list's.
  list("zelk_da_create", list(list(hc_grid_length = -5), core = list(K = 1)), hc_grid_refusal),
  list("zelk_gvs_create", list(list(groups = c(0, 1, 1, 2))),
       "gvs_control key \"groups\" entry 1 is 0; every predictor needs a 1-based group id."),
  list("zelk_gvs_create", list(list(groups = c(1, 1, 3, 3))),
       "gvs_control key \"groups\" must use every id from 1 to its largest, 3. Got: no id 2."),
  list("zelk_gvs_create", list(list(groups = c(1, 1, 2))), "gvs_control key \"groups\" length must equal p = 4. Got: 3."),
  list("zelk_gvs_create", list(list(corr_max = 2)), "gvs_control key \"corr_max\" must be a number in [0, 1]. Got: 2."),
  list("zelk_gvs_create", list(list(groups = c(1, 1, 3, 3)), core = list(K = 1)),
       "gvs_control key \"groups\" must use every id from 1 to its largest, 3. Got: no id 2."),
  list("zelk_tikhonov_create", list(list(penalty_structure = "GROUP_CENTERING", prior_groups = c(0, 1, 1, 2))),
       "tikhonov_control key \"prior_groups\" entry 1 is 0; every predictor needs a 1-based group id."),
  list("zelk_tikhonov_create", list(tikhonov_with_K(prior_groups = c(1, 1, 3, 3))),
       "tikhonov_control key \"prior_groups\" must use every id from 1 to its largest, 3. Got: no id 2."),
  list("zelk_tikhonov_create", list(list()),
       "tikhonov_control key \"tikhonov_K\" stores no entry (it was not given, or it is a numeric matrix of zeros, whose zeros are dropped); supply a p x p PSD penalty matrix (e.g. via zelk_tikhonov_gamma_to_k())."),
  list("zelk_tikhonov_create", list(tikhonov_with_K(pilot_K = 1)),
       "tikhonov_control key \"pilot_K\" must be a whole number of at least 2. Got: 1."),
  list("zelk_tikhonov_create", list(tikhonov_with_K(pilot_T = 0)),
       "tikhonov_control key \"pilot_T\" must be a whole number of at least 1. Got: 0."),
  list("zelk_tikhonov_create", list(tikhonov_with_K(pilot_L_multiplier = 0)),
       "tikhonov_control key \"pilot_L_multiplier\" must be a whole number from 1 to 10. Got: 0."),
  list("zelk_tikhonov_create", list(tikhonov_with_K(pilot_T = 0), core = list(K = 1)),
       "tikhonov_control key \"pilot_T\" must be a whole number of at least 1. Got: 0."),
  list("zelk_tikhonov_lambda2_power_rule_impl",
       list(list(penalty_structure = "GROUP_CENTERING", prior_groups = c(0, 1, 1, 2))),
       "tikhonov_control key \"prior_groups\" entry 1 is 0; every predictor needs a 1-based group id."),
  list("zelk_screening_create", list(list(), core = list(K = 4, lloop_strategy = "HCONCAT")),
       paste("control key \"lloop_strategy\" must be \"STANDARD\", \"SEEDED\", \"PERMUTATION\" or",
             "\"PERMUTATION_SEEDED\" (HCONCAT / SKIPL describe L-loop growth, which screening does not have: it runs",
             "a single pass at L = p, T = 1). Got: \"HCONCAT\".")),
  list("zelk_screening_create", list(list(ci_grid_step = 0)), step_refusal),
  list("zelk_screening_create", list(list(ci_grid_step = 0), core = list(K = 1)), step_refusal),
  list("zelk_biobank_screening_1d_create", list(list(ci_grid_step = 0)), step_refusal),
  list("zelk_spca_select", list(list(K = 1)), "control key \"K\" must be a whole number of at least 2. Got: 1."),
  list("zelk_spca_select", list(list(max_dummy_multiplier = 0)),
       "control key \"max_dummy_multiplier\" must be a whole number of at least 1. Got: 0."),
  list("zelk_spca_select", list(list(), tFDR = 2), "tFDR must be a number in [0, 1]. Got: 2."),
  list("zelk_spca_select", list(list(lambda_2 = Inf)),
       "control key \"lambda_2\" must be a finite number. Got: Inf.")
)

test_that("a selector's own record is refused before X is scaled, in memory and in a mapped file", {
  for (case in record_cases) {
    base <- case[[1]]
    for (routine in c(base, if (base %in% names(mapped_forms)) mapped_forms[[base]])) {
      d <- routine_fixture(data)
      piece <- if (routine == base) "X" else "M"
      call <- function() {
        made <- do.call(routine, do.call(record_calls[[base]], c(list(get(piece, envir = d), d), case[[2]])))
        if (!is.null(followed_by[[base]])) followed_by[[base]](made)
      }
      message <- paste0(routine, ": ", case[[3]])
      expect_refused(call, message, routine_state(d, c(piece, "y")), paste(routine, deparse(case[[2]])))
    }
  }
})
