/*
 * Turns the group-ridge path into a plain least-squares path on taller matrices. With lambda2 > 0
 * the constructor copies the data, centres and scales the copies, stacks one penalty row per group
 * below them and hands the result to the inner solver. The inner path is thus in units of the
 * scaled columns; getBeta, getIntercept and getBetaPathSparse convert it back through the kept
 * means and scales. The constructor fills these statistics directly, while attachColumns and
 * attachResponse refill them for a loaded or reconnected state. All of this arithmetic has to
 * agree to the last bit, because requireStatisticsOf compares entries exactly.
 */
#include "solvers/lars/tienetaug_solver.h"

#include <cmath>
#include <sstream>
#include <stdexcept>
#include <string>

#include "solvers/base/dummy_layers.h"
#include "solvers/base/memory_bytes.h"
#include "solvers/lars/group_layout.h"

namespace zelk::tsolvers::ad::linear_model::lars_based {

namespace {

constexpr const char* kOwner = "TIENETAug_Solver";

// One column, centred and scaled in place with the net's arithmetic. Every
// column goes through a contiguous copy of its own, so the statistics of the
// caller's data taken later are those applied to the copies, bit for bit.
void centerAndScaleColumn(Eigen::VectorXd& column, double eps, double q, bool center, bool scale,
                          double& mean, double& s) {
    // These defaults make a skipped step the identity, (x − 0) / 1, so callers can apply the
    // statistics without testing the flags.
    mean = 0.0;
    s = 1.0;
    if (center) {
        mean = column.mean();
        column.array() -= mean;
    }
    if (scale) {
        // The norm is taken after centring. For (2, 4, 6) in z-score mode the mean is 4, the
        // centred column (−2, 0, 2) has norm √8, q is √2 and s is 2, which leaves (−1, 0, 1).
        s = column.norm() / q;
        // A column that is constant, or nearly so, would otherwise be divided by zero or by
        // rounding noise.
        if (s < eps) s = 1.0;
        column /= s;
    }
}

// In z-score mode 101 rows give 10, so the norm of a centred column over it is the sample standard
// deviation. A single row would give a zero divisor and falls back to 1.
double divisorOf(Eigen::Index rows, TSolver_Base::ScalingMode mode) {
    return mode == TSolver_Base::ScalingMode::ZSCORE && rows > 1 ? std::sqrt(static_cast<double>(rows - 1)) : 1.0;
}

}  // namespace

TIENETAug_Solver::TIENETAug_Solver(MatrixMap& X, MatrixMap& D, VectorMap& y,
                                   const Eigen::VectorXi& groups, const SolverOptions& options) {
    const auto p = static_cast<std::size_t>(X.cols());
    const auto d = static_cast<std::size_t>(D.cols());
    // Has to come first, since lambda2_, eps_ and the flags are read from the members below.
    initialise(options, static_cast<std::size_t>(X.rows()), p, d,
               "TIENETAug_Solver");
    num_groups_ = group_layout::checkedGroupCount(groups, p, kOwner);
    groups_ = groups;
    const bool augmented = lambda2_ > 0.0;
    if (augmented) {
        // The layer rule maps dummy k to predictor k mod p: no layer fits p = 0.
        solver_utils::requireDummyLayers(p, d, kOwner, group_layout::kGroupAlignedLayers);
        requireSampleRows(X, D, y);
    }
    const auto n = X.rows();
    const auto G = static_cast<Eigen::Index>(num_groups_);
    // Runs before the copies are allocated and counts the G penalty rows only when they will be
    // appended.
    requireBufferMemory(static_cast<std::size_t>(n) + (augmented ? num_groups_ : 0));
    if (augmented) {
        // Centring would spread a bad entry over its whole column of the copy.
        requireUsableData(X, d > 0 ? &D : nullptr, y);
        const Eigen::MatrixXd B = buildGroupBlock(groups_, num_groups_, lambda2_);
        // resize leaves the entries unset, so every row must be written below: the first n from
        // the data, the last G from B.
        X_aug_.resize(n + G, X.cols());
        D_aug_.resize(n + G, D.cols());
        X_aug_.topRows(n) = X;
        D_aug_.topRows(n) = D;
        // Only the n data rows are passed, so the penalty rows neither enter the means and scales
        // nor get rescaled.
        const ColumnStatistics x_stats = centerAndScaleColumns(
            X_aug_.topRows(n), eps_, scaling_mode_, intercept_, normalize_);
        const ColumnStatistics d_stats = centerAndScaleColumns(
            D_aug_.topRows(n), eps_, scaling_mode_, intercept_, normalize_);
        X_aug_.bottomRows(G) = B;
        // For p = 3 and d = 6 the layers start at dummy columns 0 and 3. They cover the lower part
        // of D_aug_ completely only because d was checked to be a multiple of p. Testing p > 0
        // first keeps d / p from dividing by zero.
        for (Eigen::Index layer = 0; p > 0 && layer < static_cast<Eigen::Index>(d / p); ++layer) {
            D_aug_.block(n, layer * X.cols(), G, X.cols()) = B;
        }
        column_means_.resize(X.cols() + D.cols());
        // X before D, so entry j belongs to column j of [X | D], the numbering of the
        // coefficients.
        column_means_ << x_stats.means, d_stats.means;
        column_scales_.resize(X.cols() + D.cols());
        column_scales_ << x_stats.scales, d_stats.scales;
        // The zero targets in the last G rows are what pull each group's coefficient sum towards
        // zero.
        y_aug_ = Eigen::VectorXd::Zero(n + G);
        y_aug_.head(n) = y;
        y_mean_ = intercept_ ? y.mean() : 0.0;
        y_aug_.head(n).array() -= y_mean_;
        y_mean_known_ = true;
    }
    startInner(X, D, y, augmented, options);
}

TIENETAug_Solver::TIENETAug_Solver() = default;

TIENETAug_Solver::~TIENETAug_Solver() = default;

Eigen::MatrixXd TIENETAug_Solver::buildGroupBlock(const Eigen::VectorXi& groups, std::size_t G,
                                                  double lambda2) {
    const Eigen::VectorXd sizes = group_layout::groupSizes(groups, G);
    Eigen::MatrixXd B = Eigen::MatrixXd::Zero(static_cast<Eigen::Index>(G), groups.size());
    // Each id serves as a row index, so ids must lie in 0 ... G − 1. Column j has a single nonzero
    // entry, in the row of its group.
    for (Eigen::Index j = 0; j < groups.size(); ++j) {
        // With lambda2 = 8 and a group of two the entry is √8 / √2 = 2. The row then contributes
        // (2β_1 + 2β_2)² = 4(β_1 + β_2)², and 4 is lambda2 / |g|.
        B(groups[j], j) = std::sqrt(lambda2) / std::sqrt(sizes[groups[j]]);
    }
    return B;
}

TIENETAug_Solver::ColumnStatistics TIENETAug_Solver::centerAndScaleColumns(
    Eigen::Ref<Eigen::MatrixXd> M, double eps, ScalingMode mode, bool center, bool scale) {
    ColumnStatistics stats{Eigen::VectorXd::Zero(M.cols()), Eigen::VectorXd::Ones(M.cols())};
    if (M.rows() == 0 || !(center || scale)) return stats;
    const double q = divisorOf(M.rows(), mode);
    Eigen::VectorXd column(M.rows());
    for (Eigen::Index j = 0; j < M.cols(); ++j) {
        column = M.col(j);
        centerAndScaleColumn(column, eps, q, center, scale, stats.means[j], stats.scales[j]);
        M.col(j) = column;
    }
    return stats;
}

// Takes the statistics from the caller's columns without changing them. The mean of y is forgotten
// as well, so attachResponse must come after this call, not before it. With lambda2 = 0 the
// statistics stay empty.
void TIENETAug_Solver::attachColumns(const MatrixMap& X, const MatrixMap& D) {
    forgetStatistics();
    if (!reportsInCallerUnits()) return;
    const Eigen::Index p = X.cols();
    column_means_ = Eigen::VectorXd::Zero(p + D.cols());
    column_scales_ = Eigen::VectorXd::Ones(p + D.cols());
    if (X.rows() == 0 || !(intercept_ || normalize_)) return;
    const double q = divisorOf(X.rows(), scaling_mode_);
    Eigen::VectorXd column(X.rows());
    for (Eigen::Index j = 0; j < p + D.cols(); ++j) {
        column = j < p ? X.col(j) : D.col(j - p);
        centerAndScaleColumn(column, eps_, q, intercept_, normalize_, column_means_[j],
                             column_scales_[j]);
    }
}

void TIENETAug_Solver::attachResponse(const VectorMap& y) {
    y_mean_ = intercept_ && y.size() > 0 ? y.mean() : 0.0;
    y_mean_known_ = true;
}

void TIENETAug_Solver::forgetStatistics() {
    column_means_.resize(0);
    column_scales_.resize(0);
    y_mean_ = 0.0;
    y_mean_known_ = false;
}

void TIENETAug_Solver::reconnect(MatrixMap& X, MatrixMap& D) {
    // The base check goes first, so a refusal by it leaves the present statistics in place.
    AugmentedLarsNet::reconnect(X, D);
    attachColumns(X, D);
}

void TIENETAug_Solver::requireStatisticsOf(const TSolver_Base& loaded, const MatrixMap& X, const MatrixMap& D,
                                           const VectorMap& y) const {
    AugmentedLarsNet::requireStatisticsOf(loaded, X, D, y);
    const auto* state = dynamic_cast<const TIENETAug_Solver*>(&loaded);
    // With lambda2 = 0 no statistics are used for reporting, so the entry comparison is not
    // needed.
    if (state == nullptr || !state->reportsInCallerUnits()) return;
    const Eigen::Index n = X.rows();
    const auto p = static_cast<Eigen::Index>(state->p_);
    const auto d = static_cast<Eigen::Index>(state->d_);
    // Sizes are settled before the loops, which index the saved copies and the given data with the
    // same rows and columns.
    if (X.cols() != p || D.cols() != d || D.rows() != n || y.size() != n ||
        state->augmentedX().rows() != n + static_cast<Eigen::Index>(state->penaltyRows())) {
        refuseStateOfOtherData("its data have other dimensions");
    }
    const auto refuse = [&](const std::string& what, Eigen::Index row, double saved, double fresh) {
        std::ostringstream text;
        // Seventeen significant digits tell any two different doubles apart, so the message never
        // shows the same number twice for a mismatch.
        text.precision(17);
        text << what << " has preprocessed entry " << saved << " in row " << row + 1 << " in the file but "
             << fresh << " in the data";
        refuseStateOfOtherData(text.str());
    };
    const double q = divisorOf(n, scaling_mode_);
    Eigen::VectorXd column(n);
    double mean = 0.0;
    double scale = 1.0;
    for (Eigen::Index j = 0; j < p + d; ++j) {
        column = j < p ? X.col(j) : D.col(j - p);
        centerAndScaleColumn(column, state->eps_, q, state->intercept_, state->normalize_, mean, scale);
        const auto saved = j < p ? state->augmentedX().col(j).head(n) : state->D_aug_.col(j - p).head(n);
        for (Eigen::Index i = 0; i < n; ++i) {
            // Exact on purpose. A NaN on either side compares unequal and is refused too.
            if (saved[i] != column[i])
                refuse("column " + std::to_string(j + 1) + " of [X | D]", i, saved[i], column[i]);
        }
    }
    // As attachResponse takes the mean.
    const double y_mean = state->intercept_ && n > 0 ? y.mean() : 0.0;
    for (Eigen::Index i = 0; i < n; ++i) {
        const double fresh = y[i] - y_mean;
        if (state->y_aug_[i] != fresh) refuse("the response", i, state->y_aug_[i], fresh);
    }
}

Eigen::VectorXd TIENETAug_Solver::getBeta(int step) const {
    const Eigen::VectorXd beta = AugmentedLarsNet::getBeta(step);
    if (!reportsInCallerUnits()) return beta;
    // The scales are empty until columns are attached.
    if (column_scales_.size() != beta.size()) {
        throw std::runtime_error(
            "TIENETAug::getBeta: the column scales of the data are unknown; load the state over "
            "X and D first.");
    }
    // The inner coefficient belongs to x / s, and (x / s)β = x(β / s): an inner 6 on a column of
    // scale 2 is reported as 3.
    return beta.cwiseQuotient(column_scales_);
}

double TIENETAug_Solver::getIntercept(int step) const {
    if (!reportsInCallerUnits()) return AugmentedLarsNet::getIntercept(step);
    // Fetched before the intercept flag is looked at, so unknown column scales throw even when the
    // answer would be 0.
    const Eigen::VectorXd beta = getBeta(step);
    if (!intercept_) return 0.0;
    if (!y_mean_known_) {
        throw std::runtime_error(
            "TIENETAug::getIntercept: the mean of y is unknown, since the state was loaded "
            "without y; load it into a solver built on the data instead.");
    }
    // The coefficients are already in the caller's units, so the unscaled means fit them. With
    // mean(y) = 10 and one column of mean 4 and coefficient 1.5 the result is 10 − 6 = 4.
    return y_mean_ - column_means_.dot(beta);
}

SparseBetaPath TIENETAug_Solver::getBetaPathSparse() const {
    SparseBetaPath path = AugmentedLarsNet::getBetaPathSparse();
    // An empty path is returned before the scales are checked, since it holds nothing to convert.
    if (!reportsInCallerUnits() || path.steps.empty()) return path;
    if (static_cast<std::size_t>(column_scales_.size()) != p_ + d_) {
        throw std::runtime_error(
            "TIENETAug::getBetaPathSparse: the column scales of the data are unknown; load the "
            "state over X and D first.");
    }
    for (SparseBetaStep& step : path.steps) {
        for (std::size_t k = 0; k < step.values.size(); ++k) {
            // Only stored entries are divided; absent ones are zero in either unit.
            step.values[k] /= column_scales_[static_cast<Eigen::Index>(step.indices[k])];
        }
    }
    return path;
}

std::size_t TIENETAug_Solver::memoryBytes() const {
    using solver_utils::memory_bytes::heapProduct;
    using solver_utils::memory_bytes::saturatingAdd;
    std::size_t bytes = AugmentedLarsNet::memoryBytes();
    bytes = saturatingAdd(bytes, heapProduct(static_cast<std::size_t>(groups_.size()), 1,
                                             sizeof(std::int32_t)));
    // Means and scales have the same length, hence the factor 2.
    bytes = saturatingAdd(bytes, heapProduct(static_cast<std::size_t>(column_means_.size()), 2,
                                             sizeof(double)));
    return bytes;
}

void TIENETAug_Solver::validateGroups() const {
    group_layout::requireSavedGroups(groups_, p_, num_groups_, solverTypeToString(), kOwner);
}

void TIENETAug_Solver::save(const std::string& path) const { saveImpl(*this, path); }

TIENETAug_Solver TIENETAug_Solver::load(const std::string& path, MatrixMap& X, MatrixMap& D) {
    TIENETAug_Solver solver = readImpl<TIENETAug_Solver>(path);
    // Must precede attachColumns, which sizes the statistics by the columns it is given.
    solver.requireSavedDimensions(X, D);
    solver.attachColumns(X, D);
    return solver;
}

// The header declares these instantiations extern, so they have to be emitted here or users of the
// archives fail to link.
template void TIENETAug_Solver::serialize(cereal::PortableBinaryOutputArchive&);
template void TIENETAug_Solver::serialize(cereal::PortableBinaryInputArchive&);

}  // namespace zelk::tsolvers::ad::linear_model::lars_based
