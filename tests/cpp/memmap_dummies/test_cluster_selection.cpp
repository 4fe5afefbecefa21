// Whole selections whose dummies are cluster-structured: a selector installs a
// cluster model in its generator when a selection begins, as the selector
// variants do. Stored, widened, seeded and memory-mapped dummies are then the
// generator's cluster layers of the (experiment, tag) each step names, the
// selection is the same in memory and mapped for any thread count, and the
// permutation strategies refuse to run.
#include <gtest/gtest.h>

#include <Eigen/Core>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "runner/runner_test_support.h"
#include "selector/selector_fixtures.h"
#include "selectors/core/cluster_dummies.h"
#include "selectors/core/zelk_selector.h"
#include "solver_base/thrown_message.h"

namespace {

namespace fs = std::filesystem;
namespace cd = zelk::zelk_selector_methods::ad::utils::cluster_dummies;
namespace core = zelk::zelk_selector_methods::ad::zelk_core;
using core::LLoopStrategy;
using core::ZelkControlParameter;
using core::ZelkSelector;
using selector_fixtures::Inputs;
using zelk_test::ScratchTempDir;
using zelk_test::thrownMessage;

constexpr long kRows = 60, kPredictors = 30;
constexpr std::uint64_t kK = 10;

Inputs plantedInputs() {
    Eigen::MatrixXd X = selector_fixtures::gaussianDesign(kRows, kPredictors, 21);
    Eigen::VectorXd y = selector_fixtures::plantedResponse(X, 4, 1.0, 22);
    return Inputs(std::move(X), std::move(y));
}

// Ten clusters of three predictors, listed out of order.
cd::ClusterList triples() {
    cd::ClusterList clusters;
    for (std::int64_t c = 9; c >= 0; --c) clusters.push_back({3 * c + 2, 3 * c, 3 * c + 1});
    return clusters;
}

bool sameMatrix(const Eigen::MatrixXd& a, const Eigen::MatrixXd& b) {
    return a.rows() == b.rows() && a.cols() == b.cols() && a == b;
}

bool bitIdentical(const Eigen::MatrixXd& a, const Eigen::MatrixXd& b) {
    return a.rows() == b.rows() && a.cols() == b.cols() &&
           std::memcmp(a.data(), b.data(), sizeof(double) * static_cast<std::size_t>(a.size())) == 0;
}

// Installs the cluster model over its scaled X when a selection begins, and
// after every step compares the dummies the experiments saw (stored blocks in
// memory, the files when mapped) with the generator's cluster layers of the
// step's experiment and tag.
class ClusterSelector : public ZelkSelector {
public:
    using ZelkSelector::ZelkSelector;

    std::uint64_t blocks_checked = 0, blocks_differing = 0;

protected:
    void onSelectBegin() override {
        ZelkSelector::onSelectBegin();
        const cd::DesignMap view(X.data(), X.rows(), X.cols());
        const cd::ClusterList clusters = triples();
        generator.setClusterModel(clusters, cd::buildClusterCholeskys(view, clusters, n, "ClusterSelector"), p);
    }

    StepView evaluateStep(std::uint64_t L, std::uint64_t T, bool warm_start, ExperimentStrategy strategy,
                          std::uint64_t seed_layer, std::uint64_t base_columns) override {
        StepView view = ZelkSelector::evaluateStep(L, T, warm_start, strategy, seed_layer, base_columns);
        const auto expected = [&](std::uint64_t k) {
            Eigen::MatrixXd block(static_cast<Eigen::Index>(n), static_cast<Eigen::Index>(L));
            generator.clusterGenerateInto(block, k, seed_layer, 0);
            return block;
        };
        const auto check = [&](const Eigen::MatrixXd& seen, std::uint64_t k) {
            ++blocks_checked;
            if (!bitIdentical(seen, expected(k))) ++blocks_differing;
        };
        if (!ctrl.use_memory_mapping) {
            for (std::uint64_t k = 0; k < generator.numStored(); ++k) check(generator.getStored(k), k);
            return view;
        }
        // A shared file holds the last experiment's block.
        const std::uint64_t files = memmap->shared ? 1 : ctrl.K;
        for (std::uint64_t i = 0; i < files; ++i) {
            Eigen::MatrixXd seen(static_cast<Eigen::Index>(n), static_cast<Eigen::Index>(L));
            std::ifstream in(fs::path(memmap->dir) / ("D_" + std::to_string(i) + ".bin"), std::ios::binary);
            in.read(reinterpret_cast<char*>(seen.data()), static_cast<std::streamsize>(seen.size() * 8));
            check(seen, memmap->shared ? ctrl.K - 1 : i);
        }
        return view;
    }
};

ZelkControlParameter control(LLoopStrategy strategy, bool mapped, int outer_threads) {
    ZelkControlParameter ctrl = selector_fixtures::control(kK);
    ctrl.max_dummy_multiplier = 3;
    ctrl.lloop_strategy = strategy;
    ctrl.use_memory_mapping = mapped;
    ctrl.parallel_rnd_experiments = outer_threads > 1;
    ctrl.max_outer_threads = outer_threads;
    return ctrl;
}

struct Outcome {
    ZelkSelector::SelectionResult result;
    std::vector<std::int64_t> indices;
};

template <class Selector>
Outcome select(LLoopStrategy strategy, bool mapped, int outer_threads) {
    Inputs in = plantedInputs();
    Selector s(in.X, in.y, 0.2, control(strategy, mapped, outer_threads), 17, false);
    Outcome out{s.select(), s.selectedIndices()};
    if constexpr (std::is_same_v<Selector, ClusterSelector>) {
        // Seeded blocks in memory live only inside the runner.
        if (mapped || strategy != LLoopStrategy::SEEDED) EXPECT_GT(s.blocks_checked, 0u);
        EXPECT_EQ(s.blocks_differing, 0u);
    }
    return out;
}

}  // namespace

TEST(ClusterSelection, SameSelectionInMemoryAndMappedForAnyThreadCount) {
    ScratchTempDir scratch("cluster_selection_same");
    for (LLoopStrategy strategy :
         {LLoopStrategy::SKIPL, LLoopStrategy::STANDARD, LLoopStrategy::HCONCAT, LLoopStrategy::SEEDED}) {
        SCOPED_TRACE(static_cast<int>(strategy));
        const Outcome reference = select<ClusterSelector>(strategy, false, 1);
        // The cluster layers, not the ordinary dummies, drove the selection.
        const Outcome ordinary = select<ZelkSelector>(strategy, false, 1);
        EXPECT_FALSE(sameMatrix(ordinary.result.Phi_mat, reference.result.Phi_mat));
        for (const bool mapped : {false, true}) {
            for (const int threads : {1, 4}) {
                if (!mapped && threads == 1) continue;
                SCOPED_TRACE(std::string(mapped ? "mapped" : "in memory") + ", " + std::to_string(threads));
                const Outcome other = select<ClusterSelector>(strategy, mapped, threads);
                EXPECT_TRUE(sameMatrix(other.result.Phi_mat, reference.result.Phi_mat));
                EXPECT_TRUE(sameMatrix(other.result.FDP_hat_mat, reference.result.FDP_hat_mat));
                EXPECT_EQ(other.result.T_stop, reference.result.T_stop);
                EXPECT_EQ(other.result.num_dummies, reference.result.num_dummies);
                EXPECT_EQ(other.indices, reference.indices);
            }
        }
    }
    EXPECT_TRUE(scratch.entriesWithPrefix("zelk_").empty());
}

TEST(ClusterSelection, PermutationStrategiesRefuseClusterMode) {
    ScratchTempDir scratch("cluster_selection_permutation");
    for (LLoopStrategy strategy : {LLoopStrategy::PERMUTATION, LLoopStrategy::PERMUTATION_SEEDED}) {
        for (const bool mapped : {false, true}) {
            SCOPED_TRACE(std::to_string(static_cast<int>(strategy)) + (mapped ? " mapped" : " in memory"));
            Inputs in = plantedInputs();
            ClusterSelector s(in.X, in.y, 0.2, control(strategy, mapped, 1), 17, false);
            EXPECT_EQ(thrownMessage<std::logic_error>([&] { s.select(); }),
                      "DummyGenerator::generateInto: permutation-family base generation is unsupported in "
                      "cluster mode.");
            EXPECT_LT(selector_fixtures::maxRelativeDifference(in.X_data, in.X_original), 1e-12);
        }
    }
    EXPECT_TRUE(scratch.entriesWithPrefix("zelk_").empty());
}
