// The seeds a variant derives from the seed its caller gave: the grouped and
// Tikhonov selectors' cross-validation seed and the sparse PCA's seed of each
// component. Each one mixes the caller's seed with a salt, so that the
// derived streams stay apart from the stream the caller's seed drives, and a
// fixed caller seed always yields the same derived seed.
#pragma once

#include <cstdint>

namespace zelk::zelk_selector_methods::variants {

// MurmurHash3's 32-bit finaliser.
std::uint32_t fmix32(std::uint32_t h);

// fmix32 of the hash-combine of seed and salt, modulo 2^32:
// seed XOR (salt + 0x9E3779B9 + (seed << 6) + (seed >> 2)).
std::uint32_t mix_seed(std::uint32_t seed, std::uint32_t salt);

// The seed a selector hands to its cross-validation: cv_seed when it is >= 0;
// else mix_seed(seed, 1) when seed >= 0; else one value of std::random_device.
std::uint32_t effective_cv_seed(std::int64_t cv_seed, std::int64_t seed);

}  // namespace zelk::zelk_selector_methods::variants
