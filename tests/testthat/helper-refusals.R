# Shared by the tests of bad arguments and list entries: a refusal comes with
# its exact sentence and leaves the caller's objects as they were.

# Runs call() expecting exactly `message` (both as `read` gives them back);
# state() must read the same before and after. The routines write into the
# caller's vectors in place, so the state before is kept as a copy of its own.
# One expectation per call: the tables that use it run hundreds of calls.
expect_refused <- function(call, message, state, label, read = identity) {
  before <- unserialize(serialize(state(), NULL))
  refusal <- tryCatch({ call(); "no refusal" }, error = conditionMessage)
  expect_identical(list(refusal = read(refusal), state = state()), list(refusal = read(message), state = before),
                   label = label)
}

# The keys whose value a help page describes as matching `value` (a regular
# expression for the start of the entry's text), as "page/list" -> keys, read
# from the installed pages so that a key added later is checked too.
keys_listed_as <- function(value) {
  db <- tools::Rd_db("ZelkSelector")
  item <- paste0("\\\\item\\{\\\\code\\{([A-Za-z0-9_]+)\\}( \\(\\\\code\\{type = \"[A-Za-z]+\"\\}\\))?\\}\\{", value)
  found <- list()
  for (page in names(db)) {
    text <- paste(as.character(db[[page]]), collapse = "")
    sections <- strsplit(text, "\\section{Keys of \\code{", fixed = TRUE)[[1]][-1]
    for (section in sections) {
      list_name <- sub("\\}.*", "", section)
      body <- strsplit(section, "\\section{", fixed = TRUE)[[1]][1]
      items <- regmatches(body, gregexpr(item, body))[[1]]
      keys <- sub(paste0("^", item, ".*"), "\\1", items)
      if (length(keys)) found[[paste0(page, "/", list_name)]] <- keys
    }
  }
  found
}

# Every key of every list a help page lists, as rows of the page and list
# ("page/list", as keys_listed_as names them), the key, and the value of
# the list's case key under which alone the key is read (NA for the others).
listed_keys <- function() {
  db <- tools::Rd_db("ZelkSelector")
  item <- "\\\\item\\{\\\\code\\{([A-Za-z0-9_]+)\\}( \\(\\\\code\\{type = \"([A-Za-z]+)\"\\}\\))?\\}"
  rows <- list()
  for (page in names(db)) {
    text <- paste(as.character(db[[page]]), collapse = "")
    for (section in strsplit(text, "\\section{Keys of \\code{", fixed = TRUE)[[1]][-1]) {
      body <- strsplit(section, "\\section{", fixed = TRUE)[[1]][1]
      found <- regmatches(body, gregexpr(item, body))[[1]]
      parts <- regmatches(found, regexec(item, found))
      rows[[length(rows) + 1L]] <- data.frame(
        list = rep(paste0(page, "/", sub("\\}.*", "", section)), length(parts)),
        key = vapply(parts, `[[`, "", 2L),
        case = vapply(parts, function(m) if (nzchar(m[[4]])) m[[4]] else NA_character_, ""))
    }
  }
  do.call(rbind, rows)
}

# How each named list reaches the parser that reads it, and the routine and
# list that its refusals name ("<owner> key \"<key>\" must be ..."). Every
# routine here parses the list before it touches X; d
# holds the data (X, y, D), and the other lists a routine takes are valid, the
# Tikhonov one with a penalty matrix.
list_routes <- list(
  "core-selector.Rd/control" = list(
    owner = "zelk_selector_create: control",
    create = function(l, d) zelk_selector_create(d$X, d$y, 0.1, l, 1L, FALSE)),
  "grouped-selector.Rd/gvs_control" = list(
    owner = "zelk_gvs_create: gvs_control",
    create = function(l, d) zelk_gvs_create(d$X, d$y, 0.1, l, list(K = 4), 1L, FALSE)),
  "screening-selector.Rd/screen_control" = list(
    owner = "zelk_screening_create: screen_control",
    create = function(l, d) zelk_screening_create(d$X, d$y, l, list(K = 4), 1L, FALSE)),
  "solver-creation.Rd/options" = list(
    owner = "tsolver_lars_create: options",
    create = function(l, d) tsolver_lars_create(d$X, d$D, d$y, l)),
  "sparse-principal-components.Rd/control" = list(
    owner = "zelk_spca_select: control",
    create = function(l, d) zelk_spca_select(d$X, 1L, 0.1, l, 1L, FALSE)),
  "tikhonov-selector.Rd/tikhonov_control" = list(
    owner = "zelk_tikhonov_create: tikhonov_control",
    create = function(l, d) {
      zelk_tikhonov_create(d$X, d$y, 0.1, c(list(tikhonov_K = diag(ncol(d$X))), l), list(K = 4), 1L, FALSE)
    }),
  "dependency-aware-selector.Rd/da_control" = list(
    owner = "zelk_da_create: da_control",
    create = function(l, d) zelk_da_create(d$X, d$y, 0.1, l, list(K = 4), 1L, FALSE)),
  "core-selector.Rd/dummy_distribution" = list(
    owner = "zelk_selector_create: control$dummy_distribution",
    create = function(l, d) {
      zelk_selector_create(d$X, d$y, 0.1, list(K = 4, dummy_distribution = c(list(type = "UniformSphere"), l)), 1L,
                           FALSE)
    })
)

# The routine and the words of a key of the list that `owner` names (a
# route's owner, "<routine>: <list>"), for the sentences "<routine>: <what> ...".
key_who <- function(owner) sub(": .*$", "", owner)
key_what <- function(owner, key) sprintf("%s key \"%s\"", sub("^[^:]*: ", "", owner), key)

# A list with the key set to a value, and a small K where the list is the core
# list.
keyed_list <- function(route, key, value) {
  c(if (route == "core-selector.Rd/control" && key != "K") list(K = 4), setNames(list(value), key))
}

# What the routines below may work on, each piece made when a call first
# reads it, so that a case pays only for what it uses: copies of the data
# (a list of X, y and D), a file holding X and its mapping, a stepped solver
# over copies of its own, and fitted models.
routine_fixture <- function(data, env = parent.frame()) {
  made <- new.env()
  makers <- list(
    X = function() data$X + 0, y = function() data$y + 0, D = function() data$D + 0,
    path = function() {
      path <- withr::local_tempfile(fileext = ".bin", .local_envir = env)
      convert_to_memory_mapped_matrix(data$X, path)
      path
    },
    M = function() mmap_matrix_create(d$path, nrow(data$X), ncol(data$X), 1L),
    solver_data = function() lapply(data[c("X", "D", "y")], function(v) v + 0),
    solver = function() {
      s <- tsolver_lars_create(d$solver_data$X, d$solver_data$D, d$solver_data$y, list())
      tsolver_execute_step(s, 2L, TRUE)
      s
    },
    enet = function() {
      m <- enet_create(FALSE, 1L)
      enet_fit(m, data$X, data$y, 0.5, 10L, -1, TRUE, TRUE, FALSE, 1000L, 1e-7)
      m
    },
    enet_cv = function() {
      m <- enet_cv_create(FALSE, 1L)
      enet_cv_fit(m, data$X, data$y, 0.5, 3L, 10L, -1, 1, TRUE, TRUE, 1000L, 1e-7)
      m
    },
    ridge_cv = function() {
      m <- ridge_cv_create(FALSE, 1L)
      ridge_cv_fit(m, data$X, data$y, 3L, 10L, 100, 1)
      m
    },
    cd_solver = function() {
      s <- tsolver_tcdlasso_create(d$solver_data$X, d$solver_data$D, d$solver_data$y, list())
      tsolver_execute_step(s, 2L, TRUE)
      s
    },
    zscore = function() zscore_scaler_create(TRUE, TRUE, 1L),
    lpnorm = function() lpnorm_scaler_create(2, TRUE, TRUE, 1L)
  )
  d <- new.env()
  for (piece in names(makers)) {
    local({
      name <- piece
      makeActiveBinding(name, function() {
        if (is.null(made[[name]])) made[[name]] <- makers[[name]]()
        made[[name]]
      }, d)
    })
  }
  attr(d, "made") <- made
  d
}

# What the pieces a case made read, with the default thread count; the pieces
# in `uses` are made now, before the call that reads them.
routine_state <- function(d, uses = character()) {
  made <- attr(d, "made")
  for (piece in uses) get(piece, envir = d)
  function() {
    readers <- list(
      X = identity, y = identity, D = identity, solver_data = identity, path = file_bytes,
      M = mmap_matrix_to_r_matrix, solver = solver_state,
      enet = function(x) list(enet_get_lambdas(x), enet_get_coef(x), enet_get_intercepts(x)),
      enet_cv = function(x) list(enet_cv_get_lambdas(x), enet_cv_get_cv_errors(x), enet_cv_get_cv_std(x)),
      ridge_cv = function(x) list(ridge_cv_get_lambdas(x), ridge_cv_get_cv_errors(x), ridge_cv_get_cv_std(x)),
      cd_solver = solver_state,
      zscore = function(x) {
        list(zscore_scaler_is_fitted(x), zscore_scaler_get_centers(x), zscore_scaler_get_scales(x),
             zscore_scaler_get_dropped_indices(x))
      },
      lpnorm = function(x) {
        list(lpnorm_scaler_is_fitted(x), lpnorm_scaler_get_centers(x), lpnorm_scaler_get_scales(x),
             lpnorm_scaler_get_dropped_indices(x))
      }
    )
    pieces <- sort(ls(made))
    c(list(threads = rcpp_get_num_threads()), setNames(lapply(pieces, function(k) readers[[k]](made[[k]])), pieces))
  }
}

# Routines that take integers or flags, with arguments each accepts over such
# a fixture: an argument given as an R integer is an integer argument (seeds
# are given as doubles), one given as TRUE or FALSE a flag. The linkage matrix
# merges 4 items.
fixture_linkage <- rbind(c(0, 1, 1, 2), c(2, 3, 2, 2), c(4, 5, 3, 4))
routine_arguments <- list(
  rcpp_set_num_threads = function(d) list(1L),
  rcpp_normalize_design = function(d) list(d$X, d$y, "L2", 1e-10, 1L),
  rcpp_agglomerative_cluster = function(d) list(d$X, 1L, 0L, FALSE, FALSE, 1L),
  rcpp_agglomerative_cluster_mmap = function(d) list(d$M, 1L, 0L, FALSE, 1L),
  rcpp_cut_tree = function(d) list(fixture_linkage, 4L, 2L),
  mmap_matrix_create = function(d) list(d$path, 4L, 4L, 1L),
  mmap_matrix_get_element = function(d) list(d$M, 1L, 1L),
  mmap_matrix_set_element = function(d) list(d$M, 1L, 1L, 5),
  mmap_matrix_read_range = function(d) list(d$M, 0L, 2L, 1L, 2L),
  mmap_matrix_write_range = function(d) list(d$M, 0L, 1L, 0L, 1L, matrix(5, 1, 1)),
  tsolver_execute_step = function(d) list(d$solver, 4L, TRUE),
  tsolver_set_num_threads = function(d) list(d$solver, 2L),
  tsolver_get_beta = function(d) list(d$solver, 0L),
  tsolver_get_intercept = function(d) list(d$solver, 0L),
  tsolver_lars_set_kahan_refresh_interval = function(d) list(d$solver, 5L),
  zelk_spca_select = function(d) list(d$X, 1L, 0.1, list(), 1, FALSE),
  zelk_spca_select_mmap = function(d) list(d$M, 1L, 0.1, list(), 1, FALSE),
  zscore_scaler_create = function(d) list(TRUE, TRUE, 1L),
  lpnorm_scaler_create = function(d) list(2, TRUE, TRUE, 1L),
  pca_create = function(d) list(d$X, 2L, TRUE, TRUE, 1L),
  pca_create_mmap = function(d) list(d$M, 2L, TRUE, TRUE, 1L),
  svd_compute = function(d) list(d$X, 2L, 1e4, 1024, 1L),
  svd_compute_mmap = function(d) list(d$M, 2L, 1e4, 1024, 1L),
  ridge_solve = function(d) list(d$X, d$y, 0.1, 1L),
  ridge_solve_mmap = function(d) list(d$M, d$y, 0.1, 1L),
  enet_create = function(d) list(FALSE, 1L),
  enet_fit = function(d) list(d$enet, d$X, d$y, 0.5, 10L, -1, TRUE, TRUE, FALSE, 1000L, 1e-7),
  enet_fit_mmap = function(d) list(d$enet, d$M, d$y, 0.5, 10L, -1, TRUE, TRUE, FALSE, 1000L, 1e-7),
  enet_fit_grid = function(d) list(d$enet, d$X, d$y, c(1, 0.1), 0.5, TRUE, TRUE, FALSE, 1000L, 1e-7),
  enet_fit_grid_mmap = function(d) list(d$enet, d$M, d$y, c(1, 0.1), 0.5, TRUE, TRUE, FALSE, 1000L, 1e-7),
  enet_cv_create = function(d) list(FALSE, 1L),
  enet_cv_fit = function(d) list(d$enet_cv, d$X, d$y, 0.5, 3L, 10L, -1, 2, TRUE, TRUE, 1000L, 1e-7),
  enet_cv_fit_mmap = function(d) list(d$enet_cv, d$M, d$y, 0.5, 3L, 10L, -1, 2, TRUE, TRUE, 1000L, 1e-7),
  ridge_cv_create = function(d) list(FALSE, 1L),
  ridge_cv_fit = function(d) list(d$ridge_cv, d$X, d$y, 3L, 10L, 100, 2),
  ridge_cv_fit_mmap = function(d) list(d$ridge_cv, d$M, d$y, 3L, 10L, 100, 2)
)

# The arguments of a routine that `is_kind` picks from its accepted ones.
arguments_of_kind <- function(routine, data, is_kind) {
  accepted <- routine_arguments[[routine]](routine_fixture(data))
  names(formals(get(routine)))[vapply(accepted, is_kind, NA)]
}

# Routines whose numbers are doubles only (a seed, a tolerance, a rate), with
# arguments each accepts over the fixture above; with routine_arguments they
# are every routine that takes a single number or a short vector of them.
number_routine_arguments <- list(
  rcpp_compute_fdp_dense = function(d) list(c(1, 0, 0, 2), c(1, 1, 0, 0), 1e-8),
  rcpp_compute_tpp_dense = function(d) list(c(1, 0, 0, 2), c(1, 1, 0, 0), 1e-8),
  tsolver_set_tolerance = function(d) list(d$solver, 1e-10),
  tsolver_set_tie_seed = function(d) list(d$solver, 3),
  tsolver_set_exchangeable_tie = function(d) list(d$solver, 0.5, 0.5),
  tsolver_get_cp_with_sigma = function(d) list(d$solver, 1),
  tsolver_cd_get_kkt_violation = function(d) list(d$cd_solver, NaN),
  zelk_selector_create = function(d) list(d$X, d$y, 0.1, list(K = 2), 1, FALSE),
  zelk_selector_mmap_create = function(d) list(d$M, d$y, 0.1, list(K = 2), 1, FALSE),
  zelk_da_create = function(d) list(d$X, d$y, 0.1, list(), list(K = 2), 1, FALSE),
  zelk_gvs_create = function(d) list(d$X, d$y, 0.1, list(lambda_2 = 0.1), list(K = 2), 1, FALSE),
  zelk_tikhonov_create = function(d) {
    list(d$X, d$y, 0.1, list(tikhonov_K = diag(ncol(d$X)), lambda_2 = 0.1), list(K = 2), 1, FALSE)
  },
  zelk_tikhonov_lambda2_power_rule_impl = function(d) {
    list(d$X, d$y, 0.1, list(tikhonov_K = diag(ncol(d$X))), list(K = 2), 1, 0.1, 1, FALSE)
  },
  zelk_screening_create = function(d) list(d$X, d$y, list(), list(K = 2), 1, FALSE),
  zelk_biobank_screening_1d_create = function(d) list(d$X, d$y, list(), list(), list(K = 2), 1, FALSE),
  zscore_scaler_fit = function(d) list(d$zscore, d$X, 1e-10),
  zscore_scaler_fit_mmap = function(d) list(d$zscore, d$M, 1e-10),
  lpnorm_scaler_fit = function(d) list(d$lpnorm, d$X, 1e-10),
  lpnorm_scaler_fit_transform_inplace_mmap = function(d) list(d$lpnorm, d$M, 1e-10)
)

# What no R error may carry: the names of the sources' classes and methods,
# C++ expressions, and the texts of the libraries that read, map or allocate.
# Each pattern is searched as a regular expression.
source_words <- c(
  "::", "\\(\\) *(!=|==|>|<)", "\\.(rows|cols|size)\\(\\)", "_Solver\\b", "TSolverRcpp", "TSolver_Base", "RZelk",
  "MemoryMappedMatrix", "ZScoreScaler", "LpNormScaler", "enet_gaussian", "ridge_cv_svd", "RidgeCvModel", "enet_cv_ccd",
  "tikhonov_cv_svd", "ien_gaussian", "NNChain", "TempDirManager", "[Cc]ereal", "CEREAL", "[Bb]oost", "filesystem error",
  "bad_alloc", "Failed to read", "polymorphic", "Eigen record"
)

# Expects message to be a refusal in its caller's words: it begins with the
# routine's name, names the argument (or the file) when one is given, and
# holds none of source_words.
expect_caller_words <- function(message, routine, argument = NULL, label = routine) {
  found <- source_words[vapply(source_words, grepl, NA, x = message)]
  expect_identical(list(start = startsWith(message, paste0(routine, ": ")),
                        argument = is.null(argument) || grepl(argument, message, fixed = TRUE),
                        source_words = found),
                   list(start = TRUE, argument = TRUE, source_words = character()),
                   label = paste0(label, ": ", message))
}

# The refusals of data whose scale a routine cannot form end with the scale
# they measured on the data as given: " Got: <the column's L2 norm>." or
# " Got: <y's root mean square>.". Worked out here on the vector divided by
# its largest magnitude, whose squares neither overflow nor underflow.
scale_norm <- function(v) {
  largest <- max(abs(v))
  if (largest == 0) 0 else largest * sqrt(sum((v / largest)^2))
}
scale_rms <- function(v) {
  largest <- max(abs(v))
  if (largest == 0) 0 else largest * sqrt(mean((v / largest)^2))
}
with_scale <- function(sentence, scale) paste0(sentence, " Got: ", format(scale, digits = 15), ".")

# message with the number after its closing "Got:" to 10 significant digits,
# so that a scale worked out in R and the one a routine measured, whose last
# bits may differ, read the same; any other message as it is.
to_10_digits <- function(message) {
  parts <- regmatches(message, regexec("^(.* Got: )([-+.0-9eInf]+)\\.$", message))[[1]]
  value <- if (length(parts)) suppressWarnings(as.numeric(parts[3])) else NA
  if (is.na(value)) return(message)
  paste0(parts[2], format(signif(value, 10), digits = 10), ".")
}
