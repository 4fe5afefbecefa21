set.seed(9)
n <- 100
p <- 50
X <- matrix(rnorm(n * p), n, p)
Y <- cbind(3 * X[, 1] + rnorm(n), 3 * X[, 2] - 3 * X[, 3] + rnorm(n))

# One phenotype.
driver <- zelk_biobank_screening_1d_create(X, Y[, 1], list(), list(R_boot = 200), list(K = 20), 1L, FALSE)
result <- zelk_biobank_screening_screen_phenotype(driver)
result[c("selected_indices", "estimated_FDR", "method_used")]

# Every column of Y, with a wider window of acceptable estimates.
driver <- zelk_biobank_screening_2d_create(X, Y, list(lower_bound_FDR = 0, upper_bound_FDR = 0.5),
                                           list(R_boot = 200), list(K = 20), 1L, FALSE)
results <- zelk_biobank_screening_screen_phenotypes(driver)
lapply(results, `[[`, "selected_indices")
