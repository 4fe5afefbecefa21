# Every number a routine or a list takes has a range, stated on its help page
# in the words its refusal uses and checked where the number is read: a value
# outside is refused by name, before any data, model, solver or file changes,
# and a value inside, or one to which the page gives a meaning of its own, is
# taken. Unchecked, such values gave NaN grids (an infinite lambda_ratio), a
# corrupt path (a negative tolerance), every column dropped (an infinite scale
# floor), a fraction cut, or a refusal only after a run of selections.
#
# Each number is tried with -1, 0, a fraction, Inf, 1e308 and NA. What the page
# states decides what is expected: the words are read from the page and
# evaluated here, independently of the check that keeps them.

set.seed(11)
n <- 12L
p <- 4L
X <- matrix(rnorm(n * p), n, p)
y <- drop(X[, 1:2] %*% c(2, -1)) + rnorm(n)
D <- matrix(rnorm(n * p), n, p)
data <- list(X = X, y = y, D = D)

swept_values <- list(list(-1, "-1"), list(0, "0"), list(0.5, "0.5"), list(Inf, "Inf"), list(1e308, "1e+308"),
                     list(NA, "NA"))

help_rd <- local({
  installed <- system.file(package = "ZelkSelector")
  tools::Rd_db("ZelkSelector", lib.loc = dirname(installed))
})
flat_rd <- function(rd) trimws(gsub("\\s+", " ", paste(unlist(rd), collapse = "")))
tagged_rd <- function(rd, tag) Filter(function(part) identical(attr(part, "Rd_tag"), tag), rd)
items_rd <- function(parts) {
  items <- tagged_rd(parts, "\\item")
  setNames(vapply(items, function(item) flat_rd(item[[2]]), ""), vapply(items, function(item) flat_rd(item[[1]]), ""))
}

# What the page of `routine` says of its argument `arg`.
argument_text <- function(routine, arg) {
  for (rd in help_rd) {
    if (!routine %in% vapply(tagged_rd(rd, "\\alias"), flat_rd, "")) next
    return(items_rd(tagged_rd(rd, "\\arguments")[[1]])[[arg]])
  }
  stop("no page has the routine ", routine)
}

# What the page that lists `route`'s keys says of `key`.
key_text <- function(route, key) {
  page <- sub("\\.Rd/.*", ".Rd", route)
  section <- paste("Keys of", sub(".*/", "", route))
  for (s in tagged_rd(help_rd[[page]], "\\section")) {
    if (flat_rd(s[[1]]) != section) next
    items <- items_rd(tagged_rd(s[[2]], "\\describe")[[1]])
    return(items[[grep(paste0("^", key, "( |$)"), names(items))[1]]])
  }
  stop("no section ", section, " on ", page)
}

# The words of a range, as src/utils/value_range.cpp writes them, and whether
# they hold v, computed from the words alone.
number_words <- "-?[0-9]+(\\.[0-9]+)?(e[-+][0-9]+)?"
range_phrase <- paste0(
  "a whole number from ", number_words, " to ", number_words, "|",
  "a (whole|finite) number of at (least|most) ", number_words, "( and at most (min\\(n, p\\)|[^;,.]*[^;,. ]))?|",
  "a finite number above ", number_words, "|",
  "a number in [[(]", number_words, ", ", number_words, "[])]|",
  "a (whole|finite) number|a number")
range_holds <- function(words, v) {
  words <- sub(";.*", "", words)
  if (length(words) != 1) stop("no range words: ", deparse(words), " for ", v)
  if (is.na(v)) return(FALSE)
  bound <- function(pattern) as.numeric(sub(pattern, "\\1", words))
  finite <- is.finite(v)
  whole <- finite && v == trunc(v)
  switch(
    sub(paste0(" ", number_words, ".*$"), "", sub("^(a number in) .*", "\\1", words)),
    "a whole number from" = whole && v >= bound("^a whole number from (\\S+) .*") &&
      v <= bound(".* to (\\S+)$"),
    "a whole number of at least" = whole && v >= bound(".* least (\\S+)$"),
    "a finite number of at least" = finite && v >= bound(".* least (\\S+)$"),
    "a finite number of at most" = finite && v <= bound(".* most (\\S+)$"),
    "a finite number above" = finite && v > bound(".* above (\\S+)$"),
    "a number in" = {
      lo <- bound("^a number in .(\\S+),.*")
      hi <- bound(".*, (\\S+).$")
      (if (grepl("in \\(", words)) v > lo else v >= lo) && v <= hi
    },
    "a whole number" = whole, "a finite number" = finite, "a number" = TRUE,
    stop("words of no range: ", words))
}

# The range a page states for a number: the first range phrase of its text
# (the `pick`-th where the text states several), with a bound that another
# value sets ("at most n") written out for this fixture, as the refusal
# states it.
stated_range <- function(text, bounds, pick = 1L) {
  phrases <- regmatches(text, gregexpr(range_phrase, text))[[1]]
  if (length(phrases) < pick) return(NULL)
  words <- phrases[[pick]]
  capped <- regmatches(words, regexec("^a whole number of at least (\\S+) and at most (.+)$", words))[[1]]
  if (length(capped)) {
    words <- sprintf("a whole number from %s to %s", capped[2], bounds[[capped[3]]])
  }
  # A note that follows the words ("; a negative one means ...") is theirs.
  note <- regmatches(text, regexec(paste0("\\Q", words, "\\E(; (a negative (one|seed)|-2 asks|NaN means) [^.]*)"), text, perl = TRUE))[[1]]
  if (length(note)) paste0(words, note[2]) else words
}

data_bounds <- list(n = n, "min(n, p)" = min(n, p))

# The numbers whose page gives a value outside every stated range a meaning of
# its own, or states no range because every number means something, with what
# it says: TRUE where the value is taken, FALSE where it is refused in the
# words of the range, and otherwise the refusal of its own that the page
# describes, or NA where the value is in range but another argument of the
# fixture decides (a block's size must match the values written).
# "refused above the bound that lambda_2 of tikhonov_control states": on the
# sweeps' unit-norm columns and K = I that bound is 1/epsilon.
beyond_rounding <- function(routine, what) {
  paste0(routine, ": ", what, " must be at most 4.5035996273705e+15 for this penalty and X: beyond it, lambda_2 ",
         "times the penalty's largest diagonal entry (1) exceeds 1/epsilon times the largest curvature of the ",
         "data on the solvers' scale, which then no longer changes the fit in rounding. Got: 1e+308.")
}
# A floor of 1e308 on the columns' scale, above the first column's centred norm.
floor_above_column <- function(who, setting) {
  paste0(who, " must be at most the centered L2 norm of every column of X that is not constant, and column 1 has ",
         "3.11785: lower ", setting, ", or multiply the column by a power of ten. Got: 1e+308.")
}
documented <- list(
  "zelk_tikhonov_lambda2_power_rule_impl/lambda2_grid" = function(v) {
    if (identical(v, 1e308)) beyond_rounding("zelk_tikhonov_lambda2_power_rule_impl", "lambda2_grid entry 1") else !is.na(v) && is.finite(v) && v >= 0
  },
  # "NA, NaN and the infinities are stored as given."
  "mmap_matrix_set_element/value" = function(v) TRUE,
  # "a finite number, truncated and taken modulo 2^32."
  "tsolver_set_tie_seed/seed" = function(v) {
    if (is.finite(v)) TRUE else sprintf("tsolver_set_tie_seed: seed must be a finite number. Got: %s.", v)
  },
  # "the normalisation refuses a column whose scale is below it"
  "rcpp_normalize_design/eps" = function(v) {
    if (identical(v, 1e308)) {
      floor_above_column("rcpp_normalize_design: eps", "eps")
    } else is.finite(v)
  },
  "mmap_matrix_write_range/n_rows" = function(v) if (identical(v, 0)) NA else FALSE,
  "mmap_matrix_write_range/n_cols" = function(v) if (identical(v, 0)) NA else FALSE
)
# The flags among the numbers, which the flag rule reads (TRUE, FALSE, 1 or 0).
flag_arguments <- "mmap_matrix_create/writable"

# The arguments whose refusal has words of its own, as a function of the
# value shown: the cut's n is the linkage matrix's rows plus 1.
own_sentences <- list(
  "rcpp_cut_tree/n" = function(shown) {
    sprintf("rcpp_cut_tree: n must be 4, the items that a linkage matrix of 3 rows joins (nrow + 1). Got: %s.", shown)
  }
)
# The cut's k lies at most at its own n.
routine_bounds <- list(rcpp_cut_tree = list(n = 4))
# The ridge routines' lambda_ratio is the second range its page states.
phrase_pick <- c("ridge_cv_fit/lambda_ratio" = 2L, "ridge_cv_fit_mmap/lambda_ratio" = 2L)

swept_routines <- c(routine_arguments, number_routine_arguments)

# The numbers among the arguments a routine accepts: single numbers and short
# vectors of them (a grid), not its data.
number_arguments <- function(routine) {
  accepted <- swept_routines[[routine]](routine_fixture(data))
  is_number <- vapply(accepted, function(a) is.numeric(a) && !is.matrix(a) && length(a) <= 2, NA)
  names(formals(get(routine)))[is_number]
}

test_that("every number a routine takes is refused by name outside its stated range and taken inside", {
  for (routine in names(swept_routines)) {
    f <- get(routine)
    arg_names <- names(formals(f))
    for (arg in number_arguments(routine)) {
      id <- paste0(routine, "/", arg)
      if (id %in% flag_arguments) next
      text <- argument_text(routine, arg)
      bounds <- if (!is.null(routine_bounds[[routine]])) routine_bounds[[routine]] else data_bounds
      words <- stated_range(text, bounds, if (is.na(phrase_pick[id])) 1L else phrase_pick[[id]])
      expect_true(!is.null(words) || !is.null(documented[[id]]) || !is.null(own_sentences[[id]]),
                  label = paste(id, "states a range:", text))
      if (is.null(words) && is.null(documented[[id]]) && is.null(own_sentences[[id]])) next
      for (value in swept_values) {
        v <- value[[1]]
        taken <- if (!is.null(documented[[id]])) documented[[id]](v) else
          !is.null(words) && range_holds(words, v)
        if (is.na(taken)) next
        d <- routine_fixture(data)
        args <- setNames(swept_routines[[routine]](d), arg_names)
        # A grid is tried as a grid of one value.
        args[arg] <- list(v)
        label <- paste(id, "=", value[[2]])
        if (is.character(taken)) {
          expect_refused(function() do.call(f, args), taken, routine_state(d), label)
        } else if (taken) {
          got <- tryCatch({ do.call(f, args); "taken" }, error = conditionMessage)
          expect_identical(got, "taken", label = label)
        } else {
          entry <- if (length(swept_routines[[routine]](routine_fixture(data))[[arg]]) > 1 ||
                       arg %in% c("lambda2_grid", "lambda_grid")) " entry 1" else ""
          message <- if (!is.null(own_sentences[[id]])) own_sentences[[id]](value[[2]]) else
            sprintf("%s: %s%s must be %s. Got: %s.", routine, arg, entry, words, value[[2]])
          expect_refused(function() do.call(f, args), message, routine_state(d), label)
        }
      }
    }
  }
})

# ---- Numbers in the named lists ----------------------------------------------

# A pilot setting refused once the pilot is known to run, at 0.
pilot_refusal <- function(key, words) {
  sprintf("zelk_tikhonov_create: tikhonov_control key \"%s\" must be %s. Got: 0.", key, words)
}

# The keys whose page gives a value outside every stated range a meaning, or
# whose every number means something, with what the page says; `when` keeps a
# key's meaning to the values it covers.
documented_keys <- list(
  "tikhonov-selector.Rd/tikhonov_control/lambda_2" = function(v) {
    if (identical(v, 1e308)) beyond_rounding("zelk_tikhonov_create", "tikhonov_control key \"lambda_2\"") else is.finite(v)
  },
  # "How many T-steps in a row without a new selected predictor end the T-loop"
  "core-selector.Rd/control/tloop_max_stagnant_steps" = function(v) is_count(v),
  # "0 keeps the solvers' 400" and "0 keeps the solvers' 2000"
  "core-selector.Rd/control/cd_gram_cap" = function(v) is_count(v),
  "core-selector.Rd/control/cd_max_sweeps" = function(v) is_count(v),
  "solver-creation.Rd/options/cd_gram_cap" = function(v) is_count(v),
  "solver-creation.Rd/options/cd_max_sweeps" = function(v) is_count(v),
  "screening-selector.Rd/screen_control/R_boot" = function(v) is_count(v),
  # "a whole number from 0 to 2147483647, and a whole number of at least 2 when a pilot runs", as it does here
  "tikhonov-selector.Rd/tikhonov_control/pilot_K" = function(v) {
    if (identical(v, 0)) pilot_refusal("pilot_K", "a whole number of at least 2") else FALSE
  },
  "tikhonov-selector.Rd/tikhonov_control/pilot_T" = function(v) {
    if (identical(v, 0)) pilot_refusal("pilot_T", "a whole number of at least 1") else FALSE
  },
  # At most the core list's max_dummy_multiplier, 10 by default.
  "tikhonov-selector.Rd/tikhonov_control/pilot_L_multiplier" = function(v) {
    if (identical(v, 0)) pilot_refusal("pilot_L_multiplier", "a whole number from 1 to 10") else FALSE
  },
  # "when positive, also the smallest column scale of X the selector accepts"
  "core-selector.Rd/control/tol" = function(v) {
    if (identical(v, 1e308)) {
      floor_above_column("zelk_selector_create: control key \"tol\"", "tol")
    } else !is.na(v) && v >= 0 && is.finite(v)
  },
  # "The seed, truncated to a whole number, ...; a negative seed draws a random one."
  "solver-creation.Rd/options/tie_seed" = function(v) {
    if (is.finite(v)) TRUE else sprintf("tsolver_lars_create: options key \"tie_seed\" must be a finite number. Got: %s.", v)
  },
  # "a number in [-1, 1]; -2 asks for an estimate from X"
  "dependency-aware-selector.Rd/da_control/cor_coef" = function(v) !is.na(v) && (v == -2 || abs(v) <= 1)
)

# A law's parameter whose draws would reach beyond 1e100, past which the sums
# of squares of a dummy column overflow: the laws' own check, before any draw.
draws_beyond <- function(key) {
  sprintf(paste("zelk_selector_create: control$dummy_distribution key \"%s\" gives draws beyond 1e100 in magnitude,",
                "whose sums of squares over a dummy column can overflow; give a smaller value. Got: 1e+308."), key)
}
law_parameter <- function(key, holds) function(v) if (identical(v, 1e308)) draws_beyond(key) else holds(v)
for (law in c("Laplace", "Gumbel", "Logistic")) {
  documented_keys[[paste0("core-selector.Rd/dummy_distribution/location@", law)]] <-
    law_parameter("location", is.finite)
  documented_keys[[paste0("core-selector.Rd/dummy_distribution/scale@", law)]] <-
    law_parameter("scale", function(v) is.finite(v) && v > 0)
}
documented_keys[["core-selector.Rd/dummy_distribution/a@Uniform"]] <-
  law_parameter("a", function(v) is.finite(v) && v > 0)
# "finite and below b", "between a and c", "finite and above b", at the
# defaults -sqrt(6), 0 and sqrt(6); refused in their own words.
# The three corners as the refusal shows them, the one under test set to v.
corners_text <- function(key, v) {
  corners <- replace(c(a = -sqrt(6), b = 0, c = sqrt(6)), key, v)
  shown <- sub("e([+-])0+([0-9])", "e\\1\\2", vapply(corners, format, "", digits = 15))
  sprintf("a = %s, b = %s, c = %s", shown[1], shown[2], shown[3])
}
triangle <- function(key, holds) function(v) {
  if (is.na(v)) FALSE else if (holds(v)) TRUE else
    paste0('zelk_selector_create: control$dummy_distribution keys "a", "b" and "c" must satisfy a < b < c. Got: ',
           corners_text(key, v), ".")
}
documented_keys[["core-selector.Rd/dummy_distribution/a@Triangle"]] <- triangle("a", function(v) v < 0)
documented_keys[["core-selector.Rd/dummy_distribution/b@Triangle"]] <- triangle("b", function(v) abs(v) < sqrt(6))
documented_keys[["core-selector.Rd/dummy_distribution/c@Triangle"]] <- function(v) {
  if (identical(v, 1e308)) draws_beyond("c") else if (identical(v, Inf)) FALSE else triangle("c", function(v) v > 0)(v)
}

# A count's own refusal, for a value that is no count at all.
count_sentence <- function(owner, key, shown) {
  sprintf("%s key \"%s\" is a count and must be a whole number in [0, 2^64). Got: %s.", owner, key, shown)
}
is_count <- function(v) !is.na(v) && v >= 0 && v < 2^64 && v == trunc(v)

# Every number of every list: its key, the dummy law it belongs to (for the
# parameters of one law), its kind and what its page says, read from the
# pages of list_routes.
listed_numbers <- function() {
  rows <- list()
  for (route in names(list_routes)) {
    page <- sub("\\.Rd/.*", ".Rd", route)
    section <- paste("Keys of", sub(".*/", "", route))
    for (s in tagged_rd(help_rd[[page]], "\\section")) {
      if (flat_rd(s[[1]]) != section) next
      items <- items_rd(tagged_rd(s[[2]], "\\describe")[[1]])
      for (label in names(items)) {
        kind <- regmatches(items[[label]], regexec("^(A number|An integer|A count);", items[[label]]))[[1]]
        if (!length(kind)) next
        law <- regmatches(label, regexec("type = \"([A-Za-z]+)\"", label))[[1]]
        rows[[length(rows) + 1L]] <- list(route = route, key = sub(" .*", "", label),
                                          law = if (length(law)) law[2], kind = kind[2], text = items[[label]])
      }
    }
  }
  rows
}

# The list of one key, under its law where it has one.
keyed_entry <- function(row, v) {
  if (is.null(row$law)) return(keyed_list(row$route, row$key, v))
  list(K = 4, dummy_distribution = c(list(type = row$law), setNames(list(v), row$key)))
}
create_with <- function(row, l, d) {
  if (is.null(row$law)) return(list_routes[[row$route]]$create(l, d))
  zelk_selector_create(d$X, d$y, 0.1, l, 1L, FALSE)
}

test_that("every number of a named list is refused by name outside its stated range and taken inside", {
  rows <- listed_numbers()
  expect_true(all(names(list_routes) %in% vapply(rows, `[[`, "", "route")))
  for (row in rows) {
    owner <- list_routes[[row$route]]$owner
    id <- paste0(row$route, "/", row$key, if (!is.null(row$law)) paste0("@", row$law))
    words <- stated_range(row$text, data_bounds)
    meaning <- documented_keys[[id]]
    expect_true(!is.null(words) || !is.null(meaning), label = paste(id, "states a range:", row$text))
    if (is.null(words) && is.null(meaning)) next
    for (value in swept_values) {
      v <- value[[1]]
      taken <- if (!is.null(meaning)) meaning(v) else
        range_holds(words, v) && (row$kind != "A count" || is_count(v)) &&
          (row$kind != "An integer" || abs(v) <= 2147483647)
      label <- paste(id, "=", value[[2]])
      d <- list(X = X + 0, y = y + 0, D = D + 0)
      got <- tryCatch({ create_with(row, keyed_entry(row, v), d); "taken" }, error = conditionMessage)
      if (is.character(taken)) {
        expect_identical(got, taken, label = label)
        expect_identical(d, list(X = X, y = y, D = D), label = paste(label, "keeps the data"))
        next
      }
      if (taken) {
        expect_identical(got, "taken", label = label)
        next
      }
      expect_identical(d, list(X = X, y = y, D = D), label = paste(label, "keeps the data"))
      named <- sprintf("%s key \"%s\"", owner, row$key)
      # NA is no number at all, which the reading of any number refuses first,
      # and an integer or count key reads R's integers or counts first.
      allowed <- c(if (!is.null(words)) sprintf("%s must be %s. Got: %s.", named, words, value[[2]]),
                   if (row$kind == "A count" && !is_count(v)) count_sentence(owner, row$key, value[[2]]),
                   if (row$kind == "An integer" && !isTRUE(abs(v) <= 2147483647 && v == trunc(v))) {
                     sprintf("%s must be a whole number from -2147483647 to 2147483647. Got: %s.", named, value[[2]])
                   },
                   if (is.na(v)) sprintf("%s must be a number. Got: NA.", named))
      # A page that gives the value a meaning of its own refuses the others in
      # words that name the key and show the value.
      if (!is.null(meaning) && is.null(words) && startsWith(got, paste0(named, " ")) &&
          endsWith(got, paste0("Got: ", value[[2]], "."))) {
        allowed <- c(allowed, got)
      }
      expect_true(got %in% allowed, label = paste(label, "is refused in its page's words:", got))
    }
  }
})
