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
memory-mapped matrices they create; they come in these families, each page
with its routines, the keys of the named lists they take and examples:
@FAMILIES@
Numbers, flags and counts are each one element of a plain integer, double or
logical vector, and data are plain vectors and matrices of those types: a
complex or raw value, a factor (whose numbers are the codes of its levels), a
Date, a difftime or any other classed value is refused, and so is a single
value of another length, in a sentence that names the routine (or the list's
parser) and the argument (or the key).
A first selection, scored against the truth, is the example of
\link{core-selector}; run it with \code{example("core-selector", package = "ZelkSelector")}.
}
\examples{
example("core-selector", package = "ZelkSelector")
}
