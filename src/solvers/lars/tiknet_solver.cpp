/*
 * Adds a quadratic penalty with a sparse p x p matrix K to the LARS path, acting on folded
 * coefficients: b holds, per predictor, the sum over the columns that fold onto it. Two pairs of
 * vectors carry the penalty, b with K b, and the folded direction with its product by K.
 * prepareDirection fills the direction pair, directionPenalty reads it, and advancePenalty moves
 * the first pair along it, so they must run in that order in each step. recomputePenalty rebuilds
 * b and K b from the running coefficients. K, b and K b are saved; the direction pair is not.
 */
#include "solvers/lars/tiknet_solver.h"

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "solvers/base/memory_bytes.h"
#include "solvers/base/tikhonov_validation.h"

namespace zelk::tsolvers::ad::linear_model::lars_based {

namespace {

const char* const kOwner = "TIKNET_Solver";

// The construction checks, in their order, before X and D are touched.
const SolverOptions& checkedInputs(const TSolver_Base::MatrixMap& X, const TSolver_Base::MatrixMap& D,
                                   const Eigen::SparseMatrix<double>& K,
                                   const SolverOptions& options) {
    PenalisedLarsNet::checkLambda2(options.lambda2, "TIKNET_Solver");
    // The shape is settled before the later checks, which rely on K matching the predictors.
    solver_utils::tikhonov::requireTikhonovShape(K, X.cols(), kOwner);
    PenalisedLarsNet::checkDummyLayers(X.cols(), D.cols(), options.lambda2, kOwner,
                                       "each dummy k is folded onto predictor k mod p");
    // loadK repeats this check with the same tolerance. Keep the two equal, or a matrix accepted
    // here could be saved and then refused on loading.
    solver_utils::tikhonov::validateTikhonovK(K, kOwner, 1e-10);
    return options;
}

// The number of columns of K that store at least one entry.
std::size_t storedColumns(const Eigen::SparseMatrix<double>& K) {
    std::size_t m = 0;
    for (Eigen::Index k = 0; k < K.outerSize(); ++k) {
        // A fresh iterator tests true exactly when the column stores something, so no walk is
        // needed. Explicitly stored zeros count as well.
        if (Eigen::SparseMatrix<double>::InnerIterator(K, k)) ++m;
    }
    return m;
}

}  // namespace

// checkedInputs sits in the argument of the base constructor, so its checks run before the base
// does any work. It returns the same options by reference.
TIKNET_Solver::TIKNET_Solver(MatrixMap& X, MatrixMap& D, VectorMap& y,
                             const Eigen::SparseMatrix<double>& K, const SolverOptions& options)
    : PenalisedLarsNet(X, D, y, checkedInputs(X, D, K, options), SolverTypeLarsBased::TIKNET),
      tikhonov_K_(K) {
    tikhonov_K_.makeCompressed();
    const auto p = static_cast<Eigen::Index>(p_);
    // The path starts from zero coefficients, for which K b is zero too, so no product is needed
    // to make the pair consistent.
    folded_beta_ = Eigen::VectorXd::Zero(p);
    K_folded_beta_ = folded_beta_;
    folded_dir_ = folded_beta_;
    K_folded_dir_ = folded_beta_;
    // Columns without entries add nothing to the rank of K, so this count is at least that rank.
    // Entries in columns 0 and 2 alone give 2, whatever p is.
    setActiveBound(storedColumns(tikhonov_K_));
}

TIKNET_Solver::TIKNET_Solver() : PenalisedLarsNet(SolverTypeLarsBased::TIKNET) {}

TIKNET_Solver::~TIKNET_Solver() = default;

// Columns that fold onto the same predictor share one entry of K b and so get the same value.
double TIKNET_Solver::correlationPenalty(std::size_t j) const {
    return lambda2_ * K_folded_beta_[static_cast<Eigen::Index>(fold(j))];
}

// Holds for the direction last given to prepareDirection.
double TIKNET_Solver::directionPenalty(std::size_t j) const {
    return lambda2_ * K_folded_dir_[static_cast<Eigen::Index>(fold(j))];
}

// Returns lambda2 times the entries of K between column j and each active column, in active-set
// order, then j's own diagonal entry. With p = 3, active columns 0 and 4 and j = 5, the folds are
// 0, 1 and 2, and the result is lambda2 (K[0,2], K[1,2], K[2,2]).
Eigen::VectorXd TIKNET_Solver::gramPenalty(std::size_t j) {
    // Allocated at first use, which also serves a loaded solver. Between calls the vector is all
    // zero.
    if (k_column_scratch_.size() != static_cast<Eigen::Index>(p_)) {
        k_column_scratch_ = Eigen::VectorXd::Zero(static_cast<Eigen::Index>(p_));
    }
    const auto column = static_cast<Eigen::Index>(fold(j));
    // Spreading the sparse column into a dense vector makes each lookup below direct, with no
    // search through K, and gives 0 for entries K does not store.
    for (Eigen::SparseMatrix<double>::InnerIterator it(tikhonov_K_, column); it; ++it) {
        k_column_scratch_[it.row()] = it.value();
    }
    const auto k = static_cast<Eigen::Index>(active_set_.size());
    Eigen::VectorXd penalty(k + 1);
    for (Eigen::Index i = 0; i < k; ++i) {
        penalty[i] = lambda2_ *
                     k_column_scratch_[static_cast<Eigen::Index>(fold(active_set_[static_cast<std::size_t>(i)]))];
    }
    penalty[k] = lambda2_ * k_column_scratch_[column];
    // Clears just the entries set above, at the cost of one sparse column instead of p. A leftover
    // value would show up as a false entry of K in the next call.
    for (Eigen::SparseMatrix<double>::InnerIterator it(tikhonov_K_, column); it; ++it) {
        k_column_scratch_[it.row()] = 0.0;
    }
    return penalty;
}

void TIKNET_Solver::prepareDirection(const ConstVectorRef& w) {
    folded_dir_.setZero();
    K_folded_dir_.setZero();
    for (std::size_t i = 0; i < active_set_.size(); ++i) {
        // w[i] belongs to active_set_[i]. The sum matters when a predictor and its dummy are both
        // active: 0.5 and −0.2 give 0.3 in their shared coordinate.
        folded_dir_[static_cast<Eigen::Index>(fold(active_set_[i]))] += w[static_cast<Eigen::Index>(i)];
    }
    // Only the folded coordinates the direction touches contribute.
    for (Eigen::Index k = 0; k < folded_dir_.size(); ++k) {
        // Also skips coordinates whose contributions cancel exactly; their column of K would be
        // multiplied by zero.
        if (folded_dir_[k] == 0.0) continue;
        for (Eigen::SparseMatrix<double>::InnerIterator it(tikhonov_K_, k); it; ++it) {
            K_folded_dir_[it.row()] += folded_dir_[k] * it.value();
        }
    }
}

void TIKNET_Solver::advancePenalty(double gamma) {
    // K(b + gamma d) = K b + gamma K d, so the same step on both vectors keeps the pair consistent
    // without another product by K. Changing one vector alone would break that.
    folded_beta_ += gamma * folded_dir_;
    K_folded_beta_ += gamma * K_folded_dir_;
}

// Removes the rounding that repeated advancePenalty steps gather, by starting again from the
// running coefficients and taking one full product.
void TIKNET_Solver::recomputePenalty() {
    folded_beta_.setZero();
    for (std::size_t i = 0; i < running_beta_idx_.size(); ++i) {
        folded_beta_[static_cast<Eigen::Index>(fold(running_beta_idx_[i]))] += running_beta_val_[i];
    }
    K_folded_beta_ = tikhonov_K_ * folded_beta_;
}

std::size_t TIKNET_Solver::memoryBytes() const {
    using namespace solver_utils::memory_bytes;
    std::size_t bytes = KAVRA_Solver::memoryBytes();
    const auto columns = static_cast<std::size_t>(tikhonov_K_.cols());
    // The column starts take one entry more than there are columns; an uncompressed matrix also
    // keeps a count per column.
    bytes = saturatingAdd(bytes, heapProduct(columns + 1, 1, sizeof(std::int32_t)));
    if (!tikhonov_K_.isCompressed()) {
        bytes = saturatingAdd(bytes, heapProduct(columns, 1, sizeof(std::int32_t)));
    }
    // Counts allocated slots, not just stored entries; each slot holds a value and a row index.
    bytes = saturatingAdd(bytes, heapProduct(static_cast<std::size_t>(tikhonov_K_.data().allocatedSize()),
                                             1, sizeof(double) + sizeof(std::int32_t)));
    for (const Eigen::VectorXd* v :
         {&folded_beta_, &K_folded_beta_, &folded_dir_, &K_folded_dir_, &k_column_scratch_}) {
        bytes = saturatingAdd(bytes, sizeBytes(*v));
    }
    return bytes;
}

void TIKNET_Solver::save(const std::string& path) const { saveImpl(*this, path); }

TIKNET_Solver TIKNET_Solver::load(const std::string& path, MatrixMap& X, MatrixMap& D) {
    return loadImpl<TIKNET_Solver>(path, X, D);
}

template <class Archive>
void TIKNET_Solver::serialize(Archive& archive) {
    // The base section goes first because loading the rest checks sizes against p_.
    archive(cereal::base_class<PenalisedLarsNet>(this));
    if constexpr (Archive::is_loading::value) {
        loadK(archive);
    } else {
        std::vector<std::int32_t> rows, cols;
        std::vector<double> values;
        // Entries are written as triplets in column order. The order, rows, columns and values
        // must stay in the sequence loadK reads.
        for (Eigen::Index k = 0; k < tikhonov_K_.outerSize(); ++k) {
            for (Eigen::SparseMatrix<double>::InnerIterator it(tikhonov_K_, k); it; ++it) {
                rows.push_back(static_cast<std::int32_t>(it.row()));
                cols.push_back(static_cast<std::int32_t>(it.col()));
                values.push_back(it.value());
            }
        }
        archive(static_cast<std::uint64_t>(tikhonov_K_.rows()), rows, cols, values);
    }
    archive(folded_beta_, K_folded_beta_);
    if constexpr (Archive::is_loading::value) {
        const auto p = static_cast<Eigen::Index>(p_);
        solver_archive::requireSavedState(folded_beta_.size() == p && K_folded_beta_.size() == p,
                                          solverTypeToString(),
                                          "the folded vectors do not have p entries");
        // The direction vectors only need their size here, since prepareDirection overwrites them.
        folded_dir_ = Eigen::VectorXd::Zero(p);
        K_folded_dir_ = folded_dir_;
        solver_archive::requireSavedState(max_active_ <= p_ + d_, solverTypeToString(),
                          "the active-set bound exceeds p + d");
    }
}

template <class Archive>
void TIKNET_Solver::loadK(Archive& archive) {
    using solver_archive::requireSavedState;
    const std::string label = solverTypeToString();
    std::uint64_t order = 0;
    archive(order);
    // Checked before anything of that size is built.
    requireSavedState(order == p_, label, "the Tikhonov matrix's order is not p");
    std::vector<std::int32_t> rows, cols;
    std::vector<double> values;
    using solver_archive::counted;
    archive(counted(rows, "the Tikhonov matrix rows"), counted(cols, "the Tikhonov matrix columns"),
            counted(values, "the Tikhonov matrix values"));
    // The loop below indexes all three lists by the length of the first.
    requireSavedState(rows.size() == cols.size() && rows.size() == values.size(), label,
                      "the Tikhonov matrix's triplet lists differ in length");
    std::vector<Eigen::Triplet<double>> triplets;
    triplets.reserve(rows.size());
    for (std::size_t e = 0; e < rows.size(); ++e) {
        // The signs are tested before the casts, and the whole test before setFromTriplets, which
        // needs indices inside the matrix.
        requireSavedState(rows[e] >= 0 && cols[e] >= 0 && static_cast<std::uint64_t>(rows[e]) < order &&
                              static_cast<std::uint64_t>(cols[e]) < order,
                          label, "a Tikhonov matrix index is outside 0 ... p - 1");
        triplets.emplace_back(rows[e], cols[e], values[e]);
    }
    const auto n = static_cast<Eigen::Index>(order);
    tikhonov_K_ = Eigen::SparseMatrix<double>(n, n);
    // Triplets that name the same position are summed, so the validation below judges the summed
    // matrix.
    tikhonov_K_.setFromTriplets(triplets.begin(), triplets.end());
    tikhonov_K_.makeCompressed();
    // A matrix that fails validation is reported as a bad saved state, not as a bad argument of
    // the caller.
    try {
        solver_utils::tikhonov::validateTikhonovK(tikhonov_K_, kOwner, 1e-10);
    } catch (const std::invalid_argument& e) {
        solver_archive::failSavedState(label, e.what());
    }
}

// The bodies of serialize and loadK live in this source file, so both archive types must be
// instantiated here.
template void TIKNET_Solver::serialize(cereal::PortableBinaryOutputArchive&);
template void TIKNET_Solver::serialize(cereal::PortableBinaryInputArchive&);

}  // namespace zelk::tsolvers::ad::linear_model::lars_based
