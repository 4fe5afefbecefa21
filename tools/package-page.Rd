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
work on handles to the selectors, solvers, scalers, models and
memory-mapped matrices they create (see "Handles" below); they come in these
families, each page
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
\section{Handles}{
A routine that creates an object (a selector, a solver, a scaler, a PCA, a
model or a memory-mapped matrix) returns a handle: an R external pointer to
the object, of type and class \code{"externalptr"}, with no attributes, which
prints as \code{<pointer: 0x...>}. R sees no kind in it, so \code{class()},
\code{inherits()} and method dispatch cannot tell a selector's handle from a
scaler's; each routine checks that it is given the kind it takes and refuses
any other in a sentence that names both, as in "zelk_selector_select: handle
must be a selector handle (zelk_selector_create or zelk_selector_mmap_create).
Got: a z-score scaler handle (zscore_scaler_create).". A copy of a handle
(\code{h2 <- h}) points at the same object: what a routine does through one
shows through the other. The object lives until no R value holds its handle
and R collects it, or until the session ends. A handle saved and read back
(\code{saveRDS()} and \code{readRDS()}, \code{save()} and \code{load()}, a
restored workspace) has lost its object, which belonged to the session that
made it: every routine refuses it, and the object must be created again.
}
\examples{
example("core-selector", package = "ZelkSelector")
}
