#include "utils/metrics.h"

#include <cmath>
#include <stdexcept>
#include <string>
#include <unordered_set>

namespace zelk::utils::eval {

namespace rates {

namespace {

// Written as "above eps" so that a NaN is neither non-zero nor zero.
bool nonZero(double value, double eps) { return std::abs(value) > eps; }
bool zero(double value, double eps) { return std::abs(value) <= eps; }

// Both vectors describe the same predictors, entry by entry.
void requireSameLength(const Eigen::Ref<const Eigen::VectorXd>& beta_hat, const Eigen::Ref<const Eigen::VectorXd>& beta) {
    if (beta_hat.size() == beta.size()) return;
    throw std::invalid_argument("beta_hat and beta must have the same length. Got: " + std::to_string(beta_hat.size()) +
                                " and " + std::to_string(beta.size()) + ".");
}

// Among the entries where `among` is non-zero, the share where `other` passes
// the test; 0 when `among` has no non-zero entry.
double shareAmongNonZeros(const Eigen::Ref<const Eigen::VectorXd>& among,
                          const Eigen::Ref<const Eigen::VectorXd>& other, double eps,
                          bool (*test)(double, double)) {
    std::int64_t whole = 0, part = 0;
    for (Eigen::Index i = 0; i < among.size(); ++i) {
        if (!nonZero(among(i), eps)) continue;
        ++whole;
        if (test(other(i), eps)) ++part;
    }
    return whole == 0 ? 0.0 : static_cast<double>(part) / static_cast<double>(whole);
}

}  // namespace

double compute_fdp(const Eigen::Ref<const Eigen::VectorXd>& beta_hat, const Eigen::Ref<const Eigen::VectorXd>& beta,
                   double eps) {
    requireSameLength(beta_hat, beta);
    return shareAmongNonZeros(beta_hat, beta, eps, &zero);
}

double compute_tpp(const Eigen::Ref<const Eigen::VectorXd>& beta_hat, const Eigen::Ref<const Eigen::VectorXd>& beta,
                   double eps) {
    requireSameLength(beta_hat, beta);
    return shareAmongNonZeros(beta, beta_hat, eps, &nonZero);
}

}  // namespace rates

namespace counts {

std::uint64_t true_positives_count(const IndexList& selected, const IndexList& truth) {
    if (selected.empty() || truth.empty()) return 0;
    const std::unordered_set<unsigned long long> chosen(selected.begin(), selected.end());
    std::uint64_t count = 0;
    for (unsigned long long value : truth) count += chosen.count(value);
    return count;
}

}  // namespace counts

}  // namespace zelk::utils::eval
