set.seed(3)
n <- 50
p <- 8
X <- matrix(rnorm(n * p), n, p)
D <- matrix(rnorm(n * p), n, p)
y <- X[, 1] - X[, 2] + rnorm(n)

# An elastic net on the implicitly augmented design.
enet <- tsolver_tenet_create(X, D, y, list(lambda2 = 0.5))
tsolver_execute_step(enet, 1L, TRUE)
tsolver_tenet_get_alpha(enet)
tsolver_lars_get_kahan_refresh_interval(enet)
tsolver_restore(enet)

# A coordinate-descent lasso and its certified entry levels. The step records
# the knot where the dummy entered with the coefficients of the certified
# point just below it, which are also the current ones: they solve the
# problem at their own level (NaN), not at the recorded knot.
cd <- tsolver_tcdlasso_create(X, D, y, list())
tsolver_execute_step(cd, 1L, TRUE)
knots <- tsolver_cd_get_lambda(cd)
knots
tsolver_cd_is_certified_localization(cd)
tsolver_cd_get_record_gaps(cd)
c(own_level = tsolver_cd_get_kkt_violation(cd, NaN),
  recorded_knot = tsolver_cd_get_kkt_violation(cd, knots[length(knots)]))
tsolver_restore(cd)

# A coordinate-descent group net: four groups of two predictors.
group_net <- tsolver_tcdienet_create(X, D, y, rep(1:4, each = 2), list(lambda2 = 1))
tsolver_tcdienet_get_num_groups(group_net)
tsolver_tcdienet_get_groups(group_net)
tsolver_cd_get_lambda2(group_net)
tsolver_restore(group_net)
