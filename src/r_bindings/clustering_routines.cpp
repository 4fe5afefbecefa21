// Agglomerative clustering of the rows of an R matrix or of a memory-mapped
// matrix, and the cut of a linkage matrix into k clusters. The engine clusters
// columns, so R's rows reach it as the columns of a transposed copy or view.
#include "zelk_routines.h"

#include "clustering/dendrogram_utils.h"
#include "clustering/linkage_dispatch.h"
#include "clustering/non_finite_entry.h"
#include "clustering/too_few_items.h"
#include "r_bindings/finite_data.h"
#include "r_bindings/linkage_matrix.h"
#include "r_interface/capped_argument.h"
#include "r_interface/list_entries.h"
#include "r_interface/matrix_arguments.h"
#include "r_interface/scalar_arguments.h"
#include "utils/openmp_budget.h"
#include "utils/value_range.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace agglo = zelk::ml_methods::clustering::hierarchical::agglomerative;
using agglo::DistanceMetric;
using agglo::MergeStep;
using zelk::r_bindings::flagArgument;
using zelk::r_bindings::integerArgument;

// The codes and the thread count of a clustering call, converted before the
// data are read.
struct ClusterCodes {
    int linkage;
    int metric;
    int n_threads;
};

ClusterCodes clusterCodes(SEXP linkage, SEXP metric, SEXP n_threads, const char* routine) {
    return {integerArgument(linkage, routine, "linkage", agglo::kLinkageCodes),
            integerArgument(metric, routine, "metric", agglo::kMetricCodes),
            integerArgument(n_threads, routine, "n_threads", zelk::utils::openmp::kThreadCounts)};
}

template <class Data>
std::vector<MergeStep> cluster_by_metric(const Data& X, int linkage, int metric, bool use_mmap, bool verbose,
                                         int n_threads) {
    const auto link = static_cast<agglo::LinkageMethod>(linkage);
    switch (metric) {
        case 0:
            return internal_dispatch_linkage<Data, DistanceMetric::SquaredEuclidean>(X, link, use_mmap, verbose,
                                                                                     n_threads);
        case 1:
            return internal_dispatch_linkage<Data, DistanceMetric::Correlation>(X, link, use_mmap, verbose, n_threads);
        case 2:
            return internal_dispatch_linkage<Data, DistanceMetric::Manhattan>(X, link, use_mmap, verbose, n_threads);
        case 3:
            return internal_dispatch_linkage<Data, DistanceMetric::Correlation_LSH_Pruned>(X, link, use_mmap, verbose,
                                                                                           n_threads);
        case 4:
            return internal_dispatch_linkage<Data, DistanceMetric::Correlation_LSH_Approx>(X, link, use_mmap, verbose,
                                                                                           n_threads);
        default:
            Rcpp::stop("Unknown DistanceMetric code " + std::to_string(metric) +
                       "; the codes are 0 (squared Euclidean), 1 (correlation), 2 (Manhattan), 3 (pruned SimHash "
                       "correlation) and 4 (approximate SimHash correlation).");
    }
}

// The engine refuses fewer than two items, and an entry that is not finite,
// after its other checks, in words of its own columns; from R the items are
// the rows of the argument, so the entry is named as R indexes it, and a
// matrix of one row is most likely the transpose of the data meant.
template <class Data>
std::vector<MergeStep> clusterRows(const Data& X, int linkage, int metric, bool use_mmap, bool verbose, int n_threads,
                                   const char* routine, const char* argument, const char* remedy) {
    try {
        return cluster_by_metric(X, linkage, metric, use_mmap, verbose, n_threads);
    } catch (const agglo::NonFiniteEntry& entry) {
        zelk::r_bindings::refuseNonFiniteEntry(routine, argument, entry.column, entry.row, entry.value);
    } catch (const agglo::TooFewItems&) {
        const Eigen::Index rows = X.cols();
        throw std::invalid_argument(std::string(routine) + ": " + argument +
                                    " must have at least 2 rows, one per item to cluster. Got: " +
                                    std::to_string(rows) + (rows == 1 ? " row" : " rows") + "; " + remedy + ".");
    }
}

// A linkage matrix of m rows joins m + 1 items, and a cut labels each of
// them: another n would label items that no merge saw, or leave out some that
// one did. Refused as "<routine>: n must be <m + 1>, the items that a linkage
// matrix of <m> rows joins (nrow + 1). Got: <n>."
double itemCount(SEXP n, std::size_t rows, const char* routine) {
    const double joined = static_cast<double>(rows) + 1.0;
    const std::string requirement = std::string(routine) + ": n must be " + zelk::utils::numberText(joined) +
                                    ", the items that a linkage matrix of " + std::to_string(rows) +
                                    " rows joins (nrow + 1).";
    const double items = zelk::r_bindings::singleNumber(n, [&] { return requirement; });
    if (items != joined)
        throw std::invalid_argument(requirement + " Got: " + zelk::r_bindings::describeNumber(items) + ".");
    return items;
}

// Every size of a linkage matrix is the sum of its two operands' (1 for an
// item), as every clustering records it; the merges are valid already.
void requireJoinedSizes(const std::vector<MergeStep>& steps, std::int64_t items, const char* routine) {
    std::vector<std::int64_t> sizes(static_cast<std::size_t>(items), 1);
    for (std::size_t s = 0; s < steps.size(); ++s) {
        const std::int64_t joined = sizes[steps[s].left] + sizes[steps[s].right];
        if (steps[s].size != joined)
            throw std::invalid_argument(std::string(routine) + ": linkage matrix row " + std::to_string(s + 1) +
                                        " gives the size " + std::to_string(steps[s].size) + ", but it joins " +
                                        std::to_string(sizes[steps[s].left]) + " and " +
                                        std::to_string(sizes[steps[s].right]) + " items.");
        sizes.push_back(joined);
    }
}

SEXP as_linkage_matrix(const std::vector<MergeStep>& merges) {
    return Rcpp::wrap(zelk::r_bindings::rcpp_merge_steps_to_linkage(merges));
}

}  // namespace

SEXP rcpp_agglomerative_cluster(SEXP X, SEXP linkage, SEXP metric, SEXP use_mmap, SEXP verbose, SEXP n_threads) {
    const Eigen::Map<Eigen::MatrixXd> rows = zelk::r_bindings::doubleMatrix(X, __func__, "X");
    const ClusterCodes codes = clusterCodes(linkage, metric, n_threads, __func__);
    const bool file_backed = flagArgument(use_mmap, __func__, "use_mmap");
    const bool chatty = flagArgument(verbose, __func__, "verbose");
    const agglo::DenseData items = rows.transpose();
    return as_linkage_matrix(clusterRows(items, codes.linkage, codes.metric, file_backed, chatty, codes.n_threads,
                                         __func__, "X", "give t(X) to cluster its columns"));
}

SEXP rcpp_agglomerative_cluster_mmap(SEXP handle, SEXP linkage, SEXP metric, SEXP verbose, SEXP n_threads) {
    const auto& matrix = zelk::r_bindings::fileMatrixArgument(handle, __func__, "handle");
    const ClusterCodes codes = clusterCodes(linkage, metric, n_threads, __func__);
    const bool chatty = flagArgument(verbose, __func__, "verbose");
    const Eigen::Map<const Eigen::MatrixXd> rows = matrix.getMap();
    const agglo::FileRowsData items(rows);
    return as_linkage_matrix(clusterRows(items, codes.linkage, codes.metric, true, chatty, codes.n_threads, __func__,
                                         "handle", "write the data with one row per item to cluster"));
}

// The labels go back as R integers, sized with the cut. The whole linkage
// matrix is checked, whatever k leaves unapplied: a cut must not pass for
// one of a tree that no clustering could have made.
SEXP rcpp_cut_tree(SEXP linkage_matrix, SEXP n, SEXP k) {
    const Eigen::Map<Eigen::MatrixXd> merges =
        zelk::r_bindings::doubleMatrix(linkage_matrix, __func__, "linkage_matrix", zelk::r_bindings::MappedForm::None);
    const std::vector<MergeStep> steps = zelk::r_bindings::rcpp_linkage_to_merge_steps(merges);
    const auto items = static_cast<std::int64_t>(itemCount(n, steps.size(), __func__));
    agglo::DendrogramUtils::validate_merges(steps, items, items - 1);
    requireJoinedSizes(steps, items, __func__);
    const auto clusters = static_cast<std::int64_t>(
        zelk::r_bindings::cappedArgument(k, __func__, "k", agglo::kClusterCounts, static_cast<double>(items), "n"));
    const std::vector<std::int64_t> labels = agglo::DendrogramUtils::cut_tree(steps, items, clusters, sizeof(int));
    return Rcpp::IntegerVector(labels.begin(), labels.end());
}
