# Refusals that tell a new user what to do: a read-only mapped matrix given to
# a routine that scales it, a read-only file of another size, a dummy law
# without its type and a handle read back from a save. Each leaves the
# caller's matrix and file as they were.

pr <- solver_problem(20L, 6L, 6L, seed = 5L)
n <- pr$n
p <- pr$p
X <- pr$X
D <- pr$D
y <- pr$y
path <- tempfile(fileext = ".bin")
convert_to_memory_mapped_matrix(X, path)
ro <- mmap_matrix_create(path, n, p, 0L)
file_bytes <- function() readBin(path, "raw", n = 8L * n * p + 1L)

read_only <- function(routine, writer = "a selector centres and scales X in place") {
  sprintf("%s: X is mapped read-only, but %s, so the matrix must be mapped writable (mmap_matrix_create with writable = 1).",
          routine, writer)
}
no_type <- function(routine) {
  paste0(routine, ': control$dummy_distribution has no "type"; give one of "Normal", "Uniform", "Rademacher", ',
         '"StudentT", "Laplace", "Gumbel", "Triangle", "UniformSphere", "Mammen", "ConstrainedSparseRademacher" or ',
         '"Logistic".')
}

# name, call (given a copy of X), message.
cases <- list(
  list("core selector", function(Xc) zelk_selector_mmap_create(ro, y, 0.1, list(K = 4), 1L, FALSE),
       read_only("zelk_selector_mmap_create")),
  list("DA selector", function(Xc) zelk_da_mmap_create(ro, y, 0.1, list(), list(K = 4), 1L, FALSE),
       read_only("zelk_da_mmap_create")),
  list("grouped selector", function(Xc) zelk_gvs_mmap_create(ro, y, 0.1, list(), list(K = 4), 1L, FALSE),
       read_only("zelk_gvs_mmap_create")),
  list("Tikhonov selector", function(Xc) zelk_tikhonov_mmap_create(ro, y, 0.1, list(), list(K = 4), 1L, FALSE),
       read_only("zelk_tikhonov_mmap_create")),
  list("screening", function(Xc) zelk_screening_mmap_create(ro, y, list(), list(K = 4), 1L, FALSE),
       read_only("zelk_screening_mmap_create")),
  list("biobank, one response", function(Xc) {
    zelk_biobank_screening_1d_mmap_create(ro, y, list(), list(), list(K = 4), 1L, FALSE)
  }, read_only("zelk_biobank_screening_1d_mmap_create")),
  list("biobank, a response matrix", function(Xc) {
    zelk_biobank_screening_2d_mmap_create(ro, cbind(y, y), list(), list(), list(K = 4), 1L, FALSE)
  }, read_only("zelk_biobank_screening_2d_mmap_create")),
  list("sparse PCA", function(Xc) zelk_spca_select_mmap(ro, 1L, 0.1, list(K = 4), 1L, FALSE),
       read_only("zelk_spca_select_mmap")),
  list("solver", function(Xc) tsolver_lars_mmap_create(ro, D + 0, y, list()),
       read_only("tsolver_lars_mmap_create", "a solver may centre and scale X in place")),
  list("solver with groups", function(Xc) tsolver_tienet_mmap_create(ro, D + 0, y, rep(1:3, 2), list()),
       read_only("tsolver_tienet_mmap_create", "a solver may centre and scale X in place")),
  list("read-only file of other dimensions", function(Xc) mmap_matrix_create(path, 3L, 5L, 0L),
       sprintf(paste("mmap_matrix_create: cannot map '%s': it holds 960 bytes, but 3 x 5 elements of 8 bytes need 120;",
                     "open it read-only with the rows and columns it was written with."), path)),
  list("dummy law without a type", function(Xc) {
    zelk_selector_create(Xc, y, 0.1, list(dummy_distribution = list(df = 3)), 1L, FALSE)
  }, no_type("zelk_selector_create")),
  list("dummy law without names", function(Xc) {
    zelk_gvs_create(Xc, y, 0.1, list(), list(dummy_distribution = list("StudentT")), 1L, FALSE)
  }, no_type("zelk_gvs_create"))
)

test_that("every refusal says what to do, and leaves the matrix and the file as they were", {
  before <- file_bytes()
  for (case in cases) {
    Xc <- X + 0
    expect_error(case[[2]](Xc), case[[3]], fixed = TRUE, label = case[[1]])
    expect_identical(Xc, X, label = case[[1]])
    expect_identical(file_bytes(), before, label = case[[1]])
  }
})

test_that("a handle read back from a file is refused by its routine and argument, which ask for a new one", {
  saved <- tempfile(fileext = ".rds")
  handles <- list(
    list("zelk_selector_get_k", zelk_selector_create(X + 0, y, 0.1, list(K = 4), 1L, FALSE), "handle"),
    list("mmap_matrix_rows", ro, "handle"),
    list("tsolver_get_beta_path", tsolver_lars_create(X + 0, D + 0, y, list()), "handle"),
    list("ridge_cv_get_lambdas", ridge_cv_create(FALSE, 1L), "model"),
    list("enet_cv_get_lambdas", enet_cv_create(FALSE, 1L), "model")
  )
  for (h in handles) {
    saveRDS(h[[2]], saved)
    expect_error(get(h[[1]])(readRDS(saved)), stale_handle(h[[1]], h[[3]]), fixed = TRUE, label = h[[1]])
  }
  # A handle of a derived class read as its base.
  da <- zelk_da_create(X + 0, y, 0.1, list(), list(K = 4), 1L, FALSE)
  saveRDS(da, saved)
  expect_error(zelk_selector_get_k(readRDS(saved)), stale_handle("zelk_selector_get_k"), fixed = TRUE)
  zelk_selector_restore(da)
  zelk_selector_restore(handles[[1]][[2]])
})
