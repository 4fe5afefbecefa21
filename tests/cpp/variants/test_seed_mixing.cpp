// Derived seeds against values computed independently (Python integers
// reduced modulo 2^32); fmix32(1) is MurmurHash3's published constant.
#include <gtest/gtest.h>

#include <cstdint>

#include "selectors/variants/seed_mixing.h"

namespace {

using namespace zelk::zelk_selector_methods::variants;

// Zero maps to zero, since xor-shifts and multiplications cannot turn it into anything else.
TEST(SeedMixing, Fmix32MatchesReferenceValues) {
    const struct { std::uint32_t in, out; } cases[] = {
        {0u, 0u}, {1u, 0x514E28B7u}, {0xDEADBEEFu, 0x0DE5C6A9u}, {0xFFFFFFFFu, 0x81F16F39u}};
    for (const auto& c : cases) EXPECT_EQ(fmix32(c.in), c.out) << c.in;
}

// The salt separates streams of one seed: 42 gives different values for salts 1 and 3.
TEST(SeedMixing, MixSeedWrapsModulo2To32) {
    const struct { std::uint32_t seed, salt, out; } cases[] = {
        {0u, 1u, 0x96A0F96Bu},          {1u, 1u, 0x43BC41D6u},  {42u, 1u, 0x6405DA67u},
        {2147483647u, 1u, 0x91460846u}, {42u, 3u, 0xB0136368u}, {0xFFFFFFFFu, 0u, 0x960C9C07u}};
    for (const auto& c : cases) EXPECT_EQ(mix_seed(c.seed, c.salt), c.out) << c.seed << " " << c.salt;
}

// A first argument of 0 or more is returned unchanged, up to 2^32 - 1. A negative one means not
// given, and the result is then mix_seed(second argument, 1): (-1, 42) gives 0x6405DA67, the value
// in the table above.
TEST(SeedMixing, EffectiveCvSeedPrefersTheGivenSeed) {
    EXPECT_EQ(effective_cv_seed(7, 42), 7u);
    EXPECT_EQ(effective_cv_seed(0, -1), 0u);
    EXPECT_EQ(effective_cv_seed(4294967295LL, 1), 0xFFFFFFFFu);
    EXPECT_EQ(effective_cv_seed(-1, 42), 0x6405DA67u);
    EXPECT_EQ(effective_cv_seed(-5, 0), 0x96A0F96Bu);
}

}  // namespace
