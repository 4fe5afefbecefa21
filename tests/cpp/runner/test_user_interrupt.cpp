// A user's interrupt ends long work where its state is whole: the experiment
// loop takes no further experiment, a solver stops between two steps, the
// dummy generator stops between two columns and keeps no block, and the
// exception that leaves is the one R's probe threw.
#include <gtest/gtest.h>

#include <Eigen/Core>
#include <omp.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <random>
#include <thread>

#include "runner/runner_test_support.h"
#include "selectors/core/dummy_generator.h"
#include "selectors/core/experiment_loop.h"
#include "solvers/lars/kavra_solver.h"
#include "support/interrupt_probe.h"
#include "utils/interrupt.h"

namespace {

namespace interrupt = zelk::utils::interrupt;
using zelk::zelk_selector_methods::ad::utils::experiment_runner::runExperimentLoop;

using zelk_test::ProbeInstalled;
using zelk_test::UserInterrupt;

namespace dummygen = zelk::utils::datageneration::dummygen;
using zelk::zelk_selector_methods::ad::utils::data_normalizer::ScalingMode;
using zelk::zelk_selector_methods::ad::utils::dummy_generator::DummyGenerator;

// R's probe when the user presses Ctrl-C a little after the work began: the
// probe runs at most every 20 ms, so its third call comes 40 ms in at the
// earliest.
std::atomic<int> probe_calls{0};
void interruptsFromTheThirdCall() {
    if (probe_calls.fetch_add(1) >= 2) throw UserInterrupt{};
}

TEST(UserInterrupt, TheLoopStopsTakingExperimentsAndRethrowsTheProbesException) {
    for (int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        const ProbeInstalled installed;
        std::atomic<int> started{0};
        bool caught = false;
        try {
            runExperimentLoop(2000, threads, [&](std::uint64_t) {
                if (started.fetch_add(1) >= 20) zelk_test::armFromTheTeam();
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            });
        } catch (const UserInterrupt&) {
            caught = true;
        }
        EXPECT_TRUE(caught);
        // Armed after 21 experiments; the probe runs every 20 ms on R's thread,
        // within ten of its experiments of 2 ms, while the others hold one each.
        EXPECT_LT(started.load(), 200);
        // The flag served that loop only: the next work runs unhindered.
        zelk_test::interrupt_armed = false;
        std::atomic<int> runs{0};
        runExperimentLoop(8, threads, [&](std::uint64_t) { runs.fetch_add(1); });
        EXPECT_EQ(runs.load(), 8);
    }
}

TEST(UserInterrupt, OtherThreadsStopOnTheFlagWithTheirOwnException) {
    const ProbeInstalled installed;
    EXPECT_FALSE(interrupt::requested());
    zelk_test::interrupt_armed = true;
    EXPECT_THROW(interrupt::checkpoint(), UserInterrupt);
    EXPECT_TRUE(interrupt::requested());
    bool worker_stopped = false;
    std::thread worker([&] {
        try {
            interrupt::checkpoint();
        } catch (const interrupt::Interrupted&) {
            worker_stopped = true;
        }
    });
    worker.join();
    EXPECT_TRUE(worker_stopped);
}

TEST(UserInterrupt, ASolverStopsBetweenStepsAndResumesLikeAnUninterruptedTwin) {
    const ProbeInstalled installed;
    std::mt19937 rng(11);
    std::normal_distribution<double> normal;
    Eigen::MatrixXd X(40, 12), D(40, 6);
    Eigen::VectorXd y(40);
    for (Eigen::Index k = 0; k < X.size(); ++k) X.data()[k] = normal(rng);
    for (Eigen::Index k = 0; k < D.size(); ++k) D.data()[k] = normal(rng);
    for (Eigen::Index k = 0; k < y.size(); ++k) y[k] = normal(rng);
    Eigen::MatrixXd X2 = X, D2 = D;
    Eigen::VectorXd y2 = y;
    Eigen::Map<Eigen::MatrixXd> Xm(X.data(), 40, 12), Dm(D.data(), 40, 6), Xm2(X2.data(), 40, 12),
        Dm2(D2.data(), 40, 6);
    Eigen::Map<Eigen::VectorXd> ym(y.data(), 40), ym2(y2.data(), 40);
    using zelk::tsolvers::ad::linear_model::lars_based::KAVRA_Solver;
    KAVRA_Solver solver(Xm, Dm, ym, zelk_test::plainRunOptions());
    KAVRA_Solver twin(Xm2, Dm2, ym2, zelk_test::plainRunOptions());

    installed.armNow();
    EXPECT_THROW(solver.executeStep(3, true), UserInterrupt);
    installed.disarmNow();
    solver.executeStep(3, true);
    twin.executeStep(3, true);
    ASSERT_GT(twin.getBeta(-1).size(), 0);
    EXPECT_EQ(solver.getBeta(-1), twin.getBeta(-1));
}

// A million columns of two rows: drawn whole they take seconds (seeding a
// column's engine costs far more than its two values), so an interrupt 40 ms
// in must leave most columns as they were.
TEST(UserInterrupt, DummyGenerationStopsBetweenColumns) {
    constexpr Eigen::Index kColumns = 1000000;
    for (int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        Eigen::MatrixXd block = Eigen::MatrixXd::Constant(2, kColumns, std::numeric_limits<double>::quiet_NaN());
        probe_calls = 0;
        interrupt::setProbe(&interruptsFromTheThirdCall);
        EXPECT_THROW(dummygen::generate_dummies(dummygen::DummyView(block), 2, kColumns, 7, dummygen::Distribution{},
                                                0, threads),
                     UserInterrupt);
        interrupt::setProbe(nullptr);
        Eigen::Index untouched = 0;
        for (Eigen::Index j = 0; j < kColumns; ++j) untouched += std::isnan(block(0, j)) ? 1 : 0;
        EXPECT_GT(untouched, kColumns / 2);
    }
}

// The blocks of a step are drawn one after the other on a single thread: the
// interrupt reaches inside the first, and no block of the step is kept.
TEST(UserInterrupt, AnInterruptedStepKeepsNoDummyBlock) {
    const ProbeInstalled installed;
    DummyGenerator generator(2, dummygen::Distribution{}, false, ScalingMode::L2, 1, 7);
    generator.generateAndStore(3, 10, 1);
    ASSERT_EQ(generator.numStored(), 3u);
    installed.armNow();
    EXPECT_THROW(generator.generateAndStore(20, 100000, 2), UserInterrupt);
    installed.disarmNow();
    EXPECT_EQ(generator.numStored(), 0u);
    // Undisturbed, the next step draws what a fresh generator draws.
    generator.generateAndStore(3, 10, 1);
    DummyGenerator twin(2, dummygen::Distribution{}, false, ScalingMode::L2, 1, 7);
    twin.generateAndStore(3, 10, 1);
    for (std::uint64_t k = 0; k < 3; ++k) EXPECT_EQ(generator.getStored(k), twin.getStored(k));
}

}  // namespace
