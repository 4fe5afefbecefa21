# The core control list, key by key: what the parser writes into the record
# (read back through a small harness compiled from the package's parser), what
# the selector reports through its getters where one exists, and the exact
# refusals of the parser, of the solver check and of the selector constructor.
load_parser <- function() {
  source_harness("control_parser_harness.cpp")
}

default_distribution <- list(
  type = 0L, uniform_a = sqrt(3), student_df = 5, laplace_location = 0, laplace_scale = 1 / sqrt(2),
  gumbel_location = 0, gumbel_scale = 1, triangle_a = -sqrt(6), triangle_b = 0, triangle_c = sqrt(6),
  sphere_dim = 3L, mammen_weights = c((sqrt(5) + 1) / (2 * sqrt(5)), (sqrt(5) - 1) / (2 * sqrt(5))),
  sparsity_s = 0.1, logistic_location = 0, logistic_scale = sqrt(3) / pi
)
default_record <- list(
  K = 20, max_dummy_multiplier = 10, use_max_T_stop = TRUE, opt_threshold = 0.75,
  dummy_distribution = default_distribution, lloop_strategy = 1L, tloop_stagnation_stop = NA,
  tloop_max_stagnant_steps = 5, parallel_rnd_experiments = FALSE, max_outer_threads = 1L,
  max_inner_threads = 1L, use_memory_mapping = FALSE, solver_type = 0L, lambda2 = 0.1, rho_afs = 0.3,
  ncgmp_variant = 0L, tol = 1e-6, exch_tie_alpha = 0, exch_tie_floor = 0.5, tenet_aug_use_lars = FALSE,
  cd_lambda_rel_tol = 1e-6, cd_tol_certify = -1, cd_tol_probe = -1, cd_gram_cap = 0, cd_max_sweeps = 0,
  cd_certified_localization = TRUE, scaling_mode = 0L
)

# fields: what differs from the default record; accessors: getter -> value on
# the created selector; console: the selector's warning lines; warning: the R
# warnings of its creation; error/class/stage: the refusal and who makes it
# ("parser", "validation" or "selector").
row <- function(control, fields = list(), accessors = list(), console = character(0), error = NULL,
                class = "std::invalid_argument", stage = "parser", warning = character(0)) {
  list(control = control, fields = fields, accessors = accessors, console = console, error = error, class = class,
       stage = stage, warning = warning)
}
count_message <- function(key, shown) {
  sprintf("parse_control_parameter: control key \"%s\" is a count and must be a whole number in [0, 2^64). Got: %s.", key, shown)
}
count_refusal <- function(key, value, shown) {
  row(setNames(list(value), key), error = count_message(key, shown))
}
integer_refusal <- function(key, value, shown, range = "from -2147483647 to 2147483647") {
  row(setNames(list(value), key),
      error = sprintf("parse_control_parameter: control key \"%s\" must be a whole number %s. Got: %s.", key, range, shown))
}
selector_error <- function(control, fields, message) row(control, fields = fields, error = message, stage = "selector")
distribution <- function(law, ...) row(list(dummy_distribution = law),
                                       fields = list(dummy_distribution = modifyList(default_distribution, list(...))))
distribution_error <- function(law, message) row(list(dummy_distribution = law), error = message)

set.seed(11)
n <- 12L
p <- 4L
X <- matrix(rnorm(n * p), n, p) / sqrt(n) + rep(c(0.5, -0.5, 0, 0.25), each = n)
y <- rnorm(n, mean = 3)
Xc <- sweep(X, 2, colMeans(X))
solver_names <- c("KAVRA", "TLASSO", "TENET", "TENET_AUG", "TIENET", "TIENET_AUG", "TIKNET", "TSTEPWISE",
                  "TSTAGEWISE", "TCDLASSO", "TCDENET", "TCDIENET", "TCDTIKNET", "TOMP", "TGP", "TACGP", "TMP",
                  "TNCGMP", "TOOLS", "TAFS")
grouped_words <- paste("names a solver that needs a group assignment; use the grouped selector (zelk_gvs_create)",
                       "with gvs_type = \"IEN\".")
tikhonov_words <- paste("names a solver that needs a Tikhonov penalty matrix; use the Tikhonov selector",
                        "(zelk_tikhonov_create).")
solver_refusals <- c(TIENET = grouped_words, TIENET_AUG = grouped_words, TIKNET = tikhonov_words,
                     TCDIENET = grouped_words, TCDTIKNET = tikhonov_words)
solver_refusals[] <- sprintf("control key \"solver\" %s Got: \"%s\".", solver_refusals, names(solver_refusals))
greedy <- c("TSTEPWISE", "TSTAGEWISE", "TOMP", "TGP", "TACGP", "TMP", "TNCGMP", "TOOLS", "TAFS")
skipl_warning <- paste(
  "[ZelkSelector Warning] lloop_strategy SKIPL with max_dummy_multiplier >= 10 and tloop_stagnation_stop disabled can",
  "exceed the target FDR, because the T-loop runs deep and FDP_hat falls below the realized FDP. Consider",
  "tloop_stagnation_stop = true or a calibrated L-loop strategy."
)
greedy_warning <- paste(
  "[ZelkSelector Warning] tloop_stagnation_stop is disabled for a greedy solver. Greedy solvers tend to run into a",
  "noise trap and select until all allowed dummies are selected. Convergence without stagnation detection is not",
  "guaranteed. Consider re-enabling it."
)
lloop_names <- c("SKIPL", "STANDARD", "HCONCAT", "PERMUTATION", "PERMUTATION_SEEDED", "SEEDED")
law_names <- c("Normal", "Uniform", "Rademacher", "StudentT", "Laplace", "Gumbel", "Triangle", "UniformSphere",
               "Mammen", "ConstrainedSparseRademacher", "Logistic")
word_list <- function(words) {
  paste0(paste(sprintf("\"%s\"", head(words, -1)), collapse = ", "), " or \"", tail(words, 1), "\"")
}
# A string key given something other than one of its words, one string or
# not, names the key and the words it takes.
word_message <- function(key, words, shown, list = "control") {
  sprintf("parse_control_parameter: %s key \"%s\" must be %s. Got: %s.", list, key, word_list(words), shown)
}
word_refusal <- function(key, value, words, shown) {
  row(setNames(list(value), key), error = word_message(key, words, shown))
}

control_table <- c(
  list(
    # Lists that set nothing: empty, unnamed, only unknown (or wrongly cased) names.
    row(list(), accessors = list(zelk_selector_get_k = 20L, zelk_selector_get_max_num_dummies = 10L,
                                 zelk_selector_get_max_t_stop = TRUE, zelk_selector_get_stagnation_check = FALSE,
                                 zelk_selector_get_tfdr = 0.2, zelk_selector_get_x_means = colMeans(X),
                                 zelk_selector_get_x_l2_norms = sqrt(colSums(Xc^2)),
                                 zelk_selector_get_y_mean = mean(y))),
    row(list(30, "TLASSO", FALSE),
        warning = paste("zelk_selector_create: unknown key(s) ignored in `control`: entry 1 (no name), entry 2 (no",
                        "name), entry 3 (no name).")),
    row(list(k = 30, Solver = "bad", SCALING_MODE = 1, unknown = NULL),
        warning = paste('zelk_selector_create: unknown key(s) ignored in `control`: "k" (did you mean "K"?), "Solver"',
                        '(did you mean "solver"?), "SCALING_MODE" (did you mean "scaling_mode"?), "unknown".')),
    # The first of two equal names counts.
    row(list(K = 5, K = -9), fields = list(K = 5), accessors = list(zelk_selector_get_k = 5L)),

    # 1 "K": a count (a number truncated toward zero); the selector wants >= 2.
    row(list(K = 7L), fields = list(K = 7), accessors = list(zelk_selector_get_k = 7L)),
    row(list(K = 3), fields = list(K = 3), accessors = list(zelk_selector_get_k = 3L)),
    selector_error(list(K = 1), list(K = 1), "control key \"K\" must be a whole number of at least 2. Got: 1."),
    selector_error(list(K = 0), list(K = 0), "control key \"K\" must be a whole number of at least 2. Got: 0."),
    count_refusal("K", -1, "-1"),
    count_refusal("K", -0.5, "-0.5"),
    count_refusal("K", NaN, "NaN"),
    count_refusal("K", NA, "NA"),
    count_refusal("K", NA_integer_, "NA"),
    count_refusal("K", Inf, "Inf"),
    count_refusal("K", 2^64, "1.84467440737096e+19"),
    count_refusal("K", c(2, 3), "a double vector of length 2"),
    count_refusal("K", NULL, "a value of type NULL"),
    count_refusal("K", "20", "a value of type character"),

    # 2 "max_dummy_multiplier": the getter reports the multiplier itself.
    row(list(max_dummy_multiplier = 7), fields = list(max_dummy_multiplier = 7),
        accessors = list(zelk_selector_get_max_num_dummies = 7L)),
    selector_error(list(max_dummy_multiplier = 0), list(max_dummy_multiplier = 0),
                   "control key \"max_dummy_multiplier\" must be a whole number of at least 1. Got: 0."),
    count_refusal("max_dummy_multiplier", -3, "-3"),

    # 3 "use_max_T_stop"; NA, which the bridge would read as TRUE, is refused.
    row(list(use_max_T_stop = FALSE), fields = list(use_max_T_stop = FALSE),
        accessors = list(zelk_selector_get_max_t_stop = FALSE)),
    row(list(use_max_T_stop = NA), error = "parse_control_parameter: control key \"use_max_T_stop\" must be TRUE, FALSE, 1 or 0. Got: NA."),
    row(list(use_max_T_stop = "no"),
        error = "parse_control_parameter: control key \"use_max_T_stop\" must be TRUE, FALSE, 1 or 0. Got: a value of type character."),

    # 4 "opt_threshold"
    row(list(opt_threshold = 0.5), fields = list(opt_threshold = 0.5)),
    selector_error(list(opt_threshold = 1.5), list(opt_threshold = 1.5),
                   "control key \"opt_threshold\" must be a number in [0, 1]. Got: 1.5."),

    # 5 "lloop_strategy": exact names only, one string.
    word_refusal("lloop_strategy", "standard", lloop_names, "\"standard\""),
    word_refusal("lloop_strategy", " SKIPL", lloop_names, "\" SKIPL\""),
    word_refusal("lloop_strategy", c("SKIPL", "STANDARD"), lloop_names, "a character vector of length 2"),
    word_refusal("lloop_strategy", 1L, lloop_names, "a value of type integer"),

    # 6 "scaling_mode": the getters show how X and y were normalised.
    row(list(scaling_mode = "ZSCORE"), fields = list(scaling_mode = 1L),
        accessors = list(zelk_selector_get_x_means = colMeans(X), zelk_selector_get_x_l2_norms = apply(X, 2, sd),
                         zelk_selector_get_y_mean = mean(y))),
    # The columns of X have norms from 0.8 to 2.2, outside the band a NONE design is held to.
    row(list(scaling_mode = "NONE"), fields = list(scaling_mode = 2L),
        accessors = list(zelk_selector_get_x_means = rep(0, p), zelk_selector_get_x_l2_norms = rep(1, p),
                         zelk_selector_get_y_mean = 0),
        console = paste0("scaling_mode = \"NONE\": ", sum(abs(sqrt(colSums(X^2)) - 1) > 0.1), " of 4 design columns ",
                         "have L2 norm outside [0.9, 1.1]. The dummy blocks follow the unit-L2 standard, so a ",
                         "user-managed design should be unit-L2-commensurate (for z-scored data use ",
                         "scaling_mode = \"ZSCORE\", otherwise rescale the columns).")),
    word_refusal("scaling_mode", "l2", c("L2", "ZSCORE", "NONE"), "\"l2\""),

    # 7 "tloop_stagnation_stop": NULL leaves it unset and the selector settles
    # it by solver; a value is kept.
    row(list(tloop_stagnation_stop = NULL), accessors = list(zelk_selector_get_stagnation_check = FALSE)),
    row(list(tloop_stagnation_stop = TRUE), fields = list(tloop_stagnation_stop = TRUE),
        accessors = list(zelk_selector_get_stagnation_check = TRUE)),
    row(list(tloop_stagnation_stop = FALSE), fields = list(tloop_stagnation_stop = FALSE),
        accessors = list(zelk_selector_get_stagnation_check = FALSE)),
    row(list(solver = "TLASSO", tloop_stagnation_stop = TRUE), fields = list(solver_type = 1L, tloop_stagnation_stop = TRUE),
        accessors = list(zelk_selector_get_stagnation_check = TRUE)),
    row(list(solver = "TSTEPWISE", tloop_stagnation_stop = FALSE),
        fields = list(solver_type = 7L, tloop_stagnation_stop = FALSE),
        accessors = list(zelk_selector_get_stagnation_check = FALSE), console = greedy_warning),
    row(list(tloop_stagnation_stop = logical(0)),
        error = paste("parse_control_parameter: control key \"tloop_stagnation_stop\" must be TRUE, FALSE, 1 or 0.",
                      "Got: a logical vector of length 0.")),

    # 8 "tloop_max_stagnant_steps"
    row(list(tloop_max_stagnant_steps = 3), fields = list(tloop_max_stagnant_steps = 3)),
    count_refusal("tloop_max_stagnant_steps", -1, "-1"),

    # 9-12
    row(list(parallel_rnd_experiments = TRUE), fields = list(parallel_rnd_experiments = TRUE)),
    row(list(max_outer_threads = 3L), fields = list(max_outer_threads = 3L)),
    integer_refusal("max_outer_threads", 0, "0", "from 1 to 1024"),
    row(list(max_inner_threads = 2), fields = list(max_inner_threads = 2L)),
    integer_refusal("max_inner_threads", -1L, "-1", "from 1 to 1024"),
    integer_refusal("max_inner_threads", "2", "a value of type character", "from 1 to 1024"),
    integer_refusal("max_outer_threads", NA, "NA", "from 1 to 1024"),
    integer_refusal("max_outer_threads", 2^31, "2147483648", "from 1 to 1024"),
    row(list(use_memory_mapping = TRUE), fields = list(use_memory_mapping = TRUE)),

    # 13 "solver": exact names only (the twenty follow below).
    word_refusal("solver", "tlasso", solver_names, "\"tlasso\""),
    word_refusal("solver", NA, solver_names, "a value of type logical"),
    word_refusal("solver", NA_character_, solver_names, "NA"),

    # 14-16: kept by the parser, checked by the selector.
    row(list(lambda2 = 0.5), fields = list(lambda2 = 0.5)),
    selector_error(list(lambda2 = -1), list(lambda2 = -1), "control key \"lambda2\" must be a finite number of at least 0. Got: -1."),
    row(list(rho_afs = 0.6), fields = list(rho_afs = 0.6)),
    selector_error(list(rho_afs = 1.5), list(rho_afs = 1.5), "control key \"rho_afs\" must be a number in [0, 1]. Got: 1.5."),
    row(list(ncgmp_variant = 1L), fields = list(ncgmp_variant = 1L)),
    row(list(ncgmp_variant = 1), fields = list(ncgmp_variant = 1L)),
    integer_refusal("ncgmp_variant", NA_integer_, "NA", "from 0 to 1"),
    integer_refusal("ncgmp_variant", -1, "-1", "from 0 to 1"),

    # 17-24: handed to the solvers as they are.
    row(list(tol = 1e-8), fields = list(tol = 1e-8)),
    row(list(exch_tie_alpha = 0.25), fields = list(exch_tie_alpha = 0.25)),
    row(list(exch_tie_floor = 0.75), fields = list(exch_tie_floor = 0.75)),
    row(list(tenet_aug_use_lars = TRUE), fields = list(tenet_aug_use_lars = TRUE)),
    row(list(cd_certified_localization = FALSE), fields = list(cd_certified_localization = FALSE)),
    row(list(cd_lambda_rel_tol = 1e-4), fields = list(cd_lambda_rel_tol = 1e-4)),
    row(list(cd_tol_certify = 1e-9), fields = list(cd_tol_certify = 1e-9)),
    row(list(cd_tol_probe = 1e-7), fields = list(cd_tol_probe = 1e-7)),

    # 25-26: numbers truncated to counts.
    row(list(cd_gram_cap = 12), fields = list(cd_gram_cap = 12)),
    count_refusal("cd_gram_cap", -1, "-1"),
    row(list(cd_max_sweeps = 100), fields = list(cd_max_sweeps = 100)),
    count_refusal("cd_max_sweeps", Inf, "Inf"),

    # 27 "dummy_distribution": the type's own parameters are read and checked,
    # every other parameter keeps its default.
    distribution(list(type = "Normal")),
    distribution(list(type = "Uniform"), type = 1L),
    row(list(dummy_distribution = list(type = "Uniform", a = 2, df = 9, s = 7)),
        fields = list(dummy_distribution = modifyList(default_distribution, list(type = 1L, uniform_a = 2))),
        warning = paste('zelk_selector_create: unknown key(s) ignored in `control$dummy_distribution`: "df" (a key',
                        'of "type" = "StudentT" only), "s" (a key of "type" = "ConstrainedSparseRademacher" only).')),
    distribution(c(type = "Rademacher"), type = 2L),
    distribution(list(type = "StudentT", df = 3), type = 3L, student_df = 3),
    distribution(list(type = "Laplace", location = 1, scale = 2), type = 4L, laplace_location = 1, laplace_scale = 2),
    distribution(list(type = "Gumbel", location = -1, scale = 0.5), type = 5L, gumbel_location = -1, gumbel_scale = 0.5),
    distribution(list(type = "Triangle", a = -1, b = 0.5, c = 2), type = 6L, triangle_a = -1, triangle_b = 0.5,
                 triangle_c = 2),
    distribution(list(type = "Triangle", c = 3), type = 6L, triangle_c = 3),
    # Points on the sphere fill blocks of dim dummy columns, and the dummies
    # come in layers of p = 4 columns: a dim of 3 would fail at select.
    selector_error(list(dummy_distribution = list(type = "UniformSphere")),
                   list(dummy_distribution = modifyList(default_distribution, list(type = 7L))),
                   paste("control$dummy_distribution key \"dim\" must divide the number of columns of X",
                         "(p = 4): the dummies come in layers of p columns, and each row of a block of dim of them is",
                         "one point on the sphere. Got: 3.")),
    distribution(list(type = "UniformSphere", dim = 4), type = 7L, sphere_dim = 4L),
    distribution(list(type = "UniformSphere", dim = 2), type = 7L, sphere_dim = 2L),
    distribution(list(type = "Mammen"), type = 8L),
    distribution(list(type = "ConstrainedSparseRademacher", s = 1), type = 9L, sparsity_s = 1),
    distribution(list(type = "Logistic", location = 2, scale = 1), type = 10L, logistic_location = 2, logistic_scale = 1),
    distribution_error(list(type = "Uniform", a = 0), "parse_control_parameter: control$dummy_distribution key \"a\" must be a finite number above 0. Got: 0."),
    distribution_error(list(type = "Uniform", a = NaN), "parse_control_parameter: control$dummy_distribution key \"a\" must be a number. Got: NaN."),
    distribution_error(list(type = "StudentT", df = 0), "parse_control_parameter: control$dummy_distribution key \"df\" must be a finite number of at least 0.5. Got: 0."),
    distribution_error(list(type = "StudentT", df = NaN), "parse_control_parameter: control$dummy_distribution key \"df\" must be a number. Got: NaN."),
    distribution_error(list(type = "Laplace", scale = -1), "parse_control_parameter: control$dummy_distribution key \"scale\" must be a finite number above 0. Got: -1."),
    distribution_error(list(type = "Laplace", scale = NaN), "parse_control_parameter: control$dummy_distribution key \"scale\" must be a number. Got: NaN."),
    distribution_error(list(type = "Gumbel", scale = 0), "parse_control_parameter: control$dummy_distribution key \"scale\" must be a finite number above 0. Got: 0."),
    distribution_error(list(type = "Gumbel", scale = NaN), "parse_control_parameter: control$dummy_distribution key \"scale\" must be a number. Got: NaN."),
    distribution_error(list(type = "Triangle", a = 0, b = 0, c = 1),
                       paste('parse_control_parameter: control$dummy_distribution keys "a", "b" and "c" must satisfy',
                             'a < b < c. Got: a = 0, b = 0, c = 1.')),
    distribution_error(list(type = "Triangle", b = 3),
                       paste('parse_control_parameter: control$dummy_distribution keys "a", "b" and "c" must satisfy',
                             'a < b < c. Got: a = -2.44948974278318, b = 3, c = 2.44948974278318.')),
    distribution_error(list(type = "Triangle", a = NaN), "parse_control_parameter: control$dummy_distribution key \"a\" must be a number. Got: NaN."),
    distribution_error(list(type = "Triangle", b = NaN), "parse_control_parameter: control$dummy_distribution key \"b\" must be a number. Got: NaN."),
    distribution_error(list(type = "Triangle", c = NaN), "parse_control_parameter: control$dummy_distribution key \"c\" must be a number. Got: NaN."),
    distribution_error(list(type = "UniformSphere", dim = 1), "parse_control_parameter: control$dummy_distribution key \"dim\" must be a whole number of at least 2. Got: 1."),
    distribution_error(list(type = "UniformSphere", dim = NA),
                       "parse_control_parameter: control$dummy_distribution key \"dim\" must be a whole number from -2147483647 to 2147483647. Got: NA."),
    distribution_error(list(type = "ConstrainedSparseRademacher", s = 0), "parse_control_parameter: control$dummy_distribution key \"s\" must be a number in (0, 1]. Got: 0."),
    distribution_error(list(type = "ConstrainedSparseRademacher", s = 1.5), "parse_control_parameter: control$dummy_distribution key \"s\" must be a number in (0, 1]. Got: 1.5."),
    distribution_error(list(type = "ConstrainedSparseRademacher", s = NaN), "parse_control_parameter: control$dummy_distribution key \"s\" must be a number. Got: NaN."),
    distribution_error(list(type = "Logistic", scale = 0), "parse_control_parameter: control$dummy_distribution key \"scale\" must be a finite number above 0. Got: 0."),
    distribution_error(list(type = "Logistic", scale = NaN), "parse_control_parameter: control$dummy_distribution key \"scale\" must be a number. Got: NaN."),
    row(list(dummy_distribution = list(type = "uniform")),
        error = word_message("type", law_names, "\"uniform\"", "control$dummy_distribution")),
    row(list(dummy_distribution = list(a = 2)),
        error = paste0('parse_control_parameter: control$dummy_distribution has no "type"; give one of ',
                       word_list(law_names), ".")),
    row(list(dummy_distribution = list(type = c("Normal", "Uniform"))),
        error = word_message("type", law_names, "a character vector of length 2", "control$dummy_distribution")),

    # Several bad entries: the first in key order is reported, the solver
    # check comes before the selector's own checks.
    row(list(solver = "bad", K = -1), error = count_message("K", "-1")),
    row(list(dummy_distribution = list(type = "Uniform", a = 0), solver = "bad"),
        error = word_message("solver", solver_names, "\"bad\"")),
    row(list(K = 1, solver = "TIKNET"), fields = list(K = 1, solver_type = 6L), error = solver_refusals[["TIKNET"]],
        class = "Rcpp::exception", stage = "validation")
  ),
  lapply(seq_along(lloop_names), function(i) {
    row(list(lloop_strategy = lloop_names[i]), fields = list(lloop_strategy = i - 1L),
        console = if (lloop_names[i] == "SKIPL") skipl_warning else character(0))
  }),
  # Every solver name parses to its code; five of them are refused for the
  # core selector. Left unset, the stagnation stop is on for the greedy ones.
  lapply(seq_along(solver_names), function(i) {
    name <- solver_names[i]
    fields <- list(solver_type = i - 1L)
    if (name %in% names(solver_refusals)) {
      return(row(list(solver = name), fields = fields, error = solver_refusals[[name]], class = "Rcpp::exception",
                 stage = "validation"))
    }
    row(list(solver = name), fields = fields, accessors = list(zelk_selector_get_stagnation_check = name %in% greedy))
  })
)

condition_of <- function(expr) tryCatch({ force(expr); NULL }, error = identity)

test_that("every key of the control list: record, getters and refusals", {
  h <- load_parser()
  for (case in control_table) {
    label <- paste(deparse(case$control, width.cutoff = 500L), collapse = "")
    # The parser and the checks speak as the core does; through the routine,
    # a refusal names it in place of the parser or class.
    expect_refusal <- function(err, routine = NULL) {
      expect_false(is.null(err), label = paste(label, "is refused"))
      if (is.null(err)) return()
      expected <- case$error
      if (!is.null(routine)) {
        expected <- paste0(routine, ": ", sub("^(ZelkSelector|parse_control_parameter): ", "", expected))
      }
      expect_identical(conditionMessage(err), expected, label = label)
      expect_identical(class(err)[1], case$class, label = label)
    }

    if (!is.null(case$error) && case$stage == "parser") {
      expect_refusal(condition_of(h$harness_parse(case$control)))
    } else {
      record <- h$harness_parse(case$control)
      expected <- modifyList(default_record, case$fields)
      expect_setequal(names(record), names(expected))
      expect_equal(record[names(expected)], expected, label = label)
      validation <- condition_of(h$harness_validate(case$control))
      if (identical(case$stage, "validation")) expect_refusal(validation) else expect_null(validation, label = label)
    }

    # Each selector gets its own copy of X, which it normalises in place.
    X_case <- X + 0
    warned <- character()
    console <- capture.output(
      created <- withCallingHandlers(
        tryCatch(zelk_selector_create(X_case, y, 0.2, case$control, 1L, FALSE), error = identity),
        warning = function(w) {
          warned <<- c(warned, conditionMessage(w))
          invokeRestart("muffleWarning")
        }),
      type = "message")
    expect_identical(warned, case$warning, label = paste(label, "R warnings"))
    if (is.null(case$error)) {
      expect_identical(console, case$console, label = paste(label, "warnings"))
      expect_false(inherits(created, "error"), label = label)
      for (getter in names(case$accessors)) {
        expect_equal(get(getter)(created), case$accessors[[getter]], label = paste(label, getter))
      }
      zelk_selector_restore(created)
      expect_equal(X_case, X, tolerance = 1e-12, label = paste(label, "gives X back"))
    } else {
      expect_refusal(created, "zelk_selector_create")
      # Only the selector touches X, and it gives X back before it gives up.
      if (case$stage == "selector") {
        expect_equal(X_case, X, tolerance = 1e-12, label = paste(label, "gives X back"))
      } else {
        expect_identical(X_case, X, label = paste(label, "leaves X as it was"))
      }
    }
  }
})

test_that("a selector that draws its dummies from its own model reads no law: any sphere dimension selects the same", {
  set.seed(5)
  Xs <- matrix(rnorm(40 * 5), 40)
  ys <- drop(Xs[, 1:2] %*% c(2, -2)) + rnorm(40)
  outcome <- function(h) list(zelk_selector_get_selected_indices(h), zelk_selector_get_phi_mat(h))
  runs <- list(
    grouped = function(control) {
      h <- zelk_gvs_create(Xs + 0, ys, 0.2, list(lambda_2 = 0.5), control, 3L, FALSE)
      zelk_gvs_select(h)
      outcome(h)
    },
    tikhonov_clusters = function(control) {
      h <- zelk_tikhonov_create(Xs + 0, ys, 0.2, list(tikhonov_K = diag(5), lambda_2 = 0.5, cluster_dummies = TRUE),
                                control, 3L, FALSE)
      zelk_tikhonov_select(h)
      outcome(h)
    }
  )
  for (name in names(runs)) {
    sphere <- runs[[name]](list(K = 4L, dummy_distribution = list(type = "UniformSphere", dim = 3L)))
    expect_identical(sphere, runs[[name]](list(K = 4L)), label = name)
  }
})
