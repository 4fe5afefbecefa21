// Selection metrics for R: the dense rates forward to the library's metrics;
// the index-list rates compare two sets of indices, each index counted once.
#include "zelk_routines.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "r_interface/list_entries.h"
#include "r_interface/matrix_arguments.h"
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

Overlap overlap(SEXP selected, SEXP truth, const char* routine) {
    using zelk::r_bindings::numericVector;
    const IndexList chosen = indexSet(numericVector(selected, routine, "selected"), "selected", routine);
    const IndexList real = indexSet(numericVector(truth, routine, "truth"), "truth", routine);
    return {chosen.size(), real.size(), true_positives_count(chosen, real)};
}

// The arguments of a dense rate, converted in the order of the call; the
// vectors are read in place.
struct DenseRates {
    Rcpp::NumericVector beta_hat;
    Rcpp::NumericVector beta;
    double zero;

    DenseRates(SEXP beta_hat_argument, SEXP beta_argument, SEXP eps, const char* routine)
        : beta_hat(zelk::r_bindings::numericVector(beta_hat_argument, routine, "beta_hat")),
          beta(zelk::r_bindings::numericVector(beta_argument, routine, "beta")),
          zero(zelk::r_bindings::numberArgument(eps, routine, "eps", zelk::r_bindings::kFiniteNumbers)) {}

    Eigen::Map<const Eigen::VectorXd> estimate() const { return {beta_hat.begin(), beta_hat.size()}; }
    Eigen::Map<const Eigen::VectorXd> truth() const { return {beta.begin(), beta.size()}; }
};

}  // namespace

double rcpp_compute_fdp_dense(SEXP beta_hat, SEXP beta, SEXP eps) {
    const DenseRates rates(beta_hat, beta, eps, __func__);
    return zelk::utils::eval::rates::compute_fdp(rates.estimate(), rates.truth(), rates.zero);
}

double rcpp_compute_tpp_dense(SEXP beta_hat, SEXP beta, SEXP eps) {
    const DenseRates rates(beta_hat, beta, eps, __func__);
    return zelk::utils::eval::rates::compute_tpp(rates.estimate(), rates.truth(), rates.zero);
}

// The entries of selected outside truth: all of them when truth is empty.
double rcpp_compute_fdp(SEXP selected, SEXP truth) {
    const Overlap o = overlap(selected, truth, "rcpp_compute_fdp");
    return share(o.selected - o.common, o.selected);
}

double rcpp_compute_tpp(SEXP selected, SEXP truth) {
    const Overlap o = overlap(selected, truth, "rcpp_compute_tpp");
    return share(o.common, o.truth);
}

double rcpp_compute_precision(SEXP selected, SEXP truth) {
    const Overlap o = overlap(selected, truth, "rcpp_compute_precision");
    return share(o.common, o.selected);
}

double rcpp_compute_recall(SEXP selected, SEXP truth) {
    const Overlap o = overlap(selected, truth, "rcpp_compute_recall");
    return share(o.common, o.truth);
}
