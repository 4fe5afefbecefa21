/*
 * Turns the dependence structure found at set-up into neighbour lists and into penalties from 0 to
 * 2 that grow as the nearest neighbour's value gets closer. appendClusters cuts one merge sequence
 * at a similarity, and partitionOf flattens the collected clusters into the arrays that neighbors
 * and levelPenalties walk. Those two use the partitions when there are any and fall back to the
 * links otherwise. windowPenalties needs no set-up result, only a matrix and a half-width.
 */
#include "selectors/variants/da_dependencies.h"

#include "clustering/dendrogram_utils.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <set>
#include <utility>

namespace zelk::zelk_selector_methods::ad::zelk_da {

namespace {

using ml_methods::clustering::hierarchical::agglomerative::DendrogramUtils;
using ml_methods::clustering::hierarchical::agglomerative::MergeStep;

// Stands for "no neighbour met"; as the largest double it gives way to the first finite distance
// under std::min.
constexpr double kNone = std::numeric_limits<double>::infinity();

// A distance of 0.3 gives 1.7 and one of 2 or more gives 0. kNone is tested first because min(2,
// infinity) would turn a missing neighbour into 0 instead of 2.
double penaltyOf(double nearest) { return nearest == kNone ? 2.0 : 2.0 - std::min(2.0, nearest); }

// Writes the penalty of every member of one cluster into `column`. The
// nearest value to phi(k) among the others is one of its two neighbours in
// sorted order, and since rounding is monotone the computed differences keep
// that order: the minimum equals the one over all pairs.
template <class Column>
void clusterPenalties(const std::int64_t* members, std::size_t size, const Eigen::VectorXd& phi, Column&& column) {
    // A lone member is not written, so the 2.0 that levelPenalties filled in stands.
    if (size < 2) return;
    std::vector<std::pair<double, std::int64_t>> sorted(size);
    for (std::size_t t = 0; t < size; ++t) sorted[t] = {phi[members[t]], members[t]};
    std::sort(sorted.begin(), sorted.end());
    // Sorted values 0.1, 0.4, 0.5 have nearest distances 0.3, 0.1, 0.1, hence penalties 1.7, 1.9,
    // 1.9; equal values sit side by side and get 2.
    for (std::size_t t = 0; t < size; ++t) {
        const double own = sorted[t].first;
        double nearest = kNone;
        if (t > 0) nearest = std::abs(own - sorted[t - 1].first);
        if (t + 1 < size) nearest = std::min(nearest, std::abs(own - sorted[t + 1].first));
        column(sorted[t].second) = penaltyOf(nearest);
    }
}

}  // namespace

std::uint64_t roundHalfUp(double value) { return static_cast<std::uint64_t>(std::round(value)); }

std::uint64_t default_rho_index(std::uint64_t G) {
    if (G == 0) return ~std::uint64_t{0};
    // G = 10 gives round(7.5) - 1 = 7. From G = 1 up the rounded product is at least 1, so the
    // subtraction cannot wrap.
    return roundHalfUp(0.75 * static_cast<double>(G)) - 1;
}

std::vector<std::int64_t> DASetupResult::neighbors(std::int64_t k, std::uint64_t g) const {
    std::vector<std::int64_t> out;
    if (!partitions.empty()) {
        const LevelPartition& level = partitions[g];
        for (std::size_t c = 0; c + 1 < level.starts.size(); ++c) {
            const auto first = level.members.begin() + level.starts[c];
            const auto last = level.members.begin() + level.starts[c + 1];
            if (std::find(first, last, k) == last) continue;
            for (auto it = first; it != last; ++it)
                if (*it != k) out.push_back(*it);
            // Stopping at the first cluster that holds k relies on the clusters of a level being
            // disjoint.
            return out;
        }
        return out;
    }
    if (links.empty()) return out;
    const auto p = static_cast<std::int64_t>(links.size());
    // These levels are answered without reading the links, which need not list their neighbours; p
    // comes from links having one entry per predictor.
    if (g < all_levels) {
        for (std::int64_t j = 0; j < p; ++j)
            if (j != k) out.push_back(j);
        return out;
    }
    // A link with levels = 3 covers g = 0, 1 and 2, hence the strict comparison; the links' order
    // by j carries over to the result.
    for (const NeighborLink& link : links[k])
        if (static_cast<std::uint64_t>(link.levels) > g) out.push_back(link.j);
    return out;
}

Eigen::MatrixXd DASetupResult::levelPenalties(const Eigen::VectorXd& phi_T) const {
    const Eigen::Index p = phi_T.size();
    const auto G = static_cast<Eigen::Index>(rho_grid_len);
    Eigen::MatrixXd D2 = Eigen::MatrixXd::Constant(p, G, 2.0);
    if (!partitions.empty()) {
        for (Eigen::Index g = 0; g < G; ++g) {
            const LevelPartition& level = partitions[g];
            for (std::size_t c = 0; c + 1 < level.starts.size(); ++c)
                clusterPenalties(level.members.data() + level.starts[c],
                                 static_cast<std::size_t>(level.starts[c + 1] - level.starts[c]), phi_T,
                                 [&](std::int64_t k) -> double& { return D2(k, g); });
        }
        return D2;
    }
    if (links.empty()) return D2;
    // The cap at G keeps the column writes below inside D2.
    const auto whole_levels = std::min<Eigen::Index>(G, static_cast<Eigen::Index>(all_levels));
    if (whole_levels > 0) {
        std::vector<std::int64_t> everyone(static_cast<std::size_t>(p));
        for (Eigen::Index k = 0; k < p; ++k) everyone[k] = k;
        // With every predictor in one cluster the penalties do not depend on the level, so one
        // sort serves column 0 and the rest are copies.
        clusterPenalties(everyone.data(), everyone.size(), phi_T, [&](std::int64_t k) -> double& { return D2(k, 0); });
        for (Eigen::Index g = 1; g < whole_levels; ++g) D2.col(g) = D2.col(0);
    }
    std::vector<double> nearest(static_cast<std::size_t>(G));
    for (Eigen::Index i = 0; i < p; ++i) {
        // The buffer is shared by all predictors, so distances of the previous one must be cleared
        // first.
        std::fill(nearest.begin(), nearest.end(), kNone);
        for (const NeighborLink& link : links[i]) {
            const double d = std::abs(phi_T[i] - phi_T[link.j]);
            // One pass over the links serves all levels: with whole_levels = 1 and G = 10, a link
            // with levels = 4 updates levels 1 to 3.
            const auto reach = std::min<Eigen::Index>(G, link.levels);
            for (Eigen::Index g = whole_levels; g < reach; ++g) nearest[g] = std::min(nearest[g], d);
        }
        for (Eigen::Index g = whole_levels; g < G; ++g) D2(i, g) = penaltyOf(nearest[g]);
    }
    return D2;
}

Eigen::MatrixXd windowPenalties(const Eigen::MatrixXd& M, std::uint64_t kap) {
    const Eigen::Index p = M.rows();
    Eigen::MatrixXd D = Eigen::MatrixXd::Zero(p, M.cols());
    if (p < 2 || kap == 0) return D;
    // Rows are less than p apart, so the cap leaves every window unchanged and keeps k + half + 1
    // from overflowing.
    const auto half = static_cast<Eigen::Index>(std::min<std::uint64_t>(kap, static_cast<std::uint64_t>(p)));
    // The window slides down the column as an ordered multiset; the predictor's
    // own value leaves it while its nearest other value is looked up.
    for (Eigen::Index t = 0; t < M.cols(); ++t) {
        std::multiset<double> window;
        for (Eigen::Index l = 0; l <= std::min(p - 1, half); ++l) window.insert(M(l, t));
        for (Eigen::Index k = 0; k < p; ++k) {
            const double own = M(k, t);
            // Erasing through the iterator removes one copy only. Another row with the same value
            // stays in the window and gives distance 0, penalty 2.
            window.erase(window.find(own));
            // The nearest value is either this first one not below own or its predecessor, the
            // largest one below.
            const auto above = window.lower_bound(own);
            double nearest = kNone;
            if (above != window.end()) nearest = std::abs(own - *above);
            if (above != window.begin()) nearest = std::min(nearest, std::abs(own - *std::prev(above)));
            D(k, t) = penaltyOf(nearest);
            window.insert(own);
            // Moves the window on to row k + 1: with half = 2 and k = 3, rows 1 to 5 become rows 2
            // to 6.
            if (k - half >= 0) window.erase(window.find(M(k - half, t)));
            if (k + half + 1 < p) window.insert(M(k + half + 1, t));
        }
    }
    return D;
}

void appendClusters(const std::vector<MergeStep>& merges, const std::vector<std::int64_t>& items, double rho,
                    std::vector<std::vector<std::int64_t>>& clusters) {
    const auto m = static_cast<std::int64_t>(items.size());
    if (m < 2) {
        if (m == 1) clusters.push_back(items);
        return;
    }
    // Counting stops at the first merge below rho: distances 0.1, 0.4, 0.7 with rho = 0.5 give
    // similarities 0.9, 0.6, 0.3, so joined = 2.
    std::int64_t joined = 0;
    while (joined < static_cast<std::int64_t>(merges.size()) && 1.0 - merges[joined].distance >= rho) ++joined;
    // Each merge lowers the number of clusters by one, which leaves m - joined of them.
    const std::vector<std::int64_t> labels = DendrogramUtils::cut_tree(merges, m, m - joined);
    for (const std::vector<std::int64_t>& positions : DendrogramUtils::group_indices_by_label(labels)) {
        std::vector<std::int64_t> cluster;
        cluster.reserve(positions.size());
        for (std::int64_t position : positions) cluster.push_back(items[position]);
        clusters.push_back(std::move(cluster));
    }
}

LevelPartition partitionOf(std::vector<std::vector<std::int64_t>> clusters) {
    // front() is the smallest member only because each cluster is ascending, and it needs clusters
    // that are not empty.
    std::sort(clusters.begin(), clusters.end(),
              [](const auto& a, const auto& b) { return a.front() < b.front(); });
    LevelPartition level;
    for (const std::vector<std::int64_t>& cluster : clusters) {
        level.members.insert(level.members.end(), cluster.begin(), cluster.end());
        // starts already holds 0, so each push records a cluster's end: {0, 3} and {1, 2} give
        // members 0, 3, 1, 2 and starts 0, 2, 4.
        level.starts.push_back(static_cast<std::int64_t>(level.members.size()));
    }
    return level;
}

}  // namespace zelk::zelk_selector_methods::ad::zelk_da
