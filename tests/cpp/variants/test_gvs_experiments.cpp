// The experiments of the grouped selector: dummy blocks rebuilt from their
// seeds, the law of the dummies, results that do not depend on threads,
// storage or the elastic-net route, the first failure of an experiment, and
// the counts of one path against hand-made tables.
#include "gvs_test_support.h"
#include "selectors/core/cluster_dummies.h"
#include "solver_base/thrown_message.h"
#include "solvers/lars/tenetaug_solver.h"

#include <gtest/gtest.h>

#include <Eigen/Cholesky>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace cluster_dummies = zelk::zelk_selector_methods::ad::utils::cluster_dummies;
using gvs_test::control;
using gvs_test::GVSType;
using gvs_test::Probe;
using gvs_test::Selector;
using gvs_test::ZelkGVSControlParameter;
using gvs_test::ZelkGVSSelector;
using gvs_test::core::LLoopStrategy;
using gvs_test::core::SolverTypeForZelk;
using zelk::tsolvers::ad::SparseBetaPath;

namespace {

// Rows even, so that every column of X and of a dummy block starts on the same
// alignment in any matrix: sums then run in one order everywhere.
constexpr long kRows = 40;
// The designs built from these have 4 * 3 = 12 columns, with column 3 the first one outside group
// 0. Later tests write that product as a plain 12, so a change here must be carried there too.
constexpr long kBlocks = 4;
constexpr long kWidth = 3;

// The first `count` layers that experiment k draws at step l of a selector
// whose X (normalised in place) is Xs and whose groups are `groups`, built
// from the seed words alone, with factors of X_S^T X_S / (n - 1) + 1e-10 I.
Eigen::MatrixXd referenceBlock(const Eigen::Map<Eigen::MatrixXd>& Xs, const std::vector<std::vector<std::int64_t>>& groups,
                               std::uint32_t s, std::uint32_t k, std::uint32_t l, std::uint32_t count, bool centre) {
    // Xs must already be scaled by the selector, because the factors below are taken from its
    // columns as they stand.
    const auto n = Xs.rows();
    const auto p = Xs.cols();
    cluster_dummies::FactorList factors;
    for (const auto& g : groups) {
        const auto m = static_cast<Eigen::Index>(g.size());
        Eigen::MatrixXd C(m, m);
        // The reciprocal of n - 1 multiplies the dot product instead of dividing it. With n = 40,
        // x * (1 / 39) and x / 39 can differ in the last bit, and the blocks are compared exactly.
        for (Eigen::Index a = 0; a < m; ++a)
            for (Eigen::Index b = 0; b < m; ++b)
                C(a, b) = (1.0 / static_cast<double>(n - 1)) * Xs.col(g[a]).dot(Xs.col(g[b]));
        // The small ridge keeps the matrix positive definite when a group holds equal or dependent
        // columns, where the factorisation would otherwise meet a zero pivot.
        C.diagonal().array() += 1e-10;
        // Factors are appended in the order of the groups, so factors[i] belongs to groups[i]. The
        // layer draw receives both lists and relies on that match.
        factors.emplace_back(Eigen::LLT<Eigen::MatrixXd, Eigen::Lower>(C).matrixL());
    }
    // Seed, experiment and step all enter the words, so a block can be rebuilt without replaying
    // another experiment or an earlier step. Changing one word or their order gives a different
    // stream.
    std::seed_seq words{s, 0u, k, l, 0x9E3779B9u};
    std::mt19937 engine(words);
    Eigen::MatrixXd block(n, p * count);
    // One engine runs through the layers, so layer j depends on the draws before it and the loop
    // must go upwards. With p = 12 and count = 3, layer 1 fills columns 12 to 23 of 36.
    for (std::uint32_t j = 0; j < count; ++j)
        block.middleCols(j * p, p) = cluster_dummies::drawClusterDummyLayer(n, p, groups, factors, engine);
    // Centring comes after the last draw and uses no random numbers, so centred and uncentred
    // blocks of the same words differ just by their column means.
    if (centre)
        for (Eigen::Index c = 0; c < block.cols(); ++c) block.col(c).array() -= block.col(c).mean();
    return block;
}

// Prior ids replace the clustering, so the groups are known beforehand and a test of the dummies
// does not depend on where a dendrogram is cut.
ZelkGVSControlParameter priorControl(std::uint64_t K = 4) {
    ZelkGVSControlParameter ctrl = control(K);
    ctrl.prior_groups = gvs_test::blockIds(kBlocks * kWidth, kWidth);
    return ctrl;
}

// Every getter a selection fills, compared exactly.
void expectSameSelection(ZelkGVSSelector& a, ZelkGVSSelector& b) {
    // Both selectors must have finished select() first. The comparisons have no tolerance, so even
    // a change in the order of a sum can make them fail.
    EXPECT_EQ(a.selectedIndices(), b.selectedIndices());
    EXPECT_EQ(a.tStop(), b.tStop());
    EXPECT_EQ(a.numDummies(), b.numDummies());
    EXPECT_EQ(a.phiMat(), b.phiMat());
    EXPECT_EQ(a.fdpHatMat(), b.fdpHatMat());
    EXPECT_EQ(a.phiPrime(), b.phiPrime());
    EXPECT_EQ(a.votingThreshold(), b.votingThreshold());
    EXPECT_EQ(a.gvsResult().Phi_mat, b.gvsResult().Phi_mat);
    EXPECT_EQ(a.gvsResult().cluster_ids, b.gvsResult().cluster_ids);
    EXPECT_EQ(a.gvsResult().lambda2_used, b.gvsResult().lambda2_used);
}

}  // namespace

// Runs steps 1 to 3 for ten set-ups and rebuilds the dummies of all four experiments through
// referenceBlock, which shares the selector's layer draw but none of its seeding, layout or
// storage.
TEST(GVSExperiments, DummyBlocksAreTheirSeedsLaidSideBySide) {
    struct Case {
        const char* name;
        LLoopStrategy strategy;
        bool mapped;
        bool ien_aug;  // uncentred dummies
    };
    const Case cases[] = {
        {"SKIPL", LLoopStrategy::SKIPL, false, false},       {"STANDARD", LLoopStrategy::STANDARD, false, false},
        {"SEEDED", LLoopStrategy::SEEDED, false, false},     {"HCONCAT", LLoopStrategy::HCONCAT, false, false},
        {"SKIPL mapped", LLoopStrategy::SKIPL, true, false}, {"STANDARD mapped", LLoopStrategy::STANDARD, true, false},
        {"SEEDED mapped", LLoopStrategy::SEEDED, true, false}, {"HCONCAT mapped", LLoopStrategy::HCONCAT, true, false},
        {"IEN aug", LLoopStrategy::STANDARD, false, true},   {"IEN aug HCONCAT mapped", LLoopStrategy::HCONCAT, true, true},
    };
    const Eigen::MatrixXd X = gvs_test::blockDesign(kRows, kBlocks, kWidth, 0.6, 8);
    // Passed both to the selector and, as an unsigned word, to referenceBlock; the two must stay
    // the same number.
    const int seed = 1234;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZelkGVSControlParameter ctrl = priorControl();
        ctrl.zelk_ctrl.lloop_strategy = c.strategy;
        ctrl.zelk_ctrl.use_memory_mapping = c.mapped;
        // Four experiments on up to three threads make some thread serve more than one, so a block
        // that depended on its thread instead of on k and l could show up as a mismatch.
        ctrl.zelk_ctrl.parallel_rnd_experiments = true;
        ctrl.zelk_ctrl.max_outer_threads = 3;
        if (c.ien_aug) {
            // Type and solver change together, because the constructor refuses IEN with an
            // elastic-net solver.
            ctrl.gvs_type = GVSType::IEN;
            ctrl.zelk_ctrl.solver_type = SolverTypeForZelk::TIENET_AUG;
        }
        Selector<> s(X, ctrl, seed);
        // The groups are read after this call, which has to come before the first prepare(). X is
        // by then in its scaled form, the one the reference factors need.
        s->onSelectBegin();
        const auto& groups = s->setupResult().groups;
        // The steps must run in the order 1, 2, 3, since HCONCAT keeps the layers of earlier steps
        // and adds one to them.
        for (std::uint32_t l = 1; l <= 3; ++l) {
            s->prepare(l, c.strategy);
            for (std::uint32_t k = 0; k < 4; ++k) {
                Eigen::MatrixXd expected(kRows, 0);
                // At l = 3 an HCONCAT block is the first layer of the seeds for steps 1, 2 and 3.
                // Another strategy draws its three layers in a row from the seed of step 3 alone.
                // Both are 36 columns wide but hold different numbers.
                if (c.strategy == LLoopStrategy::HCONCAT) {
                    // Step j appended one layer, the first draw of its seed.
                    expected.resize(kRows, kBlocks * kWidth * l);
                    for (std::uint32_t j = 1; j <= l; ++j)
                        expected.middleCols((j - 1) * kBlocks * kWidth, kBlocks * kWidth) =
                            referenceBlock(s.in->X, groups, seed, k, j, 1, !c.ien_aug);
                } else {
                    // l is passed twice: once as the seed word of the step and once as the number
                    // of layers.
                    expected = referenceBlock(s.in->X, groups, seed, k, l, l, !c.ien_aug);
                }
                const Eigen::MatrixXd got = s->dummyMatrix(k);
                // Shapes are asserted first because Eigen's == expects operands of equal size; a
                // wrong width should end the test with a clear message.
                ASSERT_EQ(got.rows(), expected.rows());
                ASSERT_EQ(got.cols(), expected.cols());
                EXPECT_TRUE(got == expected) << "k = " << k << ", l = " << l;
            }
        }
    }
}

// Pools many dummy layers and compares their sample correlations with those of the scaled X:
// inside a group they must agree, across groups they must vanish.
TEST(GVSExperiments, DummiesCarryTheGroupCorrelationOfX) {
    const Eigen::MatrixXd X = gvs_test::blockDesign(kRows, kBlocks, kWidth, 0.6, 8);
    Selector<> s(X, priorControl());
    // Setting up the groups and their factors is enough to draw layers, so no selection is run
    // here.
    s->setupGVS();
    const auto& Xs = s.in->X;
    std::mt19937 engine(99);
    // 2000 layers of 40 rows give 80000 pooled rows. For uncorrelated columns the sampling error
    // is then near 1 / sqrt(80000) = 0.0035, well inside the tolerance of 0.05, and the fixed
    // engine seed makes the outcome repeatable.
    const int layers = 2000;
    Eigen::MatrixXd pooled(kRows * layers, 3);  // columns 0 and 1 (one group), 3 (the next)
    for (int r = 0; r < layers; ++r) {
        const Eigen::MatrixXd layer = s->drawClusterDummyLayer(engine);
        // Layer r goes to rows 40 r to 40 r + 39, in the same rows for the three columns, so that
        // values drawn together stay paired.
        pooled.block(r * kRows, 0, kRows, 1) = layer.col(0);
        pooled.block(r * kRows, 1, kRows, 1) = layer.col(1);
        pooled.block(r * kRows, 2, kRows, 1) = layer.col(3);
    }
    const auto correlation = [](const Eigen::VectorXd& a, const Eigen::VectorXd& b) {
        const Eigen::VectorXd ca = a.array() - a.mean();
        const Eigen::VectorXd cb = b.array() - b.mean();
        return ca.dot(cb) / std::sqrt(ca.squaredNorm() * cb.squaredNorm());
    };
    const double in_X = correlation(Xs.col(0), Xs.col(1));
    // Guards the next check: if X itself had little correlation here, independent dummies would
    // come close to passing as well.
    ASSERT_GT(in_X, 0.5);
    EXPECT_NEAR(correlation(pooled.col(0), pooled.col(1)), in_X, 0.05);
    EXPECT_NEAR(correlation(pooled.col(0), pooled.col(2)), 0.0, 0.05);
}

// Runs two selectors on the same data and seed whose controls differ in one respect, and requires
// identical results from select().
TEST(GVSExperiments, SelectionsDoNotDependOnThreadsStorageOrTheNetRoute) {
    const long n = 100;
    const Eigen::MatrixXd X = gvs_test::blockDesign(n, 8, 2, 0.8, 17);
    const Eigen::VectorXd y = selector_fixtures::plantedResponse(X, 3, 4.0, 23);
    struct Variant {
        const char* name;
        // Two changes applied to copies of one base control; the selections they lead to must be
        // equal.
        std::function<void(ZelkGVSControlParameter&)> a, b;
    };
    const auto threads = [](int t) {
        // The returned function outlives this call, so t is captured by value; a reference would
        // dangle.
        return [t](ZelkGVSControlParameter& c) {
            c.zelk_ctrl.parallel_rnd_experiments = true;
            c.zelk_ctrl.max_outer_threads = t;
        };
    };
    const auto mapped = [](LLoopStrategy strategy, bool on) {
        // The strategy is set on both sides of a pair, so that storage is the one thing that
        // differs between them.
        return [strategy, on](ZelkGVSControlParameter& c) {
            c.zelk_ctrl.lloop_strategy = strategy;
            c.zelk_ctrl.use_memory_mapping = on;
        };
    };
    const auto en = [](gvs_test::zelk_gvs::ENSolverType solver) {
        return [solver](ZelkGVSControlParameter& c) { c.en_solver = solver; };
    };
    using gvs_test::zelk_gvs::ENSolverType;
    const Variant variants[] = {
        {"1 and 4 outer threads", threads(1), threads(4)},
        {"memory-mapped STANDARD", mapped(LLoopStrategy::STANDARD, false), mapped(LLoopStrategy::STANDARD, true)},
        {"memory-mapped HCONCAT", mapped(LLoopStrategy::HCONCAT, false), mapped(LLoopStrategy::HCONCAT, true)},
        {"TENET and TENET_AUG", en(ENSolverType::TENET), en(ENSolverType::TENET_AUG)},
        // The concurrent experiments then share one augmented X.
        {"TENET_AUG on 1 and 4 outer threads",
         [&](ZelkGVSControlParameter& c) { en(ENSolverType::TENET_AUG)(c); threads(1)(c); },
         [&](ZelkGVSControlParameter& c) { en(ENSolverType::TENET_AUG)(c); threads(4)(c); }},
    };
    for (const Variant& v : variants) {
        SCOPED_TRACE(v.name);
        // Eight experiments with lambda_2 given as 0.5, so no cross-validation runs. No prior
        // groups are set either, so the groups come from clustering at corr_max.
        ZelkGVSControlParameter ctrl = control(8, 0.5);
        ctrl.corr_max = 0.6;
        ZelkGVSControlParameter ctrl_a = ctrl, ctrl_b = ctrl;
        v.a(ctrl_a);
        v.b(ctrl_b);
        // Each selector gets its own inputs, because it scales X in place and gives it back at the
        // end.
        Selector<ZelkGVSSelector> a(X, ctrl_a, 31, y), b(X, ctrl_b, 31, y);
        a->select();
        b->select();
        expectSameSelection(*a.s, *b.s);
        // Two selections that stopped at once or chose nothing would also be equal, so the pair
        // must have gone past the first step and picked something.
        EXPECT_GT(a->tStop(), 1u);
        EXPECT_FALSE(a->selectedIndices().empty());
        // Undoing the scaling rounds, hence a relative bound here and not bit equality.
        EXPECT_LT(selector_fixtures::maxRelativeDifference(a.in->X_data, a.in->X_original), 1e-12);
    }
}

namespace {

// Experiment 3 fails; counts the solvers asked for.
class FailingThird : public ZelkGVSSelector {
public:
    using ZelkGVSSelector::ZelkGVSSelector;
    // Atomic because the hook below may run on several outer threads at once.
    std::atomic<int> built{0};

protected:
    // Replaces the hook through which the selector gets the solver of experiment k, so the failure
    // arises inside the experiment loop and not in the set-up.
    std::unique_ptr<TSolver_Base> buildExperimentSolver(std::uint64_t k) override {
        // Counts before the throw, so the failing experiment is included: experiments 0, 1, 2 and
        // 3 give 4.
        ++built;
        if (k == 3) throw std::domain_error("experiment 3 failed");
        return ZelkGVSSelector::buildExperimentSolver(k);
    }
};

}  // namespace

// Lets one of twelve experiments throw, serially and on four threads, and checks what select()
// passes on, how many solvers were asked for and the state of X.
TEST(GVSExperiments, TheFirstFailureStopsLaterExperimentsAndReachesTheCaller) {
    const Eigen::MatrixXd X = gvs_test::blockDesign(kRows, kBlocks, kWidth, 0.6, 8);
    const std::uint64_t K = 12;
    for (const int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        // With K = 12 and a failure at k = 3, eight experiments come after it, enough to notice a
        // loop that carries on.
        ZelkGVSControlParameter ctrl = priorControl(K);
        ctrl.zelk_ctrl.parallel_rnd_experiments = true;
        ctrl.zelk_ctrl.max_outer_threads = threads;
        Selector<FailingThird> s(X, ctrl);
        // The exception has to leave the outer threads with its own type and text, not wrapped in
        // another one.
        EXPECT_EQ(zelk_test::thrownMessage<std::domain_error>([&] { s->select(); }), "experiment 3 failed");
        // One thread shows that nothing starts after the failure. With more,
        // how many experiments the others start before it is recorded depends
        // on the scheduler (the thread holding experiment 3 may be preempted
        // for as long as the machine likes), so only the outcome is checked.
        if (threads == 1) EXPECT_EQ(s->built.load(), 4);
        // One step asks for at most K solvers, so a larger count would mean that a further step
        // was begun after the failure.
        EXPECT_LE(static_cast<std::uint64_t>(s->built.load()), K);
        EXPECT_LT(selector_fixtures::maxRelativeDifference(s.in->X_data, s.in->X_original), 1e-12);
    }
}

namespace {

// Experiment 3 fails once the others of the step hold their solvers over
// their dummies; records the directory of the mapped dummies meanwhile.
class FailingWithState : public ZelkGVSSelector {
public:
    using ZelkGVSSelector::ZelkGVSSelector;
    std::string dummy_dir;

protected:
    std::unique_ptr<TSolver_Base> buildExperimentSolver(std::uint64_t k) override {
        // The path is copied as a string, because the test looks at it after the mapping has been
        // released. Without mapping memmap is null and the string stays empty.
        if (memmap) dummy_dir = memmap->dir;
        if (k == 3) throw std::domain_error("experiment 3 failed");
        return ZelkGVSSelector::buildExperimentSolver(k);
    }
};

}  // namespace

// What a selection keeps for its experiments goes when it fails, as when it
// ends: no view outlives the dummy files the core unmaps and removes, the
// groups' factors are freed, X is given back and a new selector takes it.
TEST(GVSExperiments, AFailedSelectionReleasesItsExperimentState) {
    const Eigen::MatrixXd X = gvs_test::blockDesign(kRows, kBlocks, kWidth, 0.6, 8);
    for (const bool mapped : {false, true}) {
        SCOPED_TRACE(mapped ? "mapped dummies" : "dummies in memory");
        ZelkGVSControlParameter ctrl = priorControl(6);
        ctrl.zelk_ctrl.use_memory_mapping = mapped;
        Selector<FailingWithState> s(X, ctrl);
        EXPECT_EQ(zelk_test::thrownMessage<std::domain_error>([&] { s->select(); }), "experiment 3 failed");
        // Shows that the hook really saw a directory in the mapped run; with an empty path the
        // next check would pass without testing anything.
        EXPECT_EQ(s->dummy_dir.empty(), !mapped);
        // The selector is still alive here, so the files must have gone with the failed select()
        // and not with the destructor.
        if (mapped) EXPECT_FALSE(std::filesystem::exists(s->dummy_dir));
        for (std::uint64_t k = 0; k < 6; ++k) EXPECT_EQ(s->dummyMatrix(k).size(), 0) << "k = " << k;
        // The factors are working storage and are dropped, while the groups belong to the result
        // and stay readable.
        EXPECT_TRUE(s->setupResult().cluster_choleskys.empty());
        EXPECT_FALSE(s->setupResult().groups.empty());
        EXPECT_LT(selector_fixtures::maxRelativeDifference(s.in->X_data, s.in->X_original), 1e-12);
        // Built on the same X while the failed selector is still in scope, so nothing that one
        // holds may stand in the way.
        ZelkGVSSelector next(s.in->X, s.in->y, 0.1, priorControl(6), 5, false);
        next.select();
        EXPECT_EQ(next.setupResult().max_clusters, static_cast<std::uint64_t>(kBlocks));
    }
}

// Feeds small hand-written paths to extractPhiContribFromPath. Columns 0 to 2 are variables and
// later ones dummies; column t - 1 of the result marks the variables active at the first step with
// at least t active dummies.
TEST(GVSExperiments, PathCountsAgainstHandTables) {
    // Passed as the activity threshold. A coefficient of exactly this size, with either sign,
    // counts as zero, which the third case checks for a variable and for a dummy.
    const double tiny = std::ldexp(1.0, -52);
    using Step = zelk::tsolvers::ad::SparseBetaStep;
    const auto path = [](std::vector<Step> steps) {
        SparseBetaPath out;
        // Three variables plus four dummies. The case with L = 0 keeps this width, so its active
        // column 3 must not be counted.
        out.total_columns = 7;
        out.steps = std::move(steps);
        return out;
    };
    struct Case {
        const char* name;
        SparseBetaPath path;
        std::size_t L, T;
        Eigen::MatrixXd expected;  // p = 3 rows, T columns
    };
    // Step 2 has dummy 3 active beside variable 0, which fills t = 1. Step 3 adds dummy 4 and
    // variable 1, which fills t = 2. A third dummy does not come, so the last column stays zero.
    Eigen::MatrixXd growing(3, 3);
    growing << 1, 1, 0,  //
        0, 1, 0,         //
        0, 0, 0;
    // No dummy is active in step 1; step 2 brings dummies 3 and 5 together, so t = 1 and t = 2
    // both take variables 0 and 1 from it. Variable 2 has left by then and stays at 0.
    Eigen::MatrixXd pair(3, 2);
    pair << 1, 1,  //
        1, 1,      //
        0, 0;
    const Case cases[] = {
        {"no dummies", path({{{0, 3}, {1.0, 1.0}}}), 0, 2, Eigen::MatrixXd::Zero(3, 2)},
        {"empty path", path({}), 4, 2, Eigen::MatrixXd::Zero(3, 2)},
        {"2^-52 is inactive",
         path({{{0, 1, 3}, {1.0, tiny, tiny}}, {{0, 1, 3}, {1.0, -tiny, 0.5}}}), 4, 1,
         (Eigen::MatrixXd(3, 1) << 1, 0, 0).finished()},
        {"never reaches t = 3",
         path({{{0}, {0.2}}, {{0, 3}, {0.3, 0.1}}, {{0, 1, 3, 4}, {0.4, 0.2, 0.1, -0.3}}}), 4, 3, growing},
        {"two dummies in one step", path({{{2}, {0.5}}, {{0, 1, 3, 5}, {0.1, 0.2, 0.3, 0.4}}}), 4, 2, pair},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ZelkGVSSelector::extractPhiContribFromPath(c.path, 3, c.L, c.T, tiny, false), c.expected) << c.name;
}

// Records the path of each of five experiments, counts them separately with the function tested
// above, and compares their average with the Phi that runKExperiments returns.
TEST(GVSExperiments, PhiIsTheMeanOfTheExperimentsCounts) {
    const Eigen::MatrixXd X = gvs_test::blockDesign(kRows, kBlocks, kWidth, 0.6, 8);
    ZelkGVSControlParameter ctrl = priorControl(5);
    ctrl.zelk_ctrl.lloop_strategy = LLoopStrategy::SKIPL;
    ctrl.zelk_ctrl.max_dummy_multiplier = 1;
    // Solvers built by the test on the selector's own dummies and views.
    class Recorder : public Probe {
    public:
        using Probe::Probe;
        // One slot for each experiment, sized in advance to match K = 5, so the hook writes by
        // index and does not resize the vector.
        std::vector<SparseBetaPath> paths = std::vector<SparseBetaPath>(5);
        std::unique_ptr<TSolver_Base> buildExperimentSolver(std::uint64_t k) override {
            auto solver = ZelkGVSSelector::buildExperimentSolver(k);
            // The solver is run to 2 dummies here, the same T that runKExperiments receives below,
            // so the recorded path is the one that is counted.
            solver->executeStep(2, true);
            paths[k] = solver->getBetaPathSparse();
            return solver;
        }
    };
    Selector<Recorder> s(X, ctrl);
    s->onSelectBegin();
    s->prepare(1, LLoopStrategy::SKIPL);
    // Two dummies to reach and 12 dummy columns, one layer as wide as X, matching prepare(1).
    const auto [Phi, Phi_T] = s->runKExperiments(2, 12, false);
    Eigen::MatrixXd sum = Eigen::MatrixXd::Zero(12, 2);
    for (const auto& path : s->paths)
        sum += ZelkGVSSelector::extractPhiContribFromPath(path, 12, 12, 2, std::ldexp(1.0, -52), false);
    // The sum may be formed in another order inside the selector, so a relative error of a
    // rounding or so is allowed.
    EXPECT_TRUE(Phi.isApprox(sum / 5.0, 1e-15));
    // Phi_T is the column for the last T: with T = 2 that is index 1.
    EXPECT_EQ(Phi_T, Phi.col(1));
    // Two zero matrices would agree as well; this makes sure that something was counted.
    EXPECT_GT(Phi.sum(), 0.0);
}

// Stores the address of the augmented X that each solver works on and requires one address for the
// four experiments of a step, at two different dummy counts.
TEST(GVSExperiments, TheAugmentedNetsOfAStepShareOneAugmentedX) {
    namespace lars = zelk::tsolvers::ad::linear_model::lars_based;
    const Eigen::MatrixXd X = gvs_test::blockDesign(kRows, kBlocks, kWidth, 0.6, 8);
    ZelkGVSControlParameter ctrl = priorControl(4);
    ctrl.en_solver = gvs_test::zelk_gvs::ENSolverType::TENET_AUG;
    // A given lambda_2 avoids cross-validation.
    ctrl.lambda_2 = 0.5;
    ctrl.zelk_ctrl.lloop_strategy = LLoopStrategy::SKIPL;
    ctrl.zelk_ctrl.parallel_rnd_experiments = true;
    ctrl.zelk_ctrl.max_outer_threads = 4;
    class Recorder : public Probe {
    public:
        using Probe::Probe;
        std::vector<const double*> copies = std::vector<const double*>(4);
        std::unique_ptr<TSolver_Base> buildExperimentSolver(std::uint64_t k) override {
            auto solver = ZelkGVSSelector::buildExperimentSolver(k);
            // A cast to a reference throws when the solver has another type, so a wrong solver
            // fails the test instead of giving a null pointer.
            const auto& net = dynamic_cast<const lars::TENETAug_Solver&>(*solver);
            EXPECT_TRUE(net.sharesAugmentedX());
            // Kept as an address for comparison and not read through later, so it does not matter
            // whether the solver is still alive.
            copies[k] = net.augmentedX().data();
            return solver;
        }
    };
    Selector<Recorder> s(X, ctrl);
    s->onSelectBegin();
    // The second step has more dummies, so more penalty rows: its nets must
    // not be offered the first step's copy, or they would build their own.
    for (const std::uint64_t l : {1u, 2u}) {
        SCOPED_TRACE(l);
        s->prepare(l, LLoopStrategy::SKIPL);
        s->runKExperiments(2, l * 12, false);
        // Addresses are compared inside one step and not between steps, because a later copy may
        // be placed where an earlier one was freed.
        for (const double* copy : s->copies) EXPECT_EQ(copy, s->copies[0]);
    }
}
