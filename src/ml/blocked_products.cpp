/*
 * Cuts the output of each product into tiles of at most 256 rows, and for the Gram matrices 256
 * columns too, and shares them among an OpenMP team through forEachTile. Tiles write disjoint
 * parts of the output, so they need no lock and may finish in any order. The two Gram functions
 * differ in the vectors they hand to addLowerGramOf, rows of A or columns of A.
 */
#include "ml/blocked_products.h"

#include <algorithm>
#include <exception>
#include <utility>
#include <vector>

#include "utils/interrupt.h"
#include "utils/openmp_budget.h"

namespace zelk::ml_methods::blocked_products {

namespace {

constexpr Eigen::Index kTile = 256;

// Rounds up: an extent of 600 gives 3 tiles, an extent of 0 none.
Eigen::Index tileCount(Eigen::Index extent) { return (extent + kTile - 1) / kTile; }

// The last tile takes what is left: for 600, tile 2 has 600 - 512 = 88.
Eigen::Index tileSize(Eigen::Index t, Eigen::Index extent) { return std::min(kTile, extent - t * kTile); }

// Runs body(t) for t = 0 .. count-1, tiles handed out one at a time. An
// exception (an allocation, at most) is carried out of the team and rethrown.
template <class Body>
void forEachTile(Eigen::Index count, std::int32_t n_threads, double work, const Body& body) {
    const int threads = zelk::utils::openmp::threads_for(n_threads, work);
    std::exception_ptr failure;
    zelk::utils::interrupt::TeamCheckpoint interrupt;
#pragma omp parallel for schedule(dynamic, 1) num_threads(threads)
    for (Eigen::Index t = 0; t < count; ++t) {
        // An OpenMP loop cannot be left with break, so after an interrupt the remaining tiles are
        // passed over.
        if (interrupt.skip()) continue;
        try {
            body(t);
        } catch (...) {
#pragma omp critical(zelk_blocked_products_error)
            // The first failure is kept; the other tiles still run.
            if (!failure) failure = std::current_exception();
        }
    }
    // Thrown only here, after the team has joined, since no exception may cross the parallel
    // region's edge. An interrupt takes precedence over a stored failure.
    interrupt.rethrowIfInterrupted();
    if (failure) std::rethrow_exception(failure);
}

// The (row, column) tile pairs of a lower triangle of t x t tiles.
std::vector<std::pair<Eigen::Index, Eigen::Index>> lowerTiles(Eigen::Index t) {
    std::vector<std::pair<Eigen::Index, Eigen::Index>> tiles;
    tiles.reserve(static_cast<std::size_t>(t * (t + 1) / 2));
    // Column by column: t = 2 gives (0,0), (1,0), (1,1).
    for (Eigen::Index j = 0; j < t; ++j)
        for (Eigen::Index i = j; i < t; ++i) tiles.emplace_back(i, j);
    return tiles;
}

// G's lower triangle += the Gram matrix of the m vectors that part(offset,
// size) returns as the rows of a size x k block.
template <class Part>
void addLowerGramOf(Eigen::MatrixXd& G, Eigen::Index m, double k, std::int32_t n_threads, const Part& part) {
    const auto tiles = lowerTiles(tileCount(m));
    // Multiplied as doubles, so that large sizes cannot overflow an integer.
    const double work = static_cast<double>(m) * static_cast<double>(m) * k;
    forEachTile(static_cast<Eigen::Index>(tiles.size()), n_threads, work, [&](Eigen::Index t) {
        const auto [I, J] = tiles[static_cast<std::size_t>(t)];
        const Eigen::Index i0 = I * kTile, hi = tileSize(I, m);
        const Eigen::Index j0 = J * kTile, hj = tileSize(J, m);
        if (I == J) {
            // A diagonal tile straddles the diagonal, and rankUpdate writes its lower half only.
            G.block(i0, i0, hi, hi).selfadjointView<Eigen::Lower>().rankUpdate(part(i0, hi));
        } else {
            // Here I > J, so the whole tile lies below the diagonal. noalias adds without a
            // temporary, which requires that G share no memory with A.
            G.block(i0, j0, hi, hj).noalias() += part(i0, hi) * part(j0, hj).transpose();
        }
    });
}

}  // namespace

void addLowerGram(Eigen::MatrixXd& G, const ConstMatrixRef& A, std::int32_t n_threads) {
    addLowerGramOf(G, A.rows(), static_cast<double>(A.cols()), n_threads,
                   [&](Eigen::Index offset, Eigen::Index size) { return A.middleRows(offset, size); });
}

void addLowerCrossGram(Eigen::MatrixXd& G, const ConstMatrixRef& A, std::int32_t n_threads) {
    addLowerGramOf(G, A.cols(), static_cast<double>(A.rows()), n_threads,
                   [&](Eigen::Index offset, Eigen::Index size) { return A.middleCols(offset, size).transpose(); });
}

void addProduct(Eigen::Ref<Eigen::MatrixXd> Y, const ConstMatrixRef& A, const ConstMatrixRef& B,
                std::int32_t n_threads) {
    const Eigen::Index m = A.rows();
    const double work = static_cast<double>(m) * static_cast<double>(A.cols()) * static_cast<double>(B.cols());
    forEachTile(tileCount(m), n_threads, work, [&](Eigen::Index t) {
        const Eigen::Index r0 = t * kTile, h = tileSize(t, m);
        Y.middleRows(r0, h).noalias() += A.middleRows(r0, h) * B;
    });
}

void setTransposedProduct(Eigen::Ref<Eigen::MatrixXd> Out, const ConstMatrixRef& A, const ConstMatrixRef& B,
                          std::int32_t n_threads) {
    const Eigen::Index m = A.cols();
    const double work = static_cast<double>(m) * static_cast<double>(A.rows()) * static_cast<double>(B.cols());
    forEachTile(tileCount(m), n_threads, work, [&](Eigen::Index t) {
        const Eigen::Index r0 = t * kTile, h = tileSize(t, m);
        // Columns r0 onwards of A become the same rows of Out, whose old contents are overwritten,
        // not added to.
        Out.middleRows(r0, h).noalias() = A.middleCols(r0, h).transpose() * B;
    });
}

}  // namespace zelk::ml_methods::blocked_products
