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
         default = if (grepl("; default\\s*$", raw[end])) raw[end + 1] else NA_character_)
  })
  data.frame(key = vapply(entries, `[[`, "", "key"), case = vapply(entries, `[[`, "", "case"),
             words = I(lapply(entries, `[[`, "words")), default = vapply(entries, `[[`, "", "default"))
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
# argument, routine entry and key by its name.
described_items <- function(parts) {
  items <- rd_tagged(parts, "\\item")
  setNames(vapply(items, function(item) rd_flat(item[[2]]), ""), vapply(items, function(item) rd_flat(item[[1]]), ""))
}
page_texts <- function(page) {
  rd <- help_pages[[page]]
  keys <- lapply(rd_tagged(rd, "\\section"), function(s) described_items(rd_tagged(s[[2]], "\\describe")[[1]]))
  c(description = rd_flat(rd_tagged(rd, "\\description")),
    described_items(rd_tagged(rd, "\\arguments")[[1]]),
    described_items(rd_tagged(rd_tagged(rd, "\\details")[[1]], "\\describe")[[1]]),
    unlist(keys))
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

test_that("the page of the CD lambda getter says a certified step holds the point below its knot, as its coefficients show", {
  said <- page_texts("solver-families")[["tsolver_cd_get_lambda"]]
  expect_match(said, "knot")
  expect_match(said, "certified point just below")
  expect_match(said, "not a solution pair")
  # The lasso and the elastic net at the point of step s: on its support every
  # score x_j' r - lambda2 b_j has one magnitude, the point's own level, and
  # off it none is larger; that level lies below the recorded knot.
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
      expect_lt(level, knots[s] * (1 - 1e-3), label = label)
    }
  }
})

# Where a page counts ids from 1 and a message of its routines counts them
# from 0, the page says how to read the message. Each case: the page, the
# text that must say it, a refusal and the 0-based words it prints (id 3 is
# the missing group; X[3, 4] the bad entry, column 4 the constant one).
test_that("pages with ids from 1 say how to read the messages that count from 0", {
  bad <- X + 0
  bad[3, 4] <- Inf
  flat <- X + 0
  flat[, 4] <- 1
  skipping_3 <- c(1L, 1L, 2L, 2L, 4L, 4L)
  centring <- function(g) list(penalty_structure = "GROUP_CENTERING", prior_groups = g, lambda_2 = 1)
  cases <- list(
    list("grouped-selector", "groups", function() zelk_gvs_create(X + 0, y_n, 0.1, list(groups = skipping_3), list(), 1L, FALSE),
         "Cluster ID 2 is missing"),
    list("tikhonov-selector", "prior_groups", function() zelk_tikhonov_create(X + 0, y_n, 0.1, centring(skipping_3), list(), 1L, FALSE),
         "Cluster ID 2 is missing"),
    list("solver-creation", "groups", function() tsolver_tienet_create(X + 0, D + 0, y_n, skipping_3, list()), "id 2 is missing"),
    list("solver-creation", "groups", function() tsolver_tcdienet_create(X + 0, D + 0, y_n, skipping_3, list()), "id 2 is missing"),
    list("solver-creation", "description", function() tsolver_lars_create(bad, D + 0, y_n, list()), "X(2, 3)"),
    list("settings-metrics-and-normalisation", "X", function() rcpp_normalize_design(bad, y_n, "L2", 1e-6, 1L), "X(2, 3)"),
    list("core-selector", "description", function() zelk_selector_create(bad + 0, y_n, 0.1, list(), 1L, FALSE), "X(2, 3)"),
    list("dependency-aware-selector", "X", function() zelk_da_create(flat + 0, y_n, 0.1, list(), list(), 1L, FALSE),
         "column 3 (0-based)"),
    list("tikhonov-selector", "X", function() zelk_tikhonov_create(flat + 0, y_n, 0.1, list(lambda_2 = 1, tikhonov_K = diag(p)),
                                                                   list(), 1L, FALSE), "column 3 (0-based)"),
    list("screening-selector", "X", function() zelk_screening_create(bad + 0, y_n, list(), list(), 1L, FALSE), "X(2, 3)"),
    list("grouped-selector", "X", function() zelk_gvs_create(flat + 0, y_n, 0.1, list(), list(), 1L, FALSE), "column 3 (0-based)"),
    list("sparse-principal-components", "description", function() zelk_spca_select(flat + 0, 1L, 0.1, list(), 1L, FALSE),
         "column 3 (0-based)"),
    list("biobank-screening", "description", function() {
      zelk_biobank_screening_screen_phenotype(zelk_biobank_screening_1d_create(flat + 0, y_n, list(), list(), list(K = 4L), 1L, FALSE))
    }, "column 3 (0-based)"))
  for (case in cases) {
    label <- paste(case[[1]], case[[2]])
    expect_error(case[[3]](), case[[4]], fixed = TRUE, label = label)
    said <- page_texts(case[[1]])[[case[[2]]]]
    expect_match(said, "from 0", label = label)
    if (grepl("ID 2|id 2", case[[4]])) expect_match(said, "id 3 is missing", label = label) else
      expect_match(said, "X[3, 4]", fixed = TRUE, label = label)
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
