// Selection metrics for R: the dense rates forward to the library's metrics;
// the index-list rates count matches between two lists taken with their
// duplicates.
#include "zelk_routines.h"

#include "utils/metrics.h"

namespace {

using zelk::utils::eval::counts::IndexList;
using zelk::utils::eval::counts::true_positives_count;

double share(unsigned long long part, std::size_t whole) {
    return whole == 0 ? 0.0 : static_cast<double>(part) / static_cast<double>(whole);
}

}  // namespace

double rcpp_compute_fdp_dense(const Eigen::VectorXd& beta_hat, const Eigen::VectorXd& beta, double eps) {
    return zelk::utils::eval::rates::compute_fdp(beta_hat, beta, eps);
}

double rcpp_compute_tpp_dense(const Eigen::VectorXd& beta_hat, const Eigen::VectorXd& beta, double eps) {
    return zelk::utils::eval::rates::compute_tpp(beta_hat, beta, eps);
}

// The entries of selected outside truth: all of them when truth is empty.
double rcpp_compute_fdp(const IndexList& selected, const IndexList& truth) {
    return share(selected.size() - true_positives_count(truth, selected), selected.size());
}

double rcpp_compute_tpp(const IndexList& selected, const IndexList& truth) {
    return share(true_positives_count(selected, truth), truth.size());
}

double rcpp_compute_precision(const IndexList& selected, const IndexList& truth) {
    return share(true_positives_count(selected, truth), selected.size());
}

double rcpp_compute_recall(const IndexList& selected, const IndexList& truth) {
    return rcpp_compute_tpp(selected, truth);
}
