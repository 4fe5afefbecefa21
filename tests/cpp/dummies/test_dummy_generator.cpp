/*
 * Checks that DummyGenerator's random blocks are a pure function of seed, tag and column position,
 * whichever route produces them. Helpers rebuild the expected values outside the class: raw draws
 * normalised by hand, and row orders shuffled from a separately seeded engine. The tests then
 * compare stored, freshly generated, widened and permuted blocks with these or with each other,
 * mostly bit for bit. The later tests cover state across calls: thread counts, redraws over old
 * storage, failed draws and the exact text of each refusal.
 */
#include "selectors/core/dummy_generator.h"

#include <Eigen/Core>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <numeric>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace dg = zelk::utils::datageneration::dummygen;
using zelk::zelk_selector_methods::ad::utils::data_normalizer::ScalingMode;
using zelk::zelk_selector_methods::ad::utils::dummy_generator::DummyGenerator;
using zelk::zelk_selector_methods::ad::utils::dummy_generator::drawRandomSeed;
using dg::DummyView;

namespace {

constexpr std::uint64_t kSeed = 20240611;
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// The seed is fixed, so two generators built here with equal arguments give identical blocks.
// Tests rely on this when they compare a used generator with a fresh one.
DummyGenerator makeGenerator(std::uint64_t n, int threads = 1,
                             dg::DummyDistributionType type = dg::DummyDistributionType::Normal,
                             ScalingMode mode = ScalingMode::L2) {
    dg::Distribution d;
    d.type = type;
    return DummyGenerator(n, d, false, mode, threads, kSeed);
}

// Raw draws of one seed, centred and scaled to unit norm here, independently of
// the library's normaliser.
Eigen::MatrixXd reference(std::uint64_t n, std::uint64_t L, std::uint64_t seed) {
    Eigen::MatrixXd m(n, L);
    // Draws with a default-constructed Distribution, so the result is comparable only with
    // generators whose distribution draws the same values.
    dg::generate_dummies(DummyView(m), n, L, seed, dg::Distribution{}, 0, 1);
    for (Eigen::Index j = 0; j < m.cols(); ++j) {
        // Centring has to come before scaling: the norm on the next line must be that of the
        // centred column, or the result would not have unit length.
        m.col(j).array() -= m.col(j).mean();
        m.col(j) /= m.col(j).norm();
    }
    return m;
}

// Stricter than ==: 0.0 and -0.0 differ, while a NaN equals a NaN with the same bits. Rows, blocks
// and strided views bind to the const reference as contiguous temporaries, so padding between
// columns never enters the comparison.
bool bitIdentical(const Eigen::MatrixXd& a, const Eigen::MatrixXd& b) {
    // The shapes are compared first, so memcmp never reads past the smaller matrix.
    return a.rows() == b.rows() && a.cols() == b.cols() &&
           std::memcmp(a.data(), b.data(), sizeof(double) * static_cast<std::size_t>(a.size())) == 0;
}

// The row order a permutation engine of (seed, k) produces, computed on its own.
std::vector<std::int64_t> rowOrder(std::int64_t m, std::uint64_t seed, std::uint64_t k) {
    std::vector<std::int64_t> order(static_cast<std::size_t>(m));
    std::iota(order.begin(), order.end(), std::int64_t{0});
    std::mt19937 engine = dg::make_column_engine(seed, k);
    // The C++ standard does not fix the order std::shuffle yields for a given engine, so the
    // expected order is computed at run time instead of being written down as constants.
    std::shuffle(order.begin(), order.end(), engine);
    return order;
}

// Catches only the named type or types derived from it; any other exception passes through and
// fails the test. The text returned when nothing is thrown matches no expected message, so a
// missing exception shows up as a failed comparison.
template <class Exception>
std::string messageOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const Exception& e) {
        return e.what();
    }
    return "no exception of the expected type";
}

}  // namespace

TEST(DummyGenerator, StoredBlocksFollowTheExperimentSeeds) {
    const std::uint64_t n = 40, L = 6, K = 4;
    DummyGenerator gen = makeGenerator(n);
    gen.generateAndStore(K, L, 3);
    ASSERT_EQ(gen.numStored(), K);
    for (std::uint64_t k = 0; k < K; ++k) {
        // The tag fills the upper 32 bits and k the lower ones: tag 3 with k = 2 gives 3 * 2^32 +
        // 2 = 12884901890, which is then mixed with the generator's seed.
        const std::uint64_t seed = dg::mixSeed(kSeed, (std::uint64_t{3} << 32) | k);
        EXPECT_EQ(gen.experimentSeed(3, k), seed);
        // Approximate on purpose: the reference is normalised by separate code, which may round
        // differently in the last bits.
        EXPECT_TRUE(gen.getStored(k).isApprox(reference(n, L, seed), 1e-13)) << k;
    }
    // High bits of k and of the tag do not reach the seeds.
    const std::uint64_t two32 = std::uint64_t{1} << 32;
    EXPECT_EQ(gen.experimentSeed(3, 2 + two32), gen.experimentSeed(3, 2));
    EXPECT_EQ(gen.tagSeed(5 + two32), gen.tagSeed(5));
    EXPECT_TRUE(bitIdentical(gen.generate(L, 5 + two32), gen.generate(L, 5)));
}

TEST(DummyGenerator, GenerateEqualsTagZeroStoredBlocks) {
    const std::uint64_t n = 30, L = 5, K = 3;
    DummyGenerator gen = makeGenerator(n);
    gen.generateAndStore(K, L, 0);
    for (std::uint64_t t = 0; t < K; ++t) {
        // With tag 0 the upper half of the key is zero, so the key is just t. This is why
        // generate(L, t) can stand in for stored block t here and in the widening test.
        EXPECT_EQ(gen.experimentSeed(0, t), gen.tagSeed(t));
        EXPECT_TRUE(bitIdentical(gen.generate(L, t), gen.getStored(t))) << t;
    }
    // Another layer tag gives other blocks for every experiment.
    DummyGenerator other = makeGenerator(n);
    other.generateAndStore(K, L, 1);
    // Replaces the tag 0 blocks in gen, so the loop below compares tag 2 with tag 1 under the same
    // seed.
    gen.generateAndStore(K, L, 2);
    for (std::uint64_t k = 0; k < K; ++k) {
        EXPECT_FALSE(gen.getStored(k).isApprox(other.getStored(k))) << k;
    }
}

TEST(DummyGenerator, ColumnsAreCentredAndUnitNormWhateverTheMode) {
    struct Case {
        ScalingMode mode;
        double norm;
    };
    const std::uint64_t n = 50;
    // ZSCORE gives each column a sample standard deviation of 1 with divisor n - 1. The squares
    // then sum to 49, hence a norm of 7 for n = 50. NONE is still expected to give unit norm, just
    // like L2.
    const Case cases[] = {{ScalingMode::L2, 1.0},
                          {ScalingMode::NONE, 1.0},
                          {ScalingMode::ZSCORE, std::sqrt(49.0)}};
    for (const Case& c : cases) {
        DummyGenerator gen = makeGenerator(n, 1, dg::DummyDistributionType::Laplace, c.mode);
        const Eigen::MatrixXd m = gen.generate(7, 1);
        for (Eigen::Index j = 0; j < m.cols(); ++j) {
            EXPECT_NEAR(m.col(j).mean(), 0.0, 1e-14);
            EXPECT_NEAR(m.col(j).norm(), c.norm, 1e-12);
        }
    }
}

TEST(DummyGenerator, WideningStoredBlocksEqualsGeneratingThemWide) {
    const std::uint64_t n = 25, p = 4, K = 3;
    DummyGenerator gen = makeGenerator(n);
    gen.generateAndStore(K, p, 0);
    std::vector<Eigen::MatrixXd> first;
    // Copies are taken because expandStored changes the stored blocks; the last check needs the
    // columns as they were before widening.
    for (std::uint64_t k = 0; k < K; ++k) first.push_back(gen.getStored(k));
    // Two steps, from 4 to 8 to 12 columns, so the second one starts from a block that has itself
    // been widened.
    gen.expandStored(p);
    gen.expandStored(p);
    for (std::uint64_t k = 0; k < K; ++k) {
        const Eigen::MatrixXd& m = gen.getStored(k);
        ASSERT_EQ(m.cols(), static_cast<Eigen::Index>(3 * p));
        EXPECT_TRUE(bitIdentical(m, gen.generate(3 * p, k))) << k;
        EXPECT_TRUE(bitIdentical(m.leftCols(p), first[k])) << k;
    }
}

TEST(DummyGenerator, ExpandIntoFillsOnlyTheNewColumnsOfAStridedView) {
    const std::uint64_t n = 20;
    DummyGenerator gen = makeGenerator(n);
    // An even stride keeps every column as aligned as in a contiguous n x 8
    // matrix: Eigen's vectorised sums, and so the last bit of the normalised
    // values, depend on a column's alignment.
    Eigen::MatrixXd storage = Eigen::MatrixXd::Constant(n + 6, 8, kNaN);
    // Each column shows 20 rows and then skips 6, so the bottom rows of storage are padding that
    // the generator must not touch.
    Eigen::Map<Eigen::MatrixXd, 0, Eigen::OuterStride<>> view(storage.data(), n, 8,
                                                              Eigen::OuterStride<>(n + 6));
    // Zeros mark the three columns treated as already present; they must still be exactly zero
    // after the call.
    view.leftCols(3).setZero();
    gen.expandInto(view, 3, 9);
    const Eigen::MatrixXd wide = gen.generate(8, 9);
    EXPECT_TRUE(view.leftCols(3).isZero(0.0));
    // Columns 3 to 7 match those of a full 8-column draw, so a column's values depend on its index
    // and not on where the filling began.
    EXPECT_TRUE(bitIdentical(view.rightCols(5), wide.rightCols(5)));
    EXPECT_TRUE(storage.bottomRows(6).array().isNaN().all());

    // Nothing to add: nothing changes.
    const Eigen::MatrixXd before = storage;
    gen.expandInto(view, 8, 9);
    // A start beyond the view's 8 columns is accepted as nothing to do, not refused.
    gen.expandInto(view, 12, 9);
    EXPECT_TRUE(bitIdentical(storage.topRows(n), before.topRows(n)));
}

TEST(DummyGenerator, BaseBlockPermutations) {
    const std::uint64_t n = 60, p = 5, s = 77;
    DummyGenerator gen = makeGenerator(n);
    gen.initBaseDummies(p, s);
    gen.expandBaseDummies(p);
    ASSERT_TRUE(gen.hasBase());
    EXPECT_EQ(gen.permutationSeed(), s);
    const Eigen::MatrixXd& base = gen.base();
    // Permutation 0 is the identity: it returns the base itself, here widened from 5 to 10 columns
    // and equal to a direct draw with tag s.
    EXPECT_TRUE(bitIdentical(gen.getPermuted(0, 2 * p), gen.generate(2 * p, s)));

    for (std::uint64_t k : {1u, 2u, 9u}) {
        const Eigen::MatrixXd permuted = gen.getPermuted(k, 2 * p);
        const std::vector<std::int64_t> order = rowOrder(n, s, k);
        for (std::uint64_t i = 0; i < n; ++i) {
            // The order is read as a gather: if order[0] were 17, row 0 of the result would be row
            // 17 of the base. Reading it the other way round would give the inverse permutation.
            ASSERT_TRUE(bitIdentical(permuted.row(i), base.row(order[i]))) << k << " " << i;
        }
        EXPECT_FALSE(bitIdentical(permuted, base)) << k;
        // The seeded variant regenerates the base from s and permutes it alike.
        EXPECT_TRUE(bitIdentical(permuted, gen.permuteCopy(gen.generate(2 * p, s), k, s))) << k;

        // NaN filling exposes any cell that permuteInto leaves unwritten.
        Eigen::MatrixXd target = Eigen::MatrixXd::Constant(n, 2 * p, kNaN);
        gen.permuteInto(target, k, 2 * p);
        EXPECT_TRUE(bitIdentical(target, permuted)) << k;
        // Cleared again so that the permuteCopyInto check cannot pass on values left by
        // permuteInto.
        target.setConstant(kNaN);
        gen.permuteCopyInto(base, target, k, s);
        EXPECT_TRUE(bitIdentical(target, permuted)) << k;
    }
    // Permutation k of a caller's block depends on its own seed.
    EXPECT_FALSE(bitIdentical(gen.permuteCopy(base, 1, s + 1), gen.getPermuted(1, 2 * p)));
}

TEST(DummyGenerator, RowPermutationAdvancesTheEngine) {
    const Eigen::MatrixXd source = Eigen::MatrixXd::Random(9, 3);
    Eigen::MatrixXd target(9, 3);
    // Twin engines with the same seed: one goes to the function, the other drives the expected
    // shuffle.
    std::mt19937 engine(5), expected(5);
    DummyGenerator::applyRowPermutationInto(source, target, engine, 1);
    std::vector<std::int64_t> order(9);
    std::iota(order.begin(), order.end(), std::int64_t{0});
    std::shuffle(order.begin(), order.end(), expected);
    // Equal next draws show that the caller's engine was advanced by exactly one shuffle, so
    // successive calls can share an engine.
    EXPECT_EQ(engine(), expected());
    for (int i = 0; i < 9; ++i) EXPECT_TRUE(bitIdentical(target.row(i), source.row(order[i])));
}

TEST(DummyGenerator, ResultsDoNotDependOnTheThreadCount) {
    // Large enough that generation, normalisation and the row gather all split.
    const std::uint64_t n = 1000, p = 500, K = 1;
    // Covers both routes at 1000 columns: a stored block drawn at 500 and widened, and a permuted
    // base drawn at full width.
    auto run = [&](int threads) {
        DummyGenerator gen = makeGenerator(n, threads, dg::DummyDistributionType::Rademacher);
        gen.generateAndStore(K, p, 1);
        gen.expandStored(p);
        gen.initBaseDummies(2 * p, 3);
        std::vector<Eigen::MatrixXd> out{gen.getStored(0), gen.getPermuted(4, 2 * p)};
        return out;
    };
    const std::vector<Eigen::MatrixXd> one = run(1);
    for (int threads : {2, 8}) {
        const std::vector<Eigen::MatrixXd> many = run(threads);
        for (std::size_t i = 0; i < one.size(); ++i) {
            EXPECT_TRUE(bitIdentical(one[i], many[i])) << threads << " " << i;
        }
    }
}

TEST(DummyGenerator, RedrawnStepsEqualFreshGenerators) {
    // Each step redraws over the blocks of the one before: narrower, fewer,
    // wider and more of them. Nothing of an earlier step may show through.
    struct Step {
        std::uint64_t K, L, tag;
    };
    const std::uint64_t n = 30;
    // Only the last step repeats the shape before it (5 blocks of 12 columns), so it alone reaches
    // the storage check at the end of the loop.
    const Step steps[] = {{4, 9, 1}, {3, 5, 2}, {5, 12, 3}, {5, 12, 4}};
    DummyGenerator reused = makeGenerator(n);
    for (const Step& s : steps) {
        // The count is tested first because getStored(0) throws on an empty sequence, as it is
        // before the first step.
        const double* before = reused.numStored() == s.K ? reused.getStored(0).data() : nullptr;
        // Evaluated before the redraw, which replaces the shape being asked about. The old pointer
        // is later only compared, never dereferenced.
        const bool same_shape = before != nullptr && reused.getStored(0).cols() == Eigen::Index(s.L);
        reused.generateAndStore(s.K, s.L, s.tag);
        DummyGenerator fresh = makeGenerator(n);
        fresh.generateAndStore(s.K, s.L, s.tag);
        ASSERT_EQ(reused.numStored(), s.K);
        for (std::uint64_t k = 0; k < s.K; ++k) {
            EXPECT_TRUE(bitIdentical(reused.getStored(k), fresh.getStored(k))) << s.tag << " " << k;
        }
        // A step of the same shape draws into the very same storage.
        if (same_shape) EXPECT_EQ(reused.getStored(0).data(), before);
    }
}

TEST(DummyGenerator, FailedRedrawKeepsNoBlock) {
    // A step whose blocks cannot be addressed fails before its first block is
    // drawn; the previous step's blocks must not stay behind as if they were its.
    DummyGenerator gen = makeGenerator(10);
    gen.generateAndStore(3, 4, 0);
    // Asks for 2^62 - 1 columns; times 10 rows, the element count alone no longer fits in 64 bits.
    EXPECT_THROW(gen.generateAndStore(3, std::numeric_limits<std::uint64_t>::max() / 4, 1),
                 std::overflow_error);
    EXPECT_EQ(gen.numStored(), 0u);
}

TEST(DummyGenerator, StoredSequenceLifecycle) {
    DummyGenerator gen = makeGenerator(10);
    gen.generateAndStore(3, 2, 0);
    // Valid indices are 0 to 2, so k = 3 is the first one refused.
    EXPECT_EQ(messageOf<std::out_of_range>([&] { gen.getStored(3); }),
              "DummyGenerator::getStored: k=3 >= stored size 3");
    gen.clearStored();
    EXPECT_EQ(gen.numStored(), 0u);
    EXPECT_EQ(messageOf<std::runtime_error>([&] { gen.expandStored(2); }),
              "DummyGenerator::expandStored: no stored dummies to expand. Call generateAndStore() "
              "first.");
    gen.generateAndStore(3, 2, 0);
    // Zero blocks is a valid request: it drops the three stored ones and leaves the sequence
    // empty.
    gen.generateAndStore(0, 2, 0);
    EXPECT_EQ(gen.numStored(), 0u);

    // A failing generation leaves only what was completed before it: nothing.
    dg::Distribution bad;
    bad.type = static_cast<dg::DummyDistributionType>(11);
    // The constructor accepts the unsupported type; the refusal comes only when a block is drawn.
    DummyGenerator broken(10, bad, false, ScalingMode::L2, 1, 1);
    EXPECT_EQ(messageOf<std::invalid_argument>([&] { broken.generateAndStore(2, 3, 0); }),
              "Unsupported dummy distribution.");
    EXPECT_EQ(broken.numStored(), 0u);
}

TEST(DummyGenerator, RefusalsOfMisuse) {
    DummyGenerator gen = makeGenerator(8);
    struct Case {
        std::function<std::string()> call;
        std::string message;
    };
    // The calls are deferred and run in array order on one shared generator, so the order matters:
    // the "not initialized" cases must come before the one that creates the base.
    const Case cases[] = {
        {[&] { return messageOf<std::invalid_argument>([&] { gen.setNumThreads(0); }); },
         "DummyGenerator::setNumThreads: n_threads must be a whole number from 1 to 1024. Got: 0."},
        {[&] { return messageOf<std::invalid_argument>([] { makeGenerator(8, -1); }); },
         "DummyGenerator::setNumThreads: n_threads must be a whole number from 1 to 1024. Got: -1."},
        {[&] { return messageOf<std::logic_error>([&] { gen.getPermuted(0, 2); }); },
         "DummyGenerator::getPermuted: base dummies not initialized"},
        {[&] {
             Eigen::MatrixXd t(8, 2);
             return messageOf<std::logic_error>([&] { gen.permuteInto(t, 0, 2); });
         },
         "DummyGenerator::permuteInto: base dummies not initialized"},
        {[&] { return messageOf<std::logic_error>([&] { gen.expandBaseDummies(2); }); },
         "DummyGenerator::expandBaseDummies: base dummies not initialized"},
        {[&] {
             // From here on gen holds a base of 3 columns, which the following permuteInto cases
             // depend on.
             gen.initBaseDummies(3, 4);
             return messageOf<std::invalid_argument>([&] { gen.getPermuted(1, 4); });
         },
         "DummyGenerator::getPermuted: size mismatch, expected 4 cols, got 3"},
        {[&] {
             Eigen::MatrixXd t(8, 4);
             return messageOf<std::invalid_argument>([&] { gen.permuteInto(t, 1, 4); });
         },
         "DummyGenerator::permuteInto: size mismatch, expected 4 cols, got 3"},
        // Targets whose shape would make the writes leave the view.
        {[&] {
             Eigen::MatrixXd t(7, 3);
             return messageOf<std::invalid_argument>([&] { gen.permuteInto(t, 1, 3); });
         },
         "DummyGenerator::permuteInto: target is 7 x 3, expected 8 x 3."},
        {[&] {
             // Neither matrix is filled, since the shape check throws before any value is read. It
             // applies even for k = 0.
             Eigen::MatrixXd s(8, 3), t(8, 2);
             return messageOf<std::invalid_argument>([&] { gen.permuteCopyInto(s, t, 0, 1); });
         },
         "DummyGenerator::permuteCopyInto: target is 8 x 2, expected 8 x 3."},
        {[&] {
             Eigen::MatrixXd s(8, 3), t(9, 3);
             std::mt19937 e(1);
             return messageOf<std::invalid_argument>(
                 [&] { DummyGenerator::applyRowPermutationInto(s, t, e, 1); });
         },
         "DummyGenerator::applyRowPermutationInto: target is 9 x 3, expected 8 x 3."},
        {[&] {
             Eigen::MatrixXd t(9, 3);
             return messageOf<std::invalid_argument>([&] { gen.expandInto(t, 1, 0); });
         },
         "DummyGenerator::expandInto: target has 9 rows, expected n = 8."},
        {[&] {
             Eigen::MatrixXd t(4, 3);
             return messageOf<std::invalid_argument>([&] { gen.generateExperimentInto(t, 1, 0); });
         },
         "DummyGenerator::generateExperimentInto: target has 4 rows, expected n = 8."},
        // Sizes of stored blocks go through the checked multiplication.
        {[&] {
             // 8 rows times 2^60 columns is 2^63 elements, which still fits in 64 bits; the
             // overflow comes from multiplying by the 8 bytes of a double.
             return messageOf<std::overflow_error>(
                 [&] { gen.generateAndStore(2, std::uint64_t{1} << 60, 0); });
         },
         "DummyGenerator: size_t overflow in 9223372036854775808 * 8"},
        {[&] { return messageOf<std::length_error>([&] { gen.generateAndStore(~0ULL, 1, 0); }); },
         "vector::reserve"},
    };
    // The final case's text comes from the standard library's vector, not from the generator.
    for (const Case& c : cases) EXPECT_EQ(c.call(), c.message);
    EXPECT_FALSE(gen.inClusterMode());
    // The refused setNumThreads(0) left the thread count at the value given on construction.
    EXPECT_EQ(gen.numThreads(), 1);
}

TEST(DummyGenerator, RandomSeedsDiffer) { EXPECT_NE(drawRandomSeed(), drawRandomSeed()); }
