/*
 * Multiplies 64-bit counts in 128 bits, where the product cannot wrap, and lets its upper half
 * decide between the exact result and an exception or the largest count.
 */
#include "utils/checked_arith.h"

#include <limits>
#include <stdexcept>
#include <string>

namespace zelk::utils::checked_arith {

std::uint64_t checked_mul(std::uint64_t a, std::uint64_t b, const char* what) {
    if (a == 0) return 0;
    const unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
    // 2^32 times 2^32 leaves 1 in the upper half and is refused.
    if ((product >> 64) == 0) return static_cast<std::uint64_t>(product);
    throw std::overflow_error(std::string(what) + ": size_t overflow in " + std::to_string(a) +
                              " * " + std::to_string(b));
}

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
    const unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
    if ((product >> 64) == 0) return static_cast<std::uint64_t>(product);
    return std::numeric_limits<std::uint64_t>::max();
}

}  // namespace zelk::utils::checked_arith
