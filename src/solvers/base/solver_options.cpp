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
    if (truncated >= two63) return static_cast<std::int64_t>(std::fmod(truncated, two32));
    if (truncated < -two63) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(truncated);
}

}  // namespace zelk::tsolvers::ad
