// Agglomerative clustering of the rows of an R matrix or of a memory-mapped
// matrix, and the cut of a linkage matrix into k clusters. The engine clusters
// columns, so R's rows reach it as the columns of a transposed copy or view.
#include "zelk_routines.h"

#include "clustering/dendrogram_utils.h"
#include "clustering/linkage_dispatch.h"
#include "r_bindings/linkage_matrix.h"
#include "r_bindings/scalar_arguments.h"

namespace {

namespace agglo = zelk::ml_methods::clustering::hierarchical::agglomerative;
using agglo::DistanceMetric;
using agglo::MergeStep;
using zelk::r_bindings::flagArgument;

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
            Rcpp::stop("Unknown DistanceMetric specified.");
    }
}

SEXP as_linkage_matrix(const std::vector<MergeStep>& merges) {
    return Rcpp::wrap(zelk::r_bindings::rcpp_merge_steps_to_linkage(merges));
}

}  // namespace

SEXP rcpp_agglomerative_cluster(const Eigen::Map<Eigen::MatrixXd>& X, int linkage, int metric, SEXP use_mmap,
                                SEXP verbose, int n_threads) {
    const bool file_backed = flagArgument(use_mmap, __func__, "use_mmap");
    const bool chatty = flagArgument(verbose, __func__, "verbose");
    const agglo::DenseData items = X.transpose();
    return as_linkage_matrix(cluster_by_metric(items, linkage, metric, file_backed, chatty, n_threads));
}

SEXP rcpp_agglomerative_cluster_mmap(Rcpp::XPtr<zelk::utils::memmap::MemoryMappedMatrix<double>> handle,
                                     int linkage, int metric, SEXP verbose, int n_threads) {
    const bool chatty = flagArgument(verbose, __func__, "verbose");
    const auto& matrix = *zelk::r_interface::handleObject(handle);
    const Eigen::Map<const Eigen::MatrixXd> rows = matrix.getMap();
    const agglo::FileRowsData items(rows);
    return as_linkage_matrix(cluster_by_metric(items, linkage, metric, true, chatty, n_threads));
}

// The labels go back as R integers, sized with the cut.
SEXP rcpp_cut_tree(const Eigen::Map<Eigen::MatrixXd>& linkage_matrix, int n, int k) {
    const std::vector<std::int64_t> labels = agglo::DendrogramUtils::cut_tree(
        zelk::r_bindings::rcpp_linkage_to_merge_steps(linkage_matrix), n, k, sizeof(int));
    return Rcpp::IntegerVector(labels.begin(), labels.end());
}
