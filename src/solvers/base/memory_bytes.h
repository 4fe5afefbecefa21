// Byte counts for the memory reports of the solvers. A report must never fail,
// so an impossible count saturates at SIZE_MAX instead of throwing or wrapping.
#pragma once

#include <Eigen/Core>
#include <cstddef>

namespace zelk::tsolvers::ad::solver_utils::memory_bytes {

// a * b * c with overflow-checked multiplication; SIZE_MAX on overflow, 0 when
// a or a * b is 0. Never throws.
std::size_t heapProduct(std::size_t a, std::size_t b, std::size_t c) noexcept;

// a + b, SIZE_MAX when the sum does not fit: adding a saturated term must not
// wrap the total back to a small number.
std::size_t saturatingAdd(std::size_t a, std::size_t b) noexcept;

// The heap bytes of a standard container's reserved elements (not of what
// they own in turn).
template <class Container>
std::size_t capacityBytes(const Container& c) noexcept {
    return heapProduct(c.capacity(), 1, sizeof(typename Container::value_type));
}

// The heap bytes of an Eigen vector's elements.
inline std::size_t sizeBytes(const Eigen::VectorXd& v) noexcept {
    return heapProduct(static_cast<std::size_t>(v.size()), 1, sizeof(double));
}

}  // namespace zelk::tsolvers::ad::solver_utils::memory_bytes
