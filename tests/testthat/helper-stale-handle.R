# What a routine says of a handle saved and read back (serialize, saveRDS,
# save): R keeps no object behind it. Given the routine (and the argument, if
# not `handle`), the whole sentence; without, the part that follows them.
stale_handle <- function(routine = NULL, argument = "handle") {
  tail <- paste("is a stale handle with no object, as happens to a handle saved and read back (readRDS, load, a",
                "restored workspace): its object belonged to an R session that has ended. Create it again.")
  if (is.null(routine)) return(paste0(" ", tail))
  paste(paste0(routine, ":"), argument, tail)
}

# What the routines of each handle class ask for, as a refusal of another
# class's handle states what it wants and what it was given.
handle_words <- c(
  TSolverRcpp = "a solver handle (tsolver_<kind>_create or tsolver_<kind>_mmap_create)",
  RZelkSelector = "a selector handle (zelk_selector_create or zelk_selector_mmap_create)",
  RZelkDASelector = "a dependency-aware selector handle (zelk_da_create or zelk_da_mmap_create)",
  RZelkGVSSelector = "a grouped selector handle (zelk_gvs_create or zelk_gvs_mmap_create)",
  RZelkTikhonovSelector = "a Tikhonov selector handle (zelk_tikhonov_create or zelk_tikhonov_mmap_create)",
  RZelkScreeningSelector = "a screening selector handle (zelk_screening_create or zelk_screening_mmap_create)",
  RZelkBiobankScreeningSelector = "a biobank screening handle (a zelk_biobank_screening_*_create routine)",
  MemoryMappedMatrix = "a memory-mapped matrix handle (mmap_matrix_create)",
  ZScoreScaler = "a z-score scaler handle (zscore_scaler_create)",
  LpNormScaler = "an Lp-norm scaler handle (lpnorm_scaler_create)",
  PCA = "a PCA handle (pca_create or pca_create_mmap)",
  enet_gaussian = "an elastic-net model handle (enet_create)",
  enet_cv_ccd = "a cross-validated elastic-net handle (enet_cv_create)",
  RidgeCvModel = "a ridge cross-validation handle (ridge_cv_create)"
)

# The refusal of a handle of class `given` where a routine takes class
# `expected`: given the routine (and the argument, if not `handle`), the
# whole sentence; without, the part that begins with what it wants.
wrong_handle <- function(expected, given, routine = NULL, argument = "handle") {
  words <- function(class) if (class %in% names(handle_words)) handle_words[[class]] else class
  tail <- paste0("must be ", words(expected), ". Got: ", words(given), ".")
  if (is.null(routine)) return(paste0(" ", tail))
  paste(paste0(routine, ":"), argument, tail)
}
