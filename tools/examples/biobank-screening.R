# Two phenotypes of 100 people, each driven by ten of 100 predictors.
set.seed(3)
n <- 100
p <- 100
X <- matrix(rnorm(n * p), n, p)
truth <- list(seq(3, 30, by = 3), seq(40, 85, by = 5))
Y <- sapply(truth, function(t) drop(X[, t] %*% rep(1, 10)) + rnorm(n))

# One phenotype: a screening estimate (1 / the number selected) inside the
# default window [0.05, 0.15] is reported; outside it a full selection runs
# and its target FDR is reported instead.
driver <- zelk_biobank_screening_1d_create(X, Y[, 1], list(), list(R_boot = 200), list(K = 20), 1L, FALSE)
result <- zelk_biobank_screening_screen_phenotype(driver)
result[c("selected_indices", "estimated_FDR", "method_used")]

# Every column of Y, each scored against its truth.
driver <- zelk_biobank_screening_2d_create(X, Y, list(), list(R_boot = 200), list(K = 20), 1L, FALSE)
results <- zelk_biobank_screening_screen_phenotypes(driver)
scores <- t(mapply(function(r, t) {
  c(selected = length(r$selected_indices), estimated_FDR = r$estimated_FDR,
    FDP = rcpp_compute_fdp(r$selected_indices, t), TPP = rcpp_compute_tpp(r$selected_indices, t))
}, results, truth))
round(scores, 3)
cat("Read: a screening's estimated_FDR is 1 / the number selected (about one false pick expected);",
    "FDP and TPP score each phenotype's picks against its truth.\n")
