#include "solvers/cd/rank_structured_solve.h"

#include <Eigen/LU>
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numeric>
#include <utility>

namespace zelk::tsolvers::ad::linear_model::cd_based {

namespace {

// The order must exceed the rank of the data part (and of the free
// directions of P) by this factor, and reach kSmallestOrder, before the route
// beats a dense factor.
constexpr Eigen::Index kRowsShare = 4;
constexpr Eigen::Index kSmallestOrder = 64;

// The penalty's own factor may cost at most this share of a dense factor of
// H: a penalty coupling most columns leaves nothing to gain.
constexpr double kComponentShare = 8.0;

// A pivot of P below this share of its diagonal marks a direction P leaves
// free or nearly so (a column and its folded copies under a ridge-like K);
// the pivot is replaced and the difference carried into the small system,
// which keeps the factor of P well conditioned.
constexpr double kPivotShare = 1e-4;

std::size_t at(Eigen::Index i) { return static_cast<std::size_t>(i); }

// The columns P couples, as the connected components of its graph: P is
// block diagonal over them, each block factorised densely on its own.
std::vector<std::vector<Eigen::Index>> components(Eigen::Index k, const std::vector<PenaltyEntry>& penalty) {
    std::vector<Eigen::Index> parent(at(k));
    std::iota(parent.begin(), parent.end(), Eigen::Index{0});
    const auto root = [&](Eigen::Index i) {
        while (parent[at(i)] != i) i = parent[at(i)] = parent[at(parent[at(i)])];
        return i;
    };
    for (const PenaltyEntry& e : penalty) {
        if (e.row == e.col || e.value == 0.0) continue;
        const Eigen::Index a = root(e.row), b = root(e.col);
        if (a != b) parent[at(std::max(a, b))] = std::min(a, b);
    }
    std::vector<Eigen::Index> slot(at(k), -1);
    std::vector<std::vector<Eigen::Index>> groups;
    for (Eigen::Index i = 0; i < k; ++i) {
        const Eigen::Index r = root(i);
        if (slot[at(r)] < 0) {
            slot[at(r)] = static_cast<Eigen::Index>(groups.size());
            groups.emplace_back();
        }
        groups[at(slot[at(r)])].push_back(i);
    }
    return groups;
}

// P + diag(E) = L D L^T block by block, E non-zero only where a pivot was
// replaced.
class PenaltyFactor {
public:
    PenaltyFactor(Eigen::Index k, const std::vector<PenaltyEntry>& penalty, const Eigen::VectorXd& added,
                  const Eigen::VectorXd& scale)
        : groups_(components(k, penalty)), group_of_(at(k)), place_(at(k)) {
        for (std::size_t g = 0; g < groups_.size(); ++g) {
            for (std::size_t t = 0; t < groups_[g].size(); ++t) {
                group_of_[at(groups_[g][t])] = g;
                place_[at(groups_[g][t])] = static_cast<Eigen::Index>(t);
            }
        }
        double cubes = 0.0;
        for (const auto& group : groups_) cubes += std::pow(static_cast<double>(group.size()), 3.0);
        affordable_ = cubes * kComponentShare <= std::pow(static_cast<double>(k), 3.0);
        if (!affordable_) return;
        blocks_.resize(groups_.size());
        pivots_.resize(groups_.size());
        for (std::size_t g = 0; g < groups_.size(); ++g) {
            const auto c = static_cast<Eigen::Index>(groups_[g].size());
            blocks_[g] = Eigen::MatrixXd::Zero(c, c);
            for (Eigen::Index t = 0; t < c; ++t) blocks_[g](t, t) = added[groups_[g][at(t)]];
        }
        for (const PenaltyEntry& e : penalty) {
            const std::size_t g = group_of_[at(e.row)];
            const Eigen::Index a = place_[at(e.row)], b = place_[at(e.col)];
            blocks_[g](std::max(a, b), std::min(a, b)) += e.value;
        }
        for (std::size_t g = 0; g < groups_.size(); ++g) factorise(g, scale);
    }

    bool affordable() const { return affordable_; }
    const std::vector<Eigen::Index>& replaced() const { return replaced_; }
    const std::vector<double>& replacements() const { return replacements_; }

    // v = (P + diag(E))^-1 v.
    void solveInPlace(Eigen::VectorXd& v) const {
        Eigen::VectorXd part;
        for (std::size_t g = 0; g < groups_.size(); ++g) {
            const auto& group = groups_[g];
            part.resize(static_cast<Eigen::Index>(group.size()));
            for (std::size_t t = 0; t < group.size(); ++t) part[static_cast<Eigen::Index>(t)] = v[group[t]];
            blocks_[g].triangularView<Eigen::UnitLower>().solveInPlace(part);
            part = part.cwiseQuotient(pivots_[g]);
            blocks_[g].triangularView<Eigen::UnitLower>().adjoint().solveInPlace(part);
            for (std::size_t t = 0; t < group.size(); ++t) v[group[t]] = part[static_cast<Eigen::Index>(t)];
        }
    }

private:
    // The unit lower factor overwrites the block's lower triangle.
    void factorise(std::size_t g, const Eigen::VectorXd& scale) {
        Eigen::MatrixXd& B = blocks_[g];
        const Eigen::Index c = B.rows();
        Eigen::VectorXd& D = pivots_[g];
        D.resize(c);
        for (Eigen::Index j = 0; j < c; ++j) {
            const double diagonal = B(j, j);
            double pivot = diagonal;
            for (Eigen::Index t = 0; t < j; ++t) pivot -= B(j, t) * B(j, t) * D[t];
            if (!(pivot > kPivotShare * diagonal) || !(pivot > 0.0)) {
                const Eigen::Index position = groups_[g][at(j)];
                replaced_.push_back(position);
                replacements_.push_back(scale[position] - pivot);
                pivot = scale[position];
            }
            D[j] = pivot;
            for (Eigen::Index i = j + 1; i < c; ++i) {
                double entry = B(i, j);
                for (Eigen::Index t = 0; t < j; ++t) entry -= B(i, t) * B(j, t) * D[t];
                B(i, j) = entry / pivot;
            }
        }
    }

    std::vector<std::vector<Eigen::Index>> groups_;
    std::vector<std::size_t> group_of_;
    std::vector<Eigen::Index> place_;
    std::vector<Eigen::MatrixXd> blocks_;
    std::vector<Eigen::VectorXd> pivots_;
    std::vector<Eigen::Index> replaced_;
    std::vector<double> replacements_;
    bool affordable_ = false;
};

}  // namespace

bool rankStructuredPays(Eigen::Index k, Eigen::Index n) { return k >= kSmallestOrder && k >= kRowsShare * n; }

bool rankStructuredApplies(Eigen::Index k, Eigen::Index n, const std::vector<PenaltyEntry>& penalty) {
    if (!rankStructuredPays(k, n)) return false;
    const PenaltyFactor factor(k, penalty, Eigen::VectorXd::Zero(k), Eigen::VectorXd::Ones(k));
    return factor.affordable() && rankStructuredPays(k, n + static_cast<Eigen::Index>(factor.replaced().size()));
}

bool solveRankStructured(Eigen::Index k, const std::vector<PenaltyEntry>& penalty, const Eigen::VectorXd& added,
                         const Eigen::MatrixXd& U, const Eigen::VectorXd& scale, const Eigen::VectorXd& rhs,
                         Eigen::VectorXd& x) {
    const Eigen::Index n = U.cols();
    if (!rankStructuredPays(k, n)) return false;
    const PenaltyFactor factor(k, penalty, added, scale);
    if (!factor.affordable()) return false;
    // H = P' + W S W^T with P' = P + diag(E), W = [U, e_i of the replaced
    // pivots] and S = diag(I, -E): Woodbury's identity leaves the system
    // C = S^-1 + W^T P'^-1 W of order n + (replaced pivots).
    const auto g = static_cast<Eigen::Index>(factor.replaced().size());
    const Eigen::Index m = n + g;
    if (!rankStructuredPays(k, m)) return false;
    Eigen::MatrixXd W = Eigen::MatrixXd::Zero(k, m);
    W.leftCols(n) = U;
    for (Eigen::Index t = 0; t < g; ++t) W(factor.replaced()[at(t)], n + t) = 1.0;
    Eigen::MatrixXd Y = W;
    for (Eigen::Index c = 0; c < m; ++c) {
        Eigen::VectorXd column = Y.col(c);
        factor.solveInPlace(column);
        Y.col(c) = column;
    }
    Eigen::MatrixXd C = W.transpose() * Y;
    C.diagonal().head(n).array() += 1.0;
    for (Eigen::Index t = 0; t < g; ++t) C(n + t, n + t) -= 1.0 / factor.replacements()[at(t)];
    // A singular C is a singular H (more free directions than rows): its
    // solve, like a dense factor's, is exact in name only, and the step
    // judges it by the objective.
    const Eigen::FullPivLU<Eigen::MatrixXd> small(C);
    Eigen::VectorXd z = rhs;
    factor.solveInPlace(z);
    Eigen::VectorXd solved = z - Y * small.solve(W.transpose() * z);
    if (!solved.allFinite()) return false;
    x = std::move(solved);
    return true;
}

}  // namespace zelk::tsolvers::ad::linear_model::cd_based
