# Every value is read one way. A number or a flag is one element of a plain
# integer, double or logical vector; data are plain vectors and matrices of
# those types. A complex or raw value, a factor (whose numbers are codes), a
# Date or any other classed value, and a single value of another length, are
# refused by the converter in a sentence that names the routine (or the list's
# parser) and the argument (or the key), before anything changes. Nothing R
# raises on the way, warning or error, leaves the C++ frames without their
# destructors.

set.seed(19)
n <- 12L
p <- 4L
X <- matrix(rnorm(n * p), n, p)
y <- drop(X %*% c(2, -1, 0, 0)) + rnorm(n)
D <- matrix(rnorm(n * p), n, p)
path <- tempfile(fileext = ".bin")
convert_to_memory_mapped_matrix(X, path)

# No converter reads a complex value: fed to every argument in turn, it makes
# each converter say what its argument takes.
probe <- 1i

# Values that no number, vector or matrix is read from, with what a refusal
# shows of each; and for an argument or key that takes one value, values of
# another length.
bad_types <- list(
  list(1i, "a value of type complex"), list(as.raw(1), "a value of type raw"), list(factor("1"), "a factor"),
  list(as.Date("2024-01-02"), "an object of class Date"),
  list(as.difftime(1, units = "mins"), "an object of class difftime")
)
bad_lengths <- list(
  number = list(list(c(1, 2), "a double vector of length 2"), list(integer(0), "an integer vector of length 0")),
  string = list(list(c("L2", "L2"), "a character vector of length 2"),
                list(character(0), "a character vector of length 0"))
)

# What a refusal's "must be ..." says the argument takes, and the cases it gets.
takes_of <- function(prefix) sub("\\. $", "", sub("^.*? must be ", "", prefix, perl = TRUE))
cases_for <- function(prefix) {
  takes <- takes_of(prefix)
  if (grepl("matrix|vector|list|handle", takes)) return(bad_types)
  c(bad_types, bad_lengths[[if (grepl("string|\"", takes)) "string" else "number"]])
}

# A call's refusal, or what it raised instead: a warning shows as one, so that
# no case passes by a warning that a handler or options(warn = 2) would make
# an error.
answer <- function(call) {
  tryCatch({ call(); "no refusal" }, error = conditionMessage,
           warning = function(w) paste("a warning:", conditionMessage(w)))
}

# The objects the routines are handed, each made when first asked for; a
# handle kind is named as the refusals name it.
value_fixture <- function() {
  made <- new.env()
  makers <- list(
    "selector" = function() zelk_selector_create(X + 0, y, 0.1, list(K = 2), 1L, FALSE),
    "dependency-aware selector" = function() zelk_da_create(X + 0, y, 0.1, list(), list(K = 2), 1L, FALSE),
    "grouped selector" = function() zelk_gvs_create(X + 0, y, 0.1, list(), list(K = 2), 1L, FALSE),
    "Tikhonov selector" = function() {
      zelk_tikhonov_create(X + 0, y, 0.1, list(tikhonov_K = diag(p)), list(K = 2), 1L, FALSE)
    },
    "screening selector" = function() zelk_screening_create(X + 0, y, list(), list(K = 2), 1L, FALSE),
    "biobank screening" = function() {
      zelk_biobank_screening_1d_create(X + 0, y, list(), list(), list(K = 2), 1L, FALSE)
    },
    "solver" = function() tsolver_lars_create(X + 0, D + 0, y + 0, list()),
    # A routine of one solver family may refuse the others before its
    # remaining arguments are read.
    "coordinate-descent solver" = function() tsolver_tcdlasso_create(X + 0, D + 0, y + 0, list()),
    "memory-mapped matrix" = function() mmap_matrix_create(path, n, p, 1L),
    "z-score scaler" = function() zscore_scaler_create(TRUE, TRUE, 1L),
    "Lp-norm scaler" = function() lpnorm_scaler_create(2L, TRUE, TRUE, 1L),
    "PCA" = function() pca_create(X + 0, 2L, FALSE, FALSE, 1L),
    "elastic-net model" = function() enet_create(FALSE, 1L),
    "cross-validated elastic-net" = function() enet_cv_create(FALSE, 1L),
    "ridge cross-validation" = function() ridge_cv_create(FALSE, 1L)
  )
  list(X = X + 0, y = y + 0, D = D + 0, made = made, handle = function(kind) {
    if (is.null(made[[kind]])) made[[kind]] <- makers[[kind]]()
    made[[kind]]
  })
}

# A number that the words of a range hold: 1 where it can.
number_within <- function(takes) {
  ends <- as.numeric(regmatches(takes, gregexpr("-?[0-9]+(\\.[0-9]+)?(e[+-]?[0-9]+)?", takes))[[1]])
  inside <- function(v) {
    if (grepl("whole", takes) && v != trunc(v)) return(FALSE)
    if (grepl(" from ", takes)) return(v >= ends[1] && v <= ends[2])
    if (grepl("at least", takes)) return(v >= ends[1])
    if (grepl("above", takes)) return(v > ends[1])
    if (grepl(" in [[(]", takes)) {
      low_ok <- if (grepl(" in \\(", takes)) v > ends[1] else v >= ends[1]
      high_ok <- if (grepl("\\)$", sub(";.*", "", takes))) v < ends[2] else v <= ends[2]
      return(low_ok && high_ok)
    }
    TRUE
  }
  candidates <- c(1, 2, 0.5, 0, 3, 10, ends)
  candidates[vapply(candidates, inside, NA)][1]
}

# A value the argument takes, from what its refusal says it takes.
accepted_value <- function(routine, arg, takes, fx, solver_kind) {
  # A cut's item count is the one its linkage matrix joins (its words name the matrix).
  if (routine == "rcpp_cut_tree" && arg == "n") return(nrow(fixture_linkage) + 1)
  if (grepl(" handle \\(", takes)) {
    kind <- sub("^an? (.*) handle \\(.*$", "\\1", takes)
    return(fx$handle(if (kind == "solver") solver_kind else kind))
  }
  if (grepl("matrix", takes)) {
    return(switch(arg, D = fx$D, Y = cbind(fx$y, fx$y), values = matrix(0, 1, 1), linkage_matrix = fixture_linkage,
                  K = , Gamma = diag(p), fx$X))
  }
  if (grepl("vector of whole numbers", takes)) return(rep(1, p))
  if (grepl("numeric vector", takes)) {
    return(switch(arg, lambda_grid = , lambda2_grid = c(1, 0.1), selected = , truth = c(1, 2), fx$y))
  }
  if (grepl("list", takes)) return(if (arg == "tikhonov_control") list(tikhonov_K = diag(p)) else list())
  if (grepl("TRUE, FALSE", takes)) return(FALSE)
  if (grepl("string", takes)) {
    # The load that reads its state file before its handle is given one.
    if (routine == "tsolver_load") return(local({
      state <- tempfile()
      tsolver_save(fx$handle(solver_kind), state)
      state
    }))
    return(tempfile())
  }
  if (grepl("\"", takes)) return(sub("^\"([^\"]*)\".*$", "\\1", takes))
  if (grepl("number", takes)) return(number_within(takes))
  NULL
}

# The arguments of a routine in the order it reads them, each with the start
# of its refusal ("<routine>: <argument> must be <what it takes>. "), found
# by giving the probe to every argument not yet found and an accepted value to
# the others; and the arguments it never named.
discover <- function(routine, fx) {
  f <- get(routine)
  formal <- names(formals(f))
  for (solver_kind in c("solver", "coordinate-descent solver")) {
    args <- setNames(rep(list(probe), length(formal)), formal)
    found <- list()
    repeat {
      left <- setdiff(formal, names(found))
      if (!length(left)) break
      refusal <- answer(function() do.call(f, args))
      hit <- Filter(function(arg) startsWith(refusal, paste0(routine, ": ", arg, " ")), left)
      if (length(hit) != 1L || !endsWith(refusal, "Got: a value of type complex.")) break
      prefix <- sub("Got: a value of type complex\\.$", "", refusal)
      found[[hit]] <- prefix
      value <- accepted_value(routine, hit, takes_of(prefix), fx, solver_kind)
      if (is.null(value)) break
      args[hit] <- list(value)
    }
    if (!length(left)) break
  }
  list(found = found, args = args, missed = left, last = refusal)
}

value_state <- function(fx) {
  handles <- fx$made
  list(X = fx$X, y = fx$y, D = fx$D, file = file_bytes(path), threads = rcpp_get_num_threads(),
       solver = if (!is.null(handles[["solver"]])) solver_state(handles[["solver"]]),
       enet = if (!is.null(handles[["elastic-net model"]])) enet_get_coef(handles[["elastic-net model"]]))
}

test_that("every argument of every routine refuses other types and lengths by routine and argument", {
  routines <- sort(getNamespaceExports("ZelkSelector"))
  routines <- routines[lengths(lapply(routines, function(r) formals(get(r)))) > 0]
  threads <- rcpp_get_num_threads()
  on.exit(rcpp_set_num_threads(threads), add = TRUE)
  fx <- value_fixture()
  missed <- character()
  checked <- 0L
  for (routine in routines) {
    f <- get(routine)
    seen <- discover(routine, fx)
    if (length(seen$missed)) missed <- c(missed, paste0(routine, "/", seen$missed, " (", seen$last, ")"))
    before <- value_state(fx)
    for (arg in names(seen$found)) {
      prefix <- seen$found[[arg]]
      for (bad in cases_for(prefix)) {
        args <- seen$args
        args[arg] <- list(bad[[1]])
        expected <- paste0(prefix, "Got: ", bad[[2]], ".")
        refusal <- answer(function() do.call(f, args))
        if (!identical(refusal, expected)) expect_identical(refusal, expected, label = paste(routine, arg))
        checked <- checked + 1L
      }
    }
    expect_identical(value_state(fx), before, label = routine)
  }
  # Every argument is reached: a routine reads its arguments before any work.
  expect_identical(missed, character(0))
})

# How a key reaches its parser: as list_routes says, except where the route
# sets the key itself (the Tikhonov matrix, the law's type) or the key is read
# only under another type of law. The key under test comes first, and of a
# name given twice the first counts.
key_routes <- c(list_routes, list(
  "biobank-screening.Rd/biobank_control" = list(
    owner = "zelk_biobank_screening_1d_create: biobank_control",
    create = function(l, d) zelk_biobank_screening_1d_create(d$X, d$y, l, list(), list(K = 4), 1L, FALSE))
))
create_with_key <- function(list_name, key, case) {
  if (list_name == "core-selector.Rd/dummy_distribution") {
    law <- if (is.na(case)) "Normal" else case
    return(function(l, d) {
      zelk_selector_create(d$X, d$y, 0.1, list(K = 4, dummy_distribution = c(l, list(type = law))), 1L, FALSE)
    })
  }
  if (list_name == "tikhonov-selector.Rd/tikhonov_control") {
    return(function(l, d) {
      zelk_tikhonov_create(d$X, d$y, 0.1, c(l, list(tikhonov_K = diag(p))), list(K = 4), 1L, FALSE)
    })
  }
  key_routes[[list_name]]$create
}

test_that("every key of every list refuses other types and lengths by routine, list and quoted key", {
  keys <- listed_keys()
  expect_setequal(unique(keys$list), names(key_routes))
  d <- list(X = X + 0, y = y + 0, D = D + 0)
  unnamed <- character()
  for (row in seq_len(nrow(keys))) {
    key <- keys$key[row]
    owner <- key_routes[[keys$list[row]]]$owner
    create <- create_with_key(keys$list[row], key, keys$case[row])
    refusal <- answer(function() create(setNames(list(probe), key), d))
    named <- startsWith(refusal, paste0(owner, " key \"", key, "\" ")) &&
      endsWith(refusal, "Got: a value of type complex.")
    if (!named) {
      unnamed <- c(unnamed, paste0(keys$list[row], "/", key, " (", refusal, ")"))
      next
    }
    prefix <- sub("Got: a value of type complex\\.$", "", refusal)
    for (bad in cases_for(prefix)) {
      refusal <- answer(function() create(setNames(list(bad[[1]]), key), d))
      expected <- paste0(prefix, "Got: ", bad[[2]], ".")
      if (!identical(refusal, expected)) expect_identical(refusal, expected, label = paste(keys$list[row], key))
    }
  }
  expect_identical(unnamed, character(0))
  expect_identical(d, list(X = X, y = y, D = D))
})

test_that("under options(warn = 2) or a warning handler every converter refuses in its own sentence and unwinds", {
  h <- source_harness("unwinding_harness.cpp")
  buffer <- X + 0
  takes <- c(number = "a number", integer = "a whole number from -2147483647 to 2147483647",
             flag = "TRUE, FALSE, 1 or 0", string = "a single string", ids = "a vector of whole numbers",
             vector = "a numeric vector", matrix = "a numeric matrix")
  for (converter in names(takes)) {
    prefix <- sprintf("harness_convert_while_holding: value must be %s. ", takes[[converter]])
    for (bad in cases_for(prefix)) {
      expected <- paste0(prefix, "Got: ", bad[[2]], ".")
      call <- function() h$harness_convert_while_holding(buffer, bad[[1]], converter)
      under_warn <- withr::with_options(list(warn = 2), tryCatch(call(), error = conditionMessage))
      expect_identical(list(under_warn, answer(call), h$harness_held(buffer)), list(expected, expected, FALSE),
                       label = paste(converter, bad[[2]]))
    }
  }
  # The package's routines, as the table above reads them under a handler.
  m <- enet_create(FALSE, 1L)
  s <- tsolver_lars_create(X + 0, D + 0, y + 0, list())
  threads <- rcpp_get_num_threads()
  cases <- list(
    list(function() rcpp_set_num_threads(2 + 1i),
         "rcpp_set_num_threads: n must be a whole number from 1 to 1024. Got: a value of type complex."),
    list(function() enet_fit_grid(m, X, y, factor(c("b", "a")), 0.5, TRUE, TRUE, FALSE, 100L, 1e-7),
         "enet_fit_grid: lambda_grid must be a numeric vector. Got: a factor."),
    list(function() tsolver_set_tie_seed(s, as.raw(7)),
         "tsolver_set_tie_seed: seed must be a finite number. Got: a value of type raw."),
    list(function() zelk_selector_create(X, y, 0.1, list(K = numeric(0)), 1L, FALSE),
         paste("zelk_selector_create: control key \"K\" is a count and must be a whole number in [0, 2^64).",
               "Got: a double vector of length 0."))
  )
  for (case in cases) {
    expect_identical(withr::with_options(list(warn = 2), tryCatch(case[[1]](), error = conditionMessage)), case[[2]])
  }
  expect_identical(rcpp_get_num_threads(), threads)
  expect_identical(enet_get_lambdas(m), numeric(0))
})

test_that("an R error raised while the library prints leaves every frame to unwind", {
  h <- source_harness("unwinding_harness.cpp")
  buffer <- X + 0
  # R looks at its time limits now and then while it prints (within a few
  # hundred prints), and raises an error there once one has passed; the
  # harness waits past it first.
  printed <- capture.output(tryCatch({
    setTimeLimit(elapsed = 0.5, transient = TRUE)
    h$harness_print_while_holding(buffer, 3000L, 1)
    Sys.sleep(0.01)
  }, error = conditionMessage, finally = setTimeLimit(elapsed = Inf)))
  expect_identical(printed, rep("harness line", 3000L))
  expect_false(h$harness_held(buffer))
})
