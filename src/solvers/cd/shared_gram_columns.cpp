#include "solvers/cd/shared_gram_columns.h"

namespace zelk::tsolvers::ad::linear_model::cd_based {

SharedGramColumns::SharedGramColumns(double max_bytes) : max_bytes_(max_bytes) {}

bool SharedGramColumns::copyTo(std::size_t a, Eigen::VectorXd& out) const {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (a >= slot_.size() || slot_[a] < 0 || static_cast<std::size_t>(out.size()) != slot_.size()) return false;
    out = columns_[static_cast<std::size_t>(slot_[a])];
    return true;
}

void SharedGramColumns::offer(std::size_t a, const Eigen::VectorXd& column) {
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto width = static_cast<std::size_t>(column.size());
    if (slot_.empty()) slot_.assign(width, -1);
    if (width != slot_.size() || a >= width || slot_[a] >= 0) return;
    const double bytes = static_cast<double>(columns_.size() + 1) * static_cast<double>(width) * sizeof(double);
    if (bytes > max_bytes_) return;
    slot_[a] = static_cast<std::int64_t>(columns_.size());
    columns_.push_back(column);
}

}  // namespace zelk::tsolvers::ad::linear_model::cd_based
