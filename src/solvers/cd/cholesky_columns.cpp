/*
 * Solves symmetric positive definite systems on a shrinking set of positions by editing one
 * Cholesky factor instead of factoring again. CholeskyFaces turns the held flags into factor
 * positions to drop, has removeCholeskyColumns repair and compact the factor, then runs two
 * triangular solves. Deletions accumulate in the object, so the order of solves matters: a dropped
 * position never comes back.
 */
#include "solvers/cd/cholesky_columns.h"

#include <cmath>
#include <utility>

namespace zelk::tsolvers::ad::linear_model::cd_based {

std::vector<Eigen::Index> removeCholeskyColumns(Eigen::MatrixXd& L, Eigen::Index m,
                                                const std::vector<std::uint8_t>& removed) {
    // Deleting position i leaves L11 and L31 as they are and L33 with
    // L33' L33'^T = L33 L33^T + l32 l32^T. From the last position down, each
    // update runs over the fewest rows and passes over the rows and columns
    // of the positions deleted before it, which are closed up in one pass
    // at the end.
    for (Eigen::Index i = m; i-- > 0;) {
        if (removed[static_cast<std::size_t>(i)] == 0) continue;
        const Eigen::Index below = m - i - 1;
        Eigen::VectorXd x = L.col(i).segment(i + 1, below);
        for (Eigen::Index t = 0; t < below; ++t) {
            const Eigen::Index c = i + 1 + t;
            if (removed[static_cast<std::size_t>(c)] != 0) continue;
            const double diagonal = L(c, c);
            // The rotation folds x[t] into the diagonal, which must be positive as it is divided
            // by. With diagonal 3 and x[t] = 4, r is 5; a lower pair (1, 2) becomes (2.2, 0.4),
            // keeping 3*1 + 4*2 = 5*2.2.
            const double r = std::hypot(diagonal, x[t]);
            const double cosine = r / diagonal;
            const double sine = x[t] / diagonal;
            L(c, c) = r;
            const Eigen::Index rest = below - t - 1;
            auto column = L.col(c).segment(c + 1, rest);
            column = (column + sine * x.tail(rest)) / cosine;
            // Uses the column already updated above, so these two lines cannot be swapped.
            x.tail(rest) = cosine * x.tail(rest) - sine * column;
        }
    }
    std::vector<Eigen::Index> kept;
    for (Eigen::Index i = 0; i < m; ++i) {
        if (removed[static_cast<std::size_t>(i)] == 0) kept.push_back(i);
    }
    const auto k = static_cast<Eigen::Index>(kept.size());
    if (k < m) {
        for (Eigen::Index c = 0; c < k; ++c) {
            const Eigen::Index from = kept[static_cast<std::size_t>(c)];
            // Copying in place is sound because kept ascends: each source lies at or after its
            // target and is read before being overwritten. With positions 0 and 2 kept, L(2, 0)
            // moves to L(1, 0) and L(2, 2) to L(1, 1).
            for (Eigen::Index r = c; r < k; ++r) L(r, c) = L(kept[static_cast<std::size_t>(r)], from);
        }
    }
    return kept;
}

CholeskyFaces::CholeskyFaces(const Eigen::MatrixXd& lower, std::size_t columns,
                             std::vector<std::int64_t> place, std::size_t room)
    : kept_(&lower),
      place_(std::move(place)),
      columns_(static_cast<Eigen::Index>(columns)),
      room_(room) {}

bool CholeskyFaces::solve(const std::vector<std::uint8_t>& held, const std::vector<Eigen::Index>& free_at,
                          const Eigen::VectorXd& rhs, Eigen::VectorXd& solved) {
    std::vector<std::uint8_t> removed(place_.size(), 0);
    std::size_t count = 0;
    for (std::size_t i = 0; i < place_.size(); ++i) {
        const std::int64_t a = place_[i];
        if (a < 0 || held[static_cast<std::size_t>(a)] != 0) {
            removed[i] = 1;
            ++count;
        }
    }
    if (count > 0) {
        // Checked before anything changes, so a refusal leaves the factor, its places and the
        // deletion count as they were. Positions outside the support count towards the room too.
        if (deletions_ + count > room_) return false;
        if (kept_ != nullptr) {
            own_ = kept_->topLeftCorner(columns_, columns_);
            kept_ = nullptr;
        }
        const std::vector<Eigen::Index> kept = removeCholeskyColumns(own_, columns_, removed);
        std::vector<std::int64_t> place;
        for (const Eigen::Index i : kept) place.push_back(place_[static_cast<std::size_t>(i)]);
        place_ = std::move(place);
        columns_ = static_cast<Eigen::Index>(place_.size());
        deletions_ += count;
    }
    // Factor order and free_at order may differ: with place_ {4, 1} and free_at {1, 4}, factor
    // position 0 reads rhs[1]. Each place left in the factor must appear in free_at, or its index
    // would be -1.
    std::vector<Eigen::Index> free_index(held.size(), -1);
    for (std::size_t i = 0; i < free_at.size(); ++i) {
        free_index[static_cast<std::size_t>(free_at[i])] = static_cast<Eigen::Index>(i);
    }
    const auto index = [&](Eigen::Index t) {
        return free_index[static_cast<std::size_t>(place_[static_cast<std::size_t>(t)])];
    };
    Eigen::VectorXd x(columns_);
    for (Eigen::Index t = 0; t < columns_; ++t) x[t] = rhs[index(t)];
    const Eigen::MatrixXd& L = kept_ != nullptr ? *kept_ : own_;
    // After deletions own_ keeps its full size, and only this leading block is still the factor.
    const auto lower = L.topLeftCorner(columns_, columns_).triangularView<Eigen::Lower>();
    lower.solveInPlace(x);
    lower.adjoint().solveInPlace(x);
    solved.resize(static_cast<Eigen::Index>(free_at.size()));
    for (Eigen::Index t = 0; t < columns_; ++t) solved[index(t)] = x[t];
    return true;
}

}  // namespace zelk::tsolvers::ad::linear_model::cd_based
