# The grouped selector from R: its groups against R's own clustering, the
# control list, the solver it derives, the lambda_2 diagnostics, and what
# happens to the caller's X, to wrong handles and to the dummy files.

# Blocks of `width` columns sharing a factor (within-block correlation near
# rho); the response carries the first column of blocks 1 and 3.
block_design <- function(n, blocks, width, rho, seed) {
  set.seed(seed)
  X <- do.call(cbind, lapply(seq_len(blocks), function(b) {
    f <- rnorm(n)
    sapply(seq_len(width), function(j) sqrt(rho) * f + sqrt(1 - rho) * rnorm(n))
  }))
  list(X = X, y = drop(X[, c(1, 2 * width + 1)] %*% c(2, -2)) + rnorm(n))
}

# A quick selection: few experiments, one dummy layer, a given lambda_2.
quick <- list(K = 4, max_dummy_multiplier = 1, lloop_strategy = "SKIPL")

run_gvs <- function(d, gvs = list(), control = quick, seed = 3L) {
  if (is.null(gvs$lambda_2)) gvs$lambda_2 <- 0.1
  h <- zelk_gvs_create(d$X + 0, d$y, 0.1, gvs, control, seed, FALSE)
  zelk_gvs_select(h)
  h
}

gvs_outcome <- function(h) {
  list(indices = zelk_gvs_get_selected_indices(h), groups = zelk_gvs_get_groups(h),
       lambda2 = zelk_gvs_get_lambda2_used(h), phi_mat = zelk_selector_get_phi_mat(h),
       fdp_hat_mat = zelk_selector_get_fdp_hat_mat(h), t_stop = zelk_selector_get_t_stop(h))
}

test_that("the groups are R's cut of the correlation tree at 1 - corr_max", {
  d <- block_design(50, 5, 4, 0.7, seed = 1)
  D <- as.dist(1 - abs(cor(d$X)))
  linkages <- c(Single = "single", Average = "average", Complete = "complete", WPGMA = "mcquitty")
  for (linkage in names(linkages)) {
    for (corr_max in c(0.35, 0.6)) {
      tree <- hclust(D, linkages[[linkage]])
      # The comparison is exact only where no merge sits at the cut.
      expect_gt(min(abs(tree$height - (1 - corr_max))), 1e-9)
      h <- run_gvs(d, list(hc_linkage = linkage, corr_max = corr_max))
      expected <- unname(cutree(tree, h = 1 - corr_max))
      expect_identical(zelk_gvs_get_groups(h), expected, info = paste(linkage, corr_max))
      expect_identical(zelk_gvs_get_max_clusters(h), max(expected))
      expect_identical(zelk_gvs_get_hc_method_used(h), tolower(sub("WPGMA", "wpgma", linkage)))
    }
  }
  # The extreme levels: every predictor alone, or all in one group.
  expect_identical(zelk_gvs_get_groups(run_gvs(d, list(corr_max = 1))), 1:20)
  expect_identical(zelk_gvs_get_groups(run_gvs(d, list(corr_max = 0))), rep(1L, 20))
  # Groups given by the caller come back as given and replace the clustering.
  given <- rep(c(2L, 1L, 3L, 4L, 5L), each = 4)
  prior <- run_gvs(d, list(groups = given, hc_linkage = "Complete"))
  expect_identical(zelk_gvs_get_groups(prior), given)
  expect_identical(zelk_gvs_get_hc_method_used(prior), "prior")
  expect_identical(zelk_gvs_get_group_labels(prior), character(0))
})

test_that("the control list: defaults, every key, and the refusals of parser and constructor", {
  d <- block_design(40, 3, 3, 0.6, seed = 2)
  defaults <- zelk_gvs_create(d$X + 0, d$y, 0.1, list(), list(K = 2, max_dummy_multiplier = 1,
                                                               lloop_strategy = "SKIPL"), 1L, FALSE)
  zelk_gvs_select(defaults)
  expect_identical(zelk_gvs_get_gvs_type(defaults), "EN")
  expect_identical(zelk_gvs_get_hc_method_used(defaults), "single")
  expect_identical(zelk_gvs_get_groups(defaults), unname(cutree(hclust(as.dist(1 - abs(cor(d$X))), "single"),
                                                                h = 0.5)))
  diag_default <- zelk_gvs_get_lambda2_cv_diagnostics(defaults)
  expect_true(diag_default$ran)
  expect_identical(diag_default$support_cap, -1L)  # the elastic-net CV, not the IEN one
  expect_gt(zelk_gvs_get_lambda2_used(defaults), 0)
  # NULL groups are no groups.
  expect_identical(gvs_outcome(run_gvs(d, list(groups = NULL))), gvs_outcome(run_gvs(d)))

  # Keys that show in the getters.
  expect_identical(zelk_gvs_get_lambda2_used(run_gvs(d, list(lambda_2 = 0.25))), 0.25)
  expect_identical(zelk_gvs_get_gvs_type(run_gvs(d, list(gvs_type = "IEN"))), "IEN")
  one_point <- run_gvs(d, list(lambda_2 = -1, lambda2_method = "CV_MIN_SVD", cv_n_lambda = 1L, cv_n_folds = 4L))
  expect_identical(zelk_gvs_get_lambda2_cv_diagnostics(one_point)$grid_size, 1L)
  ien <- run_gvs(d, list(gvs_type = "IEN", lambda_2 = -1, cv_n_lambda2 = 5L, cv_n_lambda1 = 6L, cv_n_folds = 3L,
                         cv_dfmax_ratio = 0.5))
  diag_ien <- zelk_gvs_get_lambda2_cv_diagnostics(ien)
  expect_identical(diag_ien$grid_size, 5L)
  expect_identical(diag_ien$dfmax_ratio, 0.5)
  # A fixed cv_seed fixes the folds whatever the selector's seed.
  cv <- list(lambda_2 = -1, lambda2_method = "CV_MIN_SVD", cv_n_lambda = 30L, cv_n_folds = 3L, cv_seed = 5L)
  expect_identical(zelk_gvs_get_lambda2_used(run_gvs(d, cv, seed = 1L)),
                   zelk_gvs_get_lambda2_used(run_gvs(d, cv, seed = 2L)))
  expect_error(run_gvs(d, list(lambda_2 = -1, lambda2_method = "CV_MIN_SVD", cv_n_folds = 1L)),
               "zelk_gvs_create: gvs_control key \"cv_n_folds\" must be a whole number from 2 to 2147483647. Got: 1.", fixed = TRUE)
  expect_error(run_gvs(d, list(lambda_2 = -1, lambda2_method = "CV_MIN_SVD", cv_n_folds = 41L)),
               "zelk_gvs_create: gvs_control key \"cv_n_folds\" must be a whole number from 2 to 40. Got: 41.", fixed = TRUE)

  gvs_key <- "zelk_gvs_create: gvs_control key"
  refusals <- list(
    list(list(gvs_type = "GROUP"), paste(gvs_key, "\"gvs_type\" must be \"EN\" or \"IEN\". Got: \"GROUP\".")),
    list(list(en_solver = "LASSO"),
         paste(gvs_key, "\"en_solver\" must be \"TENET\", \"TENET_AUG\" or \"TCDENET\". Got: \"LASSO\".")),
    list(list(hc_linkage = "Ward"),
         paste(gvs_key, "\"hc_linkage\" must be \"Single\", \"Complete\", \"Average\" or \"WPGMA\". Got: \"Ward\".")),
    list(list(lambda2_method = "CV"),
         paste(gvs_key, "\"lambda2_method\" must be \"CV_1SE_SVD\", \"CV_MIN_SVD\", \"CV_1SE_CCD\", \"CV_MIN_CCD\",",
               "\"CV_1SE_IEN_CCD\", \"CV_MIN_IEN_CCD\", \"CV_1SE_TIK_SVD\" or \"CV_MIN_TIK_SVD\". Got: \"CV\".")),
    list(list(gvs_type = 1), "zelk_gvs_create: gvs_control key \"gvs_type\" must be \"EN\" or \"IEN\". Got: a value of type double."),
    list(list(en_solver = c("TENET", "TCDENET")),
         "zelk_gvs_create: gvs_control key \"en_solver\" must be \"TENET\", \"TENET_AUG\" or \"TCDENET\". Got: a character vector of length 2."),
    list(list(groups = c(1L, NA, rep(2L, 7))),
         paste(gvs_key, "\"groups\" entry 2 is NA; every predictor needs a 1-based group id.")),
    list(list(groups = c(0L, rep(1L, 8))),
         paste(gvs_key, "\"groups\" entry 1 is 0; every predictor needs a 1-based group id.")),
    list(list(groups = rep(c(1L, 3L, 4L), 3)),
         paste(gvs_key, "\"groups\" must use every id from 1 to its largest, 4. Got: no id 2.")),
    list(list(groups = c(1L, 2L)), paste(gvs_key, "\"groups\" length must equal p = 9. Got: 2.")),
    list(list(corr_max = 1.5), paste(gvs_key, "\"corr_max\" must be a number in [0, 1]. Got: 1.5.")),
    list(list(corr_max = NaN), "zelk_gvs_create: gvs_control key \"corr_max\" must be a number. Got: NaN."),
    list(list(cv_dfmax_ratio = Inf), "zelk_gvs_create: gvs_control key \"cv_dfmax_ratio\" must be a finite number. Got: Inf."),
    list(list(lambda_2 = NaN), "zelk_gvs_create: gvs_control key \"lambda_2\" must be a finite number. Got: NaN."),
    list(list(lambda_2 = Inf), "zelk_gvs_create: gvs_control key \"lambda_2\" must be a finite number. Got: Inf."),
    list(list(lambda2_method = "CV_1SE_IEN_CCD"),
         paste(gvs_key, "\"lambda2_method\" is an IEN-geometry tuner (it consumes the group structure) and requires",
               "gvs_type = IEN. Got: \"CV_1SE_IEN_CCD\"."))
  )
  for (r in refusals) {
    X <- d$X + 0
    expect_error(zelk_gvs_create(X, d$y, 0.1, r[[1]], quick, 1L, FALSE), r[[2]], fixed = TRUE)
    expect_equal(X, d$X, tolerance = 1e-12)
  }
  expect_error(zelk_gvs_create(d$X + 0, d$y, 0.1, list(), modifyList(quick, list(lloop_strategy = "PERMUTATION")), 1L,
                               FALSE),
               paste("zelk_gvs_create: control key \"lloop_strategy\" must not be \"PERMUTATION\" or",
                     "\"PERMUTATION_SEEDED\": row permutation of the base dummy matrix would destroy the per-cluster",
                     "MVN covariance structure that GVS dummies are designed to mirror. Got: \"PERMUTATION\"."),
               fixed = TRUE)
})

test_that("the handle derives the solver from the grouped list", {
  # The core list's solver would be refused by the core selector's own create;
  # here IEN replaces it by TIENET, and EN by the net en_solver names.
  d <- block_design(60, 4, 3, 0.6, seed = 4)
  same <- function(a_gvs, a_control, b_gvs, b_control) {
    identical(gvs_outcome(run_gvs(d, a_gvs, c(quick, a_control))), gvs_outcome(run_gvs(d, b_gvs, c(quick, b_control))))
  }
  expect_true(same(list(gvs_type = "IEN"), list(solver = "KAVRA"), list(gvs_type = "IEN"), list(solver = "TIENET")))
  expect_true(same(list(en_solver = "TCDENET"), list(solver = "TAFS"), list(en_solver = "TCDENET"), list()))
  expect_error(zelk_selector_create(d$X + 0, d$y, 0.1, c(quick, solver = "TCDIENET"), 1L, FALSE), "zelk_gvs_create")
})

test_that("the lambda_2 diagnostics list: names, types, reset values and a boundary warning", {
  d <- block_design(40, 3, 3, 0.6, seed = 5)
  h <- zelk_gvs_create(d$X + 0, d$y, 0.1, list(lambda_2 = -1, lambda2_method = "CV_MIN_SVD", cv_n_lambda = 1L,
                                               cv_n_folds = 4L), quick, 1L, FALSE)
  before <- zelk_gvs_get_lambda2_cv_diagnostics(h)
  expect_identical(before, list(ran = FALSE, seconds = 0, n_profile_at_edge = 0L, support_cap = -1L,
                                dfmax_ratio = 0, low_dimensional = FALSE, grid_index = -1L, grid_size = 0L,
                                at_grid_edge = FALSE, profile_at_edge = FALSE, profile_at_support_cap = FALSE,
                                boundary_pick = FALSE, minimum_index = -1L, minimum_at_grid_edge = FALSE))
  expect_identical(zelk_gvs_get_lambda2_used(h), 0)
  expect_identical(zelk_gvs_get_groups(h), integer(0))
  expect_identical(zelk_gvs_get_selected_indices(h), integer(0))
  expect_identical(zelk_gvs_get_hc_method_used(h), "")

  # Two short lines: the pick and the end it sits at, then where to read more.
  warnings <- capture.output(zelk_gvs_select(h), type = "message")
  expect_identical(warnings, c(
    sprintf(paste("ZelkGVSSelector::computeLambda2: CV_MIN_SVD returned lambda_2 = %g as a BOUNDARY pick: it is the",
                  "smallest lambda_2 of its grid."), zelk_gvs_get_lambda2_used(h)),
    paste("It is used as it is; \"A lambda_2 at the edge of its grid\" in help(\"grouped-selector\") says what this",
          "means and what moves it.")))
  after <- zelk_gvs_get_lambda2_cv_diagnostics(h)
  expect_identical(names(after), names(before))
  expect_identical(vapply(after, typeof, ""), vapply(before, typeof, ""))
  expect_true(after$ran && after$at_grid_edge && after$boundary_pick && after$minimum_at_grid_edge)
  expect_identical(after$grid_index, 0L)
  expect_identical(after$minimum_index, 0L)
  expect_gt(after$seconds, 0)
})

test_that("the lambda_2 notice speaks when the smallest cross-validated error lies at an end of the grid, whatever the 1-SE pick", {
  # Little noise: the error falls all the way down to the lowest penalty,
  # while the 1-SE rule steps up into the grid.
  set.seed(11)
  X <- matrix(rnorm(100 * 20), 100)
  y <- drop(X %*% rep(1, 20)) + 0.3 * rnorm(100)
  unit <- function(v) v / sqrt(sum(v^2))
  Z <- apply(X, 2, function(x) unit(x - mean(x)))
  for (n_lambda in c(30L, 300L)) {
    control <- list(lambda2_method = "CV_1SE_SVD", cv_n_lambda = n_lambda, cv_seed = 3L)
    h <- zelk_gvs_create(X + 0, y, 0.1, control, quick, 1L, FALSE)
    lines <- capture.output(zelk_gvs_select(h), type = "message")
    d <- zelk_gvs_get_lambda2_cv_diagnostics(h)
    # The same cross-validation through its own routines, on the columns and
    # the y the selector hands it.
    cv <- ridge_cv_create(FALSE, 1L)
    ridge_cv_fit(cv, Z, (y - mean(y)) / sqrt(mean((y - mean(y))^2)), 10L, n_lambda, 1000, 3)
    expect_identical(d$minimum_index, ridge_cv_index_min(cv))
    expect_identical(d$grid_index, ridge_cv_index_1se(cv))
    expect_identical(d$minimum_index, 0L)
    expect_gt(d$grid_index, 0L)
    expect_false(d$at_grid_edge)
    expect_true(d$minimum_at_grid_edge && d$boundary_pick)
    expect_identical(which.min(ridge_cv_get_lambdas(cv)), 1L)
    expect_length(lines, 2L)
    expect_match(lines[1], ": the cross-validated error is lowest at the smallest lambda_2 of its grid.", fixed = TRUE)
  }
  # The default "CCD" method's ridge path runs down from its largest penalty:
  # its last point is its smallest lambda_2, and the notice says so.
  set.seed(3)
  X <- matrix(rnorm(100 * 60), 100)
  y <- drop(X[, 1:5] %*% rep(1, 5)) + 0.3 * rnorm(100)
  Z <- apply(X, 2, function(x) unit(x - mean(x)))
  h <- zelk_gvs_create(X + 0, y, 0.1, list(cv_n_lambda = 100L, cv_seed = 3L), quick, 1L, FALSE)
  lines <- capture.output(zelk_gvs_select(h), type = "message")
  d <- zelk_gvs_get_lambda2_cv_diagnostics(h)
  cv <- enet_cv_create(FALSE, 1L)
  enet_cv_fit(cv, Z, (y - mean(y)) / sqrt(mean((y - mean(y))^2)), 0, 10L, 100L, -1, 3L, TRUE, TRUE, 100000L, 1e-7)
  expect_identical(d$minimum_index, enet_cv_index_min(cv))
  expect_identical(d$minimum_index + 1L, which.min(enet_cv_get_lambdas(cv)))
  expect_equal(zelk_gvs_get_lambda2_used(h), 0.5 * 60 * enet_cv_get_lambdas(cv)[d$grid_index + 1L], tolerance = 1e-12)
  expect_length(lines, 2L)
  expect_match(lines[1], sprintf(paste("CV_1SE_CCD returned lambda_2 = %g as a BOUNDARY pick: the cross-validated",
                                       "error is lowest at the smallest lambda_2 of its grid."),
                                 zelk_gvs_get_lambda2_used(h)), fixed = TRUE)
  # An inside minimum and an inside pick: no notice.
  noisy <- block_design(60, 4, 3, 0.5, seed = 2)
  h <- zelk_gvs_create(noisy$X + 0, noisy$y, 0.1, list(lambda2_method = "CV_1SE_SVD", cv_n_lambda = 40L), quick,
                       1L, FALSE)
  lines <- capture.output(zelk_gvs_select(h), type = "message")
  d <- zelk_gvs_get_lambda2_cv_diagnostics(h)
  expect_true(d$minimum_index > 0L && d$minimum_index < 39L)
  expect_false(d$boundary_pick)
  expect_identical(lines, character(0))
})

test_that("X is given back after a selection, a failed selection and collection; wrong handles are refused", {
  d <- block_design(40, 3, 3, 0.6, seed = 6)
  X <- d$X + 0
  h <- zelk_gvs_create(X, d$y, 0.1, list(lambda_2 = 0.1), quick, 1L, FALSE)
  expect_false(isTRUE(all.equal(X, d$X)))
  zelk_gvs_select(h)
  expect_equal(X, d$X, tolerance = 1e-12)
  # The core getters read the grouped handle; the core refuses a second run.
  expect_identical(zelk_selector_get_selected_indices(h), zelk_gvs_get_selected_indices(h))
  expect_error(zelk_gvs_select(h), "already gave X back", fixed = TRUE)

  # One group of nine columns leaves more contrasts than a training fold has
  # rows: refused when the selector is built, with X as it was.
  X2 <- d$X[1:8, ] + 0
  expect_error(zelk_gvs_create(X2, d$y[1:8], 0.1, list(gvs_type = "IEN", lambda_2 = -1, lambda2_method = "CV_1SE_TIK_SVD",
                                                       groups = rep(1L, 9), cv_n_folds = 4L, cv_n_lambda = 5L),
                               quick, 1L, FALSE),
               "cannot choose lambda_2 for these groups: the 8 directions", fixed = TRUE)
  expect_identical(X2, d$X[1:8, ])

  X3 <- d$X + 0
  collected <- zelk_gvs_create(X3, d$y, 0.1, list(), quick, 1L, FALSE)
  rm(collected)
  invisible(gc())
  expect_equal(X3, d$X, tolerance = 1e-12)

  core <- zelk_selector_create(d$X + 0, d$y, 0.1, quick, 1L, FALSE)
  expect_error(zelk_gvs_get_groups(core),
               wrong_handle("RZelkGVSSelector", "RZelkSelector", "zelk_gvs_get_groups"), fixed = TRUE)
  expect_error(zelk_gvs_select(unserialize(serialize(h, NULL))), stale_handle("zelk_gvs_select"), fixed = TRUE)
  invisible(gc())
})

test_that("dummy files that the temporary volume cannot take are refused before X is scaled", {
  X <- matrix(rnorm(80), 20)
  original <- X + 0
  # 1000 files of 20 x 4 (2^31 - 1) doubles: 1.2 PiB.
  control <- list(K = 1000, use_memory_mapping = TRUE, max_dummy_multiplier = 2^31 - 1)
  expect_error(zelk_gvs_create(X, rnorm(20), 0.1, list(lambda_2 = 0.1), control, 1L, FALSE),
               paste("^zelk_gvs_create: the memory-mapped dummy matrices \\(1000 file\\(s\\) of 20 x 8589934588 doubles",
                     "at the dummy cap\\) needs up to 1280000.00 GiB of disk space"))
  expect_identical(X, original)
})

test_that("memory-mapped dummies and a memory-mapped X give the in-memory selection and leave no files", {
  d <- block_design(60, 4, 3, 0.6, seed = 7)
  tmp <- withr::local_tempdir()
  rcpp_set_custom_temp_dir(tmp)
  withr::defer(rcpp_set_custom_temp_dir(""))
  control <- list(K = 4, max_dummy_multiplier = 2, lloop_strategy = "HCONCAT")
  in_memory <- gvs_outcome(run_gvs(d, list(), control))
  mapped_dummies <- run_gvs(d, list(), c(control, use_memory_mapping = TRUE))
  expect_identical(gvs_outcome(mapped_dummies), in_memory)
  expect_length(list.files(tmp, pattern = "^zelk_memmap_"), 0)

  path <- withr::local_tempfile(fileext = ".bin")
  convert_to_memory_mapped_matrix(d$X, path)
  file_matrix <- mmap_matrix_create(path, 60L, 12L, 1L)
  mapped_x <- zelk_gvs_mmap_create(file_matrix, d$y, 0.1, list(lambda_2 = 0.1), control, 3L, FALSE)
  zelk_gvs_select(mapped_x)
  expect_identical(gvs_outcome(mapped_x), in_memory)
  expect_equal(mmap_matrix_to_r_matrix(file_matrix), d$X, tolerance = 1e-12)
})
