// Overflow-checked size arithmetic: every byte or element count of a large
// buffer, file or archive block is formed here so that an impossible size is
// refused instead of silently wrapping to a small allocation.
#pragma once

#include <cstdint>

namespace zelk::utils::checked_arith {

// Returns a * b. Throws std::overflow_error with the message
// "<what>: size_t overflow in <a> * <b>" when the product needs more than 64 bits.
std::uint64_t checked_mul(std::uint64_t a, std::uint64_t b, const char* what);

// Returns a * b, or the largest 64-bit count when the product needs more
// bits: for a size that a memory or disk test then refuses as too large.
std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b);

}  // namespace zelk::utils::checked_arith
