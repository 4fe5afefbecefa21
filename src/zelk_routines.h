// Declarations of every .Call routine, grouped by family. The wrappers and the
// routine table in RcppExports.cpp are generated from the export markers here;
// the implementations live in r_interface/ and r_bindings/.
#pragma once

#include "ZelkSelector_types.h"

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
