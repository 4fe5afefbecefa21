\name{ZelkSelector-package}
\alias{ZelkSelector-package}
\alias{ZelkSelector}
\docType{package}
\title{Variable Selection with False Discovery Rate Control by Random Dummy Experiments}
\description{
A selector appends blocks of random dummy predictors to the design, runs K
random experiments with an early-terminating path solver, counts how often
each real predictor enters before T dummies do, estimates the false discovery
proportion of every voting level and selects the predictors whose relative
occurrence keeps that estimate below the target FDR. The package's routines
work on handles (external pointers) to the selectors, solvers and
memory-mapped matrices they create; they come in these families:
@FAMILIES@
}
\examples{
# A sparse regression with 5 true predictors among 150.
set.seed(1)
n <- 100; p <- 150
X <- matrix(rnorm(n * p), n, p)
truth <- c(3, 40, 77, 101, 140)
y <- drop(X[, truth] \%*\% rep(2, 5)) + rnorm(n)

selector <- zelk_selector_create(X, y, 0.1, list(), 42L, FALSE)
zelk_selector_select(selector)
selected <- zelk_selector_get_selected_indices(selector)
selected
rcpp_compute_fdp(selected, truth)
rcpp_compute_tpp(selected, truth)
}
