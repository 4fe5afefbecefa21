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
short_y <- rnorm(n - 1L)
unreadable <- list(list())
outcome <- function(expr) tryCatch({
  force(expr)
  "created"
}, error = conditionMessage)

# For every list: the page and argument that document it, and a call that
# reads a list into it and then fails the same way whenever the list is read
# without error. The core list goes through a grouped selector, whose parse of
# it does not refuse the group and Tikhonov solvers; the biobank list fails on
# the screening list read after it; the sparse PCA on M = 0.
documented_lists <- list(
  core = list(page = "core-selector", arg = "control", read = function(l) {
    outcome(zelk_gvs_create(X + 0, short_y, 0.1, list(), l, 1L, FALSE))
  }),
  solver = list(page = "solver-creation", arg = "options", read = function(l) {
    outcome(tsolver_lars_create(X + 0, D + 0, short_y, l))
  }),
  da = list(page = "dependency-aware-selector", arg = "da_control", read = function(l) {
    outcome(zelk_da_create(X + 0, short_y, 0.1, l, list(), 1L, FALSE))
  }),
  gvs = list(page = "grouped-selector", arg = "gvs_control", read = function(l) {
    outcome(zelk_gvs_create(X + 0, short_y, 0.1, l, list(), 1L, FALSE))
  }),
  tikhonov = list(page = "tikhonov-selector", arg = "tikhonov_control", read = function(l) {
    outcome(zelk_tikhonov_create(X + 0, short_y, 0.1, l, list(), 1L, FALSE))
  }),
  screening = list(page = "screening-selector", arg = "screen_control", read = function(l) {
    outcome(zelk_screening_create(X + 0, short_y, l, list(), 1L, FALSE))
  }),
  biobank = list(page = "biobank-screening", arg = "biobank_control", read = function(l) {
    outcome(zelk_biobank_screening_1d_create(X + 0, rnorm(n), l, list(zelk_method = "none"), list(), 1L, FALSE))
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
