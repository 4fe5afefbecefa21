// Augmented nets that share one augmented X: each must follow the path and
// write the state of a net with its own copy, only nets on the same X, D width
// and lambda2 may share, and nets made concurrently must agree on one copy.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "lars/augmented_net_support.h"
#include "lars/enet_test_support.h"
#include "solvers/lars/tenetaug_solver.h"

namespace zelk_test {
namespace {

using zelk::tsolvers::ad::linear_model::lars_based::SharedAugmentedX;
using zelk::tsolvers::ad::linear_model::lars_based::TENETAug_Solver;

// One X and y with a different D per experiment, as a selection step has.
struct Step {
    Eigen::MatrixXd X;
    Eigen::VectorXd y;
    std::vector<Eigen::MatrixXd> D;
    TSolver_Base::MatrixMap Xm;
    TSolver_Base::VectorMap ym;
    std::vector<TSolver_Base::MatrixMap> Dm;

    Step(Eigen::Index n, Eigen::Index p, Eigen::Index d, int experiments, unsigned seed)
        : X((std::srand(seed), Eigen::MatrixXd::Random(n, p))),
          y(X.leftCols(3).rowwise().sum() + 0.3 * Eigen::VectorXd::Random(n)),
          Xm(X.data(), n, p),
          ym(y.data(), n) {
        for (int k = 0; k < experiments; ++k) D.push_back(Eigen::MatrixXd::Random(n, d));
        for (Eigen::MatrixXd& block : D) Dm.emplace_back(block.data(), n, d);
    }
    Step(const Step&) = delete;
};

void expectSamePath(const TENETAug_Solver& shared, const TENETAug_Solver& own) {
    EXPECT_EQ(shared.augmentedX(), own.augmentedX());
    EXPECT_EQ(shared.augmentedD(), own.augmentedD());
    EXPECT_EQ(shared.actions(), own.actions());
    EXPECT_EQ(shared.rssPath(), own.rssPath());
    EXPECT_EQ(shared.getBeta(-1), own.getBeta(-1));
}

// Nets over one slot, each with a twin that has copies of its own.
struct NetPairs {
    std::vector<std::unique_ptr<TENETAug_Solver>> shared, own;
    void add(Step& step, SharedAugmentedX& slot, const SolverOptions& options, int k) {
        shared.push_back(std::make_unique<TENETAug_Solver>(step.Xm, step.Dm[k], step.ym, options, slot));
        own.push_back(std::make_unique<TENETAug_Solver>(step.Xm, step.Dm[k], step.ym, options));
    }
};

TEST(TenetAugShared, NetsOfOneStepReadOneCopyAndFollowTheirOwnPaths) {
    Step step(25, 8, 8, 4, 3);
    SharedAugmentedX slot;
    NetPairs nets;
    for (int k = 0; k < 4; ++k) nets.add(step, slot, enetOptions(0.7), k);
    auto& [shared, own] = nets;
    for (int k = 0; k < 4; ++k) {
        SCOPED_TRACE(k);
        EXPECT_TRUE(shared[k]->sharesAugmentedX());
        EXPECT_FALSE(own[k]->sharesAugmentedX());
        EXPECT_EQ(shared[k]->augmentedX().data(), shared[0]->augmentedX().data());
        shared[k]->executeStep(6, true);
        own[k]->executeStep(6, true);
        ASSERT_GT(own[k]->numSteps(), 2u);
        expectSamePath(*shared[k], *own[k]);
        EXPECT_EQ(shared[k]->memoryBytes(), own[k]->memoryBytes());
    }
    // Dropping the net that built the copy leaves it to the others.
    shared[0].reset();
    shared[1]->executeStep(0, false);
    own[1]->executeStep(0, false);
    expectSamePath(*shared[1], *own[1]);
}

// Between steps the nets of a slot hand one whole augmented D on to each
// other, each writing its own data rows into it: stepped in turn, a few steps
// at a time, every net must stay on the path of a net with copies of its own.
TEST(TenetAugShared, NetsSteppedInTurnKeepTheirOwnPaths) {
    Step step(25, 8, 8, 3, 7);
    SharedAugmentedX slot;
    NetPairs nets;
    auto& [shared, own] = nets;
    for (int k = 0; k < 3; ++k) {
        nets.add(step, slot, enetOptions(0.5), k);
        shared[k]->executeStep(1, true);
        own[k]->executeStep(1, true);
    }
    for (std::size_t T = 2; T <= 5; ++T) {
        for (int k = 0; k < 3; ++k) {
            SCOPED_TRACE(std::to_string(T) + " " + std::to_string(k));
            shared[k]->executeStep(T, true);
            own[k]->executeStep(T, true);
            EXPECT_TRUE(shared[k]->restsCompact());
            expectSamePath(*shared[k], *own[k]);
            EXPECT_EQ(shared[k]->residual(), own[k]->residual());
        }
    }
}

TEST(TenetAugShared, OnlyTheSameXDWidthAndRidgeShare) {
    Step step(20, 6, 6, 1, 5);
    Eigen::MatrixXd X_copy = step.X;  // same values, another buffer
    TSolver_Base::MatrixMap X_copy_view(X_copy.data(), X_copy.rows(), X_copy.cols());
    Eigen::MatrixXd wide = Eigen::MatrixXd::Random(20, 12);
    TSolver_Base::MatrixMap wide_view(wide.data(), 20, 12);
    SharedAugmentedX slot;
    // Without a ridge there is nothing to share: the slot stays empty for
    // the first net that has one.
    TENETAug_Solver plain(step.Xm, step.Dm[0], step.ym, enetOptions(0.0), slot);
    EXPECT_FALSE(plain.sharesAugmentedX());
    TENETAug_Solver first(step.Xm, step.Dm[0], step.ym, enetOptions(0.4), slot);
    EXPECT_TRUE(first.sharesAugmentedX());
    struct Case {
        const char* name;
        TSolver_Base::MatrixMap* X;
        TSolver_Base::MatrixMap* D;
        double lambda2;
        bool shares;
    };
    const Case cases[] = {
        {"same inputs", &step.Xm, &step.Dm[0], 0.4, true},
        {"X in another buffer", &X_copy_view, &step.Dm[0], 0.4, false},
        {"wider D", &step.Xm, &wide_view, 0.4, false},
        {"other lambda2", &step.Xm, &step.Dm[0], 0.9, false},
        {"no ridge", &step.Xm, &step.Dm[0], 0.0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TENETAug_Solver net(*c.X, *c.D, step.ym, enetOptions(c.lambda2), slot);
        TENETAug_Solver alone(*c.X, *c.D, step.ym, enetOptions(c.lambda2));
        EXPECT_EQ(net.sharesAugmentedX(), c.shares);
        EXPECT_EQ(net.augmentedX().data() == first.augmentedX().data(), c.shares);
        net.executeStep(0, false);
        alone.executeStep(0, false);
        expectSamePath(net, alone);
    }
}

TEST(TenetAugShared, SavedStateIsThatOfAnOwnCopyAndLoadsUnshared) {
    ScratchTempDir scratch("tenetaug_shared");
    const std::string shared_file = (scratch.path() / "shared.bin").string();
    const std::string own_file = (scratch.path() / "own.bin").string();
    Step step(25, 6, 6, 2, 9);
    SharedAugmentedX slot;
    const SolverOptions options = enetOptions(0.3);
    TENETAug_Solver first(step.Xm, step.Dm[0], step.ym, options, slot);
    TENETAug_Solver second(step.Xm, step.Dm[1], step.ym, options, slot);
    TENETAug_Solver own(step.Xm, step.Dm[1], step.ym, options);
    ASSERT_TRUE(second.sharesAugmentedX());
    second.executeStep(3, true);
    own.executeStep(3, true);
    second.save(shared_file);
    own.save(own_file);
    EXPECT_EQ(contentOf(shared_file), contentOf(own_file));

    TENETAug_Solver loaded = TENETAug_Solver::load(shared_file, step.Xm, step.Dm[1]);
    EXPECT_FALSE(loaded.sharesAugmentedX());
    EXPECT_NE(loaded.augmentedX().data(), first.augmentedX().data());
    loaded.executeStep(0, false);
    own.executeStep(0, false);
    expectSamePath(loaded, own);
}

TEST(TenetAugShared, NetsMadeConcurrentlyAgreeOnOneCopy) {
    constexpr int kNets = 8;
    Step step(30, 10, 10, kNets, 13);
    SharedAugmentedX slot;
    const SolverOptions options = enetOptions(1.5);
    std::vector<std::unique_ptr<TENETAug_Solver>> nets(kNets);
    std::vector<std::thread> workers;
    for (int k = 0; k < kNets; ++k)
        workers.emplace_back([&, k] {
            nets[k] = std::make_unique<TENETAug_Solver>(step.Xm, step.Dm[k], step.ym, options, slot);
            nets[k]->executeStep(0, false);
        });
    for (std::thread& worker : workers) worker.join();
    for (int k = 0; k < kNets; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(nets[k]->augmentedX().data(), nets[0]->augmentedX().data());
        TENETAug_Solver own(step.Xm, step.Dm[k], step.ym, options);
        own.executeStep(0, false);
        expectSamePath(*nets[k], own);
    }
}

}  // namespace
}  // namespace zelk_test
