/*
 * Keeps a bounded set of full-length columns behind one mutex: offer stores a column until the
 * byte budget is spent, and copyTo hands out copies through slot_, which maps a design index to a
 * place in columns_, or -1.
 */
#include "solvers/cd/shared_gram_columns.h"

#include "solvers/base/memory_bytes.h"

namespace zelk::tsolvers::ad::linear_model::cd_based {

namespace {

// What `columns` kept columns of a design of `width` columns take, with the
// index over the design.
double heldBytes(std::size_t columns, std::size_t width) {
    // In doubles, so a large product cannot wrap; width 1000 takes 16000 bytes for one column,
    // 24000 for two.
    return static_cast<double>(columns) * static_cast<double>(width) * sizeof(double) +
           static_cast<double>(width) * sizeof(std::int64_t);
}

}  // namespace

SharedGramColumns::SharedGramColumns(double max_bytes) : max_bytes_(max_bytes) {}

bool SharedGramColumns::copyTo(std::size_t a, Eigen::VectorXd& out) const {
    const std::lock_guard<std::mutex> lock(mutex_);
    // out must already have the design's width; before a first column is kept, slot_ is empty and
    // every lookup misses.
    if (a >= slot_.size() || slot_[a] < 0 || static_cast<std::size_t>(out.size()) != slot_.size()) return false;
    // Copied under the lock, since a concurrent push_back may reallocate columns_.
    out = columns_[static_cast<std::size_t>(slot_[a])];
    return true;
}

void SharedGramColumns::offer(std::size_t a, const Eigen::VectorXd& column) {
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto width = static_cast<std::size_t>(column.size());
    // Tested before slot_ is sized, so a refused first offer does not fix the width.
    if (heldBytes(columns_.size() + 1, width) > max_bytes_) return;
    if (slot_.empty()) slot_.assign(width, -1);
    if (width != slot_.size() || a >= width || slot_[a] >= 0) return;
    // Read before the push, when the size is still the new column's index.
    slot_[a] = static_cast<std::int64_t>(columns_.size());
    columns_.push_back(column);
}

std::size_t SharedGramColumns::memoryBytes() const {
    namespace bytes = solver_utils::memory_bytes;
    const std::lock_guard<std::mutex> lock(mutex_);
    std::size_t total = bytes::saturatingAdd(bytes::capacityBytes(slot_), bytes::capacityBytes(columns_));
    for (const Eigen::VectorXd& column : columns_) total = bytes::saturatingAdd(total, bytes::sizeBytes(column));
    return total;
}

}  // namespace zelk::tsolvers::ad::linear_model::cd_based
