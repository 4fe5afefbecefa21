// Selection metrics for R: the dense rates forward to the library's metrics;
// the index-list rates compare two sets of indices, each index counted once.
#include "zelk_routines.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "r_interface/list_entries.h"
#include "r_interface/scalar_arguments.h"
#include "utils/metrics.h"

namespace {

using zelk::utils::eval::counts::IndexList;
using zelk::utils::eval::counts::true_positives_count;

constexpr double kTwo64 = 18446744073709551616.0;

double share(unsigned long long part, std::size_t whole) {
    return whole == 0 ? 0.0 : static_cast<double>(part) / static_cast<double>(whole);
}

// The distinct indices of an R vector. Truncating NA, NaN, negative or
// fractional entries would score a list the caller never gave, and a repeated
// truth entry would count one discovery twice (a precision above 1).
IndexList indexSet(const Rcpp::NumericVector& values, const char* argument, const char* routine) {
    IndexList indices;
    indices.reserve(static_cast<std::size_t>(values.size()));
    for (R_xlen_t k = 0; k < values.size(); ++k) {
        const double value = values[k];
        if (!(value >= 1.0 && value < kTwo64 && std::trunc(value) == value)) {
            throw std::invalid_argument(
                std::string(routine) + ": " + argument + "[" + std::to_string(k + 1) + "] = " +
                zelk::r_bindings::describeNumber(value) +
                " is not an index; indices are whole numbers >= 1.");
        }
        indices.push_back(static_cast<unsigned long long>(value));
    }
    std::sort(indices.begin(), indices.end());
    indices.erase(std::unique(indices.begin(), indices.end()), indices.end());
    return indices;
}

struct Overlap {
    std::size_t selected = 0;
    std::size_t truth = 0;
    unsigned long long common = 0;
};

Overlap overlap(const Rcpp::NumericVector& selected, const Rcpp::NumericVector& truth,
                const char* routine) {
    const IndexList chosen = indexSet(selected, "selected", routine);
    const IndexList real = indexSet(truth, "truth", routine);
    return {chosen.size(), real.size(), true_positives_count(chosen, real)};
}

}  // namespace

double rcpp_compute_fdp_dense(const Eigen::VectorXd& beta_hat, const Eigen::VectorXd& beta, SEXP eps) {
    const double zero = zelk::r_bindings::numberArgument(eps, __func__, "eps");
    return zelk::utils::eval::rates::compute_fdp(beta_hat, beta, zero);
}

double rcpp_compute_tpp_dense(const Eigen::VectorXd& beta_hat, const Eigen::VectorXd& beta, SEXP eps) {
    const double zero = zelk::r_bindings::numberArgument(eps, __func__, "eps");
    return zelk::utils::eval::rates::compute_tpp(beta_hat, beta, zero);
}

// The entries of selected outside truth: all of them when truth is empty.
double rcpp_compute_fdp(Rcpp::NumericVector selected, Rcpp::NumericVector truth) {
    const Overlap o = overlap(selected, truth, "rcpp_compute_fdp");
    return share(o.selected - o.common, o.selected);
}

double rcpp_compute_tpp(Rcpp::NumericVector selected, Rcpp::NumericVector truth) {
    const Overlap o = overlap(selected, truth, "rcpp_compute_tpp");
    return share(o.common, o.truth);
}

double rcpp_compute_precision(Rcpp::NumericVector selected, Rcpp::NumericVector truth) {
    const Overlap o = overlap(selected, truth, "rcpp_compute_precision");
    return share(o.common, o.selected);
}

double rcpp_compute_recall(Rcpp::NumericVector selected, Rcpp::NumericVector truth) {
    const Overlap o = overlap(selected, truth, "rcpp_compute_recall");
    return share(o.common, o.truth);
}
