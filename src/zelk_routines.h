// Declarations of every .Call routine, grouped by family. The wrappers and the
// routine table in RcppExports.cpp are generated from the export markers here,
// and the help pages (tools/make-rd.R) from the same text: a "// ---- Title"
// line opens a family's page, the comment right under it is the page's
// description (a line "// `arg`: text" describes one argument, indented lines
// continue it, a line "// Keys of `arg`: file.def" lists the keys of a named
// list from its parser's key table, a line "// ## Title" opens a section of the
// page and a line "// Section: Title" includes one of the sections written
// below, before the first family), and the comment right above a routine's
// export marker is that routine's sentence, with its value from a line
// beginning "Value:" on. @kName@ stands for the constant kName of the sources,
// a range in words where it is one (src/utils/value_range.h).
// The implementations live in r_interface/ and r_bindings/.
#pragma once

#include "ZelkSelector_types.h"

#include <cstddef>
#include <string>
#include <vector>

// ==== Scaling in place
// The routines of this page that centre or scale `X` in place write into the R
// matrix itself, not into a copy. A matrix that another R name shares, as after
// `Xb <- X`, is one block of memory: the change shows under every name, and so
// does the giving back, which restores the values to within rounding. To leave
// the other names untouched, hand the routine a copy, `X + 0`, and keep the
// original. Assigning to an entry of `X` while an object holds it makes R copy
// `X`: the object goes on with the old memory, and later gives that back,
// while the edited `X` starts from the scaled values. A memory-mapped matrix is
// its file, and every handle of that file sees the change.

// ==== Memory
// A selector keeps its memory outside R's heap: R neither counts it nor
// collects the handle any sooner for it. While `select()` runs, a selector
// holds its dummies (one block of n x L doubles, L = l p, for each of its K
// experiments, in temporary files instead with `use_memory_mapping`) and the
// solvers of its experiments: about 640 MB at K = 100 and L = 2,000 on 400
// rows. An elastic net by augmentation (`en_solver` "TENET_AUG", the sparse
// PCA's default) adds copies with their ridge rows: one of X, 8 (n + p + L) p
// bytes, shared by the experiments of a step; 8 n L bytes for the dummies of
// each experiment; and one whole copy of the dummies, 8 (n + p + L) L bytes,
// for each experiment that runs at a time. A finished `select()` has freed all
// of it, so a loop that makes a new selector on every pass needs neither `rm()`
// nor `gc()`: its peak stays that of one selection. What a finished selector holds until R collects its handle
// is what its getters read, its copy of y and the means and scales of X: about
// 8 (t + 5) p + 8 n + 8 t K bytes for t = `t_stop` (150 KB for n = 400, p =
// 2,000, K = 100 and t = 4). The variants hold besides:
// - the dependency-aware selector: with BT, NN and prior groups, its three
//   arrays, 8 t (p + K) bytes per rho level, and the clusters of every level,
//   16 p bytes per level;
// - the grouped selector: the group of every predictor and the
//   cross-validation's diagnostics;
// - the Tikhonov selector: its penalty matrix `tikhonov_K`, the clusters of
//   its dummies and the diagnostics of its cross-validation or pilot;
// - the screening selector: the coefficients of the predictors, 16 p bytes,
//   and those of the dummies.
// The biobank drivers and the sparse PCA run their selections inside each
// call and free them before it returns.

// ==== Console warnings
// Solvers and selectors report what does not stop them as lines on R's console
// (its error stream), not as R warnings: `tryCatch(..., warning = )`,
// `withCallingHandlers()` and `suppressWarnings()` do not see them, and
// `warnings()` lists none. `capture.output(..., type = "message")` catches
// them. A solver's line reads "[<solver>] [WARNING] <text>", and a solver
// handle keeps the texts (`tsolver_get_warnings()`); within a selection every
// distinct solver line is printed once, when the selection ends, followed by
// "(raised in N experiment runs)". The common ones, with the columns of
// [X | D] counted from 0:
// - "Variable j collinear; dropped.": column j is, to the solver's tolerance, a
//   combination of the active columns and never enters that path. The path
//   without it is the solver's answer; nothing is wrong with the result.
// - "Column j has variance < eps_; dropped": column j is constant (its scale
//   lies below the solver's tolerance) and never enters.
// - "The path ends after k steps: ... fell below ... tol ... because y is
//   small, not because the fit is exhausted ...": the solver's tests are
//   absolute, and y is too small for them (`tol` in `help("solver-creation")`
//   says where); the path is shorter than that of y at unit scale. The line
//   names y's root mean square: scale y to a root mean square near 1, or lower
//   tol in proportion. With columns that are not normalised it reads "because
//   y is small for columns of this scale" and names the largest column norm.
// - "certified localization: ... falling back to LEGACY localization ...": a
//   coordinate-descent solver could not certify the level at which a dummy
//   enters, and locates the later entries on a grid of relative precision
//   `cd_lambda_rel_tol` (their gaps and KKT violations are recorded as -1). The
//   coefficients still solve the solver's problem; the entry levels, and so a
//   selection, can differ slightly from those of a certified run.
// - "solveAtLambda hit the sweep budget (N); ...": a coordinate-descent solve
//   stopped after N sweeps before meeting its tolerance and its coefficients are
//   taken as they are (later hits are counted silently); a larger
//   `cd_max_sweeps` removes it.
// - "solveAtLambda stalled: ...": a coordinate-descent solve stopped with sweeps
//   to spare because its KKT violation no longer shrank: rounding, on nearly
//   collinear columns, holds it above the tolerance, and its coefficients are
//   taken as they are (later stalls are counted silently). A larger
//   `cd_max_sweeps` does not remove it; a larger `cd_tol_certify` or
//   `cd_tol_probe` accepts the violation it reached.
// - "[ZelkSelector Warning] ...": a selector's own notice, advice on the
//   settings (a greedy solver without the stagnation stop, "SKIPL" with many
//   dummies) or a temporary directory it could not remove yet; the selection
//   runs as asked and its results stand.
// - "...::computeLambda2: ... as a BOUNDARY pick: ...", with a second line
//   pointing at the selector's page: a cross-validated lambda_2, or the
//   smallest error of its cross-validation, lies at an end of its grid, and
//   the pick is used as it is; "A lambda_2 at the edge of its grid" on the
//   grouped and Tikhonov selectors' pages says what it means and what moves
//   it.

// ==== A lambda_2 at the edge of its grid
// A cross-validated lambda_2 at the first or last point of its grid, a 1-SE pick inside a grid whose
// smallest cross-validated error lies at one of its ends, or (the "IEN_CCD" methods) one whose best lambda_1
// lies at the end of its lambda_1 path, is used as it is. Two console lines say so: the first, as in
// "ZelkGVSSelector::computeLambda2: CV_1SE_CCD returned lambda_2 = 1732.58 as a BOUNDARY pick: the
// cross-validated error is lowest at the smallest lambda_2 of its grid.", names the pick and the end, by its
// lambda_2 (the grids of the grouped selector's "CV_1SE_CCD" and "CV_MIN_CCD" run down from their largest
// penalty, all others up from their smallest); the second points here. `boundary_pick` in the list of `zelk_gvs_get_lambda2_cv_diagnostics()` or
// `zelk_tikhonov_get_lambda2_cv_diagnostics()` records it, with the positions of the pick and of the smallest
// error. What each reading means:
// - "it is the smallest (or largest) lambda_2 of its grid": the pick is the grid's end, not an optimum of the
//   cross-validation, whose error is flat there or still falling beyond it: the signal is weak against the
//   noise, or the grid does not reach the optimum.
// - "the cross-validated error is lowest at ...": the grid does not reach the optimum, and the 1-SE pick,
//   measured from that lowest error, follows the grid's end.
// - "its best lambda_1 lies at the end of its lambda_1 path" (", at the support cap" when `cv_dfmax_ratio`
//   ended the path): for that lambda_2 the cross-validation would have taken a smaller lambda_1 than its
//   path reaches (the support cap, the deviance rule or the path's own end).
// The notice is common on ordinary data: on independent columns (n = 200, p = 500, 10 true predictors of
// coefficient +-1, noise sd 1; seeds 1 to 50 of `bench/selector_notices.R`, 7 minutes under a load average
// of 10 to 19 on 8 cores) the grouped selector's default "CV_1SE_CCD" had its lowest error at the smallest
// lambda_2 of its grid in all 50 runs, so it spoke in every one, while the selections held the target (FDP
// 0.039 on average at 0.1, TPP 0.81): there it says no more than that the cross-validation wants less ridge
// weight than its grid offers. None of the other selectors printed a line on those runs.
// The ends of every grid follow from X and y, and no key moves them. The cross-validations read y centred and divided by its
// root mean square, so that neither the grid nor the pick depends on y's units. With c_max the largest
// |x_j'y| over the columns of X centred and scaled to unit norm, y so read, the grids run from c_max / 1000 to c_max for the "SVD"
// methods and from c_max / 10000 to c_max for the "IEN_CCD" methods (whose lambda_1 paths run from c_max
// down to c_max / 100); the "TIK_SVD" methods span the same factor 10000, and the "CCD" methods follow
// the elastic net's ridge path (`alpha` 0), from 1000 times the lasso's largest penalty down to a hundredth
// of that (a ten-thousandth when n >= p) or to where the explained deviance stops growing. `cv_n_lambda`,
// `cv_n_lambda1` and `cv_n_lambda2` only set how many points lie between the ends. What changes the
// outcome:
// - a `lambda_2` of your own in the list. For the grouped selector's "EN" type, cross-validate the ridge
//   penalty with `ridge_cv_fit()`, which reads y as these cross-validations do and whose grid reaches
//   `lambda_ratio` times below c_max (`help("learning-methods-cross-validated-penalties")`, "The ridge grid
//   and the units of y"), and
//   give `lambda_2 = 0.5 * p * lambda * J`, lambda its pick (`ridge_cv_1se()` or `ridge_cv_min()`) and J as
//   "The scale of lambda_2" on the grouped selector's page defines it: the "SVD" methods convert their
//   pick the same way.
// - with `profile_at_support_cap` `TRUE` in that list, a larger `cv_dfmax_ratio` (0 removes the cap) lets the
//   lambda_1 paths run past the cap, at several times the cross-validation's time. It moves the pick, but
//   clears the line only where the new pick lies inside its grid with its best lambda_1 inside its path;
//   the path's own end (c_max / 100, or where the explained deviance stops growing) is no key's, and a pick
//   held there keeps the line, now with `profile_at_support_cap` `FALSE`. On a design of 50 rows and 40
//   columns in groups of 5, all of them true, with little noise, removing the cap moved the pick from inside
//   the grid to its first point, with its best lambda_1 at the end of its path. Only a `lambda_2` given in
//   the list, as in the first item, always ends the line: it skips the cross-validation.
// - for the Tikhonov selector, its pilot (`lambda2_method` "PILOT_KNEE"), which tries the values of
//   `pilot_grid`, a grid of your own.

// ---- Settings, metrics and normalisation -----------------------------------
// `selected`: the indices of the selected predictors, whole numbers counted from 1; a repeated index
//   counts once.
// `truth`: the indices of the truly active predictors, counted from 1 likewise.
// `eps`: @kFiniteNumbers@: the metrics count a coefficient up to `eps` in magnitude as zero; the
//   normalisation refuses a column whose scale is below it.
// `scaling_mode`: "L2", "ZSCORE" or "NONE".
// `path`: a directory, a character string (NA is refused).
// `n`: the new default thread count, @kThreadCounts@.
// `beta_hat`: the estimated coefficients, one per predictor.
// `beta`: the true coefficients, as many as `beta_hat`.
// `X`: the n x p design to centre and scale; the routine works on a copy.
// `y`: the response of length n; the routine works on a copy.
// `n_threads`: the threads of the normalisation, @kThreadCounts@.

// Sets the folder under which temporary directories are made; "" returns to the system's.
// [[Rcpp::export]]
void rcpp_set_custom_temp_dir(SEXP path);

// Returns the number of threads OpenMP would use at most.
// [[Rcpp::export]]
int rcpp_get_max_threads();

// Returns the default thread count, which only the work that no argument or list gives a count reads: the SVD of `pca_fit` and of the sparse PCA's ordinary PCA (the rest of `pca_fit` runs on `pca_create`'s `n_threads`), and the correlation clustering of the columns that forms the groups of the grouped selector (without `groups`), of the dependency-aware selector's "BT" and prior groups, of the Tikhonov selector's dummy clusters (without `prior_groups`) and of the sparse PCA's selections. Every other routine runs on the count of its own argument or list.
// [[Rcpp::export]]
int rcpp_get_num_threads();

// Sets that default thread count and returns the previous one.
// [[Rcpp::export]]
int rcpp_set_num_threads(SEXP n);

// Returns the false discovery proportion of the non-zeros of `beta_hat` (beyond `eps`) against those of `beta`.
// [[Rcpp::export]]
double rcpp_compute_fdp_dense(SEXP beta_hat, SEXP beta, SEXP eps);

// Returns the true positive proportion of the non-zeros of `beta_hat` against those of `beta`.
// [[Rcpp::export]]
double rcpp_compute_tpp_dense(SEXP beta_hat, SEXP beta, SEXP eps);

// Returns the false discovery proportion of the indices `selected` against `truth`.
// [[Rcpp::export]]
double rcpp_compute_fdp(SEXP selected, SEXP truth);

// Returns the true positive proportion of `selected` against `truth`.
// [[Rcpp::export]]
double rcpp_compute_tpp(SEXP selected, SEXP truth);

// Returns the precision of `selected` against `truth`: the number of entries of `truth` found in `selected` over the length of `selected`, one minus the FDP for distinct indices. An empty selection has precision 0, as its FDP is 0: neither is one minus the other there.
// [[Rcpp::export]]
double rcpp_compute_precision(SEXP selected, SEXP truth);

// Returns the recall of `selected` against `truth` (the TPP).
// [[Rcpp::export]]
double rcpp_compute_recall(SEXP selected, SEXP truth);

// Centres and scales copies of `X` and `y` as the selectors do; returns them with the means and scales used.
// Value: a named list: "X" (the n x p matrix centred and scaled), "y" (the centred y), "X_means" and "X_scales"
//   (numeric vectors of length p) and "y_mean" (a number).
// [[Rcpp::export]]
Rcpp::List rcpp_normalize_design(SEXP X, SEXP y, SEXP scaling_mode, SEXP eps, SEXP n_threads);

// ---- Clustering -------------------------------------------------------------
// The rows of the matrix are the items. A linkage matrix has one row per merge:
// left id, right id, height, size, with 0-based ids (items 0 .. n - 1; the
// cluster made in row s + 1 is n + s). Rows are in order of height, except
// under median and centroid linkage, whose rows keep the order of the merges
// and can be lower than an earlier one. Codes: linkage Ward 0, Average 1,
// Complete 2, Single 3, WPGMA 4, Median 5, Centroid 6; metric squared
// Euclidean 0, correlation 1, Manhattan 2, pruned and approximate SimHash
// correlation 3 and 4. Ward needs metric 0 or 4, median and centroid metric 0.
// The correlation distance is 1 - |cosine| of the rows as they are, not
// centred: 1 - |r| only for rows of mean 0, so for 1 - |r| of uncentred rows
// pass `t(scale(t(X), scale = FALSE))`. Of two rows x and z it is
// `1 - abs(sum(x * z)) / sqrt(sum(x^2) * sum(z^2))`, so a row and its
// negative are at distance 0.
// `X`: the matrix whose rows are clustered; it is read, not changed. An NA, NaN or infinite entry is
//   refused, the first one of the first row that holds one named as R indexes it ("X[8, 2] is NA").
// `handle`: a memory-mapped matrix from `mmap_matrix_create` whose rows are
//   clustered; its distance matrix is always kept in a memory-mapped file. Its non-finite entries are
//   named as those of `X` ("handle[8, 2] is NA").
// `linkage`: the linkage code, @kLinkageCodes@.
// `metric`: the distance code, @kMetricCodes@.
// `use_mmap`: whether the distance matrix is kept in a memory-mapped temporary
//   file instead of in memory (`TRUE` or `FALSE`).
// `verbose`: whether progress is printed (`TRUE` or `FALSE`).
// `n_threads`: the threads of the distance computations, @kThreadCounts@.
// `linkage_matrix`: a linkage matrix as the clustering routines return it.
// `n`: the number of items the linkage matrix merges, its number of rows plus 1.
// `k`: the number of clusters, @kClusterCounts@ and at most `n`.

// Clusters the rows of `X` and returns their linkage matrix.
// Value: a numeric matrix with `nrow(X) - 1` rows and `4` columns: left id, right id, height, size of every
//   merge, the ids counted from 0.
// [[Rcpp::export]]
SEXP rcpp_agglomerative_cluster(SEXP X, SEXP linkage, SEXP metric, SEXP use_mmap, SEXP verbose, SEXP n_threads);

// Clusters the rows of a memory-mapped matrix and returns their linkage matrix.
// Value: a numeric matrix with `mmap_matrix_rows(handle) - 1` rows and `4` columns, as for `X` (ids counted
//   from 0).
// [[Rcpp::export]]
SEXP rcpp_agglomerative_cluster_mmap(SEXP handle, SEXP linkage, SEXP metric, SEXP verbose, SEXP n_threads);

// Cuts a linkage matrix into `k` clusters: labels 0 .. k - 1 of the n items, numbered by first appearance.
// Value: an integer vector of length `n`, the cluster label of every item counted from 0.
// [[Rcpp::export]]
SEXP rcpp_cut_tree(SEXP linkage_matrix, SEXP n, SEXP k);

// ---- Memory-mapped matrices -----------------------------------------------
// Counts and indices are R integers, indices counted from 0.
// ## The file
// The file holds nothing but the matrix's numbers: doubles of 8 bytes in the
// machine's own byte order, column after column (R's own order), with no
// header, so that it is exactly rows x columns x 8 bytes long. A file written
// by `writeBin(as.vector(m), path)` opens as `m`, given its row and column
// counts, and `readBin(path, "double", nrow(m) * ncol(m))` reads one
// written here. The counts are not in the file: keep them beside it.
//
// The handle reads and writes the file through the mapping. A file that
// another program truncates while it is mapped cannot be made safe: the next
// read of a part beyond its new end ends R at once with the signal SIGBUS,
// with no R error to catch. A file that another program replaces leaves the
// mapping on the old data, and its writes never reach the new file. The
// package's own routines never do either to a file a live handle maps.
// `handle`: a memory-mapped matrix from `mmap_matrix_create`.
// `path`: the file, a character string (NA is refused).
// `rows`: the number of rows, @kRCounts@; a file opened read-only must hold `rows` x `cols` numbers.
// `cols`: the number of columns, @kRCounts@.
// `writable`: whether to create the file or resize it for writing (`TRUE` or `FALSE`; 1 and 0 are taken for
//   them), or else to open it read-only.
// `m`: the R matrix to write.
// `i`: a row, counted from 0: @kRIndex@.
// `j`: a column, counted from 0: @kRIndex@.
// `value`: the number to store; NA, NaN and the infinities are stored as given.
// `row_start`: the first row of the block, counted from 0: @kRIndex@.
// `n_rows`: the number of rows of the block, @kRIndex@.
// `col_start`: the first column of the block, counted from 0: @kRIndex@.
// `n_cols`: the number of columns of the block, @kRIndex@.
// `values`: the `n_rows` x `n_cols` R matrix to write into the block.

// Opens the file read-only, or when `writable` is `TRUE` creates or resizes it (a regular file only, never through a link); returns its handle. A matrix whose bytes exceed the address space this process may still map (under `ulimit -v`) is refused before the file is touched.
// [[Rcpp::export]]
Rcpp::XPtr<zelk::utils::memmap::MemoryMappedMatrix<double>> mmap_matrix_create(SEXP path, SEXP rows,
                                                                                SEXP cols, SEXP writable);

// Writes `m` to a new file at `path` in the memory-mapped layout; a path that a live matrix, selector or solver of the session maps is refused.
// [[Rcpp::export]]
void convert_to_memory_mapped_matrix(SEXP m, SEXP path);

// Returns a copy of the whole matrix as an R matrix.
// Value: a numeric matrix with `mmap_matrix_rows(handle)` rows and `mmap_matrix_cols(handle)` columns.
// [[Rcpp::export]]
SEXP mmap_matrix_to_r_matrix(SEXP handle);

// Returns the number of rows.
// [[Rcpp::export]]
int mmap_matrix_rows(SEXP handle);

// Returns the number of columns.
// [[Rcpp::export]]
int mmap_matrix_cols(SEXP handle);

// Returns the number of elements, as a double.
// [[Rcpp::export]]
double mmap_matrix_size(SEXP handle);

// Returns element (`i`, `j`).
// [[Rcpp::export]]
double mmap_matrix_get_element(SEXP handle, SEXP i, SEXP j);

// Sets element (`i`, `j`) of a writable matrix to `value`.
// [[Rcpp::export]]
void mmap_matrix_set_element(SEXP handle, SEXP i, SEXP j,
                             SEXP value);

// Returns the block of `n_rows` by `n_cols` elements from (`row_start`, `col_start`) as an R matrix.
// Value: a numeric matrix with `n_rows` rows and `n_cols` columns.
// [[Rcpp::export]]
SEXP mmap_matrix_read_range(SEXP handle, SEXP row_start,
                            SEXP n_rows, SEXP col_start, SEXP n_cols);

// Writes `values` into that block of a writable matrix.
// [[Rcpp::export]]
void mmap_matrix_write_range(SEXP handle, SEXP row_start,
                             SEXP n_rows, SEXP col_start, SEXP n_cols, SEXP values);

// ---- Solver creation ----------------------------------------------------------
// A solver handle holds one path solver over views of X, D and y, which it
// centres and scales in place until it is restored or collected. One pair per
// solver class, over R's X or over a memory-mapped X. An NA, NaN or infinity in
// X, D or y is refused, naming the first such entry, whether or not the solver
// centres and scales its data, and so is a single row when `intercept` is on;
// so is a y whose sum of squares about its mean (about 0 without `intercept`),
// where the path's RSS starts, overflows, or underflows (falls below the
// smallest normal double, as y times 1e-160 does) although y is not constant.
// `X`: the predictors: an R matrix for the `tsolver_*_create` routines, a memory-mapped matrix handle
//   for the `tsolver_*_mmap_create` ones.
// `D`: the dummy predictors, with the rows of X.
// `y`: the response.
// `options`: the solver's option list, a named list of the keys below.
// `groups`: 1-based group ids, one per column of X, using every id from 1 to the number of groups.
// `K`: the p x p Tikhonov matrix, symmetric positive semi-definite: a "dgCMatrix" or a numeric matrix.
// Keys of `options`: r_bindings/solver_option_keys.def
// ## The two elastic nets
// "TENET" (with "TENET_AUG") and "TCDENET" put the same two penalties on different scales, so one `lambda2`
// gives different answers in the two. Both fit the centred y on Z, the columns of X and D centred and
// scaled to unit Euclidean norm (with `normalize` and `intercept` on), and report coefficients b in the
// units of X and D as given, which are those on Z divided by the columns' norms.
// - "TCDENET" solves the naive elastic net, minimising (1/2) ||y - Z b||^2 + lambda_1 |b|_1 +
//   (lambda2 / 2) ||b||^2 (the dummies' squares weighted by `kappa_dummy`): half the residual sum of squares,
//   not its mean. lambda_1 is the level its `tsolver_cd_get_lambda()` records. A step of its certified
//   localisation records the knot at which its dummies entered and holds the naive net's coefficients at
//   `(1 - 1e-8)` times that level (that routine says where a step merges knots): "TENET"'s at the same knot
//   converted as below, to within 1e-6 relative. A step of its legacy localisation holds them at the level
//   it records.
// - "TENET" follows the lasso path of the augmented problem, the rows of Z over those of sqrt(lambda2) I, all
//   divided by sqrt(1 + lambda2), with zeros below y. Its coefficients are (1 + lambda2) times those of the
//   naive net at lambda_1, and the level it records, `tsolver_get_lambda()`, is lambda_1 / sqrt(1 + lambda2):
//   the largest absolute correlation of the augmented columns with the augmented residual, not that of Z with
//   the residual.
// - glmnet (`alpha`, `lambda`, `standardize` and `intercept` on) reaches the naive net's coefficients on X as
//   given at `lambda * alpha = lambda_1 / sqrt(n)` and `lambda * (1 - alpha) = lambda2 * sd_n(y)`, sd_n(y)
//   being the standard deviation of y with divisor n: `alpha = lambda_1 / (lambda_1 + sqrt(n) * lambda2 * sd_n(y))`
//   and `lambda = lambda_1 / (sqrt(n) * alpha)`, over all columns of [X | D] when `kappa_dummy` is 1. For
//   "TENET", divide its coefficients by 1 + lambda2 and take lambda_1 = sqrt(1 + lambda2) times its level.
// Section: Scaling in place
// Section: Console warnings

// Creates a least-angle regression (LARS) solver.
// [[Rcpp::export]]
Rcpp::XPtr<TSolverRcpp> tsolver_lars_create(SEXP X, SEXP D, SEXP y,
                                            SEXP options);

// Creates a LARS solver over a memory-mapped `X`.
// [[Rcpp::export]]
Rcpp::XPtr<TSolverRcpp> tsolver_lars_mmap_create(SEXP X,
                                                 SEXP D, SEXP y, SEXP options);

// Creates a LASSO solver (LARS with the LASSO modification).
// [[Rcpp::export]]
Rcpp::XPtr<TSolverRcpp> tsolver_tlasso_create(SEXP X, SEXP D, SEXP y,
                                            SEXP options);

// Creates a LASSO solver over a memory-mapped `X`.
// [[Rcpp::export]]
Rcpp::XPtr<TSolverRcpp> tsolver_tlasso_mmap_create(SEXP X,
                                                 SEXP D, SEXP y, SEXP options);

// Creates a forward stepwise solver.
// [[Rcpp::export]]
Rcpp::XPtr<TSolverRcpp> tsolver_tstepwise_create(SEXP X, SEXP D, SEXP y,
                                            SEXP options);

// Creates a forward stepwise solver over a memory-mapped `X`.
// [[Rcpp::export]]
Rcpp::XPtr<TSolverRcpp> tsolver_tstepwise_mmap_create(SEXP X,
                                                 SEXP D, SEXP y, SEXP options);

// Creates a forward stagewise solver.
// [[Rcpp::export]]
Rcpp::XPtr<TSolverRcpp> tsolver_tstagewise_create(SEXP X, SEXP D, SEXP y,
                                            SEXP options);

// Creates a forward stagewise solver over a memory-mapped `X`.
// [[Rcpp::export]]
Rcpp::XPtr<TSolverRcpp> tsolver_tstagewise_mmap_create(SEXP X,
                                                 SEXP D, SEXP y, SEXP options);

// Creates an elastic-net solver that follows the path on the implicitly augmented design.
// [[Rcpp::export]]
Rcpp::XPtr<TSolverRcpp> tsolver_tenet_create(SEXP X, SEXP D, SEXP y,
                                             SEXP options);

// Creates an elastic-net solver over a memory-mapped `X`.
// [[Rcpp::export]]
Rcpp::XPtr<TSolverRcpp> tsolver_tenet_mmap_create(SEXP X,
                                                  SEXP D, SEXP y, SEXP options);

// Creates an elastic-net solver over explicit augmented copies of X, D and y.
// [[Rcpp::export]]
Rcpp::XPtr<TSolverRcpp> tsolver_tenet_aug_create(SEXP X, SEXP D, SEXP y,
                                                 SEXP options);

// Creates an augmented-copy elastic-net solver over a memory-mapped `X`.
// [[Rcpp::export]]
Rcpp::XPtr<TSolverRcpp> tsolver_tenet_aug_mmap_create(SEXP X,
                                                      SEXP D, SEXP y,
                                                      SEXP options);

// Creates a group-ridge elastic-net solver; dummy column k shares the group of predictor k mod p.
// [[Rcpp::export]]
Rcpp::XPtr<TSolverRcpp> tsolver_tienet_create(SEXP X, SEXP D, SEXP y,
                                              SEXP groups, SEXP options);

// Creates a group-ridge elastic-net solver over a memory-mapped `X`.
// [[Rcpp::export]]
Rcpp::XPtr<TSolverRcpp> tsolver_tienet_mmap_create(SEXP X,
                                                   SEXP D, SEXP y,
                                                   SEXP groups, SEXP options);

// Creates a group-ridge elastic-net solver over copies of X, D and y with one penalty row per group.
// [[Rcpp::export]]
Rcpp::XPtr<TSolverRcpp> tsolver_tienet_aug_create(SEXP X, SEXP D, SEXP y,
                                                  SEXP groups, SEXP options);

// Creates an augmented-copy group-ridge solver over a memory-mapped `X`.
// [[Rcpp::export]]
Rcpp::XPtr<TSolverRcpp> tsolver_tienet_aug_mmap_create(
    SEXP X, SEXP D, SEXP y,
    SEXP groups, SEXP options);

// Creates a LASSO-type solver under the Tikhonov penalty lambda2/2 (F beta)' K (F beta) on folded coefficients.
// [[Rcpp::export]]
Rcpp::XPtr<TSolverRcpp> tsolver_tiknet_create(SEXP X, SEXP D, SEXP y,
                                              SEXP K, SEXP options);

// Creates a Tikhonov-penalised solver over a memory-mapped `X`.
// [[Rcpp::export]]
Rcpp::XPtr<TSolverRcpp> tsolver_tiknet_mmap_create(SEXP X,
                                                   SEXP D, SEXP y, SEXP K,
                                                   SEXP options);

// Creates a coordinate-descent lasso solver that stops at the level where a dummy enters.
// [[Rcpp::export]]
Rcpp::XPtr<TSolverRcpp> tsolver_tcdlasso_create(SEXP X, SEXP D, SEXP y,
                                                SEXP options);

// Creates a coordinate-descent lasso solver over a memory-mapped `X`.
// [[Rcpp::export]]
Rcpp::XPtr<TSolverRcpp> tsolver_tcdlasso_mmap_create(SEXP X,
                                                     SEXP D, SEXP y,
                                                     SEXP options);

// Creates a coordinate-descent elastic net: the lasso plus lambda2/2 times the squares of the coefficients (times kappa_dummy for the dummies).
// [[Rcpp::export]]
Rcpp::XPtr<TSolverRcpp> tsolver_tcdenet_create(SEXP X, SEXP D, SEXP y,
                                               SEXP options);

// Creates a coordinate-descent elastic net over a memory-mapped `X`.
// [[Rcpp::export]]
Rcpp::XPtr<TSolverRcpp> tsolver_tcdenet_mmap_create(SEXP X,
                                                    SEXP D, SEXP y,
                                                    SEXP options);

// Creates a coordinate-descent net with a group-mean or group-centring penalty; dummy column k shares the group of predictor k mod p.
// [[Rcpp::export]]
Rcpp::XPtr<TSolverRcpp> tsolver_tcdienet_create(SEXP X, SEXP D, SEXP y,
                                                SEXP groups, SEXP options);

// Creates a coordinate-descent group net over a memory-mapped `X`.
// [[Rcpp::export]]
Rcpp::XPtr<TSolverRcpp> tsolver_tcdienet_mmap_create(SEXP X,
                                                     SEXP D, SEXP y,
                                                     SEXP groups, SEXP options);

// Creates a coordinate-descent net under the Tikhonov penalty lambda2/2 beta' K beta, with independent or folded dummies.
// [[Rcpp::export]]
Rcpp::XPtr<TSolverRcpp> tsolver_tcdtiknet_create(SEXP X, SEXP D, SEXP y,
                                                 SEXP K, SEXP options);

// Creates a coordinate-descent Tikhonov net over a memory-mapped `X`.
// [[Rcpp::export]]
Rcpp::XPtr<TSolverRcpp> tsolver_tcdtiknet_mmap_create(SEXP X,
                                                      SEXP D, SEXP y, SEXP K,
                                                      SEXP options);

// Creates an orthogonal matching pursuit (OMP) solver.
// [[Rcpp::export]]
Rcpp::XPtr<TSolverRcpp> tsolver_omp_create(SEXP X, SEXP D, SEXP y,
                                            SEXP options);

// Creates an OMP solver over a memory-mapped `X`.
// [[Rcpp::export]]
Rcpp::XPtr<TSolverRcpp> tsolver_omp_mmap_create(SEXP X,
                                                 SEXP D, SEXP y, SEXP options);

// Creates a matching pursuit solver.
// [[Rcpp::export]]
Rcpp::XPtr<TSolverRcpp> tsolver_tmp_create(SEXP X, SEXP D, SEXP y,
                                            SEXP options);

// Creates a matching pursuit solver over a memory-mapped `X`.
// [[Rcpp::export]]
Rcpp::XPtr<TSolverRcpp> tsolver_tmp_mmap_create(SEXP X,
                                                 SEXP D, SEXP y, SEXP options);

// Creates an orthogonal least squares solver.
// [[Rcpp::export]]
Rcpp::XPtr<TSolverRcpp> tsolver_tools_create(SEXP X, SEXP D, SEXP y,
                                            SEXP options);

// Creates an orthogonal least squares solver over a memory-mapped `X`.
// [[Rcpp::export]]
Rcpp::XPtr<TSolverRcpp> tsolver_tools_mmap_create(SEXP X,
                                                 SEXP D, SEXP y, SEXP options);

// Creates a gradient pursuit solver.
// [[Rcpp::export]]
Rcpp::XPtr<TSolverRcpp> tsolver_tgp_create(SEXP X, SEXP D, SEXP y,
                                            SEXP options);

// Creates a gradient pursuit solver over a memory-mapped `X`.
// [[Rcpp::export]]
Rcpp::XPtr<TSolverRcpp> tsolver_tgp_mmap_create(SEXP X,
                                                 SEXP D, SEXP y, SEXP options);

// Creates an approximate conjugate gradient pursuit solver.
// [[Rcpp::export]]
Rcpp::XPtr<TSolverRcpp> tsolver_tacgp_create(SEXP X, SEXP D, SEXP y,
                                            SEXP options);

// Creates an approximate conjugate gradient pursuit solver over a memory-mapped `X`.
// [[Rcpp::export]]
Rcpp::XPtr<TSolverRcpp> tsolver_tacgp_mmap_create(SEXP X,
                                                 SEXP D, SEXP y, SEXP options);

// Creates a greedy pursuit solver with a line-search or a fully corrective update.
// [[Rcpp::export]]
Rcpp::XPtr<TSolverRcpp> tsolver_tncgmp_create(SEXP X, SEXP D, SEXP y,
                                            SEXP options);

// Creates a line-search or fully corrective greedy pursuit solver over a memory-mapped `X`.
// [[Rcpp::export]]
Rcpp::XPtr<TSolverRcpp> tsolver_tncgmp_mmap_create(SEXP X,
                                                 SEXP D, SEXP y, SEXP options);

// Creates a shrunken forward stepwise solver.
// [[Rcpp::export]]
Rcpp::XPtr<TSolverRcpp> tsolver_tafs_create(SEXP X, SEXP D, SEXP y,
                                            SEXP options);

// Creates a shrunken forward stepwise solver over a memory-mapped `X`.
// [[Rcpp::export]]
Rcpp::XPtr<TSolverRcpp> tsolver_tafs_mmap_create(SEXP X,
                                                 SEXP D, SEXP y, SEXP options);

// ---- Routines on every solver -------------------------------------------------
// Index vectors are 0-based columns of [X | D]; action codes are +(j + 1) for a
// column j that entered and -(j + 1) for one that left or was refused. Every
// class answers every routine of this page but the last three
// (`tsolver_get_lambda`, `tsolver_get_num_removals` and
// `tsolver_get_cycling_ratio`), whose entries name the classes that answer
// them.
// `handle`: a solver handle from one of the creators.
// `path`: the state file, a character string (NA is refused).
// `T`: the number of active dummies that ends the step, @kDummyLimit@.
// `early_stop`: whether `T` ends the step (`TRUE` or `FALSE`).
// `tol`: the new tolerance, @kTolerances@.
// `seed`: the new seed of the tie-breaking engine, a finite number, truncated
//   and taken modulo 2^32.
// `n`: the new thread count, @kThreadCounts@.
// `alpha`: the weight of the tie rule, a number; 0 or below turns it off.
// `floor`: the floor of the tie rule, a number, clamped into [0, 1).
// `step`: a point of the path, counted from 0 (the start) to the number of steps taken: @kPathStep@.
// `sigma2`: the noise variance, @kNoiseVariances@.
// ## The recorded path
// A solver records its starting point (every coefficient 0) and then one point per step taken:
// `tsolver_get_num_steps()` counts the steps, and `tsolver_get_beta_path()` has one column more, column 1
// being the start and column s + 1 the point after step s, which `tsolver_get_beta(handle, s)` returns.
// `tsolver_get_rss()`, `tsolver_get_r2()`, `tsolver_get_dof()` and `tsolver_get_cp()` have an entry per
// column, the start's first; `tsolver_get_actions()` has an element per step. The lambda path of a
// least-angle solver, `tsolver_get_lambda()`, has an entry per step: entry k is the largest absolute
// correlation at the point of column k, where step k starts, so the last column has none. TENET records the
// level of every column, the start's included, on the scale of its augmented problem: lambda_1 /
// sqrt(1 + lambda2) for the level lambda_1 of the naive elastic net whose coefficients, times 1 + lambda2,
// are TENET's (`help("solver-creation")`, "The two elastic nets"). A coordinate-descent solver's
// `tsolver_cd_get_lambda()` has an entry per step, entry s belonging to column s + 1 as its routine says
// (`help("solver-families")`).
// Section: Console warnings

// Stepping, restoring and settings of every solver.

// Extends the path until `T` dummies are active (`early_stop`) or the path ends; a negative `T` means no limit.
// [[Rcpp::export]]
void tsolver_execute_step(SEXP handle, SEXP T, SEXP early_stop);

// Writes the caller's values back into X and D, to within rounding (every entry within about 2e-16 times the largest magnitude in its column, so `identical()` on them may be `FALSE`), and releases them.
// [[Rcpp::export]]
void tsolver_restore(SEXP handle);

// Sets the tolerance of the solver's numerical tests.
// [[Rcpp::export]]
void tsolver_set_tolerance(SEXP handle, SEXP tol);

// Sets the seed of the random tie-breaking among equally correlated columns.
// [[Rcpp::export]]
void tsolver_set_tie_seed(SEXP handle, SEXP seed);

// Sets the solver's thread count.
// [[Rcpp::export]]
void tsolver_set_num_threads(SEXP handle, SEXP n);

// Sets the tie rule for exchangeable columns (`alpha`) and its `floor`.
// [[Rcpp::export]]
void tsolver_set_exchangeable_tie(SEXP handle, SEXP alpha, SEXP floor);

// Forgets the solver's stored warnings.
// [[Rcpp::export]]
void tsolver_clear_warnings(SEXP handle);

// Accessors of every solver.

// Returns the coefficients of path point `step` (0 the start, s the point after step s; negative: the last) over [X | D].
// Value: a numeric vector of length `p + d`, in the units of the columns of X and D as given: column `step + 1` of
//   `tsolver_get_beta_path(handle)`.
// [[Rcpp::export]]
Eigen::VectorXd tsolver_get_beta(SEXP handle, SEXP step);

// Returns the intercept of path point `step` (0 the start; negative: the last).
// [[Rcpp::export]]
double tsolver_get_intercept(SEXP handle, SEXP step);

// Returns the number of steps taken; the recorded path holds the start and one point per step.
// [[Rcpp::export]]
int tsolver_get_num_steps(SEXP handle);

// Returns the bytes the solver holds besides X and D.
// [[Rcpp::export]]
double tsolver_get_memory_bytes(SEXP handle);

// Returns the current residual vector: that of the point the path goes on from. After a certified step of a
// coordinate-descent solver that is the certified point below the step's knot, at `tsolver_cd_get_kkt_violation()`'s
// current level, not the recorded solution just below the knot that `tsolver_get_beta()` returns.
// Value: a numeric vector, of length n for most classes (TENET's residual holds its penalty rows too).
// [[Rcpp::export]]
Eigen::VectorXd tsolver_get_residuals(SEXP handle);

// Returns Mallows' Cp of the start and of every step, with the noise variance estimated from the path; a path that fits y exactly at every step (a constant y) needs none: its Cp is 2 d - n, d being the `tsolver_get_dof()` entry.
// Value: a numeric vector of length `tsolver_get_num_steps(handle) + 1`, the start's first.
// [[Rcpp::export]]
SEXP tsolver_get_cp(SEXP handle);

// Returns Mallows' Cp of the start and of every step for the noise variance `sigma2`.
// Value: a numeric vector of length `tsolver_get_num_steps(handle) + 1`, the start's first.
// [[Rcpp::export]]
std::vector<double> tsolver_get_cp_with_sigma(SEXP handle, SEXP sigma2);

// Returns the solver's type label.
// [[Rcpp::export]]
std::string tsolver_solver_type_to_string(SEXP handle);

// Returns the active columns of X, in order of entry.
// Value: a numeric vector of columns of X counted from 0.
// [[Rcpp::export]]
std::vector<size_t> tsolver_get_active_predictor_indices(SEXP handle);

// Returns the active columns of D (as columns of [X | D]), in order of entry.
// Value: a numeric vector of columns of [X | D] counted from 0, each at least `p`.
// [[Rcpp::export]]
std::vector<size_t> tsolver_get_active_dummy_indices(SEXP handle);

// Returns the number of active columns.
// [[Rcpp::export]]
int tsolver_get_num_actives(SEXP handle);

// Returns the index of the first dummy column of [X | D].
// Value: an integer, `p`: the columns of D are `p` to `p + d - 1`, counted from 0.
// [[Rcpp::export]]
int tsolver_get_dummy_start_index(SEXP handle);

// Returns whether the solver has X and D attached, which is `TRUE` for every solver R holds: created, restored (its X and D stay attached) or loaded (`tsolver_load` attaches the handle's X and D again).
// [[Rcpp::export]]
bool tsolver_is_connected(SEXP handle);

// Returns the solver's thread count.
// [[Rcpp::export]]
int tsolver_get_num_threads(SEXP handle);

// Returns the solver's stored warnings.
// Value: a character vector, oldest first (`character(0)` when there are none).
// [[Rcpp::export]]
std::vector<std::string> tsolver_get_warnings(SEXP handle);

// Returns the coefficient path: one row per column of [X | D], one column for the start and one per step.
// Value: a numeric matrix with `p + d` rows and `tsolver_get_num_steps(handle) + 1` columns: the start, then the
//   point after every step, in the units of the columns of X and D as given.
// [[Rcpp::export]]
Eigen::MatrixXd tsolver_get_beta_path(SEXP handle);

// Returns the columns dropped from the path.
// Value: a numeric vector of columns of [X | D] counted from 0, in the order dropped.
// [[Rcpp::export]]
std::vector<size_t> tsolver_get_dropped_indices(SEXP handle);

// Returns the residual sum of squares of the start and of every step.
// Value: a numeric vector of length `tsolver_get_num_steps(handle) + 1`, the start's first.
// [[Rcpp::export]]
SEXP tsolver_get_rss(SEXP handle);

// Returns the R squared of the start and of every step.
// Value: a numeric vector of length `tsolver_get_num_steps(handle) + 1`, the start's first.
// [[Rcpp::export]]
SEXP tsolver_get_r2(SEXP handle);

// Returns the degrees of freedom of the start and of every step.
// Value: a numeric vector of length `tsolver_get_num_steps(handle) + 1`, the start's first.
// [[Rcpp::export]]
SEXP tsolver_get_dof(SEXP handle);

// Returns the active set.
// Value: a numeric vector of length `tsolver_get_num_actives(handle)`: columns of [X | D] counted from 0, in the
//   solver's order.
// [[Rcpp::export]]
SEXP tsolver_get_actives(SEXP handle);

// Returns the inactive set.
// Value: a numeric vector of columns of [X | D] counted from 0.
// [[Rcpp::export]]
SEXP tsolver_get_inactives(SEXP handle);

// Returns a list with the action codes of every step.
// Value: an unnamed list of length `tsolver_get_num_steps(handle)`: element s is an integer vector of the
//   codes of step s, +(j + 1) for a column j of [X | D] that entered and -(j + 1) for one that left.
// [[Rcpp::export]]
SEXP tsolver_get_actions(SEXP handle);

// Saving and loading a solver's state (X and D are never in the file).

// Writes the solver's state to `path`; a path that a live matrix, selector or solver of the session maps is refused.
// [[Rcpp::export]]
void tsolver_save(SEXP handle, SEXP path);

// Reads a state written by `tsolver_save` into the solver; a file it cannot use (missing, not a regular file, cut short, damaged, of other dimensions, or the state of another kind of solver or of a scaler, which the refusal names) is refused with its path and what is wrong with it.
// [[Rcpp::export]]
void tsolver_load(SEXP handle, SEXP path);

// Accessors that only some classes answer; any other class is refused.

// Returns the lambda path of a least-angle solver: "KAVRA", "TLASSO", "TSTEPWISE", "TSTAGEWISE", "TENET", "TIENET" and "TIKNET" answer, and every other class is refused, the augmented-copy nets "TENET_AUG" and "TIENET_AUG" too (the coordinate-descent solvers record theirs in `tsolver_cd_get_lambda()`).
// Value: a numeric vector of length `tsolver_get_num_steps(handle)` (TENET: one more), as described above.
// [[Rcpp::export]]
SEXP tsolver_get_lambda(SEXP handle);

// Returns how many times a column left the active set: only "TLASSO", "TSTAGEWISE" and "TENET" count removals, and every other class is refused.
// [[Rcpp::export]]
int tsolver_get_num_removals(SEXP handle);

// Returns removals divided by additions (0 before any addition), for "TLASSO", "TSTAGEWISE" and "TENET" only; every other class is refused.
// [[Rcpp::export]]
double tsolver_get_cycling_ratio(SEXP handle);

// ---- Solver families ---------------------------------------------------------
// Routines of one family of solver classes; any other class is refused.
// `handle`: a solver handle from one of the creators.
// `n`: @kRInteger@: the new number of steps between refreshes, @kKahanRefreshIntervals@; one below 1
//   keeps the current interval with a stored warning.
// `lambda`: the penalty level, @kPenaltyLevels@; NaN means the current one.
// Section: Console warnings

// Returns how many steps a LARS-family solver takes between refreshes of its compensated sums.
// [[Rcpp::export]]
int tsolver_lars_get_kahan_refresh_interval(SEXP handle);

// Sets that interval; any other value leaves it as it was, with a warning.
// [[Rcpp::export]]
void tsolver_lars_set_kahan_refresh_interval(SEXP handle, SEXP n);

// Returns the elastic-net mixing ratio lambda / (lambda2 + lambda) of the last step (1 before any step).
// [[Rcpp::export]]
double tsolver_tenet_get_alpha(SEXP handle);

// Returns the group-ridge weight lambda2 of a TIENET_Solver.
// [[Rcpp::export]]
double tsolver_tienet_get_lambda2(SEXP handle);

// Returns the number of groups of a TIENET_Solver.
// [[Rcpp::export]]
int tsolver_tienet_get_num_groups(SEXP handle);

// Returns the 1-based group ids of the columns of X of a TIENET_Solver.
// Value: an integer vector of length `p`, counted from 1.
// [[Rcpp::export]]
Rcpp::IntegerVector tsolver_tienet_get_groups(SEXP handle);

// Returns the group-ridge weight lambda2 of a TIENETAug_Solver.
// [[Rcpp::export]]
double tsolver_tienet_aug_get_lambda2(SEXP handle);

// Returns the number of groups of a TIENETAug_Solver.
// [[Rcpp::export]]
int tsolver_tienet_aug_get_num_groups(SEXP handle);

// Returns the 1-based group ids of the columns of X of a TIENETAug_Solver.
// Value: an integer vector of length `p`, counted from 1.
// [[Rcpp::export]]
Rcpp::IntegerVector tsolver_tienet_aug_get_groups(SEXP handle);

// Returns a copy of the Tikhonov matrix K of a TIKNET_Solver as a "dgCMatrix".
// Value: a sparse matrix of class `dgCMatrix`, `p` x `p`.
// [[Rcpp::export]]
SEXP tsolver_tik_get_tikhonov_k(SEXP handle);

// Returns the ridge weight lambda2 of a coordinate-descent solver (0 for the plain lasso).
// [[Rcpp::export]]
double tsolver_cd_get_lambda2(SEXP handle);

// Returns the penalty level of every recorded step of a coordinate-descent solver. A certified step records the knot at which its dummies entered, with the exact solution at `(1 - 1e-8) * lambda[s]` as `tsolver_get_beta(handle, s)`, the entered dummies non-zero; where further knots within `cd_lambda_rel_tol` below it were merged into the step, the solution is the one 1e-8 below the last of them, on the support after it, and where the Gram matrix of the step's support is numerically singular, a coefficient would change sign on the way up to the knot, or the exact path from the certified point above the entry cannot be followed knot by knot down to it and proven below it, the coefficients are those of the certified point that proved the step, further below, as `tsolver_cd_get_record_proving_point()` flags (where the path cannot be followed, the level is the first knot below the point above the entry, at most twice `cd_lambda_rel_tol` of that point's level above the entry). A step of the legacy driver records the level its coefficients were solved at.
// Value: a numeric vector of length `tsolver_get_num_steps(handle)`: entry s belongs to step s, column s + 1
//   of the beta path.
// [[Rcpp::export]]
SEXP tsolver_cd_get_lambda(SEXP handle);

// Returns whether a coordinate-descent solver localises dummy entries by certification.
// [[Rcpp::export]]
bool tsolver_cd_is_certified_localization(SEXP handle);

// Returns whether a coordinate-descent solver gave up certification and went on with the legacy driver.
// [[Rcpp::export]]
bool tsolver_cd_is_certified_degraded(SEXP handle);

// Returns the duality gap recorded with every step, that of the step's coefficients at the level they solve, 1e-8 below the knot as `tsolver_cd_get_lambda()` says, or the proving point's level where `tsolver_cd_get_record_proving_point()` is `TRUE` (-1 where the step was not certified).
// Value: a numeric vector of length `tsolver_get_num_steps(handle)`.
// [[Rcpp::export]]
SEXP tsolver_cd_get_record_gaps(SEXP handle);

// Returns the KKT violation recorded with every step, that of the step's coefficients at the level they solve, 1e-8 below the knot as `tsolver_cd_get_lambda()` says, or the proving point's level where `tsolver_cd_get_record_proving_point()` is `TRUE` (-1 where the step was not certified).
// Value: a numeric vector of length `tsolver_get_num_steps(handle)`.
// [[Rcpp::export]]
SEXP tsolver_cd_get_record_kkt_violations(SEXP handle);

// Returns, per recorded step, whether the step holds the coefficients of the certified point that proved it, at that point's level below the knot and with that point's gap and KKT violation, instead of the solution 1e-8 below the knot: where the Gram matrix of the step's support is numerically singular, a coefficient would change sign between the point and the knot, or the exact path around the entry could not be followed knot by knot and proven (`FALSE` for every other step, those of the legacy driver included).
// Value: a logical vector of length `length(tsolver_cd_get_record_gaps(handle))`.
// [[Rcpp::export]]
SEXP tsolver_cd_get_record_proving_point(SEXP handle);

// Returns the KKT violation of the current coefficients at penalty `lambda` (NaN: the current level).
// [[Rcpp::export]]
double tsolver_cd_get_kkt_violation(SEXP handle, SEXP lambda);

// Returns the number of groups of a coordinate-descent group net.
// [[Rcpp::export]]
int tsolver_tcdienet_get_num_groups(SEXP handle);

// Returns the 1-based group ids of the predictors of a coordinate-descent group net (one per column of X).
// Value: an integer vector of length `p`, counted from 1.
// [[Rcpp::export]]
Rcpp::IntegerVector tsolver_tcdienet_get_groups(SEXP handle);

// Returns the ridge weight lambda2 of a solver with a Tikhonov matrix.
// [[Rcpp::export]]
double tsolver_tik_get_lambda2(SEXP handle);

// Returns whether a coordinate-descent Tikhonov net penalises the folded coefficients (dummies coupled to their predictors).
// [[Rcpp::export]]
bool tsolver_tcdtiknet_is_folded(SEXP handle);

// ---- Core selector ------------------------------------------------------------
// X is normalised in place from create until select() ends (or restore, or the
// handle's collection), and then gets the caller's values back to within
// rounding (every entry within about 2e-16 times the largest magnitude in its
// column, so `identical()` on X may be `FALSE`). Counts are returned as R
// integers (their low 32 bits); selected indices are 1-based.
// `handle`: a selector from `zelk_selector_create` or `zelk_selector_mmap_create`.
// `X`: the n x p predictors: an R matrix for `zelk_selector_create`, a writable memory-mapped matrix handle
//   for `zelk_selector_mmap_create`.
// `y`: the response, a numeric vector of length n.
// `control`: the core control list, a named list of the keys below.
// `tFDR`: the target false discovery rate, @kTargetFdrs@.
// `seed`: the seed of the random experiments, @kSelectorSeed@.
// `verbose`: whether to print progress (`TRUE` or `FALSE`).
// Keys of `control`: r_bindings/core_control_keys.def
// Keys of `dummy_distribution`: r_bindings/dummy_distribution_keys.def
// ## Reading the results
// The T-loop records one row for every T = 1, 2, ... included dummies and ends at T = `t_stop`
// (`zelk_selector_get_t_stop()`): at the first T whose estimated FDP at the highest voting level exceeds
// `tFDR`, at its cap (ceil(n / 2) with `use_max_T_stop`, else the number of dummies), or on stagnation.
// `zelk_selector_get_phi_mat()` has `t_stop` rows, row t holding every predictor's relative occurrence at
// T = t, and `zelk_selector_get_fdp_hat_mat()` has `t_stop` rows of estimated FDPs, one column per level of
// `zelk_selector_get_voting_grid()`. The row of `t_stop` ended the loop and is left out of the choice unless
// it is the only one: `zelk_selector_get_r_mat()` has the rows before it (one row when `t_stop` is 1), its
// entry [t, g] counting the predictors with `phi_mat[t, ] > grid[g]`. Of the cells [t, g] of those rows
// whose estimated FDP is at most `tFDR`, the selection takes the one with the largest count, a tie going to
// the higher level and then to the later T; the voting threshold is that cell's level and the selected
// predictors are `which(phi_mat[t, ] > grid[g])`. Without such a cell nothing is selected and the threshold
// is 1. The examples recompute a selection this way.
//
// The selectors of the other pages read their results through these getters too, with the rows of their
// own loops.
//
// Before `zelk_selector_select()` has run, the results are empty and no getter refuses: the selected
// indices are `integer(0)`, the flags `logical(0)`, the matrices 0 x 0, the voting grid and the deflated
// occurrences `numeric(0)`, and the voting threshold, the number selected, `t_stop`, L and l are 0. A threshold of 0 therefore means "not
// selected yet", never a selection.
// ## Designs it is for
// The dummies are independent of X, so the FDP estimate counts how often a predictor unrelated to everything
// enters. A null predictor strongly correlated with an active one enters about as early as that one, more
// often than any dummy, and the FDR is then no longer held: on an AR(1) design with rho 0.8 (n = 400 rows, p
// = 2,000 columns, 20 true predictors of coefficient +-1 100 columns apart, noise sd 2; seeds 1 to 5 of
// `bench/selector_designs.R`, study "ar1") the selector's FDP was 0.20 to 0.41 (0.32 on average) at a target
// of 0.1, at a TPP of 0.85 to 1 (0.97 on average). Look at the correlations of X before trusting a selection
// (for example the largest absolute correlation of each column with the others); for correlated designs the
// dependency-aware selector (`help("dependency-aware-selector")`) corrects the occurrences: its "AR1" method
// gave an FDP of 0 to 0.09 (0.03 on average) on that design, at a TPP of 0.35 to 0.70 (0.55 on average), and
// the screening selector with `zelk_method` "ZELK_DA_AR1" an FDP of 0 to 0.20 (0.08 on average) at a TPP of
// 0.55 to 0.75 (0.66 on average). Blocks of correlated predictors of which only some members are true raise
// it too, if less: on blocks of 10 predictors that share a factor the FDP at a target of 0.1 averaged 0.09 at
// a within-block correlation of 0.5 and up to 0.43 at 0.9, above the target in 3 to 9 of 10 replicates of
// each design (`help("dependency-aware-selector")`, "Blocks with some members true", says how to read such a
// selection).
// ## Threads
// - `parallel_rnd_experiments` `TRUE` runs the K experiments of every step on `max_outer_threads` threads
//   (at most K); `FALSE` runs them one after another. The L-loop's steps and the T-loop's run the same way.
// - `max_inner_threads` gives the threads of the centring and scaling of X, of every experiment's solver and
//   of the lambda_2 cross-validations of the grouped and Tikhonov selectors. The dummies that "SKIPL",
//   "STANDARD" and "HCONCAT" store are drawn before the experiments start, on up to `max_outer_threads`
//   times `max_inner_threads` threads.
// - Under `lloop_strategy` "PERMUTATION", "PERMUTATION_SEEDED" and "SEEDED" the experiments run one after
//   another whatever `parallel_rnd_experiments` and `max_outer_threads` say: each one regenerates its
//   dummies into the one block these strategies keep (with `use_memory_mapping`, into the one file they
//   share). Those dummies are drawn or permuted on the budget of the stored ones, up to `max_outer_threads`
//   times `max_inner_threads` threads with `parallel_rnd_experiments` `TRUE` and `max_inner_threads`
//   without it, and each experiment's solver runs on `max_inner_threads`: more outer threads shorten the
//   dummies' share of the time, not the solvers'. These strategies trade time for memory: they store no K
//   blocks of dummies, but draw or permute every experiment's dummies again at every step.
// - None of these reads the default thread count of `rcpp_set_num_threads()`; `rcpp_get_num_threads` in
//   `help("settings-metrics-and-normalisation")` lists the work that does.
// - Every experiment draws its dummies from its own seed, so the thread counts change the time, not the
//   selection.
// - A parallel region of the centring and scaling, of the dummies or of a solver runs on the count asked for
//   it, but on no more threads than the processors the process may use (its affinity mask: the CPUs that
//   `taskset`, a batch scheduler or a cgroup's cpuset leaves it, or the OpenMP places where `OMP_PROC_BIND`
//   or `OMP_PLACES` bind threads; and no more than a cgroup's CPU quota allows, as whole processors: Docker's
//   `--cpus`, a Kubernetes limit, systemd's `CPUQuota`) less those that other work keeps busy. Only other
//   work on those processors counts: the busy time of each over about the last second (from `/proc/stat` on
//   Linux), less this process's own; a system that keeps no such times, or lists none of the mask's
//   processors, has the machine's run queue or load average stand in, spread evenly over its processors. A region runs on one thread inside
//   the experiment loop when that runs on more (the loop's threads hold the processors), and when its work
//   is too small to share: below 1e6 element operations, 4e6 in the coordinate-descent solvers, whose
//   regions come milliseconds apart. The experiment loop itself runs on `max_outer_threads` (at most K)
//   whatever other work does: each of its threads takes whole experiments and waits for no other.
// - With `verbose` `TRUE` the selector says how many threads each stage ran: "Threads of the centring and
//   scaling of X:" when it is created, "Threads of this step:" after each step of the L-loop and "Threads of
//   the T-loop:" before its last line. Each stage is the largest team it started against the count asked,
//   as in "dummies 2 of 2; experiment loop 2 of 2; within each experiment 1 of 2", followed by the regions
//   that ran on fewer and why: "too small to share", "nested in a parallel loop", "cut to the 2 processors
//   this process may use" or "cut to what other work left: it kept 1.4 of the 2 processors this process may
//   use busy". "dummies" counts every draw of dummies, before the experiments or inside them, and "within
//   each experiment" the rest of the experiments' work, chiefly their solvers. Under the three strategies
//   above the loop reads "experiment loop 1 of 2 (this lloop_strategy runs one experiment at a time, drawing
//   each one's dummies on the loop's threads)".
// Measured on a 4-core machine, the same selection coming out every time: `parallel_rnd_experiments` with 4
// outer threads took a selection from 1.27 s to 0.52 s with the default solver and from 2.40 s to 0.63 s with
// "TENET"; 4 inner threads took the first from 1.27 s to 1.01 s. At K = 40 "SEEDED" took 44 s where
// "STANDARD" took 5.6 s. Under the regenerating strategies the outer threads serve the dummies alone, and
// only while other work leaves processors idle: with n = 300, p = 1,000, K = 20 and one inner thread (`Rscript
// bench/strategy_threads.R build/Rlib 3`, an 8-core machine under a load average of 7 to 9), 2 outer threads
// took "SEEDED" from 1.97 s to 1.30 s in a run whose dummies got their two threads, and left it at 1.96 to
// 1.98 s in runs where other work kept the processors busy and the dummies' teams were cut to one, as the
// verbose line said; "PERMUTATION" (0.16 s) and "PERMUTATION_SEEDED" (0.2 s), whose permutations are mostly
// too small to share, gained nothing.
// Section: Scaling in place
// Section: Console warnings
// Section: Memory

// Creates a selector for `X`, `y` and target FDR `tFDR` with the `control` list.
// [[Rcpp::export]]
Rcpp::XPtr<RZelkSelector> zelk_selector_create(SEXP X, SEXP y, SEXP tFDR,
                                               SEXP control, SEXP seed, SEXP verbose);

// Creates a selector over a writable memory-mapped `X`.
// [[Rcpp::export]]
Rcpp::XPtr<RZelkSelector> zelk_selector_mmap_create(SEXP X,
                                                    SEXP y, SEXP tFDR, SEXP control,
                                                    SEXP seed, SEXP verbose);

// Runs the selection.
// [[Rcpp::export]]
void zelk_selector_select(SEXP handle);

// Writes the caller's values back into X, to within rounding (every entry within about 2e-16 times the largest magnitude in its column).
// [[Rcpp::export]]
void zelk_selector_restore(SEXP handle);

// Returns a logical vector flagging the selected predictors.
// Value: a logical vector of length `p`, `TRUE` for the selected predictors.
// [[Rcpp::export]]
SEXP zelk_selector_get_selected_var(SEXP handle);

// Returns the selected predictors.
// Value: an integer vector of length `zelk_selector_get_num_selected(handle)`: the selected predictors,
//   counted from 1, ascending.
// [[Rcpp::export]]
SEXP zelk_selector_get_selected_indices(SEXP handle);

// Returns the estimated FDP of every T (rows) and voting level (columns).
// Value: a numeric matrix with `zelk_selector_get_t_stop(handle)` rows and
//   `length(zelk_selector_get_voting_grid(handle))` columns: entry [t, g] is the estimated FDP at T = t and
//   voting level g.
// [[Rcpp::export]]
SEXP zelk_selector_get_fdp_hat_mat(SEXP handle);

// Returns the relative occurrences: one row per T, one column per predictor.
// Value: a numeric matrix with `zelk_selector_get_t_stop(handle)` rows and `p` columns: entry [t, j] is the
//   share of the experiments in which predictor j entered before T = t dummies did.
// [[Rcpp::export]]
SEXP zelk_selector_get_phi_mat(SEXP handle);

// Returns how many predictors clear each voting level (columns) at every T searched (rows).
// Value: a numeric matrix with `max(zelk_selector_get_t_stop(handle) - 1, 1)` rows and
//   `length(zelk_selector_get_voting_grid(handle))` columns: the rows of T = 1, 2, ... that the selection
//   chose from.
// [[Rcpp::export]]
SEXP zelk_selector_get_r_mat(SEXP handle);

// Returns the voting threshold of the selection.
// [[Rcpp::export]]
double zelk_selector_get_voting_threshold(SEXP handle);

// Returns the mean removed from `y`.
// [[Rcpp::export]]
double zelk_selector_get_y_mean(SEXP handle);

// Returns the target FDR.
// [[Rcpp::export]]
double zelk_selector_get_tfdr(SEXP handle);

// Returns the number of included dummies the T-loop stopped at.
// [[Rcpp::export]]
int zelk_selector_get_t_stop(SEXP handle);

// Returns the dummy multiplier chosen by the L-loop.
// [[Rcpp::export]]
int zelk_selector_get_dummy_multiplier_l(SEXP handle);

// Returns the number of random experiments K.
// [[Rcpp::export]]
int zelk_selector_get_k(SEXP handle);

// Returns the largest dummy multiplier l the L-loop may reach.
// [[Rcpp::export]]
int zelk_selector_get_max_num_dummies(SEXP handle);

// Returns the number of selected predictors.
// [[Rcpp::export]]
int zelk_selector_get_num_selected(SEXP handle);

// Returns the number of dummies L.
// [[Rcpp::export]]
int zelk_selector_get_num_dummies(SEXP handle);

// Returns the voting grid.
// Value: a numeric vector of length `ceiling(zelk_selector_get_k(handle) / 2) + 1`: the voting levels
//   (K + 2j) / (2K) below 1, ascending from 0.5, and last 1 - 2^-52.
// [[Rcpp::export]]
Eigen::VectorXd zelk_selector_get_voting_grid(SEXP handle);

// Returns the deflated relative occurrences.
// Value: a numeric vector of length `p`, the relative occurrences at T = `t_stop` deflated as the FDP
//   estimate reads them (`numeric(0)` before a selection).
// [[Rcpp::export]]
Eigen::VectorXd zelk_selector_get_phi_prime(SEXP handle);

// Returns the column means removed from X.
// Value: a numeric vector of length `p`.
// [[Rcpp::export]]
Eigen::VectorXd zelk_selector_get_x_means(SEXP handle);

// Returns the column scales applied to X.
// Value: a numeric vector of length `p`: the Euclidean norms of the centred columns (their standard
//   deviations under "ZSCORE", ones under "NONE").
// [[Rcpp::export]]
Eigen::VectorXd zelk_selector_get_x_l2_norms(SEXP handle);

// Returns whether the T-loop is capped at ceil(n / 2) included dummies.
// [[Rcpp::export]]
bool zelk_selector_get_max_t_stop(SEXP handle);

// Returns whether the T-loop stops on stagnation.
// [[Rcpp::export]]
bool zelk_selector_get_stagnation_check(SEXP handle);

// ---- Dependency-aware selector ------------------------------------------------
// A selector that corrects the relative occurrences of predictors correlated
// with others (AR1, EQUI, BT, NN or prior groups) before the FDP estimate.
// Everything the core selector also has is read through `zelk_da_to_base_ptr`
// with the core getters; the arrays hold one matrix per rho level (T rows,
// voting levels or predictors as columns) and are numeric(0) after AR1, EQUI
// and before a selection.
// `X`: the n x p predictors: an R matrix for `zelk_da_create`, a writable memory-mapped matrix
//   handle for `zelk_da_mmap_create`. It is centred and scaled in place while the selector holds it and given
//   back to within rounding (every entry within about 2e-16 times the largest
//   magnitude in its column).
// `y`: the response, a numeric vector of length n.
// `tFDR`: the target false discovery rate, @kTargetFdrs@.
// `da_control`: the dependency-aware list, a named list of the keys below.
// `control`: the core control list, whose keys `help("core-selector")` lists.
// `seed`: the seed of the random experiments, @kSelectorSeed@.
// `verbose`: whether to print progress (`TRUE` or `FALSE`).
// `handle`: a selector from `zelk_da_create` or `zelk_da_mmap_create`.
// Keys of `da_control`: r_bindings/da_control_keys.def
// ## Designs it is for
// The corrections are for predictors that are correlated with one another: "AR1" for correlations that fall
// off with the distance in column order (an AR(1) or banded design), "EQUI" for one common correlation, "BT"
// and "NN" for clusters of correlated predictors. On an AR(1) design with rho 0.8 (n = 400, p = 2,000, 20
// true predictors of coefficient +-1 100 columns apart, noise sd 2; seeds 1 to 5 of
// `bench/selector_designs.R`, study "ar1"), where the core selector's FDP was 0.20 to 0.41 (0.32 on average)
// at a target of 0.1, "AR1" gave 0 to 0.09 (0.03 on average). The correction costs power: a true predictor
// whose correlated neighbours enter with it is divided down too, and the TPP was 0.35 to 0.70 (0.55 on
// average) there, against the core selector's 0.85 to 1 (0.97 on average), so a selection of "AR1" can miss
// true predictors that the core selector finds. On independent columns there is nothing to correct, and "BT"
// and "NN" can select nothing at all, even for a strong signal: where no cell that selects a predictor has
// its estimated FDP within `tFDR`, the choice is a cell of the top rho level, at which every predictor stands
// alone with its occurrences halved, none of them over 0.5; `zelk_da_get_rho_thresh()` then returns 1. Strongly
// correlated predictors end the same way (below), so a rho threshold of 1 with nothing selected does not say
// that the columns are independent.
// ## Blocks with some members true
// Where only some members of a block of correlated predictors are true, a null member enters with its true
// block-mates, and no selector of the package holds the FDR over predictors. Measured on n = 300 rows and p =
// 1,000 columns in 100 blocks of 10 that share a factor, coefficients +-1, over five designs (within-block
// correlation 0.5 with 4 true predictors in each of 4 blocks and noise sd 1; 0.8 with the same and noise sd 1
// or 2; 0.9 with 2 true in each of 5 blocks and sd 1, or 4 in each of 4 and sd 2), seeds 1 to 10 of each, at
// targets 0.1 and 0.2 (`bench/selector_designs.R`, study "block designs": 62 minutes on an 8-core machine
// under a load average of 15 to 34, three replicates at a time):
// - The core selector's FDP averaged 0.09 to 0.43 by design at target 0.1, and exceeded the target in 3 to 9
//   of the 10 replicates of each design; at target 0.2 it averaged 0.14 to 0.44. It grows with the
//   correlation and the noise (0.09 at correlation 0.5, 0.17 at 0.8 with noise sd 2, 0.43 at 0.9 with 2 of
//   10 members true), and a target of 0.1 in place of 0.2 lowered it by a third at most.
// - Counted over the design's blocks, a block being falsely selected when none of its members is true, the
//   core selector's false share averaged 0.025 to 0.13 by design at target 0.1 (0.12 to 0.25 at 0.2), but a
//   single selection reached 0.33 (0.67), and 1 to 5 of the 10 replicates of each design touched a block
//   without a true member (4 to 8 at 0.2).
// - "BT" touched no such block in any replicate, but found 3 to 7.5 % of the true predictors on average and
//   selected nothing in 4 to 6 of the 10 replicates of each design. Its FDP over predictors was 0 at
//   correlation 0.5 and at 0.8 with noise sd 1, 0.03 to 0.05 on average with noise sd 2, and 0.30 on average
//   (up to 1) at 0.9 with 2 of 10 members true.
// - The grouped selector's FDP was 0.61 to 0.73 on blocks of correlation 0.64 with 3 of 10 members true
//   (`help("grouped-selector")`, "Designs it is for").
// So read the core selector's selection (`help("core-selector")`) by the blocks it touches, the blocks taken
// from a clustering of the columns where the design's are not known, for example
// `cutree(hclust(as.dist(1 - abs(cor(X))), "single"), h = 0.5)`; name blocks, not their members, as the
// findings, and expect about the target's share of them to be false, and at times several times as many.
// Section: Scaling in place
// Section: Console warnings
// Section: Memory

// Creates a dependency-aware selector for `X`, `y` and target FDR `tFDR`.
// [[Rcpp::export]]
Rcpp::XPtr<RZelkDASelector> zelk_da_create(SEXP X, SEXP y, SEXP tFDR,
                                           SEXP da_control, SEXP control, SEXP seed,
                                           SEXP verbose);

// Creates a dependency-aware selector over a writable memory-mapped `X`.
// [[Rcpp::export]]
Rcpp::XPtr<RZelkDASelector> zelk_da_mmap_create(SEXP X,
                                                SEXP y, SEXP tFDR, SEXP da_control,
                                                SEXP control, SEXP seed, SEXP verbose);

// Runs the dependency-aware selection.
// [[Rcpp::export]]
void zelk_da_select(SEXP handle);

// Returns a pointer to the same selector that the core selector's getters read.
// Value: a selector handle for the getters of `help("core-selector")`; it keeps `handle` alive.
// [[Rcpp::export]]
Rcpp::XPtr<RZelkSelector> zelk_da_to_base_ptr(SEXP handle);

// Returns the rho level of the chosen cell; -2 for AR1, EQUI, before a selection and when no cell's estimated FDP is within `tFDR`. A cell within `tFDR` that selects nothing is still a choice: on independent columns, where no corrected relative occurrence exceeds 0.5, "NN" and "BT" choose the top level, 1, and select nothing.
// [[Rcpp::export]]
double zelk_da_get_rho_thresh(SEXP handle);

// Returns the correlation coefficient of the last selection: after "AR1" or "EQUI", the one they corrected for
// (`cor_coef` of `da_control`, or its estimate from X where that is -2); after "BT", "NN" or `prior_groups`,
// which use none, `cor_coef` as given, so -2 unless the list sets it; -2 before a selection.
// [[Rcpp::export]]
double zelk_da_get_cor_coef(SEXP handle);

// Returns the rho grid of the last selection.
// Value: a numeric vector, one correlation threshold per rho level of the arrays below (empty after AR1 and
//   EQUI and before a selection).
// [[Rcpp::export]]
Eigen::VectorXd zelk_da_get_rho_grid(SEXP handle);

// Returns the method that ran: "AR1", "EQUI", "BT", "NN" or "PRIOR_GROUPS".
// [[Rcpp::export]]
std::string zelk_da_get_method_string(SEXP handle);

// Returns the FDP estimates per T, voting level and rho level.
// Value: a numeric array with dim `c(zelk_selector_get_t_stop(zelk_da_to_base_ptr(handle)),
//   length(zelk_selector_get_voting_grid(zelk_da_to_base_ptr(handle))), length(zelk_da_get_rho_grid(handle)))`
//   after a BT-style selection, `numeric(0)` otherwise.
// [[Rcpp::export]]
SEXP zelk_da_get_fdp_hat_array_bt(SEXP handle);

// Returns the corrected relative occurrences per T, predictor and rho level.
// Value: a numeric array with dim `c(zelk_selector_get_t_stop(zelk_da_to_base_ptr(handle)), p,
//   length(zelk_da_get_rho_grid(handle)))` after a BT-style selection, `numeric(0)` otherwise.
// [[Rcpp::export]]
SEXP zelk_da_get_phi_array_bt(SEXP handle);

// Returns the numbers of selected predictors per T, voting level and rho level.
// Value: a numeric array with dim `c(max(zelk_selector_get_t_stop(zelk_da_to_base_ptr(handle)) - 1, 1),
//   length(zelk_selector_get_voting_grid(zelk_da_to_base_ptr(handle))), length(zelk_da_get_rho_grid(handle)))`
//   after a BT-style selection, `numeric(0)` otherwise: the rows the choice reads, as for the core selector.
// [[Rcpp::export]]
SEXP zelk_da_get_r_array_bt(SEXP handle);

// ---- Tikhonov selector ---------------------------------------------------------
// A selector whose experiments run a path solver with the penalty
// lambda_2 * b^T K b, K supplied or the group-centring matrix of prior groups,
// lambda_2 fixed, cross-validated or chosen by a pilot's knee rule. Everything
// the core selector also has is read from the same handle with the core getters.
// `X`: the n x p predictors: an R matrix for `zelk_tikhonov_create`, a writable memory-mapped matrix
//   handle for `zelk_tikhonov_mmap_create`. It is centred and scaled in place while the selector holds it and given
//   back to within rounding (every entry within about 2e-16 times the largest
//   magnitude in its column).
// `y`: the response, a numeric vector of length n.
// `tFDR`: the target false discovery rate, @kTargetFdrs@.
// `tikhonov_control`: the Tikhonov list, a named list of the keys below.
// `control`: the core control list, whose keys `help("core-selector")` lists;
//   its `solver` becomes "TCDTIKNET" unless it names "TIKNET".
// `seed`: the seed of the random experiments, @kSelectorSeed@.
// `verbose`: whether to print progress (`TRUE` or `FALSE`).
// `handle`: a selector from `zelk_tikhonov_create` or `zelk_tikhonov_mmap_create`.
// `lambda2_grid`: the lambda_2 values of the power rule, one selection each: at least one, each
//   @kRidgeWeights@, and each refused above the bound that `lambda_2` of `tikhonov_control` states.
// `knee_tolerance`: how many selected predictors below the most still count as the knee, @kTolerances@.
// `Gamma`: a penalty operator (numeric matrix or dgCMatrix), m x p.
// Keys of `tikhonov_control`: r_bindings/tikhonov_control_keys.def
// ## Designs it is for
// The penalty pulls the coefficients of predictors that K ties together toward one another. It is for
// coefficients that have the structure K encodes, on predictors that are not strongly correlated with their
// neighbours in K. Where they are, the neighbours of every active predictor are pulled in with it, earlier
// than any dummy: with a first-difference K on an AR(1) design with rho 0.5 (n = 400, p = 500, 10 true
// predictors of coefficient +-1 50 columns apart, noise sd 1; seeds 1 to 5 of `bench/selector_designs.R`,
// study "tikhonov"), the FDP at a target of 0.1 was 0.44 to 0.73 at lambda_2 1, 10 and 100, against 0 to
// 0.23 at lambda_2 0, and 0 on independent columns (rho 0) at those three values.
// To see it, compare the selection with that of lambda_2 = 0 (`lambda_2` 0 in the list): a selection that
// grows into runs of neighbours of the predictors selected at 0 is the penalty's, not the data's. For such
// designs use the dependency-aware selector's "AR1" method (`help("dependency-aware-selector")`).
// ## The solver of the experiments
// With "SPARSE_GENERAL", and with "GROUP_CENTERING" when `tikhonov_K` is given or `fold_dummy_coupling` is
// `FALSE`, the experiments run "TCDTIKNET", the coordinate-descent net on K itself, or "TIKNET", the
// least-angle path on K, when the core list's `solver` names it. With "GROUP_CENTERING", K built from
// `prior_groups` and the folded coupling, "TCDTIKNET" is served by "TCDIENET", the coordinate-descent group
// net with the centring penalty: that K is the group-centring matrix, whose penalty the group net computes
// from running group sums instead of reading K's rows, with the same solution. Its console lines then read
// "[TCDIENET]". "TIKNET" always runs on K.
// ## The scale of lambda_2
// The solvers see the centred y and the columns of X centred and scaled to unit Euclidean norm (to unit
// standard deviation under the core list's `scaling_mode` "ZSCORE"), and weigh lambda_2 b^T K b against the
// residual sum of squares ||y - X b||^2. A `lambda_2` of the list and the values of `pilot_grid` are used on
// that scale as they are; a cross-validated lambda_2 is the estimator's pick, made on columns of unit norm
// and on y divided by its root mean square (lambda_2 is free of y's units), times n - 1 under "ZSCORE" and
// as it is otherwise. `zelk_tikhonov_get_lambda2_used()` reports the value
// the experiments used.
// Section: A lambda_2 at the edge of its grid
// Section: Scaling in place
// Section: Console warnings
// Section: Memory

// Creates a Tikhonov selector for `X`, `y` and target FDR `tFDR`.
// [[Rcpp::export]]
Rcpp::XPtr<RZelkTikhonovSelector> zelk_tikhonov_create(SEXP X, SEXP y, SEXP tFDR,
                                                       SEXP tikhonov_control,
                                                       SEXP control, SEXP seed, SEXP verbose);

// Creates a Tikhonov selector over a writable memory-mapped `X`.
// [[Rcpp::export]]
Rcpp::XPtr<RZelkTikhonovSelector> zelk_tikhonov_mmap_create(
    SEXP X, SEXP y, SEXP tFDR,
    SEXP tikhonov_control, SEXP control, SEXP seed, SEXP verbose);

// Runs the Tikhonov selection (lambda_2 is chosen again at its start).
// [[Rcpp::export]]
void zelk_tikhonov_select(SEXP handle);

// Returns the lambda_2 the experiments used, on the solvers' scale (see above); -1 before a selection.
// [[Rcpp::export]]
double zelk_tikhonov_get_lambda2_used(SEXP handle);

// Returns how lambda_2 was chosen: a named list of 14 (grid pick, boundary flags, seconds).
// Value: a named list of length `14`: "ran" (whether a cross-validation ran), "seconds", "n_profile_at_edge",
//   "support_cap", "dfmax_ratio", "low_dimensional", "grid_index" (the pick's position in the grid, counted
//   from 0; -1 without a cross-validation), "grid_size", "at_grid_edge", "profile_at_edge",
//   "profile_at_support_cap", "boundary_pick", "minimum_index" (the position of the smallest
//   cross-validated error, counted as "grid_index") and "minimum_at_grid_edge"; the counts are integers, the
//   flags `TRUE` or `FALSE`.
// [[Rcpp::export]]
Rcpp::List zelk_tikhonov_get_lambda2_cv_diagnostics(SEXP handle);

// Returns the last pilot as a named list of 19 (grid, counts, curves, pick, sizes, seconds).
// Value: a named list of length `19`: "ran"; per value of the grid "grid" (ascending), "counts" (what the
//   knee rule read), "calibrated", "group_majority", "groups_qualifying" and "probe_seconds"; "curve_majority"
//   and "curve_soft" (one row per grid value, one column per T up to "T_pilot"); "index" (the pick, counted
//   from 1), "lambda2" (the pick), "max_selected", "n_ties", "at_lower_end", "at_upper_end", "K_pilot",
//   "T_pilot", "L_0" (the pilot's dummies) and "seconds". Empty vectors and `FALSE` when no pilot ran.
// [[Rcpp::export]]
Rcpp::List zelk_tikhonov_get_lambda2_pilot_result(SEXP handle);

// Runs one complete Tikhonov selection per lambda_2 of `lambda2_grid` and returns the knee pick with every probe.
// Value: a named list: "lambda2" (the pick), "index" (its position in "grid", counted from 1), "selected"
//   (its selected predictors, counted from 1), "grid" (ascending), "counts" (selected predictors per grid
//   value), "probes" (per grid value a named list of "lambda2", "selected", "T_stop" and "seconds"),
//   "max_selected", "n_ties", "at_lower_end", "at_upper_end" and "seconds".
// [[Rcpp::export]]
Rcpp::List zelk_tikhonov_lambda2_power_rule_impl(SEXP X, SEXP y, SEXP tFDR,
                                                 SEXP tikhonov_control, SEXP control,
                                                 SEXP seed, SEXP lambda2_grid, SEXP knee_tolerance,
                                                 SEXP verbose);

// Returns K = t(Gamma) %*% Gamma as a dgCMatrix, without the entries that come out exactly 0.
// [[Rcpp::export]]
Eigen::SparseMatrix<double> zelk_tikhonov_gamma_to_k(SEXP Gamma);
// ---- Screening selector -------------------------------------------------------
// One-pass screening: one batch of K experiments with L = p dummies, each path
// stopped at the first dummy (T = 1), selecting the predictors that enter in
// more than half of the experiments, or, with "use_bootstrap_CI", those whose
// mean coefficient lies outside a bootstrap confidence interval of the
// dummies' coefficients. The core selector's getters read the same handle
// (T_stop 1, L = p, l 1, v* 0.5, a 1 x p Phi matrix). The getters return
// zeros, FALSE and empty matrices before a selection.
// `X`: the n x p predictors: an R matrix for `zelk_screening_create`, a writable memory-mapped matrix
//   handle for `zelk_screening_mmap_create`. It is centred and scaled in place while the selector holds it and given
//   back to within rounding (every entry within about 2e-16 times the largest
//   magnitude in its column).
// `y`: the response, a numeric vector of length n.
// `screen_control`: the screening list, a named list of the keys below.
// `control`: the core control list, whose keys `help("core-selector")` lists.
// `seed`: the seed of the random experiments, @kSelectorSeed@.
// `verbose`: whether to print progress (`TRUE` or `FALSE`).
// `handle`: a selector from `zelk_screening_create` or `zelk_screening_mmap_create`.
// Keys of `screen_control`: r_bindings/screen_control_keys.def
// ## Designs it is for
// The ordinary rule, like the core selector, counts on null predictors that are not strongly correlated with
// active ones. For correlations that fall off with the distance in column order, "ZELK_DA_AR1" of
// `zelk_method` corrects the occurrences as the dependency-aware selector's "AR1" does: on an AR(1) design
// with rho 0.8 (n = 400, p = 2,000, 20 true predictors of coefficient +-1 100 columns apart, noise sd 2;
// seeds 1 to 5 of `bench/selector_designs.R`, study "ar1"), where the core selector's FDP was 0.20 to 0.41
// (0.32 on average) at a target of 0.1, it gave 0 to 0.20 (0.08 on average), at a TPP of 0.55 to 0.75 (0.66
// on average) against the core selector's 0.85 to 1 (0.97 on average).
// Section: Scaling in place
// Section: Console warnings
// Section: Memory

// Creates a screening selector for `X` and `y`.
// [[Rcpp::export]]
Rcpp::XPtr<RZelkScreeningSelector> zelk_screening_create(SEXP X, SEXP y,
                                                         SEXP screen_control, SEXP control,
                                                         SEXP seed, SEXP verbose);

// Creates a screening selector over a writable memory-mapped `X`.
// [[Rcpp::export]]
Rcpp::XPtr<RZelkScreeningSelector> zelk_screening_mmap_create(
    SEXP X, SEXP y,
    SEXP screen_control, SEXP control, SEXP seed, SEXP verbose);

// Runs the screening.
// [[Rcpp::export]]
void zelk_screening_select(SEXP handle);

// Returns the estimated FDR: 1 / the number selected, 0 when none is.
// [[Rcpp::export]]
double zelk_screening_get_estimated_fdr(SEXP handle);

// Returns whether the bootstrap interval made the selection (FALSE after falling back to the ordinary rule).
// [[Rcpp::export]]
bool zelk_screening_get_used_bootstrap(SEXP handle);

// Returns the confidence level at which the bootstrap selection stopped; 0 for the ordinary rule.
// [[Rcpp::export]]
double zelk_screening_get_confidence_level(SEXP handle);

// Returns the correlation the dependency-aware adjustment used; 0 when none ran.
// [[Rcpp::export]]
double zelk_screening_get_estimated_correlation(SEXP handle);

// Returns each predictor's final coefficient averaged over the experiments, as a p x 1 matrix: the coefficient where the first dummy's step ends, at the next knot of the path (a coordinate-descent solver, which records that step just below its knot, hands the solution at the next knot as a least-angle one does).
// Value: a numeric matrix with `p` rows and `1` column (0 x 1 before a selection).
// [[Rcpp::export]]
Eigen::MatrixXd zelk_screening_get_beta_mat(SEXP handle);

// Returns the pooled final coefficients of the active dummies, as a one-column matrix.
// Value: a numeric matrix with one row per active dummy of every experiment and `1` column (0 x 1 before a
//   selection).
// [[Rcpp::export]]
Eigen::MatrixXd zelk_screening_get_dummy_betas(SEXP handle);

// Returns the selected predictors.
// Value: an integer vector of length `zelk_selector_get_num_selected(handle)`: the selected predictors,
//   counted from 1, ascending.
// [[Rcpp::export]]
SEXP zelk_screening_get_selected_indices(SEXP handle);
// ---- Grouped selector ---------------------------------------------------------
// A selector that groups the predictors (by a correlation clustering of X or
// as given), draws its dummies group by group with the groups' correlation,
// and runs every experiment with an elastic-net (EN) or group-ridge (IEN)
// path solver whose ridge weight lambda_2 is given or cross-validated. The
// core selector's getters read its handle too. Groups and selected indices
// are 1-based; before a selection the getters return empty values, 0 and "".
// `X`: the n x p predictors: an R matrix for `zelk_gvs_create`, a writable memory-mapped matrix
//   handle for `zelk_gvs_mmap_create`. It is centred and scaled in place while the selector holds it and given
//   back to within rounding (every entry within about 2e-16 times the largest
//   magnitude in its column).
// `y`: the response, a numeric vector of length n.
// `tFDR`: the target false discovery rate, @kTargetFdrs@.
// `gvs_control`: the grouped list, a named list of the keys below.
// `control`: the core control list, whose keys `help("core-selector")` lists;
//   its `solver` only chooses among the group-ridge nets of "IEN".
// `seed`: the seed of the random experiments, @kSelectorSeed@.
// `verbose`: whether to print progress (`TRUE` or `FALSE`).
// `handle`: a selector from `zelk_gvs_create` or `zelk_gvs_mmap_create`.
// Keys of `gvs_control`: r_bindings/gvs_control_keys.def
// ## Designs it is for
// Its false discovery rate counts predictors, as the core selector's does: a selected predictor is false
// when its own coefficient is 0, whatever its group holds. The groups shape only the dummies, drawn group by
// group with the groups' correlation, and the ridge penalty of the experiments. So the FDR is held where
// every group is active whole or not at all, and not where only some members of a group are active: a null
// member of an active group enters about as early as the active ones, more often than any dummy, and the
// ridge penalty draws it in further. Measured at target 0.1 on n = 400 rows and p = 5,000 columns in 500
// blocks of 10 that share a factor (within-block correlation 0.64), coefficients +-1 with random signs and
// noise of sd 1, over seeds 1 to 5 (`bench/selector_designs.R`, study "blocks"):
// - 2 blocks active whole (20 true predictors): FDP 0 to 0.05, TPP 0.58 on average (the core selector's 0.40).
// - 15 true predictors, 3 in each of 5 blocks: FDP 0.61 to 0.73 at TPP 0.67 to 0.80, 111 of the 127 false
//   picks block-mates of true predictors. The core selector gave FDP 0 to 0.21 (0.075 on average) at TPP
//   0.67 to 0.80, in about a tenth of the time ("The time of a selection"): for such designs use the core
//   selector (`help("core-selector")`), and read its selection by blocks, since it does not hold the target
//   on every such design either (`help("dependency-aware-selector")`, "Blocks with some members true").
// The grouping by correlation fails on correlations that do not fall into blocks. The default clustering,
// single linkage cut at `corr_max` 0.5, chains predictors whose correlation passes from neighbour to
// neighbour: on an AR(1) design with rho 0.8 (n = 400, p = 2,000, 20 true predictors +-1 100 columns apart,
// noise sd 2, seeds 1 to 5, study "ar1") it put every predictor into one group, without a word, and the FDP
// was 0.75 to 0.85. Check the groups after every selection: `zelk_gvs_get_max_clusters()` is the number of
// groups, and `table(zelk_gvs_get_groups(handle))` their sizes; a count of 1, or one group holding most
// predictors, means the grouping does not fit. For an AR(1) or banded design use the dependency-aware
// selector's "AR1" method (`help("dependency-aware-selector")`): on that design its FDP was 0 to 0.09 (0.03
// on average), at a TPP of 0.35 to 0.70 (0.55 on average), where the core selector's FDP was 0.20 to 0.41
// (0.32 on average) at a TPP of 0.85 to 1 (0.97 on average). Other groupings do not mend the grouped selector
// there: "Complete" linkage made 680 to 694 groups and an FDP of 0.75 to 0.85, `corr_max` 0.8 932 to 1,027
// groups and an FDP of 0.76 to 0.84.
// ## The time of a selection
// At the defaults most of a selection's time is the cross-validation of lambda_2 ("CV_1SE_CCD", 1000 penalties, 10
// folds), whose seconds `zelk_gvs_get_lambda2_cv_diagnostics(handle)$seconds` reports, and the rest the clustering,
// the groups' dummies and the experiments: on the design above with 15 true predictors the cross-validation took
// 0.88 of the selection's time, and the core selector took 0.09 of it (`bench/selector_designs.R`, study "times",
// one seed, pinned to two cores of an 8-core machine under a load average of 19 to 24). A `lambda_2` given in the
// list skips the cross-validation: at the value it picked (`zelk_gvs_get_lambda2_used()`) the selection is the
// same, in 0.12 of the time. Fix it so to repeat a selection, or to vary its other settings, on the same data.
// ## The scale of lambda_2
// The solvers see the centred y and the columns of X centred and scaled to unit Euclidean norm (to unit
// standard deviation under the core list's `scaling_mode` "ZSCORE"), and weigh lambda_2 ||b||^2 (the
// group-ridge nets: their group penalty) against the residual sum of squares ||y - X b||^2. A `lambda_2` of
// the list is handed to them as it is. A cross-validated one is put on that scale from the estimator's pick
// lambda: 0.5 p lambda J for the "SVD" and "CCD" methods (the pick of `ridge_cv_*` on unit-norm columns and
// y divided by its root mean square, which leaves lambda_2 free of y's units, or of the elastic net's CV on
// glmnet's scale) and lambda J for the "IEN_CCD" and "TIK_SVD" methods, where J
// is n - 1 under "ZSCORE" and 1 otherwise. On a standardised 400 x 2,000 design, 0.5 p alone is 1,000,
// which is why cross-validated values run to 1e5 and more. `zelk_gvs_get_lambda2_used()` reports the value
// the experiments used.
// Section: A lambda_2 at the edge of its grid
// Section: Scaling in place
// Section: Console warnings
// Section: Memory

// Creates a grouped selector for `X`, `y` and target FDR `tFDR`.
// [[Rcpp::export]]
Rcpp::XPtr<RZelkGVSSelector> zelk_gvs_create(SEXP X, SEXP y, SEXP tFDR,
                                             SEXP gvs_control, SEXP control, SEXP seed,
                                             SEXP verbose);

// Creates a grouped selector over a writable memory-mapped `X`.
// [[Rcpp::export]]
Rcpp::XPtr<RZelkGVSSelector> zelk_gvs_mmap_create(SEXP X,
                                                  SEXP y, SEXP tFDR, SEXP gvs_control,
                                                  SEXP control, SEXP seed, SEXP verbose);

// Runs the grouped selection.
// [[Rcpp::export]]
void zelk_gvs_select(SEXP handle);

// Returns the lambda_2 handed to the solvers in the last selection, on their scale (see above; 0 before one).
// [[Rcpp::export]]
double zelk_gvs_get_lambda2_used(SEXP handle);

// Returns how lambda_2 was chosen at the last set-up, as a named list.
// Value: a named list of length `14`: "ran", "seconds", "n_profile_at_edge", "support_cap", "dfmax_ratio",
//   "low_dimensional", "grid_index" (counted from 0; -1 when lambda_2 was given), "grid_size",
//   "at_grid_edge", "profile_at_edge", "profile_at_support_cap", "boundary_pick", "minimum_index" and
//   "minimum_at_grid_edge", as
//   `zelk_tikhonov_get_lambda2_cv_diagnostics` describes them.
// [[Rcpp::export]]
Rcpp::List zelk_gvs_get_lambda2_cv_diagnostics(SEXP handle);

// Returns the solver family of the last selection: "EN" or "IEN".
// [[Rcpp::export]]
std::string zelk_gvs_get_gvs_type(SEXP handle);

// Returns the number of groups.
// [[Rcpp::export]]
int zelk_gvs_get_max_clusters(SEXP handle);

// Returns the selected predictors.
// Value: an integer vector of length `zelk_selector_get_num_selected(handle)`: the selected predictors,
//   counted from 1, ascending.
// [[Rcpp::export]]
Rcpp::IntegerVector zelk_gvs_get_selected_indices(SEXP handle);

// Returns the group of every predictor.
// Value: an integer vector of length `p`: every predictor's group, counted from 1 up to
//   `zelk_gvs_get_max_clusters(handle)`.
// [[Rcpp::export]]
Rcpp::IntegerVector zelk_gvs_get_groups(SEXP handle);

// Returns the names of the groups. No key of `gvs_control` sets them, so from R this is always
//   `character(0)`; name the groups in R instead, by the ids of `zelk_gvs_get_groups`.
// Value: a character vector of length `0`.
// [[Rcpp::export]]
std::vector<std::string> zelk_gvs_get_group_labels(SEXP handle);

// Returns how the groups were formed: "single", "average", "complete", "wpgma" or "prior".
// [[Rcpp::export]]
std::string zelk_gvs_get_hc_method_used(SEXP handle);

// ---- Sparse principal components ---------------------------------------------
// M sparse principal components in one call: X is centred, an ordinary PCA
// runs, and every component's score is regressed on X by a grouped selection
// at target FDR `tFDR`, whose selected predictors carry the component's
// loading (a ridge refit on them, or the PCA loading cut to as many entries).
// The result is a list: "Z" (n x M sparse scores of the centred X), "V" (p x M
// loadings, unit columns or zero), "active_sets" (per component, the selected
// predictors counted from 1), "adjusted_ev" (the variance of each score that
// the earlier ones do not explain) and "cumulative_ev" (their running sum as a
// share of the total variance). X holds its own values again afterwards, also
// after an error, to within rounding (every entry within about 2e-16 times the
// largest magnitude in its column, so `identical()` on X may be `FALSE`); an X
// with an NA, NaN or infinite entry, or a column whose scale overflows, is
// refused before it is centred.
// `X`: the n x p matrix, an R matrix changed in place during the call.
// `X_ptr`: the n x p matrix as a writable memory-mapped matrix handle, changed
//   in place during the call.
// `M`: the number of components, @kComponentCounts@ and at most min(n, p).
// `tFDR`: the target false discovery rate of every component's selection, @kTargetFdrs@.
// `control`: the sparse PCA's list, a named list of the keys below (not the
//   core control list).
// `seed`: @kSelectorSeed@. Each component's selection derives its own seed from it.
// `verbose`: whether to print progress (`TRUE` or `FALSE`).
// Keys of `control`: r_bindings/spca_control_keys.def
// Section: Scaling in place
// Section: Console warnings
// Section: Memory

// Computes M sparse principal components of `X`.
// Value: a named list: "Z" (a numeric matrix with `nrow(X)` rows and `M` columns), "V" (`ncol(X)` rows and
//   `M` columns), "active_sets" (a list of `M` integer vectors), "adjusted_ev" and "cumulative_ev" (numeric
//   vectors of length `M`).
// [[Rcpp::export]]
Rcpp::List zelk_spca_select(SEXP X, SEXP M, SEXP tFDR, SEXP control, SEXP seed,
                            SEXP verbose);

// Computes M sparse principal components of a writable memory-mapped matrix.
// Value: a named list of "Z", "V", "active_sets", "adjusted_ev" and "cumulative_ev" as for `X`, with n and p
//   those of `X_ptr`.
// [[Rcpp::export]]
Rcpp::List zelk_spca_select_mmap(SEXP X_ptr, SEXP M,
                                 SEXP tFDR, SEXP control, SEXP seed, SEXP verbose);

// ---- Biobank screening --------------------------------------------------------
// Screens one response, or every column of a response matrix, against one
// design: one screening batch per phenotype, read by the ordinary rule and by
// the bootstrap interval; the reading whose estimated FDR lies in
// ["lower_bound_FDR", "upper_bound_FDR"] is reported (the larger estimate
// when both do, the bootstrap one on a tie), otherwise a full core selection
// at "target_FDR_zelk", whose target is reported as its FDR. X is normalised
// and given back by each screening, to within rounding (every entry within
// about 2e-16 times the largest magnitude in its column); it is never held
// between calls. A phenotype's result is a list of "phenotype_index", "selected_indices",
// "estimated_FDR", "method_used", "estimated_FDR_screen_ordinary",
// "estimated_FDR_screen_bootstrap", "selected_indices_screen_ordinary",
// "selected_indices_screen_bootstrap" and "used_fallback_zelk"; indices count
// from 1. `zelk_biobank_screening_screen_phenotypes` returns an unnamed list of
// these lists, one per column of `Y` in order, each naming its column in
// "phenotype_index".
// `X`: the n x p design: an R matrix for `zelk_biobank_screening_1d_create` and
//   `zelk_biobank_screening_2d_create`, a writable memory-mapped matrix handle for their `_mmap_create` forms.
// `y`: the one response, a numeric vector of length n.
// `Y`: a response matrix with X's rows, one phenotype per column.
// `biobank_control`: the biobank list, a named list of the keys below.
// `screen_control`: the screening list, whose keys `help("screening-selector")` lists.
// `control`: the core control list of the screenings and of the fallback
//   selections, whose keys `help("core-selector")` lists.
// `seed`: the seed of the screenings and selections, @kSelectorSeed@.
// `verbose`: whether to print progress (`TRUE` or `FALSE`).
// `driver`: a handle from one of the `zelk_biobank_screening_*_create` routines.
// Keys of `biobank_control`: r_bindings/biobank_control_keys.def
// Section: Scaling in place
// Section: Console warnings
// Section: Memory

// Creates a driver for one response `y`.
// [[Rcpp::export]]
Rcpp::XPtr<RZelkBiobankScreeningSelector> zelk_biobank_screening_1d_create(
    SEXP X, SEXP y, SEXP biobank_control,
    SEXP screen_control, SEXP control, SEXP seed, SEXP verbose);

// Creates a driver for the columns of `Y`.
// [[Rcpp::export]]
Rcpp::XPtr<RZelkBiobankScreeningSelector> zelk_biobank_screening_2d_create(
    SEXP X, SEXP Y, SEXP biobank_control,
    SEXP screen_control, SEXP control, SEXP seed, SEXP verbose);

// Creates a driver for one response `y` over a writable memory-mapped `X`.
// [[Rcpp::export]]
Rcpp::XPtr<RZelkBiobankScreeningSelector> zelk_biobank_screening_1d_mmap_create(
    SEXP X, SEXP y,
    SEXP biobank_control, SEXP screen_control, SEXP control, SEXP seed,
    SEXP verbose);

// Creates a driver for the columns of `Y` over a writable memory-mapped `X`.
// [[Rcpp::export]]
Rcpp::XPtr<RZelkBiobankScreeningSelector> zelk_biobank_screening_2d_mmap_create(
    SEXP X, SEXP Y,
    SEXP biobank_control, SEXP screen_control, SEXP control, SEXP seed,
    SEXP verbose);

// Screens the driver's one response and returns its result list.
// Value: a named list of length `9`: "phenotype_index" (1), "selected_indices" (an integer vector, counted
//   from 1), "estimated_FDR", "method_used" (a character string), "estimated_FDR_screen_ordinary",
//   "estimated_FDR_screen_bootstrap", "selected_indices_screen_ordinary", "selected_indices_screen_bootstrap"
//   and "used_fallback_zelk" (`TRUE` or `FALSE`).
// [[Rcpp::export]]
Rcpp::List zelk_biobank_screening_screen_phenotype(SEXP driver);

// Screens every column of the driver's `Y` and returns one result list per column, in order.
// Value: an unnamed list of length `ncol(Y)`: element k is the named list of nine that
//   `zelk_biobank_screening_screen_phenotype` returns, for column k of `Y` ("phenotype_index" k).
// [[Rcpp::export]]
Rcpp::List zelk_biobank_screening_screen_phenotypes(SEXP driver);

// ---- Column scalers -----------------------------------------------------------
// One family per scaler class (zscore_scaler_*, lpnorm_scaler_*). Dropped column
// indices are 0-based; get_center and get_scale return the with_center and
// with_scale flags. The in-place routines refuse a matrix that a live selector,
// solver or PCA holds centred and scaled. A fit refuses a matrix holding NA,
// NaN or an infinity, naming its first such entry, and a scaler that centres
// or scales refuses a column whose scale overflows (a sum over it exceeds the
// largest double), naming it, before anything changes. The transform and its
// inverse work entry by entry, as R's scale() does: an entry that is NA, NaN
// or infinite, or that a scale of 0 (`tol` = 0) turns into NaN, stays so in
// its own place and changes no other entry, so the inverse takes every output
// of the transform and gives back, to within rounding, every entry that
// stayed finite.
// `scaler`: a handle from `zscore_scaler_create` or `lpnorm_scaler_create`.
// `with_center`: whether to subtract the column means (`TRUE` or `FALSE`).
// `with_scale`: whether to divide by the column scales (`TRUE` or `FALSE`).
// `n_threads`: the number of threads of the column loops, @kThreadCounts@.
// `p`: the norm order, a number: 1 for the L1 norm, any other (Inf included) for the L2 norm.
// `X`: an R matrix; the transforms take any row count but the fitted column count.
// `M`: a memory-mapped matrix handle, in place of `X`.
// `tol`: @kFiniteNumbers@: a column whose scale falls below `tol` is dropped: it keeps the scale 1,
//   so the transforms only centre it.
// `path`: the file of a saved scaler.
// Section: Scaling in place

// Creates an unfitted z-score scaler, which divides each column by its standard deviation (divisor n - 1) about its mean, or with `with_center` `FALSE` about 0: its root mean square sqrt(sum(x^2) / (n - 1)), the divisor of `scale(X, center = FALSE)`.
// [[Rcpp::export]]
Rcpp::XPtr<zelk::ml_methods::scaler_methods::ZScoreScaler> zscore_scaler_create(SEXP with_center, SEXP with_scale, SEXP n_threads);

// Creates an unfitted Lp-norm scaler: the L1 norm when `p` is 1, the L2 norm for any other `p`.
// [[Rcpp::export]]
Rcpp::XPtr<zelk::ml_methods::scaler_methods::LpNormScaler> lpnorm_scaler_create(SEXP p, SEXP with_center, SEXP with_scale, SEXP n_threads);

// Learns each column's centre (its mean, 0 without centring) and its standard deviation about that centre (divisor n - 1) from `X` (2 rows when scaling); `X` is unchanged.
// [[Rcpp::export]]
void zscore_scaler_fit(SEXP scaler, SEXP X, SEXP tol);

// Overwrites `X` with (x - centre) / scale, column by column.
// [[Rcpp::export]]
void zscore_scaler_transform_inplace(SEXP scaler, SEXP X);

// Fits on `X`, then transforms that `X` in place; a refused fit leaves `X` as it was.
// [[Rcpp::export]]
void zscore_scaler_fit_transform_inplace(SEXP scaler, SEXP X, SEXP tol);

// Overwrites `X` with x * scale + centre, undoing the transform to within rounding (every entry within about 2e-16 times the largest magnitude in its column).
// [[Rcpp::export]]
void zscore_scaler_inverse_transform_inplace(SEXP scaler, SEXP X);

// Fits on the memory-mapped matrix, which is only read (a read-only file will do).
// [[Rcpp::export]]
void zscore_scaler_fit_mmap(SEXP scaler, SEXP M, SEXP tol);

// Transforms the memory-mapped matrix in place; a read-only one is refused.
// [[Rcpp::export]]
void zscore_scaler_transform_inplace_mmap(SEXP scaler, SEXP M);

// Fits on the memory-mapped matrix, then transforms it in place; a read-only one is refused.
// [[Rcpp::export]]
void zscore_scaler_fit_transform_inplace_mmap(SEXP scaler, SEXP M, SEXP tol);

// Undoes the transform of the memory-mapped matrix in place, to within rounding as above; a read-only one is refused.
// [[Rcpp::export]]
void zscore_scaler_inverse_transform_inplace_mmap(SEXP scaler, SEXP M);

// Returns whether a fit or a load has completed.
// [[Rcpp::export]]
bool zscore_scaler_is_fitted(SEXP scaler);

// Returns the 0-based indices, ascending, of the columns dropped by the last fit (empty before one).
// Value: a numeric vector of column indices counted from 0.
// [[Rcpp::export]]
std::vector<size_t> zscore_scaler_get_dropped_indices(SEXP scaler);

// Returns the with_center flag given at creation.
// [[Rcpp::export]]
bool zscore_scaler_get_center(SEXP scaler);

// Returns the with_scale flag given at creation.
// [[Rcpp::export]]
bool zscore_scaler_get_scale(SEXP scaler);

// Returns the per-column centres (0 without centring; empty before a fit).
// Value: a numeric vector of length `ncol(X)`, the fitted matrix's column count.
// [[Rcpp::export]]
Eigen::VectorXd zscore_scaler_get_centers(SEXP scaler);

// Returns the per-column scales (1 without scaling and for dropped columns; empty before a fit).
// Value: a numeric vector of length `ncol(X)`, the fitted matrix's column count.
// [[Rcpp::export]]
Eigen::VectorXd zscore_scaler_get_scales(SEXP scaler);

// Writes the scaler's state, fitted or not, to the file at `path`, replacing it only once complete; a path that a live matrix, selector or solver of the session maps is refused.
// [[Rcpp::export]]
void zscore_scaler_save(SEXP scaler, SEXP path);

// Loads the state saved at `path` (bar the thread count), then refuses it if unfitted; a bad file changes nothing and is refused with its path and what is wrong with it.
// [[Rcpp::export]]
void zscore_scaler_load(SEXP scaler, SEXP path);

// Learns each column's centre (its mean, 0 without centring) and norm about it from `X`; `X` is unchanged.
// [[Rcpp::export]]
void lpnorm_scaler_fit(SEXP scaler, SEXP X, SEXP tol);

// Overwrites `X` with (x - centre) / scale, column by column.
// [[Rcpp::export]]
void lpnorm_scaler_transform_inplace(SEXP scaler, SEXP X);

// Fits on `X`, then transforms that `X` in place; a refused fit leaves `X` as it was.
// [[Rcpp::export]]
void lpnorm_scaler_fit_transform_inplace(SEXP scaler, SEXP X, SEXP tol);

// Overwrites `X` with x * scale + centre, undoing the transform to within rounding (every entry within about 2e-16 times the largest magnitude in its column).
// [[Rcpp::export]]
void lpnorm_scaler_inverse_transform_inplace(SEXP scaler, SEXP X);

// Fits on the memory-mapped matrix, which is only read (a read-only file will do).
// [[Rcpp::export]]
void lpnorm_scaler_fit_mmap(SEXP scaler, SEXP M, SEXP tol);

// Transforms the memory-mapped matrix in place; a read-only one is refused.
// [[Rcpp::export]]
void lpnorm_scaler_transform_inplace_mmap(SEXP scaler, SEXP M);

// Fits on the memory-mapped matrix, then transforms it in place; a read-only one is refused.
// [[Rcpp::export]]
void lpnorm_scaler_fit_transform_inplace_mmap(SEXP scaler, SEXP M, SEXP tol);

// Undoes the transform of the memory-mapped matrix in place, to within rounding as above; a read-only one is refused.
// [[Rcpp::export]]
void lpnorm_scaler_inverse_transform_inplace_mmap(SEXP scaler, SEXP M);

// Returns whether a fit or a load has completed.
// [[Rcpp::export]]
bool lpnorm_scaler_is_fitted(SEXP scaler);

// Returns the 0-based indices, ascending, of the columns dropped by the last fit (empty before one).
// Value: a numeric vector of column indices counted from 0.
// [[Rcpp::export]]
std::vector<size_t> lpnorm_scaler_get_dropped_indices(SEXP scaler);

// Returns the with_center flag given at creation.
// [[Rcpp::export]]
bool lpnorm_scaler_get_center(SEXP scaler);

// Returns the with_scale flag given at creation.
// [[Rcpp::export]]
bool lpnorm_scaler_get_scale(SEXP scaler);

// Returns the per-column centres (0 without centring; empty before a fit).
// Value: a numeric vector of length `ncol(X)`, the fitted matrix's column count.
// [[Rcpp::export]]
Eigen::VectorXd lpnorm_scaler_get_centers(SEXP scaler);

// Returns the per-column scales (1 without scaling and for dropped columns; empty before a fit).
// Value: a numeric vector of length `ncol(X)`, the fitted matrix's column count.
// [[Rcpp::export]]
Eigen::VectorXd lpnorm_scaler_get_scales(SEXP scaler);

// Returns the norm in use: 0 for L1, 1 for L2 (not the `p` given at creation).
// [[Rcpp::export]]
int lpnorm_scaler_get_norm_type(SEXP scaler);

// Writes the scaler's state, fitted or not, to the file at `path`, replacing it only once complete; a path that a live matrix, selector or solver of the session maps is refused.
// [[Rcpp::export]]
void lpnorm_scaler_save(SEXP scaler, SEXP path);

// As `zscore_scaler_load`, the norm included; a file of a z-score scaler is refused.
// [[Rcpp::export]]
void lpnorm_scaler_load(SEXP scaler, SEXP path);
// ---- PCA, truncated SVD and ridge regression -------------------------------
// A PCA handle centres and scales the X it views in place until pca_restore,
// or until R collects the handle or exits; its pointer protects that X (the
// matrix, or the memory-mapped matrix's handle). SVD and ridge only read X.
// Data holding NA, NaN or an infinity (`X`, `X_new`, `y`) are refused, naming
// the first such entry, before anything changes; so is a column of `X` whose
// scale overflows (a sum over it exceeds the largest double) by a PCA: its sum
// when it centres, its sum of squares when it does not scale (a PCA that scales
// measures the columns without squaring them, so it takes them at any
// magnitude), and an `X` whose sum of squares does by a PCA that does not scale
// (the explained variances add up to it).
// `X`: the n by p matrix: an R matrix for `pca_create`, `svd_compute` and `ridge_solve`, a memory-mapped
//   matrix handle for their `_mmap` forms.
// `M`: the number of components, @kComponentCounts@ and at most min(n, p).
// `center`: whether the PCA subtracts the column means (`TRUE` or `FALSE`).
// `scale`: whether it divides the columns by their L2 norms (`TRUE` or `FALSE`). A column whose norm
//   (about its mean, when centred) is no more than 1e-10 times its size, the power of two nearest its root
//   mean square as given, is constant at its own scale and is divided by that power of two instead: 1 for
//   a column of zeros, 4 for a column of 5s, so a constant of any magnitude is recognised and its residue
//   left at rounding size, and the explained variances of `X` times any a are those of `X`.
// `n_threads`: the number of threads, @kThreadCounts@.
// `pca`: a handle from `pca_create` or `pca_create_mmap`.
// `X_new`: new rows, with the p columns of `X`.
// `min_dim_for_randomized`: @kRouteThresholds@: unless 2n < p (solved through the n by n Gram
//   matrix), the randomised route is taken when min(n, p) exceeds this and `M` is
//   below a tenth of min(n, p); the thin Jacobi route otherwise (see "Routes of the truncated SVD").
// `block_rows`: the width of the column blocks of the products with `X`, @kBlockWidths@.
// `y`: the response, of length n.
// `lambda`: the ridge penalty, @kRidgePenalties@.
// ## Routes of the truncated SVD
// `svd_compute` takes one of three routes, by the shape of `X`; `pca_fit` takes the same with
// `min_dim_for_randomized` 10000 and `block_rows` 1024, so a PCA of a matrix whose smaller side is 10000 or
// less takes the Jacobi route unless 2n < p.
// - Gram (2n < p): the eigendecomposition of the n by n matrix X X^T, built from blocks of `block_rows`
//   columns; a singular value at or below 1e-12 of the unit of `X` (the power of two nearest the root mean
//   square of its entries) gives a zero column of `V`, so that `X` times any a has the `V` of `X`.
// - Randomised (min(n, p) above `min_dim_for_randomized`, `M` below a tenth of it): a sketch of M + 10
//   Gaussian directions (seed 42, the same for every thread count) grown into a block Krylov basis by one
//   pass over `X` at a time, in blocks of `block_rows` columns (a mapped `X` is read, never copied), and
//   restarted from its leading directions every four passes. It stops once each of the `M` leading singular
//   values moves by no more than 1e-10 of itself from one pass to the next (or no more than 1e-13 of the
//   largest, for values at the rounding level). It then returns the same triplets as the other routes: on a 2,000 by
//   1,000 matrix with a rank-10 signal above noise, on one of noise alone and on a 20,000 by 2,000 one of
//   rank 20 plus noise, every `S` was within 1e-8 relative of `svd()`'s and every column of `V` within
//   1e-8 of the exact one in |cosine|. A spectrum with a clear gap after the `M`-th value settles in
//   a few passes, one that falls slowly in about ten, noise alone in a few dozen. Values too close to their
//   neighbours to tell apart can settle before they are exact (their vectors are not defined anyway), and
//   a run that has not settled after 1000 passes says so in a console line "[SVDSolver] [WARNING]
//   randomised SVD: ..." and returns its last triplets. Besides `X`, it holds about 2 n by 4(M + 10) and
//   3 p by 4(M + 10) numbers.
// - Jacobi (otherwise): a two-sided Jacobi SVD of a dense copy of `X`, exact to rounding whatever `M`, but
//   its time grows with the whole matrix, not with `M` ("Times against irlba" below). For a few components
//   of a large matrix, set `min_dim_for_randomized` below min(n, p).
// Every route answers an interrupt: Ctrl-C returns control to R within about a tenth of a second, also
// on the Jacobi route, whose decomposition can take minutes: on a 2,000 by 1,000 matrix, whose Jacobi route
// took 196 s without an interrupt, every route of `svd_compute` and `pca_fit` returned 0.002 to 0.14 s after
// the signal over four runs (`Rscript bench/interrupt_latency.R build/Rlib 2 decompositions`, and 0.5 for
// the signal 0.5 s after the start, on an 8-core machine under load averages of 8 to 29).
// A Jacobi SVD or eigendecomposition under way goes on to its end on a thread of its own, on its own copy of
// the matrix, and its result is dropped: until then it keeps that copy and its threads (the call's own count,
// cut to what other work leaves). One such decomposition runs at a time in the process: the next long
// decomposition of any routine waits for it to end before it starts, and answers Ctrl-C while it waits.
// ## Times against irlba
// Each figure is a time over that of a peer named with it, as the range over three runs of
// `Rscript bench/svd_vs_irlba.R build/Rlib none ratios` (one thread each, R's reference BLAS, each run pinned
// to one core of an 8-core machine whose load average was 30 to 39 meanwhile); no other page states these
// times. The ratios move from run to run by the load, most where the peer's run is short: take their order
// of magnitude, not their digits.
// - 10 components of a 2,000 by 1,000 matrix with a rank-10 signal above noise (case (e) of the bench),
//   against `irlba::irlba(X, nv = 10)`: the randomised route (`min_dim_for_randomized` 500) took 0.9 to 12.7 times
//   irlba's time, base R's `svd(X, nu = 10, nv = 10)` 109 to 686 times, the Jacobi route
//   (`min_dim_for_randomized` 10000) 574 to 2,840 times and `pca_fit`, which takes the Jacobi route there, 250 to 2,950
//   times.
// - The ridge cross-validation of a 300 by 3,000 matrix with 10 folds and 100 penalties, against its kernel
//   route (`use_kernel` `TRUE`): its SVD route took 26 to 34 times the kernel route's time, and
//   `glmnet::cv.glmnet(X, y, alpha = 0, nfolds = 10, nlambda = 100)` 5.7 to 7.3 times.
// ## A PCA against prcomp
// With `center` and `scale` on, the columns are divided by their centred Euclidean norms, sqrt(n - 1) times
// the standard deviations that `prcomp(X, scale. = TRUE)` divides by. So the explained variances are
// prcomp's `sdev^2` divided by n - 1, and the scores `Z` are prcomp's `x` divided by sqrt(n - 1); the
// loadings `V` are prcomp's `rotation`, each column up to its sign. Multiply by n - 1 and sqrt(n - 1) to
// get prcomp's. With `center` on and `scale` off the explained variances, scores and loadings are
// `prcomp(X)`'s, up to the columns' signs.
// Section: Scaling in place

// Centres and scales `X` in place as asked, for a PCA of `M` components; returns the PCA's handle.
// [[Rcpp::export]]
Rcpp::XPtr<zelk::ml_methods::pca::PCA> pca_create(SEXP X, SEXP M, SEXP center, SEXP scale,
                                                  SEXP n_threads);

// As `pca_create` over the memory-mapped matrix, which must be writable.
// [[Rcpp::export]]
Rcpp::XPtr<zelk::ml_methods::pca::PCA> pca_create_mmap(
    SEXP X, SEXP M, SEXP center, SEXP scale, SEXP n_threads);

// Fits once, and not after a `pca_restore` that gave X back, by the truncated SVD of the centred and scaled `X` (the Gram route when 2n < p, else the Jacobi route unless min(n, p) exceeds 10000 and `M` is below a tenth of it; see "Routes of the truncated SVD"); returns a list of the scores `Z` (n by M), the loadings `V` (p by M) and the `explained_variance`.
// Value: a named list: "Z" (a numeric matrix, n rows and M columns), "V" (p rows and M columns) and
//   "explained_variance" (a numeric vector of length M).
// [[Rcpp::export]]
SEXP pca_fit(SEXP pca);

// Returns the scores of `X_new` (its rows by M), centred and scaled as `X` was; refused before a fit.
// Value: a numeric matrix with `nrow(X_new)` rows and `M` columns.
// [[Rcpp::export]]
Eigen::MatrixXd pca_transform(SEXP pca, SEXP X_new);

// As `pca_transform` for a memory-mapped `X_new`, which is only read.
// [[Rcpp::export]]
Eigen::MatrixXd pca_transform_mmap(SEXP pca, SEXP X_new);

// Writes the values from before the centring and scaling back into `X`, which must be the PCA's own matrix, to within rounding (every entry within about 2e-16 times the largest magnitude in its column, so `identical()` on `X` may be `FALSE`).
// [[Rcpp::export]]
void pca_restore(SEXP pca, SEXP X);

// As `pca_restore` for the memory-mapped matrix the PCA was created on.
// [[Rcpp::export]]
void pca_restore_mmap(SEXP pca, SEXP X);

// Returns the column means taken off `X` (zeros when `center` is `FALSE`).
// Value: a numeric vector of length `p`.
// [[Rcpp::export]]
Eigen::VectorXd pca_get_means(SEXP pca);

// Returns the column norms `X` was divided by (for a constant column the power of two nearest its root mean square, see `scale`; ones when `scale` is `FALSE`).
// Value: a numeric vector of length `p`.
// [[Rcpp::export]]
Eigen::VectorXd pca_get_norms(SEXP pca);

// Returns the loadings, p by M; refused before a fit.
// Value: a numeric matrix with `p` rows and `M` columns, unit columns.
// [[Rcpp::export]]
Eigen::MatrixXd pca_get_loadings(SEXP pca);

// Returns the M explained variances (squared singular values over n - 1); refused before a fit.
// Value: a numeric vector of length `M`, descending.
// [[Rcpp::export]]
Eigen::VectorXd pca_get_explained_variance(SEXP pca);

// Returns the `M` leading singular triplets of `X`: a list of `U` (n by M), `S` (descending) and `V` (p by M).
// Value: a named list: "U" (a numeric matrix with `nrow(X)` rows and `M` columns), "S" (a numeric vector of
//   length `M`, descending) and "V" (`ncol(X)` rows and `M` columns).
// [[Rcpp::export]]
SEXP svd_compute(SEXP X, SEXP M, SEXP min_dim_for_randomized, SEXP block_rows, SEXP n_threads);

// As `svd_compute` for a memory-mapped `X`, which is only read.
// Value: a named list of "U", "S" and "V" as for an R matrix.
// [[Rcpp::export]]
SEXP svd_compute_mmap(SEXP X, SEXP M, SEXP min_dim_for_randomized, SEXP block_rows, SEXP n_threads);

// Returns the ridge coefficients (length p, no intercept) minimising ||y - X b||^2 + `lambda` ||b||^2.
// Value: a numeric vector of length `ncol(X)`.
// [[Rcpp::export]]
Eigen::VectorXd ridge_solve(SEXP X, SEXP y, SEXP lambda, SEXP n_threads);

// As `ridge_solve` for a memory-mapped `X`, which is only read.
// [[Rcpp::export]]
Eigen::VectorXd ridge_solve_mmap(SEXP X, SEXP y, SEXP lambda, SEXP n_threads);
// ---- Learning methods: elastic net ---------------------------------------------
// The model reads X and y only while it fits (fits over R's X never change it).
// Grids are returned descending; predictions have one column per fitted level.
// Data holding NA, NaN or an infinity (`X`, `y`, `X_new`) are refused, naming
// the first such entry, before the model changes; so is a column of `X`, or a
// `y`, whose sum of squares (about its mean with `intercept`) overflows, and
// a `y` whose sum of squares underflows (falls below the smallest normal
// double, as y times 1e-160 does) although it is not constant. A `y` or a
// column is constant when its root mean square about its mean (about 0
// without `intercept`) does not exceed 1e-12 times its own size, the power of
// two nearest its root mean square as given: a constant of any magnitude, 7e-200
// or 3e250 in every row, is one, whatever rounding its mean leaves, and
// nothing else is. A constant column keeps coefficient 0; a constant `y` is
// fitted with every coefficient 0 and every deviance ratio 1 on a given grid,
// and leaves a generated grid no anchor. Coefficients are returned in the
// units of X and y: a fit whose coefficient there exceeds the largest double
// (a column of 1e-300 beside a `y` of 1e13, standardized) is refused, naming
// the column, and the model keeps its previous results.
// `model`: a handle from `enet_create`.
// `use_raw`: whether fits read `X` itself instead of a centred and scaled copy;
//   the results agree up to rounding (`TRUE` or `FALSE`).
// `n_threads`: the number of threads, @kThreadCounts@.
// `X`: the n by p predictors, where n is @kRowCounts@; an R matrix for `enet_fit` and `enet_fit_grid`, a
//   memory-mapped matrix handle for their `_mmap` forms.
// `y`: the response, of length n.
// `alpha`: the penalty's mix, @kMixings@: alpha |b|_1 + (1 - alpha) / 2 |b|_2^2 (1 is the lasso).
// `n_lambda`: the number of levels of the generated grid, @kRCounts@; the path ends early once
//   the explained deviance stops growing.
// `lambda_ratio`: the smallest level over the largest, @kEnetLambdaRatios@; 0 or below means 0.01 when
//   n < p and 1e-4 otherwise.
// `lambda_grid`: the penalty levels, each @kPenaltyLevels@.
// `standardize`: whether the columns of `X` are scaled to unit standard deviation
//   for the fit (`TRUE` or `FALSE`).
// `intercept`: whether `X` and `y` are centred and an intercept is fitted (`TRUE` or `FALSE`).
// `strong_rules`: whether the sequential strong rule screens the coordinates (a
//   KKT check takes back any it wrongly left out; `TRUE` or `FALSE`).
// `max_iter`: the most sweeps of one coordinate-descent run, @kSweepLimit@.
// `tol`: @kTolerances@: a run of sweeps ends once no coordinate update changed the fitted values by `tol` or more in root
//   mean square, measured in root mean squares of the centred y (for a constant y, in y's own size): a relative
//   accuracy, the same whatever the units of X and y. glmnet's default accuracy (`thresh = 1e-7`, on the squared
//   scale) is `tol = sqrt(1e-7)`, about 3e-4; 1e-4 is ample, and much smaller values cost sweeps without changing
//   the fit visibly.
// `X_new`: rows to predict, with the p columns of `X`.
// ## Units
// Every threshold of a fit reads X and y in their own units, so that no scale of the data changes what the fit
// decides. With `standardize` a penalty level is in the units of y: X times a and y times b, on the grid times b,
// give the coefficients times b / a, the intercepts times b and the same deviance ratios, and a generated grid is
// the grid times b. Without `standardize` the lasso's levels (`alpha` 1) are in the units of y times those of X:
// there the grid times a b gives the scaled fit. With `alpha` below 1 and without `standardize` no grid does, for
// the model itself depends on the units of X: its L1 part weighs a coefficient by its size and its L2 part by its
// square, which X times a changes by a and a^2. Without `standardize`, a column whose root mean square about its
// mean does not exceed 1e-6 times the power of two nearest that of X's centred entries (over the columns that
// are not constant) keeps coefficient 0.
// ## Runs that stop at max_iter
// A coordinate-descent run that reaches `max_iter` sweeps before meeting `tol` keeps the coefficients it has
// and the fit goes on to the next level: no error, no R warning and no console line says so (glmnet warns).
// Check after every fit: `enet_converged(model)` is `FALSE` and `enet_n_nonconverged(model)` counts the runs
// of sweeps that stopped short; fit again with a larger `max_iter` (or a larger `tol`) until it is `TRUE`. It
// counts runs, not levels: a level is solved by one run, and with `strong_rules` by one more each time the
// KKT check finds a coordinate that the strong rule left out, so the count can exceed the number of levels;
// without `strong_rules` it is at most that number.

// Creates an unfitted Gaussian elastic-net model, fitted by coordinate descent, and returns its handle.
// [[Rcpp::export]]
Rcpp::XPtr<zelk::ml_methods::model_selection::enet_gaussian> enet_create(SEXP use_raw, SEXP n_threads);

// Fits the path over `n_lambda` levels down from the smallest penalty that zeroes every coefficient.
// [[Rcpp::export]]
void enet_fit(SEXP model, SEXP X, SEXP y, SEXP alpha, SEXP n_lambda, SEXP lambda_ratio, SEXP standardize,
              SEXP intercept, SEXP strong_rules, SEXP max_iter, SEXP tol);

// As `enet_fit` for a memory-mapped `X`, which is only read.
// [[Rcpp::export]]
void enet_fit_mmap(SEXP model, SEXP X, SEXP y,
                   SEXP alpha, SEXP n_lambda, SEXP lambda_ratio, SEXP standardize, SEXP intercept,
                   SEXP strong_rules, SEXP max_iter, SEXP tol);

// Fits the path over every level of `lambda_grid`, taken in descending order.
// [[Rcpp::export]]
void enet_fit_grid(SEXP model, SEXP X, SEXP y,
                   SEXP lambda_grid, SEXP alpha, SEXP standardize,
                   SEXP intercept, SEXP strong_rules, SEXP max_iter, SEXP tol);

// As `enet_fit_grid` for a memory-mapped `X`, which is only read.
// [[Rcpp::export]]
void enet_fit_grid_mmap(SEXP model, SEXP X, SEXP y,
                        SEXP lambda_grid, SEXP alpha, SEXP standardize, SEXP intercept,
                        SEXP strong_rules, SEXP max_iter, SEXP tol);

// Returns the coefficients in the units of `X` and `y`, p rows by fitted levels (empty before a fit).
// Value: a numeric matrix with `ncol(X)` rows and `length(enet_get_lambdas(model))` columns.
// [[Rcpp::export]]
Eigen::MatrixXd enet_get_coef(SEXP model);

// Returns the intercept of each fitted level.
// Value: a numeric vector of length `length(enet_get_lambdas(model))`.
// [[Rcpp::export]]
Eigen::VectorXd enet_get_intercepts(SEXP model);

// Returns the fitted penalty levels, descending.
// Value: a numeric vector, at most `n_lambda` (or the grid's) levels: the path may end early.
// [[Rcpp::export]]
Eigen::VectorXd enet_get_lambdas(SEXP model);

// Returns the fraction of the deviance of `y` explained at each fitted level.
// Value: a numeric vector of length `length(enet_get_lambdas(model))`.
// [[Rcpp::export]]
Eigen::VectorXd enet_get_dev_ratio(SEXP model);

// Returns whether every coordinate-descent run of the last fit met `tol` within `max_iter` sweeps; FALSE before a fit.
// [[Rcpp::export]]
bool enet_converged(SEXP model);

// Returns how many coordinate-descent runs of the last fit stopped at `max_iter` before meeting `tol` (0 before a fit).
// [[Rcpp::export]]
int enet_n_nonconverged(SEXP model);

// Returns `X_new` times the coefficients plus the intercepts: one row per row of `X_new`, one column per fitted penalty, so none before a fit.
// Value: a numeric matrix with `nrow(X_new)` rows and `length(enet_get_lambdas(model))` columns.
// [[Rcpp::export]]
Eigen::MatrixXd enet_predict(SEXP model, SEXP X_new);

// As `enet_predict` for a memory-mapped `X_new`, which is only read.
// [[Rcpp::export]]
Eigen::MatrixXd enet_predict_mmap(SEXP model,
                                  SEXP X_new);
// ---- Learning methods: cross-validated penalties ---------------------------
// K-fold cross-validation of a penalty. Rows go to folds by a seeded shuffle:
// the row at shuffled position i belongs to fold i mod `n_folds`, so a seed
// gives the same folds on every run and with every thread count. Errors are
// mean squared held-out errors averaged over the folds, with the standard
// error of that mean; indices are 0-based. A fit that fails keeps the results
// of the previous one; a fit over `X` or `y` holding NA, NaN or an infinity is
// refused, naming the first such entry, and so is one where a column of `X`
// or `y` has a sum of squares (about its mean, as the fit centres) that
// overflows, or where `y` is not constant but its sum of squares underflows
// (falls below the smallest normal double).
// `use_raw`: whether the elastic net of every fold reads X in place with the fold
//   weighted 0 instead of copying its training and test rows (`TRUE` or `FALSE`).
// `use_kernel`: whether the ridge fold errors come from the training rows'
//   kernel matrix instead of a thin SVD (`TRUE` or `FALSE`).
// `n_threads`: the number of threads, @kThreadCounts@, of Eigen's own matrix products: the folds run one
//   after another, the coordinate-descent sweeps and the Jacobi SVD on one thread, so that only the ridge
//   routes' products of the training rows take them. The elastic net's cross-validation changed nothing
//   measurable with them: 1, 2 and 4 threads took 5.81, 5.83 and 5.86 s at n 1,000 and p 5,000 on a 4-core
//   machine.
// `model`: a handle from `enet_cv_create` (for the `enet_cv_*` routines) or
//   `ridge_cv_create` (for the `ridge_cv_*` routines).
// `X`: the n x p predictors, only read: an R matrix for `enet_cv_fit` and `ridge_cv_fit`, a memory-mapped
//   matrix handle for their `_mmap` forms.
// `y`: the response, of length n.
// `alpha`: the elastic net's mix, @kMixings@ (1 is the lasso).
// `n_folds`: the number of folds, @kFoldCounts@ and at most n.
// `n_lambda`: the number of penalties of the grid, @kRCounts@.
// `lambda_ratio`: the elastic net's smallest penalty over its largest, @kEnetLambdaRatios@ (0 or
//   below: 0.01 when n < p, else 1e-4); the ridge grid runs from c_max /
//   `lambda_ratio` to c_max, c_max being the largest inner product of a
//   column of X, centred and scaled to unit Euclidean norm, with y centred and divided by its root mean
//   square, so in the unit of y's root mean square (down from it when `lambda_ratio` < 1; 1 only with
//   `n_lambda` = 1), and there `lambda_ratio` is @kRidgeLambdaRatios@.
// `seed`: the seed of the fold assignment, @kFoldSeed@.
// `standardize`: whether the columns are scaled to unit standard deviation for the fit (`TRUE` or
//   `FALSE`).
// `intercept`: whether an intercept is fitted (`TRUE` or `FALSE`).
// `max_iter`: the most sweeps of one coordinate-descent run, @kSweepLimit@.
// `tol`: the accuracy of every fold's elastic net, @kTolerances@, as `help("learning-methods-elastic-net")` defines it:
//   glmnet's default accuracy is `tol = sqrt(1e-7)`, about 3e-4, and 1e-4 is ample.
// ## The ridge penalty's scale
// The ridge cross-validation centres y and the columns of X over each fold's training rows and scales every
// column to unit Euclidean norm over them; its penalty lambda is that of ||y_c - Z g||^2 + lambda ||g||^2
// on those columns Z. The grid's end c_max = max_j |Z_j' u| over all rows, u the centred y divided by its
// root mean square, is sqrt(n) times the largest absolute correlation of a column of X with y (below).
// `ridge_solve` takes X as it is and fits no intercept, so a chosen
// lambda is carried to it on the columns scaled the same way, here over all rows:
// `Xc <- scale(X, scale = FALSE); s <- sqrt(colSums(Xc^2))`, then
// `b <- ridge_solve(sweep(Xc, 2, s, "/"), y - mean(y), lambda, 1L) / s` and the intercept
// `mean(y) - sum(colMeans(X) * b)`. On the centred columns themselves this penalises coefficient j by
// lambda s_j^2: for columns of one norm s, `ridge_solve(Xc, y - mean(y), lambda * s^2, 1L)`, and s^2 is
// n - 1 for columns of unit standard deviation. glmnet (`alpha = 0`, standardised) reaches the same fit at
// its `lambda` = lambda times the standard deviation of y taken with divisor n.
// ## The ridge grid and the units of y
// The penalty lambda is free of the units of y: multiplying y by a multiplies every fit and every held-out
// residual by a and every cross-validated error by a^2, so the best lambda stays where it was. So is the
// grid: the cross-validation reads y centred and divided by its root mean square,
// `sqrt(mean((y - mean(y))^2))`, so the grid is in the unit of that root mean square, and y times any a
// gives the same grid and the same picks, with errors and standard errors (`ridge_cv_get_cv_errors()`,
// `ridge_cv_get_cv_std()`, given on y's own squared scale) a^2 times those of y. The grouped selector's
// "SVD" methods read y the same way. A constant y, whatever the constant, is refused as leaving the grid
// no anchor ("y is (nearly) orthogonal to X"). The columns of X are scaled from their raw sums of squares,
// so an X with a column that varies but without a column whose sum of squares reaches the smallest normal
// double (entries of about 1e-155 and below) is refused as one whose scale underflows. One end of the grid
// is c_max: `lambda_ratio` > 1 reaches below it, `lambda_ratio` < 1 above it, towards the null fit (the eigenvalues
// of Z'Z, Z the unit-norm columns, add up to p, so penalties of 10 p leave little of any fit). No lower end
// suits every design, for with little noise the best penalty lies far below the eigenvalues. On a dense
// design (n 200, p 50, every coefficient +-1, noise sd 0.2) a grid from 1e-3 p / min(n, p) up to c_max
// (`lambda_ratio` = c_max / (1e-3 p / min(n, p))) still had its pick at its lower edge, and one reaching a
// hundred times lower picked inside it. So where `ridge_cv_selection_at_grid_edge()` says the pick is the
// grid's lowest penalty, reach lower (a larger `lambda_ratio`), a factor of 100 at a time, until it says
// `FALSE`. As the penalty falls the fits tend to
// the least-squares fit (the minimum-norm one where p > n) and the errors to a floor: where p > n, or with
// almost no noise, the pick can then stay at the lowest penalty of any grid, its error
// (`ridge_cv_get_cv_errors()`) within rounding of its neighbours'. The nearly unpenalised fit is then as
// good as the ridge gets, and `ridge_cv_1se()` gives the largest penalty within one standard error of it,
// inside the grid.
// ## The two routes of the ridge cross-validation
// The SVD route (`use_kernel` `FALSE`) takes a thin Jacobi SVD of every fold's centred, scaled training
// rows, exact but slow for wide matrices (min(n, p)^2 max(n, p) work, with a large constant); the kernel
// route (`use_kernel` `TRUE`) takes the eigen-decomposition of the training rows' n_train x n_train kernel
// matrix instead, and gives the same errors to rounding. The kernel route is the fast one when p is larger
// than n, the SVD route when n is much larger than p. Their times against each other and against
// `cv.glmnet(alpha = 0)` stand in `help("pca-truncated-svd-and-ridge-regression")`, "Times against irlba".

// Creates an unfitted cross-validated elastic net and returns its handle.
// [[Rcpp::export]]
Rcpp::XPtr<zelk::ml_methods::model_selection::enet_cv_ccd> enet_cv_create(SEXP use_raw, SEXP n_threads);

// Cross-validates the elastic net over R's X on the grid of its full-data path and returns nothing.
// [[Rcpp::export]]
void enet_cv_fit(SEXP model, SEXP X, SEXP y, SEXP alpha, SEXP n_folds, SEXP n_lambda, SEXP lambda_ratio,
                 SEXP seed, SEXP standardize, SEXP intercept, SEXP max_iter, SEXP tol);

// As enet_cv_fit over a memory-mapped X.
// [[Rcpp::export]]
void enet_cv_fit_mmap(SEXP model, SEXP X, SEXP y,
                      SEXP alpha, SEXP n_folds, SEXP n_lambda, SEXP lambda_ratio, SEXP seed,
                      SEXP standardize, SEXP intercept, SEXP max_iter, SEXP tol);

// Returns the penalty of the smallest CV error, on glmnet's scale; refused before a fit.
// [[Rcpp::export]]
double enet_cv_min(SEXP model);

// Returns the largest penalty whose CV error is within one standard error of the smallest; refused before a fit.
// [[Rcpp::export]]
double enet_cv_1se(SEXP model);

// Returns the index of the smallest CV error, counted from 0 (0 before a fit).
// [[Rcpp::export]]
int enet_cv_index_min(SEXP model);

// Returns the index of the one-standard-error pick, counted from 0 (0 before a fit).
// [[Rcpp::export]]
int enet_cv_index_1se(SEXP model);

// Returns the descending penalty grid, shorter than asked when the full-data path stopped early.
// Value: a numeric vector of at most `n_lambda` penalties (empty before a fit).
// [[Rcpp::export]]
Eigen::VectorXd enet_cv_get_lambdas(SEXP model);

// Returns the mean CV error at every penalty.
// Value: a numeric vector of length `length(enet_cv_get_lambdas(model))`.
// [[Rcpp::export]]
Eigen::VectorXd enet_cv_get_cv_errors(SEXP model);

// Returns the standard error of the mean CV error at every penalty.
// Value: a numeric vector of length `length(enet_cv_get_lambdas(model))`.
// [[Rcpp::export]]
Eigen::VectorXd enet_cv_get_cv_std(SEXP model);

// Creates an unfitted ridge cross-validation and returns its handle.
// [[Rcpp::export]]
Rcpp::XPtr<zelk::r_bindings::RidgeCvModel> ridge_cv_create(SEXP use_kernel, SEXP n_threads);

// Cross-validates ridge regression over R's X on a log grid from c_max / `lambda_ratio` to c_max, in the unit of y's root mean square, and returns nothing.
// [[Rcpp::export]]
void ridge_cv_fit(SEXP model, SEXP X, SEXP y,
                  SEXP n_folds, SEXP n_lambda, SEXP lambda_ratio, SEXP seed);

// As ridge_cv_fit over a memory-mapped X.
// [[Rcpp::export]]
void ridge_cv_fit_mmap(SEXP model, SEXP X, SEXP y,
                       SEXP n_folds, SEXP n_lambda, SEXP lambda_ratio, SEXP seed);

// Returns the ridge penalty of the smallest CV error, on the scale described above; refused before a fit.
// [[Rcpp::export]]
double ridge_cv_min(SEXP model);

// Returns the largest ridge penalty within one standard error of the smallest CV error, whichever way the grid runs; refused before a fit.
// [[Rcpp::export]]
double ridge_cv_1se(SEXP model);

// Returns the index of the smallest ridge CV error, counted from 0 (0 before a fit).
// [[Rcpp::export]]
int ridge_cv_index_min(SEXP model);

// Returns the index of the ridge one-standard-error pick, counted from 0 (0 before a fit).
// [[Rcpp::export]]
int ridge_cv_index_1se(SEXP model);

// Returns the ridge penalty grid, ascending when `lambda_ratio` > 1, descending when it is below 1.
// Value: a numeric vector of `n_lambda` penalties from c_max / `lambda_ratio` to c_max (empty before a fit).
// [[Rcpp::export]]
Eigen::VectorXd ridge_cv_get_lambdas(SEXP model);

// Returns the mean ridge CV error at every penalty.
// Value: a numeric vector of length `length(ridge_cv_get_lambdas(model))`.
// [[Rcpp::export]]
Eigen::VectorXd ridge_cv_get_cv_errors(SEXP model);

// Returns the standard error of the mean ridge CV error at every penalty.
// Value: a numeric vector of length `length(ridge_cv_get_lambdas(model))`.
// [[Rcpp::export]]
Eigen::VectorXd ridge_cv_get_cv_std(SEXP model);

// Returns whether the smallest training set of the last fit had no more rows than X has columns (false before a fit).
// [[Rcpp::export]]
bool ridge_cv_interpolates(SEXP model);

// Returns whether either pick lies at the first or the last penalty of the grid (false before a fit).
// [[Rcpp::export]]
bool ridge_cv_selection_at_grid_edge(SEXP model);
