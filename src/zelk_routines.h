// Declarations of every .Call routine, grouped by family. The wrappers and the
// routine table in RcppExports.cpp are generated from the export markers here,
// and the help pages (tools/make-rd.R) from the same text: a "// ---- Title"
// line opens a family's page, the comment right under it is the page's
// description (a line "// `arg`: text" describes an argument, indented lines
// continue it), and the comment line right above a routine's export marker is
// that routine's sentence.
// The implementations live in r_interface/ and r_bindings/.
#pragma once

#include "ZelkSelector_types.h"

#include <cstddef>
#include <string>
#include <vector>

// ---- Settings, metrics and normalisation -----------------------------------
// `selected`, `truth`: predictor indices, both counted from the same base.
// `eps`: the metrics count a coefficient up to `eps` in magnitude as zero; the
//   normalisation refuses a column whose scale is below it.
// `scaling_mode`: "L2", "ZSCORE" or "NONE".

// Sets the folder under which temporary directories are made; "" returns to the system's.
// [[Rcpp::export]]
void rcpp_set_custom_temp_dir(const std::string& path);

// Returns the number of threads OpenMP would use at most.
// [[Rcpp::export]]
int rcpp_get_max_threads();

// Returns the default thread count of routines given no count of their own.
// [[Rcpp::export]]
int rcpp_get_num_threads();

// Sets that default thread count (at least 1) and returns the previous one.
// [[Rcpp::export]]
int rcpp_set_num_threads(int n);

// Returns the false discovery proportion of the non-zeros of `beta_hat` (beyond `eps`) against those of `beta`.
// [[Rcpp::export]]
double rcpp_compute_fdp_dense(const Eigen::VectorXd& beta_hat, const Eigen::VectorXd& beta, double eps);

// Returns the true positive proportion of the non-zeros of `beta_hat` against those of `beta`.
// [[Rcpp::export]]
double rcpp_compute_tpp_dense(const Eigen::VectorXd& beta_hat, const Eigen::VectorXd& beta, double eps);

// Returns the false discovery proportion of the indices `selected` against `truth`.
// [[Rcpp::export]]
double rcpp_compute_fdp(const std::vector<unsigned long long>& selected, const std::vector<unsigned long long>& truth);

// Returns the true positive proportion of `selected` against `truth`.
// [[Rcpp::export]]
double rcpp_compute_tpp(const std::vector<unsigned long long>& selected, const std::vector<unsigned long long>& truth);

// Returns the precision of `selected` against `truth` (one minus the FDP).
// [[Rcpp::export]]
double rcpp_compute_precision(const std::vector<unsigned long long>& selected,
                              const std::vector<unsigned long long>& truth);

// Returns the recall of `selected` against `truth` (the TPP).
// [[Rcpp::export]]
double rcpp_compute_recall(const std::vector<unsigned long long>& selected,
                           const std::vector<unsigned long long>& truth);

// Centres and scales copies of `X` and `y` as the selectors do; returns them with the means and scales used.
// [[Rcpp::export]]
Rcpp::List rcpp_normalize_design(Eigen::MatrixXd X, Eigen::VectorXd y, const std::string& scaling_mode, double eps,
                                 int n_threads);

// ---- Memory-mapped matrices -----------------------------------------------
// Counts and indices are 0-based R integers, widened with their sign.
// `handle`: a memory-mapped matrix from `mmap_matrix_create`.

// Opens the file read-only, or when `writable` is non-zero creates or resizes it; returns its handle.
// [[Rcpp::export]]
Rcpp::XPtr<zelk::utils::memmap::MemoryMappedMatrix<double>> mmap_matrix_create(const std::string& path, int rows,
                                                                                int cols, int writable);

// Writes `m` to a new file at `path` in the memory-mapped layout.
// [[Rcpp::export]]
void convert_to_memory_mapped_matrix(Rcpp::NumericMatrix m, const std::string& path);

// Returns a copy of the whole matrix as an R matrix.
// [[Rcpp::export]]
SEXP mmap_matrix_to_r_matrix(Rcpp::XPtr<zelk::utils::memmap::MemoryMappedMatrix<double>> handle);

// Returns the number of rows.
// [[Rcpp::export]]
int mmap_matrix_rows(Rcpp::XPtr<zelk::utils::memmap::MemoryMappedMatrix<double>> handle);

// Returns the number of columns.
// [[Rcpp::export]]
int mmap_matrix_cols(Rcpp::XPtr<zelk::utils::memmap::MemoryMappedMatrix<double>> handle);

// Returns the number of elements, as a double.
// [[Rcpp::export]]
double mmap_matrix_size(Rcpp::XPtr<zelk::utils::memmap::MemoryMappedMatrix<double>> handle);

// Returns element (`i`, `j`).
// [[Rcpp::export]]
double mmap_matrix_get_element(Rcpp::XPtr<zelk::utils::memmap::MemoryMappedMatrix<double>> handle, int i, int j);

// Sets element (`i`, `j`) of a writable matrix to `value`.
// [[Rcpp::export]]
void mmap_matrix_set_element(Rcpp::XPtr<zelk::utils::memmap::MemoryMappedMatrix<double>> handle, int i, int j,
                             double value);

// Returns the block of `n_rows` by `n_cols` elements from (`row_start`, `col_start`) as an R matrix.
// [[Rcpp::export]]
SEXP mmap_matrix_read_range(Rcpp::XPtr<zelk::utils::memmap::MemoryMappedMatrix<double>> handle, int row_start,
                            int n_rows, int col_start, int n_cols);

// Writes `values` into that block of a writable matrix.
// [[Rcpp::export]]
void mmap_matrix_write_range(Rcpp::XPtr<zelk::utils::memmap::MemoryMappedMatrix<double>> handle, int row_start,
                             int n_rows, int col_start, int n_cols, Rcpp::NumericMatrix values);

// ---- Solver creation ----------------------------------------------------------
// A solver handle holds one path solver over views of X, D and y, which it
// centres and scales in place until it is restored or collected. One pair per
// solver class, over R's X or over a memory-mapped X.
// `X`: the predictors, an R matrix or a memory-mapped matrix handle.
// `D`: the dummy predictors, with the rows of X.
// `y`: the response.
// `options`: a named list of solver options; absent entries take their defaults.

// Creates a least-angle regression (LARS) solver.
// [[Rcpp::export]]
Rcpp::XPtr<TSolverRcpp> tsolver_lars_create(Rcpp::NumericMatrix X, Rcpp::NumericMatrix D, Rcpp::NumericVector y,
                                            Rcpp::List options);

// Creates a LARS solver over a memory-mapped `X`.
// [[Rcpp::export]]
Rcpp::XPtr<TSolverRcpp> tsolver_lars_mmap_create(Rcpp::XPtr<zelk::utils::memmap::MemoryMappedMatrix<double>> X,
                                                 Rcpp::NumericMatrix D, Rcpp::NumericVector y, Rcpp::List options);

// Creates a LASSO solver (LARS with the LASSO modification).
// [[Rcpp::export]]
Rcpp::XPtr<TSolverRcpp> tsolver_tlasso_create(Rcpp::NumericMatrix X, Rcpp::NumericMatrix D, Rcpp::NumericVector y,
                                            Rcpp::List options);

// Creates a LASSO solver over a memory-mapped `X`.
// [[Rcpp::export]]
Rcpp::XPtr<TSolverRcpp> tsolver_tlasso_mmap_create(Rcpp::XPtr<zelk::utils::memmap::MemoryMappedMatrix<double>> X,
                                                 Rcpp::NumericMatrix D, Rcpp::NumericVector y, Rcpp::List options);

// Creates a forward stepwise solver.
// [[Rcpp::export]]
Rcpp::XPtr<TSolverRcpp> tsolver_tstepwise_create(Rcpp::NumericMatrix X, Rcpp::NumericMatrix D, Rcpp::NumericVector y,
                                            Rcpp::List options);

// Creates a forward stepwise solver over a memory-mapped `X`.
// [[Rcpp::export]]
Rcpp::XPtr<TSolverRcpp> tsolver_tstepwise_mmap_create(Rcpp::XPtr<zelk::utils::memmap::MemoryMappedMatrix<double>> X,
                                                 Rcpp::NumericMatrix D, Rcpp::NumericVector y, Rcpp::List options);

// Creates a forward stagewise solver.
// [[Rcpp::export]]
Rcpp::XPtr<TSolverRcpp> tsolver_tstagewise_create(Rcpp::NumericMatrix X, Rcpp::NumericMatrix D, Rcpp::NumericVector y,
                                            Rcpp::List options);

// Creates a forward stagewise solver over a memory-mapped `X`.
// [[Rcpp::export]]
Rcpp::XPtr<TSolverRcpp> tsolver_tstagewise_mmap_create(Rcpp::XPtr<zelk::utils::memmap::MemoryMappedMatrix<double>> X,
                                                 Rcpp::NumericMatrix D, Rcpp::NumericVector y, Rcpp::List options);

// ---- Routines on every solver -------------------------------------------------
// Index vectors are 0-based columns of [X | D]; action codes are +(j + 1) for a
// column j that entered and -(j + 1) for one that left or was refused.
// `handle`: a solver handle from one of the creators.

// Stepping, restoring and settings of every solver.

// Extends the path until `T` dummies are active (`early_stop`) or the path ends; a negative `T` means no limit.
// [[Rcpp::export]]
void tsolver_execute_step(Rcpp::XPtr<TSolverRcpp> handle, int T, bool early_stop);

// Writes the caller's values back into X and D and releases them.
// [[Rcpp::export]]
void tsolver_restore(Rcpp::XPtr<TSolverRcpp> handle);

// Sets the tolerance of the solver's numerical tests.
// [[Rcpp::export]]
void tsolver_set_tolerance(Rcpp::XPtr<TSolverRcpp> handle, double tol);

// Sets the seed of the random tie-breaking among equally correlated columns.
// [[Rcpp::export]]
void tsolver_set_tie_seed(Rcpp::XPtr<TSolverRcpp> handle, double seed);

// Sets the solver's thread count.
// [[Rcpp::export]]
void tsolver_set_num_threads(Rcpp::XPtr<TSolverRcpp> handle, int n);

// Sets the tie rule for exchangeable columns (`alpha`) and its `floor`.
// [[Rcpp::export]]
void tsolver_set_exchangeable_tie(Rcpp::XPtr<TSolverRcpp> handle, double alpha, double floor);

// Forgets the solver's stored warnings.
// [[Rcpp::export]]
void tsolver_clear_warnings(Rcpp::XPtr<TSolverRcpp> handle);

// Accessors of every solver.

// Returns the coefficients of path step `step` (negative: the last) over [X | D].
// [[Rcpp::export]]
Eigen::VectorXd tsolver_get_beta(Rcpp::XPtr<TSolverRcpp> handle, int step);

// Returns the intercept of path step `step` (negative: the last).
// [[Rcpp::export]]
double tsolver_get_intercept(Rcpp::XPtr<TSolverRcpp> handle, int step);

// Returns the number of recorded path steps.
// [[Rcpp::export]]
int tsolver_get_num_steps(Rcpp::XPtr<TSolverRcpp> handle);

// Returns the bytes the solver holds besides X and D.
// [[Rcpp::export]]
double tsolver_get_memory_bytes(Rcpp::XPtr<TSolverRcpp> handle);

// Returns the current residual vector.
// [[Rcpp::export]]
Eigen::VectorXd tsolver_get_residuals(Rcpp::XPtr<TSolverRcpp> handle);

// Returns Mallows' Cp of every step, with the noise variance estimated from the path.
// [[Rcpp::export]]
SEXP tsolver_get_cp(Rcpp::XPtr<TSolverRcpp> handle);

// Returns Mallows' Cp of every step for the noise variance `sigma2`.
// [[Rcpp::export]]
std::vector<double> tsolver_get_cp_with_sigma(Rcpp::XPtr<TSolverRcpp> handle, double sigma2);

// Returns the solver's type label.
// [[Rcpp::export]]
std::string tsolver_solver_type_to_string(Rcpp::XPtr<TSolverRcpp> handle);

// Returns the active columns of X, in order of entry.
// [[Rcpp::export]]
std::vector<size_t> tsolver_get_active_predictor_indices(Rcpp::XPtr<TSolverRcpp> handle);

// Returns the active columns of D (as columns of [X | D]), in order of entry.
// [[Rcpp::export]]
std::vector<size_t> tsolver_get_active_dummy_indices(Rcpp::XPtr<TSolverRcpp> handle);

// Returns the number of active columns.
// [[Rcpp::export]]
int tsolver_get_num_actives(Rcpp::XPtr<TSolverRcpp> handle);

// Returns the index of the first dummy column of [X | D].
// [[Rcpp::export]]
int tsolver_get_dummy_start_index(Rcpp::XPtr<TSolverRcpp> handle);

// Returns whether the solver has X and D attached (a loaded solver has not).
// [[Rcpp::export]]
bool tsolver_is_connected(Rcpp::XPtr<TSolverRcpp> handle);

// Returns the solver's thread count.
// [[Rcpp::export]]
int tsolver_get_num_threads(Rcpp::XPtr<TSolverRcpp> handle);

// Returns the solver's stored warnings.
// [[Rcpp::export]]
std::vector<std::string> tsolver_get_warnings(Rcpp::XPtr<TSolverRcpp> handle);

// Returns the coefficient path: one row per column of [X | D], one column per step.
// [[Rcpp::export]]
Eigen::MatrixXd tsolver_get_beta_path(Rcpp::XPtr<TSolverRcpp> handle);

// Returns the columns dropped from the path.
// [[Rcpp::export]]
std::vector<size_t> tsolver_get_dropped_indices(Rcpp::XPtr<TSolverRcpp> handle);

// Returns the residual sum of squares of every step.
// [[Rcpp::export]]
SEXP tsolver_get_rss(Rcpp::XPtr<TSolverRcpp> handle);

// Returns the R squared of every step.
// [[Rcpp::export]]
SEXP tsolver_get_r2(Rcpp::XPtr<TSolverRcpp> handle);

// Returns the degrees of freedom of every step.
// [[Rcpp::export]]
SEXP tsolver_get_dof(Rcpp::XPtr<TSolverRcpp> handle);

// Returns the active set.
// [[Rcpp::export]]
SEXP tsolver_get_actives(Rcpp::XPtr<TSolverRcpp> handle);

// Returns the inactive set.
// [[Rcpp::export]]
SEXP tsolver_get_inactives(Rcpp::XPtr<TSolverRcpp> handle);

// Returns a list with the action codes of every step.
// [[Rcpp::export]]
SEXP tsolver_get_actions(Rcpp::XPtr<TSolverRcpp> handle);

// Saving and loading a solver's state (X and D are never in the file).

// Writes the solver's state to `path`.
// [[Rcpp::export]]
void tsolver_save(Rcpp::XPtr<TSolverRcpp> handle, const std::string& path);

// Reads a state written by `tsolver_save` into the solver.
// [[Rcpp::export]]
void tsolver_load(Rcpp::XPtr<TSolverRcpp> handle, const std::string& path);

// Accessors that only some classes answer; any other class is refused.

// Returns the lambda path of a LARS-family solver.
// [[Rcpp::export]]
SEXP tsolver_get_lambda(Rcpp::XPtr<TSolverRcpp> handle);

// Returns how many times a column left the active set.
// [[Rcpp::export]]
int tsolver_get_num_removals(Rcpp::XPtr<TSolverRcpp> handle);

// Returns removals divided by additions (0 before any addition).
// [[Rcpp::export]]
double tsolver_get_cycling_ratio(Rcpp::XPtr<TSolverRcpp> handle);

// ---- Solver families ---------------------------------------------------------
// Routines of one family of solver classes; any other class is refused.
// `handle`: a solver handle from one of the creators.

// Returns how many steps a LARS-family solver takes between refreshes of its compensated sums.
// [[Rcpp::export]]
int tsolver_lars_get_kahan_refresh_interval(Rcpp::XPtr<TSolverRcpp> handle);

// Sets that interval; a value below 1 is refused with a warning.
// [[Rcpp::export]]
void tsolver_lars_set_kahan_refresh_interval(Rcpp::XPtr<TSolverRcpp> handle, int n);

// ---- Core selector ------------------------------------------------------------
// X is normalised in place from create until select() ends (or restore, or the
// handle's collection). Counts are returned as R integers (their low 32 bits);
// selected indices are 1-based.
// `handle`: a selector from `zelk_selector_create` or `zelk_selector_mmap_create`.
// `X`, `y`: the predictors (an R matrix or a writable memory-mapped matrix) and the response.
// `control`: a named list of selector controls; absent entries take their defaults.
// `tFDR`: the target false discovery rate.
// `seed`: the seed of the random experiments.
// `verbose`: whether to print progress.

// Creates a selector for `X`, `y` and target FDR `tFDR` with the `control` list.
// [[Rcpp::export]]
Rcpp::XPtr<RZelkSelector> zelk_selector_create(Rcpp::NumericMatrix X, Rcpp::NumericVector y, double tFDR,
                                               const Rcpp::List& control, int seed, bool verbose);

// Creates a selector over a writable memory-mapped `X`.
// [[Rcpp::export]]
Rcpp::XPtr<RZelkSelector> zelk_selector_mmap_create(Rcpp::XPtr<zelk::utils::memmap::MemoryMappedMatrix<double>> X,
                                                    Rcpp::NumericVector y, double tFDR, const Rcpp::List& control,
                                                    int seed, bool verbose);

// Runs the selection.
// [[Rcpp::export]]
void zelk_selector_select(Rcpp::XPtr<RZelkSelector> handle);

// Writes the caller's values back into X.
// [[Rcpp::export]]
void zelk_selector_restore(Rcpp::XPtr<RZelkSelector> handle);

// Returns a logical vector flagging the selected predictors.
// [[Rcpp::export]]
SEXP zelk_selector_get_selected_var(Rcpp::XPtr<RZelkSelector> handle);

// Returns the selected predictors.
// [[Rcpp::export]]
SEXP zelk_selector_get_selected_indices(Rcpp::XPtr<RZelkSelector> handle);

// Returns the estimated FDP of every T (rows) and voting level (columns).
// [[Rcpp::export]]
SEXP zelk_selector_get_fdp_hat_mat(Rcpp::XPtr<RZelkSelector> handle);

// Returns the relative occurrences: one row per T, one column per predictor.
// [[Rcpp::export]]
SEXP zelk_selector_get_phi_mat(Rcpp::XPtr<RZelkSelector> handle);

// Returns how many predictors clear each voting level (columns) at every T searched (rows).
// [[Rcpp::export]]
SEXP zelk_selector_get_r_mat(Rcpp::XPtr<RZelkSelector> handle);

// Returns the voting threshold of the selection.
// [[Rcpp::export]]
double zelk_selector_get_voting_threshold(Rcpp::XPtr<RZelkSelector> handle);

// Returns the mean removed from `y`.
// [[Rcpp::export]]
double zelk_selector_get_y_mean(Rcpp::XPtr<RZelkSelector> handle);

// Returns the target FDR.
// [[Rcpp::export]]
double zelk_selector_get_tfdr(Rcpp::XPtr<RZelkSelector> handle);

// Returns the number of included dummies the T-loop stopped at.
// [[Rcpp::export]]
int zelk_selector_get_t_stop(Rcpp::XPtr<RZelkSelector> handle);

// Returns the dummy multiplier chosen by the L-loop.
// [[Rcpp::export]]
int zelk_selector_get_dummy_multiplier_l(Rcpp::XPtr<RZelkSelector> handle);

// Returns the number of random experiments K.
// [[Rcpp::export]]
int zelk_selector_get_k(Rcpp::XPtr<RZelkSelector> handle);

// Returns the largest dummy multiplier l the L-loop may reach.
// [[Rcpp::export]]
int zelk_selector_get_max_num_dummies(Rcpp::XPtr<RZelkSelector> handle);

// Returns the number of selected predictors.
// [[Rcpp::export]]
int zelk_selector_get_num_selected(Rcpp::XPtr<RZelkSelector> handle);

// Returns the number of dummies L.
// [[Rcpp::export]]
int zelk_selector_get_num_dummies(Rcpp::XPtr<RZelkSelector> handle);

// Returns the voting grid.
// [[Rcpp::export]]
Eigen::VectorXd zelk_selector_get_voting_grid(Rcpp::XPtr<RZelkSelector> handle);

// Returns the deflated relative occurrences.
// [[Rcpp::export]]
Eigen::VectorXd zelk_selector_get_phi_prime(Rcpp::XPtr<RZelkSelector> handle);

// Returns the column means removed from X.
// [[Rcpp::export]]
Eigen::VectorXd zelk_selector_get_x_means(Rcpp::XPtr<RZelkSelector> handle);

// Returns the column scales applied to X.
// [[Rcpp::export]]
Eigen::VectorXd zelk_selector_get_x_l2_norms(Rcpp::XPtr<RZelkSelector> handle);

// Returns whether the T-loop is capped at ceil(n / 2) included dummies.
// [[Rcpp::export]]
bool zelk_selector_get_max_t_stop(Rcpp::XPtr<RZelkSelector> handle);

// Returns whether the T-loop stops on stagnation.
// [[Rcpp::export]]
bool zelk_selector_get_stagnation_check(Rcpp::XPtr<RZelkSelector> handle);
