# The group-ridge and Tikhonov nets from R: their fifth argument in and out,
# the routines of their families and the refusals of every other class, the
# augmented net's coefficients in the caller's units, and bad arguments.

test_that("group ids go in 1-based and come back the same; K comes back as the dgCMatrix it was", {
  pr <- solver_problem(p = 6L, d = 12L)
  groups <- c(1L, 1L, 2L, 3L, 3L, 3L)
  tienet <- tsolver_tienet_create(fresh(pr$X), fresh(pr$D), pr$y, groups, list(lambda2 = 0.7))
  aug <- tsolver_tienet_aug_create(pr$X, pr$D, pr$y, groups, list(lambda2 = 0.3))
  expect_identical(tsolver_tienet_get_groups(tienet), groups)
  expect_identical(tsolver_tienet_get_num_groups(tienet), 3L)
  expect_identical(tsolver_tienet_get_lambda2(tienet), 0.7)
  expect_identical(tsolver_tienet_aug_get_groups(aug), groups)
  expect_identical(tsolver_tienet_aug_get_num_groups(aug), 3L)
  expect_identical(tsolver_tienet_aug_get_lambda2(aug), 0.3)

  entries <- Matrix::summary(test_tikhonov_k(6L))
  # with an explicit zero at (1, 6) and (6, 1), which the dgCMatrix keeps
  sparse <- Matrix::sparseMatrix(i = c(entries$i, 1, 6), j = c(entries$j, 6, 1), x = c(entries$x, 0, 0),
                                 dims = c(6, 6))
  for (K in list(sparse, as.matrix(sparse))) {
    h <- tsolver_tiknet_create(fresh(pr$X), fresh(pr$D), pr$y, K, list(lambda2 = 2))
    back <- tsolver_tik_get_tikhonov_k(h)
    expect_s4_class(back, "dgCMatrix")
    expect_identical(as.matrix(back), as.matrix(sparse))
    expect_identical(length(back@x), length(K[K != 0]) + if (is.matrix(K)) 0L else 2L)
    expect_identical(tsolver_tik_get_lambda2(h), 2)
  }
})

test_that("the family routines answer for their classes and refuse every other one with its text", {
  pr <- solver_problem(seed = 4L)
  routines <- list(
    list(f = tsolver_tienet_get_lambda2, kinds = "tienet",
         text = solver_refusal("tsolver_tienet_get_lambda2", "a solver of kind tienet")),
    list(f = tsolver_tienet_get_num_groups, kinds = "tienet",
         text = solver_refusal("tsolver_tienet_get_num_groups", "a solver of kind tienet")),
    list(f = tsolver_tienet_get_groups, kinds = "tienet",
         text = solver_refusal("tsolver_tienet_get_groups", "a solver of kind tienet")),
    list(f = tsolver_tienet_aug_get_lambda2, kinds = "tienet_aug",
         text = solver_refusal("tsolver_tienet_aug_get_lambda2", "a solver of kind tienet_aug")),
    list(f = tsolver_tienet_aug_get_num_groups, kinds = "tienet_aug",
         text = solver_refusal("tsolver_tienet_aug_get_num_groups", "a solver of kind tienet_aug")),
    list(f = tsolver_tienet_aug_get_groups, kinds = "tienet_aug",
         text = solver_refusal("tsolver_tienet_aug_get_groups", "a solver of kind tienet_aug")),
    list(f = tsolver_tik_get_lambda2, kinds = c("tiknet", "tcdtiknet"),
         text = solver_refusal("tsolver_tik_get_lambda2", "a solver of kind tiknet or tcdtiknet")),
    list(f = tsolver_tik_get_tikhonov_k, kinds = "tiknet", text = solver_refusal("tsolver_tik_get_tikhonov_k", "a solver of kind tiknet")),
    list(f = tsolver_get_lambda, kinds = c("lars", "tlasso", "tstepwise", "tstagewise", "tenet", "tienet", "tiknet"),
         text = solver_refusal("tsolver_get_lambda", "lars")),
    list(f = tsolver_lars_get_kahan_refresh_interval,
         kinds = c("lars", "tlasso", "tstepwise", "tstagewise", "tenet", "tienet", "tiknet"),
         text = solver_refusal("tsolver_lars_get_kahan_refresh_interval", "lars")),
    list(f = tsolver_get_num_removals, kinds = c("tlasso", "tstagewise", "tenet"),
         text = solver_refusal("tsolver_get_num_removals", "removals")),
    list(f = tsolver_get_cycling_ratio, kinds = c("tlasso", "tstagewise", "tenet"),
         text = solver_refusal("tsolver_get_cycling_ratio", "removals"))
  )
  for (kind in names(solver_classes)) {
    cls <- solver_classes[[kind]]
    h <- cls$create(fresh(pr$X), fresh(pr$D), pr$y, class_options(cls))
    tsolver_execute_step(h, 2L, TRUE)
    for (r in routines) {
      if (kind %in% r$kinds) {
        expect_no_error(r$f(h))
      } else {
        expect_error(r$f(h), r$text, fixed = TRUE, label = paste(kind, r$text))
      }
    }
  }
  tiknet <- solver_classes$tiknet$create(fresh(pr$X), fresh(pr$D), pr$y, list(lambda2 = 0.5))
  tsolver_execute_step(tiknet, 3L, TRUE)  # one level per step, as for the lasso
  expect_length(tsolver_get_lambda(tiknet), tsolver_get_num_steps(tiknet))
  tsolver_lars_set_kahan_refresh_interval(tiknet, 7L)
  expect_identical(tsolver_lars_get_kahan_refresh_interval(tiknet), 7L)
})

test_that("the augmented group net reports the native net's coefficients and intercept, also after a load", {
  pr <- solver_problem(n = 60L, p = 4L, d = 8L, seed = 6L)
  groups <- c(1L, 2L, 2L, 1L)
  for (normalize in c(TRUE, FALSE)) {
    options <- list(lambda2 = 0.8, normalize = normalize, intercept = TRUE, tol = 1e-12)
    native <- tsolver_tienet_create(fresh(pr$X), fresh(pr$D), pr$y, groups, options)
    X0 <- fresh(pr$X)
    aug <- tsolver_tienet_aug_create(pr$X, pr$D, pr$y, groups, options)
    for (h in list(native, aug)) tsolver_execute_step(h, 4L, TRUE)
    expect_identical(tsolver_get_actions(aug), tsolver_get_actions(native))
    expect_equal(tsolver_get_beta_path(aug), tsolver_get_beta_path(native), tolerance = 1e-10)
    for (s in 0:tsolver_get_num_steps(native)) {
      expect_equal(tsolver_get_intercept(aug, s), tsolver_get_intercept(native, s), tolerance = 1e-10)
    }
    expect_identical(pr$X, X0)

    # A load takes the statistics from the handle's own X, D and y.
    file <- withr::local_tempfile(fileext = ".bin")
    tsolver_save(aug, file)
    loaded <- tsolver_tienet_aug_create(fresh(pr$X), fresh(pr$D), pr$y, groups, options)
    tsolver_load(loaded, file)
    expect_identical(tsolver_get_beta_path(loaded), tsolver_get_beta_path(aug))
    expect_identical(tsolver_get_intercept(loaded, -1L), tsolver_get_intercept(aug, -1L))

    # It works on copies: a restore takes nothing away from it.
    tsolver_restore(aug)
    tsolver_execute_step(aug, 5L, TRUE)
    expect_length(tsolver_get_active_dummy_indices(aug), 5L)
  }
  tie <- "The exchangeable-tie settings were stored but have no effect: the inner solver breaks this solver's ties without the exchangeable rule."
  printed <- capture.output(tsolver_set_exchangeable_tie(aug, 0.5, 0.3), type = "message")
  expect_identical(printed, paste("[TIENETAug] [WARNING]", tie))
  expect_identical(tsolver_get_warnings(aug), tie)
})

test_that("bad group vectors and Tikhonov matrices are refused with their texts, nothing claimed", {
  pr <- solver_problem(p = 3L, d = 6L)
  cases <- list(
    list(create = tsolver_tienet_create, arg = c(1L, NA, 2L),
         text = "tsolver_tienet_create: groups entry 2 is NA; every column of X needs a 1-based group id."),
    list(create = tsolver_tienet_create, arg = c(1L, 3L, 3L),
         text = "tsolver_tienet_create: groups must use every id from 1 to its largest, 3. Got: no id 2."),
    list(create = tsolver_tienet_aug_create, arg = c(0L, 1L, 1L),
         text = "tsolver_tienet_aug_create: groups entry 1 is 0; every column of X needs a 1-based group id."),
    list(create = tsolver_tienet_aug_create, arg = c(1L, 2L),
         text = "tsolver_tienet_aug_create: groups length must equal p = 3. Got: 2."),
    list(create = tsolver_tiknet_create, arg = matrix(1, 3, 4),
         text = "tsolver_tiknet_create: K must be p x p, with p = 3 the columns of X. Got: 3 x 4."),
    list(create = tsolver_tiknet_create, arg = diag(c(1, -1, 1)), text = "Tikhonov matrix is not positive semi-definite"),
    # A stored entry that is not finite, dense or sparse, as R indexes it.
    list(create = tsolver_tiknet_create, arg = replace(diag(3), 8, NA),
         text = "tsolver_tiknet_create: K[2, 3] is NA; K must hold finite numbers only."),
    list(create = tsolver_tcdtiknet_create,
         arg = Matrix::sparseMatrix(i = c(1, 2, 3, 3), j = c(1, 2, 1, 3), x = c(1, 1, Inf, 1), dims = c(3, 3)),
         text = "tsolver_tcdtiknet_create: K[3, 1] is Inf; K must hold finite numbers only."),
    # Dummies come in layers of p columns: the refusal speaks of the arguments.
    list(create = tsolver_tienet_create, arg = c(1L, 1L, 2L), D = pr$D[, 1:4],
         text = paste("D must have a multiple of ncol(X) columns (one group-aligned dummy layer per p",
                      "columns). Got: ncol(D) = 4, ncol(X) = 3.")),
    list(create = tsolver_tcdtiknet_create, arg = diag(3), D = pr$D[, 1:5], options = list(fold_dummies = TRUE),
         text = paste("D must have a multiple of ncol(X) columns (fold_dummies folds each dummy k",
                      "onto predictor k mod p). Got: ncol(D) = 5, ncol(X) = 3."))
  )
  for (case in cases) {
    X0 <- fresh(pr$X)
    D <- if (is.null(case$D)) pr$D else case$D
    options <- c(list(lambda2 = 0.5), case$options)
    expect_error(case$create(pr$X, D, pr$y, case$arg, options), case$text, fixed = TRUE)
    expect_identical(pr$X, X0)
  }
  # Nothing was claimed: a solver that preprocesses X in place is built on it.
  expect_no_error(tsolver_tienet_create(pr$X, pr$D, pr$y, c(1L, 1L, 2L), list(lambda2 = 0.5)))
})
