# The help pages are generated from the routine declarations: every routine
# that R can call has its entry, and no entry is left of a routine that is gone.

test_that("the help aliases are the registered routines, the family pages and the package page", {
  routines <- sub("^_ZelkSelector_", "", names(getDLLRegisteredRoutines("ZelkSelector")$.Call))
  installed <- system.file(package = "ZelkSelector")
  aliases <- names(readRDS(file.path(installed, "help", "aliases.rds")))
  pages <- sub("\\.Rd$", "", names(tools::Rd_db("ZelkSelector", lib.loc = dirname(installed))))

  expect_setequal(getNamespaceExports("ZelkSelector"), routines)
  expect_setequal(aliases, c(routines, pages, "ZelkSelector"))
  expect_true("ZelkSelector-package" %in% pages)
})

# The pages as the installed package holds them, walked as Rd trees.
help_pages <- local({
  installed <- system.file(package = "ZelkSelector")
  pages <- tools::Rd_db("ZelkSelector", lib.loc = dirname(installed))
  setNames(pages, sub("\\.Rd$", "", names(pages)))
})
rd_tagged <- function(rd, tag) Filter(function(part) identical(attr(part, "Rd_tag"), tag), rd)
rd_flat <- function(rd) trimws(gsub("\\s+", " ", paste(unlist(rd), collapse = "")))
family_pages <- setdiff(names(help_pages), "ZelkSelector-package")

rd_raw <- function(rd) paste(unlist(rd), collapse = "")

# The entries of the section "Keys of <arg>". An entry is labelled with the
# key (and the dummy type it belongs to) and reads "<value>; default <code>.
# <effect>" or "<value>; required. <effect>", a string key's value being
# "A string: <word>, <word>, ...".
listed_keys <- function(page, arg) {
  sections <- Filter(function(s) rd_flat(s[[1]]) == paste("Keys of", arg), rd_tagged(help_pages[[page]], "\\section"))
  if (length(sections) != 1) stop("The page ", page, " has no single section of the keys of ", arg, ".")
  items <- rd_tagged(rd_tagged(sections[[1]][[2]], "\\describe")[[1]], "\\item")
  entries <- lapply(items, function(item) {
    label <- vapply(rd_tagged(item[[1]], "\\code"), rd_flat, "")
    body <- item[[2]]
    tags <- vapply(body, function(part) if (is.null(attr(part, "Rd_tag"))) "TEXT" else attr(part, "Rd_tag"), "")
    raw <- vapply(body, rd_raw, "")
    end <- which(tags == "TEXT" & grepl("; (default|required)", raw))[1]
    value_codes <- raw[seq_len(end - 1)][tags[seq_len(end - 1)] == "\\code"]
    list(key = label[1],
         case = if (length(label) > 1) sub("^type = \"(.*)\"$", "\\1", label[2]) else NA_character_,
         words = if (startsWith(raw[1], "A string:")) gsub("\"", "", value_codes) else character(),
         count = startsWith(raw[1], "A count;"),
         default = if (grepl("; default\\s*$", raw[end])) raw[end + 1] else NA_character_)
  })
  data.frame(key = vapply(entries, `[[`, "", "key"), case = vapply(entries, `[[`, "", "case"),
             words = I(lapply(entries, `[[`, "words")), default = vapply(entries, `[[`, "", "default"),
             count = vapply(entries, `[[`, NA, "count"))
}

set.seed(3)
n <- 20L
p <- 6L
X <- matrix(rnorm(n * p), n, p)
D <- matrix(rnorm(n * p), n, p)
# Every constructor refuses a response of the wrong length, after it has read
# its lists: a list entry the parser reads fails earlier, with the conversion
# error of a value that no key takes.
y <- rnorm(n)
short_y <- rnorm(n - 1L)
# A selector checks its own record before the response, but refuses a
# read-only mapped X, which it could not scale, between reading its lists and
# checking them: a list read without error fails the same way there.
read_only_X <- mmap_copy(X)
unreadable <- list(list())
# How a call ends. The warning about names that are not keys, which comes
# once the lists are read, is kept for unknown_warning ("" without one).
read_warnings <- new.env()
outcome <- function(expr) {
  read_warnings$text <- ""
  withCallingHandlers(tryCatch({
    force(expr)
    "created"
  }, error = conditionMessage), warning = function(w) {
    read_warnings$text <- conditionMessage(w)
    invokeRestart("muffleWarning")
  })
}
unknown_warning <- function(read, l) {
  read(l)
  read_warnings$text
}

# For every list: the page and argument that document it, and a call that
# reads a list into it and then fails the same way whenever the list is read
# without error. The core list goes through a grouped selector, whose parse of
# it does not refuse the group and Tikhonov solvers; the selectors fail on the
# read-only X, the solver on the short response; the biobank list fails on the
# screening list read after it; the sparse PCA on M = 0.
documented_lists <- list(
  core = list(page = "core-selector", arg = "control", read = function(l) {
    outcome(zelk_gvs_mmap_create(read_only_X, y, 0.1, list(), l, 1L, FALSE))
  }),
  solver = list(page = "solver-creation", arg = "options", read = function(l) {
    outcome(tsolver_lars_create(X + 0, D + 0, short_y, l))
  }),
  da = list(page = "dependency-aware-selector", arg = "da_control", read = function(l) {
    outcome(zelk_da_mmap_create(read_only_X, y, 0.1, l, list(), 1L, FALSE))
  }),
  gvs = list(page = "grouped-selector", arg = "gvs_control", read = function(l) {
    outcome(zelk_gvs_mmap_create(read_only_X, y, 0.1, l, list(), 1L, FALSE))
  }),
  tikhonov = list(page = "tikhonov-selector", arg = "tikhonov_control", read = function(l) {
    outcome(zelk_tikhonov_mmap_create(read_only_X, y, 0.1, l, list(), 1L, FALSE))
  }),
  screening = list(page = "screening-selector", arg = "screen_control", read = function(l) {
    outcome(zelk_screening_mmap_create(read_only_X, y, l, list(), 1L, FALSE))
  }),
  biobank = list(page = "biobank-screening", arg = "biobank_control", read = function(l) {
    outcome(zelk_biobank_screening_2d_create(X + 0, cbind(short_y), l, list(), list(), 1L, FALSE))
  }),
  spca = list(page = "sparse-principal-components", arg = "control", read = function(l) {
    outcome(zelk_spca_select(X + 0, 0L, 0.1, l, 1L, FALSE))
  })
)
read_as_key <- function(read, key, base = list()) read(c(setNames(list(unreadable), key), base)) != read(base)

# Names a parser could read outside its key table are string literals of the
# binding sources; together with every listed key they are the names tried.
candidate_names <- function() {
  src <- normalizePath(test_path("..", "..", "src"), mustWork = FALSE)
  skip_if_not(dir.exists(file.path(src, "r_bindings")), "package sources not available")
  files <- list.files(file.path(src, c("r_bindings", "r_interface")), "\\.(h|cpp|def)$", full.names = TRUE)
  text <- unlist(lapply(files, readLines, warn = FALSE))
  literals <- gsub("\"", "", unlist(regmatches(text, gregexpr("\"[A-Za-z_][A-Za-z0-9_]*\"", text))))
  listed <- unlist(lapply(documented_lists, function(l) listed_keys(l$page, l$arg)$key))
  unique(c(literals, listed, listed_keys("core-selector", "dummy_distribution")$key))
}

test_that("every control and option list's page names exactly the keys its parser reads", {
  candidates <- candidate_names()
  for (name in names(documented_lists)) {
    list_doc <- documented_lists[[name]]
    listed <- listed_keys(list_doc$page, list_doc$arg)
    read <- Filter(function(key) read_as_key(list_doc$read, key), candidates)
    expect_identical(sort(read), sort(listed$key), label = paste("the keys read of", list_doc$arg, "on", list_doc$page))
  }
})

test_that("a name is warned about as unknown exactly when its list's page does not list it", {
  candidates <- candidate_names()
  for (name in names(documented_lists)) {
    list_doc <- documented_lists[[name]]
    listed <- listed_keys(list_doc$page, list_doc$arg)$key
    # A listed key holding a value no key takes is refused before any warning.
    warned <- Filter(function(key) grepl(sprintf('"%s"', key), unknown_warning(list_doc$read, setNames(list(unreadable), key)),
                                         fixed = TRUE), candidates)
    expect_identical(sort(warned), sort(setdiff(candidates, listed)), label = paste("the names warned of in", list_doc$arg))
  }
})

test_that("every listed key at its listed default draws no warning and reads as a list without it", {
  at_defaults <- function(listed, rows = seq_len(nrow(listed))) {
    rows <- rows[!is.na(listed$default[rows])]
    setNames(lapply(listed$default[rows], function(text) eval(parse(text = text))), listed$key[rows])
  }
  for (name in names(documented_lists)) {
    list_doc <- documented_lists[[name]]
    given <- at_defaults(listed_keys(list_doc$page, list_doc$arg))
    expect_identical(unknown_warning(list_doc$read, given), "", label = list_doc$arg)
    expect_identical(list_doc$read(given), list_doc$read(list()), label = list_doc$arg)
  }
  law <- listed_keys("core-selector", "dummy_distribution")
  read_law <- function(l) documented_lists$core$read(list(dummy_distribution = l))
  for (type in law$words[[which(law$key == "type")]]) {
    given <- c(list(type = type), at_defaults(law, which(law$case %in% type)))
    expect_identical(unknown_warning(read_law, given), "", label = type)
    expect_identical(read_law(given), read_law(list(type = type)), label = type)
  }
})

test_that("every list's page says what the list may be and what draws the unknown-key warning, as its parser reads it", {
  intro <- function(page, arg) {
    sections <- Filter(function(s) rd_flat(s[[1]]) == paste("Keys of", arg), rd_tagged(help_pages[[page]], "\\section"))
    rd_flat(sections[[1]][[2]])
  }
  for (name in names(documented_lists)) {
    list_doc <- documented_lists[[name]]
    said <- intro(list_doc$page, list_doc$arg)
    expect_match(said, paste(list_doc$arg, "is a named list, or NULL for every key at its default; any other value is",
                             "refused, in words that name it."), fixed = TRUE, label = list_doc$arg)
    expect_match(said, "names that are not keys, and entries without a name, are ignored", fixed = TRUE)
    expect_identical(list_doc$read(NULL), list_doc$read(list()), label = list_doc$arg)
    for (given in list("K=10", 20, c(K = 10))) {
      expect_match(list_doc$read(given), paste(list_doc$arg, "must be a named list or NULL."), fixed = TRUE,
                   label = paste(list_doc$arg, deparse(given)))
    }
    expect_match(unknown_warning(list_doc$read, list(5)), "entry 1 (no name)", fixed = TRUE, label = list_doc$arg)
  }
  read_law <- function(law) documented_lists$core$read(list(dummy_distribution = law))
  said <- intro("core-selector", "dummy_distribution")
  expect_match(said, "A parameter of a type other than the one given draws that warning too.", fixed = TRUE)
  expect_match(unknown_warning(read_law, list(type = "Normal", df = 3)), '"df"', fixed = TRUE)
  expect_match(unknown_warning(read_law, list(type = "Normal", 3)), "entry 2 (no name)", fixed = TRUE)
  expect_identical(read_law(list(type = "Normal", df = 3)), read_law(list(type = "Normal")))
})

test_that("every listed word is accepted, and a word beside them refused", {
  for (name in names(documented_lists)) {
    list_doc <- documented_lists[[name]]
    listed <- listed_keys(list_doc$page, list_doc$arg)
    read <- list_doc$read
    for (k in which(lengths(listed$words) > 0)) {
      key <- listed$key[k]
      for (word in listed$words[[k]]) expect_identical(read(setNames(list(word), key)), read(list()), label = word)
      expect_false(read(setNames(list(paste0(listed$words[[k]][1], "_")), key)) == read(list()), label = key)
    }
  }
  core <- listed_keys("core-selector", "control")
  expect_true("TCDLASSO" %in% core$words[[which(core$key == "solver")]])
})

test_that("a count key takes whole numbers only, as every list page with counts says", {
  with_counts <- 0
  for (name in names(documented_lists)) {
    list_doc <- documented_lists[[name]]
    listed <- listed_keys(list_doc$page, list_doc$arg)
    said <- rd_flat(Filter(function(s) rd_flat(s[[1]]) == paste("Keys of", list_doc$arg),
                           rd_tagged(help_pages[[list_doc$page]], "\\section"))[[1]][[2]])
    if (!any(listed$count)) {
      expect_no_match(said, "A count is", fixed = TRUE, label = list_doc$arg)
      next
    }
    with_counts <- with_counts + 1
    expect_match(said, "A count is a whole number from 0 to below 2^64, given as an R number; a fraction is refused.",
                 fixed = TRUE, label = list_doc$arg)
    for (key in listed$key[listed$count]) {
      whole <- eval(parse(text = listed$default[listed$key == key]))
      for (bad in list(whole + 0.5, -1, 2^64, NA_real_)) {
        expect_match(list_doc$read(setNames(list(bad), key)),
                     sprintf("\"%s\" is a count and must be a whole number in [0, 2^64). Got: ", key), fixed = TRUE,
                     label = paste(list_doc$arg, key, bad))
      }
      # The same number without its fraction reads as a count, as an integer
      # or a double.
      expect_identical(list_doc$read(setNames(list(as.integer(whole)), key)), list_doc$read(list()),
                       label = paste(list_doc$arg, key))
    }
  }
  expect_gt(with_counts, 0)
})

test_that("the keys of the dummy law are listed with the types that read them", {
  listed <- listed_keys("core-selector", "dummy_distribution")
  read <- function(law) documented_lists$core$read(list(dummy_distribution = law))
  types <- listed$words[[which(listed$key == "type")]]
  expect_setequal(listed$key[is.na(listed$case)], "type")
  expect_true(read(list(type = unreadable)) != read(list(type = "Normal")))
  expect_true(all(listed$case %in% c(NA, types)))
  candidates <- candidate_names()
  for (type in types) {
    parameters <- Filter(function(key) read_as_key(read, key, list(type = type)), setdiff(candidates, "type"))
    expect_identical(sort(parameters), sort(listed$key[listed$case %in% type]), label = paste("the keys of", type))
  }
})

# A listed default, given explicitly, makes the record that a list without the
# key makes; the harnesses of the parser tests hand the records back.
test_that("the listed defaults of the core list, the dummy law and the solver options are the parsers'", {
  core_parse <- source_harness("control_parser_harness.cpp")$harness_parse
  options_parse <- function(l) unlist(source_harness("solver_options_harness.cpp")$harness_parse_options(l), recursive = FALSE)
  check <- function(parse_list, page, arg, wrap = identity, base = list()) {
    listed <- listed_keys(page, arg)
    expect_true(sum(!is.na(listed$default)) > 0)
    for (k in which(!is.na(listed$default))) {
      key_base <- if (is.na(listed$case[k])) base else list(type = listed$case[k])
      given <- c(key_base, setNames(list(eval(parse(text = listed$default[k]))), listed$key[k]))
      expect_identical(parse_list(wrap(given)), parse_list(wrap(key_base)), label = paste(arg, listed$key[k], listed$default[k]))
    }
  }
  check(core_parse, "core-selector", "control")
  check(core_parse, "core-selector", "dummy_distribution", wrap = function(law) list(dummy_distribution = law))
  check(options_parse, "solver-creation", "options")
})

test_that("no two arguments of a page share a description", {
  for (page in family_pages) {
    items <- rd_tagged(rd_tagged(help_pages[[page]], "\\arguments")[[1]], "\\item")
    texts <- vapply(items, function(item) rd_flat(item[[2]]), "")
    names(texts) <- vapply(items, function(item) rd_flat(item[[1]]), "")
    expect_identical(texts[duplicated(texts) | duplicated(texts, fromLast = TRUE)], setNames(character(), character()),
                     label = page)
  }
})

test_that("every family page has examples that call its own routines", {
  for (page in family_pages) {
    expect_length(rd_tagged(help_pages[[page]], "\\examples"), 1)
    code <- tempfile(fileext = ".R")
    tools::Rd2ex(help_pages[[page]], code)
    called <- all.names(parse(code, keep.source = FALSE))
    unlink(code)
    own <- vapply(rd_tagged(help_pages[[page]], "\\alias"), rd_flat, "")
    expect_true(length(intersect(called, own)) > 0, label = page)
  }
})

# ---- What the pages say against what the routines do -------------------------

# The texts of a page, each under its label: "description", then every
# argument, routine entry and key by its name, and every other section as
# "section <title>".
described_items <- function(parts) {
  items <- rd_tagged(parts, "\\item")
  setNames(vapply(items, function(item) rd_flat(item[[2]]), ""), vapply(items, function(item) rd_flat(item[[1]]), ""))
}
page_texts <- function(page) {
  rd <- help_pages[[page]]
  sections <- lapply(rd_tagged(rd, "\\section"), function(s) {
    keys <- rd_tagged(s[[2]], "\\describe")
    if (startsWith(rd_flat(s[[1]]), "Keys of ")) described_items(keys[[1]]) else
      setNames(rd_flat(s[[2]]), paste("section", rd_flat(s[[1]])))
  })
  c(description = rd_flat(rd_tagged(rd, "\\description")),
    described_items(rd_tagged(rd, "\\arguments")[[1]]),
    described_items(rd_tagged(rd_tagged(rd, "\\details")[[1]], "\\describe")[[1]]),
    unlist(sections))
}

y_n <- rnorm(n)

test_that("the page of tsolver_is_connected says what it returns for a created, a restored and a loaded solver", {
  said <- page_texts("routines-on-every-solver")[["tsolver_is_connected"]]
  path <- withr::local_tempfile()
  make <- function() tsolver_lars_create(X + 0, D + 0, y_n, list())
  created <- make()
  tsolver_execute_step(created, 1L, TRUE)
  tsolver_save(created, path)
  restored <- make()
  tsolver_restore(restored)
  loaded <- make()
  tsolver_load(loaded, path)
  solvers <- list(created = created, restored = restored, loaded = loaded)
  for (state in names(solvers)) {
    expect_true(tsolver_is_connected(solvers[[state]]), label = state)
    expect_match(said, paste0("TRUE\\b.*\\b", state), label = paste("the page on a", state, "solver"))
  }
})

# Centring and scaling in place and back costs a rounding of every entry
# against its column's largest magnitude: measured here, with the bound the
# pages state, for R matrices and a mapped file.
give_back <- "\\b(writes?|written|given|gives|gets)\\b[^.]*\\bback\\b|\\bundo(es|ing)?\\b|\\bown values again\\b"
stated_bound <- "within about ([0-9.e+-]+) times the largest magnitude in its column"
given_back_column_error <- function(after, before) {
  max(apply(abs(after - before), 2, max) / apply(abs(before), 2, max))
}

test_that("every page that says values are given back says to within what rounding, and the rounding holds", {
  saying <- list()
  for (page in family_pages) {
    texts <- page_texts(page)
    for (label in names(texts)[grepl(give_back, texts, ignore.case = TRUE)]) {
      saying[[paste(page, label)]] <- texts[[label]]
      expect_match(texts[[label]], "within rounding", label = paste(page, label))
    }
  }
  expect_true(all(c("routines-on-every-solver tsolver_restore", "core-selector zelk_selector_restore",
                    "pca-truncated-svd-and-ridge-regression pca_restore",
                    "column-scalers zscore_scaler_inverse_transform_inplace", "sparse-principal-components description",
                    "biobank-screening description", "grouped-selector X") %in% names(saying)))
  bounds <- as.numeric(unlist(regmatches(saying, regexec(stated_bound, saying)))[c(FALSE, TRUE)])
  expect_true(length(bounds) > 0 && all(bounds == bounds[1]))
  page_mentions_identical <- vapply(c("routines-on-every-solver", "core-selector", "pca-truncated-svd-and-ridge-regression",
                                      "sparse-principal-components"),
                                    function(page) any(grepl("identical()", page_texts(page), fixed = TRUE)), NA)
  expect_true(all(page_mentions_identical))

  set.seed(11)
  design <- function() matrix(rnorm(n * p, mean = 5, sd = 3), n, p)
  mapped <- function(M) {
    path <- withr::local_tempfile(.local_envir = parent.frame(2))
    convert_to_memory_mapped_matrix(M, path)
    mmap_matrix_create(path, n, p, 1L)
  }
  round_trips <- list(
    tsolver_restore = function(M) tsolver_restore(tsolver_lars_create(M, D + 0, y_n, list())),
    zelk_selector_restore = function(M) zelk_selector_restore(zelk_selector_create(M, y_n, 0.1, list(), 1L, FALSE)),
    zelk_screening_select = function(M) zelk_screening_select(zelk_screening_create(M, y_n, list(), list(K = 4L), 1L, FALSE)),
    zelk_spca_select = function(M) zelk_spca_select(M, 1L, 0.2, list(K = 4L, lambda_2 = 0.1), 1L, FALSE),
    pca_restore = function(M) pca_restore(pca_create(M, 2L, TRUE, TRUE, 1L), M),
    zscore_scaler = function(M) {
      scaler <- zscore_scaler_create(TRUE, TRUE, 1L)
      zscore_scaler_fit_transform_inplace(scaler, M, 1e-10)
      zscore_scaler_inverse_transform_inplace(scaler, M)
    })
  identical_after <- logical()
  for (name in names(round_trips)) {
    M <- design()
    before <- M + 0
    round_trips[[name]](M)
    expect_lte(given_back_column_error(M, before), 2 * bounds[1], label = name)
    identical_after[name] <- identical(M, before)
  }
  file_matrix <- mapped(design())
  before <- mmap_matrix_to_r_matrix(file_matrix)
  scaler <- lpnorm_scaler_create(2L, TRUE, TRUE, 1L)
  lpnorm_scaler_fit_transform_inplace_mmap(scaler, file_matrix, 1e-10)
  lpnorm_scaler_inverse_transform_inplace_mmap(scaler, file_matrix)
  expect_lte(given_back_column_error(mmap_matrix_to_r_matrix(file_matrix), before), 2 * bounds[1], label = "mapped")
  # What the pages warn of happens: the data come back, but not bit for bit.
  expect_false(all(identical_after))
})

test_that("the page of the CD lambda getter says a certified step holds the solution just below its knot, as its coefficients show", {
  said <- page_texts("solver-families")[["tsolver_cd_get_lambda"]]
  expect_match(said, "knot")
  expect_match(said, "exact solution at (1 - 1e-8) * lambda[s]", fixed = TRUE)
  # The lasso and the elastic net at the point of step s: on its support every
  # score x_j' r - lambda2 b_j has one magnitude, the point's own level, and
  # off it none is larger; that level lies 1e-8 below the recorded knot (no
  # other knot lies near it on these paths).
  set.seed(4)
  m <- 30
  Xc <- matrix(rnorm(m * 10), m)
  Dc <- matrix(rnorm(m * 10), m)
  yc <- drop(Xc[, 1:3] %*% c(2, -1.5, 1)) + rnorm(m)
  centred <- scale(cbind(Xc, Dc), scale = FALSE)
  norms <- sqrt(colSums(centred^2))
  for (lambda2 in c(0, 0.5)) {
    cd <- if (lambda2 == 0) tsolver_tcdlasso_create(Xc + 0, Dc + 0, yc, list()) else
      tsolver_tcdenet_create(Xc + 0, Dc + 0, yc, list(lambda2 = lambda2))
    tsolver_execute_step(cd, 3L, TRUE)
    expect_false(tsolver_cd_is_certified_degraded(cd))
    knots <- tsolver_cd_get_lambda(cd)
    path <- tsolver_get_beta_path(cd)
    expect_length(knots, ncol(path) - 1)
    for (s in seq_along(knots)) {
      b <- path[, s + 1]
      scores <- drop(crossprod(centred, yc - mean(yc) - centred %*% b)) / norms - lambda2 * b * norms
      on <- b != 0
      level <- mean(abs(scores[on]))
      label <- sprintf("lambda2 %g, step %d", lambda2, s)
      expect_lt(diff(range(abs(scores[on]))), 1e-6 * level, label = label)
      expect_lte(max(abs(scores[!on])), level * (1 + 1e-6), label = label)
      expect_lt(abs(level / knots[s] - (1 - 1e-8)), 1e-10, label = label)
    }
  }
})

# Where a page counts from 1, its routines' refusals of an entry or a column
# count from 1 too, and no refusal counts from 0, so the page says nothing of
# "0-based" messages. Each case: the page, the text that must not, a refusal
# and the words it prints (X[3, 4] the bad entry, column 4 the constant one).
test_that("pages with ids from 1 name entries as their refusals do and speak of no 0-based message", {
  bad <- X + 0
  bad[3, 4] <- Inf
  flat <- X + 0
  flat[, 4] <- 1
  cases <- list(
    list("solver-creation", "description", function() tsolver_lars_create(bad, D + 0, y_n, list()), "X[3, 4] is Inf"),
    list("dependency-aware-selector", "X", function() zelk_da_create(flat + 0, y_n, 0.1, list(), list(), 1L, FALSE),
         "column 4 of X is constant"),
    list("tikhonov-selector", "X", function() zelk_tikhonov_create(flat + 0, y_n, 0.1, list(lambda_2 = 1, tikhonov_K = diag(p)),
                                                                   list(), 1L, FALSE), "column 4 of X is constant"),
    list("grouped-selector", "X", function() zelk_gvs_create(flat + 0, y_n, 0.1, list(), list(), 1L, FALSE), "column 4 of X is constant"),
    list("sparse-principal-components", "description", function() zelk_spca_select(flat + 0, 1L, 0.1, list(), 1L, FALSE),
         "column 4 of X is constant"),
    list("biobank-screening", "description", function() {
      zelk_biobank_screening_screen_phenotype(zelk_biobank_screening_1d_create(flat + 0, y_n, list(), list(), list(K = 4L), 1L, FALSE))
    }, "column 4 of X is constant"))
  for (case in cases) {
    label <- paste(case[[1]], case[[2]])
    expect_error(case[[3]](), case[[4]], fixed = TRUE, label = label)
    said <- page_texts(case[[1]])[[case[[2]]]]
    expect_no_match(said, "0-based", fixed = TRUE, label = label)
  }
})

# The examples of a page as the installed help holds them, run quietly in an
# environment of their own; returns it with the lines they printed.
run_page_examples <- function(page) {
  code <- withr::local_tempfile(fileext = ".R")
  tools::Rd2ex(help_pages[[page]], code)
  env <- new.env(parent = environment())
  printed <- utils::capture.output(source(code, local = env, print.eval = TRUE))
  list(env = env, printed = printed)
}
false_share <- function(selected, truth) if (length(selected)) mean(!selected %in% truth) else 0
true_share <- function(selected, truth) mean(truth %in% selected)

test_that("the examples of sparse components, screening and biobank screening show the method at work and how to read it", {
  spca <- run_page_examples("sparse-principal-components")
  blocks <- list(1:10, 11:20)
  for (i in 1:2) {
    support <- spca$env$components$active_sets[[i]]
    expect_true(all(support %in% blocks[[i]]), label = paste("component", i, "inside its block"))
    expect_gte(sum(blocks[[i]] %in% support), 9, label = paste("component", i, "covering its block"))
  }
  screening <- run_page_examples("screening-selector")
  picked <- screening$env$selected
  estimated <- 1 / length(picked)
  expect_lte(estimated, 0.15)
  expect_lte(false_share(picked, screening$env$truth), estimated)
  expect_gte(true_share(picked, screening$env$truth), 0.9)
  biobank <- run_page_examples("biobank-screening")
  for (k in seq_along(biobank$env$results)) {
    result <- biobank$env$results[[k]]
    truth <- biobank$env$truth[[k]]
    expect_lte(result$estimated_FDR, 0.15, label = paste("phenotype", k))
    expect_lte(false_share(result$selected_indices, truth), 0.15, label = paste("phenotype", k))
    expect_gte(true_share(result$selected_indices, truth), 0.9, label = paste("phenotype", k))
  }
  for (run in list(spca, screening, biobank)) expect_true(any(startsWith(run$printed, "Read: ")))
})

# ---- What the Value entries promise ----------------------------------------

# A Value entry as written, with every \code{...} of it between backticks.
value_entries <- function(page) {
  rd <- help_pages[[page]]
  items <- rd_tagged(rd_tagged(rd_tagged(rd, "\\value")[[1]], "\\describe")[[1]], "\\item")
  texts <- vapply(items, function(item) {
    parts <- vapply(item[[2]], function(part) {
      if (identical(attr(part, "Rd_tag"), "\\code")) paste0("`", rd_raw(part), "`") else rd_raw(part)
    }, "")
    trimws(gsub("\\s+", " ", paste(parts, collapse = "")))
  }, "")
  setNames(texts, vapply(items, function(item) rd_flat(item[[1]]), ""))
}

# The opening words of a Value entry, the longest first, and what the result
# must then be.
value_kinds <- list(
  "a sparse matrix of class `dgCMatrix`" = function(v) methods::is(v, "dgCMatrix"),
  "`TRUE` or `FALSE`" = function(v) is.logical(v) && length(v) == 1 && !is.na(v),
  "a character string" = function(v) is.character(v) && length(v) == 1,
  "a character vector" = function(v) is.character(v) && is.null(dim(v)),
  "a numeric vector" = function(v) is.double(v) && is.null(dim(v)),
  "an integer vector" = function(v) is.integer(v) && is.null(dim(v)),
  "a logical vector" = function(v) is.logical(v) && is.null(dim(v)),
  "a numeric matrix" = function(v) is.matrix(v) && is.double(v),
  "a numeric array" = function(v) identical(v, numeric(0)) || (is.array(v) && length(dim(v)) == 3 && is.double(v)),
  "an unnamed list" = function(v) is.list(v) && is.null(names(v)),
  "a named list" = function(v) is.list(v) && length(v) > 0 && all(nzchar(names(v))),
  "a number" = function(v) is.double(v) && length(v) == 1 && is.null(dim(v)),
  "an integer" = function(v) is.integer(v) && length(v) == 1)
value_kind <- function(text) {
  kinds <- names(value_kinds)[vapply(names(value_kinds), function(k) startsWith(text, k), NA)]
  if (length(kinds)) kinds[which.max(nchar(kinds))] else NA_character_
}
code_after <- function(text, pattern) regmatches(text, regexec(pattern, text))[[1]][-1]

# Checks one result against its entry: its kind, the length, dimensions or
# dim its backticked expressions give in `env`, and for a named list that
# every name is quoted in the entry.
expect_value <- function(result, entry, env, label) {
  text <- entry
  kind <- value_kind(text)
  expect_false(is.na(kind), label = paste(label, "opens with a known kind:", text))
  if (is.na(kind)) return(invisible())
  expect_true(value_kinds[[kind]](result), label = paste(label, "is", kind))
  size <- function(expr) eval(parse(text = expr), env)
  # The sizes before the first colon are the result's; a list's elements are
  # described after it.
  text <- sub(":.*$", "", text)
  length_of <- code_after(text, "of length `([^`]+)`")
  if (length(length_of)) expect_equal(length(result), size(length_of), label = paste(label, "length"))
  rows_cols <- code_after(text, "with `([^`]+)` rows? and `([^`]+)` columns?")
  if (length(rows_cols))
    expect_equal(dim(result), c(size(rows_cols[1]), size(rows_cols[2])), label = paste(label, "dim"))
  square <- code_after(text, "`([^`]+)` x `([^`]+)`")
  if (length(square) && kind == "a sparse matrix of class `dgCMatrix`")
    expect_equal(dim(result), c(size(square[1]), size(square[2])), label = paste(label, "dim"))
  array_dim <- code_after(text, "with dim `([^`]+)`")
  if (length(array_dim) && length(result)) expect_equal(dim(result), size(array_dim), label = paste(label, "dim"))
  if (kind == "a named list") {
    quoted <- gsub("\"", "", unlist(regmatches(entry, gregexpr("\"[A-Za-z_][A-Za-z0-9_]*\"", entry))))
    missing <- setdiff(names(result), quoted)
    expect_true(!length(missing), label = paste(label, "names", paste(missing, collapse = " ")))
  }
}

# The routines of a page whose arguments `env` binds, called with them; a
# binding that is a list of class "candidates" is tried value by value until a
# call succeeds (the family routines take only their own classes).
candidates <- function(...) structure(list(...), class = "candidates")
call_with <- function(routine, env) {
  args <- names(formals(get(routine, asNamespace("ZelkSelector"))))
  if (!length(args)) return(list(value = do.call(routine, list()), bound = env))
  values <- lapply(args, get, envir = env)
  options <- lapply(values, function(v) if (inherits(v, "candidates")) unclass(v) else list(v))
  choices <- expand.grid(lapply(options, seq_along))
  for (k in seq_len(nrow(choices))) {
    chosen <- Map(function(o, i) o[[i]], options, unlist(choices[k, ]))
    result <- tryCatch(list(value = do.call(routine, unname(chosen))), error = function(e) NULL)
    if (!is.null(result)) return(list(value = result$value, bound = list2env(setNames(chosen, args), parent = env)))
  }
  NULL
}
bound_args <- function(routine, env) {
  all(vapply(names(formals(get(routine, asNamespace("ZelkSelector")))), exists, NA, envir = env, inherits = FALSE))
}

# Small objects of every page, made and run once, under the argument names of
# the page's routines; `keep` holds their temporary files.
value_fixtures <- list(
  "solver-creation" = function(keep) new.env(),
  "settings-metrics-and-normalisation" = function(keep) {
    list2env(list(X = X + 0, y = y_n, scaling_mode = "L2", eps = 1e-6, n_threads = 1L, n = rcpp_get_num_threads(),
                  selected = c(1, 2), truth = c(2, 3), beta_hat = c(1, 0, 2), beta = c(1, 1, 0), p = p))
  },
  clustering = function(keep) {
    items <- X[1:8, ] + 0
    tree <- rcpp_agglomerative_cluster(items, 1L, 0L, FALSE, FALSE, 1L)
    list2env(list(X = items, handle = mapped_copy(items, FALSE, keep), linkage = 1L, metric = 0L,
                  use_mmap = FALSE, verbose = FALSE, n_threads = 1L, linkage_matrix = tree, n = 8L, k = 3L))
  },
  "memory-mapped-matrices" = function(keep) {
    list2env(list(handle = mapped_copy(X, TRUE, keep), i = 1L, j = 2L, row_start = 1L, n_rows = 3L,
                  col_start = 0L, n_cols = 2L))
  },
  "routines-on-every-solver" = function(keep) {
    handles <- list(tsolver_lars_create(X + 0, D + 0, y_n, list()), tsolver_tlasso_create(X + 0, D + 0, y_n, list()))
    for (h in handles) tsolver_execute_step(h, 2L, TRUE)
    list2env(list(handle = do.call(candidates, handles), step = 1L, sigma2 = 1, p = p, d = ncol(D)))
  },
  "solver-families" = function(keep) {
    stepped <- function(h) {
      tsolver_execute_step(h, 1L, TRUE)
      h
    }
    groups <- rep(1:3, each = 2)
    handles <- list(stepped(tsolver_tlasso_create(X + 0, D + 0, y_n, list())),
                    stepped(tsolver_tenet_create(X + 0, D + 0, y_n, list(lambda2 = 0.5))),
                    stepped(tsolver_tienet_create(X + 0, D + 0, y_n, groups, list(lambda2 = 0.5))),
                    stepped(tsolver_tienet_aug_create(X + 0, D + 0, y_n, groups, list(lambda2 = 0.5))),
                    stepped(tsolver_tiknet_create(X + 0, D + 0, y_n, diag(p), list(lambda2 = 0.5))),
                    stepped(tsolver_tcdienet_create(X + 0, D + 0, y_n, groups, list(lambda2 = 0.5))),
                    stepped(tsolver_tcdtiknet_create(X + 0, D + 0, y_n, diag(p), list(lambda2 = 0.5))))
    list2env(list(handle = do.call(candidates, handles), lambda = NaN, p = p))
  },
  "core-selector" = function(keep) {
    handle <- zelk_selector_create(X + 0, y_n, 0.2, list(K = 4L), 1L, FALSE)
    zelk_selector_select(handle)
    list2env(list(handle = handle, p = p))
  },
  "dependency-aware-selector" = function(keep) {
    handle <- zelk_da_create(X + 0, y_n, 0.2, list(hc_grid_length = 3L), list(K = 4L), 1L, FALSE)
    zelk_da_select(handle)
    list2env(list(handle = handle, p = p))
  },
  "tikhonov-selector" = function(keep) {
    control <- list(tikhonov_K = diag(p), lambda_2 = 0.5)
    handle <- zelk_tikhonov_create(X + 0, y_n, 0.2, control, list(K = 4L), 1L, FALSE)
    zelk_tikhonov_select(handle)
    list2env(list(handle = handle, X = X + 0, y = y_n, tFDR = 0.2, tikhonov_control = control, control = list(K = 4L),
                  seed = 1L, lambda2_grid = c(0.1, 1), knee_tolerance = 1, verbose = FALSE, Gamma = diff(diag(p)),
                  p = p))
  },
  "screening-selector" = function(keep) {
    handle <- zelk_screening_create(X + 0, y_n, list(), list(K = 4L), 1L, FALSE)
    zelk_screening_select(handle)
    list2env(list(handle = handle, p = p))
  },
  "grouped-selector" = function(keep) {
    handle <- zelk_gvs_create(X + 0, y_n, 0.2, list(lambda_2 = 1), list(K = 4L), 1L, FALSE)
    zelk_gvs_select(handle)
    list2env(list(handle = handle, p = p))
  },
  "sparse-principal-components" = function(keep) {
    list2env(list(X = X + 0, X_ptr = mapped_copy(X, TRUE, keep), M = 2L, tFDR = 0.2,
                  control = list(K = 4L, lambda_2 = 0.1), seed = 1L, verbose = FALSE))
  },
  "biobank-screening" = function(keep) {
    Y <- cbind(y_n, rev(y_n))
    lists <- list(list(), list(R_boot = 20L), list(K = 4L))
    two <- do.call(zelk_biobank_screening_2d_create, c(list(X + 0, Y), lists, list(1L, FALSE)))
    one <- do.call(zelk_biobank_screening_1d_create, c(list(X + 0, y_n), lists, list(1L, FALSE)))
    list2env(list(driver = candidates(two, one), Y = Y))
  },
  "column-scalers" = function(keep) {
    zscore <- zscore_scaler_create(TRUE, TRUE, 1L)
    zscore_scaler_fit(zscore, X, 1e-10)
    lpnorm <- lpnorm_scaler_create(2L, TRUE, TRUE, 1L)
    lpnorm_scaler_fit(lpnorm, X, 1e-10)
    list2env(list(scaler = candidates(zscore, lpnorm), X = X))
  },
  "pca-truncated-svd-and-ridge-regression" = function(keep) {
    fitted <- pca_create(X + 0, 2L, TRUE, TRUE, 1L)
    pca_fit(fitted)
    unfitted <- pca_create(X + 0, 2L, TRUE, TRUE, 1L)
    mapped <- mapped_copy(X, FALSE, keep)
    list2env(list(pca = candidates(fitted, unfitted), X = candidates(X + 0, mapped), X_new = candidates(X[1:3, ], mapped),
                  M = 2L, min_dim_for_randomized = 1e4, block_rows = 64, n_threads = 1L, y = y_n, lambda = 0.5,
                  p = p))
  },
  "learning-methods-elastic-net" = function(keep) {
    model <- enet_create(FALSE, 1L)
    enet_fit(model, X, y_n, 1, 10L, 0, TRUE, TRUE, TRUE, 1000L, 1e-4)
    list2env(list(model = model, X = X, X_new = candidates(X[1:3, ], mapped_copy(X[1:3, ], FALSE, keep)),
                  n_lambda = 10L))
  },
  "learning-methods-cross-validated-penalties" = function(keep) {
    enet <- enet_cv_create(FALSE, 1L)
    enet_cv_fit(enet, X, y_n, 1, 4L, 10L, 0, 1, TRUE, TRUE, 1000L, 1e-4)
    ridge <- ridge_cv_create(FALSE, 1L)
    ridge_cv_fit(ridge, X, y_n, 4L, 6L, 100, 1)
    list2env(list(model = candidates(enet, ridge), n_lambda = 10L))
  })

# Results that are handles, or nothing, are not values to check.
no_value <- function(text) grepl("^(`NULL`, invisibly|an? [^.:,]*handle\\b)", text)

test_that("every Value entry says what the routine returns: its kind, its size and the names of its list", {
  for (page in names(value_fixtures)) {
    env <- value_fixtures[[page]](environment())
    values <- value_entries(page)
    for (routine in names(values)[!no_value(values)]) {
      label <- paste(page, routine)
      expect_true(bound_args(routine, env), label = paste(label, "is called by the test"))
      if (!bound_args(routine, env)) next
      called <- call_with(routine, env)
      expect_false(is.null(called), label = paste(label, "runs on the page's objects"))
      if (!is.null(called)) expect_value(called$value, values[[routine]], called$bound, label)
    }
  }
  expect_setequal(names(value_fixtures), family_pages)
})

test_that("a handle is an external pointer with no class of its own, as the package page and every creator say", {
  sections <- rd_tagged(help_pages[["ZelkSelector-package"]], "\\section")
  handles <- Filter(function(section) rd_flat(section[[1]]) == "Handles", sections)
  expect_length(handles, 1L)
  said <- rd_flat(handles[[1]][[2]])
  expect_match(said, "of type and class \"externalptr\", with no attributes", fixed = TRUE)
  for (page in family_pages) {
    values <- value_entries(page)
    handles <- values[grepl("^an? [^.:,]*handle: ", values)]
    expect_true(all(grepl("handle: an external pointer (\"Handles\" in `help(\"ZelkSelector-package\")`)", handles,
                          fixed = TRUE)), label = page)
    expect_false(any(grepl("of class `R", values, fixed = TRUE)), label = page)
  }
  set.seed(1)
  A <- matrix(rnorm(40 * 6), 40)
  b <- A[, 1] + rnorm(40)
  made <- list(selector = zelk_selector_create(A + 0, b, 0.2, list(K = 4L), 1L, FALSE),
               solver = tsolver_lars_create(A + 0, matrix(rnorm(40 * 2), 40), b, list()),
               scaler = zscore_scaler_create(TRUE, TRUE, 1L), pca = pca_create(A + 0, 2L, TRUE, TRUE, 1L),
               model = enet_create(FALSE, 1L))
  for (name in names(made)) {
    expect_identical(class(made[[name]]), "externalptr", label = name)
    expect_identical(typeof(made[[name]]), "externalptr", label = name)
    expect_null(attributes(made[[name]]), label = name)
  }
  # A copy reaches the same object; a handle of another kind is refused in
  # words that name both kinds.
  copy <- made$selector
  zelk_selector_select(made$selector)
  expect_gt(zelk_selector_get_t_stop(copy), 0L)
  expect_error(zelk_selector_select(made$scaler),
               paste("zelk_selector_select: handle must be a selector handle (zelk_selector_create or",
                     "zelk_selector_mmap_create). Got: a z-score scaler handle (zscore_scaler_create)."), fixed = TRUE)
})

test_that("every routine that returns indices or ids says where they count from", {
  for (page in family_pages) {
    values <- value_entries(page)
    texts <- page_texts(page)
    indexed <- "indices|index|get_groups$|get_actives$|get_inactives$|cut_tree|agglomerative_cluster"
    for (routine in grep(indexed, names(values), value = TRUE)) {
      said <- paste(texts[[routine]], values[[routine]])
      expect_match(said, "counted from [01]|[01]-based|from 1\\b", label = paste(page, routine))
    }
  }
})

# ---- Every stated range against its routine --------------------------------

# The words of a page that state a range: "at least 2", "above 0", "at most
# 10", "in [0, 1]", "in (0, 1]", "from 0 to 2^32 - 1".
range_pattern <- "(?i)\\b(at least|at most|above) -?[0-9]|\\bin [[(]-?[0-9]|\\bfrom -?[0-9.]+ to\\b"

# A row per stated range: where the page states it and in which words, a call
# that hands the routine one value, and the values at the edges that it must
# take and must refuse (for a bound that is open, the nearest values on either
# side). A refusal is an error.
range_cases <- local({
  # The edges of [0, 1].
  in_unit <- c(0, 1)
  out_unit <- c(-1e-9, 1 + 1e-9)
  core <- function(control) zelk_selector_create(X + 0, y_n, 0.1, control, 1L, FALSE)
  law <- function(type, key) function(v) core(list(dummy_distribution = setNames(list(type, v), c("type", key))))
  tikhonov <- function(key, pilot) function(v) {
    control <- c(list(tikhonov_K = diag(p), lambda_2 = if (pilot) -1 else 1), setNames(list(v), key))
    zelk_tikhonov_create(X + 0, y_n, 0.1, control, list(), 1L, FALSE)
  }
  spca <- function(M = 1L, tFDR = 0.1, control = list()) {
    zelk_spca_select(X + 0, as.integer(M), tFDR, utils::modifyList(list(K = 2L, lambda_2 = 0.1), control), 1L, FALSE)
  }
  tree <- rcpp_agglomerative_cluster(X, 1L, 0L, FALSE, FALSE, 1L)
  mapped_file <- tempfile(fileext = ".bin")
  convert_to_memory_mapped_matrix(X, mapped_file)
  mapped <- mmap_matrix_create(mapped_file, n, p, 0L)
  cd_stepping <- tsolver_tcdlasso_create(X + 0, D + 0, y_n, list())
  tsolver_execute_step(cd_stepping, 2L, TRUE)
  kahan <- tsolver_tlasso_create(X + 0, D + 0, y_n, list())
  stepping <- tsolver_lars_create(X + 0, D + 0, y_n, list())
  tsolver_execute_step(stepping, 2L, TRUE)
  enet_on <- function(fit) function(v) fit(enet_create(FALSE, 1L), v)
  # The counts of the cross-validations that lambda_2 < 0 asks for.
  gvs_cv <- function(key, type = "EN") function(v) {
    zelk_gvs_create(X + 0, y_n, 0.1, c(list(gvs_type = type), setNames(list(v), key)),
                    if (type == "IEN") list(solver = "TIENET") else list(), 1L, FALSE)
  }
  tikhonov_cv <- function(key, method) function(v) {
    control <- c(list(tikhonov_K = diag(p), lambda_2 = -1, lambda2_method = method), setNames(list(v), key))
    zelk_tikhonov_create(X + 0, y_n, 0.1, control, list(), 1L, FALSE)
  }
  row <- function(page, label, phrase, call, accept, refuse) {
    list(page = page, label = label, phrase = phrase, call = call, accept = accept, refuse = refuse)
  }
  list(
    row("settings-metrics-and-normalisation", "n", "a whole number from 1 to 1024",
        function(v) rcpp_set_num_threads(rcpp_set_num_threads(v)), c(1, 1024), c(0, 1.5, 1025)),
    row("settings-metrics-and-normalisation", "n_threads", "a whole number from 1 to 1024",
        function(v) rcpp_normalize_design(X, y_n, "L2", 1e-6, v), c(1, 1024), c(-1, 0, 1.5, 1025)),
    row("clustering", "n_threads", "a whole number from 1 to 1024",
        function(v) rcpp_agglomerative_cluster(X, 1L, 0L, FALSE, FALSE, v), c(1, 1024), c(0, 1.5, 1025)),
    row("clustering", "k", "at least 1 and at most n", function(v) rcpp_cut_tree(tree, n, as.integer(v)), c(1, n), c(0, n + 1)),
    row("solver-creation", "n_threads", "a whole number from 1 to 1024",
        function(v) tsolver_lars_create(X + 0, D + 0, y_n, list(n_threads = v)), c(1, 1024), c(0, 1.5, 1025)),
    row("solver-creation", "rho_afs", "in (0, 1]", function(v) tsolver_tafs_create(X + 0, D + 0, y_n, list(rho_afs = v)),
        c(1e-9, 1), c(0, 1 + 1e-9)),
    row("solver-creation", "groups", "from 1 to the number of groups", function(v) {
      tsolver_tienet_create(X + 0, D + 0, y_n, as.integer(c(v, v, 2, 2, 3, 3)), list())
    }, 1, 0),
    row("routines-on-every-solver", "n", "a whole number from 1 to 1024", function(v) tsolver_set_num_threads(stepping, v),
        c(1, 1024), c(0, 1.5, 1025)),
    row("solver-families", "n", "at least 1", function(v) {
      tsolver_lars_set_kahan_refresh_interval(kahan, 7L)
      # A refused interval is kept with a console warning, not an error.
      utils::capture.output(tsolver_lars_set_kahan_refresh_interval(kahan, as.integer(v)), type = "message")
      if (tsolver_lars_get_kahan_refresh_interval(kahan) != v) stop("the interval stayed")
    }, 1, 0),
    row("core-selector", "tFDR", "in [0, 1]", function(v) zelk_selector_create(X + 0, y_n, v, list(), 1L, FALSE),
        in_unit, out_unit),
    row("core-selector", "K", "a whole number of at least 2", function(v) core(list(K = v)), 2, c(1, 2.5)),
    row("core-selector", "max_dummy_multiplier", "at least 1", function(v) core(list(max_dummy_multiplier = v)), 1, 0),
    row("core-selector", "opt_threshold", "in [0, 1]", function(v) core(list(opt_threshold = v)), in_unit, out_unit),
    row("core-selector", "max_outer_threads", "a whole number from 1 to 1024", function(v) core(list(max_outer_threads = v)),
        c(1, 1024), c(0, 1.5, 1025)),
    row("core-selector", "max_inner_threads", "a whole number from 1 to 1024", function(v) core(list(max_inner_threads = v)),
        c(1, 1024), c(0, 1.5, 1025)),
    row("core-selector", "lambda2", "a finite number of at least 0", function(v) core(list(lambda2 = v)), 0, c(-1e-9, Inf)),
    row("core-selector", "rho_afs", "in [0, 1]", function(v) core(list(rho_afs = v)), in_unit, out_unit),
    row("core-selector", "rho_afs", "in (0, 1]", function(v) core(list(solver = "TAFS", rho_afs = v)), c(1e-9, 1),
        c(0, 1 + 1e-9)),
    row("core-selector", "a (type = \"Uniform\")", "a finite number above 0", law("Uniform", "a"), 1e-9, c(0, Inf)),
    row("core-selector", "df (type = \"StudentT\")", "a finite number of at least 0.5", law("StudentT", "df"), 0.5,
        c(0.5 - 1e-9, Inf)),
    row("core-selector", "scale (type = \"Laplace\")", "above 0", law("Laplace", "scale"), 1e-9, 0),
    row("core-selector", "scale (type = \"Gumbel\")", "above 0", law("Gumbel", "scale"), 1e-9, 0),
    row("core-selector", "scale (type = \"Logistic\")", "above 0", law("Logistic", "scale"), 1e-9, 0),
    row("core-selector", "dim (type = \"UniformSphere\")", "a whole number of at least 2", law("UniformSphere", "dim"), 2,
        c(1, 2.5)),
    row("core-selector", "s (type = \"ConstrainedSparseRademacher\")", "in (0, 1]",
        law("ConstrainedSparseRademacher", "s"), c(1e-9, 1), c(0, 1 + 1e-9)),
    row("dependency-aware-selector", "tFDR", "in [0, 1]",
          function(v) zelk_da_create(X + 0, y_n, v, list(), list(), 1L, FALSE), in_unit, out_unit),
    row("dependency-aware-selector", "rho_thr_DA", "in [0, 1]",
          function(v) zelk_da_create(X + 0, y_n, 0.1, list(rho_thr_DA = v), list(), 1L, FALSE), in_unit, out_unit),
    row("dependency-aware-selector", "prior_groups", "at least 0", function(v) {
      zelk_da_create(X + 0, y_n, 0.1, list(prior_groups = list(c(v, 0, 1, 1, 2, 2))), list(), 1L, FALSE)
    }, 0, -1),
    row("tikhonov-selector", "tFDR", "in [0, 1]",
          function(v) zelk_tikhonov_create(X + 0, y_n, v, list(tikhonov_K = diag(p)), list(), 1L, FALSE), in_unit, out_unit),
    row("tikhonov-selector", "pilot_K", "a whole number from 0 to 2147483647, and a whole number of at least 2 when a pilot runs", tikhonov("pilot_K", TRUE), 2, 1),
    row("tikhonov-selector", "pilot_K", "a whole number from 0 to 2147483647, and a whole number of at least 2 when a pilot runs", tikhonov("pilot_K", FALSE), 0, -1),
    row("tikhonov-selector", "pilot_T", "a whole number from 0 to 2147483647, and a whole number of at least 1 when a pilot runs", tikhonov("pilot_T", TRUE), 1, 0),
    row("tikhonov-selector", "pilot_T", "a whole number from 0 to 2147483647, and a whole number of at least 1 when a pilot runs", tikhonov("pilot_T", FALSE), 0, -1),
    row("tikhonov-selector", "pilot_L_multiplier",
        "a whole number from 0 to 2147483647, and when a pilot runs a whole number of at least 1 and at most the core list's max_dummy_multiplier",
        tikhonov("pilot_L_multiplier", TRUE), c(1, 10), c(0, 11)),
    row("tikhonov-selector", "pilot_L_multiplier",
        "a whole number from 0 to 2147483647, and when a pilot runs a whole number of at least 1 and at most the core list's max_dummy_multiplier",
        tikhonov("pilot_L_multiplier", FALSE), 0, -1),
    row("screening-selector", "ci_grid_step", "in [1e-6, 1]", function(v) {
      zelk_screening_create(X + 0, y_n, list(ci_grid_step = v), list(), 1L, FALSE)
    }, c(1e-6, 1), c(1e-6 * (1 - 1e-9), 1 + 1e-9)),
    row("grouped-selector", "tFDR", "in [0, 1]", function(v) zelk_gvs_create(X + 0, y_n, v, list(), list(), 1L, FALSE),
        in_unit, out_unit),
    row("grouped-selector", "cv_n_folds", "a whole number from 2 to 2147483647, and at most n", gvs_cv("cv_n_folds"), c(2, n), c(1, n + 1)),
    row("grouped-selector", "cv_n_lambda", "a whole number from 1 to 2147483647", gvs_cv("cv_n_lambda"), 1, c(0, 1.5)),
    row("grouped-selector", "cv_n_lambda1", "a whole number from 1 to 2147483647", gvs_cv("cv_n_lambda1", "IEN"), 1, 0),
    row("grouped-selector", "cv_n_lambda2", "a whole number from 1 to 2147483647", gvs_cv("cv_n_lambda2", "IEN"), 1, 0),
    row("tikhonov-selector", "cv_n_folds", "a whole number from 2 to 2147483647, and at most n", tikhonov_cv("cv_n_folds", "CV_MIN_TIK_SVD"),
        c(2, n), c(1, n + 1)),
    row("tikhonov-selector", "cv_n_lambda", "a whole number from 1 to 2147483647", tikhonov_cv("cv_n_lambda", "CV_MIN_TIK_SVD"),
        1, c(0, 1.5)),
    row("tikhonov-selector", "cv_n_lambda1", "a whole number from 1 to 2147483647",
        tikhonov_cv("cv_n_lambda1", "CV_1SE_IEN_CCD"), 1, 0),
    row("tikhonov-selector", "cv_n_lambda2", "a whole number from 1 to 2147483647",
        tikhonov_cv("cv_n_lambda2", "CV_1SE_IEN_CCD"), 1, 0),
    row("tikhonov-selector", "corr_max", "in [0, 1]", tikhonov("corr_max", FALSE), in_unit, out_unit),
    row("biobank-screening", "target_FDR_zelk", "in [0, 1]", function(v) {
      zelk_biobank_screening_1d_create(X + 0, y_n, list(target_FDR_zelk = v), list(), list(), 1L, FALSE)
    }, in_unit, out_unit),
    row("grouped-selector", "corr_max", "in [0, 1]",
          function(v) zelk_gvs_create(X + 0, y_n, 0.1, list(corr_max = v), list(), 1L, FALSE), in_unit, out_unit),
    row("sparse-principal-components", "M", "at least 1 and at most min(n, p)", function(v) spca(M = v),
        c(1, min(n, p)), c(0, min(n, p) + 1)),
    row("sparse-principal-components", "tFDR", "in [0, 1]", function(v) spca(tFDR = v), in_unit, out_unit),
    row("sparse-principal-components", "lambda2_ridge_loadings", "at least 0",
        function(v) spca(control = list(lambda2_ridge_loadings = v)), 0, -1e-9),
    row("sparse-principal-components", "K", "at least 2", function(v) spca(control = list(K = v)), 2, 1),
    row("sparse-principal-components", "max_dummy_multiplier", "at least 1",
        function(v) spca(control = list(max_dummy_multiplier = v)), 1, 0),
    row("column-scalers", "n_threads", "a whole number from 1 to 1024", function(v) zscore_scaler_create(TRUE, TRUE, v),
        c(1, 1024), c(0, 1.5, 1025)),
    row("pca-truncated-svd-and-ridge-regression", "M", "at least 1 and at most min(n, p)",
        function(v) pca_fit(pca_create(X + 0, as.integer(v), TRUE, TRUE, 1L)), c(1, p), c(0, p + 1)),
    row("pca-truncated-svd-and-ridge-regression", "M", "at least 1 and at most min(n, p)",
        function(v) svd_compute(X, as.integer(v), 1e4, 64, 1L), c(1, p), c(0, p + 1)),
    row("pca-truncated-svd-and-ridge-regression", "n_threads", "a whole number from 1 to 1024",
        function(v) ridge_solve(X, y_n, 1, v), c(1, 1024), c(0, 1.5, 1025)),
    row("pca-truncated-svd-and-ridge-regression", "block_rows", "a whole number of at least 1",
        function(v) svd_compute(X, 1L, 1e4, v, 1L), 1, c(0, 1.5)),
    row("pca-truncated-svd-and-ridge-regression", "lambda", "a finite number of at least 0", function(v) ridge_solve(X, y_n, v, 1L),
        0, c(-1e-9, Inf)),
    row("learning-methods-elastic-net", "n_threads", "a whole number from 1 to 1024", function(v) enet_create(FALSE, v),
        c(1, 1024), c(0, 1.5, 1025)),
    row("learning-methods-elastic-net", "X", "n is a whole number of at least 2", enet_on(function(m, v) {
      enet_fit(m, X[seq_len(v), , drop = FALSE], y_n[seq_len(v)], 1, 5L, 0, TRUE, TRUE, TRUE, 1000L, 1e-4)
    }), 2, 1),
    row("learning-methods-elastic-net", "alpha", "in [0, 1]",
          enet_on(function(m, v) enet_fit(m, X, y_n, v, 5L, 0, TRUE, TRUE, TRUE, 1000L, 1e-4)), in_unit, out_unit),
    row("learning-methods-elastic-net", "max_iter", "a whole number from 1 to 2147483647",
        enet_on(function(m, v) enet_fit(m, X, y_n, 1, 5L, 0, TRUE, TRUE, TRUE, v, 1e-4)), 1, c(0, 1.5, 2^31)),
    row("learning-methods-elastic-net", "n_lambda", "a whole number from 1 to 2147483647",
        enet_on(function(m, v) enet_fit(m, X, y_n, 1, v, 0, TRUE, TRUE, TRUE, 100L, 1e-4)), 1, c(0, 1.5, 2^31)),
    row("learning-methods-elastic-net", "lambda_ratio", "a finite number of at most 1",
        enet_on(function(m, v) enet_fit(m, X, y_n, 1, 5L, v, TRUE, TRUE, TRUE, 100L, 1e-4)), c(-1, 1),
        c(1 + 1e-9, Inf)),
    row("learning-methods-elastic-net", "tol", "a finite number of at least 0",
        enet_on(function(m, v) enet_fit(m, X, y_n, 1, 5L, 0, TRUE, TRUE, TRUE, 100L, v)), c(0, 1e308),
        c(-1e-9, Inf)),
    row("learning-methods-elastic-net", "lambda_grid", "a finite number of at least 0",
        enet_on(function(m, v) enet_fit_grid(m, X, y_n, c(1, v), 1, TRUE, TRUE, TRUE, 1000L, 1e-4)), 0, c(-1e-9, Inf)),
    row("learning-methods-cross-validated-penalties", "n_threads", "a whole number from 1 to 1024",
        function(v) ridge_cv_create(FALSE, v), c(1, 1024), c(0, 1.5, 1025)),
    row("learning-methods-cross-validated-penalties", "alpha", "in [0, 1]", function(v) {
      enet_cv_fit(enet_cv_create(FALSE, 1L), X, y_n, v, 4L, 5L, 0, 1, TRUE, TRUE, 1000L, 1e-4)
    }, in_unit, out_unit),
    row("learning-methods-cross-validated-penalties", "n_folds", "at least 2 and at most n",
        function(v) ridge_cv_fit(ridge_cv_create(FALSE, 1L), X, y_n, as.integer(v), 5L, 100, 1), c(2, n), c(1, n + 1)),
    row("learning-methods-cross-validated-penalties", "n_folds", "at least 2 and at most n", function(v) {
      enet_cv_fit(enet_cv_create(FALSE, 1L), X, y_n, 1, as.integer(v), 5L, 0, 1, TRUE, TRUE, 1000L, 1e-4)
    }, c(2, n), c(1, n + 1)),
    row("learning-methods-cross-validated-penalties", "max_iter", "a whole number from 1 to 2147483647", function(v) {
      enet_cv_fit(enet_cv_create(FALSE, 1L), X, y_n, 1, 4L, 5L, 0, 1, TRUE, TRUE, v, 1e-4)
    }, 1, c(0, 2^31)),
    row("learning-methods-cross-validated-penalties", "seed", "a whole number from 0 to 4294967295", function(v) {
      ridge_cv_fit(ridge_cv_create(FALSE, 1L), X, y_n, 4L, 5L, 100, v)
    }, c(0, 2^32 - 1), c(-1, 2^32)),
    row("learning-methods-cross-validated-penalties", "n_lambda", "a whole number from 1 to 2147483647", function(v) {
      ridge_cv_fit(ridge_cv_create(FALSE, 1L), X, y_n, 4L, v, 100, 1)
    }, 1, c(0, 2^31)),
    row("learning-methods-cross-validated-penalties", "lambda_ratio", "a finite number of at most 1", function(v) {
      enet_cv_fit(enet_cv_create(FALSE, 1L), X, y_n, 1, 4L, 5L, v, 1, TRUE, TRUE, 100L, 1e-4)
    }, c(-1, 1), c(1 + 1e-9, Inf)),
    row("learning-methods-cross-validated-penalties", "lambda_ratio", "a number in [1e-100, 1e+100]", function(v) {
      ridge_cv_fit(ridge_cv_create(FALSE, 1L), X, y_n, 4L, 5L, v, 1)
    }, c(1e-100, 1e100), c(1e-100 * (1 - 1e-9), 1e100 * (1 + 1e-9))),
    row("learning-methods-cross-validated-penalties", "tol", "a finite number of at least 0", function(v) {
      enet_cv_fit(enet_cv_create(FALSE, 1L), X, y_n, 1, 4L, 5L, 0, 1, TRUE, TRUE, 100L, v)
    }, 0, c(-1e-9, Inf)),
    row("clustering", "linkage", "a whole number from 0 to 6",
        function(v) rcpp_agglomerative_cluster(X, v, 0L, FALSE, FALSE, 1L), c(0, 6), c(-1, 0.5, 7)),
    row("clustering", "metric", "a whole number from 0 to 4",
        function(v) rcpp_agglomerative_cluster(X, 1L, v, FALSE, FALSE, 1L), c(0, 4), c(-1, 0.5, 5)),
    row("memory-mapped-matrices", "rows", "a whole number from 1 to 2147483647",
        function(v) mmap_matrix_create(mapped_file, v, p, 0L), n, c(0, 1.5, 2^31)),
    row("memory-mapped-matrices", "cols", "a whole number from 1 to 2147483647",
        function(v) mmap_matrix_create(mapped_file, n, v, 0L), p, c(0, 1.5, 2^31)),
    row("memory-mapped-matrices", "i", "a whole number from 0 to 2147483647",
        function(v) mmap_matrix_get_element(mapped, v, 0), c(0, n - 1), c(-1, 0.5)),
    row("memory-mapped-matrices", "j", "a whole number from 0 to 2147483647",
        function(v) mmap_matrix_get_element(mapped, 0, v), c(0, p - 1), c(-1, 0.5)),
    row("memory-mapped-matrices", "row_start", "a whole number from 0 to 2147483647",
        function(v) mmap_matrix_read_range(mapped, v, 1, 0, 1), c(0, n - 1), c(-1, 0.5)),
    row("memory-mapped-matrices", "n_rows", "a whole number from 0 to 2147483647",
        function(v) mmap_matrix_read_range(mapped, 0, v, 0, 1), c(0, n), c(-1, 0.5)),
    row("memory-mapped-matrices", "col_start", "a whole number from 0 to 2147483647",
        function(v) mmap_matrix_read_range(mapped, 0, 1, v, 1), c(0, p - 1), c(-1, 0.5)),
    row("memory-mapped-matrices", "n_cols", "a whole number from 0 to 2147483647",
        function(v) mmap_matrix_read_range(mapped, 0, 1, 0, v), c(0, p), c(-1, 0.5)),
    row("routines-on-every-solver", "T", "a whole number from -2147483647 to 2147483647",
        function(v) tsolver_execute_step(tsolver_lars_create(X + 0, D + 0, y_n, list()), v, TRUE), c(-1, 0, 2),
        c(0.5, -2^31)),
    row("routines-on-every-solver", "step", "a whole number from -2147483647 to 2147483647",
        function(v) tsolver_get_beta(stepping, v), c(-2147483647, 0), c(0.5, 2^31)),
    row("routines-on-every-solver", "tol", "a finite number of at least 0", function(v) tsolver_set_tolerance(stepping, v),
        c(0, 1e308), c(-1e-9, Inf)),
    row("routines-on-every-solver", "sigma2", "a finite number above 0", function(v) tsolver_get_cp_with_sigma(stepping, v),
        1e-300, c(0, Inf)),
    row("solver-families", "n", "a whole number from -2147483647 to 2147483647", function(v) {
      utils::capture.output(tsolver_lars_set_kahan_refresh_interval(kahan, v), type = "message")
    }, c(-2147483647, 7), c(0.5, 2^31)),
    row("solver-families", "lambda", "a finite number of at least 0",
        function(v) tsolver_cd_get_kkt_violation(cd_stepping, v), c(0, 1e308), c(-1e-9, Inf)),
    row("solver-creation", "tol", "a finite number of at least 0",
        function(v) tsolver_lars_create(X + 0, D + 0, y_n, list(tol = v)), c(0, 1e308), c(-1e-9, Inf)),
    row("solver-creation", "lambda2", "a finite number of at least 0",
        function(v) tsolver_tenet_create(X + 0, D + 0, y_n, list(lambda2 = v)), c(0, 1e308), c(-1e-9, Inf)),
    row("solver-creation", "kappa_dummy", "a finite number of at least 0",
        function(v) tsolver_tcdenet_create(X + 0, D + 0, y_n, list(kappa_dummy = v)), c(0, 1e308), c(-1e-9, Inf)),
    row("core-selector", "seed", "a whole number from -2147483648 to 2147483647",
        function(v) zelk_selector_create(X + 0, y_n, 0.1, list(), v, FALSE), c(-2147483648, 2147483647),
        c(0.5, 2^31)),
    row("core-selector", "tol", "a finite number of at least 0", function(v) core(list(tol = v)), c(0, 1e-3),
        c(-1e-9, Inf)),
    row("core-selector", "ncgmp_variant", "a whole number from 0 to 1", function(v) core(list(ncgmp_variant = v)), c(0, 1),
        c(-1, 0.5, 2)),
    row("grouped-selector", "cv_seed", "a whole number from -2147483648 to 2147483647", gvs_cv("cv_seed"), c(-1, 5),
        c(0.5, 2^31)),
    row("tikhonov-selector", "cv_seed", "a whole number from -2147483648 to 2147483647",
        tikhonov_cv("cv_seed", "CV_MIN_TIK_SVD"), c(-1, 5), c(0.5, 2^31)),
    row("dependency-aware-selector", "seed", "a whole number from -2147483648 to 2147483647",
        function(v) zelk_da_create(X + 0, y_n, 0.1, list(), list(), v, FALSE), c(-2147483648, 2147483647),
        c(0.5, 2^31)),
    row("dependency-aware-selector", "cor_coef", "a number in [-1, 1]",
        function(v) zelk_da_create(X + 0, y_n, 0.1, list(cor_coef = v), list(), 1L, FALSE), c(-2, -1, 1),
        c(-1 - 1e-9, 1 + 1e-9, -2.5)),
    row("dependency-aware-selector", "hc_grid_length", "a whole number from 0 to 2147483647",
        function(v) zelk_da_create(X + 0, y_n, 0.1, list(hc_grid_length = v), list(), 1L, FALSE), c(0, 3),
        c(-1, 0.5, 2^31)),
    row("tikhonov-selector", "seed", "a whole number from -2147483648 to 2147483647",
        function(v) zelk_tikhonov_create(X + 0, y_n, 0.1, list(tikhonov_K = diag(p)), list(), v, FALSE),
        c(-2147483648, 2147483647), c(0.5, 2^31)),
    row("tikhonov-selector", "knee_tolerance", "a finite number of at least 0", function(v) {
      zelk_tikhonov_lambda2_power_rule_impl(X + 0, y_n, 0.1, list(tikhonov_K = diag(p)), list(K = 2), 1L, 0.1, v,
                                            FALSE)
    }, 0, c(-1e-9, Inf)),
    row("tikhonov-selector", "lambda2_grid", "a finite number of at least 0", function(v) {
      zelk_tikhonov_lambda2_power_rule_impl(X + 0, y_n, 0.1, list(tikhonov_K = diag(p)), list(K = 2), 1L, v, 1,
                                            FALSE)
    }, 0, c(-1e-9, Inf)),
    row("tikhonov-selector", "pilot_knee_tolerance", "a finite number of at least 0", tikhonov("pilot_knee_tolerance", TRUE),
        c(0, 1e308), c(-1e-9, Inf)),
    row("tikhonov-selector", "pilot_group_fraction", "a number in (0, 1]", tikhonov("pilot_group_fraction", FALSE),
        c(1e-9, 1), c(0, 1 + 1e-9)),
    row("screening-selector", "seed", "a whole number from -2147483648 to 2147483647",
        function(v) zelk_screening_create(X + 0, y_n, list(), list(), v, FALSE), c(-2147483648, 2147483647),
        c(0.5, 2^31)),
    row("grouped-selector", "seed", "a whole number from -2147483648 to 2147483647",
        function(v) zelk_gvs_create(X + 0, y_n, 0.1, list(), list(), v, FALSE), c(-2147483648, 2147483647),
        c(0.5, 2^31)),
    row("sparse-principal-components", "seed", "a whole number from -2147483648 to 2147483647",
        function(v) zelk_spca_select(X + 0, 1L, 0.1, list(K = 2L, lambda_2 = 0.1), v, FALSE), -1, c(0.5, 2^31)),
    row("biobank-screening", "seed", "a whole number from -2147483648 to 2147483647", function(v) {
      zelk_biobank_screening_1d_create(X + 0, y_n, list(), list(), list(), v, FALSE)
    }, c(-2147483648, 2147483647), c(0.5, 2^31)))
})

test_that("every range a page states is the routine's, at both sides of each edge", {
  for (case in range_cases) {
    label <- paste(case$page, case$label, case$phrase)
    expect_true(grepl(case$phrase, page_texts(case$page)[[case$label]], fixed = TRUE), label = paste(label, "is stated"))
    for (v in case$accept) expect_identical(outcome(case$call(v)), "created", label = paste(label, "takes", v))
    for (v in case$refuse) expect_false(outcome(case$call(v)) == "created", label = paste(label, "refuses", v))
  }
})

test_that("every range the pages state has its case above", {
  for (page in family_pages) {
    texts <- page_texts(page)
    for (label in names(texts)) {
      starts <- gregexpr(range_pattern, texts[[label]], perl = TRUE)[[1]]
      if (starts[1] == -1) next
      cases <- Filter(function(case) case$page == page && case$label == label, range_cases)
      spans <- unlist(lapply(cases, function(case) {
        at <- gregexpr(case$phrase, texts[[label]], fixed = TRUE)[[1]]
        unlist(lapply(at[at > 0], function(a) seq(a, a + nchar(case$phrase) - 1)))
      }))
      expect_true(all(starts %in% spans),
                  label = paste(page, label, "has a case for every range it states:", texts[[label]]))
    }
  }
})

# ---- Scaling in place, console warnings, results and scales ----------------

# The pages of routines that centre or scale X in place: a routine of each
# run on M, and the call that gives M back (nothing for the routines that give
# it back before they return).
in_place <- list(
  "core-selector" = function(M) {
    h <- zelk_selector_create(M, y_n, 0.1, list(), 1L, FALSE)
    function() zelk_selector_restore(h)
  },
  "dependency-aware-selector" = function(M) {
    h <- zelk_da_create(M, y_n, 0.1, list(), list(), 1L, FALSE)
    function() zelk_selector_restore(zelk_da_to_base_ptr(h))
  },
  "tikhonov-selector" = function(M) {
    h <- zelk_tikhonov_create(M, y_n, 0.1, list(tikhonov_K = diag(p)), list(), 1L, FALSE)
    function() zelk_selector_restore(h)
  },
  "screening-selector" = function(M) {
    h <- zelk_screening_create(M, y_n, list(), list(), 1L, FALSE)
    function() zelk_selector_restore(h)
  },
  "grouped-selector" = function(M) {
    h <- zelk_gvs_create(M, y_n, 0.1, list(), list(), 1L, FALSE)
    function() zelk_selector_restore(h)
  },
  "solver-creation" = function(M) {
    h <- tsolver_lars_create(M, D + 0, y_n, list())
    function() tsolver_restore(h)
  },
  "pca-truncated-svd-and-ridge-regression" = function(M) {
    h <- pca_create(M, 2L, TRUE, TRUE, 1L)
    function() pca_restore(h, M)
  },
  "column-scalers" = function(M) {
    scaler <- zscore_scaler_create(TRUE, TRUE, 1L)
    zscore_scaler_fit_transform_inplace(scaler, M, 1e-10)
    function() zscore_scaler_inverse_transform_inplace(scaler, M)
  },
  "sparse-principal-components" = function(M) {
    zelk_spca_select(M, 1L, 0.2, list(K = 2L, lambda_2 = 0.1), 1L, FALSE)
    NULL
  },
  "biobank-screening" = function(M) {
    zelk_biobank_screening_screen_phenotype(zelk_biobank_screening_1d_create(M, y_n, list(), list(), list(K = 2L), 1L,
                                                                              FALSE))
    NULL
  })

test_that("the pages of routines that scale X in place say that a shared matrix changes under every name, and the way out", {
  set.seed(21)
  design <- function() matrix(rnorm(n * p, mean = 4, sd = 2), n, p)
  for (page in names(in_place)) {
    said <- page_texts(page)[["section Scaling in place"]]
    expect_match(said, "Xb <- X", fixed = TRUE, label = page)
    expect_match(said, "X + 0", fixed = TRUE, label = page)
    M <- design()
    before <- M + 0
    shared <- M
    give_back <- in_place[[page]](M)
    if (!is.null(give_back)) {
      expect_false(identical(shared, before), label = paste(page, "changes the other name while it holds X"))
      give_back()
    }
    expect_lte(given_back_column_error(shared, before), 4e-16, label = paste(page, "gives the other name its values back"))
    kept <- design()
    snapshot <- kept + 0
    give_back <- in_place[[page]](kept + 0)
    expect_identical(kept, snapshot, label = paste(page, "leaves X alone when handed X + 0"))
    if (!is.null(give_back)) give_back()
  }
})

# What R code sees of a call: its value or error, whether an R warning
# reached a handler, and the lines it wrote to the console's error stream.
console_lines <- function(expr) {
  caught <- FALSE
  lines <- utils::capture.output(withCallingHandlers(tryCatch(force(expr), warning = function(w) caught <<- TRUE),
                                                     warning = function(w) caught <<- TRUE), type = "message")
  list(caught = caught, lines = lines)
}
warning_pages <- c("core-selector", "dependency-aware-selector", "tikhonov-selector", "screening-selector",
                   "grouped-selector", "sparse-principal-components", "biobank-screening", "solver-creation",
                   "routines-on-every-solver", "solver-families")
# The lines the section explains, by a piece of each.
explained_warnings <- c("collinear; dropped", "has variance < eps_; dropped", "falling back to LEGACY localization",
                        "hit the sweep budget", "solveAtLambda stalled", "[ZelkSelector Warning]",
                        "as a BOUNDARY pick")

test_that("the pages of the solvers and selectors explain their console warnings, which R's handlers do not see", {
  for (page in warning_pages) {
    said <- page_texts(page)[["section Console warnings"]]
    for (piece in c(explained_warnings, "tryCatch", "type = \"message\""))
      expect_match(said, piece, fixed = TRUE, label = page)
  }
  # A column equal to another is dropped as collinear: the line is on the
  # error stream, no handler of R's sees it, and the solver keeps it.
  twin <- X + 0
  twin[, 3] <- twin[, 1]
  solver <- tsolver_lars_create(twin, D + 0, y_n + twin[, 1], list())
  run <- console_lines(tsolver_execute_step(solver, -1L, FALSE))
  expect_false(run$caught)
  expect_match(run$lines, "[KAVRA] [WARNING] Variable 2 collinear; dropped.", fixed = TRUE, all = FALSE)
  expect_true("Variable 2 collinear; dropped." %in% tsolver_get_warnings(solver))
  # A selection tells each distinct solver line once, with its count.
  selector <- zelk_selector_create(X + 0, y_n, 0.2, list(solver = "TCDLASSO", K = 3L, cd_max_sweeps = 1), 1L, FALSE)
  run <- console_lines(zelk_selector_select(selector))
  expect_false(run$caught)
  budget <- grep("hit the sweep budget", run$lines, fixed = TRUE, value = TRUE)
  expect_length(budget, 1)
  expect_match(budget, "^\\[TCDLASSO\\] \\[WARNING\\] .*\\(raised in [0-9]+ experiment runs\\)$")
})

test_that("the Tikhonov experiments run the solver the page names for each penalty structure", {
  said <- page_texts("tikhonov-selector")[["section The solver of the experiments"]]
  expect_match(said, "\"TCDTIKNET\" is served by \"TCDIENET\"", fixed = TRUE)
  groups <- c(1L, 1L, 2L, 2L, 3L, 3L)
  # A sweep budget of one makes every coordinate-descent solver say its name.
  solver_named <- function(tikhonov_control) {
    control <- c(tikhonov_control, list(lambda_2 = 0.5))
    h <- zelk_tikhonov_create(X + 0, y_n, 0.2, control, list(K = 2L, cd_max_sweeps = 1), 1L, FALSE)
    lines <- console_lines(zelk_tikhonov_select(h))$lines
    unique(sub("^\\[([A-Z]+)\\] \\[WARNING\\].*$", "\\1", grep("[WARNING]", lines, fixed = TRUE, value = TRUE)))
  }
  centring <- list(penalty_structure = "GROUP_CENTERING", prior_groups = groups)
  expect_identical(solver_named(centring), "TCDIENET")
  expect_identical(solver_named(c(centring, list(tikhonov_K = diag(p)))), "TCDTIKNET")
  expect_identical(solver_named(c(centring, list(fold_dummy_coupling = FALSE))), "TCDTIKNET")
  expect_identical(solver_named(list(tikhonov_K = diag(p))), "TCDTIKNET")
})

test_that("the Tikhonov examples print no console warning that the page does not explain", {
  code <- withr::local_tempfile(fileext = ".R")
  tools::Rd2ex(help_pages[["tikhonov-selector"]], code)
  lines <- utils::capture.output(invisible(utils::capture.output(source(code, local = new.env()))), type = "message")
  warnings <- grep("WARNING|Warning", lines, value = TRUE)
  said <- page_texts("tikhonov-selector")[["section Console warnings"]]
  expect_false(is.null(said))
  on_page <- explained_warnings[vapply(explained_warnings, grepl, NA, said, fixed = TRUE)]
  explained <- vapply(warnings, function(line) any(vapply(on_page, grepl, NA, line, fixed = TRUE)), NA)
  expect_true(all(explained), label = paste(warnings, collapse = "\n"))
})

# The example's comment says when its design prints the LEGACY line; it is
# read from the example as the page holds it, and run on the example's data.
test_that("the Tikhonov example says truly at which lambda_2 its design prints the LEGACY line", {
  code <- withr::local_tempfile(fileext = ".R")
  tools::Rd2ex(help_pages[["tikhonov-selector"]], code)
  said <- gsub("\\s*#\\s*", " ", paste(readLines(code), collapse = " "))
  expect_match(said, paste("On this design no experiment prints a console line for lambda_2 up to 1000; at 1e4 every",
                           "experiment prints a \"falling back to LEGACY localization\" line"), fixed = TRUE)
  example <- run_page_examples("tikhonov-selector")$env
  run <- function(lambda_2) {
    h <- zelk_tikhonov_create(example$X + 0, example$y, 0.1, list(tikhonov_K = example$K, lambda_2 = lambda_2),
                              list(K = 10), 1L, FALSE)
    lines <- console_lines(zelk_tikhonov_select(h))$lines
    list(lines = lines, selected = zelk_selector_get_selected_indices(h))
  }
  quiet <- run(1000)
  expect_identical(quiet$lines, character())
  loud <- run(1e4)
  expect_length(loud$lines, 1L)
  expect_match(loud$lines, "falling back to LEGACY localization.*\\(raised in 10 experiment runs\\)$")
  expect_identical(loud$selected, quiet$selected)
})

test_that("a core selection is recomputed from its results as the page reads them", {
  said <- page_texts("core-selector")[["section Reading the results"]]
  for (piece in c("has t_stop rows", "the rows before it", "a tie going to the higher level and then to the later T"))
    expect_match(said, piece, fixed = TRUE)
  set.seed(31)
  m <- 60
  q <- 40
  Xs <- matrix(rnorm(m * q), m, q)
  ys <- drop(Xs[, c(2, 9, 17, 30)] %*% c(2, -2, 2, 2)) + rnorm(m)
  for (control in list(list(K = 10L), list(K = 8L, solver = "TCDLASSO"))) {
    h <- zelk_selector_create(Xs + 0, ys, 0.2, control, 7L, FALSE)
    zelk_selector_select(h)
    t_stop <- zelk_selector_get_t_stop(h)
    phi <- zelk_selector_get_phi_mat(h)
    fdp <- zelk_selector_get_fdp_hat_mat(h)
    grid <- zelk_selector_get_voting_grid(h)
    expect_equal(dim(phi), c(t_stop, q))
    expect_equal(dim(fdp), c(t_stop, length(grid)))
    # Cell by cell, in the page's words: the counts of the rows before t_stop,
    # the cells whose estimated FDP meets the target, the largest count, ties
    # to the higher level and then the later T.
    rows <- if (t_stop > 1) t_stop - 1 else 1
    best <- NULL
    counts <- matrix(0, rows, length(grid))
    for (t in seq_len(rows)) for (g in seq_along(grid)) {
      counts[t, g] <- sum(phi[t, ] > grid[g])
      if (fdp[t, g] <= 0.2) {
        better <- is.null(best) || counts[t, g] > best$count ||
          (counts[t, g] == best$count && (g > best$g || (g == best$g && t > best$t)))
        if (better) best <- list(t = t, g = g, count = counts[t, g])
      }
    }
    expect_equal(zelk_selector_get_r_mat(h), counts, label = "r_mat")
    expect_true(t_stop > 1 && !is.null(best), label = "a selection that reads more than one row")
    expect_identical(zelk_selector_get_selected_indices(h), which(phi[best$t, ] > grid[best$g]))
    expect_identical(zelk_selector_get_voting_threshold(h), grid[best$g])
  }
})

test_that("the ridge cross-validation's penalty and grid are on the scale its page gives, and carry to ridge_solve and glmnet", {
  said <- page_texts("learning-methods-cross-validated-penalties")
  expect_match(said[["lambda_ratio"]], "the largest inner product of a column of X, centred and scaled to unit Euclidean norm")
  expect_match(said[["lambda_ratio"]], "with y centred and divided by its root mean square")
  expect_match(said[["section The ridge penalty's scale"]], "ridge_solve(sweep(Xc, 2, s, \"/\"), y - mean(y), lambda, 1L) / s",
               fixed = TRUE)
  set.seed(3)
  m <- 24
  A <- matrix(rnorm(m * p, mean = 1, sd = 2), m, p)
  b_true <- c(1, -1, rep(0, p - 2))
  yy <- drop(A %*% b_true) + rnorm(m) + 3
  cv <- ridge_cv_create(FALSE, 1L)
  # One row per fold: every fold's training rows are known, whatever the shuffle.
  ridge_cv_fit(cv, A, yy, as.integer(m), 5L, 100, 1)
  lambdas <- ridge_cv_get_lambdas(cv)
  Ac <- scale(A, scale = FALSE)
  s <- sqrt(colSums(Ac^2))
  Z <- sweep(Ac, 2, s, "/")
  y_c <- yy - mean(yy)
  expect_equal(max(lambdas), max(abs(crossprod(Z, y_c / sqrt(mean(y_c^2))))), tolerance = 1e-12)
  # The page's conversion, fold by fold, gives the cross-validated errors.
  carried <- function(rows, lambda) {
    Ar <- scale(A[rows, ], scale = FALSE)
    sr <- sqrt(colSums(Ar^2))
    b <- ridge_solve(sweep(Ar, 2, sr, "/"), yy[rows] - mean(yy[rows]), lambda, 1L) / sr
    c(mean(yy[rows]) - sum(colMeans(A[rows, ]) * b), b)
  }
  loo <- vapply(lambdas, function(lambda) mean(vapply(seq_len(m), function(i) {
    fit <- carried(-i, lambda)
    (yy[i] - fit[1] - sum(A[i, ] * fit[-1]))^2
  }, 0)), 0)
  expect_equal(ridge_cv_get_cv_errors(cv), loo, tolerance = 1e-9)
  # On all rows: the normal equations on the unit-norm columns, and glmnet at
  # lambda times the standard deviation of y (divisor n).
  lambda <- ridge_cv_min(cv)
  fit <- carried(seq_len(m), lambda)
  dense <- solve(crossprod(Z) + lambda * diag(p), crossprod(Z, yy - mean(yy))) / s
  expect_equal(fit[-1], drop(dense), tolerance = 1e-10)
  skip_if_not_installed("glmnet")
  g <- glmnet::glmnet(A, yy, alpha = 0, lambda = lambda * sqrt(mean((yy - mean(yy))^2)), thresh = 1e-20, maxit = 1e7)
  expect_equal(fit, c(g$a0, as.numeric(g$beta)), tolerance = 1e-7, ignore_attr = TRUE)
})

test_that("the elastic net's tol at the value the page gives reaches glmnet's default accuracy", {
  skip_if_not_installed("glmnet")
  said <- page_texts("learning-methods-elastic-net")[["tol"]]
  expect_match(said, "`tol = sqrt(1e-7)`|tol = sqrt\\(1e-7\\)")
  set.seed(41)
  m <- 80
  q <- 30
  S <- 0.7^abs(outer(seq_len(q), seq_len(q), "-"))
  A <- (matrix(rnorm(m * q), m) %*% chol(S)) * 3 + 2
  yy <- drop(A[, 1:5] %*% c(3, -2, 1, 1, -1)) + rnorm(m, sd = 2) + 10
  on.exit(glmnet::glmnet.control(factory = TRUE))
  glmnet::glmnet.control(fdev = 0, devmax = 1)
  grid <- glmnet::glmnet(A, yy, alpha = 1, nlambda = 20)$lambda
  exact <- as.matrix(glmnet::glmnet(A, yy, alpha = 1, lambda = grid, thresh = 1e-22, maxit = 1e8)$beta)
  theirs <- as.matrix(glmnet::glmnet(A, yy, alpha = 1, lambda = grid)$beta)
  error <- function(b) max(abs(b - exact)) / max(abs(exact))
  ours <- function(tol) {
    model <- enet_create(FALSE, 1L)
    enet_fit_grid(model, A, yy, grid, 1, TRUE, TRUE, FALSE, 100000L, tol)
    error(enet_get_coef(model))
  }
  # The same accuracy, up to the different order of the updates.
  expect_lt(ours(sqrt(1e-7)), 3 * error(theirs))
  expect_gt(ours(sqrt(1e-7)), error(theirs) / 3)
  expect_lt(ours(1e-4), error(theirs))
})

test_that("a solver's path, its records and its lambdas line up as the page says, for every class", {
  said <- page_texts("routines-on-every-solver")[["section The recorded path"]]
  expect_match(said, "has one column more, column 1 being the start and column s + 1 the point after step s", fixed = TRUE)
  pr <- solver_problem(seed = 5L)
  for (name in names(solver_classes)) {
    cls <- solver_classes[[name]]
    h <- cls$create(fresh(pr$X), fresh(pr$D), pr$y, class_options(cls))
    tsolver_execute_step(h, 2L, TRUE)
    steps <- tsolver_get_num_steps(h)
    path <- tsolver_get_beta_path(h)
    expect_equal(dim(path), c(pr$p + pr$d, steps + 1), label = name)
    expect_true(all(path[, 1] == 0), label = paste(name, "starts at 0"))
    expect_identical(tsolver_get_beta(h, steps), path[, steps + 1], label = name)
    for (record in list(tsolver_get_rss, tsolver_get_r2, tsolver_get_dof, tsolver_get_cp))
      expect_length(record(h), steps + 1)
    expect_length(tsolver_get_actions(h), steps)
    # The augmented-copy nets keep no lambda path of their own.
    lambda <- tryCatch(family_lambda[[cls$family]](h), error = function(e) NULL)
    if (!is.null(lambda)) expect_length(lambda, steps + (cls$label == "TENET"))
  }
  # The lambda of a least-angle path is the largest absolute correlation of
  # the point in the column of the same number, on the centred, unit-norm
  # columns.
  h <- tsolver_lars_create(fresh(pr$X), fresh(pr$D), pr$y, list())
  tsolver_execute_step(h, 3L, TRUE)
  design <- scale(cbind(pr$X, pr$D), scale = FALSE)
  unit <- sweep(design, 2, sqrt(colSums(design^2)), "/")
  path <- tsolver_get_beta_path(h)
  levels <- vapply(seq_along(tsolver_get_lambda(h)), function(k) {
    max(abs(crossprod(unit, pr$y - mean(pr$y) - design %*% path[, k])))
  }, 0)
  expect_equal(tsolver_get_lambda(h), levels, tolerance = 1e-9)
})

test_that("every logical argument says it takes TRUE or FALSE", {
  for (page in family_pages) {
    texts <- page_texts(page)
    arguments <- names(described_items(rd_tagged(help_pages[[page]], "\\arguments")[[1]]))
    for (arg in arguments[grepl("^whether ", texts[arguments])])
      expect_match(texts[[arg]], "TRUE or FALSE", fixed = TRUE, label = paste(page, arg))
  }
  mended <- list(clustering = c("use_mmap", "verbose"), "column-scalers" = c("with_center", "with_scale"),
                 "pca-truncated-svd-and-ridge-regression" = c("center", "scale"),
                 "learning-methods-elastic-net" = c("use_raw", "standardize", "intercept", "strong_rules"),
                 "learning-methods-cross-validated-penalties" = c("use_raw", "use_kernel", "standardize", "intercept"),
                 "routines-on-every-solver" = "early_stop")
  for (page in names(mended)) for (arg in mended[[page]])
    expect_match(page_texts(page)[[arg]], "TRUE or FALSE", fixed = TRUE, label = paste(page, arg))
})

test_that("the clustering page says how its non-finite message names the entry", {
  said <- page_texts("clustering")[["X"]]
  expect_match(said, "(\"X[8, 2] is NA\")", fixed = TRUE)
  items <- matrix(rnorm(30), 10, 3)
  items[8, 2] <- NA
  expect_error(rcpp_agglomerative_cluster(items, 1L, 0L, FALSE, FALSE, 1L), "X[8, 2] is NA", fixed = TRUE)
  expect_error(rcpp_agglomerative_cluster_mmap(mapped_copy(items, FALSE), 1L, 0L, FALSE, 1L), "handle[8, 2] is NA",
               fixed = TRUE)
})

test_that("the grouped and Tikhonov selectors report lambda_2 on the solvers' scale as their pages define it", {
  said <- page_texts("grouped-selector")[["section The scale of lambda_2"]]
  expect_match(said, "0.5 p lambda J for the \"SVD\" and \"CCD\" methods", fixed = TRUE)
  expect_match(said, "J is n - 1 under \"ZSCORE\" and 1 otherwise", fixed = TRUE)
  given <- zelk_gvs_create(X + 0, y_n, 0.2, list(lambda_2 = 0.7), list(K = 2L), 1L, FALSE)
  zelk_gvs_select(given)
  expect_identical(zelk_gvs_get_lambda2_used(given), 0.7)
  # The ridge cross-validation standardises every column itself, so X as it
  # is gives the pick that the selector's centred, scaled X gives; y goes in
  # divided by its root mean square.
  y_c <- y_n - mean(y_n)
  cv <- ridge_cv_create(FALSE, 1L)
  ridge_cv_fit(cv, X, y_c / sqrt(mean(y_c^2)), 4L, 30L, 1000, 5)
  for (mode in c("L2", "ZSCORE")) {
    control <- list(lambda2_method = "CV_MIN_SVD", cv_n_folds = 4L, cv_n_lambda = 30L, cv_seed = 5L)
    h <- zelk_gvs_create(X + 0, y_n, 0.2, control, list(K = 2L, scaling_mode = mode), 1L, FALSE)
    zelk_gvs_select(h)
    J <- if (mode == "ZSCORE") n - 1 else 1
    expect_equal(zelk_gvs_get_lambda2_used(h), 0.5 * p * ridge_cv_min(cv) * J, tolerance = 1e-10, label = mode)
  }
  # A pilot's pick is a value of its grid, used as it is.
  control <- list(tikhonov_K = diag(p), pilot_grid = c(0, 2, 5), pilot_K = 2L)
  tik <- zelk_tikhonov_create(X + 0, y_n, 0.2, control, list(K = 2L), 1L, FALSE)
  zelk_tikhonov_select(tik)
  pilot <- zelk_tikhonov_get_lambda2_pilot_result(tik)
  expect_true(pilot$lambda2 %in% c(0, 2, 5))
  expect_identical(zelk_tikhonov_get_lambda2_used(tik), pilot$lambda2)
})

test_that("the truncated SVD's routes are the ones its page describes, PCA's included", {
  said <- page_texts("pca-truncated-svd-and-ridge-regression")[["section Routes of the truncated SVD"]]
  expect_match(said, "min_dim_for_randomized 10000 and block_rows 1024", fixed = TRUE)
  expect_match(said, "1e-10 of itself", fixed = TRUE)
  # A rank-10 signal falling from 30 to 15, about four times the top of the
  # noise: the randomised route matches svd() within the page's 1e-8.
  set.seed(8)
  basis <- function(m) qr.Q(qr(matrix(rnorm(m * 10), m, 10)))
  A <- basis(400) %*% diag(seq(30, 15, length.out = 10)) %*% t(basis(200)) +
    (3.75 / (sqrt(400) + sqrt(200))) * matrix(rnorm(400 * 200), 400, 200)
  got <- svd_compute(A, 10L, 100, 1024, 1L)
  exact <- svd(A, nu = 10, nv = 10)
  expect_lte(max(abs(got$S - exact$d[1:10]) / exact$d[1:10]), 1e-8)
  expect_lte(max(1 - abs(colSums(got$V * exact$v))), 1e-8)
  # PCA's fit is svd_compute's at 10000 and 1024: the same bits.
  pca <- pca_create(A + 0, 3L, FALSE, FALSE, 1L)
  fit <- pca_fit(pca)
  direct <- svd_compute(A, 3L, 1e4, 1024, 1L)
  expect_identical(fit$V, direct$V)
  expect_equal(fit$Z, sweep(direct$U, 2, direct$S, "*"), tolerance = 1e-14)
})

test_that("each page's X goes to the routine the page names for an R matrix and for a mapped one", {
  handle <- mapped_copy(X)
  cases <- list(
    list(page = "core-selector", r = function(X) zelk_selector_create(X, y, 0.2, list(K = 2L), 1L, FALSE),
         mapped = "zelk_selector_mmap_create", refusal = "X must be a numeric matrix. Got: a handle"),
    list(page = "solver-creation", r = function(X) tsolver_lars_create(X, D + 0, y, list()),
         mapped = "tsolver_*_mmap_create", refusal = "X must be a numeric matrix. Got: a handle"),
    list(page = "learning-methods-elastic-net",
         r = function(X) enet_fit(enet_create(FALSE, 1L), X, y, 1, 5L, 0, TRUE, TRUE, TRUE, 100L, 1e-4),
         mapped = "_mmap", refusal = "enet_fit: X must be a numeric matrix. Got: a handle"),
    list(page = "pca-truncated-svd-and-ridge-regression", r = function(X) ridge_solve(X, y, 1, 1L),
         mapped = "_mmap", refusal = "ridge_solve: X must be a numeric matrix. Got: a handle"))
  for (case in cases) {
    expect_match(page_texts(case$page)[["X"]], case$mapped, fixed = TRUE, label = case$page)
    expect_error(case$r(handle), case$refusal, fixed = TRUE, label = case$page)
    expect_no_error(case$r(X + 0))
  }
})

test_that("the solver accessors that only some classes answer are answered by the classes their entries name", {
  said <- page_texts("routines-on-every-solver")
  named <- function(text) gsub("\"", "", regmatches(text, gregexpr("\"[A-Z_]+\"", text))[[1]])
  answering <- list(tsolver_get_lambda = named(sub(" answer,.*$", "", said[["tsolver_get_lambda"]])),
                    tsolver_get_num_removals = named(said[["tsolver_get_num_removals"]]),
                    tsolver_get_cycling_ratio = named(said[["tsolver_get_cycling_ratio"]]))
  expect_setequal(answering$tsolver_get_num_removals, c("TLASSO", "TSTAGEWISE", "TENET"))
  expect_identical(answering$tsolver_get_cycling_ratio, answering$tsolver_get_num_removals)
  pr <- solver_problem(seed = 5L)
  for (cls in solver_classes) {
    h <- cls$create(fresh(pr$X), fresh(pr$D), pr$y, class_options(cls))
    tsolver_execute_step(h, 2L, TRUE)
    name <- sub("Aug$", "_AUG", cls$label)
    for (routine in names(answering)) {
      answers <- tryCatch({
        get(routine)(h)
        TRUE
      }, error = function(e) FALSE)
      expect_identical(answers, name %in% answering[[routine]], label = paste(routine, name))
    }
  }
})

# The naive elastic net on the centred, unit-norm columns Z of [X | D] and the
# centred y, by coordinate descent run to rounding: the page's objective,
# computed without the solvers.
naive_net <- function(Z, yc, lambda1, lambda2) {
  g <- numeric(ncol(Z))
  repeat {
    before <- g
    for (j in seq_along(g)) {
      z <- sum(Z[, j] * (yc - Z %*% g)) + g[j]
      g[j] <- sign(z) * max(abs(z) - lambda1, 0) / (1 + lambda2)
    }
    if (max(abs(g - before)) <= 1e-14 * max(1, abs(g))) return(g)
  }
}

test_that("TENET, TCDENET and glmnet solve the elastic net on the scales the solver page gives", {
  said <- page_texts("solver-creation")[["section The two elastic nets"]]
  expect_match(said, "(1/2) ||y - Z b||^2 + lambda_1 |b|_1 + (lambda2 / 2) ||b||^2", fixed = TRUE)
  expect_match(said, "lambda_1 / sqrt(1 + lambda2)", fixed = TRUE)
  expect_match(said, "lambda * alpha = lambda_1 / sqrt(n) and lambda * (1 - alpha) = lambda2 * sd_n(y)", fixed = TRUE)
  set.seed(7)
  m <- 30
  A <- matrix(rnorm(m * 5), m) + 1
  B <- matrix(rnorm(m * 5), m)
  yy <- drop(A %*% c(2, -1, 0, 0, 1)) + rnorm(m) + 4
  lambda2 <- 0.5
  W <- scale(cbind(A, B), scale = FALSE)
  s <- sqrt(colSums(W^2))
  Z <- sweep(W, 2, s, "/")
  yc <- yy - mean(yy)
  # TENET: (1 + lambda2) times the naive net at sqrt(1 + lambda2) times its level.
  tenet <- tsolver_tenet_create(A + 0, B + 0, yy, list(lambda2 = lambda2))
  tsolver_execute_step(tenet, 4L, TRUE)
  levels <- tsolver_get_lambda(tenet)
  path <- tsolver_get_beta_path(tenet)
  for (k in seq_along(levels)[-1])
    expect_equal(path[, k] * s, (1 + lambda2) * naive_net(Z, yc, levels[k] * sqrt(1 + lambda2), lambda2),
                 tolerance = 1e-10, label = paste("TENET column", k))
  # TCDENET's legacy driver records the level its coefficients solve.
  cd <- tsolver_tcdenet_create(A + 0, B + 0, yy, list(lambda2 = lambda2, cd_certified_localization = FALSE))
  tsolver_execute_step(cd, 4L, TRUE)
  cd_levels <- tsolver_cd_get_lambda(cd)
  active <- which(vapply(seq_along(cd_levels), function(k) sum(tsolver_get_beta(cd, k) != 0), 0) >= 2)
  expect_gt(length(active), 0)
  for (k in active)
    expect_equal(tsolver_get_beta(cd, k) * s, naive_net(Z, yc, cd_levels[k], lambda2), tolerance = 1e-10,
                 label = paste("TCDENET step", k))
  # Its certified driver records the knots, with the naive net 1e-8 below each
  # (no two knots of this path lie within the resolution of each other).
  expect_match(said, "naive net's coefficients at (1 - 1e-8) times that level", fixed = TRUE)
  cd <- tsolver_tcdenet_create(A + 0, B + 0, yy, list(lambda2 = lambda2))
  tsolver_execute_step(cd, 4L, TRUE)
  expect_false(tsolver_cd_is_certified_degraded(cd))
  cd_levels <- tsolver_cd_get_lambda(cd)
  for (k in seq_along(cd_levels))
    expect_equal(tsolver_get_beta(cd, k) * s, naive_net(Z, yc, (1 - 1e-8) * cd_levels[k], lambda2),
                 tolerance = 1e-10, label = paste("certified TCDENET step", k))
  skip_if_not_installed("glmnet")
  lambda1 <- levels[length(levels)] * sqrt(1 + lambda2)
  sd_n <- sqrt(mean(yc^2))
  alpha <- lambda1 / (lambda1 + sqrt(m) * lambda2 * sd_n)
  fit <- glmnet::glmnet(cbind(A, B), yy, alpha = alpha, lambda = lambda1 / (sqrt(m) * alpha), thresh = 1e-22,
                        maxit = 1e7)
  expect_equal(as.numeric(fit$beta), naive_net(Z, yc, lambda1, lambda2) / s, tolerance = 1e-8)
})

test_that("a z-score scaler without centring divides by the root mean square, as scale(center = FALSE) does", {
  expect_match(page_texts("column-scalers")[["zscore_scaler_create"]], "scale(X, center = FALSE)", fixed = TRUE)
  A <- matrix(rnorm(40, mean = 3), 10, 4)
  scaler <- zscore_scaler_create(FALSE, TRUE, 1L)
  zscore_scaler_fit(scaler, A, 0)
  expect_equal(zscore_scaler_get_scales(scaler), sqrt(colSums(A^2) / 9), tolerance = 1e-14)
  B <- A + 0
  zscore_scaler_transform_inplace(scaler, B)
  expect_equal(B, scale(A, center = FALSE), tolerance = 1e-14, ignore_attr = TRUE)
})

test_that("the dependency-aware selector's rho threshold is -2 before a choice, and 1 when only the top level chooses", {
  said <- page_texts("dependency-aware-selector")[["zelk_da_get_rho_thresh"]]
  expect_match(said, "-2 for AR1, EQUI, before a selection", fixed = TRUE)
  expect_match(said, "choose the top level, 1, and select nothing", fixed = TRUE)
  set.seed(2)
  A <- matrix(rnorm(30 * 8), 30)
  yy <- 2 * A[, 1] + rnorm(30)
  for (method in c("NN", "BT")) {
    h <- zelk_da_create(A + 0, yy, 0.1, list(da_method = method), list(K = 4L), 1L, FALSE)
    expect_identical(zelk_da_get_rho_thresh(h), -2)
    zelk_da_select(h)
    expect_identical(zelk_da_get_rho_thresh(h), 1, label = method)
    expect_identical(zelk_selector_get_selected_indices(zelk_da_to_base_ptr(h)), integer(0), label = method)
  }
})

test_that("the precision of an empty selection is 0, as its FDP is", {
  expect_match(page_texts("settings-metrics-and-normalisation")[["rcpp_compute_precision"]],
               "An empty selection has precision 0, as its FDP is 0", fixed = TRUE)
  expect_identical(rcpp_compute_precision(numeric(0), c(1, 2)), 0)
  expect_identical(rcpp_compute_fdp(numeric(0), c(1, 2)), 0)
  expect_identical(rcpp_compute_precision(c(1, 5, 7, 9), c(1, 2, 7)), 1 - rcpp_compute_fdp(c(1, 5, 7, 9), c(1, 2, 7)))
})

test_that("the ridge grid and picks are those of y in any units, and lambda_ratio reaches either side of c_max", {
  said <- page_texts("learning-methods-cross-validated-penalties")[["section The ridge grid and the units of y"]]
  expect_match(said, "y times any a gives the same grid and the same picks", fixed = TRUE)
  expect_match(said, "lambda_ratio > 1 reaches below it, lambda_ratio < 1 above it", fixed = TRUE)
  set.seed(11)
  m <- 40
  A <- matrix(rnorm(m * 12), m)
  yy <- drop(A[, 1:3] %*% c(1, -1, 0.5)) + rnorm(m)
  fit <- function(response, ratio) {
    cv <- ridge_cv_create(TRUE, 1L)
    ridge_cv_fit(cv, A, response, 5L, 20L, ratio, 3)
    cv
  }
  plain <- fit(yy, 1e4)
  expect_false(ridge_cv_selection_at_grid_edge(plain))
  for (a in c(1e-3, 1000)) {
    grown <- fit(yy * a, 1e4)
    expect_equal(ridge_cv_get_lambdas(grown), ridge_cv_get_lambdas(plain), tolerance = 1e-12, label = a)
    expect_identical(ridge_cv_index_min(grown), ridge_cv_index_min(plain), label = a)
    expect_identical(ridge_cv_index_1se(grown), ridge_cv_index_1se(plain), label = a)
    expect_equal(ridge_cv_get_cv_errors(grown), ridge_cv_get_cv_errors(plain) * a^2, tolerance = 1e-10, label = a)
  }
  Ac <- scale(A, scale = FALSE)
  y_c <- yy - mean(yy)
  c_max <- max(abs(crossprod(sweep(Ac, 2, sqrt(colSums(Ac^2)), "/"), y_c / sqrt(mean(y_c^2)))))
  expect_equal(range(ridge_cv_get_lambdas(plain)), c(c_max / 1e4, c_max), tolerance = 1e-12)
  expect_equal(range(ridge_cv_get_lambdas(fit(yy, 1e-2))), c(c_max, 100 * c_max), tolerance = 1e-12)
})

test_that("a scaled PCA's variances and scores are prcomp's over n - 1 and sqrt(n - 1), as its page says", {
  said <- page_texts("pca-truncated-svd-and-ridge-regression")[["section A PCA against prcomp"]]
  expect_match(said, "prcomp's sdev^2 divided by n - 1, and the scores Z are prcomp's x divided by sqrt(n - 1)",
               fixed = TRUE)
  set.seed(4)
  m <- 25
  A <- matrix(rnorm(m * 6, mean = 2, sd = 1:6), m, 6, byrow = TRUE)
  for (scaled in c(TRUE, FALSE)) {
    fitted <- pca_fit(pca_create(A + 0, 3L, TRUE, scaled, 1L))
    reference <- prcomp(A, scale. = scaled)
    by <- if (scaled) m - 1 else 1
    expect_equal(fitted$explained_variance, reference$sdev[1:3]^2 / by, tolerance = 1e-10, label = scaled)
    expect_equal(sign_aligned(fitted$Z, reference$x[, 1:3]), reference$x[, 1:3] / sqrt(by), tolerance = 1e-9,
                 ignore_attr = TRUE, label = scaled)
    expect_equal(sign_aligned(fitted$V, reference$rotation[, 1:3]), reference$rotation[, 1:3], tolerance = 1e-9,
                 ignore_attr = TRUE, label = scaled)
  }
})

test_that("clustering metric 1 is 1 - |cosine| of the rows as they are, as the clustering page spells it", {
  said <- page_texts("clustering")[["description"]]
  expect_match(said, "1 - abs(sum(x * z)) / sqrt(sum(x^2) * sum(z^2))", fixed = TRUE)
  set.seed(9)
  items <- matrix(rnorm(8 * 5, mean = 1), 8, 5)
  items[8, ] <- -items[3, ]
  spelled <- outer(seq_len(8), seq_len(8), Vectorize(function(i, j) {
    x <- items[i, ]
    z <- items[j, ]
    1 - abs(sum(x * z)) / sqrt(sum(x^2) * sum(z^2))
  }))
  tree <- rcpp_agglomerative_cluster(items, 1L, 1L, FALSE, FALSE, 1L)
  expect_equal(tree[, 3], hclust(as.dist(spelled), "average")$height, tolerance = 1e-12)
  expect_equal(tree[1, 3], 0, tolerance = 1e-15)
  # Not 1 - |r|: centring the rows changes the heights.
  centred <- 1 - abs(cor(t(items)))
  expect_gt(max(abs(hclust(as.dist(centred), "average")$height - tree[, 3])), 0.01)
})

test_that("a mapped file is the matrix's doubles in column order, without a header", {
  said <- page_texts("memory-mapped-matrices")[["section The file"]]
  expect_match(said, "exactly rows x columns x 8 bytes long", fixed = TRUE)
  expect_match(said, "SIGBUS", fixed = TRUE)
  m <- matrix(c(1.5, -2, 3e10, pi, 0, -0.25), 3, 2)
  written <- withr::local_tempfile()
  writeBin(as.vector(m), written)
  expect_identical(mmap_matrix_to_r_matrix(mmap_matrix_create(written, 3L, 2L, 0L)), m)
  converted <- withr::local_tempfile()
  convert_to_memory_mapped_matrix(m, converted)
  expect_identical(file.size(converted), 3 * 2 * 8)
  expect_identical(readBin(converted, "double", 6), as.vector(m))
})

test_that("a selector's getters answer before its selection with the empty results its page lists", {
  said <- page_texts("core-selector")[["section Reading the results"]]
  expect_match(said, "the selected indices are integer(0), the flags logical(0), the matrices 0 x 0", fixed = TRUE)
  h <- zelk_selector_create(X + 0, y, 0.2, list(K = 2L), 1L, FALSE)
  expect_identical(zelk_selector_get_selected_indices(h), integer(0))
  expect_identical(zelk_selector_get_selected_var(h), logical(0))
  for (getter in list(zelk_selector_get_phi_mat, zelk_selector_get_fdp_hat_mat, zelk_selector_get_r_mat))
    expect_identical(dim(getter(h)), c(0L, 0L))
  expect_length(zelk_selector_get_voting_grid(h), 0)
  expect_identical(zelk_selector_get_voting_threshold(h), 0)
  for (count in list(zelk_selector_get_num_selected, zelk_selector_get_t_stop, zelk_selector_get_num_dummies,
                     zelk_selector_get_dummy_multiplier_l))
    expect_identical(count(h), 0L)
})

# A routine's entry on its page together with its value.
routine_said <- function(page, routine) {
  value <- rd_tagged(help_pages[[page]], "\\value")
  values <- if (length(value) > 0) described_items(rd_tagged(value[[1]], "\\describe")[[1]]) else character()
  paste(page_texts(page)[[routine]], if (routine %in% names(values)) values[[routine]] else "")
}

test_that("a getter read before its object has what it reports answers what its page says", {
  objects <- list(
    selector = function() zelk_selector_create(X + 0, y, 0.2, list(K = 2L), 1L, FALSE),
    screening = function() zelk_screening_create(X + 0, y, list(), list(K = 2L), 1L, FALSE),
    tikhonov = function() zelk_tikhonov_create(X + 0, y, 0.2, list(tikhonov_K = diag(p), lambda_2 = 0.5),
                                               list(K = 2L), 1L, FALSE),
    grouped = function() zelk_gvs_create(X + 0, y, 0.2, list(lambda_2 = 0.5), list(K = 2L), 1L, FALSE),
    dependency = function() zelk_da_create(X + 0, y, 0.2, list(), list(K = 2L), 1L, FALSE),
    enet = function() enet_create(FALSE, 1L),
    enet_cv = function() enet_cv_create(FALSE, 1L),
    ridge_cv = function() ridge_cv_create(TRUE, 1L),
    zscore = function() zscore_scaler_create(TRUE, TRUE, 1L)
  )
  getter <- function(page, routine, object, value, said) list(page = page, routine = routine, object = object,
                                                              value = value, said = said)
  cases <- list(
    getter("core-selector", "zelk_selector_get_phi_prime", "selector", numeric(0), "numeric(0) before a selection"),
    getter("screening-selector", "zelk_screening_get_beta_mat", "screening", matrix(0, 0, 1),
           "0 x 1 before a selection"),
    getter("screening-selector", "zelk_screening_get_dummy_betas", "screening", matrix(0, 0, 1),
           "0 x 1 before a selection"),
    getter("tikhonov-selector", "zelk_tikhonov_get_lambda2_used", "tikhonov", -1, "-1 before a selection"),
    getter("grouped-selector", "zelk_gvs_get_lambda2_used", "grouped", 0, "0 before one"),
    getter("dependency-aware-selector", "zelk_da_get_cor_coef", "dependency", -2, "-2 before a selection"),
    getter("dependency-aware-selector", "zelk_da_get_rho_thresh", "dependency", -2, "-2 for AR1, EQUI, before a selection"),
    getter("learning-methods-elastic-net", "enet_converged", "enet", FALSE, "FALSE before a fit"),
    getter("learning-methods-elastic-net", "enet_n_nonconverged", "enet", 0L, "0 before a fit"),
    getter("learning-methods-cross-validated-penalties", "enet_cv_index_min", "enet_cv", 0L, "0 before a fit"),
    getter("learning-methods-cross-validated-penalties", "enet_cv_index_1se", "enet_cv", 0L, "0 before a fit"),
    getter("learning-methods-cross-validated-penalties", "ridge_cv_index_min", "ridge_cv", 0L, "0 before a fit"),
    getter("learning-methods-cross-validated-penalties", "ridge_cv_index_1se", "ridge_cv", 0L, "0 before a fit"),
    getter("learning-methods-cross-validated-penalties", "ridge_cv_interpolates", "ridge_cv", FALSE,
           "false before a fit"),
    getter("learning-methods-cross-validated-penalties", "ridge_cv_selection_at_grid_edge", "ridge_cv", FALSE,
           "false before a fit"),
    getter("column-scalers", "zscore_scaler_get_centers", "zscore", numeric(0), "empty before a fit"),
    getter("column-scalers", "zscore_scaler_get_scales", "zscore", numeric(0), "empty before a fit")
  )
  for (case in cases) {
    expect_match(routine_said(case$page, case$routine), case$said, fixed = TRUE, label = case$routine)
    expect_identical(get(case$routine)(objects[[case$object]]()), case$value, label = case$routine)
  }
})

# What the getter answers after each method is tested with the selector
# (test-da-selector.R); here, that the page says it.
test_that("the page of zelk_da_get_cor_coef says what it answers after every method", {
  said <- routine_said("dependency-aware-selector", "zelk_da_get_cor_coef")
  for (words in c("after \"AR1\" or \"EQUI\", the one they corrected for",
                  "or its estimate from X where that is -2",
                  "after \"BT\", \"NN\" or prior_groups, which use none, cor_coef as given, so -2 unless the list sets it"))
    expect_match(said, words, fixed = TRUE)
})

test_that("an elastic net that runs out of sweeps says so only through enet_converged, as its page says", {
  said <- page_texts("learning-methods-elastic-net")[["section Runs that stop at max_iter"]]
  expect_match(said, "no error, no R warning and no console line says so", fixed = TRUE)
  set.seed(1)
  A <- matrix(rnorm(40 * 10), 40)
  yy <- A[, 1] + rnorm(40)
  model <- enet_create(FALSE, 1L)
  lines <- capture.output(expect_no_warning(enet_fit(model, A, yy, 0.5, 20L, 0, TRUE, TRUE, TRUE, 1L, 1e-10)),
                          type = "message")
  expect_identical(lines, character(0))
  expect_false(enet_converged(model))
  expect_gt(enet_n_nonconverged(model), 0L)
  enet_fit(model, A, yy, 0.5, 20L, 0, TRUE, TRUE, TRUE, 100000L, 1e-10)
  expect_true(enet_converged(model))
  expect_identical(enet_n_nonconverged(model), 0L)
})

test_that("the grouped selector's default clustering puts an AR(1) design into one group, which the cluster count shows", {
  said <- page_texts("grouped-selector")[["section Designs it is for"]]
  expect_match(said, "zelk_gvs_get_max_clusters() is the number of groups", fixed = TRUE)
  set.seed(8)
  m <- 100
  q <- 30
  A <- matrix(rnorm(m * q), m) %*% chol(0.8^abs(outer(seq_len(q), seq_len(q), "-")))
  yy <- drop(A[, c(5, 20)] %*% c(1, -1)) + rnorm(m)
  h <- zelk_gvs_create(A + 0, yy, 0.1, list(lambda_2 = 0.5), list(K = 2L), 1L, FALSE)
  zelk_gvs_select(h)
  expect_identical(zelk_gvs_get_max_clusters(h), 1L)
  expect_identical(unique(zelk_gvs_get_groups(h)), 1L)
})

test_that("the thread counts of a selection change its time, not its selection, under every strategy", {
  expect_match(page_texts("core-selector")[["section Threads"]], "the thread counts change the time, not the selection",
               fixed = TRUE)
  selection <- function(strategy, outer, inner) {
    control <- list(K = 4L, lloop_strategy = strategy, parallel_rnd_experiments = outer > 1,
                    max_outer_threads = outer, max_inner_threads = inner)
    h <- zelk_selector_create(X + 0, y, 0.3, control, 7L, FALSE)
    zelk_selector_select(h)
    list(zelk_selector_get_selected_indices(h), zelk_selector_get_phi_mat(h), zelk_selector_get_num_dummies(h))
  }
  for (strategy in c("STANDARD", "SEEDED", "PERMUTATION"))
    expect_identical(selection(strategy, 3L, 2L), selection(strategy, 1L, 1L), label = strategy)
})

test_that("a verbose selection says how many threads each stage ran and why fewer than asked", {
  said <- page_texts("core-selector")[["section Threads"]]
  for (phrase in c("\"Threads of the centring and scaling of X:\"", "\"Threads of this step:\"",
                   "\"Threads of the T-loop:\"", "\"too small to share\"", "\"nested in a parallel loop\""))
    expect_match(said, phrase, fixed = TRUE)
  # Column passes of 100 x 2 p = 1.2e6 element operations: large enough for a
  # team outside the experiment loop, so inside it they run nested.
  set.seed(3)
  m <- 100
  q <- 6000
  A <- matrix(rnorm(m * q), m)
  yy <- drop(A[, 1:3] %*% c(2, -2, 2)) + rnorm(m)
  progress <- function(control) {
    lines <- capture.output(zelk_selector_select(zelk_selector_create(A + 0, yy, 0.3, c(list(K = 2L), control), 7L,
                                                                       TRUE)))
    grep("^\\[Zelk Selector\\] Threads of", lines, value = TRUE)
  }
  nested <- progress(list(parallel_rnd_experiments = TRUE, max_outer_threads = 2L, max_inner_threads = 2L))
  expect_match(nested[1], "^\\[Zelk Selector\\] Threads of the centring and scaling of X: [12] of 2")
  step <- grep("Threads of this step:", nested, fixed = TRUE, value = TRUE)
  expect_gte(length(step), 1L)
  # The stored dummies take the outer x inner budget (up to the processors)
  # before the loop starts.
  expect_match(step[1], "Threads of this step: dummies [1-4] of [24]")
  expect_match(step[1], paste0("; experiment loop 2 of 2; within each experiment 1 of 2 ",
                               "\\([0-9]+ of [0-9]+ regions nested in a parallel loop"))
  # The default thread count asks one thread of every region; the loop is
  # asked for two but told to run one experiment after another.
  serial <- progress(list(parallel_rnd_experiments = FALSE, max_outer_threads = 2L))
  expect_match(serial, "experiment loop 1 of 2 \\(parallel_rnd_experiments is FALSE\\)", all = FALSE)
  expect_match(serial, "within each experiment 1 of 1$", all = FALSE)
})

test_that("under the regenerating strategies the threads line says that the experiments run one at a time and the outer threads draw their dummies", {
  said <- page_texts("core-selector")[["section Threads"]]
  expect_match(said, "more outer threads shorten the dummies' share of the time, not the solvers'", fixed = TRUE)
  set.seed(3)
  A <- matrix(rnorm(100 * 600), 100)
  yy <- drop(A[, 1:3] %*% c(2, -2, 2)) + rnorm(100)
  one_at_a_time <- paste0("experiment loop 1 of 2 \\(this lloop_strategy runs one experiment at a time, drawing ",
                          "each one's dummies on the loop's threads\\)")
  # The dummies' budget is the loop's threads times the inner ones (up to
  # the processors) with parallel_rnd_experiments, the inner ones without;
  # the solvers keep the inner count.
  cases <- list(
    list(strategy = "SEEDED", parallel = TRUE, inner = 1L, dummies = "dummies [12] of 2", loop = one_at_a_time,
         within = "within each experiment 1 of 1$"),
    list(strategy = "PERMUTATION_SEEDED", parallel = TRUE, inner = 1L, dummies = "dummies [12] of 2",
         loop = one_at_a_time, within = "within each experiment 1 of 1$"),
    list(strategy = "PERMUTATION", parallel = TRUE, inner = 2L, dummies = "dummies [1-4] of [24]", loop = one_at_a_time,
         within = "within each experiment [12] of 2"),
    list(strategy = "SEEDED", parallel = FALSE, inner = 1L, dummies = "dummies 1 of 1",
         loop = "experiment loop 1 of 2 \\(parallel_rnd_experiments is FALSE\\)", within = "within each experiment 1 of 1$"))
  for (case in cases) {
    control <- list(K = 2L, lloop_strategy = case$strategy, parallel_rnd_experiments = case$parallel,
                    max_outer_threads = 2L, max_inner_threads = case$inner)
    lines <- capture.output(zelk_selector_select(zelk_selector_create(A + 0, yy, 0.3, control, 7L, TRUE)))
    stages <- grep("Threads of (this step|the T-loop):", lines, value = TRUE)
    label <- paste(case$strategy, case$parallel, case$inner)
    expect_gte(length(stages), 2L, label = label)
    # Every step draws its dummies again, the T-loop's included.
    for (pattern in c(case$dummies, case$loop, case$within)) expect_match(stages, pattern, all = TRUE, label = label)
  }
})

# The small designs of helper-designs.R: 12 blocks of 5 over 100 rows, with 2
# blocks active whole or 2 members active in each of 3; AR(1) columns with rho
# 0.8, 4 true predictors 50 columns apart.
small_blocks <- function(seed, whole) factor_blocks(seed, 100, 60, 5, if (whole) 2 else 3, if (whole) NULL else 2)
ar1_columns <- function(seed) ar1_chain(seed, 0.8, 100, 200, 4, 1)

# A selection's FDP and TPP, read through the core getters of `base`.
scored <- function(d, base) {
  selected <- zelk_selector_get_selected_indices(base)
  list(selected = selected, fdp = rcpp_compute_fdp(selected, d$truth), tpp = rcpp_compute_tpp(selected, d$truth))
}
grouped_selection <- function(d, gvs_control = list()) {
  h <- zelk_gvs_create(d$X + 0, d$y, 0.1, gvs_control, list(), 1L, FALSE)
  zelk_gvs_select(h)
  c(scored(d, h), list(handle = h, groups = zelk_gvs_get_max_clusters(h)))
}
core_selection <- function(d) {
  h <- zelk_selector_create(d$X + 0, d$y, 0.1, list(), 1L, FALSE)
  zelk_selector_select(h)
  scored(d, h)
}

test_that("the grouped selector holds the FDR over predictors when blocks are active whole, and the core selector does better when only some members are", {
  said <- page_texts("grouped-selector")[["section Designs it is for"]]
  expect_match(said, "Its false discovery rate counts predictors", fixed = TRUE)
  expect_match(said, "use the core selector", fixed = TRUE)
  for (seed in c(2, 4)) {
    whole <- small_blocks(seed, TRUE)
    expect_lte(grouped_selection(whole)$fdp, 0.1, label = paste("whole blocks, seed", seed))
    # Two of five members active: the grouped selection takes their null
    # block-mates; the core selection, at the same power, does not.
    some <- small_blocks(seed, FALSE)
    grouped <- grouped_selection(some)
    core <- core_selection(some)
    false <- setdiff(grouped$selected, some$truth)
    expect_gt(grouped$fdp, 0.5, label = paste("some members, seed", seed))
    expect_gt(mean(some$blocks[false] %in% some$blocks[some$truth]), 0.5, label = paste("block-mates, seed", seed))
    expect_lte(core$fdp, 0.1, label = paste("core, seed", seed))
    expect_identical(core$tpp, grouped$tpp, label = paste("power, seed", seed))
  }
})

test_that("on blocks with some members true the core selector takes null block-mates beyond the target, and BT takes no block without a true member", {
  said <- page_texts("dependency-aware-selector")[["section Blocks with some members true"]]
  expect_match(said, "no selector of the package holds the FDR over predictors", fixed = TRUE)
  expect_match(said, "name blocks, not their members, as the findings", fixed = TRUE)
  # Two of ten members true in each of three blocks of correlation 0.9.
  for (seed in c(3, 4)) {
    d <- factor_blocks(seed, 100, 100, 10, 3, 2, r_within = 0.9)
    core <- core_selection(d)
    false <- setdiff(core$selected, d$truth)
    expect_gt(core$fdp, 0.1, label = paste("core, seed", seed))
    expect_true(all(d$blocks[false] %in% d$blocks[d$truth]), label = paste("block-mates, seed", seed))
    da <- zelk_da_create(d$X + 0, d$y, 0.1, list(), list(), 1L, FALSE)
    zelk_da_select(da)
    bt <- zelk_selector_get_selected_indices(zelk_da_to_base_ptr(da))
    expect_true(all(d$blocks[bt] %in% d$blocks[d$truth]), label = paste("BT, seed", seed))
  }
})

test_that("the grouped selector's time goes to the lambda_2 cross-validation, and its pick given as lambda_2 selects the same", {
  said <- page_texts("grouped-selector")[["section The time of a selection"]]
  expect_match(said, "at the value it picked (zelk_gvs_get_lambda2_used()) the selection is the same", fixed = TRUE)
  d <- small_blocks(2, FALSE)
  cv <- grouped_selection(d)
  diagnostics <- zelk_gvs_get_lambda2_cv_diagnostics(cv$handle)
  expect_true(diagnostics$ran)
  expect_gt(diagnostics$seconds, 0)
  fixed <- grouped_selection(d, list(lambda_2 = zelk_gvs_get_lambda2_used(cv$handle)))
  expect_false(zelk_gvs_get_lambda2_cv_diagnostics(fixed$handle)$ran)
  expect_identical(fixed$selected, cv$selected)
  expect_identical(zelk_selector_get_phi_mat(fixed$handle), zelk_selector_get_phi_mat(cv$handle))
})

test_that("on an AR(1) design only the dependency-aware AR1 method holds the FDR, at a cost in power; no grouping mends the grouped selector", {
  said <- page_texts("grouped-selector")[["section Designs it is for"]]
  expect_match(said, "For an AR(1) or banded design use the dependency-aware selector's \"AR1\" method", fixed = TRUE)
  expect_match(page_texts("dependency-aware-selector")[["section Designs it is for"]], "costs power", fixed = TRUE)
  for (seed in c(2, 4)) {
    d <- ar1_columns(seed)
    core <- core_selection(d)
    da <- zelk_da_create(d$X + 0, d$y, 0.1, list(da_method = "AR1"), list(), 1L, FALSE)
    zelk_da_select(da)
    ar1 <- scored(d, zelk_da_to_base_ptr(da))
    expect_gt(core$fdp, 0.1, label = paste("core, seed", seed))
    expect_lte(ar1$fdp, 0.1, label = paste("AR1, seed", seed))
    expect_lt(ar1$tpp, core$tpp, label = paste("AR1's power, seed", seed))
    for (grouping in list(list(hc_linkage = "Complete"), list(corr_max = 0.8))) {
      grouped <- grouped_selection(d, grouping)
      label <- paste(names(grouping), grouping[[1]], "seed", seed)
      expect_gt(grouped$groups, 20L, label = label)
      expect_gt(grouped$fdp, 0.5, label = label)
    }
  }
})

test_that("a ridge pick at the lower edge of the full-span grid leaves it on a grid reaching lower, unless p > n", {
  said <- page_texts("learning-methods-cross-validated-penalties")[["section The ridge grid and the units of y"]]
  expect_match(said, "reach lower (a larger lambda_ratio), a factor of 100 at a time", fixed = TRUE)
  expect_match(said, "ridge_cv_1se() gives the largest penalty within one standard error of it, inside the grid",
               fixed = TRUE)
  # Dense designs with little noise; each grid runs from lo up to c_max, its
  # lambda_ratio c_max / lo.
  placed <- function(A, yy, lo) {
    Ac <- scale(A, scale = FALSE)
    y_c <- yy - mean(yy)
    c_max <- max(abs(crossprod(sweep(Ac, 2, sqrt(colSums(Ac^2)), "/"), y_c / sqrt(mean(y_c^2)))))
    cv <- ridge_cv_create(TRUE, 1L)
    ridge_cv_fit(cv, A, yy, 10L, 100L, c_max / lo, 3)
    cv
  }
  # Leave-one-out errors of the full data's ridge fits on the centred
  # unit-norm columns, in closed form: an independent view of where the best
  # penalty lies.
  loo_best <- function(A, yy, penalties) {
    Ac <- scale(A, scale = FALSE)
    Z <- sweep(Ac, 2, sqrt(colSums(Ac^2)), "/")
    yc <- yy - mean(yy)
    errors <- vapply(penalties, function(l) {
      H <- Z %*% solve(crossprod(Z) + diag(l, ncol(Z)), t(Z))
      mean(((yc - H %*% yc) / (1 - diag(H)))^2)
    }, 0)
    penalties[which.min(errors)]
  }
  for (design in list(c(200, 50, 0.2), c(300, 30, 0.05))) {
    set.seed(5)
    A <- matrix(rnorm(design[1] * design[2]), design[1])
    yy <- drop(A %*% sample(c(-1, 1), design[2], TRUE)) + design[3] * rnorm(design[1])
    lo <- 1e-3 * design[2] / min(design[1:2])
    label <- paste(design, collapse = " ")
    expect_lt(loo_best(A, yy, 10^seq(log10(lo) - 6, log10(lo), by = 0.25)), lo)
    full_span <- placed(A, yy, lo)
    expect_true(ridge_cv_selection_at_grid_edge(full_span), label = label)
    expect_equal(ridge_cv_min(full_span), lo, tolerance = 1e-12, label = label)
    # A hundred times lower at a time, as the page says, until the pick
    # leaves the edge.
    reach <- lo
    repeat {
      reach <- reach / 100
      lower <- placed(A, yy, reach)
      if (!ridge_cv_selection_at_grid_edge(lower) || reach < lo * 1e-6) break
    }
    expect_false(ridge_cv_selection_at_grid_edge(lower), label = label)
    expect_lt(ridge_cv_min(lower), lo, label = label)
  }
  # p > n: the errors fall to the minimum-norm fit's floor, and the pick stays
  # at the lowest penalty however low the grid reaches.
  set.seed(5)
  A <- matrix(rnorm(100 * 200), 100)
  yy <- drop(A %*% sample(c(-1, 1), 200, TRUE)) + 0.2 * rnorm(100)
  for (lo in c(2e-3, 2e-5, 2e-7)) {
    cv <- placed(A, yy, lo)
    errors <- ridge_cv_get_cv_errors(cv)[order(ridge_cv_get_lambdas(cv))]
    expect_true(ridge_cv_selection_at_grid_edge(cv), label = lo)
    expect_lt(abs(errors[2] - errors[1]), 1e-3 * errors[1])
    expect_gt(ridge_cv_1se(cv), lo)
  }
})

test_that("a lambda_2 at an end of its grid stays there with more grid points and leaves it by the page's remedies", {
  said <- page_texts("grouped-selector")[["section A lambda_2 at the edge of its grid"]]
  expect_identical(page_texts("tikhonov-selector")[["section A lambda_2 at the edge of its grid"]], said)
  expect_match(said, "no key moves them", fixed = TRUE)
  expect_match(said, "only set how many points lie between the ends", fixed = TRUE)
  expect_match(said, "give lambda_2 = 0.5 * p * lambda * J", fixed = TRUE)
  # Little noise: the best ridge penalty lies far below c_max / 1000, the
  # lowest point of the "SVD" grid.
  # Columns of which the first `active` have coefficient 1.
  ones_design <- function(seed, m, q, active, noise) {
    set.seed(seed)
    A <- matrix(rnorm(m * q), m)
    list(A = A, y = drop(A[, seq_len(active), drop = FALSE] %*% rep(1, active)) + noise * rnorm(m))
  }
  m <- 100
  q <- 20
  d <- ones_design(11, m, q, q, 0.3)
  A <- d$A
  yy <- d$y
  Ac <- scale(A, scale = FALSE)
  yc <- yy - mean(yy)
  c_max <- max(abs(crossprod(sweep(Ac, 2, sqrt(colSums(Ac^2)), "/"), yc / sqrt(mean(yc^2)))))
  svd_pick <- function(n_lambda) {
    control <- list(lambda2_method = "CV_MIN_SVD", cv_n_lambda = n_lambda, cv_seed = 3L)
    h <- zelk_gvs_create(A + 0, yy, 0.1, control, list(K = 2L), 1L, FALSE)
    lines <- console_lines(zelk_gvs_select(h))$lines
    list(lambda2 = zelk_gvs_get_lambda2_used(h), diagnostics = zelk_gvs_get_lambda2_cv_diagnostics(h), lines = lines)
  }
  coarse <- svd_pick(30L)
  fine <- svd_pick(300L)
  for (pick in list(coarse, fine)) {
    expect_true(pick$diagnostics$boundary_pick)
    expect_identical(pick$diagnostics$grid_index, 0L)
    expect_length(pick$lines, 2L)
    expect_match(pick$lines[1], "as a BOUNDARY pick: it is the smallest lambda_2 of its grid.", fixed = TRUE)
    expect_no_match(pick$lines, "1SE|refine", perl = TRUE)
  }
  expect_equal(fine$lambda2, coarse$lambda2, tolerance = 1e-12)
  expect_equal(coarse$lambda2, 0.5 * q * c_max / 1000, tolerance = 1e-10)
  # A ridge cross-validation reaching further down picks inside its grid;
  # given as lambda_2, its pick is used without a word.
  cv <- ridge_cv_create(TRUE, 1L)
  ridge_cv_fit(cv, A, yy, 10L, 100L, 1e8, 3)
  expect_false(ridge_cv_selection_at_grid_edge(cv))
  expect_lt(ridge_cv_min(cv), c_max / 1000)
  own <- zelk_gvs_create(A + 0, yy, 0.1, list(lambda_2 = 0.5 * q * ridge_cv_min(cv)), list(K = 2L), 1L, FALSE)
  expect_identical(console_lines(zelk_gvs_select(own))$lines, character(0))
  expect_identical(zelk_gvs_get_lambda2_used(own), 0.5 * q * ridge_cv_min(cv))
  # A profile ended by the support cap: without the cap the lambda_1 path
  # runs on and the pick is no boundary pick.
  d <- ones_design(1, 40, 60, 30, 0.1)
  A <- d$A
  yy <- d$y
  capped <- function(ratio) {
    control <- list(gvs_type = "IEN", groups = rep(1:12, each = 5), lambda2_method = "CV_MIN_IEN_CCD",
                    cv_n_lambda2 = 8L, cv_n_lambda1 = 20L, cv_n_folds = 4L, cv_seed = 1L, cv_dfmax_ratio = ratio)
    h <- zelk_gvs_create(A + 0, yy, 0.2, control, list(K = 2L), 1L, FALSE)
    list(lines = console_lines(zelk_gvs_select(h))$lines, diagnostics = zelk_gvs_get_lambda2_cv_diagnostics(h))
  }
  at_cap <- capped(0.8)
  expect_true(at_cap$diagnostics$profile_at_support_cap)
  expect_match(at_cap$lines[1], "its best lambda_1 lies at the end of its lambda_1 path, at the support cap",
               fixed = TRUE)
  expect_match(said, "a larger cv_dfmax_ratio (0 removes the cap)", fixed = TRUE)
  uncapped <- capped(0)
  expect_false(uncapped$diagnostics$boundary_pick)
  expect_identical(uncapped$lines, character(0))
  # All columns true, little noise: without the cap the pick moves to the
  # grid's first point, whose best lambda_1 lies at the end of its path, and
  # the line stays; a lambda_2 given in the list ends it.
  expect_match(said, "a pick held there keeps the line, now with profile_at_support_cap FALSE", fixed = TRUE)
  expect_match(said, "Only a lambda_2 given in the list, as in the first item, always ends the line", fixed = TRUE)
  d <- ones_design(1, 50, 40, 40, 0.001)
  A <- d$A
  yy <- d$y
  dense <- function(control) {
    control <- c(control, list(gvs_type = "IEN", groups = rep(1:8, each = 5)))
    h <- zelk_gvs_create(A + 0, yy, 0.2, control, list(K = 2L), 1L, FALSE)
    list(lines = console_lines(zelk_gvs_select(h))$lines, diagnostics = zelk_gvs_get_lambda2_cv_diagnostics(h),
         lambda2 = zelk_gvs_get_lambda2_used(h))
  }
  cv <- list(lambda2_method = "CV_MIN_IEN_CCD", cv_n_lambda2 = 8L, cv_n_lambda1 = 20L, cv_n_folds = 4L, cv_seed = 1L)
  at_cap <- dense(c(cv, cv_dfmax_ratio = 0.8))
  expect_true(at_cap$diagnostics$profile_at_support_cap)
  expect_false(at_cap$diagnostics$at_grid_edge)
  uncapped <- dense(c(cv, cv_dfmax_ratio = 0))
  expect_false(isTRUE(all.equal(uncapped$lambda2, at_cap$lambda2)))
  expect_true(uncapped$diagnostics$boundary_pick)
  expect_true(uncapped$diagnostics$profile_at_edge)
  expect_false(uncapped$diagnostics$profile_at_support_cap)
  expect_length(uncapped$lines, 2L)
  expect_no_match(uncapped$lines, "at the support cap", fixed = TRUE)
  given <- dense(list(lambda_2 = at_cap$lambda2))
  expect_identical(given$lines, character(0))
  expect_false(given$diagnostics$ran)
})

test_that("enet_n_nonconverged counts runs of sweeps, which the strong rule's KKT check can make more than the levels", {
  said <- page_texts("learning-methods-elastic-net")[["section Runs that stop at max_iter"]]
  expect_match(said, "so the count can exceed the number of levels", fixed = TRUE)
  set.seed(1)
  A <- matrix(rnorm(50 * 100), 50)
  for (j in 2:100) A[, j] <- 0.9 * A[, j - 1] + sqrt(0.19) * A[, j]
  yy <- drop(A[, c(10, 50, 90)] %*% c(2, -2, 2)) + rnorm(50)
  runs <- function(strong_rules) {
    model <- enet_create(FALSE, 1L)
    enet_fit(model, A, yy, 1, 10L, 0, TRUE, TRUE, strong_rules, 1L, 1e-12)
    c(levels = length(enet_get_lambdas(model)), runs = enet_n_nonconverged(model))
  }
  # Without screening every level is one run; the first level, where every
  # coefficient is 0, is met at once.
  plain <- runs(FALSE)
  expect_identical(plain[["runs"]], plain[["levels"]] - 1L)
  screened <- runs(TRUE)
  expect_gt(screened[["runs"]], screened[["levels"]])
})

test_that("the work that reads the default thread count is listed once, on the settings page, and the others point there", {
  listed <- page_texts("settings-metrics-and-normalisation")[["rcpp_get_num_threads"]]
  expect_match(listed, "the SVD of pca_fit and of the sparse PCA's ordinary PCA", fixed = TRUE)
  for (page in setdiff(family_pages, "settings-metrics-and-normalisation")) {
    texts <- page_texts(page)
    for (text in texts[grepl("default thread count", texts, fixed = TRUE)])
      expect_match(text, "help(\"settings-metrics-and-normalisation\") lists the work that does", fixed = TRUE,
                   label = page)
  }
})
