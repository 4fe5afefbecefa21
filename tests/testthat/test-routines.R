# Every routine built so far with its argument count. The package must register
# exactly these: a routine added without its row here, or a row whose routine
# is missing, fails.
built_routines <- c(
  # settings
  rcpp_set_custom_temp_dir = 1L, rcpp_get_max_threads = 0L, rcpp_get_num_threads = 0L,
  rcpp_set_num_threads = 1L,
  # metrics
  rcpp_compute_fdp_dense = 3L, rcpp_compute_tpp_dense = 3L, rcpp_compute_fdp = 2L, rcpp_compute_tpp = 2L,
  rcpp_compute_precision = 2L, rcpp_compute_recall = 2L,
  # normalisation
  rcpp_normalize_design = 5L,
  # clustering
  rcpp_agglomerative_cluster = 6L, rcpp_agglomerative_cluster_mmap = 5L, rcpp_cut_tree = 3L,
  # memory-mapped matrices
  mmap_matrix_create = 4L, convert_to_memory_mapped_matrix = 2L, mmap_matrix_to_r_matrix = 1L,
  mmap_matrix_rows = 1L, mmap_matrix_cols = 1L, mmap_matrix_size = 1L, mmap_matrix_get_element = 3L,
  mmap_matrix_set_element = 4L, mmap_matrix_read_range = 5L, mmap_matrix_write_range = 6L,
  # solver creators
  tsolver_lars_create = 4L, tsolver_lars_mmap_create = 4L, tsolver_tlasso_create = 4L,
  tsolver_tlasso_mmap_create = 4L, tsolver_tstepwise_create = 4L, tsolver_tstepwise_mmap_create = 4L,
  tsolver_tstagewise_create = 4L, tsolver_tstagewise_mmap_create = 4L,
  tsolver_tenet_create = 4L, tsolver_tenet_mmap_create = 4L, tsolver_tenet_aug_create = 4L,
  tsolver_tenet_aug_mmap_create = 4L, tsolver_tcdlasso_create = 4L, tsolver_tcdlasso_mmap_create = 4L,
  tsolver_tcdenet_create = 4L, tsolver_tcdenet_mmap_create = 4L, tsolver_tcdienet_create = 5L,
  tsolver_tcdienet_mmap_create = 5L, tsolver_tcdtiknet_create = 5L, tsolver_tcdtiknet_mmap_create = 5L,
  tsolver_omp_create = 4L, tsolver_omp_mmap_create = 4L, tsolver_tools_create = 4L,
  tsolver_tools_mmap_create = 4L, tsolver_tmp_create = 4L, tsolver_tmp_mmap_create = 4L,
  tsolver_tgp_create = 4L, tsolver_tgp_mmap_create = 4L, tsolver_tacgp_create = 4L,
  tsolver_tacgp_mmap_create = 4L,
  tsolver_tncgmp_create = 4L, tsolver_tncgmp_mmap_create = 4L,
  tsolver_tafs_create = 4L, tsolver_tafs_mmap_create = 4L,
  tsolver_tienet_create = 5L, tsolver_tienet_mmap_create = 5L, tsolver_tienet_aug_create = 5L,
  tsolver_tienet_aug_mmap_create = 5L, tsolver_tiknet_create = 5L, tsolver_tiknet_mmap_create = 5L,
  # every solver
  tsolver_execute_step = 3L, tsolver_get_beta = 2L, tsolver_get_intercept = 2L, tsolver_get_cp = 1L,
  tsolver_get_rss = 1L, tsolver_get_r2 = 1L, tsolver_get_dof = 1L, tsolver_get_actives = 1L,
  tsolver_get_inactives = 1L, tsolver_get_actions = 1L, tsolver_get_lambda = 1L, tsolver_get_num_steps = 1L,
  tsolver_get_num_removals = 1L, tsolver_get_num_actives = 1L, tsolver_get_dummy_start_index = 1L,
  tsolver_get_num_threads = 1L, tsolver_get_memory_bytes = 1L, tsolver_get_cycling_ratio = 1L,
  tsolver_save = 2L, tsolver_load = 2L, tsolver_restore = 1L, tsolver_clear_warnings = 1L,
  tsolver_get_residuals = 1L, tsolver_get_beta_path = 1L, tsolver_get_cp_with_sigma = 2L,
  tsolver_solver_type_to_string = 1L, tsolver_get_warnings = 1L, tsolver_get_dropped_indices = 1L,
  tsolver_get_active_predictor_indices = 1L, tsolver_get_active_dummy_indices = 1L, tsolver_is_connected = 1L,
  tsolver_set_tolerance = 2L, tsolver_set_tie_seed = 2L, tsolver_set_num_threads = 2L,
  tsolver_set_exchangeable_tie = 3L,
  # one solver family
  tsolver_lars_get_kahan_refresh_interval = 1L, tsolver_lars_set_kahan_refresh_interval = 2L,
  tsolver_tenet_get_alpha = 1L, tsolver_tienet_get_lambda2 = 1L, tsolver_tienet_get_num_groups = 1L,
  tsolver_tienet_get_groups = 1L, tsolver_tienet_aug_get_lambda2 = 1L, tsolver_tienet_aug_get_num_groups = 1L,
  tsolver_tienet_aug_get_groups = 1L, tsolver_tik_get_lambda2 = 1L, tsolver_tik_get_tikhonov_k = 1L,
  tsolver_cd_get_lambda2 = 1L, tsolver_cd_get_lambda = 1L,
  tsolver_cd_is_certified_localization = 1L, tsolver_cd_is_certified_degraded = 1L,
  tsolver_cd_get_record_gaps = 1L, tsolver_cd_get_record_kkt_violations = 1L, tsolver_cd_get_record_proving_point = 1L, tsolver_cd_get_kkt_violation = 2L,
  tsolver_tcdienet_get_num_groups = 1L, tsolver_tcdienet_get_groups = 1L,
  tsolver_tcdtiknet_is_folded = 1L,
  # core selector
  zelk_selector_create = 6L, zelk_selector_mmap_create = 6L, zelk_selector_select = 1L, zelk_selector_restore = 1L,
  zelk_selector_get_selected_var = 1L, zelk_selector_get_selected_indices = 1L, zelk_selector_get_fdp_hat_mat = 1L,
  zelk_selector_get_phi_mat = 1L, zelk_selector_get_r_mat = 1L, zelk_selector_get_voting_threshold = 1L,
  zelk_selector_get_y_mean = 1L, zelk_selector_get_tfdr = 1L, zelk_selector_get_t_stop = 1L,
  zelk_selector_get_dummy_multiplier_l = 1L, zelk_selector_get_k = 1L, zelk_selector_get_max_num_dummies = 1L,
  zelk_selector_get_num_selected = 1L, zelk_selector_get_num_dummies = 1L, zelk_selector_get_voting_grid = 1L,
  zelk_selector_get_phi_prime = 1L, zelk_selector_get_x_means = 1L, zelk_selector_get_x_l2_norms = 1L,
  zelk_selector_get_max_t_stop = 1L, zelk_selector_get_stagnation_check = 1L,
  # dependency-aware selector
  zelk_da_create = 7L, zelk_da_mmap_create = 7L, zelk_da_select = 1L, zelk_da_to_base_ptr = 1L,
  zelk_da_get_rho_thresh = 1L, zelk_da_get_cor_coef = 1L, zelk_da_get_rho_grid = 1L,
  zelk_da_get_method_string = 1L, zelk_da_get_fdp_hat_array_bt = 1L, zelk_da_get_phi_array_bt = 1L,
  zelk_da_get_r_array_bt = 1L,
  # Tikhonov selector
  zelk_tikhonov_create = 7L, zelk_tikhonov_mmap_create = 7L, zelk_tikhonov_select = 1L,
  zelk_tikhonov_get_lambda2_used = 1L, zelk_tikhonov_get_lambda2_cv_diagnostics = 1L,
  zelk_tikhonov_get_lambda2_pilot_result = 1L, zelk_tikhonov_lambda2_power_rule_impl = 9L,
  zelk_tikhonov_gamma_to_k = 1L,
  # screening selector
  zelk_screening_create = 6L, zelk_screening_mmap_create = 6L, zelk_screening_select = 1L,
  zelk_screening_get_estimated_fdr = 1L, zelk_screening_get_used_bootstrap = 1L,
  zelk_screening_get_confidence_level = 1L, zelk_screening_get_estimated_correlation = 1L,
  zelk_screening_get_beta_mat = 1L, zelk_screening_get_dummy_betas = 1L, zelk_screening_get_selected_indices = 1L,
  # grouped selector
  zelk_gvs_create = 7L, zelk_gvs_mmap_create = 7L, zelk_gvs_select = 1L, zelk_gvs_get_lambda2_used = 1L,
  zelk_gvs_get_lambda2_cv_diagnostics = 1L, zelk_gvs_get_gvs_type = 1L, zelk_gvs_get_max_clusters = 1L,
  zelk_gvs_get_selected_indices = 1L, zelk_gvs_get_groups = 1L, zelk_gvs_get_group_labels = 1L,
  zelk_gvs_get_hc_method_used = 1L,
  # sparse principal components
  zelk_spca_select = 6L, zelk_spca_select_mmap = 6L,
  # biobank screening
  zelk_biobank_screening_1d_create = 7L, zelk_biobank_screening_2d_create = 7L,
  zelk_biobank_screening_1d_mmap_create = 7L, zelk_biobank_screening_2d_mmap_create = 7L,
  zelk_biobank_screening_screen_phenotype = 1L, zelk_biobank_screening_screen_phenotypes = 1L,
  # column scalers
  zscore_scaler_create = 3L, lpnorm_scaler_create = 4L, zscore_scaler_fit = 3L, lpnorm_scaler_fit = 3L,
  zscore_scaler_transform_inplace = 2L, lpnorm_scaler_transform_inplace = 2L,
  zscore_scaler_fit_transform_inplace = 3L, lpnorm_scaler_fit_transform_inplace = 3L,
  zscore_scaler_inverse_transform_inplace = 2L, lpnorm_scaler_inverse_transform_inplace = 2L,
  zscore_scaler_fit_mmap = 3L, lpnorm_scaler_fit_mmap = 3L, zscore_scaler_transform_inplace_mmap = 2L,
  lpnorm_scaler_transform_inplace_mmap = 2L, zscore_scaler_fit_transform_inplace_mmap = 3L,
  lpnorm_scaler_fit_transform_inplace_mmap = 3L, zscore_scaler_inverse_transform_inplace_mmap = 2L,
  lpnorm_scaler_inverse_transform_inplace_mmap = 2L, zscore_scaler_is_fitted = 1L, lpnorm_scaler_is_fitted = 1L,
  zscore_scaler_get_dropped_indices = 1L, lpnorm_scaler_get_dropped_indices = 1L, zscore_scaler_get_center = 1L,
  lpnorm_scaler_get_center = 1L, zscore_scaler_get_scale = 1L, lpnorm_scaler_get_scale = 1L,
  zscore_scaler_get_centers = 1L, lpnorm_scaler_get_centers = 1L, zscore_scaler_get_scales = 1L,
  lpnorm_scaler_get_scales = 1L, lpnorm_scaler_get_norm_type = 1L, zscore_scaler_save = 2L,
  zscore_scaler_load = 2L, lpnorm_scaler_save = 2L, lpnorm_scaler_load = 2L,
  # PCA, truncated SVD and ridge regression
  pca_create = 5L, pca_create_mmap = 5L, pca_fit = 1L, pca_transform = 2L, pca_transform_mmap = 2L,
  pca_restore = 2L, pca_restore_mmap = 2L, pca_get_means = 1L, pca_get_norms = 1L, pca_get_loadings = 1L,
  pca_get_explained_variance = 1L, svd_compute = 5L, svd_compute_mmap = 5L, ridge_solve = 4L,
  ridge_solve_mmap = 4L,
  # elastic net
  enet_create = 2L, enet_fit = 11L, enet_fit_mmap = 11L, enet_fit_grid = 10L, enet_fit_grid_mmap = 10L,
  enet_get_coef = 1L, enet_get_intercepts = 1L, enet_get_lambdas = 1L, enet_get_dev_ratio = 1L,
  enet_converged = 1L, enet_n_nonconverged = 1L, enet_predict = 2L, enet_predict_mmap = 2L,
  # cross-validated penalties
  enet_cv_create = 2L, enet_cv_fit = 12L, enet_cv_fit_mmap = 12L, enet_cv_min = 1L, enet_cv_1se = 1L,
  enet_cv_index_min = 1L, enet_cv_index_1se = 1L, enet_cv_get_lambdas = 1L, enet_cv_get_cv_errors = 1L,
  enet_cv_get_cv_std = 1L, ridge_cv_create = 2L, ridge_cv_fit = 7L, ridge_cv_fit_mmap = 7L, ridge_cv_min = 1L,
  ridge_cv_1se = 1L, ridge_cv_index_min = 1L, ridge_cv_index_1se = 1L, ridge_cv_get_lambdas = 1L,
  ridge_cv_get_cv_errors = 1L, ridge_cv_get_cv_std = 1L, ridge_cv_interpolates = 1L,
  ridge_cv_selection_at_grid_edge = 1L
)

test_that("exactly the built routines are registered, with their argument counts", {
  routines <- getDLLRegisteredRoutines("ZelkSelector")$.Call
  registered <- vapply(routines, function(r) r$numParameters, integer(1))
  names(registered) <- vapply(routines, function(r) r$name, character(1))
  expected <- built_routines
  names(expected) <- paste0("_ZelkSelector_", names(expected))
  expect_setequal(names(registered), names(expected))
  expect_identical(registered[names(expected)], expected)
})

test_that("only registered names are reachable and R checks the argument count", {
  expect_error(getNativeSymbolInfo("R_init_ZelkSelector", "ZelkSelector"), "no such symbol")
  expect_error(.Call("_ZelkSelector_rcpp_set_num_threads", PACKAGE = "ZelkSelector"),
               "Incorrect number of arguments (0), expecting 1", fixed = TRUE)
})
