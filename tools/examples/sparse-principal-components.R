# Two latent factors, a strong one behind columns 1 to 10 and a weaker one
# behind columns 11 to 20, among forty columns; the other twenty are noise.
set.seed(8)
n <- 100
factors <- matrix(rnorm(n * 2), n, 2)
X <- matrix(rnorm(n * 40), n, 40)
X[, 1:20] <- matrix(rnorm(n * 20, sd = 0.5), n, 20)
X[, 1:10] <- X[, 1:10] + 3 * factors[, 1]
X[, 11:20] <- X[, 11:20] + 1.5 * factors[, 2]

components <- zelk_spca_select(X, 2L, 0.05, list(K = 10), 1L, FALSE)
components$active_sets
blocks <- list(1:10, 11:20)
sapply(1:2, function(i) c(in_block = sum(components$active_sets[[i]] %in% blocks[[i]]),
                          outside = sum(!components$active_sets[[i]] %in% blocks[[i]])))
cat("Read: a component's picks inside its own block of ten, and elsewhere; 10 and 0 mean its support is the block.\n")
round(components$cumulative_ev, 3)
dim(components$V)
