# The sparse PCA on a spiked covariance model, scored against the spike
# supports (run by hand; the figures go to the closing notes, not to a test):
# n = 300, p = 200, two spikes of 10 columns each, strengths 4 and 2.5 on top
# of unit noise. Each component's score is an exact linear combination of all
# columns, so no column is null in its regression and the FDR target does not
# bind against the supports; this reports what happens.
#
#   Rscript bench/spca_spiked_model.R [replications] [lib]
args <- commandArgs(trailingOnly = TRUE)
reps <- if (length(args) >= 1) as.integer(args[1]) else 20L
lib <- if (length(args) >= 2) args[2] else "build/Rlib"
library(ZelkSelector, lib.loc = lib)

n <- 300
p <- 200
supports <- list(1:10, 11:20)
strengths <- c(4, 2.5)
scores <- list()
for (rep in seq_len(reps)) {
  set.seed(1000 + rep)
  X <- matrix(rnorm(n * p), n, p)
  for (k in 1:2) {
    v <- numeric(p)
    v[supports[[k]]] <- 1 / sqrt(length(supports[[k]]))
    X <- X + sqrt(strengths[k]) * tcrossprod(rnorm(n), v) * sqrt(length(supports[[k]]))
  }
  out <- zelk_spca_select(X, 2L, 0.1, list(), rep, FALSE)
  scores[[rep]] <- sapply(1:2, function(k) {
    S <- out$active_sets[[k]]
    c(fdp = rcpp_compute_fdp(S, supports[[k]]), tpp = rcpp_compute_tpp(S, supports[[k]]), size = length(S))
  })
}
m <- Reduce(`+`, scores) / reps
cat(sprintf("replications: %d\n", reps))
for (k in 1:2) cat(sprintf("component %d: mean FDP %.3f, mean TPP %.3f, mean |S| %.1f\n", k, m["fdp", k],
                           m["tpp", k], m["size", k]))
