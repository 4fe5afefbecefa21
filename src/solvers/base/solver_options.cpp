/*
 * Prepares tie settings before a solver takes them: one function converts a seed arriving as a
 * double, the other refuses a NaN weight or floor.
 */
#include "solvers/base/solver_options.h"

#include <cmath>
#include <sstream>
#include <stdexcept>

namespace zelk::tsolvers::ad {

std::int64_t tieSeedFromDouble(double value) {
    if (!std::isfinite(value)) {
        std::ostringstream message;
        message << "tsolver_options: tie_seed must be a finite number; got " << value;
        throw std::invalid_argument(message.str());
    }
    const double truncated = std::trunc(value);
    constexpr double two63 = 9223372036854775808.0;  // 2^63, exact
    constexpr double two32 = 4294967296.0;           // 2^32, exact
    // fmod is exact, so 2^63 + 4096 gives 4096; casting a double this large straight to int64
    // would be undefined.
    if (truncated >= two63) return static_cast<std::int64_t>(std::fmod(truncated, two32));
    // Strictly below: -2^63 itself fits int64 and takes the plain cast.
    if (truncated < -two63) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(truncated);
}

void requireTieSettings(double alpha, double floor, const std::string& owner) {
    if (std::isnan(alpha)) {
        throw std::invalid_argument(owner +
                                    ": exch_tie_alpha is NaN or NA; give a number (0 or below turns the tie rule off).");
    }
    if (std::isnan(floor)) {
        throw std::invalid_argument(owner + ": exch_tie_floor is NaN or NA; give a number (it is clamped into [0, 1)).");
    }
}

}  // namespace zelk::tsolvers::ad
