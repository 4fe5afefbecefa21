// Declarations of every .Call routine, grouped by family. The wrappers and the
// routine table in RcppExports.cpp are generated from the export markers here;
// the implementations live in r_interface/ and r_bindings/.
#pragma once

#include "ZelkSelector_types.h"

#include <cstddef>
#include <string>
#include <vector>

// ---- Settings -------------------------------------------------------------

// [[Rcpp::export]]
void rcpp_set_custom_temp_dir(const std::string& path);

// [[Rcpp::export]]
int rcpp_get_max_threads();

// [[Rcpp::export]]
int rcpp_get_num_threads();

// [[Rcpp::export]]
int rcpp_set_num_threads(int n);

// ---- Memory-mapped matrices -----------------------------------------------
// Counts and indices are 0-based R integers, widened with their sign.

// [[Rcpp::export]]
Rcpp::XPtr<zelk::utils::memmap::MemoryMappedMatrix<double>> mmap_matrix_create(const std::string& path, int rows,
                                                                                int cols, int writable);

// [[Rcpp::export]]
void convert_to_memory_mapped_matrix(Rcpp::NumericMatrix m, const std::string& path);

// [[Rcpp::export]]
SEXP mmap_matrix_to_r_matrix(Rcpp::XPtr<zelk::utils::memmap::MemoryMappedMatrix<double>> handle);

// [[Rcpp::export]]
int mmap_matrix_rows(Rcpp::XPtr<zelk::utils::memmap::MemoryMappedMatrix<double>> handle);

// [[Rcpp::export]]
int mmap_matrix_cols(Rcpp::XPtr<zelk::utils::memmap::MemoryMappedMatrix<double>> handle);

// [[Rcpp::export]]
double mmap_matrix_size(Rcpp::XPtr<zelk::utils::memmap::MemoryMappedMatrix<double>> handle);

// [[Rcpp::export]]
double mmap_matrix_get_element(Rcpp::XPtr<zelk::utils::memmap::MemoryMappedMatrix<double>> handle, int i, int j);

// [[Rcpp::export]]
void mmap_matrix_set_element(Rcpp::XPtr<zelk::utils::memmap::MemoryMappedMatrix<double>> handle, int i, int j,
                             double value);

// [[Rcpp::export]]
SEXP mmap_matrix_read_range(Rcpp::XPtr<zelk::utils::memmap::MemoryMappedMatrix<double>> handle, int row_start,
                            int n_rows, int col_start, int n_cols);

// [[Rcpp::export]]
void mmap_matrix_write_range(Rcpp::XPtr<zelk::utils::memmap::MemoryMappedMatrix<double>> handle, int row_start,
                             int n_rows, int col_start, int n_cols, Rcpp::NumericMatrix values);

// ---- Metrics ----------------------------------------------------------------

// [[Rcpp::export]]
double rcpp_compute_fdp_dense(const Eigen::VectorXd& beta_hat, const Eigen::VectorXd& beta, double eps);

// [[Rcpp::export]]
double rcpp_compute_tpp_dense(const Eigen::VectorXd& beta_hat, const Eigen::VectorXd& beta, double eps);

// [[Rcpp::export]]
double rcpp_compute_fdp(const std::vector<unsigned long long>& selected, const std::vector<unsigned long long>& truth);

// [[Rcpp::export]]
double rcpp_compute_tpp(const std::vector<unsigned long long>& selected, const std::vector<unsigned long long>& truth);

// [[Rcpp::export]]
double rcpp_compute_precision(const std::vector<unsigned long long>& selected,
                              const std::vector<unsigned long long>& truth);

// [[Rcpp::export]]
double rcpp_compute_recall(const std::vector<unsigned long long>& selected,
                           const std::vector<unsigned long long>& truth);

// ---- Normalisation ----------------------------------------------------------

// [[Rcpp::export]]
Rcpp::List rcpp_normalize_design(Eigen::MatrixXd X, Eigen::VectorXd y, const std::string& scaling_mode, double eps,
                                 int n_threads);

// ---- Solvers ----------------------------------------------------------------
// A solver handle holds one path solver over views of X, D and y. Index
// vectors are 0-based columns of [X | D]; action codes are +(j + 1) for a
// column j that entered and -(j + 1) for one that left or was refused.

// Creation: one pair per solver class, over R's X or over a memory-mapped X.

// [[Rcpp::export]]
Rcpp::XPtr<TSolverRcpp> tsolver_lars_create(Rcpp::NumericMatrix X, Rcpp::NumericMatrix D, Rcpp::NumericVector y,
                                            Rcpp::List options);

// [[Rcpp::export]]
Rcpp::XPtr<TSolverRcpp> tsolver_lars_mmap_create(Rcpp::XPtr<zelk::utils::memmap::MemoryMappedMatrix<double>> X,
                                                 Rcpp::NumericMatrix D, Rcpp::NumericVector y, Rcpp::List options);

// [[Rcpp::export]]
Rcpp::XPtr<TSolverRcpp> tsolver_tlasso_create(Rcpp::NumericMatrix X, Rcpp::NumericMatrix D, Rcpp::NumericVector y,
                                            Rcpp::List options);

// [[Rcpp::export]]
Rcpp::XPtr<TSolverRcpp> tsolver_tlasso_mmap_create(Rcpp::XPtr<zelk::utils::memmap::MemoryMappedMatrix<double>> X,
                                                 Rcpp::NumericMatrix D, Rcpp::NumericVector y, Rcpp::List options);

// [[Rcpp::export]]
Rcpp::XPtr<TSolverRcpp> tsolver_tstepwise_create(Rcpp::NumericMatrix X, Rcpp::NumericMatrix D, Rcpp::NumericVector y,
                                            Rcpp::List options);

// [[Rcpp::export]]
Rcpp::XPtr<TSolverRcpp> tsolver_tstepwise_mmap_create(Rcpp::XPtr<zelk::utils::memmap::MemoryMappedMatrix<double>> X,
                                                 Rcpp::NumericMatrix D, Rcpp::NumericVector y, Rcpp::List options);

// [[Rcpp::export]]
Rcpp::XPtr<TSolverRcpp> tsolver_tstagewise_create(Rcpp::NumericMatrix X, Rcpp::NumericMatrix D, Rcpp::NumericVector y,
                                            Rcpp::List options);

// [[Rcpp::export]]
Rcpp::XPtr<TSolverRcpp> tsolver_tstagewise_mmap_create(Rcpp::XPtr<zelk::utils::memmap::MemoryMappedMatrix<double>> X,
                                                 Rcpp::NumericMatrix D, Rcpp::NumericVector y, Rcpp::List options);

// [[Rcpp::export]]
Rcpp::XPtr<TSolverRcpp> tsolver_omp_create(Rcpp::NumericMatrix X, Rcpp::NumericMatrix D, Rcpp::NumericVector y,
                                            Rcpp::List options);

// [[Rcpp::export]]
Rcpp::XPtr<TSolverRcpp> tsolver_omp_mmap_create(Rcpp::XPtr<zelk::utils::memmap::MemoryMappedMatrix<double>> X,
                                                 Rcpp::NumericMatrix D, Rcpp::NumericVector y, Rcpp::List options);

// [[Rcpp::export]]
Rcpp::XPtr<TSolverRcpp> tsolver_tmp_create(Rcpp::NumericMatrix X, Rcpp::NumericMatrix D, Rcpp::NumericVector y,
                                            Rcpp::List options);

// [[Rcpp::export]]
Rcpp::XPtr<TSolverRcpp> tsolver_tmp_mmap_create(Rcpp::XPtr<zelk::utils::memmap::MemoryMappedMatrix<double>> X,
                                                 Rcpp::NumericMatrix D, Rcpp::NumericVector y, Rcpp::List options);

// [[Rcpp::export]]
Rcpp::XPtr<TSolverRcpp> tsolver_tools_create(Rcpp::NumericMatrix X, Rcpp::NumericMatrix D, Rcpp::NumericVector y,
                                            Rcpp::List options);

// [[Rcpp::export]]
Rcpp::XPtr<TSolverRcpp> tsolver_tools_mmap_create(Rcpp::XPtr<zelk::utils::memmap::MemoryMappedMatrix<double>> X,
                                                 Rcpp::NumericMatrix D, Rcpp::NumericVector y, Rcpp::List options);

// [[Rcpp::export]]
Rcpp::XPtr<TSolverRcpp> tsolver_tgp_create(Rcpp::NumericMatrix X, Rcpp::NumericMatrix D, Rcpp::NumericVector y,
                                            Rcpp::List options);

// [[Rcpp::export]]
Rcpp::XPtr<TSolverRcpp> tsolver_tgp_mmap_create(Rcpp::XPtr<zelk::utils::memmap::MemoryMappedMatrix<double>> X,
                                                 Rcpp::NumericMatrix D, Rcpp::NumericVector y, Rcpp::List options);

// [[Rcpp::export]]
Rcpp::XPtr<TSolverRcpp> tsolver_tacgp_create(Rcpp::NumericMatrix X, Rcpp::NumericMatrix D, Rcpp::NumericVector y,
                                            Rcpp::List options);

// [[Rcpp::export]]
Rcpp::XPtr<TSolverRcpp> tsolver_tacgp_mmap_create(Rcpp::XPtr<zelk::utils::memmap::MemoryMappedMatrix<double>> X,
                                                 Rcpp::NumericMatrix D, Rcpp::NumericVector y, Rcpp::List options);

// [[Rcpp::export]]
Rcpp::XPtr<TSolverRcpp> tsolver_tncgmp_create(Rcpp::NumericMatrix X, Rcpp::NumericMatrix D, Rcpp::NumericVector y,
                                            Rcpp::List options);

// [[Rcpp::export]]
Rcpp::XPtr<TSolverRcpp> tsolver_tncgmp_mmap_create(Rcpp::XPtr<zelk::utils::memmap::MemoryMappedMatrix<double>> X,
                                                 Rcpp::NumericMatrix D, Rcpp::NumericVector y, Rcpp::List options);

// [[Rcpp::export]]
Rcpp::XPtr<TSolverRcpp> tsolver_tafs_create(Rcpp::NumericMatrix X, Rcpp::NumericMatrix D, Rcpp::NumericVector y,
                                            Rcpp::List options);

// [[Rcpp::export]]
Rcpp::XPtr<TSolverRcpp> tsolver_tafs_mmap_create(Rcpp::XPtr<zelk::utils::memmap::MemoryMappedMatrix<double>> X,
                                                 Rcpp::NumericMatrix D, Rcpp::NumericVector y, Rcpp::List options);

// Stepping, restoring and settings of every solver.

// [[Rcpp::export]]
void tsolver_execute_step(Rcpp::XPtr<TSolverRcpp> handle, int T, bool early_stop);

// [[Rcpp::export]]
void tsolver_restore(Rcpp::XPtr<TSolverRcpp> handle);

// [[Rcpp::export]]
void tsolver_set_tolerance(Rcpp::XPtr<TSolverRcpp> handle, double tol);

// [[Rcpp::export]]
void tsolver_set_tie_seed(Rcpp::XPtr<TSolverRcpp> handle, double seed);

// [[Rcpp::export]]
void tsolver_set_num_threads(Rcpp::XPtr<TSolverRcpp> handle, int n);

// [[Rcpp::export]]
void tsolver_set_exchangeable_tie(Rcpp::XPtr<TSolverRcpp> handle, double alpha, double floor);

// [[Rcpp::export]]
void tsolver_clear_warnings(Rcpp::XPtr<TSolverRcpp> handle);

// Accessors of every solver.

// [[Rcpp::export]]
Eigen::VectorXd tsolver_get_beta(Rcpp::XPtr<TSolverRcpp> handle, int step);

// [[Rcpp::export]]
double tsolver_get_intercept(Rcpp::XPtr<TSolverRcpp> handle, int step);

// [[Rcpp::export]]
int tsolver_get_num_steps(Rcpp::XPtr<TSolverRcpp> handle);

// [[Rcpp::export]]
double tsolver_get_memory_bytes(Rcpp::XPtr<TSolverRcpp> handle);

// [[Rcpp::export]]
Eigen::VectorXd tsolver_get_residuals(Rcpp::XPtr<TSolverRcpp> handle);

// [[Rcpp::export]]
SEXP tsolver_get_cp(Rcpp::XPtr<TSolverRcpp> handle);

// [[Rcpp::export]]
std::vector<double> tsolver_get_cp_with_sigma(Rcpp::XPtr<TSolverRcpp> handle, double sigma2);

// [[Rcpp::export]]
std::string tsolver_solver_type_to_string(Rcpp::XPtr<TSolverRcpp> handle);

// [[Rcpp::export]]
std::vector<size_t> tsolver_get_active_predictor_indices(Rcpp::XPtr<TSolverRcpp> handle);

// [[Rcpp::export]]
std::vector<size_t> tsolver_get_active_dummy_indices(Rcpp::XPtr<TSolverRcpp> handle);

// [[Rcpp::export]]
int tsolver_get_num_actives(Rcpp::XPtr<TSolverRcpp> handle);

// [[Rcpp::export]]
int tsolver_get_dummy_start_index(Rcpp::XPtr<TSolverRcpp> handle);

// [[Rcpp::export]]
bool tsolver_is_connected(Rcpp::XPtr<TSolverRcpp> handle);

// [[Rcpp::export]]
int tsolver_get_num_threads(Rcpp::XPtr<TSolverRcpp> handle);

// [[Rcpp::export]]
std::vector<std::string> tsolver_get_warnings(Rcpp::XPtr<TSolverRcpp> handle);

// [[Rcpp::export]]
Eigen::MatrixXd tsolver_get_beta_path(Rcpp::XPtr<TSolverRcpp> handle);

// [[Rcpp::export]]
std::vector<size_t> tsolver_get_dropped_indices(Rcpp::XPtr<TSolverRcpp> handle);

// [[Rcpp::export]]
SEXP tsolver_get_rss(Rcpp::XPtr<TSolverRcpp> handle);

// [[Rcpp::export]]
SEXP tsolver_get_r2(Rcpp::XPtr<TSolverRcpp> handle);

// [[Rcpp::export]]
SEXP tsolver_get_dof(Rcpp::XPtr<TSolverRcpp> handle);

// [[Rcpp::export]]
SEXP tsolver_get_actives(Rcpp::XPtr<TSolverRcpp> handle);

// [[Rcpp::export]]
SEXP tsolver_get_inactives(Rcpp::XPtr<TSolverRcpp> handle);

// [[Rcpp::export]]
SEXP tsolver_get_actions(Rcpp::XPtr<TSolverRcpp> handle);

// Accessors that only some classes answer; any other class is refused.

// [[Rcpp::export]]
SEXP tsolver_get_lambda(Rcpp::XPtr<TSolverRcpp> handle);

// [[Rcpp::export]]
int tsolver_get_num_removals(Rcpp::XPtr<TSolverRcpp> handle);

// [[Rcpp::export]]
double tsolver_get_cycling_ratio(Rcpp::XPtr<TSolverRcpp> handle);

// [[Rcpp::export]]
int tsolver_lars_get_kahan_refresh_interval(Rcpp::XPtr<TSolverRcpp> handle);

// [[Rcpp::export]]
void tsolver_lars_set_kahan_refresh_interval(Rcpp::XPtr<TSolverRcpp> handle, int n);

// Saving and loading a solver's state (X and D are never in the file).

// [[Rcpp::export]]
void tsolver_save(Rcpp::XPtr<TSolverRcpp> handle, const std::string& path);

// [[Rcpp::export]]
void tsolver_load(Rcpp::XPtr<TSolverRcpp> handle, const std::string& path);

// ---- Core selector ------------------------------------------------------------
// X is normalised in place from create until select() ends (or restore, or the
// handle's collection). Counts are returned as R integers (their low 32 bits);
// selected indices are 1-based.

// [[Rcpp::export]]
Rcpp::XPtr<RZelkSelector> zelk_selector_create(Rcpp::NumericMatrix X, Rcpp::NumericVector y, double tFDR,
                                               const Rcpp::List& control, int seed, bool verbose);

// [[Rcpp::export]]
Rcpp::XPtr<RZelkSelector> zelk_selector_mmap_create(Rcpp::XPtr<zelk::utils::memmap::MemoryMappedMatrix<double>> X,
                                                    Rcpp::NumericVector y, double tFDR, const Rcpp::List& control,
                                                    int seed, bool verbose);

// [[Rcpp::export]]
void zelk_selector_select(Rcpp::XPtr<RZelkSelector> handle);

// [[Rcpp::export]]
void zelk_selector_restore(Rcpp::XPtr<RZelkSelector> handle);

// [[Rcpp::export]]
SEXP zelk_selector_get_selected_var(Rcpp::XPtr<RZelkSelector> handle);

// [[Rcpp::export]]
SEXP zelk_selector_get_selected_indices(Rcpp::XPtr<RZelkSelector> handle);

// [[Rcpp::export]]
SEXP zelk_selector_get_fdp_hat_mat(Rcpp::XPtr<RZelkSelector> handle);

// [[Rcpp::export]]
SEXP zelk_selector_get_phi_mat(Rcpp::XPtr<RZelkSelector> handle);

// [[Rcpp::export]]
SEXP zelk_selector_get_r_mat(Rcpp::XPtr<RZelkSelector> handle);

// [[Rcpp::export]]
double zelk_selector_get_voting_threshold(Rcpp::XPtr<RZelkSelector> handle);

// [[Rcpp::export]]
double zelk_selector_get_y_mean(Rcpp::XPtr<RZelkSelector> handle);

// [[Rcpp::export]]
double zelk_selector_get_tfdr(Rcpp::XPtr<RZelkSelector> handle);

// [[Rcpp::export]]
int zelk_selector_get_t_stop(Rcpp::XPtr<RZelkSelector> handle);

// [[Rcpp::export]]
int zelk_selector_get_dummy_multiplier_l(Rcpp::XPtr<RZelkSelector> handle);

// [[Rcpp::export]]
int zelk_selector_get_k(Rcpp::XPtr<RZelkSelector> handle);

// [[Rcpp::export]]
int zelk_selector_get_max_num_dummies(Rcpp::XPtr<RZelkSelector> handle);

// [[Rcpp::export]]
int zelk_selector_get_num_selected(Rcpp::XPtr<RZelkSelector> handle);

// [[Rcpp::export]]
int zelk_selector_get_num_dummies(Rcpp::XPtr<RZelkSelector> handle);

// [[Rcpp::export]]
Eigen::VectorXd zelk_selector_get_voting_grid(Rcpp::XPtr<RZelkSelector> handle);

// [[Rcpp::export]]
Eigen::VectorXd zelk_selector_get_phi_prime(Rcpp::XPtr<RZelkSelector> handle);

// [[Rcpp::export]]
Eigen::VectorXd zelk_selector_get_x_means(Rcpp::XPtr<RZelkSelector> handle);

// [[Rcpp::export]]
Eigen::VectorXd zelk_selector_get_x_l2_norms(Rcpp::XPtr<RZelkSelector> handle);

// [[Rcpp::export]]
bool zelk_selector_get_max_t_stop(Rcpp::XPtr<RZelkSelector> handle);

// [[Rcpp::export]]
bool zelk_selector_get_stagnation_check(Rcpp::XPtr<RZelkSelector> handle);
