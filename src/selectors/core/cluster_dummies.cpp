/*
 * Checks group ids, factors the covariance block of each cluster and draws correlated normal
 * dummies from the factors. buildClusterCholeskys comes first; its result goes to
 * drawClusterDummyLayer with the same cluster list in the same order, because factor c belongs to
 * cluster c by position alone. Both refuse a bad column index before they touch a column. The
 * random state lives in the caller's engine, which each draw advances, while the factors are only
 * read and can serve many layers.
 */
#include "selectors/core/cluster_dummies.h"

#include <algorithm>
#include <stdexcept>

#include "utils/interrupt.h"
#include "utils/interruptible_cholesky.h"
#include "utils/setting_refusal.h"

namespace zelk::zelk_selector_methods::ad::utils::cluster_dummies {

namespace {

// Added to the diagonal so that linearly dependent columns can still be factored. Two identical
// columns of variance 1 give a second pivot of 0 without it and about 2e-10 with it. It is
// absolute, not scaled to the variance of the columns.
constexpr double kJitter = 1e-10;

// Refuses an index outside 0 .. columns-1 before it addresses anything.
void requireIndices(const ClusterList& clusters, std::uint64_t columns, const std::string& context) {
    for (std::size_t c = 0; c < clusters.size(); ++c) {
        for (const std::int64_t index : clusters[c]) {
            // With no columns every index is refused, and the signed subtraction in the message
            // prints -1 where an unsigned one would wrap around.
            if (index < 0 || static_cast<std::uint64_t>(index) >= columns) {
                throw std::invalid_argument(context + ": cluster " + std::to_string(c) + " names column " +
                                            std::to_string(index) + ", outside 0 .. " +
                                            std::to_string(static_cast<std::int64_t>(columns) - 1) + ".");
            }
        }
    }
}

}  // namespace

void validatePriorGroups(const std::vector<std::int64_t>& groups, std::uint64_t p, const std::string& context,
                         const std::string& key) {
    // Returning here also keeps max_element below from being dereferenced on an empty range.
    if (groups.empty()) return;
    if (groups.size() != p) {
        zelk::utils::refuseSetting(context, key,
                                   "length must equal p = " + std::to_string(p) + ". Got: " +
                                       std::to_string(groups.size()) + ".");
    }
    // Negative ids must be refused before the casts below, which would turn -1 into a huge size.
    if (std::any_of(groups.begin(), groups.end(), [](std::int64_t g) { return g < 0; })) {
        throw std::invalid_argument(context + ": " + key + " must be 0-based non-negative integers.");
    }
    const auto largest = static_cast<std::size_t>(*std::max_element(groups.begin(), groups.end()));
    // Ids above p cannot all occur, so the first missing one is below p + 1.
    std::vector<bool> seen(std::min(largest, groups.size()) + 1, false);
    // For groups 0, 1, 9 the table has min(9, 3) + 1 = 4 slots; the 9 is skipped, slots 0 and 1
    // are set, and ID 2 is reported missing.
    for (const std::int64_t g : groups) {
        if (static_cast<std::size_t>(g) < seen.size()) seen[static_cast<std::size_t>(g)] = true;
    }
    const auto missing = std::find(seen.begin(), seen.end(), false);
    if (missing != seen.end()) {
        throw std::invalid_argument(context + ": " + key + " IDs are non-contiguous. Cluster ID " +
                                    std::to_string(missing - seen.begin()) + " is missing.");
    }
}

FactorList buildClusterCholeskys(const DesignMap& X, const ClusterList& clusters, std::uint64_t n,
                                 const std::string& context) {
    // With a single row the divisor n - 1 below would be 0.
    if (n < 2) {
        throw std::invalid_argument(context + ": cluster covariances need n >= 2 rows, got " +
                                    std::to_string(n) + ".");
    }
    if (n != static_cast<std::uint64_t>(X.rows())) {
        throw std::invalid_argument(context + ": n = " + std::to_string(n) + " but X has " +
                                    std::to_string(X.rows()) + " rows.");
    }
    requireIndices(clusters, static_cast<std::uint64_t>(X.cols()), context);
    // No mean is subtracted in this function, so the scaled products are sample covariances only
    // if the columns of X are already centred. For n = 101 the scale is 0.01.
    const double s = 1.0 / static_cast<double>(static_cast<std::int64_t>(n) - 1);
    FactorList factors;
    factors.reserve(clusters.size());
    // A cluster of thousands of columns takes seconds to gather.
    zelk::utils::interrupt::WorkCheckpoint interrupt;
    for (std::size_t c = 0; c < clusters.size(); ++c) {
        const std::vector<std::int64_t>& cluster = clusters[c];
        const auto m = static_cast<Eigen::Index>(cluster.size());
        Eigen::MatrixXd C(m, m);
        for (Eigen::Index a = 0; a < m; ++a) {
            // Row a takes a + 1 dot products of length n, so the work reported grows with the row:
            // n = 1000 and a = 4 report 5000.
            interrupt.add(static_cast<double>(n) * static_cast<double>(a + 1));
            for (Eigen::Index b = 0; b <= a; ++b) {
                C(a, b) = s * X.col(cluster[static_cast<std::size_t>(a)])
                                  .dot(X.col(cluster[static_cast<std::size_t>(b)]));
                C(b, a) = C(a, b);
            }
            C(a, a) += kJitter;
        }
        // The factorization overwrites C, so the covariance block is gone afterwards. The cluster
        // in the message is counted from 0.
        if (!zelk::utils::interrupt::lowerCholeskyInPlace(C)) {
            throw std::runtime_error(context + ": Cholesky factorization failed for cluster " + std::to_string(c) +
                                     ".");
        }
        // Copying through the triangular view writes zeros above the diagonal, where the symmetric
        // fill had put covariances.
        factors.emplace_back(C.triangularView<Eigen::Lower>());
    }
    return factors;
}

Eigen::MatrixXd drawClusterDummyLayer(std::uint64_t n, std::uint64_t p, const ClusterList& clusters,
                                      const FactorList& factors, std::mt19937& engine) {
    const std::string context = "drawClusterDummyLayer";
    if (factors.size() != clusters.size()) {
        throw std::invalid_argument(context + ": " + std::to_string(clusters.size()) + " clusters but " +
                                    std::to_string(factors.size()) + " factors.");
    }
    requireIndices(clusters, p, context);
    // All shapes are compared before the first draw, so a refusal leaves the engine where it was.
    // An empty cluster needs a 0 x 0 factor.
    for (std::size_t c = 0; c < clusters.size(); ++c) {
        const auto m = static_cast<Eigen::Index>(clusters[c].size());
        if (factors[c].rows() != m || factors[c].cols() != m) {
            throw std::invalid_argument(context + ": the factor of cluster " + std::to_string(c) + " is " +
                                        std::to_string(factors[c].rows()) + " x " +
                                        std::to_string(factors[c].cols()) + " for " + std::to_string(m) +
                                        " columns.");
        }
    }
    const auto rows = static_cast<Eigen::Index>(n);
    Eigen::MatrixXd layer = Eigen::MatrixXd::Zero(rows, static_cast<Eigen::Index>(p));
    // Declared outside the loop on purpose: a new distribution per cluster would drop a stored
    // deviate and change the layer that a seed gives.
    std::normal_distribution<double> normal(0.0, 1.0);
    Eigen::MatrixXd Z;
    // The layer of one large cluster takes seconds; a draw cut short leaves
    // nothing behind, since the layer is the caller's only once returned.
    zelk::utils::interrupt::WorkCheckpoint interrupt;
    for (std::size_t c = 0; c < clusters.size(); ++c) {
        const std::vector<std::int64_t>& cluster = clusters[c];
        const auto m = static_cast<Eigen::Index>(cluster.size());
        if (m == 0) continue;
        Z.resize(rows, m);
        // The loop order is part of the result: filling Z row by row would hand the same deviates
        // to other entries and give another layer for the same seed.
        for (Eigen::Index j = 0; j < m; ++j) {
            for (Eigen::Index i = 0; i < rows; ++i) Z(i, j) = normal(engine);
        }
        // Column i of Z F^T over the lower triangle, summed column by column in
        // a fixed order: a blocked matrix product would sum in an order that
        // depends on Eigen's thread count, and the same seed must give the
        // same layer on any team.
        const Eigen::MatrixXd& F = factors[c];
        for (Eigen::Index i = 0; i < m; ++i) {
            interrupt.add(static_cast<double>(rows) * static_cast<double>(i + 2));
            auto column = layer.col(cluster[static_cast<std::size_t>(i)]);
            // Assigned, not added, so a column named again is overwritten. For two columns of
            // variance 1 and correlation 0.6, jitter aside, F has rows (1, 0) and (0.6, 0.8): the
            // second dummy is 0.6 Z0 + 0.8 Z1, with variance 0.36 + 0.64 = 1 and covariance 0.6
            // with the first.
            column = F(i, 0) * Z.col(0);
            for (Eigen::Index b = 1; b <= i; ++b) column += F(i, b) * Z.col(b);
        }
    }
    return layer;
}

}  // namespace zelk::zelk_selector_methods::ad::utils::cluster_dummies
