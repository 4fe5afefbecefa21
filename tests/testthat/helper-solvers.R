# Shared by the test-solver-*.R files.

# The fifth argument of the group and Tikhonov classes in the shared tests,
# made for the columns of X (an R matrix or a memory-mapped one): groups of two
# neighbouring predictors, and the Laplacian of the path over the predictors
# plus 0.1 I as a "dgCMatrix".
test_groups <- function(p) as.integer((seq_len(p) - 1L) %/% 2L + 1L)
test_tikhonov_k <- function(p) {
  K <- diag(0.1, p)
  for (i in seq_len(p - 1L)) K[c(i, i + 1L), c(i, i + 1L)] <- K[c(i, i + 1L), c(i, i + 1L)] + c(1, -1, -1, 1)
  methods::as(methods::as(K, "CsparseMatrix"), "generalMatrix")
}
with_fifth <- function(creator, make) {
  function(X, D, y, options) creator(X, D, y, make(if (is.matrix(X)) ncol(X) else mmap_matrix_cols(X)), options)
}

# Every solver class R can create so far: its creators, its type label, its
# family (whose routines read its lambda path), and where the class needs them
# its own options (class_options) and what its
# path means for the caller's data (penalty: absent for the ridge, whose
# lambda2 shrinks the fit by 1 / (1 + lambda2), "group" or "tikhonov" for the
# penalties that do not; copies = TRUE: the class works on copies of X and D
# and its RSS also counts the penalty rows of its augmented response;
# rebuilds_on_save = TRUE: saving or loading makes the next step rebuild the
# class's working state from the coefficients, so a saved or loaded solver
# continues like an uninterrupted one only up to rounding).
# A class added later adds its row here and is then run through every test
# that loops over this table.
solver_classes <- list(
  lars = list(create = tsolver_lars_create, mmap_create = tsolver_lars_mmap_create, label = "KAVRA",
              family = "lars"),
  tlasso = list(create = tsolver_tlasso_create, mmap_create = tsolver_tlasso_mmap_create, label = "TLASSO",
                family = "lars"),
  tstepwise = list(create = tsolver_tstepwise_create, mmap_create = tsolver_tstepwise_mmap_create,
                   label = "TSTEPWISE", family = "lars"),
  tstagewise = list(create = tsolver_tstagewise_create, mmap_create = tsolver_tstagewise_mmap_create,
                    label = "TSTAGEWISE", family = "lars"),
  tenet = list(create = tsolver_tenet_create, mmap_create = tsolver_tenet_mmap_create, label = "TENET", family = "lars",
               options = list(lambda2 = 0.5)),
  tenet_aug = list(create = tsolver_tenet_aug_create, mmap_create = tsolver_tenet_aug_mmap_create,
                   label = "TENETAug", family = "lars",
                   options = list(lambda2 = 0.5, normalize = FALSE, intercept = FALSE),
                   copies = TRUE),
  tienet = list(create = with_fifth(tsolver_tienet_create, test_groups),
                mmap_create = with_fifth(tsolver_tienet_mmap_create, test_groups), label = "TIENET",
                family = "lars", options = list(lambda2 = 0.5), penalty = "group"),
  tienet_aug = list(create = with_fifth(tsolver_tienet_aug_create, test_groups),
                    mmap_create = with_fifth(tsolver_tienet_aug_mmap_create, test_groups),
                    label = "TIENETAug", family = "lars", options = list(lambda2 = 0.5, normalize = FALSE),
                    penalty = "group", copies = TRUE),
  tiknet = list(create = with_fifth(tsolver_tiknet_create, test_tikhonov_k),
                mmap_create = with_fifth(tsolver_tiknet_mmap_create, test_tikhonov_k), label = "TIKNET",
                family = "lars", options = list(lambda2 = 0.5), penalty = "tikhonov"),
  tcdlasso = list(create = tsolver_tcdlasso_create, mmap_create = tsolver_tcdlasso_mmap_create,
                  label = "TCDLASSO", family = "cd", rebuilds_on_save = TRUE),
  tcdenet = list(create = tsolver_tcdenet_create, mmap_create = tsolver_tcdenet_mmap_create, label = "TCDENET",
                 family = "cd", options = list(lambda2 = 0.5), rebuilds_on_save = TRUE),
  # The one net on the legacy localisation, so that its driver also goes
  # through the shared stepping, memory-mapping and save/load tests.
  tcdienet = list(create = with_fifth(tsolver_tcdienet_create, cd_groups),
                  mmap_create = with_fifth(tsolver_tcdienet_mmap_create, cd_groups), label = "TCDIENET",
                  family = "cd",
                  options = list(lambda2 = 0.5, group_penalty = "CENTERING", cd_certified_localization = FALSE),
                  rebuilds_on_save = TRUE),
  tcdtiknet = list(create = with_fifth(tsolver_tcdtiknet_create, cd_tikhonov_k),
                   mmap_create = with_fifth(tsolver_tcdtiknet_mmap_create, cd_tikhonov_k), label = "TCDTIKNET",
                   family = "cd", options = list(lambda2 = 0.5, fold_dummies = TRUE), rebuilds_on_save = TRUE),
  omp = list(create = tsolver_omp_create, mmap_create = tsolver_omp_mmap_create, label = "TOMP", family = "pursuit"),
  tools = list(create = tsolver_tools_create, mmap_create = tsolver_tools_mmap_create, label = "TOOLS", family = "pursuit"),
  tmp = list(create = tsolver_tmp_create, mmap_create = tsolver_tmp_mmap_create, label = "TMP", family = "pursuit"),
  tgp = list(create = tsolver_tgp_create, mmap_create = tsolver_tgp_mmap_create, label = "TGP", family = "pursuit"),
  tacgp = list(create = tsolver_tacgp_create, mmap_create = tsolver_tacgp_mmap_create, label = "TACGP", family = "pursuit"),
  tncgmp = list(create = tsolver_tncgmp_create, mmap_create = tsolver_tncgmp_mmap_create,
                label = "TNCGMP_LineSearch", family = "pursuit"),
  tafs = list(create = tsolver_tafs_create, mmap_create = tsolver_tafs_mmap_create, label = "TAFS", family = "pursuit")
)

# The fifth arguments of the coordinate-descent group and Tikhonov nets for p
# predictors: 1-based groups of three (the last one shorter), and a banded
# positive definite K (a path-graph Laplacian plus 0.1 I).
cd_groups <- function(p) (seq_len(p) - 1L) %/% 3L + 1L
cd_tikhonov_k <- function(p) {
  K <- diag(2.1, p)
  K[cbind(seq_len(p - 1L), seq_len(p - 1L) + 1L)] <- -1
  K[cbind(seq_len(p - 1L) + 1L, seq_len(p - 1L))] <- -1
  K[1, 1] <- K[p, p] <- 1.1
  K
}

# The lambda path of a solver of a family.
family_lambda <- list(lars = tsolver_get_lambda, cd = tsolver_cd_get_lambda)

# The options a class is created with in the shared tests: its row's options,
# then `extra` on top.
class_options <- function(cls, extra = list()) {
  utils::modifyList(if (is.null(cls$options)) list() else cls$options, extra)
}

# What a class's path means for the caller's data under `options`: whether an
# intercept is fitted, the factor by which the coefficients shrink the fit,
# the rows its residual adds below the data (penalty_rows(p, d)) and what
# its penalty rows add to the RSS at coefficients b of p real columns.
class_model <- function(cls, options = class_options(cls)) {
  # The coordinate-descent nets report their penalised coefficients as they
  # are, over a residual of n rows.
  lambda2 <- if (is.null(options$lambda2) || identical(cls$family, "cd")) 0 else options$lambda2
  ridge <- is.null(cls$penalty)
  shrink <- if (ridge) 1 / (1 + lambda2) else 1
  # sum over groups g of lambda2 / |g| times the squared sum of g's columns,
  # dummy k in the group of predictor k mod p
  group_penalty <- function(b, p) {
    groups <- test_groups(p)
    sum(lambda2 / tabulate(groups) * tapply(b, groups[(seq_along(b) - 1L) %% p + 1L], sum)^2)
  }
  list(centred = !identical(options$intercept, FALSE), lambda2 = lambda2, shrink = shrink,
       penalty_rows = function(p, d) {
         if (lambda2 == 0) 0 else if (ridge) p + d else if (isTRUE(cls$copies)) max(test_groups(p)) else 0
       },
       penalty_rss = function(b, p) {
         if (lambda2 == 0 || !isTRUE(cls$copies)) 0 else if (ridge) lambda2 * sum((shrink * b)^2) else group_penalty(b, p)
       })
}

# The families of solver_classes: within a family the state files share their
# layout up to a kind code, which tells the classes apart. The two nets have
# layouts of their own.
solver_families <- list(
  lars = c("lars", "tlasso", "tstepwise", "tstagewise"),
  tenet = "tenet",
  tenet_aug = "tenet_aug",
  tienet = "tienet",
  tienet_aug = "tienet_aug",
  tiknet = "tiknet",
  pursuit = c("omp", "tools", "tmp", "tgp", "tacgp"),
  ncgmp = "tncgmp",
  afs = "tafs",
  cd = c("tcdlasso", "tcdenet", "tcdienet", "tcdtiknet")
)

# A state file of each saved kind is offered to a solver of each held kind
# (other than itself): the load fails with an error matching message(saved,
# held), the held solver and the file stay as they were, and it steps on like
# its untouched twin.
expect_foreign_states_refused <- function(saved_kinds, held_kinds, message, pr = solver_problem(seed = 9L)) {
  stepped <- function(kind, T) {
    cls <- solver_classes[[kind]]
    h <- cls$create(fresh(pr$X), fresh(pr$D), pr$y, class_options(cls))
    if (T > 0) tsolver_execute_step(h, T, TRUE)
    h
  }
  for (saved_kind in saved_kinds) {
    file <- withr::local_tempfile(fileext = ".bin")
    tsolver_save(stepped(saved_kind, 2L), file)
    bytes <- readBin(file, "raw", n = file.size(file))
    for (held_kind in setdiff(held_kinds, saved_kind)) {
      held <- stepped(held_kind, 1L)
      twin <- stepped(held_kind, 1L)
      before <- solver_state(held)
      expect_error(tsolver_load(held, file), message(saved_kind, held_kind),
                   label = paste(saved_kind, "into", held_kind))
      expect_identical(solver_state(held), before)
      expect_identical(readBin(file, "raw", n = file.size(file)), bytes)
      for (h in list(held, twin)) tsolver_execute_step(h, 4L, TRUE)
      expect_identical(solver_state(held), solver_state(twin))
    }
  }
}

# The refusal of a state file of another kind, of any family: it names the
# kind the file holds and the kind it was offered to.
kind_refusal <- function(saved_kind, held_kind) {
  sprintf("^tsolver_load: cannot load '[^']*': it holds the state of a solver of kind %s, not of kind %s\\.$",
          saved_kind, held_kind)
}

# A regression problem with offsets and scales in X, a clear signal and a
# dummy block. Every call makes new buffers: solvers centre and scale X and D
# in place, so two solvers must never be handed the same R matrix by accident.
solver_problem <- function(n = 40L, p = 8L, d = 8L, seed = 1L) {
  set.seed(seed)
  X <- matrix(rnorm(n * p, mean = 2, sd = 3), n, p)
  D <- matrix(rnorm(n * d), n, d)
  y <- drop(X %*% c(3, -2, 1.5, rep(0, p - 3)) + 5 + rnorm(n))
  list(X = X, D = D, y = y, n = n, p = p, d = d)
}

# A copy in a buffer of its own (plain assignment shares the buffer).
fresh <- function(m) m + 0

# What a solver of class cls does on problem pr with y times `scale`, stepped
# until T dummies are active (T < 0: until the path ends): its path, its RSS
# and its warnings, or the message of its refusal. Console lines go unprinted.
scaled_response_run <- function(cls, pr, scale, T) {
  tryCatch({
    utils::capture.output(h <- cls$create(fresh(pr$X), fresh(pr$D), pr$y * scale, class_options(cls)),
                          type = "message")
    utils::capture.output(tsolver_execute_step(h, T, TRUE), type = "message")
    list(path = tsolver_get_beta_path(h), rss = tsolver_get_rss(h), warnings = tsolver_get_warnings(h))
  }, error = function(e) list(refusal = conditionMessage(e)))
}

# The path solvers whose tolerances are absolute, in y's units: all but the
# coordinate-descent ones, whose paths do not depend on y's scale.
absolute_tolerance_kinds <- names(Filter(function(cls) cls$family != "cd", solver_classes))

# The problem of the table over those solvers and the scales of y, whose
# paths at y's own scale tests/fixtures/small_response_paths.txt records.
small_response_problem <- function() solver_problem(n = 24L, p = 6L, d = 6L, seed = 29L)

# Everything the generic accessors report, to compare two solvers or one
# solver before and after an operation that must not change it.
solver_state <- function(h) {
  list(steps = tsolver_get_num_steps(h), path = tsolver_get_beta_path(h), rss = tsolver_get_rss(h),
       r2 = tsolver_get_r2(h), dof = tsolver_get_dof(h), cp = tsolver_get_cp(h),
       actions = tsolver_get_actions(h), actives = tsolver_get_actives(h),
       inactives = tsolver_get_inactives(h), dropped = tsolver_get_dropped_indices(h),
       residuals = tsolver_get_residuals(h), intercept = tsolver_get_intercept(h, -1L),
       warnings = tsolver_get_warnings(h), type = tsolver_solver_type_to_string(h),
       connected = tsolver_is_connected(h))
}

# A fixture of the LARS reference paths: a line "rows cols", then the rows.
read_fixture <- function(name) {
  lines <- readLines(test_path("..", "fixtures", name))
  dims <- as.integer(strsplit(lines[1], " ", fixed = TRUE)[[1]])
  values <- as.numeric(unlist(strsplit(lines[-1], " ", fixed = TRUE)))
  matrix(values, dims[1], dims[2], byrow = TRUE)
}

# What a routine that only some solvers answer says of any other: "<routine>:
# handle must be <takes>. Got: a solver of kind <kind>.", up to the kind.
solver_takes <- c(
  lars = "a LARS-family solver (of kind lars, tlasso, tstepwise, tstagewise, tenet, tienet or tiknet)",
  cd = "a coordinate-descent solver (of kind tcdlasso, tcdenet, tcdienet or tcdtiknet)",
  removals = "a solver that tracks removals (of kind tlasso, tstagewise or tenet)"
)
solver_refusal <- function(routine, takes) {
  paste0(routine, ": handle must be ", if (takes %in% names(solver_takes)) solver_takes[[takes]] else takes,
         ". Got: a solver of kind ")
}
