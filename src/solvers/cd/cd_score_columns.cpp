// The products x_j^T x_a of every column j with the columns a of a small
// support, kept for the score passes of the continuations. A piece's scores
// are then x^T y - G_S beta (P k products) instead of x^T (y - X_S beta)
// (P n), and a support's columns are met again and again along a path: the
// localisation of one dummy entry makes several certified points, each with
// its piece, on supports that differ by a column or two.
#include <algorithm>
#include <cstdint>
#include <utility>

#include "solvers/cd/tcdlasso_solver.h"

namespace zelk::tsolvers::ad::linear_model::cd_based {

namespace {

Eigen::Index at(std::size_t j) { return static_cast<Eigen::Index>(j); }

}  // namespace

std::size_t TCDLASSO_Solver::scoreColumnCap() const {
    // From a quarter of n on, the P k products of a piece cost a good part of
    // the P n of the direct pass, and keeping them no longer pays.
    const double n = static_cast<double>(y_.size());
    const double P = static_cast<double>(std::max<std::size_t>(p_ + d_, 1));
    return static_cast<std::size_t>(std::min(n / 4.0, kGramColumnBytes / (P * sizeof(double))));
}

void TCDLASSO_Solver::holdScoreColumns(const std::vector<std::size_t>& support) {
    if (score_column_slot_.size() != p_ + d_) score_column_slot_.assign(p_ + d_, -1);
    std::vector<std::size_t> missing;
    for (const std::size_t a : support) {
        if (score_column_slot_[a] < 0) missing.push_back(a);
    }
    if (missing.empty()) return;
    if (score_columns_.size() + missing.size() > scoreColumnCap()) {
        // Full: keep only this support's columns, to which the missing ones
        // then fit. Emptying the store instead would make every support near
        // the cap rebuild all its columns at each new one.
        std::vector<std::uint8_t> in_support(p_ + d_, 0);
        for (const std::size_t a : support) in_support[a] = 1;
        std::size_t kept = 0;
        for (std::size_t s = 0; s < score_columns_.size(); ++s) {
            const std::size_t a = score_column_owner_[s];
            if (in_support[a] == 0) {
                score_column_slot_[a] = -1;
                continue;
            }
            score_column_slot_[a] = static_cast<std::int64_t>(kept);
            score_column_owner_[kept] = a;
            std::swap(score_columns_[kept], score_columns_[s]);
            ++kept;
        }
        score_columns_.resize(kept);
        score_column_owner_.resize(kept);
    }
    const auto P = at(p_ + d_);
    std::vector<std::size_t> computed;
    for (const std::size_t a : missing) {
        const std::size_t s = score_columns_.size();
        score_column_slot_[a] = static_cast<std::int64_t>(s);
        score_column_owner_.push_back(a);
        score_columns_.push_back(Eigen::VectorXd(P));
        if (shared_score_columns_ == nullptr || !shared_score_columns_->copyTo(a, score_columns_[s])) {
            computed.push_back(s);
        }
    }
    if (computed.empty()) return;
    const auto m = static_cast<double>(computed.size());
    const int threads = teamFor(static_cast<double>(P) * static_cast<double>(y_.size()) * m);
    // Each product is summed by one thread, so the kept values do not depend
    // on the thread count; and every column j gets its product, excluded or
    // not here, so that a column handed to another solver over the same
    // design holds what that solver would compute.
    utils::openmp::parallel_for(threads, P, [&](Eigen::Index j) {
        const ColumnView x = getColumn(static_cast<std::size_t>(j));
        for (const std::size_t s : computed) score_columns_[s][j] = x.dot(getColumn(score_column_owner_[s]));
    });
    if (shared_score_columns_ == nullptr) return;
    for (const std::size_t s : computed) shared_score_columns_->offer(score_column_owner_[s], score_columns_[s]);
}

void TCDLASSO_Solver::shareScoreColumns(std::shared_ptr<SharedGramColumns> shared) {
    shared_score_columns_ = std::move(shared);
}

void TCDLASSO_Solver::scoresFromColumns(const std::vector<std::size_t>& support, const Eigen::VectorXd& qa,
                                        const Eigen::VectorXd& qb, Continuation& out) {
    holdScoreColumns(support);
    const auto P = at(p_ + d_);
    const std::size_t k = support.size();
    std::vector<const double*> columns(k);
    for (std::size_t a = 0; a < k; ++a) {
        columns[a] = score_columns_[static_cast<std::size_t>(score_column_slot_[support[a]])].data();
    }
    const int threads = teamFor(static_cast<double>(P) * 2.0 * static_cast<double>(k));
    utils::openmp::parallel_for(threads, P, [&](Eigen::Index j) {
        if (excluded_[static_cast<std::size_t>(j)] != 0) return;
        double fitted = 0.0;
        double moved = 0.0;
        for (std::size_t a = 0; a < k; ++a) {
            fitted += out.beta_at_anchor[at(a)] * columns[a][j];
            moved += out.beta_slope[at(a)] * columns[a][j];
        }
        out.score_at_anchor[j] = xty_[j] - fitted - qa[j];
        out.score_slope[j] = -moved - qb[j];
    });
}

void TCDLASSO_Solver::dropScoreColumns() {
    score_columns_.clear();
    score_column_owner_.clear();
    score_column_slot_.clear();
}

}  // namespace zelk::tsolvers::ad::linear_model::cd_based
