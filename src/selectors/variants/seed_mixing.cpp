/*
 * Derives repeatable 32-bit seeds by hashing a caller's seed with a salt, and turns to the random
 * device only when neither a cross-validation seed nor a caller's seed is given as non-negative.
 */
#include "selectors/variants/seed_mixing.h"

#include <random>

namespace zelk::zelk_selector_methods::variants {

// Each step can be undone modulo 2^32, so different inputs never share an output.
std::uint32_t fmix32(std::uint32_t h) {
    h ^= h >> 16;
    h *= 0x85EBCA6Bu;
    h ^= h >> 13;
    h *= 0xC2B2AE35u;
    h ^= h >> 16;
    return h;
}

std::uint32_t mix_seed(std::uint32_t seed, std::uint32_t salt) {
    return fmix32(seed ^ (salt + 0x9E3779B9u + (seed << 6) + (seed >> 2)));
}

std::uint32_t effective_cv_seed(std::int64_t cv_seed, std::int64_t seed) {
    if (cv_seed >= 0) return static_cast<std::uint32_t>(cv_seed);
    if (seed < 0) {
        std::random_device device;
        return static_cast<std::uint32_t>(device());
    }
    return mix_seed(static_cast<std::uint32_t>(seed), 1u);
}

}  // namespace zelk::zelk_selector_methods::variants
