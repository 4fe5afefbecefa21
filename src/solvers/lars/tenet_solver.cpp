// Construction, coefficient queries, Cp, reconnection and persistence of
// TENET_Solver. The path step is in tenet_step.cpp.
#include "solvers/lars/tenet_solver.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "solvers/base/mallows_cp.h"

namespace zelk::tsolvers::ad::linear_model::lars_based {

// The comma expression runs validateLambda2 while the base's arguments are still being evaluated,
// so a bad lambda2 throws before the base constructor starts and before the square roots below are
// taken.
TENET_Solver::TENET_Solver(MatrixMap& X, MatrixMap& D, VectorMap& y, const SolverOptions& options)
    : KAVRA_Solver(X, D, y, (validateLambda2(options.lambda2), options), SolverTypeLarsBased::TENET),
      lambda2_(options.lambda2),
      sqrt_lambda2_(std::sqrt(options.lambda2)),
      aug_scale_(1.0 / std::sqrt(1.0 + options.lambda2)) {
    // Needs p_, d_, dropped_ and n_eff_ from the finished base. With p_ = 3, d_ = 3, n_eff_ = 4
    // and nothing dropped, the bound is 6 for a positive lambda2 and 4 for zero. The step budget
    // is a multiple of it (48 or 32 here) because columns can leave the active set and come back.
    max_active_ = activeLimit();
    max_steps_ = 8 * max_active_;
    const auto n = residual_.size();
    // conservativeResize keeps the data entries but leaves the new tail uninitialised, so the
    // zeros have to be written: they are the lower block of the response [y; 0].
    residual_.conservativeResize(n + static_cast<Eigen::Index>(p_ + d_));
    residual_.tail(static_cast<Eigen::Index>(p_ + d_)).setZero();
    // While the penalty block of the residual is zero, an augmented correlation is just m times
    // the plain one; lambda2 = 3 gives m = 0.5 and halves them.
    correlations_ *= aug_scale_;
}

TENET_Solver::TENET_Solver() : KAVRA_Solver(SolverTypeLarsBased::TENET) {}

TENET_Solver::~TENET_Solver() = default;

double TENET_Solver::validateLambda2(double lambda2) {
    requirePenaltyStrength("TENET_Solver", "lambda2", lambda2);
    return lambda2;
}

std::size_t TENET_Solver::activeLimit() const {
    const std::size_t columns = p_ + d_ - dropped_.size();
    return lambda2_ > 0.0 ? columns : std::min(columns, n_eff_);
}

Eigen::VectorXd TENET_Solver::getBeta(int step) const { return scaledBeta(step, aug_scale_); }

SparseBetaPath TENET_Solver::getBetaPathSparse() const { return makeScaledSparsePath(aug_scale_); }

std::vector<double> TENET_Solver::getCp() const {
    if (rss_path_.empty() || dof_path_.empty()) return {};
    const std::size_t N = n_eff_ + ((intercept_ || precentered_) ? 1 : 0);
    // Subtracting as doubles lets h go negative when p_ + d_ exceeds N; unsigned arithmetic would
    // wrap round to a huge value.
    const double h = static_cast<double>(N) - static_cast<double>(p_ + d_) - 1.0;
    const double rss_last = rss_path_.back();
    // An exact fit needs no noise variance: any positive one gives its Cp.
    if (solver_utils::mallows_cp::fitsExactly(rss_path_, dof_path_, N)) {
        return solver_utils::mallows_cp::cpOfSteps(rss_path_, dof_path_, N, 1.0);
    }
    // Steps that fail a check below keep this NaN, so the result still has one entry per recorded
    // RSS.
    std::vector<double> cp(rss_path_.size(), std::numeric_limits<double>::quiet_NaN());
    if (!std::isfinite(rss_last) || rss_last <= 0.0 || h <= 0.0) return cp;
    for (std::size_t k = 0; k < rss_path_.size() && k < dof_path_.size(); ++k) {
        const double rss = rss_path_[k];
        if (dof_path_[k] < N && std::isfinite(rss) && rss > 0.0) {
            double ratio = rss * h / rss_last;
            // An RSS near the largest double overflows times h, not its
            // ratio to the last one.
            if (!std::isfinite(ratio)) ratio = rss / rss_last * h;
            // With N = 20 and p_ + d_ = 5, h is 14; an RSS of 50 against a last one of 10 at 3
            // degrees of freedom gives 70 - 20 + 6 = 56.
            cp[k] = ratio - static_cast<double>(N) + 2.0 * static_cast<double>(dof_path_[k]);
        }
    }
    return cp;
}

void TENET_Solver::reconnect(MatrixMap& X, MatrixMap& D) {
    // Checked first: an X with other rows fails on the augmented residual,
    // before the views are replaced.
    if (residual_.size() != 0 &&
        static_cast<std::size_t>(residual_.size()) != p_ + d_ + static_cast<std::size_t>(X.rows())) {
        throw std::runtime_error("Augmented residual dimension mismatch.");
    }
    TSolver_Base::reconnect(X, D);
}

double TENET_Solver::getAlpha() const {
    if (lambda_path_.empty()) return 1.0;
    // The record starts with the initial lambda, so index num_steps_ is the current one, and the
    // min keeps a shorter record in range. A lambda of 3 with lambda2 = 1 returns 0.75.
    const double lambda = lambda_path_[std::min(num_steps_, lambda_path_.size() - 1)];
    if (lambda2_ + lambda < eps_) return 1.0;
    return lambda / (lambda2_ + lambda);
}

bool TENET_Solver::lambdaPathFitsSteps() const {
    return lambda_path_.size() == num_steps_ + 1 || (num_steps_ == 0 && lambda_path_.empty());
}

void TENET_Solver::save(const std::string& path) const { saveImpl(*this, path); }

TENET_Solver TENET_Solver::load(const std::string& path, MatrixMap& X, MatrixMap& D) {
    return loadImpl<TENET_Solver>(path, X, D);
}

// The archive is read back by position, so the order of these fields is the saved format. The
// checks run on loading only, once all four values are in.
template <class Archive>
void TENET_Solver::serialize(Archive& archive) {
    archive(cereal::base_class<KAVRA_Solver>(this));
    archive(lambda2_, sqrt_lambda2_, aug_scale_, beta_l1_norm_);
    if constexpr (Archive::is_loading::value) validateOwnSection();
}

void TENET_Solver::validateOwnSection() const {
    using solver_archive::requireSavedState;
    const std::string label = solverTypeToString();
    // A NaN fails this as well, since its comparison with 0 is false.
    requireSavedState(lambda2_ >= 0.0 && std::isfinite(lambda2_), label,
                      "lambda2 is negative or not finite");
    // Compared bit for bit: the constructor derives both from lambda2 alone.
    requireSavedState(sqrt_lambda2_ == std::sqrt(lambda2_) &&
                          aug_scale_ == 1.0 / std::sqrt(1.0 + lambda2_),
                      label, "sqrt(lambda2) or the augmentation scale does not follow from lambda2");
    requireSavedState(std::isfinite(beta_l1_norm_) && beta_l1_norm_ >= 0.0, label,
                      "the coefficients' L1 norm is negative or not finite");
    requireSavedState(max_active_ <= p_ + d_, label, "the active-set bound exceeds p + d");
}

// The template body is visible only here and the header declares both instantiations extern, so
// another archive type needs its own line.
template void TENET_Solver::serialize(cereal::PortableBinaryOutputArchive&);
template void TENET_Solver::serialize(cereal::PortableBinaryInputArchive&);

}  // namespace zelk::tsolvers::ad::linear_model::lars_based
