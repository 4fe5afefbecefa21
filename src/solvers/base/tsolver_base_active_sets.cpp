// Active, inactive and dropped column sets and the correlations of the columns
// of [X | D] with the response or the residual.
#include <algorithm>

#include "solvers/base/tsolver_base.h"

namespace zelk::tsolvers::ad {

namespace {

// Up to this many dropped columns a linear search beats building a hash set.
constexpr std::size_t kLinearSearchLimit = 9;

std::unordered_set<std::size_t> asSet(const std::vector<std::size_t>& indices) {
    return std::unordered_set<std::size_t>(indices.begin(), indices.end());
}

}  // namespace

// Skips dropped columns only and does not consult active_set_, so the result is right only while
// nothing is active. Indices come out ascending: with p_ = 3, d_ = 2 and column 1 dropped, the set
// is 0, 2, 3, 4.
void TSolver_Base::initializeInactives() {
    const std::size_t total = p_ + d_;
    inactive_set_.clear();
    // The min keeps the unsigned subtraction from wrapping to a huge reserve if dropped_ is longer
    // than total.
    inactive_set_.reserve(total - std::min(dropped_.size(), total));
    if (dropped_.size() > kLinearSearchLimit) {
        const auto dropped = asSet(dropped_);
        for (std::size_t j = 0; j < total; ++j) {
            if (dropped.count(j) == 0) inactive_set_.push_back(j);
        }
    } else {
        for (std::size_t j = 0; j < total; ++j) {
            if (std::find(dropped_.begin(), dropped_.end(), j) == dropped_.end()) {
                inactive_set_.push_back(j);
            }
        }
    }
}

// Rebuilds only when inactive_dirty_ is set, so a change to active_set_ or dropped_ that leaves
// the flag down keeps the old inactive set.
void TSolver_Base::updateInactiveSet() {
    if (!inactive_dirty_) return;
    const std::size_t total = p_ + d_;
    inactive_set_.clear();
    const auto active = asSet(active_set_);
    const auto dropped = asSet(dropped_);
    inactive_set_.reserve(total);
    for (std::size_t j = 0; j < total; ++j) {
        if (active.count(j) == 0 && dropped.count(j) == 0) inactive_set_.push_back(j);
    }
    inactive_dirty_ = false;
}

void TSolver_Base::initializeCorrelations() {
    const auto total = static_cast<Eigen::Index>(p_ + d_);
    if (correlations_.size() != total) correlations_.resize(total);
    // The pass below writes inactive columns only; zeroing first gives dropped columns a
    // correlation of 0 instead of a leftover value.
    correlations_.setZero();
    correlationRegion(inactive_set_.data(), inactive_set_.size(), y_, nullptr);
}

// Entries outside inactive_set_ keep their previous values. The set is used as it stands, so a
// pending rebuild must run first.
void TSolver_Base::refreshInactiveCorrelations() {
    correlationRegion(inactive_set_.data(), inactive_set_.size(), residual_, nullptr);
}

void TSolver_Base::refreshAllCorrelations() {
    const auto dropped = asSet(dropped_);
    correlationRegion(nullptr, p_ + d_, residual_, &dropped);
}

// With null columns, positions 0 to m - 1 are themselves the column indices. Otherwise the listed
// indices must be distinct, because each iteration writes correlations_[j] without locking.
void TSolver_Base::correlationRegion(const std::size_t* columns, std::size_t m,
                                     const Eigen::VectorXd& v,
                                     const std::unordered_set<std::size_t>* zeroed) {
    const double rows = X_ ? static_cast<double>(X_->rows()) : 0.0;
    const int threads = teamFor(rows * static_cast<double>(m));
    const auto count = static_cast<std::ptrdiff_t>(m);
    utils::openmp::parallel_for(threads, count, [&](std::ptrdiff_t position) {
        const std::size_t j = columns ? columns[position] : static_cast<std::size_t>(position);
        const bool zero = zeroed != nullptr && zeroed->count(j) != 0;
        correlations_[static_cast<Eigen::Index>(j)] = zero ? 0.0 : getColumn(j).dot(v);
    });
}

void TSolver_Base::updateDummyTracking() { dummies_per_step_.push_back(count_active_dummies_); }

std::vector<std::size_t> TSolver_Base::getActivePredictorIndices() const {
    std::vector<std::size_t> predictors;
    // The dummy count only sizes the reserve; the comparison with dummy_start_ decides membership,
    // and the order of active_set_ is kept.
    predictors.reserve(active_set_.size() - std::min(count_active_dummies_, active_set_.size()));
    for (std::size_t j : active_set_) {
        if (j < dummy_start_) predictors.push_back(j);
    }
    return predictors;
}

std::vector<std::size_t> TSolver_Base::getActiveDummyIndices() const {
    std::vector<std::size_t> dummies;
    dummies.reserve(std::min(count_active_dummies_, active_set_.size()));
    for (std::size_t j : active_set_) {
        // Indices stay in [X | D] numbering: with dummy_start_ = 3, active columns 4, 0, 3 yield
        // 4, 3.
        if (j >= dummy_start_) dummies.push_back(j);
    }
    return dummies;
}

}  // namespace zelk::tsolvers::ad
