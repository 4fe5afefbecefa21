/*
 * Resamples a pool of values into bootstrap means, reduces them to a mean and standard deviation,
 * and builds an interval from that spread and a normal quantile. The engine is the caller's and
 * advances with each draw, so results depend on its state on entry.
 */
#include "selectors/variants/screen_bootstrap.h"

#include "utils/disk_space.h"
#include "utils/interrupt.h"

#include <boost/math/special_functions/erf.hpp>

#include <cmath>

namespace zelk::zelk_selector_methods::ad::zelk_screening {

namespace {

constexpr double kSqrt2 = 1.4142135623730951;

}  // namespace

void requireBootstrapStorage(std::uint64_t R) {
    zelk::utils::physical_memory::requireCountFitsInMemory("ScreenZelkSelector", "R_boot", R, sizeof(double),
                                                           "bootstrap means (R_boot doubles)");
}

std::vector<double> bootstrapMeans(const std::vector<double>& pool, std::uint64_t R, std::mt19937_64& engine) {
    requireBootstrapStorage(R);
    std::vector<double> means;
    means.reserve(R);
    const std::uint64_t n_d = pool.size();
    const auto divisor = static_cast<double>(n_d);
    // R_boot may ask for billions of draws.
    zelk::utils::interrupt::WorkCheckpoint interrupt;
    for (std::uint64_t r = 0; r < R; ++r) {
        // Each resample is reported as pool-size units of work, since its cost grows with the
        // pool.
        interrupt.add(divisor);
        double sum = 0.0;
        for (std::uint64_t i = 0; i < n_d; ++i) sum += pool[drawIndex(engine, n_d)];
        means.push_back(sum / divisor);
    }
    return means;
}

BootstrapSpread spreadOf(const std::vector<double>& means) {
    const auto m = static_cast<double>(means.size());
    double sum = 0.0;
    for (double x : means) sum += x;
    BootstrapSpread spread;
    spread.mean = sum / m;
    double squares = 0.0;
    for (double x : means) squares += (x - spread.mean) * (x - spread.mean);
    // One mean has no spread to speak of: 0 / 0, as the definition gives.
    spread.sd = std::sqrt(squares / (m - 1.0));
    // Without means the divisor is -1 and the root would be a zero, so NaN is set explicitly.
    if (means.empty()) spread.sd = std::nan("");
    return spread;
}

std::pair<double, double> reflectedInterval(const BootstrapSpread& spread, double a, double z) {
    // Mirrors the bootstrap mean about a: a = 0.5 and mean 0.6 give centre 0.4.
    const double centre = 2.0 * a - spread.mean;
    return {centre - z * spread.sd, centre + z * spread.sd};
}

double standardNormalQuantile(double q) {
    // Written as a negation so that NaN also returns 0.
    if (!(q > 0.0 && q < 1.0)) return 0.0;
    return kSqrt2 * boost::math::erf_inv(2.0 * q - 1.0);
}

}  // namespace zelk::zelk_selector_methods::ad::zelk_screening
