// The quadratic penalty hooks of TCDLASSO_Solver for no penalty, diagonal
// ridge weights and a sparse Tikhonov matrix on the real columns (the dummies
// get lambda2 * kappa on the diagonal). Q is never formed: every hook reads
// the diagonal or one column of K.
#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "solvers/cd/sparse_entry.h"
#include "solvers/cd/tcdlasso_solver.h"

namespace zelk::tsolvers::ad::linear_model::cd_based {

namespace {

Eigen::Index at(std::size_t j) { return static_cast<Eigen::Index>(j); }

bool isGroupKind(CdPenaltyKind kind) {
    return kind == CdPenaltyKind::GROUP || kind == CdPenaltyKind::GROUP_CENTERING;
}

// Marked noreturn because penaltyPair must return a double and its default branch ends here; a
// refusal that could return would leave that function without a value.
[[noreturn]] void refuseKind(const std::string& label, const char* hook, CdPenaltyKind kind) {
    if (isGroupKind(kind)) {
        throw std::logic_error(label + "::" + hook +
                               ": GROUP/GROUP_CENTERING kinds require a specialized descendant "
                               "override.");
    }
    throw std::logic_error(label + "::" + hook + ": unknown penalty kind " +
                           std::to_string(static_cast<std::int32_t>(kind)) + ".");
}

}  // namespace

// Fills penalty_diag_ with the diagonal of Q, the p_ real columns first and the d_ dummies after
// them. The other hooks read this vector instead of recomputing it, so it has to be set before
// they run and again after lambda2_, the weights or K change. With lambda2_ = 0.5, weights (2, 4),
// one dummy and kappa_dummy_ = 3 it becomes (1, 2, 1.5).
void TCDLASSO_Solver::configurePenaltyDiag() {
    penalty_diag_ = Eigen::VectorXd::Zero(at(p_ + d_));
    if (penalty_kind_ == CdPenaltyKind::NONE || lambda2_ <= 0.0) return;
    switch (penalty_kind_) {
        case CdPenaltyKind::RIDGE_WEIGHTS:
            if (ridge_weights_.size() != at(p_)) {
                throw std::invalid_argument(solverTypeToString() +
                                            "::configurePenaltyDiag: diagonal weights size (" +
                                            std::to_string(ridge_weights_.size()) +
                                            ") does not match p (" + std::to_string(p_) + ")");
            }
            penalty_diag_.head(at(p_)) = lambda2_ * ridge_weights_;
            break;
        case CdPenaltyKind::TIKHONOV_MATRIX:
            if (tikhonov_K_.rows() != at(p_) || tikhonov_K_.cols() != at(p_)) {
                throw std::invalid_argument(
                    solverTypeToString() + "::configurePenaltyDiag: Tikhonov matrix is " +
                    std::to_string(tikhonov_K_.rows()) + "x" + std::to_string(tikhonov_K_.cols()) +
                    ", expected " + std::to_string(p_) + "x" + std::to_string(p_));
            }
            for (Eigen::Index j = 0; j < at(p_); ++j) {
                penalty_diag_[j] = lambda2_ * sparseEntry(tikhonov_K_, j, j);
            }
            break;
        default: refuseKind(solverTypeToString(), "configurePenaltyDiag", penalty_kind_);
    }
    // Reached by the two served kinds only, since the default branch throws; with no penalty the
    // dummies keep the zeros set at the top.
    penalty_diag_.tail(at(d_)).setConstant(lambda2_ * kappa_dummy_);
}

// Keeps penalty_grad_ equal to Q times the coefficients when coefficient j moves by delta, by
// adding delta times column j of Q. Each change has to be reported once, or penaltyGradient
// returns a stale sum.
void TCDLASSO_Solver::penaltyRankUpdate(std::size_t j, double delta) {
    switch (penalty_kind_) {
        case CdPenaltyKind::NONE: return;
        case CdPenaltyKind::RIDGE_WEIGHTS:
            penalty_grad_[at(j)] += delta * penalty_diag_[at(j)];
            return;
        case CdPenaltyKind::TIKHONOV_MATRIX:
            // K covers the real columns only, so a dummy must be caught before the iterator below
            // would look for a column K does not have.
            if (j >= p_) {
                penalty_grad_[at(j)] += delta * penalty_diag_[at(j)];
                return;
            }
            for (SparseMatrix::InnerIterator it(tikhonov_K_, at(j)); it; ++it) {
                penalty_grad_[it.row()] += delta * lambda2_ * it.value();
            }
            return;
        default: refuseKind(solverTypeToString(), "penaltyRankUpdate", penalty_kind_);
    }
}

double TCDLASSO_Solver::penaltyGradient(std::size_t j) const { return penalty_grad_[at(j)]; }

// One entry Q_ij, for any two columns. A dummy pairs with nothing but itself, so a real column and
// a dummy give 0 under either kind.
double TCDLASSO_Solver::penaltyPair(std::size_t i, std::size_t j) const {
    if (penalty_kind_ == CdPenaltyKind::NONE || lambda2_ <= 0.0) return 0.0;
    switch (penalty_kind_) {
        case CdPenaltyKind::RIDGE_WEIGHTS: return i == j ? penalty_diag_[at(i)] : 0.0;
        case CdPenaltyKind::TIKHONOV_MATRIX:
            if (i < p_ && j < p_) return lambda2_ * sparseEntry(tikhonov_K_, at(i), at(j));
            return i == j ? penalty_diag_[at(i)] : 0.0;
        default: refuseKind(solverTypeToString(), "penaltyPair", penalty_kind_);
    }
}

namespace {

// penaltyBlock and penaltyEntries each hand over to the other on this one test: the block of a
// sparse kind is built from its entries, the entries of another kind from its block. Both must
// keep using the same test, or the two would call each other without end.
bool sparseKind(CdPenaltyKind kind) {
    return kind == CdPenaltyKind::RIDGE_WEIGHTS || kind == CdPenaltyKind::TIKHONOV_MATRIX;
}

}  // namespace

// Adds Q_SS to what H already holds, with rows and columns numbered by place in S. With lower set,
// only entries with a >= b are touched, which is enough for a Cholesky factor that reads the lower
// triangle.
void TCDLASSO_Solver::penaltyBlock(const std::vector<std::size_t>& S, Eigen::MatrixXd& H, bool lower) const {
    if (penalty_kind_ == CdPenaltyKind::NONE || lambda2_ <= 0.0) return;
    const Eigen::Index k = at(S.size());
    if (sparseKind(penalty_kind_)) {
        penaltyEntries(S, lower, [&H](Eigen::Index a, Eigen::Index b, double value) { H(a, b) += value; });
        return;
    }
    // A kind the class cannot serve throws from penaltyPair: the first
    // column runs on the calling thread, so that throw never meets the
    // region.
    if (k == 0) return;
    for (Eigen::Index a = 0; a < k; ++a) H(a, 0) += penaltyPair(S[at(a)], S[0]);
    // The team is sized by the number of entries to fill: for k = 1000 that is a million, or about
    // half a million with lower set.
    const int threads = teamFor((lower ? 0.5 : 1.0) * static_cast<double>(k) * static_cast<double>(k));
    utils::openmp::parallel_for(threads, k - 1, [&](Eigen::Index i) {
        // Column 0 is done already, hence the shift by one. Each iteration writes only its own
        // column b of H, so the threads need no lock.
        const Eigen::Index b = i + 1;
        for (Eigen::Index a = lower ? b : 0; a < k; ++a) H(a, b) += penaltyPair(S[at(a)], S[at(b)]);
    });
}

// Hands the entries of Q_SS to add as (row place, column place, value), without a dense block for
// the sparse kinds.
void TCDLASSO_Solver::penaltyEntries(const std::vector<std::size_t>& S, bool lower,
                                     const PenaltyEntrySink& add) const {
    if (penalty_kind_ == CdPenaltyKind::NONE || lambda2_ <= 0.0) return;
    const Eigen::Index k = at(S.size());
    if (!sparseKind(penalty_kind_)) {
        Eigen::MatrixXd Q = Eigen::MatrixXd::Zero(k, k);
        penaltyBlock(S, Q, lower);
        for (Eigen::Index b = 0; b < k; ++b) {
            for (Eigen::Index a = lower ? b : 0; a < k; ++a) {
                if (Q(a, b) != 0.0) add(a, b, Q(a, b));
            }
        }
        return;
    }
    // Of each real column, its place in S; K's column of S_b names the
    // places that pair with it.
    std::vector<Eigen::Index> place;
    if (penalty_kind_ == CdPenaltyKind::TIKHONOV_MATRIX) {
        place.assign(p_, -1);
        for (Eigen::Index a = 0; a < k; ++a) {
            if (S[at(a)] < p_) place[S[at(a)]] = a;
        }
    }
    for (Eigen::Index b = 0; b < k; ++b) {
        const std::size_t j = S[at(b)];
        if (penalty_kind_ == CdPenaltyKind::RIDGE_WEIGHTS || j >= p_) {
            // A diagonal entry belongs to the lower triangle too, so lower needs no test here.
            add(b, b, penalty_diag_[at(j)]);
            continue;
        }
        for (SparseMatrix::InnerIterator it(tikhonov_K_, at(j)); it; ++it) {
            const Eigen::Index a = place[static_cast<std::size_t>(it.row())];
            // Places, not column numbers, decide what is lower. With S = (5, 2), column 5 has
            // place 0 and its row 2 has place 1, so K(2, 5) goes to (1, 0); the mirrored entry, at
            // (0, 1), is dropped when lower is set.
            if (a >= 0 && (!lower || a >= b)) add(a, b, lambda2_ * it.value());
        }
    }
}

// Computes Q times the vector that holds v on S and 0 elsewhere. v is indexed by place in S, but
// out by column over all p_ + d_, since K also reaches columns outside S. out is cleared before v
// is read, so the two must be different vectors.
void TCDLASSO_Solver::penaltyMatVec(const std::vector<std::size_t>& S, const Eigen::VectorXd& v,
                                    Eigen::VectorXd& out) const {
    out = Eigen::VectorXd::Zero(at(p_ + d_));
    if (penalty_kind_ == CdPenaltyKind::NONE || lambda2_ <= 0.0) return;
    switch (penalty_kind_) {
        case CdPenaltyKind::RIDGE_WEIGHTS:
            for (std::size_t k = 0; k < S.size(); ++k) {
                out[at(S[k])] += penalty_diag_[at(S[k])] * v[at(k)];
            }
            return;
        case CdPenaltyKind::TIKHONOV_MATRIX:
            for (std::size_t k = 0; k < S.size(); ++k) {
                if (S[k] >= p_) {
                    out[at(S[k])] += v[at(k)] * penalty_diag_[at(S[k])];
                    continue;
                }
                const double scaled = lambda2_ * v[at(k)];
                for (SparseMatrix::InnerIterator it(tikhonov_K_, at(S[k])); it; ++it) {
                    out[it.row()] += it.value() * scaled;
                }
            }
            return;
        default: refuseKind(solverTypeToString(), "penaltyMatVec", penalty_kind_);
    }
}

// Here out is indexed by place in S, like v, and is added to: the full-length product is gathered
// back onto the support, which gives Q_SS v.
void TCDLASSO_Solver::addPenaltyOnSupport(const std::vector<std::size_t>& S, const Eigen::VectorXd& v,
                                          Eigen::VectorXd& out) const {
    Eigen::VectorXd penalty;
    penaltyMatVec(S, v, penalty);
    for (std::size_t a = 0; a < S.size(); ++a) out[at(a)] += penalty[at(S[a])];
}

// The state that belongs to all coefficients at 0, from which penaltyRankUpdate then builds up.
void TCDLASSO_Solver::zeroPenaltyState() { penalty_grad_ = Eigen::VectorXd::Zero(at(p_ + d_)); }

void TCDLASSO_Solver::penaltyRoundings(double penalty_reach, Eigen::VectorXd& out) const {
    // |Q_jk| <= sqrt(Q_jj Q_kk) for a positive semi-definite Q.
    out.resize(at(p_ + d_));
    for (std::size_t j = 0; j < p_ + d_; ++j) {
        // The bound splits into a factor of row j and one shared by all rows, so one square root
        // per column does. The clamp keeps a slightly negative diagonal from turning into NaN.
        const double row_reach = std::sqrt(std::max(penalty_diag_[at(j)], 0.0)) * penalty_reach;
        out[at(j)] = roundingAllowance(j, 0.0, row_reach);
    }
}

// A lower bound on the curvature the penalty adds. For a diagonal Q it is the smallest entry among
// the columns not excluded: (1, 0.5, 3) with the second excluded gives 1. Other kinds report 0, as
// does a problem with every column excluded.
double TCDLASSO_Solver::strongConvexityMu() const {
    if (penalty_kind_ != CdPenaltyKind::RIDGE_WEIGHTS || !(lambda2_ > 0.0)) return 0.0;
    bool any = false;
    double mu = 0.0;
    for (std::size_t j = 0; j < excluded_.size(); ++j) {
        if (excluded_[j] != 0) continue;
        // The first admitted column sets mu outright; a minimum taken against the initial 0 would
        // stay at 0.
        mu = any ? std::min(mu, penalty_diag_[at(j)]) : penalty_diag_[at(j)];
        any = true;
    }
    return std::max(mu, 0.0);
}

}  // namespace zelk::tsolvers::ad::linear_model::cd_based
