# The coordinate-descent elastic, group and Tikhonov nets from R: their own
# routines, their fifth arguments, and their paths against glmnet on the
# equivalent augmented lasso.

net_problem <- function(n = 50L, p = 6L, d = 12L, seed = 1L) {
  set.seed(seed)
  unit <- function(M) {
    M <- scale(M, scale = FALSE)
    sweep(M, 2, sqrt(colSums(M^2)), "/")
  }
  Z <- unit(matrix(rnorm(n * (p + d)), n, p + d))
  y <- drop(Z[, 1:3] %*% c(3, -2, 1.5)) + 0.5 * rnorm(n)
  list(X = Z[, seq_len(p)], D = Z[, p + seq_len(d)], Z = Z, y = y - mean(y), n = n, p = p, d = d)
}

plain <- list(normalize = FALSE, intercept = FALSE, precentered = TRUE, cd_certified_localization = FALSE)

test_that("the routines of one net answer for it and refuse every other class with their own message", {
  pr <- solver_problem(seed = 5L)
  refusals <- c(
    tsolver_tcdienet_get_num_groups = solver_refusal("tsolver_tcdienet_get_num_groups", "a solver of kind tcdienet"),
    tsolver_tcdienet_get_groups = solver_refusal("tsolver_tcdienet_get_groups", "a solver of kind tcdienet"),
    tsolver_tik_get_lambda2 = solver_refusal("tsolver_tik_get_lambda2", "a solver of kind tiknet or tcdtiknet"),
    tsolver_tcdtiknet_is_folded = solver_refusal("tsolver_tcdtiknet_is_folded", "a solver of kind tcdtiknet")
  )
  answers <- list(
    tcdienet = list(tsolver_tcdienet_get_num_groups = 3L, tsolver_tcdienet_get_groups = cd_groups(pr$p)),
    tcdtiknet = list(tsolver_tik_get_lambda2 = 0.5, tsolver_tcdtiknet_is_folded = TRUE),
    tiknet = list(tsolver_tik_get_lambda2 = 0.5)
  )
  for (kind in names(solver_classes)) {
    cls <- solver_classes[[kind]]
    h <- cls$create(fresh(pr$X), fresh(pr$D), pr$y, class_options(cls))
    for (routine in names(refusals)) {
      answer <- answers[[kind]][[routine]]
      if (is.null(answer)) {
        expect_error(get(routine)(h), refusals[[routine]], fixed = TRUE, label = paste(kind, routine))
      } else {
        expect_identical(get(routine)(h), answer, label = paste(kind, routine))
      }
    }
  }
})

test_that("the group net reports the ids of the predictors only, and the nets their strengths", {
  pr <- solver_problem(p = 4L, d = 8L, seed = 6L)
  groups <- c(2L, 1L, 2L, 3L)
  h <- tsolver_tcdienet_create(fresh(pr$X), fresh(pr$D), pr$y, groups, list(lambda2 = 0.3))
  expect_identical(tsolver_tcdienet_get_groups(h), groups)
  expect_identical(tsolver_tcdienet_get_num_groups(h), 3L)
  expect_identical(tsolver_cd_get_lambda2(h), 0.3)
  K <- cd_tikhonov_k(pr$p)
  for (folded in c(FALSE, TRUE)) {
    h <- tsolver_tcdtiknet_create(fresh(pr$X), fresh(pr$D), pr$y, K, list(lambda2 = 0.7, fold_dummies = folded))
    expect_identical(tsolver_tcdtiknet_is_folded(h), folded)
    expect_identical(tsolver_tik_get_lambda2(h), 0.7)
    expect_identical(tsolver_cd_get_lambda2(h), 0.7)
  }
  expect_identical(tsolver_cd_get_lambda2(tsolver_tcdenet_create(fresh(pr$X), fresh(pr$D), pr$y,
                                                                 list(lambda2 = 1.5))), 1.5)
})

test_that("a dense K with exact zeros and the same K as a dgCMatrix give the same path", {
  pr <- net_problem(seed = 7L)
  K <- cd_tikhonov_k(pr$p)
  K[1, 4] <- K[4, 1] <- 0.25
  run <- function(K) {
    h <- tsolver_tcdtiknet_create(fresh(pr$X), fresh(pr$D), pr$y, K, c(plain, list(lambda2 = 0.4)))
    tsolver_execute_step(h, 3L, TRUE)
    list(path = tsolver_get_beta_path(h), lambda = tsolver_cd_get_lambda(h))
  }
  dense <- run(K)
  on <- which(K != 0, arr.ind = TRUE)
  sparse <- Matrix::sparseMatrix(i = on[, 1], j = on[, 2], x = K[on], dims = dim(K))
  expect_s4_class(sparse, "dgCMatrix")
  expect_identical(run(sparse), dense)
  expect_identical(ncol(dense$path), 4L)
})

test_that("groups that are not 1-based and contiguous, and a K of the wrong size, are refused with nothing claimed", {
  pr <- solver_problem(p = 3L, d = 6L, seed = 8L)
  cases <- list(
    list(create = function(X, D) tsolver_tcdienet_create(X, D, pr$y, c(1L, 3L, 3L), list()),
         message = "tsolver_tcdienet_create: groups must use every id from 1 to its largest, 3. Got: no id 2."),
    list(create = function(X, D) tsolver_tcdienet_create(X, D, pr$y, c(0L, 1L, 1L), list()),
         message = "tsolver_tcdienet_create: groups entry 1 is 0; every column of X needs a 1-based group id."),
    list(create = function(X, D) tsolver_tcdienet_create(X, D, pr$y, c(1L, 1L), list()),
         message = "tsolver_tcdienet_create: groups length must equal p = 3. Got: 2."),
    list(create = function(X, D) tsolver_tcdtiknet_create(X, D, pr$y, diag(4), list()),
         message = "tsolver_tcdtiknet_create: K must be p x p, with p = 3 the columns of X. Got: 4 x 4."),
    list(create = function(X, D) tsolver_tcdenet_create(X, D, pr$y, list(lambda2 = -1)),
         message = "tsolver_tcdenet_create: options key \"lambda2\" must be a finite number of at least 0. Got: -1.")
  )
  for (case in cases) {
    X <- fresh(pr$X); D <- fresh(pr$D)
    expect_error(case$create(X, D), case$message, fixed = TRUE)
    expect_identical(X, pr$X)
    expect_identical(D, pr$D)
    expect_no_error(tsolver_tcdlasso_create(X, D, pr$y, list()))
  }
})

# The equivalent lasso of a penalty Q: the rows B with B'B = Q appended to Z
# and zeros to y.
augmentation <- function(Q) {
  e <- eigen(Q, symmetric = TRUE)
  B <- diag(sqrt(pmax(e$values, 0)), nrow(Q)) %*% t(e$vectors)
  stopifnot(max(abs(crossprod(B) - Q)) < 1e-12)
  B
}

test_that("every net's full path agrees with glmnet on the augmented lasso", {
  skip_if_not_installed("glmnet")
  pr <- net_problem(seed = 9L)
  p <- pr$p; d <- pr$d
  groups <- c(1L, 1L, 2L, 3L, 3L, 3L)
  K <- cd_tikhonov_k(p)
  Fold <- do.call(cbind, rep(list(diag(p)), 1 + d / p))
  same <- outer(groups, groups, "==") * 1
  G <- same / rowSums(same)
  lambda2 <- 0.6
  cases <- list(
    enet = list(create = function(X, D, o) tsolver_tcdenet_create(X, D, pr$y, o), options = list(kappa_dummy = 0.5),
                Q = lambda2 * diag(c(rep(1, p), rep(0.5, d)))),
    mean = list(create = function(X, D, o) tsolver_tcdienet_create(X, D, pr$y, groups, o),
                options = list(group_penalty = "MEAN"), Q = lambda2 * t(Fold) %*% G %*% Fold),
    centering = list(create = function(X, D, o) tsolver_tcdienet_create(X, D, pr$y, groups, o),
                     options = list(group_penalty = "CENTERING"),
                     Q = lambda2 * t(Fold) %*% (diag(p) - G) %*% Fold),
    independent = list(create = function(X, D, o) tsolver_tcdtiknet_create(X, D, pr$y, K, o),
                       options = list(kappa_dummy = 0.7),
                       Q = lambda2 * rbind(cbind(K, matrix(0, p, d)), cbind(matrix(0, d, p), diag(0.7, d)))),
    folded = list(create = function(X, D, o) tsolver_tcdtiknet_create(X, D, pr$y, K, o),
                  options = list(fold_dummies = TRUE), Q = lambda2 * t(Fold) %*% K %*% Fold)
  )
  old <- glmnet::glmnet.control()
  glmnet::glmnet.control(fdev = 0, devmax = 1)
  on.exit(glmnet::glmnet.control(fdev = old$fdev, devmax = old$devmax), add = TRUE)
  for (name in names(cases)) {
    case <- cases[[name]]
    h <- case$create(fresh(pr$X), fresh(pr$D), c(plain, list(lambda2 = lambda2), case$options))
    tsolver_execute_step(h, 0L, FALSE)
    # The grid ends early once every column is in (the nets are strongly
    # convex here, so the working set may hold them all).
    levels <- tsolver_cd_get_lambda(h)
    expect_gt(length(levels), 50L)
    B <- augmentation(case$Q)
    rows <- pr$n + nrow(B)
    fit <- glmnet::glmnet(rbind(pr$Z, B), c(pr$y, rep(0, nrow(B))), alpha = 1, lambda = levels / rows,
                          standardize = FALSE, intercept = FALSE, thresh = 1e-14)
    reference <- unname(as.matrix(fit$beta))
    for (s in seq_along(levels)) {
      b <- tsolver_get_beta(h, s)
      expect_identical(b != 0, reference[, s] != 0, label = paste(name, "support at level", s))
      expect_lt(max(abs(b - reference[, s])), 1e-5 * max(1, abs(b)), label = paste(name, "level", s))
    }
  }
})

test_that("under a group coupling of thousands every dummy entry is certified at its exact knot", {
  # The scores there are differences of terms in the hundreds of thousands,
  # so the duality gap stops falling far above what would prove a column
  # that has just entered; the entries must still be proven, not handed to
  # the uncertified localisation.
  grouped <- function(seed, n = 60L, p = 20L, width = 5L) {
    set.seed(seed)
    groups <- rep(seq_len(p / width), each = width)
    unit <- function(M) {
      M <- scale(M, scale = FALSE)
      sweep(M, 2, sqrt(colSums(M^2)), "/")
    }
    X <- unit(sqrt(0.7) * matrix(rnorm(n * p / width), n)[, groups] + sqrt(0.3) * matrix(rnorm(n * p), n, p))
    D <- unit(matrix(rnorm(n * p), n, p))
    y <- drop(X[, groups == 1] %*% rep(1, width) - X[, groups == 2] %*% rep(1, width)) + 2 * rnorm(n)
    list(X = X, D = D, Z = cbind(X, D), y = y - mean(y), groups = groups, p = p)
  }
  lambda2 <- 3000
  for (seed in c(1L, 5L)) {
    pr <- grouped(seed)
    p <- pr$p
    options <- c(plain[c("normalize", "intercept", "precentered")],
                 list(lambda2 = lambda2, group_penalty = "CENTERING", cd_lambda_rel_tol = 1e-6))
    h <- tsolver_tcdienet_create(fresh(pr$X), fresh(pr$D), pr$y, pr$groups, options)
    tsolver_execute_step(h, 3L, TRUE)
    expect_false(tsolver_cd_is_certified_degraded(h))
    levels <- tsolver_cd_get_lambda(h)
    expect_length(levels, 3)
    expect_true(all(tsolver_cd_get_record_gaps(h) >= 0))
    Fold <- cbind(diag(p), diag(p))
    same <- outer(pr$groups, pr$groups, "==") * 1
    Q <- lambda2 * t(Fold) %*% (diag(p) - same / rowSums(same)) %*% Fold
    # The exact solution at the recorded level on the recorded support and
    # signs: the dummy that entered there is zero, the others keep their
    # signs, and every column outside stays below the level.
    before <- numeric(2 * p)
    for (s in seq_along(levels)) {
      b <- tsolver_get_beta(h, s)
      S <- which(b != 0)
      exact <- numeric(2 * p)
      exact[S] <- solve(crossprod(pr$Z[, S]) + Q[S, S], drop(crossprod(pr$Z[, S], pr$y)) - levels[s] * sign(b[S]))
      entering <- setdiff(S[S > p], which(before != 0))
      expect_length(entering, 1)
      expect_lt(abs(exact[entering]), 1e-9 * max(abs(exact)), label = paste("seed", seed, "step", s))
      kept <- setdiff(S, entering)
      expect_identical(sign(exact[kept]), sign(b[kept]))
      score <- drop(crossprod(pr$Z, pr$y - pr$Z %*% exact) - Q %*% exact)
      expect_lt(max(abs(score[-S])), levels[s])
      before <- b
    }
  }
})

test_that("a group-centring net of thousands records every level of the full grid, each a solution", {
  # Wider than tall, the supports outgrow the rows and the coupling turns
  # whole groups at once: a Newton step cut where one coefficient reaches zero
  # was undone by the sweeps that followed, cut again, and the solve spent its
  # budget, ending the path after about half the grid. On the last two
  # designs the support also meets directions that neither the rows nor the
  # penalty see, or barely: there the factorised step pointed nowhere useful,
  # or rose after its first faces and moved the coefficients by rounding
  # alone, and the path ended two thirds of the way down.
  width <- 5L; lambda2 <- 3000
  unit <- function(M) {
    M <- scale(M, scale = FALSE)
    sweep(M, 2, sqrt(colSums(M^2)), "/")
  }
  designs <- list(c(n = 40, p = 100, seed = 1), c(n = 40, p = 100, seed = 2), c(n = 60, p = 200, seed = 4),
                  c(n = 50, p = 150, seed = 1))
  for (design in designs) {
    n <- design[["n"]]; p <- design[["p"]]
    groups <- rep(seq_len(p / width), each = width)
    Fold <- cbind(diag(p), diag(p))
    same <- outer(groups, groups, "==") * 1
    Q <- lambda2 * t(Fold) %*% (diag(p) - same / rowSums(same)) %*% Fold
    set.seed(design[["seed"]])
    X <- unit(sqrt(0.7) * matrix(rnorm(n * p / width), n)[, groups] + sqrt(0.3) * matrix(rnorm(n * p), n, p))
    D <- unit(matrix(rnorm(n * p), n, p))
    y <- drop(X[, groups == 1] %*% rep(1, width) - X[, groups == 2] %*% rep(1, width)) + 2 * rnorm(n)
    y <- y - mean(y)
    Z <- cbind(X, D)
    h <- tsolver_tcdienet_create(fresh(X), fresh(D), y, groups,
                                 c(plain, list(lambda2 = lambda2, group_penalty = "CENTERING")))
    tsolver_execute_step(h, 0L, FALSE)
    levels <- tsolver_cd_get_lambda(h)
    label <- paste(names(design), design, collapse = " ")
    expect_length(levels, 100L)
    # The KKT conditions of each recorded point, from the dense penalty.
    for (s in seq_along(levels)) {
      b <- tsolver_get_beta(h, s)
      score <- drop(crossprod(Z, y - Z %*% b) - Q %*% b)
      on <- b != 0
      violation <- max(c(abs(score[on] - levels[s] * sign(b[on])), abs(score[!on]) - levels[s]))
      expect_lt(violation, 1e-7 * levels[s], label = paste(label, "level", s))
    }
  }
})

test_that("a grouped path whose support outgrows the rows under a coupling of thousands is certified to its end", {
  # The grouped design on which the Tikhonov selector's probes at
  # lambda_2 = 3000 fell back, scaled down: groups of five sharing a factor
  # (within-group correlation 0.7), three active groups, signal-to-noise
  # ratio 1. Deep in the path the support holds more columns than rows and
  # (Q beta)_j of thousands, while a dummy that has just entered is orders of
  # magnitude below the other coefficients; its sign must still be proven.
  grouped <- function(seed, n = 60L, p = 300L, width = 5L) {
    set.seed(seed)
    groups <- rep(seq_len(p / width), each = width)
    factors <- matrix(rnorm(n * p / width), n)
    X <- sqrt(0.7) * factors[, groups] + sqrt(0.3) * matrix(rnorm(n * p), n, p)
    active <- sort(sample(p / width, 3))
    truth <- numeric(p)
    truth[groups %in% active] <- rep(sample(c(-1, 1), 3, TRUE), each = width)
    mu <- drop(X %*% truth)
    y <- mu + rnorm(n, sd = sd(mu))
    unit <- function(M) {
      M <- scale(M, scale = FALSE)
      sweep(M, 2, sqrt(colSums(M^2)), "/")
    }
    X <- unit(X)
    D <- unit(matrix(rnorm(n * p), n, p))
    list(X = X, D = D, Z = cbind(X, D), y = y - mean(y), groups = groups, p = p)
  }
  lambda2 <- 3000
  # The dummies each path runs to: the first ends on a support of about 90
  # columns, the second of about 190.
  for (case in list(c(seed = 3L, dummies = 40L), c(seed = 4L, dummies = 80L))) {
    pr <- grouped(case[["seed"]])
    p <- pr$p
    options <- c(plain[c("normalize", "intercept", "precentered")],
                 list(lambda2 = lambda2, group_penalty = "CENTERING"))
    h <- tsolver_tcdienet_create(fresh(pr$X), fresh(pr$D), pr$y, pr$groups, options)
    tsolver_execute_step(h, case[["dummies"]], TRUE)
    label <- paste("seed", case[["seed"]])
    expect_false(tsolver_cd_is_certified_degraded(h), label = label)
    levels <- tsolver_cd_get_lambda(h)
    expect_gt(length(levels), 0.8 * case[["dummies"]])
    expect_length(tsolver_cd_get_record_gaps(h), length(levels))
    expect_true(all(tsolver_cd_get_record_gaps(h) >= 0), label = label)
    expect_true(all(tsolver_cd_get_record_kkt_violations(h) >= 0), label = label)

    # Each step holds the solution at a level just below its knot: the exact
    # solution there on the step's support and signs (a dense solve) keeps
    # those signs, and every other column's score stays below the level.
    Fold <- cbind(diag(p), diag(p))
    same <- outer(pr$groups, pr$groups, "==") * 1
    Q <- lambda2 * t(Fold) %*% (diag(p) - same / rowSums(same)) %*% Fold
    for (s in seq_along(levels)) {
      b <- tsolver_get_beta(h, s)
      S <- which(b != 0)
      Z <- pr$Z
      level <- mean(abs(drop(crossprod(Z[, S], pr$y - Z %*% b) - Q[S, ] %*% b)))
      expect_lt(level, levels[s])
      exact <- numeric(2 * p)
      exact[S] <- solve(crossprod(Z[, S]) + Q[S, S], drop(crossprod(Z[, S], pr$y)) - level * sign(b[S]))
      expect_identical(sign(exact[S]), sign(b[S]), label = paste(label, "step", s))
      score <- drop(crossprod(Z, pr$y - Z %*% exact) - Q %*% exact)
      expect_lt(max(abs(score[-S])), level, label = paste(label, "step", s))
    }
  }
})

test_that("a core selection runs the coordinate-descent elastic net", {
  set.seed(13)
  n <- 60L; p <- 30L
  X <- matrix(rnorm(n * p), n, p)
  y <- drop(X[, c(3, 8, 12)] %*% c(3, -3, 3)) + rnorm(n)
  h <- zelk_selector_create(X, y, 0.1, list(K = 6L, solver = "TCDENET", lambda2 = 0.1,
                                            cd_certified_localization = FALSE), 5L, FALSE)
  zelk_selector_select(h)
  expect_true(all(c(3, 8, 12) %in% zelk_selector_get_selected_indices(h)))
})

test_that("a state file of one coordinate-descent class is refused by every other by its kind", {
  expect_foreign_states_refused(solver_families$cd, solver_families$cd, kind_refusal)
})

# The exact path of 1/2 |y - Z b|^2 + 1/2 b'Qb + l |b|_1 on one support S with
# signs s, from a dense solve of H = Z'Z + Q: b_S(l) = a - l w, and the scores
# z0 + l z1 of every column. NULL where H_SS is numerically singular.
exact_piece <- function(H, g, S, s) {
  R <- tryCatch(chol(H[S, S, drop = FALSE]), error = function(e) NULL)
  if (is.null(R) || min(diag(R))^2 <= 1e-12 * max(diag(H)[S])) return(NULL)
  a <- backsolve(R, forwardsolve(t(R), g[S]))
  w <- backsolve(R, forwardsolve(t(R), s))
  list(S = S, s = s, a = a, w = w, z0 = g - drop(H[, S, drop = FALSE] %*% a),
       z1 = drop(H[, S, drop = FALSE] %*% w))
}

# The first knot of a piece above the level `from` (up) or below it (a
# coefficient reaching 0, or another column's score reaching the level),
# with the support and signs beyond it; knots within `ties` of it, relative
# to the level, count as one.
next_knot <- function(piece, from, up = TRUE, ties = 1e-12) {
  beyond <- if (up) function(l, than) l > than else function(l, than) l < than
  P <- length(piece$z0)
  at <- rep(if (up) Inf else 0, P); sign_in <- integer(P)
  leaves <- piece$a / piece$w
  on <- is.finite(leaves) & beyond(leaves, from)
  at[piece$S[on]] <- leaves[on]
  out <- setdiff(seq_len(P), piece$S)
  for (sigma in c(-1, 1)) {
    enters <- piece$z0[out] / (sigma - piece$z1[out])
    on <- is.finite(enters) & beyond(enters, from) & beyond(at[out], enters)
    at[out[on]] <- enters[on]; sign_in[out[on]] <- sigma
  }
  knot <- if (up) min(at) else max(at)
  tied <- if (up) at <= knot * (1 + ties) else at > 0 & at >= knot * (1 - ties)
  S <- piece$S; s <- piece$s
  for (j in which(tied)) {
    if (j %in% S) { s <- s[S != j]; S <- S[S != j] } else { S <- c(S, j); s <- c(s, sign_in[j]) }
  }
  list(knot = knot, S = S[order(S)], s = s[order(S)])
}

# The knots at which the count of active dummies on the exact path reaches a
# new high, walked down from lambda_max knot by knot, each with that count,
# until the count reaches T, and then on to tau below that knot, where a
# step may merge further knots. Knots within 1e-8 of each other, relative to
# the level, are one: a column that has just entered has its own zero at its
# knot, which rounding moves by more than 1e-10 where two columns are nearly
# parallel. The walk ends below 1e-8 lambda_max: a support that spans the
# rows fits y exactly at level 0, and the knots it shows below are rounding
# about that fit.
dummy_highs <- function(Z, y, Q, p, T, tau = 1e-3) {
  H <- crossprod(Z) + Q
  g <- drop(crossprod(Z, y))
  level <- max(abs(g))
  end <- 1e-8 * level
  S <- which(abs(g) >= (1 - 1e-12) * level); s <- sign(g[S])
  highs <- data.frame(knot = numeric(0), dummies = numeric(0))
  repeat {
    count <- sum(S > p)
    if (count > max(0, highs$dummies)) highs[nrow(highs) + 1, ] <- list(level, count)
    if (count >= T) end <- max(end, (1 - tau) * level)
    piece <- exact_piece(H, g, S, s)
    if (is.null(piece)) return(highs)
    step <- next_knot(piece, level * (1 - 1e-8), up = FALSE, ties = 1e-8)
    if (!(step$knot > end)) return(highs)
    level <- step$knot; S <- step$S; s <- step$s
  }
}

# Where a step's coefficients b (over the columns of Z, dummies from column
# p + 1) lie on the exact path: `level`, the level they solve on their own
# piece, and `own_kkt`, the largest violation of the optimality conditions
# there; `below`, the first knot above that level; `kkt`, the largest
# violation at 1e-8 below `below`; `entry`, the knot at which the dummy
# count, followed up the path from there, falls back to `before`. Violations
# are relative to the level. NA where a piece on the way is singular.
on_exact_path <- function(Z, y, Q, p, b, before) {
  H <- crossprod(Z) + Q
  g <- drop(crossprod(Z, y))
  S <- which(b != 0)
  score <- g - drop(H %*% b)
  violation <- function(l) max(c(abs(score[S] - l * sign(b[S])), abs(score[-S]) - l)) / l
  piece <- exact_piece(H, g, S, sign(b[S]))
  if (is.null(piece)) return(list(level = NA, own_kkt = NA, below = NA, entry = NA, kkt = NA))
  level <- sum(piece$w * (piece$a - b[S])) / sum(piece$w^2)
  step <- next_knot(piece, level)
  below <- step$knot
  path <- list(level = level, own_kkt = violation(level), below = below, entry = NA,
               kkt = violation((1 - 1e-8) * below))
  while (sum(step$S > p) > before && is.finite(step$knot)) {
    piece <- exact_piece(H, g, step$S, step$s)
    if (is.null(piece)) return(path)
    step <- next_knot(piece, step$knot * (1 + 1e-10))
  }
  path$entry <- step$knot
  path
}

# Each knot at which the exact path's count of dummies reaches a new high
# (highs, from dummy_highs), up to the one that brings it to T, belongs to
# the last step recorded at or above it, either at that knot or merged
# within tau below the step's; a step not at a knot of the exact path says
# so (proving). The count of a step is that of a new high it holds (the
# highs beyond T only where the last step merged them).
expect_steps_at_new_highs <- function(h, T, knots, proving, highs, p, label, tau) {
  owner <- vapply(highs$knot, function(k) sum(knots >= k * (1 - 1e-9)), 0)
  counts <- vapply(seq_along(knots), function(s) sum(tsolver_get_beta(h, s)[-seq_len(p)] != 0), 0)
  required <- seq_len(nrow(highs)) <= min(which(highs$dummies >= T), nrow(highs))
  held <- !required | (owner > 0 & highs$knot >= (1 - tau) * knots[pmax(owner, 1)] * (1 - 1e-9))
  at_high <- vapply(knots, function(k) any(abs(highs$knot - k) <= 1e-9 * k), TRUE)
  has_count <- vapply(seq_along(knots), function(s) counts[s] %in% highs$dummies[owner == s], TRUE)
  if (all(held) && all(at_high | proving) && all(has_count)) return(succeed())
  steps <- if (length(knots) == 0) "no step" else {
    paste0("steps at ", toString(format(knots, digits = 10)), " with ", toString(counts), " dummies")
  }
  fail(paste0(label, ": ", steps, "; the exact path's dummy count reaches a new high at ",
              toString(format(highs$knot, digits = 10)), " (", toString(highs$dummies), ")"))
}

# The certified steps of a solver stepped to T dummies against the exact path
# of its net (Z its design, Q its penalty; the solver's coefficients times
# scales are those over Z): there is a step for every knot at which the
# count of dummies reaches a new high, with that count, and each step is
# recorded at the knot at which its dummies enter, with the exact solution
# 1e-8 below it or below a knot it merged within tau below it, or says that
# it holds its proving point's coefficients, which then solve a level below
# the knot. walk = FALSE leaves out the new highs, where the exact path
# crosses too many knots on the way down to walk it in a test.
expect_steps_at_their_entries <- function(h, T, Z, y, Q, p, label, scales = 1, tau = 1e-3, walk = TRUE) {
  tsolver_execute_step(h, T, TRUE)
  expect_false(tsolver_cd_is_certified_degraded(h), label = label)
  knots <- tsolver_cd_get_lambda(h)
  proving <- tsolver_cd_get_record_proving_point(h)
  if (walk) expect_steps_at_new_highs(h, T, knots, proving, dummy_highs(Z, y, Q, p, T, tau), p, label, tau)
  before <- 0
  for (s in seq_along(knots)) {
    b <- tsolver_get_beta(h, s) * scales
    step <- paste0(label, ", step ", s, " at ", format(knots[s], digits = 10))
    path <- on_exact_path(Z, y, Q, p, b, before)
    if (proving[s]) {
      expect_lt(path$own_kkt, 1e-8, label = step)
      expect_lt(path$level, knots[s], label = step)
    } else {
      expect_lt(path$kkt, 1e-8, label = step)
      expect_lte(path$below, knots[s] * (1 + 1e-9), label = step)
      expect_gte(path$below, knots[s] * (1 - tau) * (1 - 1e-9), label = step)
      expect_lt(abs(path$entry - knots[s]), 1e-9 * knots[s], label = step)
    }
    before <- sum(b[-seq_len(p)] != 0)
  }
}

test_that("every certified step of every net holds the solution just below the knot where its dummies enter", {
  # A step is recorded once a bracket of two certified points closes around
  # a dummy entry: the first knot below the upper point and the first above
  # the lower one lie within the resolution. On a few rows hundreds of
  # columns enter between two dummies and several knots can lie in such a
  # bracket: the step was recorded at the first of them (a real column's),
  # with the coefficients just below the lower point's knot, up to twice the
  # resolution further down.
  unit <- function(M) {
    M <- scale(M, scale = FALSE)
    sweep(M, 2, sqrt(colSums(M^2)), "/")
  }
  tridiagonal <- function(p) {
    K <- diag(0.1, p)
    for (i in seq_len(p - 1L)) K[c(i, i + 1L), c(i, i + 1L)] <- K[c(i, i + 1L), c(i, i + 1L)] + c(1, -1, -1, 1)
    K
  }
  certified <- plain[c("normalize", "intercept", "precentered")]
  lambda2 <- 0.5
  for (design in list(c(n = 3, p = 30), c(n = 3, p = 300), c(n = 6, p = 300), c(n = 9, p = 300))) {
    n <- design[["n"]]; p <- design[["p"]]
    # Every net over one layer of dummies, with its dense penalty.
    K <- tridiagonal(p)
    groups <- (seq_len(p) - 1L) %/% 3L + 1L
    fold <- rep(seq_len(p), 2)
    same <- outer(groups, groups, "==") * 1
    nets <- list(
      lasso = list(create = function(X, D, y) tsolver_tcdlasso_create(X, D, y, certified), Q = matrix(0, 2 * p, 2 * p)),
      enet = list(create = function(X, D, y) tsolver_tcdenet_create(X, D, y, c(certified, list(lambda2 = lambda2))),
                  Q = diag(lambda2, 2 * p)),
      ienet = list(create = function(X, D, y) {
        tsolver_tcdienet_create(X, D, y, groups, c(certified, list(lambda2 = lambda2, group_penalty = "CENTERING")))
      }, Q = lambda2 * (diag(p) - same / rowSums(same))[fold, fold]),
      tiknet = list(create = function(X, D, y) tsolver_tcdtiknet_create(X, D, y, K, c(certified, list(lambda2 = lambda2))),
                    Q = lambda2 * rbind(cbind(K, matrix(0, p, p)), cbind(matrix(0, p, p), diag(p)))),
      folded = list(create = function(X, D, y) {
        tsolver_tcdtiknet_create(X, D, y, K, c(certified, list(lambda2 = lambda2, fold_dummies = TRUE)))
      }, Q = lambda2 * K[fold, fold])
    )
    for (seed in 1:3) {
      set.seed(seed)
      X <- unit(matrix(rnorm(n * p), n)); D <- unit(matrix(rnorm(n * p), n))
      y <- drop(X[, 1:3] %*% c(2, -2, 1.5)) + rnorm(n)
      y <- y - mean(y)
      for (name in names(nets)) {
        expect_steps_at_their_entries(nets[[name]]$create(fresh(X), fresh(D), y), 3L, cbind(X, D), y, nets[[name]]$Q, p,
                                      sprintf("%s, n %d, p %d, seed %d", name, n, p, seed))
      }
    }
  }

  # The design of the report: the Tikhonov net of first differences on nine
  # rows, centred and scaled by the solver, whose second step was recorded at
  # a real column's knot 0.18 % above the one where its dummy entered.
  set.seed(203); n <- 9; p <- 1000; X <- matrix(rnorm(n * p), n); b <- numeric(p)
  idx <- unique(round(seq(1, p, length.out = 5))); b[idx] <- 2 * sample(c(-1, 1), length(idx), TRUE)
  y <- drop(X %*% b) + rnorm(n); D <- matrix(rnorm(n * 4), n)
  K <- zelk_tikhonov_gamma_to_k(diff(diag(p)))
  h <- tsolver_tcdtiknet_create(fresh(X), fresh(D), y, K, list(lambda2 = 1, tie_seed = 1))
  Zc <- scale(cbind(X, D), scale = FALSE)
  scales <- sqrt(colSums(Zc^2))
  Q <- matrix(0, p + 4, p + 4)
  Q[1:p, 1:p] <- as.matrix(K)
  Q[p + 1:4, p + 1:4] <- diag(4)
  # Its exact path crosses some 700 knots before its second dummy enters.
  expect_steps_at_their_entries(h, 2L, sweep(Zc, 2, scales, "/"), y - mean(y), Q, p, "first differences, n 9, p 1000",
                                scales = scales, walk = FALSE)
})

test_that("a step is recorded at every new high of the dummy count where the support fills", {
  # The knot at which a dummy brings the support to n - 1 columns on centred
  # rows (to n on rows that are not, where the fit is then exact) lies above
  # probes and splits that fill the working set, so a path that ends at a
  # full working set misses it; and a full support can lose a column further
  # down, where another dummy fills it again.
  unit <- function(M) {
    M <- scale(M, scale = FALSE)
    sweep(M, 2, sqrt(colSums(M^2)), "/")
  }
  # The reports' two designs, centred and scaled by the solver.
  for (seed in c(2, 22)) {
    set.seed(seed); n <- sample(c(4, 6, 10, 20), 1); p <- sample(c(50, 200, 400), 1)
    X <- matrix(rnorm(n * p), n, p); D <- matrix(rnorm(n * p), n, p); y <- drop(X[, 1:3] %*% c(2, -2, 1)) + rnorm(n)
    Zc <- scale(cbind(X, D), scale = FALSE)
    scales <- sqrt(colSums(Zc^2))
    expect_steps_at_their_entries(tsolver_tcdlasso_create(fresh(X), fresh(D), y, list(tie_seed = 1L)), 3L,
                                  sweep(Zc, 2, scales, "/"), y - mean(y), 0, p, sprintf("report, seed %d", seed),
                                  scales = scales)
  }
  # Designs whose supports fill with a dummy, for every class without its
  # quadratic penalty, which makes it the lasso: on centred rows (n - 1
  # columns), on rows as they are (n columns, an exact fit) and on rows the
  # solver centres and scales. On the last, the driver went on below the
  # full support of an exact fit, took the rounding about that fit for a
  # knot and, unable to prove a point there, handed the path to the legacy
  # localisation with a warning.
  nets <- list(
    lasso = function(X, D, y, o) tsolver_tcdlasso_create(X, D, y, o),
    enet = function(X, D, y, o) tsolver_tcdenet_create(X, D, y, o),
    ienet = function(X, D, y, o) tsolver_tcdienet_create(X, D, y, cd_groups(ncol(X)), c(o, list(group_penalty = "CENTERING"))),
    tiknet = function(X, D, y, o) tsolver_tcdtiknet_create(X, D, y, cd_tikhonov_k(ncol(X)), c(o, list(fold_dummies = TRUE)))
  )
  designs <- data.frame(n = c(4, 8, 10, 8, 5, 5), p = c(100, 20, 400, 20, 400, 20), seed = c(3, 4, 2, 2, 4, 3),
                        rows = c("centred", "centred", "centred", "as they are", "as they are", "scaled"))
  for (i in seq_len(nrow(designs))) {
    n <- designs$n[i]; p <- designs$p[i]; rows <- designs$rows[i]
    set.seed(100 * n + designs$seed[i])
    X <- matrix(rnorm(n * p), n); D <- matrix(rnorm(n * p), n)
    if (rows == "centred") { X <- unit(X); D <- unit(D) }
    y <- drop(X[, 1:3] %*% c(2, -2, 1.5)) + rnorm(n)
    options <- list(lambda2 = 0)
    Z <- cbind(X, D); scales <- 1
    if (rows == "scaled") {
      Z <- scale(Z, scale = FALSE)
      scales <- sqrt(colSums(Z^2))
      Z <- sweep(Z, 2, scales, "/")
    } else {
      options <- c(options, list(normalize = FALSE, intercept = FALSE, precentered = rows == "centred"))
    }
    if (rows != "as they are") y <- y - mean(y)
    for (name in names(nets)) {
      expect_steps_at_their_entries(nets[[name]](fresh(X), fresh(D), y, options), 3L, Z, y, 0, p,
                                    sprintf("%s, n %d, p %d, seed %d, rows %s", name, n, p, designs$seed[i], rows),
                                    scales = scales)
    }
  }
})
