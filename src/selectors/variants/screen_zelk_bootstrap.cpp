// The bootstrap selection of a screening: the dummies' last-step coefficients
// resampled into a confidence interval for a null coefficient, whose level
// rises until the interval flags no more predictors than the ordinary rule.
#include "selectors/variants/screen_zelk_selector.h"

#include "selectors/variants/screen_bootstrap.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <stdexcept>
#include <string>

namespace zelk::zelk_selector_methods::ad::zelk_screening {

namespace {

// How many predictors a mean coefficient puts strictly outside (lower,
// upper), from the coefficients in ascending order; none for a NaN bound.
Eigen::Index countOutside(const std::vector<double>& ascending, double lower, double upper) {
    // A NaN bound counts as nobody outside, so performBootstrapSelection stops at its first level,
    // and its comparisons with NaN then flag no predictor.
    if (std::isnan(lower) || std::isnan(upper)) return 0;
    // Both searches leave a value equal to a bound inside the interval: for -2, 0, 0, 3 and the
    // bounds 0 and 0 they count one below and one above.
    const auto below = std::lower_bound(ascending.begin(), ascending.end(), lower) - ascending.begin();
    const auto above = ascending.end() - std::upper_bound(ascending.begin(), ascending.end(), upper);
    return static_cast<Eigen::Index>(below + above);
}

// A seed of 0 or more gives the same stream on each call; a negative one takes its start from the
// random device, so repeated runs may differ.
std::mt19937_64 bootstrapEngine(int seed) {
    if (seed >= 0) return std::mt19937_64(static_cast<std::uint64_t>(seed));
    std::random_device device("default");
    return std::mt19937_64(device());
}

}  // namespace

double ScreenZelkSelector::probit(double q) const { return standardNormalQuantile(q); }

// The two tails share 1 - g equally: g = 0.95 asks for the quantile at 0.975, about 1.96, and g =
// 0 for the one at 0.5, which is 0 and gives an interval without width.
std::pair<double, double> ScreenZelkSelector::calculateBootstrapCI(const std::vector<double>& means, double a,
                                                                   double g) const {
    return reflectedInterval(spreadOf(means), a, probit(1.0 - (1.0 - g) * 0.5));
}

void ScreenZelkSelector::performBootstrapSelection(const Eigen::VectorXd& Phi, const Eigen::VectorXd& beta_mat,
                                                   ScreenZelkSelectionResult& result) {
    // The two vectors are matched by position: Phi sets how many predictors may be flagged,
    // beta_mat decides which ones.
    if (beta_mat.size() != Phi.size())
        throw std::invalid_argument("ScreenZelkSelector::performBootstrapSelection: beta_mat has " +
                                    std::to_string(beta_mat.size()) + " entries, Phi " +
                                    std::to_string(Phi.size()) + "; both need one per predictor.");
    result.used_bootstrap = true;
    // The ceiling for the level loop. Phi arrives here already deflated when a dependency-aware
    // method ran, so the adjustment lowers this count too.
    const Eigen::Index ordinary = (Phi.array() > 0.5).count();
    // Without pooled coefficients there is no sample to build an interval from. The flag set above
    // is taken back, and the confidence level and dummy_betas stay as the caller passed them.
    if (dummy_beta_pool.empty()) {
        printProgress("No dummies selected during experiments. Falling back to ordinary selection.");
        result.used_bootstrap = false;
        result.selected_var = (Phi.array() > 0.5).cast<int>();
        return;
    }
    double pool_sum = 0.0;
    for (double value : dummy_beta_pool) pool_sum += value;
    // The pool's mean is the point about which the interval is reflected.
    const double a = pool_sum / static_cast<double>(dummy_beta_pool.size());

    std::mt19937_64 engine = bootstrapEngine(seed);
    const std::vector<double> means = bootstrapMeans(dummy_beta_pool, screen_ctrl.R_boot, engine);
    // The spread does not depend on the level: only z does.
    const BootstrapSpread spread = spreadOf(means);
    // A sorted copy makes each level cost two binary searches instead of a pass over all
    // predictors; beta_mat keeps its order because the flags must follow the predictors.
    std::vector<double> ascending(beta_mat.data(), beta_mat.data() + beta_mat.size());
    std::sort(ascending.begin(), ascending.end());

    double g = 0.0;
    // At g = 0 the interval is a single point, so each coefficient that differs from it lies
    // outside. A higher level widens the interval and can only lower the count. The first level
    // whose count is no larger than the ordinary one wins; with a step of 0.25 the levels tried
    // are 0, 0.25, 0.5 and 0.75.
    for (;;) {
        const auto [lower, upper] = reflectedInterval(spread, a, probit(1.0 - (1.0 - g) * 0.5));
        if (countOutside(ascending, lower, upper) <= ordinary) {
            // The same strict comparisons as in countOutside, so the number flagged is the number
            // just accepted.
            result.selected_var = (beta_mat.array() < lower || beta_mat.array() > upper).cast<int>();
            result.confidence_level = g;
            break;
        }
        g += screen_ctrl.ci_grid_step;
        // Level 1 must not reach probit: it returns 0 there, which would shrink the interval to a
        // point again and flag nearly everything. Running out of levels therefore means an empty
        // selection.
        if (!(g < 1.0)) {
            result.selected_var = Eigen::VectorXi::Zero(beta_mat.size());
            result.confidence_level = 1.0;
            break;
        }
    }
    // Still in the unit of the experiments; both callers convert it for reporting afterwards.
    result.dummy_betas =
        Eigen::Map<const Eigen::VectorXd>(dummy_beta_pool.data(), static_cast<Eigen::Index>(dummy_beta_pool.size()));
}

// Reruns only the selection step, without new experiments. It overwrites dummy_beta_pool but
// leaves screen_result alone, so getScreenResult() still returns the earlier screening.
ScreenZelkSelectionResult ScreenZelkSelector::applyBootstrapToOrdinaryResult(const ScreenZelkSelectionResult& ord) {
    if (ord.Phi_mat.rows() < 1 || ord.Phi_mat.cols() != static_cast<Eigen::Index>(p) ||
        ord.beta_mat.size() != static_cast<Eigen::Index>(p))
        throw std::invalid_argument(
            "ScreenZelkSelector::applyBootstrapToOrdinaryResult: the ordinary result needs a Phi row and a mean "
            "coefficient for each of the " +
            std::to_string(p) + " predictors; pass the result of this selector's select().");
    // The bootstrap reads the coefficients in y's unit, as the experiments
    // made them: in y's own units, their squares may leave the range of
    // doubles.
    const Eigen::VectorXd pool = experimentCoefficients(ord.dummy_betas);
    dummy_beta_pool.assign(pool.data(), pool.data() + pool.size());
    const Eigen::VectorXd Phi = ord.Phi_mat.row(0).transpose();

    ScreenZelkSelectionResult boot;
    performBootstrapSelection(Phi, experimentCoefficients(ord.beta_mat), boot);
    boot.dummy_betas = reportedCoefficients(boot.dummy_betas);
    // Needs selected_var, so it follows the selection.
    computeEstimatedFDR(boot);
    // These fields describe the experiments, which both selections share, so they are copied; only
    // the selection and what is counted from it are new.
    boot.T_stop = ord.T_stop;
    boot.num_dummies = ord.num_dummies;
    boot.dummy_multiplier_l = ord.dummy_multiplier_l;
    boot.voting_threshold = ord.voting_threshold;
    boot.beta_mat = ord.beta_mat;
    boot.Phi_mat = ord.Phi_mat;
    boot.phi_prime = ord.phi_prime;
    boot.voting_grid = ord.voting_grid;
    boot.estimated_correlation = ord.estimated_correlation;
    boot.R_mat = Eigen::MatrixXd::Constant(1, 1, static_cast<double>((boot.selected_var.array() != 0).count()));
    boot.FDP_hat_mat = Eigen::MatrixXd::Zero(1, 1);
    return boot;
}

}  // namespace zelk::zelk_selector_methods::ad::zelk_screening
