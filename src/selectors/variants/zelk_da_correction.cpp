// Every evaluated step of a dependency-aware selection: the correction of the
// relative occurrences, Phi' and the FDP estimate per rho level, and the
// per-level accumulators over T.
#include "selectors/variants/zelk_da_selector.h"

#include "utils/checked_arith.h"

#include <cmath>
#include <stdexcept>

namespace zelk::zelk_selector_methods::ad::zelk_da {

namespace {

using zelk::utils::checked_arith::checked_mul;

// Each entry's divisor: its penalty where that exceeds eps, else 1, which
// leaves the value exactly as it was.
template <class Penalties>
auto divisorsWherePenalised(const Penalties& D, double eps) {
    return (D.array() > eps).select(D.array(), 1.0);
}

// Divides every entry of `values` whose penalty exceeds eps by that penalty.
template <class Values, class Penalties>
void divideWherePenalised(Values&& values, const Penalties& D, double eps) {
    values.array() /= divisorsWherePenalised(D, eps);
}

// M with row k divided by D[k] where D[k] exceeds eps, in one vectorised pass
// over M, at every level of every step.
template <class Penalties>
Eigen::MatrixXd rowsDividedWherePenalised(const Eigen::MatrixXd& M, const Penalties& D, double eps) {
    const Eigen::ArrayXd divisors = divisorsWherePenalised(D, eps);
    return (M.array().colwise() / divisors).matrix();
}

}  // namespace

ZelkDASelector::StepView ZelkDASelector::evaluateStep(std::uint64_t L, std::uint64_t T, bool warm_start,
                                                      ExperimentStrategy strategy, std::uint64_t seed_layer,
                                                      std::uint64_t base_columns) {
    StepView view;
    view.results = runStepExperiments(L, T, warm_start, strategy, seed_layer, base_columns);
    const DACorrectionResult corr =
        daCorrect(view.results.relative_occurrences, view.results.relative_occurrences_at_T, T);
    if (btStyle()) {
        auto [phi_prime_levels, fdp_levels] = computeFDP_BT(corr, L);
        const auto h = static_cast<Eigen::Index>(setup.default_rho_index);
        phi_T_by_rho = corr.phi_T_by_rho;
        phi_prime_by_rho = std::move(phi_prime_levels);
        fdp_hat_by_rho = std::move(fdp_levels);
        view.phi_T = phi_T_by_rho.col(h);
        view.phi_prime = phi_prime_by_rho.col(h);
        view.fdp_hat = fdp_hat_by_rho.col(h);
    } else {
        view.phi_T = corr.phi_T;
        view.phi_prime = computePhiPrime(corr.phi_mat, corr.phi_T, L);
        view.fdp_hat = computeFDPHat(voting_grid, view.phi_T, view.phi_prime);
    }
    last_phi_prime = view.phi_prime;
    return view;
}

ZelkDASelector::DACorrectionResult ZelkDASelector::daCorrect(const Eigen::MatrixXd& M, const Eigen::VectorXd& phi_T,
                                                             std::uint64_t T) const {
    if (T == 0 || static_cast<Eigen::Index>(T) > M.cols() || M.rows() != phi_T.size())
        throw std::logic_error(
            "ZelkDASelector::daCorrect: the relative occurrences do not have T columns and one row per predictor.");
    DACorrectionResult corr;
    corr.phi_mat = M;
    corr.phi_T = phi_T;
    const bool ar1 = da_ctrl.da_method == DAMethod::AR1;
    const bool equi = da_ctrl.da_method == DAMethod::EQUI && std::abs(setup.cor_coef) > da_ctrl.rho_thr_DA;
    if (ar1 || equi) {
        // EQUI's window is every other predictor.
        const Eigen::MatrixXd D = windowPenalties(M, ar1 ? setup.kap : p);
        divideWherePenalised(corr.phi_mat, D, eps);
        divideWherePenalised(corr.phi_T, D.col(static_cast<Eigen::Index>(T) - 1), eps);
    }
    if (!btStyle()) return corr;

    // One penalty per predictor and level, from the uncorrected Phi_T, for
    // every column t.
    const Eigen::MatrixXd D2 = setup.levelPenalties(phi_T);
    const Eigen::Index G = D2.cols();
    corr.phi_T_by_rho = phi_T.replicate(1, G);
    divideWherePenalised(corr.phi_T_by_rho, D2, eps);
    corr.phi_mat_by_rho.reserve(static_cast<std::size_t>(G));
    for (Eigen::Index g = 0; g < G; ++g) corr.phi_mat_by_rho.push_back(rowsDividedWherePenalised(M, D2.col(g), eps));
    return corr;
}

std::pair<Eigen::MatrixXd, Eigen::MatrixXd> ZelkDASelector::computeFDP_BT(const DACorrectionResult& corr,
                                                                          std::uint64_t L) const {
    const Eigen::Index G = corr.phi_T_by_rho.cols();
    Eigen::MatrixXd phi_prime_levels(static_cast<Eigen::Index>(p), G);
    Eigen::MatrixXd fdp_levels(voting_grid.size(), G);
    for (Eigen::Index g = 0; g < G; ++g) {
        const Eigen::VectorXd phi = corr.phi_T_by_rho.col(g);
        phi_prime_levels.col(g) = computePhiPrime(corr.phi_mat_by_rho[g], phi, L);
        fdp_levels.col(g) = computeFDPHat(voting_grid, phi, phi_prime_levels.col(g));
    }
    return {std::move(phi_prime_levels), std::move(fdp_levels)};
}

void ZelkDASelector::initTAccumulators(std::uint64_t rows, std::uint64_t levels) {
    ZelkSelector::initTAccumulators(rows, levels);
    phi_acc_by_rho.clear();
    fdp_acc_by_rho.clear();
    if (!btStyle()) return;
    checked_mul(checked_mul(setup.rho_grid_len, rows, "ZelkDASelector"), p + levels, "ZelkDASelector");
    const auto r = static_cast<Eigen::Index>(rows);
    phi_acc_by_rho.assign(setup.rho_grid_len, Eigen::MatrixXd::Zero(r, static_cast<Eigen::Index>(p)));
    fdp_acc_by_rho.assign(setup.rho_grid_len, Eigen::MatrixXd::Zero(r, static_cast<Eigen::Index>(levels)));
}

void ZelkDASelector::growTAccumulators(std::uint64_t old_rows, std::uint64_t new_rows) {
    ZelkSelector::growTAccumulators(old_rows, new_rows);
    if (!btStyle()) return;
    checked_mul(checked_mul(setup.rho_grid_len, new_rows, "ZelkDASelector"),
                p + static_cast<std::uint64_t>(voting_grid.size()), "ZelkDASelector");
    const auto old_r = static_cast<Eigen::Index>(old_rows);
    const auto new_r = static_cast<Eigen::Index>(new_rows);
    for (std::vector<Eigen::MatrixXd>* levels : {&phi_acc_by_rho, &fdp_acc_by_rho}) {
        for (Eigen::MatrixXd& m : *levels) {
            m.conservativeResize(new_r, m.cols());
            if (new_r > old_r) m.bottomRows(new_r - old_r).setZero();
        }
    }
}

void ZelkDASelector::appendTRow(std::int64_t row, const StepView& view) {
    ZelkSelector::appendTRow(row, view);
    if (!btStyle()) return;
    for (std::size_t g = 0; g < phi_acc_by_rho.size(); ++g) {
        const auto level = static_cast<Eigen::Index>(g);
        phi_acc_by_rho[g].row(row) = phi_T_by_rho.col(level).transpose();
        fdp_acc_by_rho[g].row(row) = fdp_hat_by_rho.col(level).transpose();
    }
}

void ZelkDASelector::trimTAccumulators(std::int64_t rows) {
    ZelkSelector::trimTAccumulators(rows);
    for (std::vector<Eigen::MatrixXd>* levels : {&phi_acc_by_rho, &fdp_acc_by_rho})
        for (Eigen::MatrixXd& m : *levels) m.conservativeResize(rows, m.cols());
}

}  // namespace zelk::zelk_selector_methods::ad::zelk_da
