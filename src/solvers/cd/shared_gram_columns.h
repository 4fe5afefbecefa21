// Gram columns x_j^T x_a (every column j of one design [X | D]) that solvers
// over that design hand to each other. The probes of a lambda_2 pilot run one
// experiment's dummies under several penalties, and their supports share most
// of their columns: a column one solver computed is copied by the next one
// instead of being computed again. Every solver computes a column the same
// way over the same buffers, so a copy holds exactly what it would have
// computed itself.
#pragma once

#include <Eigen/Core>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace zelk::tsolvers::ad::linear_model::cd_based {

// The memory that kept Gram columns may take: a solver's own, and the
// stores of a run's experiments together; a design of hundreds of thousands
// of columns (a mapped one, too) keeps only a few.
constexpr double kGramColumnBytes = 64.0 * 1024.0 * 1024.0;

class SharedGramColumns {
public:
    // Keeps columns while they and their index (one slot for every column of
    // the design) take at most max_bytes together.
    explicit SharedGramColumns(double max_bytes);

    // Copies the kept column of a into out; false when a is not kept (or was
    // kept for a design of another width).
    bool copyTo(std::size_t a, Eigen::VectorXd& out) const;
    // Keeps the column of a when there is room; the first column kept sets
    // the design's width, and columns of another width are not kept. A store
    // without room for one column and its index makes no index either.
    void offer(std::size_t a, const Eigen::VectorXd& column);

    // The heap bytes of the index and the kept columns. Never throws.
    std::size_t memoryBytes() const;

private:
    mutable std::mutex mutex_;
    double max_bytes_;
    std::vector<std::int64_t> slot_;
    std::vector<Eigen::VectorXd> columns_;
};

}  // namespace zelk::tsolvers::ad::linear_model::cd_based
