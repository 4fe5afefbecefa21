// The column view of the unified space and the memory report of TSolver_Base.
#include <functional>

#include "solvers/base/memory_bytes.h"
#include "solvers/base/tsolver_base.h"

namespace zelk::tsolvers::ad {

using solver_utils::memory_bytes::capacityBytes;
using solver_utils::memory_bytes::heapProduct;
using solver_utils::memory_bytes::saturatingAdd;
using solver_utils::memory_bytes::sizeBytes;

namespace {

// Characters of a short string live inside the string object itself.
bool charactersOnHeap(const std::string& s) {
    // std::less orders pointers into unrelated objects, which the built-in < does not guarantee.
    const char* object = reinterpret_cast<const char*>(&s);
    const std::less<const char*> before;
    // For a 32-byte object at address 1000, characters at 1016 lie inside it and count as no heap,
    // while characters at 5000 do.
    return before(s.data(), object) || !before(s.data(), object + sizeof(s));
}

}  // namespace

// Maps an index of [X | D] to a view without copying: with p_ = 3, j = 4 is column 1 of D. The
// index is not checked, so it must be below p_ + d_ and the matrix must be attached.
TSolver_Base::ColumnView TSolver_Base::getColumn(std::size_t j) const {
    if (j < p_) {
        return ColumnView(X_->col(static_cast<Eigen::Index>(j)).data(), X_->rows());
    }
    return ColumnView(D_->col(static_cast<Eigen::Index>(j - p_)).data(), D_->rows());
}

// X and D are left out because the solver only views them.
std::size_t TSolver_Base::memoryBytes() const {
    std::size_t total = 0;
    const auto add = [&total](std::size_t term) { total = saturatingAdd(total, term); };

    add(sizeBytes(y_));
    add(sizeBytes(residual_));
    add(sizeBytes(correlations_));
    add(heapProduct(static_cast<std::size_t>(R_.rows()), static_cast<std::size_t>(R_.cols()),
                    sizeof(double)));
    add(capacityBytes(beta_path_));
    // The line above covers the step objects themselves; their index and value arrays are separate
    // allocations.
    for (const SparseBetaStep& step : beta_path_) {
        add(capacityBytes(step.indices));
        add(capacityBytes(step.values));
    }
    add(capacityBytes(running_beta_idx_));
    add(capacityBytes(running_beta_val_));
    // A map with a single bucket adds nothing here; otherwise each bucket counts as 8 bytes.
    if (!running_beta_pos_.empty() && running_beta_pos_.bucket_count() > 1) {
        add(heapProduct(running_beta_pos_.bucket_count(), 1, 8));
    }
    // The standard map does not reveal its node size, so each entry is estimated at 32 bytes: 100
    // entries add 3200.
    add(heapProduct(running_beta_pos_.size(), 1, 32));
    add(capacityBytes(rss_path_));
    add(capacityBytes(r2_path_));
    add(capacityBytes(dof_path_));
    add(capacityBytes(actions_));
    for (const auto& entries : actions_) add(capacityBytes(entries));
    add(capacityBytes(warnings_));
    for (const std::string& warning : warnings_) {
        // The extra byte is the terminating null, which capacity() leaves out.
        if (charactersOnHeap(warning)) add(saturatingAdd(warning.capacity(), 1));
    }
    add(capacityBytes(active_set_));
    add(capacityBytes(inactive_set_));
    add(capacityBytes(dropped_));
    add(capacityBytes(dummies_per_step_));
    for (const Eigen::VectorXd* statistics :
         {&X_means_, &X_scales_, &D_means_, &D_scales_, &applied_.X_means, &applied_.X_scales,
          &applied_.D_means, &applied_.D_scales}) {
        add(sizeBytes(*statistics));
    }
    return total;
}

}  // namespace zelk::tsolvers::ad
