# Ctrl-C during calls whose single steps once ran for seconds without a look
# at the signal: the draw of dummies that copy one large cluster of
# predictors, the lambda_2 power rule's selections, the ridge
# cross-validation's products over thousands of penalties (either route) and
# the elastic net's store of one column per penalty. Each case runs in a child
# R process (all at once) and is interrupted a quarter of a second of its own
# processor time into the call, whose work is sized to need many times that.
# The call must end interrupted, unfinished, with X given back as it was: the
# R matrix, and the mapped file where the routine takes one.

cluster_design <- c("set.seed(1); n <- 400; p <- 1500",
                    "X <- matrix(rnorm(n * p), n); y <- drop(X[, 1:10] %*% rep(c(1, -1), 5)) + rnorm(n)",
                    paste("K_fd <- zelk_tikhonov_gamma_to_k(Matrix::bandSparse(p - 1, p, k = c(0, 1),",
                          "diagonals = list(rep(-1, p - 1), rep(1, p - 1))))"))
# Dummies that copy the correlation of a single group of all the predictors.
one_cluster <- "list(tikhonov_K = K_fd, lambda_2 = 1, prior_groups = rep(1L, p))"
ridge_design <- c("set.seed(2); n <- 200; p <- 1000",
                  "X <- matrix(rnorm(n * p), n); y <- drop(X[, 1:5] %*% rep(1, 5)) + rnorm(n)")
enet_design <- sub("p <- 1000", "p <- 200", ridge_design)
# The mapped copy of X, and whether it holds X's values again once the call
# has ended (a selector's scaling is divided back out, which rounds).
mapped <- "convert_to_memory_mapped_matrix(X, 'X.bin'); M <- mmap_matrix_create('X.bin', n, p, 1L)"
file_kept <- "isTRUE(all.equal(mmap_matrix_to_r_matrix(M), X0, tolerance = 1e-12))"
unselected <- "length(zelk_selector_get_phi_mat(s)) == 0"

# A first fit on a few rows and columns gives each model results that the
# interrupted fit must leave as they were.
small <- "Xs <- X[1:40, 1:10] + 0; ys <- y[1:40]"
ridge_case <- function(name, kernel, fit, data) {
  list(name = name, data = ridge_design,
       prep = c(small, sprintf("m <- ridge_cv_create(%s, 1L)", kernel), "ridge_cv_fit(m, Xs, ys, 4L, 10L, 1e-3, 1L)",
                "before <- ridge_cv_get_cv_errors(m)", if (data == "M") mapped),
       call = sprintf("%s(m, %s, y, 100L, 20000L, 1e-4, 1L)", fit, data),
       after = sprintf("identical(ridge_cv_get_cv_errors(m), before)%s", if (data == "M") paste(" &&", file_kept) else ""))
}
# tol = 0 ends no level, so the path runs on through the sweeps once its
# store is filled.
enet_case <- function(name, fit, data) {
  list(name = name, data = enet_design,
       prep = c(small, "m <- enet_create(FALSE, 1L)", "enet_fit(m, Xs, ys, 0.5, 20L, 0, TRUE, TRUE, TRUE, 1000L, 1e-7)",
                "before <- list(enet_get_coef(m), enet_get_intercepts(m))", if (data == "M") mapped),
       call = sprintf("%s(m, %s, y, 0.5, 200000L, 0, TRUE, TRUE, TRUE, .Machine$integer.max, 0)", fit, data),
       after = sprintf("identical(list(enet_get_coef(m), enet_get_intercepts(m)), before)%s",
                       if (data == "M") paste(" &&", file_kept) else ""))
}

cases <- list(
  list(name = "Tikhonov selection drawing cluster dummies", data = cluster_design,
       prep = sprintf("s <- zelk_tikhonov_create(X, y, 0.1, %s, list(K = 20), 1L, FALSE)", one_cluster),
       call = "zelk_tikhonov_select(s)", after = unselected),
  list(name = "Tikhonov selection drawing cluster dummies, mapped X", data = cluster_design,
       prep = c(mapped, sprintf("s <- zelk_tikhonov_mmap_create(M, y, 0.1, %s, list(K = 20), 1L, FALSE)", one_cluster)),
       call = "zelk_tikhonov_select(s)", after = paste(unselected, "&&", file_kept)),
  list(name = "lambda_2 power rule", data = cluster_design, prep = character(),
       call = sprintf(paste("r <- zelk_tikhonov_lambda2_power_rule_impl(X, y, 0.1, %s, list(K = 20), 1L,",
                            "c(0.1, 1, 10), 1, FALSE)"), one_cluster),
       after = "!exists('r')"),
  ridge_case("ridge cross-validation, SVD route", "FALSE", "ridge_cv_fit", "X"),
  ridge_case("ridge cross-validation, SVD route, mapped X", "FALSE", "ridge_cv_fit_mmap", "M"),
  ridge_case("ridge cross-validation, kernel route", "TRUE", "ridge_cv_fit", "X"),
  ridge_case("ridge cross-validation, kernel route, mapped X", "TRUE", "ridge_cv_fit_mmap", "M"),
  enet_case("elastic net of 200,000 penalties", "enet_fit", "X"),
  enet_case("elastic net of 200,000 penalties, mapped X", "enet_fit_mmap", "M")
)

test_that("an interrupt ends every long step unfinished and gives X back", {
  skip_on_os("windows")
  expect_interrupted(cases, interrupted_children(cases), "unfinished, results and file kept")
})
