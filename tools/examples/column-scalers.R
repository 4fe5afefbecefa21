set.seed(10)
X <- matrix(rnorm(20 * 3, mean = 5, sd = 2), 20, 3)
original <- X + 0

# Columns to mean 0 and standard deviation 1, in place, and back.
scaler <- zscore_scaler_create(TRUE, TRUE, 1L)
zscore_scaler_fit_transform_inplace(scaler, X, 1e-10)
round(apply(X, 2, sd), 6)
zscore_scaler_get_centers(scaler)
zscore_scaler_inverse_transform_inplace(scaler, X)
all.equal(X, original)  # to within rounding; identical() may be FALSE

# The fitted scaler saved and loaded into a new one.
path <- tempfile(fileext = ".bin")
zscore_scaler_save(scaler, path)
loaded <- zscore_scaler_create(TRUE, TRUE, 1L)
zscore_scaler_load(loaded, path)
all.equal(zscore_scaler_get_scales(loaded), zscore_scaler_get_scales(scaler))
unlink(path)

# Columns scaled to unit L1 norm about their means.
lp <- lpnorm_scaler_create(1L, TRUE, TRUE, 1L)
lpnorm_scaler_fit(lp, X, 1e-10)
lpnorm_scaler_get_norm_type(lp)
lpnorm_scaler_get_scales(lp)
