/*
 * Checks a Tikhonov penalty before a solver uses it. validateTikhonovK first asks a per-thread
 * record whether the same matrix has passed already; if not, it runs the finiteness scan, the
 * symmetry test and a sparse factorisation in that order, because each relies on the one before,
 * and then stores the matrix if it is small enough. The shape check and the limit on the penalty
 * strength stand apart from that record and keep no state.
 */
#include "solvers/base/tikhonov_validation.h"

#include <Eigen/OrderingMethods>
#include <Eigen/SparseCholesky>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

#include "utils/setting_refusal.h"
#include "utils/value_range.h"

namespace zelk::tsolvers::ad::solver_utils::tikhonov {

namespace {

using SparseMatrix = Eigen::SparseMatrix<double>;

std::string position(Eigen::Index row, Eigen::Index column) {
    return "(" + std::to_string(row) + ", " + std::to_string(column) + ").";
}

// Largest absolute stored value; throws at the first non-finite entry.
double largestFiniteEntry(const SparseMatrix& K, const std::string& name) {
    double largest = 0.0;
    for (Eigen::Index col = 0; col < K.outerSize(); ++col) {
        for (SparseMatrix::InnerIterator it(K, col); it; ++it) {
            // NaN must be caught entry by entry here: std::max would drop it, and the symmetry
            // comparison with t would let it pass.
            if (!std::isfinite(it.value())) {
                throw std::invalid_argument(name + ": Tikhonov matrix has a non-finite entry at " +
                                            position(it.row(), it.col()));
            }
            largest = std::max(largest, std::abs(it.value()));
        }
    }
    return largest;
}

void requireSymmetric(const SparseMatrix& K, const std::string& name, double t) {
    const SparseMatrix transposed = K.transpose();
    // The difference stores the union of both patterns, so an entry present on one side only is
    // compared with 0.
    const SparseMatrix difference = K - transposed;
    for (Eigen::Index col = 0; col < difference.outerSize(); ++col) {
        for (SparseMatrix::InnerIterator it(difference, col); it; ++it) {
            if (std::abs(it.value()) > t) {
                throw std::invalid_argument(
                    name + ": Tikhonov matrix is not symmetric within tolerance at " +
                    position(it.row(), it.col()));
            }
        }
    }
}

void requirePositiveSemiDefinite(const SparseMatrix& K, const std::string& name, double t) {
    // An empty K has no pivots, and minCoeff needs at least one.
    if (K.rows() == 0) return;
    SparseMatrix identity(K.rows(), K.cols());
    identity.setIdentity();
    // The shift lets a singular K through: [[1, -1], [-1, 1]] has second pivot 0 unshifted, but
    // about 2t with t added to the diagonal. Only the lower triangle is factorised, so symmetry
    // must be settled before.
    const SparseMatrix shifted = K + t * identity;
    Eigen::SimplicialLDLT<SparseMatrix, Eigen::Lower, Eigen::AMDOrdering<int>> ldlt(shifted);
    if (ldlt.info() != Eigen::Success || ldlt.vectorD().minCoeff() < -t) {
        throw std::invalid_argument(name +
                                    ": Tikhonov matrix is not positive semi-definite within "
                                    "tolerance (LDLT pivot below the -tol bound).");
    }
}

// The last K this thread accepted, with the tolerance it passed: a selection
// hands one K to the solver of every experiment, and the factorisation would
// otherwise be repeated for each. Only an exact copy (structure and bits of
// every value, compressed) at the same tolerance counts as already checked.
struct AcceptedK {
    bool any = false;
    SparseMatrix K;
    double tol = 0.0;

    bool holds(const SparseMatrix& candidate, double candidate_tol) const {
        // Compressed storage has no gaps, so the arrays can be compared directly; equal shapes and
        // counts are checked first to keep the comparisons below within both matrices.
        if (!any || tol != candidate_tol || !candidate.isCompressed() || candidate.rows() != K.rows() ||
            candidate.cols() != K.cols() || candidate.nonZeros() != K.nonZeros())
            return false;
        const auto nnz = static_cast<std::size_t>(K.nonZeros());
        const auto outer = static_cast<std::size_t>(K.outerSize()) + 1;
        // memcmp compares bits, so 0.0 and -0.0 differ, which costs a repeated check and nothing
        // more.
        return std::equal(K.outerIndexPtr(), K.outerIndexPtr() + outer, candidate.outerIndexPtr()) &&
               std::equal(K.innerIndexPtr(), K.innerIndexPtr() + nnz, candidate.innerIndexPtr()) &&
               (nnz == 0 || std::memcmp(K.valuePtr(), candidate.valuePtr(), nnz * sizeof(double)) == 0);
    }
};

// Largest K a thread keeps: the copy outlives the selection in every worker
// thread, so a large K is checked again each time instead of being held.
constexpr std::size_t kKeptBytes = std::size_t{4} << 20;

// One value and one row index per entry, plus one offset per column and a final one. With 8-byte
// doubles and 4-byte indices, a full 500 x 500 K takes 3,002,004 bytes and is kept; a full 1000 x
// 1000 one is not.
std::size_t storageBytes(const SparseMatrix& K) {
    return static_cast<std::size_t>(K.nonZeros()) * (sizeof(double) + sizeof(SparseMatrix::StorageIndex)) +
           (static_cast<std::size_t>(K.outerSize()) + 1) * sizeof(SparseMatrix::StorageIndex);
}

AcceptedK& lastAccepted() {
    thread_local AcceptedK accepted;
    return accepted;
}

}  // namespace

void requireTikhonovShape(const SparseMatrix& K, Eigen::Index p, const std::string& name) {
    if (K.rows() == p && K.cols() == p) return;
    throw std::invalid_argument(name + ": K must be p x p, with p = " + std::to_string(p) + " the columns of X. Got: " +
                                std::to_string(K.rows()) + " x " + std::to_string(K.cols()) + ".");
}

void validateTikhonovK(const SparseMatrix& K, const std::string& name, double tol) {
    if (K.rows() != K.cols()) {
        throw std::invalid_argument(name + ": Tikhonov matrix must be square; got " +
                                    std::to_string(K.rows()) + "x" + std::to_string(K.cols()) +
                                    ".");
    }
    AcceptedK& accepted = lastAccepted();
    if (accepted.holds(K, tol)) return;
    const double scale = std::max(1.0, largestFiniteEntry(K, name));
    // With tol 1e-10, a largest entry of 50 gives t = 5e-9, while 0.01 still gives 1e-10.
    const double t = tol * scale;
    requireSymmetric(K, name, t);
    requirePositiveSemiDefinite(K, name, t);
    // Cleared first, so that a copy that fails half-way vouches for nothing.
    accepted.any = false;
    if (storageBytes(K) > kKeptBytes) {
        // An oversized K also empties the record, so a smaller one held before is checked again
        // next time.
        accepted.K = SparseMatrix();
        return;
    }
    accepted.K = K;
    accepted.K.makeCompressed();
    accepted.tol = tol;
    accepted.any = true;
}

double largestDataCurvature(const Eigen::Ref<const Eigen::MatrixXd, 0, Eigen::OuterStride<>>& X,
                            CurvatureScale scale) {
    switch (scale) {
        case CurvatureScale::UnitNorm: return 1.0;
        // A centred column of unit sample variance has squared norm n - 1: 101 rows give 100.
        case CurvatureScale::UnitVariance: return static_cast<double>(X.rows() - 1);
        case CurvatureScale::AsGiven: break;
    }
    return X.colwise().squaredNorm().maxCoeff();
}

void requireResolvablePenalty(double lambda_2, double penalty, double curvature, const std::string& who,
                              const std::string& key) {
    // Written as negations so that NaN returns here too; past this line the division by penalty is
    // defined.
    if (!(lambda_2 > 0.0) || !(penalty > 0.0)) return;
    // Curvature 1 and penalty 2 give 2^52 / 2 = 2^51, about 2.25e15.
    const double limit = curvature / std::numeric_limits<double>::epsilon() / penalty;
    if (!(lambda_2 > limit)) return;
    utils::refuseSetting(who, key,
                         "must be at most " + utils::numberText(limit) + " for this penalty and X: beyond it, " + key +
                             " times the penalty's largest diagonal entry (" + utils::numberText(penalty) +
                             ") exceeds 1/epsilon times the largest curvature of the data on the solvers' scale, "
                             "which then no longer changes the fit in rounding. Got: " +
                             utils::numberText(lambda_2) + ".");
}

}  // namespace zelk::tsolvers::ad::solver_utils::tikhonov
