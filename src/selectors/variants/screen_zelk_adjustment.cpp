// The dependency-aware deflation of a screening's relative occurrences: the
// correlation of the design (estimated under an AR(1), an equicorrelated or a
// block-equicorrelated model, or given) and, per predictor, a divisor Delta in
// [1, 2] that is the larger the closer its Phi lies to a neighbour's.
#include "selectors/variants/screen_zelk_selector.h"

#include "selectors/core/selector_progress.h"
#include "selectors/variants/correlation_estimates.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <stdexcept>
#include <string>
#include <vector>

namespace zelk::zelk_selector_methods::ad::zelk_screening {

namespace {

namespace estimates = utils::correlation_estimates;
using zelk_core::fixed6;

double deltaFromGap(double gap) { return gap > 1.5 ? 2.0 : 2.0 - gap; }

// Delta of every predictor in [first, first + size) whose neighbours are the
// other predictors of that range. In ascending order of Phi the nearest value
// to each is one of its two sorted neighbours (floating-point subtraction is
// monotone), so sorting gives the all-pairs minimum in O(m log m).
void rangeDeltas(const Eigen::VectorXd& Phi, Eigen::Index first, Eigen::Index size, Eigen::VectorXd& Delta) {
    std::vector<Eigen::Index> order(static_cast<std::size_t>(size));
    std::iota(order.begin(), order.end(), first);
    std::sort(order.begin(), order.end(), [&Phi](Eigen::Index a, Eigen::Index b) { return Phi[a] < Phi[b]; });
    for (std::size_t i = 0; i < order.size(); ++i) {
        double gap = 2.0;
        const double value = Phi[order[i]];
        if (i > 0) gap = std::min(gap, std::abs(value - Phi[order[i - 1]]));
        if (i + 1 < order.size()) gap = std::min(gap, std::abs(value - Phi[order[i + 1]]));
        Delta[order[i]] = deltaFromGap(gap);
    }
}

// The contiguous blocks of the block-equicorrelated model: the first p mod B
// of them one column larger. Calls visit(first, size) for every non-empty
// block in column order.
template <class Visit>
void forEachBlock(std::uint64_t p, std::uint64_t blocks, Visit visit) {
    const std::uint64_t base = p / blocks, larger = p % blocks;
    std::uint64_t first = 0;
    for (std::uint64_t b = 0; b < blocks && first < p; ++b) {
        const std::uint64_t size = base + (b < larger ? 1 : 0);
        visit(static_cast<Eigen::Index>(first), static_cast<Eigen::Index>(size));
        first += size;
    }
}

// Whether an equicorrelation adjustment runs at rho: only when |rho| is above
// rho_thr_DA; otherwise it says so, naming rho and "at most" as its label
// writes them.
bool adjustsAbove(const ScreenZelkSelector& selector, double rho, const std::string& label,
                  const std::string& rho_name, const std::string& at_most) {
    const double thr = selector.screenControl().rho_thr_DA;
    if (thr < std::abs(rho)) return true;
    selector.printProgress(label + ": skipped (|" + rho_name + "| = " + fixed6(std::abs(rho)) + " " + at_most + " " +
                           rho_name + "_thr_DA = " + fixed6(thr) + ").");
    return false;
}

}  // namespace

void ScreenZelkSelector::applyDependencyAwareAdjustment(Eigen::VectorXd& Phi) {
    const ScreenZelkMethod method = screen_ctrl.zelk_method;
    double rho = screen_ctrl.rho;
    if (rho == -2.0) {
        switch (method) {
            case ScreenZelkMethod::ZELK_DA_AR1: rho = estimateAR1Correlation(); break;
            case ScreenZelkMethod::ZELK_DA_EQUI: rho = estimateEquiCorrelation(); break;
            case ScreenZelkMethod::ZELK_DA_BLOCK_EQUI: rho = estimateBlockEquiCorrelation(); break;
            case ScreenZelkMethod::ZELK:
                throw std::runtime_error("ScreenZelkSelector: invalid method for DA adjustment.");
        }
    }
    screen_result.estimated_correlation = rho;
    printProgress("DA: rho = " + fixed6(rho));

    Eigen::VectorXd Delta;
    switch (method) {
        case ScreenZelkMethod::ZELK_DA_AR1: Delta = computeDA_AR1_Delta(Phi, rho); break;
        case ScreenZelkMethod::ZELK_DA_EQUI: Delta = computeDA_EQUI_Delta(Phi, rho); break;
        case ScreenZelkMethod::ZELK_DA_BLOCK_EQUI: Delta = computeDA_BLOCK_EQUI_Delta(Phi, rho); break;
        case ScreenZelkMethod::ZELK: throw std::runtime_error("ScreenZelkSelector: unreachable DA variant.");
    }
    for (Eigen::Index j = 0; j < Phi.size(); ++j)
        if (Delta[j] > eps) Phi[j] /= Delta[j];
}

double ScreenZelkSelector::estimateAR1Correlation() const { return estimates::lagOneCorrelation(X, eps); }

double ScreenZelkSelector::estimateEquiCorrelation() const {
    const double pairs = (static_cast<double>(p) - 1.0) * static_cast<double>(p);
    if (eps > pairs) return 0.0;
    return (estimates::unitColumnSum(X, eps).sum.squaredNorm() - static_cast<double>(p)) / pairs;
}

double ScreenZelkSelector::estimateBlockEquiCorrelation() const {
    double c = 0.0;
    forEachBlock(p, screen_ctrl.da_blocks, [&](Eigen::Index first, Eigen::Index size) {
        if (size < 2) return;
        const auto e = static_cast<double>(size);
        const double s2 = estimates::unitColumnSum(X.middleCols(first, size), eps).sum.squaredNorm();
        c += ((s2 - e) / ((e - 1.0) * e)) * e;
    });
    return c / static_cast<double>(p);
}

std::uint64_t ScreenZelkSelector::ar1Window(double rho) const {
    const double r = std::max(0.001, std::min(std::abs(rho), 0.999));
    // ln 0 = -inf gives an infinite window and ln 1 = 0 a zero one: both are
    // clamped (NaN to 1) before any conversion to an integer.
    const double kappa = std::ceil(std::log(screen_ctrl.rho_thr_DA) / std::log(r));
    const auto widest = static_cast<double>(p);
    return static_cast<std::uint64_t>(kappa >= widest ? widest : kappa >= 1.0 ? kappa : 1.0);
}

Eigen::VectorXd ScreenZelkSelector::computeDA_AR1_Delta(const Eigen::VectorXd& Phi, double rho) const {
    const std::uint64_t w = ar1Window(rho);
    printProgress("DA-AR1: window size \u03ba = " + std::to_string(w));
    const auto size = static_cast<Eigen::Index>(p);
    Eigen::VectorXd Delta = Eigen::VectorXd::Ones(size);
    // Only a half-width of p - 1 or more reaches every predictor from the end
    // ones too: then the window is EQUI's neighbourhood.
    if (w + 1 >= p) {
        rangeDeltas(Phi, 0, size, Delta);
        return Delta;
    }
    const auto half = static_cast<Eigen::Index>(w);
    for (Eigen::Index j = 0; j < size; ++j) {
        double gap = 2.0;
        const Eigen::Index last = std::min(size - 1, j + half);
        for (Eigen::Index k = std::max<Eigen::Index>(0, j - half); k <= last; ++k)
            if (k != j) gap = std::min(gap, std::abs(Phi[j] - Phi[k]));
        Delta[j] = deltaFromGap(gap);
    }
    return Delta;
}

Eigen::VectorXd ScreenZelkSelector::computeDA_EQUI_Delta(const Eigen::VectorXd& Phi, double rho) const {
    Eigen::VectorXd Delta = Eigen::VectorXd::Ones(static_cast<Eigen::Index>(p));
    if (!adjustsAbove(*this, rho, "DA-EQUI", "\u03c1", "\u2264")) return Delta;
    printProgress("DA-EQUI: computing exact O(p\u00b2) adjustment.");
    rangeDeltas(Phi, 0, static_cast<Eigen::Index>(p), Delta);
    return Delta;
}

Eigen::VectorXd ScreenZelkSelector::computeDA_BLOCK_EQUI_Delta(const Eigen::VectorXd& Phi, double rho) const {
    Eigen::VectorXd Delta = Eigen::VectorXd::Ones(static_cast<Eigen::Index>(p));
    if (!adjustsAbove(*this, rho, "DA-BLOCK-EQUI", "rho", "<=")) return Delta;
    printProgress("DA-BLOCK-EQUI: computing within-block adjustment (" + std::to_string(screen_ctrl.da_blocks) +
                  " blocks).");
    forEachBlock(p, screen_ctrl.da_blocks,
                 [&](Eigen::Index first, Eigen::Index size) { rangeDeltas(Phi, first, size, Delta); });
    return Delta;
}

}  // namespace zelk::zelk_selector_methods::ad::zelk_screening
