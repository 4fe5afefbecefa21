// The dependency structure of a selection: the AR1 band, the EQUI decision,
// nearest neighbours by correlation, and clusters of the whole design or
// within prior groups, on the centred and scaled X.
#include "selectors/variants/zelk_da_selector.h"

#include "clustering/dendrogram_utils.h"
#include "selectors/core/selector_progress.h"
#include "selectors/variants/correlation_clustering.h"
#include "selectors/variants/correlation_estimates.h"
#include "utils/checked_arith.h"
#include "utils/openmp_budget.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <string>

namespace zelk::zelk_selector_methods::ad::zelk_da {

namespace {

namespace agglomerative = ml_methods::clustering::hierarchical::agglomerative;
using agglomerative::DendrogramUtils;
using zelk_core::fixed6;

// Columns per block of the NN inner products: one matrix product per block
// reads X once for 64 columns instead of once per column.
constexpr Eigen::Index kNNBlock = 64;

// Identity list 0 to p - 1, which setupDA_BT hands to appendClusters as its items because there
// the whole design is clustered and a merge index already is a column number.
std::vector<std::int64_t> allColumns(std::uint64_t p) {
    std::vector<std::int64_t> columns(p);
    for (std::uint64_t k = 0; k < p; ++k) columns[k] = static_cast<std::int64_t>(k);
    return columns;
}

// Ascending similarities 1 - distance of the given merge distances, followed
// by 1.0.
std::vector<double> similaritiesOf(std::vector<double> distances) {
    // Reading the sorted distances backwards makes the similarities ascend: {0.7, 0.2} becomes
    // {0.3, 0.8, 1.0}. The closing 1.0 also keeps the list non-empty when there are no merges,
    // which gridFromSimilarities relies on.
    std::sort(distances.begin(), distances.end());
    std::vector<double> sims;
    sims.reserve(distances.size() + 1);
    for (auto d = distances.rbegin(); d != distances.rend(); ++d) sims.push_back(1.0 - *d);
    sims.push_back(1.0);
    return sims;
}

// Reads the first and last entries, so the grid must hold at least one level.
std::string gridRange(const Eigen::VectorXd& grid) {
    return "rho_grid in [" + fixed6(grid[0]) + ", " + fixed6(grid[grid.size() - 1]) + "]";
}

}  // namespace

// Shared start of the AR1 and EQUI set-ups. A cor_coef of exactly -2.0 asks for the estimate
// passed in as a member pointer; another value is taken as given and the estimator is not run. kap
// is reset here, so a caller sets it afterwards.
double ZelkDASelector::beginCorrelationMethod(double (ZelkDASelector::*estimate)() const) {
    setup.bt_style = false;
    setup.rho_grid_len = 0;
    setup.kap = 0;
    setup.cor_coef = da_ctrl.cor_coef == -2.0 ? (this->*estimate)() : da_ctrl.cor_coef;
    return setup.cor_coef;
}

void ZelkDASelector::setupDA_AR1() {
    const double rho = beginCorrelationMethod(&ZelkDASelector::estimateAR1Correlation);
    const double thr = da_ctrl.rho_thr_DA;
    // kap is the smallest whole power at which rho^kap has fallen to thr: rho = 0.5 and thr = 0.1
    // give 3.32, hence 4, as 0.125 is still above 0.1 and 0.0625 is not. A rho of zero needs its
    // own branch because its logarithm is infinite, and a thr of zero would make the quotient
    // infinite; the remaining cases fall back to p.
    if (rho > 0.0 && rho < 1.0 && thr > 0.0)
        setup.kap = static_cast<std::uint64_t>(std::ceil(std::log(thr) / std::log(rho)));
    else if (rho == 0.0 && thr > 0.0)
        setup.kap = 1;
    else
        setup.kap = p;
    printProgress("DA-AR1: cor_coef = " + fixed6(rho) + ", kap = " + std::to_string(setup.kap));
}

// Stores the coefficient and leaves kap at 0; the threshold is printed but not applied here.
void ZelkDASelector::setupDA_EQUI() {
    const double rho = beginCorrelationMethod(&ZelkDASelector::estimateEquiCorrelation);
    printProgress("DA-EQUI: cor_coef = " + fixed6(rho) + " (threshold = " + fixed6(da_ctrl.rho_thr_DA) + ")");
}

double ZelkDASelector::estimateAR1Correlation() const {
    return utils::correlation_estimates::lagOneCorrelation(X, eps);
}

// Mean correlation over all pairs without forming the p x p matrix. The squared norm of a sum of m
// unit columns is m plus twice the pairwise inner products, so removing m and dividing by m(m - 1)
// leaves their mean. Two columns with correlation 0.5 give (3 - 2) / 2 = 0.5. Below two usable
// columns there is no pair, and the result is 0.
double ZelkDASelector::estimateEquiCorrelation() const {
    const auto columns = utils::correlation_estimates::unitColumnSum(X, eps);
    const auto m = static_cast<double>(columns.used);
    if (m <= 1.0) return 0.0;
    return (columns.sum.squaredNorm() - m) / ((m - 1.0) * m);
}

// Resets the state shared by the NN, BT and prior-group set-ups. It clears partitions, links and
// all_levels, so it has to run before a caller fills them. The product p * G is computed for its
// overflow check alone.
void ZelkDASelector::beginBTStyle(const Eigen::VectorXd& grid) {
    const auto G = static_cast<std::uint64_t>(grid.size());
    // Every level keeps up to one entry per predictor.
    zelk::utils::checked_arith::checked_mul(p, G, "ZelkDASelector");
    setup.bt_style = true;
    setup.rho_grid = grid;
    setup.rho_grid_len = G;
    setup.default_rho_index = default_rho_index(G);
    // Copied as set, -2.0 included: no estimate is made on this route.
    setup.cor_coef = da_ctrl.cor_coef;
    setup.kap = 0;
    setup.partitions.clear();
    setup.links.clear();
    setup.all_levels = 0;
}

// Picks G levels at evenly spaced ranks of the sorted similarities, not at evenly spaced values.
// Five similarities and G = 3 take ranks 0, 2 and 4. If G exceeds the number of similarities,
// levels repeat, but the grid still ascends and ends at the largest one.
Eigen::VectorXd ZelkDASelector::gridFromSimilarities(const std::vector<double>& sims) const {
    const auto G = static_cast<Eigen::Index>(da_ctrl.hc_grid_length);
    const std::size_t last = sims.size() - 1;
    Eigen::VectorXd grid(G);
    // A single level would divide by G - 1 = 0, and a single similarity leaves no choice of rank;
    // both take the largest similarity.
    if (G == 1 || last == 0) return Eigen::VectorXd::Constant(G, sims.back());
    for (Eigen::Index g = 0; g < G; ++g) {
        const std::uint64_t r =
            roundHalfUp(static_cast<double>(g) * static_cast<double>(last) / static_cast<double>(G - 1));
        grid[g] = sims[std::min<std::uint64_t>(r, last)];
    }
    return grid;
}

void ZelkDASelector::setupDA_NN() {
    const auto G = static_cast<Eigen::Index>(da_ctrl.hc_grid_length);
    Eigen::VectorXd grid(G);
    if (G == 1) {
        grid[0] = 1.0;
    } else {
        const double step = 1.0 / static_cast<double>(G - 1);
        for (Eigen::Index g = 0; g < G; ++g) grid[g] = static_cast<double>(g) * step;
        // Set outright because (G - 1) * step can round to just below 1.0, as 49 * (1 / 49) does.
        grid[G - 1] = 1.0;
    }
    // all_levels counts the leading thresholds at or below zero, which an absolute correlation
    // cannot miss. It is 1 for G > 1 and 0 for G = 1, and must be counted after beginBTStyle has
    // zeroed it.
    beginBTStyle(grid);
    while (setup.all_levels < static_cast<std::uint64_t>(G) && grid[setup.all_levels] <= 0.0) ++setup.all_levels;

    const auto cols = static_cast<Eigen::Index>(p);
    Eigen::VectorXd inv(cols);
    for (Eigen::Index j = 0; j < cols; ++j) {
        const double norm = X.col(j).norm();
        // A column with almost no norm gets factor 0, so its correlations become 0 and it earns no
        // link, instead of dividing by a value near zero.
        inv[j] = norm > eps ? 1.0 / norm : 0.0;
    }
    // Sized before the parallel loop, so threads append to inner vectors while the outer one never
    // moves.
    setup.links.assign(p, {});
    const int threads = zelk::utils::openmp::threads_for(
        ctrl.max_inner_threads, static_cast<double>(p) * static_cast<double>(p) * static_cast<double>(n));
    const zelk::utils::openmp::EigenThreadBudgetGuard eigen_threads(threads);
    // Rounds up, so 130 columns make three blocks, the last of width 2.
    const Eigen::Index blocks = (cols + kNNBlock - 1) / kNNBlock;
    const auto reached_levels = static_cast<std::int64_t>(setup.all_levels);
    // Each block writes only the links of its own predictors.
#pragma omp parallel for num_threads(threads) schedule(dynamic, 1)
    for (Eigen::Index b = 0; b < blocks; ++b) {
        const Eigen::Index first = b * kNNBlock;
        const Eigen::Index width = std::min(kNNBlock, cols - first);
        const Eigen::MatrixXd products = X.transpose() * X.middleCols(first, width);
        for (Eigen::Index t = 0; t < width; ++t) {
            const Eigen::Index i = first + t;
            std::vector<NeighborLink>& links = setup.links[i];
            // A pair is evaluated from both sides, once for i and once for j. That doubles the
            // scan but lets a block fill its own lists without locking.
            for (Eigen::Index j = 0; j < cols; ++j) {
                if (j == i) continue;
                const double c = std::abs(products(j, t)) * inv[i] * inv[j];
                // Counts the leading thresholds that c reaches; stopping at the first miss is
                // valid because the grid ascends. With G = 5 and c = 0.6, the levels 0, 0.25 and
                // 0.5 are reached, giving 3. Pairs that reach no more than all_levels are left
                // out, since those levels link everything anyway.
                std::int64_t levels = 0;
                while (levels < G && c >= grid[levels]) ++levels;
                if (levels > reached_levels) links.push_back({j, levels});
            }
        }
    }
    printProgress("DA-NN: Pairwise correlations computed. Grid length = " + std::to_string(G));
}

void ZelkDASelector::setupDA_BT() {
    const std::vector<MergeStep> merges = runClustering();
    std::vector<double> distances;
    distances.reserve(merges.size());
    for (const MergeStep& merge : merges) distances.push_back(merge.distance);
    // The grid comes from the tree's own merge distances. This call also empties partitions, so it
    // precedes the loop that appends one partition per grid level, in grid order.
    beginBTStyle(gridFromSimilarities(similaritiesOf(std::move(distances))));
    const std::vector<std::int64_t> items = allColumns(p);
    for (std::uint64_t g = 0; g < setup.rho_grid_len; ++g) {
        std::vector<std::vector<std::int64_t>> clusters;
        appendClusters(merges, items, setup.rho_grid[static_cast<Eigen::Index>(g)], clusters);
        setup.partitions.push_back(partitionOf(std::move(clusters)));
    }
    printProgress("DA-BT: Clustering complete. Grid length = " + std::to_string(setup.rho_grid_len) + ", " +
                  gridRange(setup.rho_grid));
}

void ZelkDASelector::setupDA_PriorGroups() {
    // One key per predictor: its labels on every level; groups are numbered
    // by their smallest predictor.
    std::map<std::vector<std::int64_t>, std::int64_t> numbers;
    std::vector<std::int64_t> labels(p);
    std::vector<std::int64_t> key(da_ctrl.prior_groups.size());
    for (std::uint64_t k = 0; k < p; ++k) {
        for (std::size_t level = 0; level < key.size(); ++level) key[level] = da_ctrl.prior_groups[level][k];
        // numbers.size() is read before the insertion, and emplace leaves a known key alone, so
        // labels run 0, 1, 2 without gaps. Level labels {0,0,1} and {0,1,1} give the keys (0,0),
        // (0,1) and (1,1), hence three groups.
        labels[k] = numbers.emplace(key, static_cast<std::int64_t>(numbers.size())).first->second;
    }
    const std::vector<std::vector<std::int64_t>> groups = DendrogramUtils::group_indices_by_label(labels);

    std::vector<std::vector<MergeStep>> merges(groups.size());
    std::vector<double> distances;
    for (std::size_t c = 0; c < groups.size(); ++c) {
        // A single predictor has nothing to merge; its merge list stays empty, yet the group still
        // goes to appendClusters below.
        if (groups[c].size() < 2) continue;
        merges[c] = clusterColumns(groups[c]);
        // Distances of all groups are pooled, so one grid serves every group. If all groups are
        // singletons the pool is empty and the grid is 1.0 throughout.
        for (const MergeStep& merge : merges[c]) distances.push_back(merge.distance);
    }
    beginBTStyle(gridFromSimilarities(similaritiesOf(std::move(distances))));
    for (std::uint64_t g = 0; g < setup.rho_grid_len; ++g) {
        // Collects the clusters of all groups at this level. Since the trees were built group by
        // group, no cluster crosses a group boundary.
        std::vector<std::vector<std::int64_t>> clusters;
        for (std::size_t c = 0; c < groups.size(); ++c)
            appendClusters(merges[c], groups[c], setup.rho_grid[static_cast<Eigen::Index>(g)], clusters);
        setup.partitions.push_back(partitionOf(std::move(clusters)));
    }
    printProgress("DA-PRIOR_GROUPS: constrained sub-clustering complete. " + std::to_string(groups.size()) +
                  " constraint groups, grid length = " + std::to_string(setup.rho_grid_len) + ", " +
                  gridRange(setup.rho_grid));
}

std::vector<ZelkDASelector::MergeStep> ZelkDASelector::runClustering() const {
    return utils::cluster_dummies::runCorrelationHAC(X, da_ctrl.hc_linkage, verbose,
                                                     "Unsupported linkage method for DA-BT.");
}

// Clusters a copy of the chosen columns. The merge steps therefore count positions within the
// list, not design columns, and the same list must go to appendClusters to translate them back.
std::vector<ZelkDASelector::MergeStep> ZelkDASelector::clusterColumns(const std::vector<std::int64_t>& columns) const {
    agglomerative::DenseData selected(X.rows(), static_cast<Eigen::Index>(columns.size()));
    for (std::size_t c = 0; c < columns.size(); ++c) selected.col(static_cast<Eigen::Index>(c)) = X.col(columns[c]);
    return utils::cluster_dummies::runCorrelationHAC(selected, da_ctrl.hc_linkage, false,
                                                     "Unsupported linkage method for DA-PRIOR_GROUPS.");
}

}  // namespace zelk::zelk_selector_methods::ad::zelk_da
