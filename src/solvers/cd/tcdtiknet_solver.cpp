/*
 * Supplies the penalty terms of a coordinate-descent net whose quadratic penalty is a sparse
 * matrix K. The constructor checks K, the strengths and the dummy count before the base class is
 * built, and only then takes K over. Without folding the penalty hooks hand over to the lasso's;
 * with folding they map a coordinate to its real column and share one vector, folded_grad_.
 * ensureCdState rebuilds that vector, penaltyRankUpdate moves it with a coefficient change and
 * penaltyGradient reads it, so a change that is not reported leaves later gradients stale.
 */
#include "solvers/cd/tcdtiknet_solver.h"

#include <stdexcept>
#include <utility>
#include <vector>

#include "solvers/base/dummy_layers.h"
#include "solvers/base/memory_bytes.h"
#include "solvers/base/tikhonov_validation.h"
#include "solvers/cd/sparse_entry.h"

namespace zelk::tsolvers::ad::linear_model::cd_based {

namespace {

const char* const kOwner = "TCDTIKNET_Solver";

Eigen::Index at(std::size_t j) { return static_cast<Eigen::Index>(j); }

// The scale the solver works on X at under its options.
solver_utils::tikhonov::CurvatureScale solverScale(const SolverOptions& options) {
    using solver_utils::tikhonov::CurvatureScale;
    // scaling_mode counts only when normalize is on; a ZSCORE setting without it still means the
    // data as given.
    if (!options.normalize) return CurvatureScale::AsGiven;
    return options.scaling_mode == solver_utils::preprocessing::ScalingMode::ZSCORE ? CurvatureScale::UnitVariance
                                                                                      : CurvatureScale::UnitNorm;
}

// The checks that must pass before X and D are claimed.
const SolverOptions& checkedInputs(const TSolver_Base::MatrixMap& X,
                                   const TSolver_Base::MatrixMap& D,
                                   const TCDLASSO_Solver::SparseMatrix& K,
                                   const SolverOptions& options) {
    requirePenaltyStrength(kOwner, "lambda2", options.lambda2);
    requirePenaltyStrength(kOwner, "kappa_dummy", options.kappa_dummy);
    const Eigen::Index p = X.cols();
    // The shape comes first because the later checks read K as a square matrix of order p.
    solver_utils::tikhonov::requireTikhonovShape(K, p, kOwner);
    if (options.fold_dummies) {
        solver_utils::requireDummyLayers(static_cast<std::size_t>(p), static_cast<std::size_t>(D.cols()), kOwner,
                                         "fold_dummies folds each dummy k onto predictor k mod p");
    }
    // validateOwnSection applies the same tolerance on loading, so keep the two equal: a K
    // accepted here must not be refused when it is read back.
    solver_utils::tikhonov::validateTikhonovK(K, kOwner, 1e-10);
    // A strength beyond rounding leaves the sweeps crawling along the null
    // space of a singular K until their budget runs out, at every level.
    if (p > 0 && options.lambda2 > 0.0) {
        namespace tikhonov = solver_utils::tikhonov;
        // maxCoeff needs at least one entry, hence the p > 0 condition around this call.
        tikhonov::requireResolvablePenalty(options.lambda2, K.diagonal().cwiseAbs().maxCoeff(),
                                           tikhonov::largestDataCurvature(X, solverScale(options)), kOwner, "lambda2");
    }
    return options;
}

}  // namespace

// checkedInputs runs while the base's arguments are evaluated, so a refusal is thrown before any
// base constructor has started. It only reads K, which is still whole when the body moves it into
// tikhonov_K_.
TCDTIKNET_Solver::TCDTIKNET_Solver(MatrixMap& X, MatrixMap& D, VectorMap& y, SparseMatrix&& K,
                                   const SolverOptions& options)
    : TCDENET_Solver(X, D, y, checkedInputs(X, D, K, options), SolverTypeCdBased::TCDTIKNET) {
    folded_ = options.fold_dummies;
    penalty_kind_ = CdPenaltyKind::TIKHONOV_MATRIX;
    tikhonov_K_ = std::move(K);
    tikhonov_K_.makeCompressed();
}

TCDTIKNET_Solver::TCDTIKNET_Solver(MatrixMap& X, MatrixMap& D, VectorMap& y,
                                   const SparseMatrix& K, const SolverOptions& options)
    : TCDTIKNET_Solver(X, D, y, SparseMatrix(K), options) {}

TCDTIKNET_Solver::TCDTIKNET_Solver() : TCDENET_Solver(SolverTypeCdBased::TCDTIKNET) {}

TCDTIKNET_Solver::~TCDTIKNET_Solver() = default;

// Builds the lasso's state and then folded_grad_ = lambda2 K T from beta_cd_. When a cut step is
// resumed on a ready state, the vector is left as it stands.
void TCDTIKNET_Solver::ensureCdState() {
    // Both flags are read before the base call, so that the decision rests on the state as it was
    // on entry.
    const bool kept = cd_state_ready_ && resumes_cut_step_;
    TCDLASSO_Solver::ensureCdState();
    if (!folded_ || kept) return;
    // Not saved: rebuilt from the coefficients, one column of K per folded
    // coordinate that is not zero.
    Eigen::VectorXd T = Eigen::VectorXd::Zero(at(p_));
    // With p = 3 and d = 6, coordinates 1, 4 and 7 all fold onto 1, since (4 - 3) % 3 = (7 - 3) %
    // 3 = 1, and their coefficients add up in T[1].
    for (std::size_t j = 0; j < p_ + d_; ++j) {
        const double beta = beta_cd_[at(j)];
        if (beta != 0.0) T[at(fold(j))] += beta;  // a NaN counts
    }
    folded_grad_ = Eigen::VectorXd::Zero(at(p_));
    for (Eigen::Index k = 0; k < at(p_); ++k) {
        // Coefficients that cancel within a fold, such as 0.5 and -0.5, also end here: they leave
        // no penalty gradient.
        if (T[k] == 0.0) continue;
        const double scaled = lambda2_ * T[k];
        for (SparseMatrix::InnerIterator it(tikhonov_K_, k); it; ++it) {
            folded_grad_[it.row()] += it.value() * scaled;
        }
    }
}

void TCDTIKNET_Solver::configurePenaltyDiag() {
    if (!folded_) {
        TCDLASSO_Solver::configurePenaltyDiag();
        return;
    }
    // The curvature of 1/2 lambda2 T^T K T along beta_j is lambda2 K_kk with k = fold(j), as T_k
    // moves one for one with beta_j. With lambda2 = 0.5 and K_kk = 4, real column k and each dummy
    // over it get 2.
    penalty_diag_ = Eigen::VectorXd::Zero(at(p_ + d_));
    if (lambda2_ <= 0.0) return;
    for (std::size_t j = 0; j < p_ + d_; ++j) {
        const Eigen::Index k = at(fold(j));
        penalty_diag_[at(j)] = lambda2_ * sparseEntry(tikhonov_K_, k, k);
    }
}

// A change of delta in beta_j shifts T at fold(j) by delta, so lambda2 K T shifts by that multiple
// of one column of K. With delta = 0.5, lambda2 = 2 and an entry of -1, the gradient at that row
// falls by 1. Call it once per change, or folded_grad_ no longer matches the coefficients.
void TCDTIKNET_Solver::penaltyRankUpdate(std::size_t j, double delta) {
    if (!folded_) {
        TCDLASSO_Solver::penaltyRankUpdate(j, delta);
        return;
    }
    const double scaled = delta * lambda2_;
    for (SparseMatrix::InnerIterator it(tikhonov_K_, at(fold(j))); it; ++it) {
        folded_grad_[it.row()] += scaled * it.value();
    }
}

// A lookup, with no product formed: columns that fold together have the same penalty gradient.
double TCDTIKNET_Solver::penaltyGradient(std::size_t j) const {
    if (!folded_) return TCDLASSO_Solver::penaltyGradient(j);
    return folded_grad_[at(fold(j))];
}

// Two different columns over the same real column are coupled too: with p = 3, the pair 4 and 7
// gives lambda2 K_11, not zero.
double TCDTIKNET_Solver::penaltyPair(std::size_t i, std::size_t j) const {
    if (!folded_) return TCDLASSO_Solver::penaltyPair(i, j);
    if (lambda2_ <= 0.0) return 0.0;
    return lambda2_ * sparseEntry(tikhonov_K_, at(fold(i)), at(fold(j)));
}

void TCDTIKNET_Solver::penaltyEntries(const std::vector<std::size_t>& S, bool lower,
                                      const PenaltyEntrySink& add) const {
    if (!folded_) {
        TCDLASSO_Solver::penaltyEntries(S, lower, add);
        return;
    }
    if (lambda2_ <= 0.0) return;
    // The places of S folding onto each real column, chained: first[c] the
    // first, then next[] of each; K's column of fold(S_b) names the real
    // columns whose places pair with S_b.
    const auto k = static_cast<Eigen::Index>(S.size());
    // An entry of -1 ends a chain, and in first it also marks a real column that no place of S
    // folds onto.
    std::vector<Eigen::Index> first(p_, -1), next(S.size(), -1);
    // Running backwards puts each chain in ascending order. For p = 3 and S = {1, 4, 2}, first[1]
    // = 0, next[0] = 1 and next[1] = -1, while first[2] = 2.
    for (Eigen::Index a = k; a-- > 0;) {
        const std::size_t c = fold(S[static_cast<std::size_t>(a)]);
        next[static_cast<std::size_t>(a)] = first[c];
        first[c] = a;
    }
    for (Eigen::Index b = 0; b < k; ++b) {
        for (SparseMatrix::InnerIterator it(tikhonov_K_, at(fold(S[static_cast<std::size_t>(b)]))); it; ++it) {
            const double value = lambda2_ * it.value();
            for (Eigen::Index a = first[static_cast<std::size_t>(it.row())]; a >= 0;
                 a = next[static_cast<std::size_t>(a)]) {
                // a and b are places in S, not coordinates; lower keeps the diagonal and what lies
                // below it.
                if (!lower || a >= b) add(a, b, value);
            }
        }
    }
}

// Gives the penalty product for all p + d coordinates, replacing whatever out held; v is indexed
// by place in S.
void TCDTIKNET_Solver::penaltyMatVec(const std::vector<std::size_t>& S, const Eigen::VectorXd& v,
                                     Eigen::VectorXd& out) const {
    if (!folded_) {
        TCDLASSO_Solver::penaltyMatVec(S, v, out);
        return;
    }
    out = Eigen::VectorXd::Zero(at(p_ + d_));
    if (lambda2_ <= 0.0) return;
    const Eigen::VectorXd W = foldedProduct(S, v);
    for (std::size_t i = 0; i < p_ + d_; ++i) out[at(i)] = W[at(fold(i))];
}

// Adds the same product as penaltyMatVec, but only at the places of S, so out is indexed like v
// and keeps its earlier content as a summand.
void TCDTIKNET_Solver::addPenaltyOnSupport(const std::vector<std::size_t>& S, const Eigen::VectorXd& v,
                                           Eigen::VectorXd& out) const {
    if (!folded_) {
        TCDLASSO_Solver::addPenaltyOnSupport(S, v, out);
        return;
    }
    if (lambda2_ <= 0.0) {
        // The zeros penaltyMatVec would give are still added: a -0 entry
        // turns to +0, so that both routes leave the same bits.
        out.array() += 0.0;
        return;
    }
    const Eigen::VectorXd W = foldedProduct(S, v);
    for (std::size_t a = 0; a < S.size(); ++a) out[at(a)] += W[at(fold(S[a]))];
}

Eigen::VectorXd TCDTIKNET_Solver::foldedProduct(const std::vector<std::size_t>& S, const Eigen::VectorXd& v) const {
    Eigen::VectorXd folded_v = Eigen::VectorXd::Zero(at(p_));
    // Must accumulate, since several places of S can fold onto one real column; an assignment
    // would keep only the last.
    for (std::size_t k = 0; k < S.size(); ++k) folded_v[at(fold(S[k]))] += v[at(k)];
    return lambda2_ * (tikhonov_K_ * folded_v);
}

void TCDTIKNET_Solver::zeroPenaltyState() {
    TCDLASSO_Solver::zeroPenaltyState();
    if (folded_) folded_grad_ = Eigen::VectorXd::Zero(at(p_));
}

// folded_grad_ goes in last and restorePenaltyState takes it out first, before the base takes its
// own. It is kept without folding as well, so the two calls stay paired in either mode; change
// both together.
void TCDTIKNET_Solver::keepPenaltyState(KeptSums& kept) const {
    TCDENET_Solver::keepPenaltyState(kept);
    kept.keep(folded_grad_);
}

void TCDTIKNET_Solver::restorePenaltyState(KeptSums& kept) noexcept {
    folded_grad_ = std::move(kept.takeBack());
    TCDENET_Solver::restorePenaltyState(kept);
}

std::size_t TCDTIKNET_Solver::memoryBytes() const {
    using namespace solver_utils::memory_bytes;
    return saturatingAdd(TCDLASSO_Solver::memoryBytes(), sizeBytes(folded_grad_));
}

void TCDTIKNET_Solver::save(const std::string& path) const { saveImpl(*this, path); }

TCDTIKNET_Solver TCDTIKNET_Solver::load(const std::string& path, MatrixMap& X, MatrixMap& D) {
    return loadImpl<TCDTIKNET_Solver>(path, X, D);
}

// The base section comes before the flag in the file, and reading relies on that order. The check
// runs last because it needs p_, d_, K and the flag together.
template <class Archive>
void TCDTIKNET_Solver::serialize(Archive& archive) {
    archive(cereal::base_class<TCDENET_Solver>(this));
    archive(solver_archive::counted(folded_, "the folding flag"));
    if constexpr (Archive::is_loading::value) validateOwnSection();
}

void TCDTIKNET_Solver::validateOwnSection() const {
    using solver_archive::requireSavedState;
    const std::string label = solverTypeToString();
    requireSavedState(tikhonov_K_.rows() == at(p_) && tikhonov_K_.cols() == at(p_), label,
                      "the Tikhonov matrix is not p x p");
    try {
        // A refused K shows up as a failed saved state under the solver's label, not as the
        // std::invalid_argument a constructor caller would get.
        solver_utils::tikhonov::validateTikhonovK(tikhonov_K_, kOwner, 1e-10);
    } catch (const std::invalid_argument& e) {
        solver_archive::failSavedState(label, e.what());
    }
    // Only folding needs whole layers; an independent coupling takes any number of dummies.
    requireSavedState(!folded_ || solver_utils::layeredDummies(p_, d_), label,
                      "folded dummy coupling without layers of p dummies");
}

// The body of serialize is visible only here and the header declares these two instances extern,
// so another archive type needs its own line in both places.
template void TCDTIKNET_Solver::serialize(cereal::PortableBinaryOutputArchive&);
template void TCDTIKNET_Solver::serialize(cereal::PortableBinaryInputArchive&);

}  // namespace zelk::tsolvers::ad::linear_model::cd_based
