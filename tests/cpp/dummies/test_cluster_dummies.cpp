// Cluster-structured dummies: the covariance they reproduce, the factors, the
// seeding of every layer checked against the standard library directly, the
// equalities that widening and threading rely on, and the refusals.
#include "selectors/core/cluster_dummies.h"
#include "selectors/core/dummy_generator.h"
#include "solver_base/thrown_message.h"
#include "utils/openmp_budget.h"

#include <Eigen/Core>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

namespace cd = zelk::zelk_selector_methods::ad::utils::cluster_dummies;
namespace dg = zelk::utils::datageneration::dummygen;
using zelk::zelk_selector_methods::ad::utils::data_normalizer::ScalingMode;
using zelk::zelk_selector_methods::ad::utils::dummy_generator::DummyGenerator;
using zelk_test::thrownMessage;

namespace {

// High bits set, so that both halves of the seed reach the engines.
constexpr std::uint64_t kSeed = 0x0123456789abcdefULL;

// The seed and the default law are shared by the generators built here, so two of them with equal
// n should draw the same values and a difference can only come from the model or the thread count
// a test sets.
DummyGenerator makeGenerator(std::uint64_t n, int threads = 1) {
    return DummyGenerator(n, dg::Distribution{}, false, ScalingMode::L2, threads, kSeed);
}

// The shape is compared first, so memcmp reads the same number of bytes from both dense arrays.
// Stricter than ==: 0.0 and -0.0 differ. Block arguments such as leftCols are evaluated into a
// temporary matrix before the call.
bool bitIdentical(const Eigen::MatrixXd& a, const Eigen::MatrixXd& b) {
    return a.rows() == b.rows() && a.cols() == b.cols() &&
           std::memcmp(a.data(), b.data(), sizeof(double) * static_cast<std::size_t>(a.size())) == 0;
}

// Cluster c holds the consecutive columns 4c to 4c + 3. clusteredDesign relies on this through c /
// 4, and the factor test relies on it when it cuts diagonal blocks out of the covariance.
const cd::ClusterList kThreeClusters{{0, 1, 2, 3}, {4, 5, 6, 7}, {8, 9, 10, 11}};

// n = 60, p = 12: three clusters of four columns sharing a factor (within-
// cluster correlation about 0.7), centred and of unit norm.
Eigen::MatrixXd clusteredDesign() {
    const Eigen::Index n = 60, p = 12;
    std::mt19937 engine(5);
    std::normal_distribution<double> normal(0.0, 1.0);
    Eigen::MatrixXd factors(n, 3), X(n, p);
    // The factors take the first 180 deviates and the column noise follows on the same engine, so
    // swapping the two loops would change the design behind every test here.
    for (Eigen::Index i = 0; i < factors.size(); ++i) factors.data()[i] = normal(engine);
    for (Eigen::Index c = 0; c < p; ++c) {
        for (Eigen::Index r = 0; r < n; ++r) {
            // The weights give variance 0.7 + 0.3 = 1, and two columns with the same c / 4 share
            // the 0.7 part. Column 5, for example, uses factor 5 / 4 = 1, as do columns 4, 6 and
            // 7.
            X(r, c) = std::sqrt(0.7) * factors(r, c / 4) + std::sqrt(0.3) * normal(engine);
        }
        // Centring has to come before normalising: removing the mean afterwards would shrink the
        // norm below 1.
        X.col(c).array() -= X.col(c).mean();
        X.col(c).normalize();
    }
    return X;
}

// The covariance the dummies must have: X^T X / (n - 1) plus the jitter on
// each cluster's block, 0 across clusters.
Eigen::MatrixXd blockCovariance(const Eigen::MatrixXd& X, const cd::ClusterList& clusters) {
    // With centred columns of unit norm the diagonal is 1 / 59, about 0.017, before the jitter.
    // The cross-cluster entries of this product are computed but not copied into C.
    const Eigen::MatrixXd full = X.transpose() * X / static_cast<double>(X.rows() - 1);
    Eigen::MatrixXd C = Eigen::MatrixXd::Zero(X.cols(), X.cols());
    for (const auto& cluster : clusters) {
        for (const std::int64_t a : cluster) {
            for (const std::int64_t b : cluster) C(a, b) = full(a, b);
            // This has to equal the jitter that buildClusterCholeskys adds. The factor test
            // resolves differences of about 1.7e-14, so another value here, or none, would fail
            // it.
            C(a, a) += 1e-10;
        }
    }
    return C;
}

// Passes X's storage through a map and its own row count as n, so the refusal for a mismatched n
// cannot arise here. The factors come back in the order of the clusters.
cd::FactorList factorsOf(const Eigen::MatrixXd& X, const cd::ClusterList& clusters) {
    const cd::DesignMap view(X.data(), X.rows(), X.cols());
    return cd::buildClusterCholeskys(view, clusters, static_cast<std::uint64_t>(X.rows()), "Test");
}

// A generator of n = 60 in cluster mode over the clustered design.
DummyGenerator clusteredGenerator(const Eigen::MatrixXd& X, int threads = 1) {
    DummyGenerator gen = makeGenerator(static_cast<std::uint64_t>(X.rows()), threads);
    // The width 12 is the sum of the cluster sizes, which setClusterModel insists on. It becomes
    // the layer width, so targets need a multiple of 12 columns.
    gen.setClusterModel(kThreeClusters, factorsOf(X, kThreeClusters), 12);
    return gen;
}

}  // namespace

// An empty vector passes whatever p is. Otherwise the IDs must cover 0 up to their largest without
// a gap, and the message names the smallest missing ID: with 0, 1000000000000 and 1 that is 2. An
// ID of that size also shows that the check must not reserve memory in proportion to the largest
// ID.
TEST(ClusterDummies, PriorGroupsMustNumberTheirGroupsFromZero) {
    struct Case {
        std::vector<std::int64_t> groups;
        std::uint64_t p;
        std::string message;  // empty: passes
    };
    const Case cases[] = {
        {{}, 0, ""},
        {{}, 7, ""},
        {{0, 1, 0, 2}, 4, ""},
        {{0, 2, 2}, 3, "Sel: prior_groups IDs are non-contiguous. Cluster ID 1 is missing."},
        {{1, 1, 1}, 3, "Sel: prior_groups IDs are non-contiguous. Cluster ID 0 is missing."},
        {{0, 1000000000000, 1}, 3, "Sel: prior_groups IDs are non-contiguous. Cluster ID 2 is missing."},
        // The length is checked before the sign.
        {{-1, 0}, 3, "Sel: prior_groups length must equal p = 3. Got: 2."},
        {{0, -1, 1}, 3, "Sel: prior_groups must be 0-based non-negative integers."},
    };
    for (const Case& c : cases) {
        if (c.message.empty()) {
            EXPECT_NO_THROW(cd::validatePriorGroups(c.groups, c.p, "Sel"));
        } else {
            EXPECT_EQ(thrownMessage<std::invalid_argument>([&] { cd::validatePriorGroups(c.groups, c.p, "Sel"); }),
                      c.message);
        }
    }
}

TEST(ClusterDummies, FactorsReproduceTheJitteredCovarianceBlocks) {
    const Eigen::MatrixXd X = clusteredDesign();
    const Eigen::MatrixXd C = blockCovariance(X, kThreeClusters);
    const cd::FactorList factors = factorsOf(X, kThreeClusters);
    ASSERT_EQ(factors.size(), 3u);
    for (std::size_t c = 0; c < 3; ++c) {
        const Eigen::MatrixXd& F = factors[c];
        ASSERT_EQ(F.rows(), 4);
        ASSERT_EQ(F.cols(), 4);
        // The product below uses the full matrix, so leftovers above the diagonal would enter it.
        // The comparison is exact because these entries must be stored zeros, not small rounding
        // errors.
        EXPECT_EQ(Eigen::MatrixXd(F.triangularView<Eigen::StrictlyUpper>()), Eigen::MatrixXd::Zero(4, 4));
        // Cluster c starts at row and column 4c, so cluster 2 is the block from 8 to 11.
        const Eigen::MatrixXd block = C.block(4 * static_cast<Eigen::Index>(c), 4 * static_cast<Eigen::Index>(c), 4, 4);
        // The bound is relative: the largest entry is about 1 / 59, which allows an error near
        // 1.7e-14. That is far below the jitter of 1e-10, so the check also proves that the jitter
        // was added.
        EXPECT_LT((F * F.transpose() - block).cwiseAbs().maxCoeff(), 1e-12 * block.cwiseAbs().maxCoeff());
    }

    // A singleton, an empty cluster, and an unordered cluster whose factor rows
    // follow the order of its indices.
    const cd::FactorList mixed = factorsOf(X, {{5}, {}, {9, 3}});
    ASSERT_EQ(mixed.size(), 3u);
    // For a single column the factor is the square root of its jittered variance. X is centred, so
    // the squared norm over n - 1 = 59 is that variance.
    EXPECT_NEAR(mixed[0](0, 0), std::sqrt(X.col(5).squaredNorm() / 59.0 + 1e-10), 1e-15);
    // An empty cluster keeps its place with an empty factor. Dropping it would shift the later
    // factors away from the clusters they belong to.
    EXPECT_EQ(mixed[1].size(), 0);
    EXPECT_NEAR(mixed[2](0, 0), std::sqrt(X.col(9).squaredNorm() / 59.0 + 1e-10), 1e-15);
    // Row 0 stands for column 9 and row 1 for column 3, as listed. The entry below the first pivot
    // is their covariance divided by that pivot; sorting the indices first would put column 3 in
    // row 0 and change both values.
    EXPECT_NEAR(mixed[2](1, 0), X.col(9).dot(X.col(3)) / 59.0 / mixed[2](0, 0), 1e-15);
    EXPECT_TRUE(factorsOf(X, {}).empty());
}

TEST(ClusterDummies, FactorRefusals) {
    // Two identical columns (2^20, 0): with n = 2 the jitter is lost next to
    // 2^40 and the second pivot is exactly 0.
    Eigen::MatrixXd twins(2, 2);
    // The comma initialiser fills row by row, which makes each column (2^20, 0). Doubles near 2^40
    // are 2^-12 apart, about 2.4e-4, so adding 1e-10 rounds away and the block stays exactly
    // singular.
    twins << 1048576.0, 1048576.0, 0.0, 0.0;
    const cd::DesignMap view(twins.data(), 2, 2);
    EXPECT_EQ(thrownMessage<std::runtime_error>([&] { cd::buildClusterCholeskys(view, {{0, 1}}, 2, "Ctx"); }),
              "Ctx: Cholesky factorization failed for cluster 0.");
    // The reported index counts the clusters before the failing one, the empty one included.
    // Cluster 0 factors without trouble because a single column has the positive pivot 2^40.
    EXPECT_EQ(thrownMessage<std::runtime_error>([&] { cd::buildClusterCholeskys(view, {{0}, {}, {1, 0}}, 2, "Ctx"); }),
              "Ctx: Cholesky factorization failed for cluster 2.");

    // With one row the divisor n - 1 would be 0, so this must be refused before any covariance is
    // formed.
    const Eigen::MatrixXd one_row = Eigen::MatrixXd::Ones(1, 2);
    const cd::DesignMap row_view(one_row.data(), 1, 2);
    // These are faults in the arguments and raise invalid_argument, unlike the failed
    // factorisation above, which raises runtime_error. Callers can tell the two apart by type.
    struct Case {
        std::function<void()> call;
        std::string message;
    };
    const Case cases[] = {
        {[&] { cd::buildClusterCholeskys(row_view, {{0}}, 1, "Ctx"); },
         "Ctx: cluster covariances need n >= 2 rows, got 1."},
        {[&] { cd::buildClusterCholeskys(view, {{0}}, 3, "Ctx"); }, "Ctx: n = 3 but X has 2 rows."},
        {[&] { cd::buildClusterCholeskys(view, {{0}, {1, 2}}, 2, "Ctx"); },
         "Ctx: cluster 1 names column 2, outside 0 .. 1."},
        {[&] { cd::buildClusterCholeskys(view, {{-1}}, 2, "Ctx"); },
         "Ctx: cluster 0 names column -1, outside 0 .. 1."},
    };
    for (const Case& c : cases) EXPECT_EQ(thrownMessage<std::invalid_argument>(c.call), c.message);
}

TEST(ClusterDummies, LayersHaveTheClusterCovarianceCentredAndUnscaled) {
    const Eigen::MatrixXd X = clusteredDesign();
    const Eigen::MatrixXd C = blockCovariance(X, kThreeClusters);
    const DummyGenerator gen = clusteredGenerator(X);
    // M layers are drawn as one block of 48000 columns. Layer j occupies the columns from 12 j to
    // 12 j + 11.
    const Eigen::Index n = 60, p = 12, M = 4000;
    Eigen::MatrixXd block(n, p * M);
    gen.clusterGenerateInto(block, 3, 0, 0);

    Eigen::MatrixXd mean = Eigen::MatrixXd::Zero(p, p);
    for (Eigen::Index j = 0; j < M; ++j) {
        const auto layer = block.middleCols(j * p, p);
        for (Eigen::Index c = 0; c < p; ++c) {
            // The bound scales with the column's norm, since the rounding left by centring does
            // too. ASSERT stops at the first bad column instead of reporting up to 48000 of them.
            ASSERT_LE(std::abs(layer.col(c).sum() / n), 1e-15 * layer.col(c).norm()) << j << " " << c;
        }
        mean.noalias() += layer.transpose() * layer;
    }
    // Centring costs each column one degree of freedom, so a layer's cross product has expectation
    // (n - 1) C. Dividing by (n - 1) M = 59 * 4000 = 236000 therefore estimates C itself, without
    // bias.
    mean /= static_cast<double>((n - 1) * M);
    // The Wishart standard error of each entry of the mean, zero cross-cluster
    // entries included. The diagonal shows the columns were not rescaled:
    // squared norms average <x, x> + (n - 1) 1e-10, about 1.
    for (Eigen::Index a = 0; a < p; ++a) {
        for (Eigen::Index b = 0; b < p; ++b) {
            // On the diagonal C is about 1 / 59, so the error is sqrt(2 / 236000) / 59, about
            // 4.9e-5, and the check allows about 2.5e-4. For a cross-cluster entry the first term
            // is 0 and the error drops to about 3.5e-5.
            const double se = std::sqrt((C(a, b) * C(a, b) + C(a, a) * C(b, b)) / static_cast<double>((n - 1) * M));
            EXPECT_LE(std::abs(mean(a, b) - C(a, b)), 5.0 * se) << a << " " << b;
        }
    }
}

namespace {

// Layer j of (k, t) as the standard library draws it: one normal distribution
// per layer over an engine of the five seed words, column-major, each column
// centred.
Eigen::MatrixXd libraryLayer(std::mt19937& engine, Eigen::Index n, Eigen::Index p) {
    // The distribution is local, so a deviate it still holds is lost when the layer ends. The
    // engine is the caller's and keeps its position, so calling again with the same engine gives
    // the next layer of a continuing stream.
    std::normal_distribution<double> normal(0.0, 1.0);
    Eigen::MatrixXd layer(n, p);
    for (Eigen::Index i = 0; i < layer.size(); ++i) layer.data()[i] = normal(engine);
    for (Eigen::Index c = 0; c < p; ++c) layer.col(c).array() -= layer.col(c).sum() / static_cast<double>(n);
    return layer;
}

// The first two words are the low and then the high half of kSeed, followed by k and t and a fixed
// fifth word. Changing the order of the words, or kSeed without these literals, breaks every
// comparison with the library.
std::mt19937 libraryEngine(std::uint32_t k, std::uint32_t t) {
    std::seed_seq words{0x89abcdefu, 0x01234567u, k, t, 0x9e3779b9u};
    return std::mt19937(words);
}

}  // namespace

TEST(ClusterDummies, SeedingFollowsTheStandardLibrary) {
    // n odd and singleton clusters: the spare deviate of the polar method
    // crosses from one cluster to the next, and is dropped at a layer's end.
    const Eigen::Index n = 7, p = 3, layers = 3;
    // Unit factors make each dummy the centred draw itself, so the comparison tests the seeding
    // alone. A layer takes 7 * 3 = 21 deviates; being odd, that leaves one spare at the end of the
    // layer.
    DummyGenerator gen = makeGenerator(n);
    gen.setClusterModel({{0}, {1}, {2}}, cd::FactorList(3, Eigen::MatrixXd::Ones(1, 1)), p);
    const std::uint64_t k = (std::uint64_t{1} << 32) + 5;  // only k mod 2^32 counts

    Eigen::MatrixXd layered(n, p * layers);
    gen.clusterGenerateInto(layered, k, 0, 0);
    // With tag 0 each layer has its own engine, seeded with t = j + 1. That is what lets a later
    // layer be drawn without the earlier ones. The small tolerance leaves room for rounding in the
    // centring.
    for (Eigen::Index j = 0; j < layers; ++j) {
        std::mt19937 engine = libraryEngine(5, static_cast<std::uint32_t>(j + 1));
        EXPECT_LT((layered.middleCols(j * p, p) - libraryLayer(engine, n, p)).cwiseAbs().maxCoeff(), 1e-14) << j;
    }

    Eigen::MatrixXd fresh(n, p * layers), wrapped(n, p * layers);
    gen.clusterGenerateInto(fresh, k, 1, 0);
    // The tag is reduced modulo 2^32 as k is, so 2^32 + 1 seeds the same engine as 1.
    gen.clusterGenerateInto(wrapped, k, (std::uint64_t{1} << 32) + 1, 0);
    EXPECT_TRUE(bitIdentical(fresh, wrapped));
    // With a positive tag one engine, seeded with t equal to the tag, runs through the whole
    // block. It is therefore created outside the loop and not reseeded for each layer.
    std::mt19937 engine = libraryEngine(5, 1);
    for (Eigen::Index j = 0; j < layers; ++j) {
        EXPECT_LT((fresh.middleCols(j * p, p) - libraryLayer(engine, n, p)).cwiseAbs().maxCoeff(), 1e-14) << j;
    }
    // Layer 0 under tag 0 and the first layer under tag 1 both start from the engine (5, 1), so
    // they coincide. From the second layer on, one scheme reseeds with t = 2 while the other
    // continues its stream, and the blocks part.
    EXPECT_TRUE(bitIdentical(fresh.leftCols(p), layered.leftCols(p)));
    EXPECT_FALSE(bitIdentical(fresh.middleCols(p, p), layered.middleCols(p, p)));
}

TEST(ClusterDummies, LayersWidenAndRedrawExactly) {
    const Eigen::MatrixXd X = clusteredDesign();
    DummyGenerator gen = clusteredGenerator(X);
    const Eigen::Index n = 60, p = 12;
    Eigen::MatrixXd whole(n, 4 * p);
    gen.clusterGenerateInto(whole, 2, 0, 0);

    Eigen::MatrixXd widened(n, 4 * p);
    // Only layers 0 and 1 are drawn here. The next call covers the full width but starts at layer
    // 2, so the equality below needs both halves: the first left alone and the second seeded by
    // its position in the full block.
    gen.clusterGenerateInto(widened.leftCols(2 * p), 2, 0, 0);
    gen.clusterGenerateInto(widened, 2, 0, 2);
    EXPECT_TRUE(bitIdentical(widened, whole));
    Eigen::MatrixXd expanded(n, 4 * p);
    expanded.leftCols(3 * p) = whole.leftCols(3 * p);
    // The arguments are the full target, the number of columns already filled and k. Columns 0 to
    // 35 are kept and layer 3 is drawn into columns 36 to 47.
    gen.expandInto(expanded, 3 * p, 2);
    EXPECT_TRUE(bitIdentical(expanded, whole));

    // Stored blocks of tag 0, widened by one layer, are the layered blocks.
    gen.generateAndStore(3, 3 * p, 0);
    // The argument is the number of columns to add, not the new width: 36 + 12 gives the 48
    // columns of whole. Stored block 2 matches because its index serves as k.
    gen.expandStored(p);
    EXPECT_TRUE(bitIdentical(gen.getStored(2), whole));
    Eigen::MatrixXd seeded(n, 2 * p), fresh(n, 2 * p);
    // Here the tag comes before k, the reverse of clusterGenerateInto in the next line. Swapping 4
    // and 1 would still compile and draw a different block.
    gen.generateExperimentInto(seeded, 4, 1);
    gen.clusterGenerateInto(fresh, 1, 4, 0);
    EXPECT_TRUE(bitIdentical(seeded, fresh));

    // Nothing to draw: the target keeps its values, and nothing fails.
    for (const std::uint64_t first : {4u, 7u}) {
        // The block has 48 / 12 = 4 layers, so a first layer of 4 is just past the end and 7 is
        // well beyond it. Both mean that no work is left, not that the argument is wrong.
        Eigen::MatrixXd kept = Eigen::MatrixXd::Constant(n, 4 * p, 0.25);
        gen.clusterGenerateInto(kept, 2, 0, first);
        EXPECT_EQ(kept, Eigen::MatrixXd::Constant(n, 4 * p, 0.25));
    }
    Eigen::MatrixXd empty(n, 0);
    EXPECT_NO_THROW(gen.clusterGenerateInto(empty, 0, 0, 0));
    EXPECT_NO_THROW(gen.clusterGenerateInto(empty, 0, 3, 0));
    EXPECT_NO_THROW(gen.clusterGenerateInto(empty, 0, 0, 3));
    // Either a positive tag or a positive first layer is fine by itself, as the calls above show.
    // The combination is refused even for an empty target, so this check has to come before any
    // early return for zero columns.
    EXPECT_EQ(thrownMessage<std::logic_error>([&] { gen.clusterGenerateInto(empty, 0, 3, 3); }),
              "DummyGenerator::clusterGenerateInto: the fresh-per-iteration scheme (l_tag > 0) regenerates all "
              "layers; first_layer must be 0.");
}

TEST(ClusterDummies, BlocksDoNotDependOnThreads) {
    // A cluster of 600 columns, where a blocked product would already sum in
    // an order that depends on Eigen's thread count.
    const Eigen::Index n = 40, big = 600, p = big + 3;
    // Cluster 0 is filled by the loop below. The others cover the shapes that a product could
    // treat differently: an empty cluster, a single column, and a pair listed in descending order.
    // Together they name each of the 603 columns once.
    cd::ClusterList clusters{{}, {}, {big}, {big + 2, big + 1}};
    for (Eigen::Index i = 0; i < big; ++i) clusters[0].push_back(i);
    std::mt19937 engine(17);
    // Row r of F has r random entries of variance 1 / 600 next to its unit diagonal, so the
    // variance of a dummy stays between about 1 and 2 instead of growing with the cluster.
    std::normal_distribution<double> normal(0.0, 1.0 / std::sqrt(static_cast<double>(big)));
    Eigen::MatrixXd F = Eigen::MatrixXd::Identity(big, big);
    for (Eigen::Index c = 0; c < big; ++c) {
        for (Eigen::Index r = c + 1; r < big; ++r) F(r, c) = normal(engine);
    }
    const cd::FactorList factors{F, Eigen::MatrixXd(0, 0), 2.0 * Eigen::MatrixXd::Ones(1, 1),
                                 Eigen::Matrix2d(Eigen::Vector2d(1.0, 0.5).asDiagonal())};
    // Threads can come from three places: the generator's own team, Eigen's products, and callers
    // that share one generator. Each is set separately. The guard lives until the lambda returns,
    // so it covers all four draws.
    const auto blocks = [&](int generator_threads, int eigen_threads, int outer_threads) {
        DummyGenerator gen = makeGenerator(n, generator_threads);
        gen.setClusterModel(clusters, factors, p);
        const zelk::utils::openmp::EigenThreadBudgetGuard eigen(eigen_threads);
        // The matrices are allocated before the parallel region, and each iteration writes to its
        // own, so the callers share nothing but the generator and its model.
        std::vector<Eigen::MatrixXd> out(4, Eigen::MatrixXd(n, 2 * p));
#pragma omp parallel for num_threads(outer_threads) schedule(static)
        // Even k use the layered scheme and odd k the continuing one, so each run covers both ways
        // of seeding.
        for (int k = 0; k < 4; ++k) gen.clusterGenerateInto(out[k], static_cast<std::uint64_t>(k), k % 2 == 0 ? 0 : 3, 0);
        return out;
    };
    const std::vector<Eigen::MatrixXd> reference = blocks(1, 1, 1);
    // The combinations are Eigen's threads alone, then with a generator team, then with outer
    // callers, and last a generator team inside outer callers. Comparing bits matters because a
    // different order of summation would change only the last digits.
    for (const auto& [generator_threads, eigen_threads, outer_threads] :
         {std::tuple{1, 4, 1}, std::tuple{4, 4, 1}, std::tuple{1, 4, 4}, std::tuple{4, 1, 4}}) {
        const std::vector<Eigen::MatrixXd> other = blocks(generator_threads, eigen_threads, outer_threads);
        for (std::size_t k = 0; k < 4; ++k) {
            EXPECT_TRUE(bitIdentical(other[k], reference[k])) << generator_threads << " " << eigen_threads << " "
                                                              << outer_threads << " " << k;
        }
    }
    // Stored blocks, which a generator with a team draws side by side, are
    // the blocks drawn one at a time.
    for (const std::uint64_t tag : {0u, 3u}) {
        DummyGenerator team = makeGenerator(n, 4);
        team.setClusterModel(clusters, factors, p);
        team.generateAndStore(4, 2 * p, tag);
        DummyGenerator one = makeGenerator(n, 1);
        one.setClusterModel(clusters, factors, p);
        // The stored index k must be the k that seeds the block, whichever thread of the team drew
        // it. Tag 0 and tag 3 are both compared because they seed their layers differently.
        for (std::uint64_t k = 0; k < 4; ++k) {
            Eigen::MatrixXd alone(n, 2 * p);
            one.clusterGenerateInto(alone, k, tag, 0);
            EXPECT_TRUE(bitIdentical(team.getStored(k), alone)) << tag << " " << k;
        }
    }
}

// The cases also fix the order of the checks: with one factor for two clusters and a width of 5,
// the unequal lengths are reported, not the width. Out-of-range and repeated columns are tested
// with sizes that do add up to the width, so the sum alone cannot catch them.
TEST(ClusterDummies, ModelRefusalsKeepThePreviousModel) {
    const Eigen::MatrixXd one = Eigen::MatrixXd::Ones(1, 1);
    const std::string where = "DummyGenerator::setClusterModel: ";
    struct Case {
        cd::ClusterList clusters;
        cd::FactorList factors;
        std::uint64_t width;
        std::string message;
    };
    const Case cases[] = {
        {{{0}, {1}}, {one}, 2, where + "clusters_list and cholesky_lower_list must have equal length."},
        {{{0}, {1}}, {one}, 5, where + "clusters_list and cholesky_lower_list must have equal length."},
        {{{0}, {1}}, {one, one}, 3, where + "cluster sizes sum to 2 but layer_cols = 3."},
        {{{0}, {2}}, {one, one}, 2, where + "cluster 1 names column 2, outside the layer of 2 columns."},
        {{{0}, {-1}}, {one, one}, 2, where + "cluster 1 names column -1, outside the layer of 2 columns."},
        {{{1}, {1}}, {one, one}, 2, where + "column 1 is named twice (again in cluster 1)."},
        {{{0, 1}}, {one}, 2, where + "the factor of cluster 0 is 1 x 1 for 2 columns."},
    };
    const Eigen::MatrixXd X = clusteredDesign();
    // Each bad model is offered to a generator without a model and to one that has one. The first
    // must stay out of cluster mode and the second must go on drawing the same bits, so nothing
    // may be stored until all checks have passed.
    DummyGenerator plain = makeGenerator(60);
    DummyGenerator clustered = clusteredGenerator(X);
    Eigen::MatrixXd before(60, 24);
    clustered.clusterGenerateInto(before, 1, 0, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        for (DummyGenerator* gen : {&plain, &clustered}) {
            EXPECT_EQ(thrownMessage<std::invalid_argument>([&] { gen->setClusterModel(c.clusters, c.factors, c.width); }),
                      c.message);
        }
        EXPECT_FALSE(plain.inClusterMode());
        EXPECT_TRUE(clustered.inClusterMode());
        EXPECT_EQ(clustered.layerCols(), 12u);
        Eigen::MatrixXd after(60, 24);
        clustered.clusterGenerateInto(after, 1, 0, 0);
        EXPECT_TRUE(bitIdentical(after, before));
    }
    // A model that passes replaces the old one, width included.
    clustered.setClusterModel({{1}, {0}}, {one, 3.0 * one}, 2);
    EXPECT_EQ(clustered.layerCols(), 2u);
    Eigen::MatrixXd narrow(60, 2);
    clustered.clusterGenerateInto(narrow, 1, 0, 0);
    // The draw above used k = 1 and tag 0, and its single layer is layer 0, so the engine words
    // are k = 1 and t = 0 + 1.
    std::mt19937 engine = libraryEngine(1, 1);
    const Eigen::MatrixXd drawn = libraryLayer(engine, 60, 2);
    // Deviates are consumed in the order of the clusters, not of the columns. Cluster 0 names
    // column 1, which gets the first 60 draws; cluster 1 names column 0, which gets the next 60
    // scaled by its factor 3.
    EXPECT_LT((narrow.col(1) - drawn.col(0)).cwiseAbs().maxCoeff(), 1e-14);
    EXPECT_LT((narrow.col(0) - 3.0 * drawn.col(1)).cwiseAbs().maxCoeff(), 1e-14);
}

TEST(ClusterDummies, GenerationRefusals) {
    const Eigen::MatrixXd X = clusteredDesign();
    const DummyGenerator plain = makeGenerator(60);
    DummyGenerator clustered = clusteredGenerator(X);
    const std::string where = "DummyGenerator::clusterGenerateInto: ";
    // The targets hold 0.5 throughout, so the comparisons at the end reveal a write made before a
    // refusal.
    Eigen::MatrixXd target = Eigen::MatrixXd::Constant(60, 24, 0.5);
    Eigen::MatrixXd short_target = Eigen::MatrixXd::Constant(59, 24, 0.5);
    Eigen::MatrixXd odd_target = Eigen::MatrixXd::Constant(60, 13, 0.5);
    // Each call returns the message itself because the exception types differ: invalid_argument
    // for a bad shape, logic_error for an operation that the mode or the tag rules out.
    struct Case {
        std::function<std::string()> call;
        std::string message;
    };
    const Case cases[] = {
        {[&] { return thrownMessage<std::invalid_argument>([&] { clustered.clusterGenerateInto(short_target, 0, 0, 0); }); },
         where + "target rows 59 != n = 60."},
        {[&] { return thrownMessage<std::invalid_argument>([&] { clustered.clusterGenerateInto(odd_target, 0, 0, 0); }); },
         where + "target cols 13 is not a multiple of the layer width p = 12."},
        {[&] { return thrownMessage<std::invalid_argument>([&] { plain.clusterGenerateInto(target, 0, 0, 0); }); },
         where + "target cols 24 is not a multiple of the layer width p = 0."},
        {[&] { return thrownMessage<std::logic_error>([&] { clustered.clusterGenerateInto(target, 0, 1, 1); }); },
         where + "the fresh-per-iteration scheme (l_tag > 0) regenerates all layers; first_layer must be 0."},
        // The permutation family has no cluster layers.
        {[&] { return thrownMessage<std::logic_error>([&] { clustered.generate(12, 0); }); },
         "DummyGenerator::generateInto: permutation-family base generation is unsupported in cluster mode."},
        {[&] { return thrownMessage<std::logic_error>([&] { clustered.initBaseDummies(12, 1); }); },
         "DummyGenerator::generateInto: permutation-family base generation is unsupported in cluster mode."},
        {[&] {
             // The base is created while the generator still has no cluster model, which is
             // allowed. Setting the model afterwards must block the expansion even though a base
             // exists.
             DummyGenerator late = makeGenerator(60);
             late.initBaseDummies(12, 5);
             late.setClusterModel(kThreeClusters, factorsOf(X, kThreeClusters), 12);
             return thrownMessage<std::logic_error>([&] { late.expandBaseDummies(12); });
         },
         "DummyGenerator::expandBaseDummies: permutation-family base expansion is unsupported in cluster mode."},
        {[&] { return thrownMessage<std::invalid_argument>([&] { clustered.expandInto(target, 6, 0); }); },
         "DummyGenerator::expandInto: existing_cols must be a multiple of the layer width p in cluster mode."},
    };
    for (const Case& c : cases) EXPECT_EQ(c.call(), c.message);
    EXPECT_EQ(target, Eigen::MatrixXd::Constant(60, 24, 0.5));
    EXPECT_EQ(short_target, Eigen::MatrixXd::Constant(59, 24, 0.5));
    EXPECT_EQ(odd_target, Eigen::MatrixXd::Constant(60, 13, 0.5));
}

TEST(ClusterDummies, LayerRefusalsDrawNothing) {
    const Eigen::MatrixXd one = Eigen::MatrixXd::Ones(1, 1);
    struct Case {
        cd::ClusterList clusters;
        cd::FactorList factors;
        std::string message;
    };
    // In the first case cluster 0 is valid and cluster 1 is not, so the checks have to run over
    // all clusters before the first deviate is drawn.
    const Case cases[] = {
        {{{0}, {3}}, {one, one}, "drawClusterDummyLayer: cluster 1 names column 3, outside 0 .. 2."},
        {{{0, 1}}, {one}, "drawClusterDummyLayer: the factor of cluster 0 is 1 x 1 for 2 columns."},
        {{{0}, {1}}, {one}, "drawClusterDummyLayer: 2 clusters but 1 factors."},
    };
    for (const Case& c : cases) {
        std::mt19937 engine(3);
        // Comparing engines compares their full state, so even one number consumed before the
        // refusal would show. A caller can therefore catch the error and go on with the same
        // stream.
        const std::mt19937 untouched = engine;
        EXPECT_EQ(thrownMessage<std::invalid_argument>(
                      [&] { cd::drawClusterDummyLayer(5, 3, c.clusters, c.factors, engine); }),
                  c.message);
        EXPECT_TRUE(engine == untouched);
    }
    // Columns no cluster names stay 0.
    std::mt19937 engine(3);
    const Eigen::MatrixXd layer = cd::drawClusterDummyLayer(5, 3, {{2}}, {one}, engine);
    // The result is a full matrix of 5 x 3, so columns outside the clusters must be set to zero
    // explicitly. Here the single cluster names column 2, and columns 0 and 1 check this.
    EXPECT_EQ(layer.leftCols(2), Eigen::MatrixXd::Zero(5, 2));
    EXPECT_NE(layer.col(2), Eigen::VectorXd::Zero(5));
}

TEST(ClusterDummies, ReleasedStateLeavesThePlainLawAndSeeds) {
    // A finished selection frees the blocks, the permutation base and the
    // cluster model; what the generator draws afterwards is what a generator
    // that never held any of it draws.
    const Eigen::MatrixXd X = clusteredDesign();
    DummyGenerator gen = clusteredGenerator(X);
    gen.generateAndStore(3, 24, 0);
    gen.releaseDummyState();
    // This call is refused while a cluster model is set, so its success already shows that the
    // first release removed the model. The second release then has the base to free.
    gen.initBaseDummies(12, 9);
    gen.releaseDummyState();
    EXPECT_EQ(gen.numStored(), 0u);
    EXPECT_FALSE(gen.hasBase());
    EXPECT_FALSE(gen.inClusterMode());
    EXPECT_EQ(gen.layerCols(), 0u);

    const DummyGenerator never = makeGenerator(60);
    Eigen::MatrixXd drawn(60, 12), expected(60, 12);
    // With the model gone this draws from the plain law. The same tag and k on a generator that
    // held no state must give the same bits, so releasing must leave the seed and the distribution
    // as they were.
    gen.generateExperimentInto(drawn, 2, 1);
    never.generateExperimentInto(expected, 2, 1);
    EXPECT_TRUE(bitIdentical(drawn, expected));
}
