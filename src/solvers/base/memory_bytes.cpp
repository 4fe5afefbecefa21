/*
 * Size arithmetic that clamps at the largest size_t, so totals built from products and sums stay
 * ordered.
 */
#include "solvers/base/memory_bytes.h"

#include <limits>
#include <stdexcept>

#include "utils/checked_arith.h"

namespace zelk::tsolvers::ad::solver_utils::memory_bytes {

using zelk::utils::checked_arith::checked_mul;

std::size_t heapProduct(std::size_t a, std::size_t b, std::size_t c) noexcept {
    if (a == 0) return 0;
    try {
        const std::size_t ab = checked_mul(a, b, "memoryBytes");
        if (ab == 0) return 0;
        return checked_mul(c, ab, "memoryBytes");
    } catch (const std::overflow_error&) {
        return std::numeric_limits<std::size_t>::max();
    }
}

std::size_t saturatingAdd(std::size_t a, std::size_t b) noexcept {
    const std::size_t max = std::numeric_limits<std::size_t>::max();
    // Comparing with max - b never forms the wrapped sum: for b = max - 2, a = 2 gives max exactly
    // and a = 3 is clamped.
    return a > max - b ? max : a + b;
}

}  // namespace zelk::tsolvers::ad::solver_utils::memory_bytes
