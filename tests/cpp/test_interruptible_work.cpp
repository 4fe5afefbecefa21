// Long work outside the selections stops at the user's interrupt where its
// state is whole (a single decomposition that cannot stop on its own is left
// to finish aside): the clustering engines between two merges (or two items,
// or two rows of distances), the SVD's blocked products between two tiles,
// the elastic nets between two sweeps, the cross-validations between two
// folds and the screening's bootstrap between two resamples. What leaves is the probe's own exception, and an object whose work
// was cut short is as it was before.
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <omp.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "clustering/block_tiled_matrix.h"
#include "clustering/clustering_test_support.h"
#include "clustering/distance_policy.h"
#include "clustering/generic_linkage.h"
#include "clustering/nn_chain.h"
#include "clustering/slink.h"
#include "ml/cv_design.h"
#include "ml/enet_cv.h"
#include "ml/enet_gaussian.h"
#include "ml/ien_gaussian.h"
#include "ml/ienet_cv.h"
#include "ml/pca.h"
#include "ml/ridge_cv.h"
#include "ml/tikhonov_cv.h"
#include "selectors/core/cluster_dummies.h"
#include "selectors/variants/screen_bootstrap.h"
#include "support/interrupt_probe.h"
#include "utils/interrupt.h"
#include "utils/interrupt_aside.h"
#include "utils/interrupt_pieces.h"
#include "utils/interruptible_cholesky.h"
#include "utils/openmp_budget.h"

namespace {

namespace interrupt = zelk::utils::interrupt;
namespace agglo = zelk::ml_methods::clustering::hierarchical::agglomerative;
namespace cv = zelk::ml_methods::model_selection;
using zelk_test::ProbeInstalled;
using zelk_test::UserInterrupt;

// One parallel loop of `count` iterations of 2 ms under a TeamCheckpoint;
// every iteration from the `arm_at`-th on arms the probe from the team,
// counted in started.
void interruptedLoop(int threads, int count, int arm_at, std::atomic<int>& started) {
    interrupt::TeamCheckpoint checkpoint;
#pragma omp parallel for schedule(dynamic, 1) num_threads(threads)
    for (int k = 0; k < count; ++k) {
        if (checkpoint.skip()) continue;
        if (started.fetch_add(1) >= arm_at) zelk_test::armFromTheTeam();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    checkpoint.rethrowIfInterrupted();
}

TEST(TeamCheckpoint, TheTeamStopsTakingIterationsAndTheProbesExceptionLeavesAfterTheRegion) {
    for (int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        const ProbeInstalled installed;
        std::atomic<int> started{0};
        EXPECT_THROW(interruptedLoop(threads, 2000, 20, started), UserInterrupt);
        // Armed after 21 iterations; the owner asks every 20 ms, within ten of
        // its iterations of 2 ms, while the others hold one each.
        EXPECT_LT(started.load(), 200);
        zelk_test::interrupt_armed = false;
        std::atomic<int> whole{0};
        interruptedLoop(threads, 30, 1000, whole);  // the next loop runs whole
        EXPECT_EQ(whole.load(), 30);
    }
}

TEST(TeamCheckpoint, ATeamWithoutTheOwnerStopsOnTheFlagAndNeverEndsAsIfFinished) {
    const ProbeInstalled installed;
    std::atomic<int> stage{0};
    bool skipped = false;
    bool reported = false;
    std::thread worker([&] {
        interrupt::TeamCheckpoint checkpoint;  // the flag is clear yet
        stage = 1;
        while (stage.load() != 2) std::this_thread::yield();
        skipped = checkpoint.skip();
        try {
            checkpoint.rethrowIfInterrupted();
        } catch (const interrupt::Interrupted&) {
            reported = true;
        }
    });
    while (stage.load() != 1) std::this_thread::yield();
    installed.armNow();
    EXPECT_THROW(interrupt::checkpoint(), UserInterrupt);
    stage = 2;
    worker.join();
    EXPECT_TRUE(skipped);
    EXPECT_TRUE(reported);
}

// Each engine is built with the probe quiet (the stores fill their distances
// in their constructors), then interrupted at once: no merge is made.
TEST(InterruptedClustering, EveryEngineStopsBeforeAMerge) {
    using zelk_test::GivenDistances;
    const Eigen::MatrixXd D = zelk_test::allEqual(40);
    {
        const ProbeInstalled installed;
        agglo::NNChain<Eigen::MatrixXd,
                       agglo::BlockTiledMatrixPolicy<Eigen::MatrixXd, GivenDistances, agglo::LinkageMethod::Complete>>
            chain(D, false, false, 2);
        installed.armNow();
        EXPECT_THROW(chain.cluster(), UserInterrupt);
        EXPECT_TRUE(chain.merges.empty());
    }
    {
        const ProbeInstalled installed;
        agglo::GenericLinkage<Eigen::MatrixXd,
                              agglo::BlockTiledMatrixPolicy<Eigen::MatrixXd, GivenDistances, agglo::LinkageMethod::Median>>
            queue(D, false, false, 2);
        installed.armNow();
        EXPECT_THROW(queue.cluster(), UserInterrupt);
        EXPECT_TRUE(queue.merges.empty());
    }
    {
        const ProbeInstalled installed;
        const Eigen::MatrixXd X = zelk_test::gaussian(5, 40, 2);
        using Policy = agglo::DistancePolicy<agglo::DenseData, agglo::DistanceMetric::Manhattan>;
        const Policy policy(X, -1, 2);
        agglo::SLINK<agglo::DenseData, Policy> slink(policy, 40);
        installed.armNow();
        EXPECT_THROW(slink.cluster(), UserInterrupt);
        // Item 1 would point at itself or beyond once added.
        EXPECT_EQ(slink.pi[1], 0);
    }
}

// Serves given distances row by row, taking 25 ms a row once `arm_at` rows
// are done, and arms the probe from the team there: the store's fill must
// stop soon after.
class SlowRows {
public:
    using data_type = Eigen::MatrixXd;
    SlowRows(const Eigen::MatrixXd& D, std::int64_t, int) : D_(&D) {}
    void fill_row(std::int64_t i, std::int64_t begin, std::int64_t end, double* out) const {
        if (rows_done.fetch_add(1) >= kArmAt) {
            zelk_test::armFromTheTeam();
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        for (std::int64_t j = begin; j < end; ++j) out[j] = (*D_)(i, j);
    }

    static constexpr int kArmAt = 10;
    static inline std::atomic<int> rows_done{0};

private:
    const Eigen::MatrixXd* D_;
};

TEST(InterruptedClustering, TheDistanceFillStopsBetweenTwoRows) {
    const ProbeInstalled installed;
    const Eigen::MatrixXd D = zelk_test::allEqual(400);
    SlowRows::rows_done = 0;
    using Store = agglo::BlockTiledMatrixPolicy<Eigen::MatrixXd, SlowRows, agglo::LinkageMethod::Complete>;
    EXPECT_THROW(Store(D, false, false, 2), UserInterrupt);
    // 390 rows of 25 ms are left when the probe is armed; the owner asks
    // within its next row and the other thread holds one meanwhile, none are
    // taken after.
    EXPECT_LT(SlowRows::rows_done.load(), 60);
}

TEST(InterruptedPca, AnInterruptedFitLeavesThePcaToFitAgainLikeATwin) {
    const ProbeInstalled installed;
    // Wider than twice its height, so the fit takes the blocked Gram route.
    Eigen::MatrixXd X = zelk_test::gaussian(12, 40, 5);
    Eigen::MatrixXd twin_X = X;
    const Eigen::MatrixXd original = X;
    zelk::ml_methods::pca::PCA pca(X, 3, true, true, 2);
    zelk::ml_methods::pca::PCA twin(twin_X, 3, true, true, 2);
    installed.armNow();
    EXPECT_THROW(pca.fit(), UserInterrupt);
    EXPECT_THROW(pca.getLoadings(), std::runtime_error);
    installed.disarmNow();
    const auto fit = pca.fit();
    const auto twin_fit = twin.fit();
    EXPECT_EQ(fit.explained_variance, twin_fit.explained_variance);
    EXPECT_EQ(fit.V, twin_fit.V);
    pca.restore(X);
    EXPECT_LT((X - original).cwiseAbs().maxCoeff(), 1e-12);
}

// A fit cut short by the interrupt, on either route, leaves every result of
// the model's previous fit; the model then fits as a new one would.
TEST(InterruptedElasticNet, AFitCutShortLeavesThePreviousResultsAndTheModelFitsLikeANewOne) {
    using cv::enet_gaussian;
    const zelk_test::CvData first = zelk_test::cvDesign(50, 20, 5);
    const zelk_test::CvData second = zelk_test::cvDesign(50, 20, 6);
    const Eigen::VectorXd grid = Eigen::VectorXd::LinSpaced(6, 0.5, 0.01);
    // Every result, the count of unconverged runs as a 1 x 1 matrix.
    const auto results = [](const enet_gaussian& m) {
        return std::vector<Eigen::MatrixXd>{m.get_coef(), m.get_intercepts(), m.get_lambdas(), m.get_dev_ratio(),
                                            Eigen::MatrixXd::Constant(1, 1, m.n_nonconverged())};
    };
    const auto same = [](const std::vector<Eigen::MatrixXd>& a, const std::vector<Eigen::MatrixXd>& b) {
        for (std::size_t k = 0; k < a.size(); ++k) {
            if (a[k].rows() != b[k].rows() || a[k].cols() != b[k].cols() || (a[k].array() != b[k].array()).any())
                return false;
        }
        return true;
    };
    // tol = 0 never converges: only the interrupt ends such a fit early.
    const struct {
        const char* name;
        std::function<void(enet_gaussian&, const zelk_test::CvData&, std::int32_t, double)> fit;
    } fits[] = {
        {"generated grid",
         [](enet_gaussian& m, const zelk_test::CvData& d, std::int32_t max_iter, double tol) {
             m.fit(d.X, d.y, 0.5, 20, 1e-2, true, true, true, max_iter, tol);
         }},
        {"given grid",
         [&](enet_gaussian& m, const zelk_test::CvData& d, std::int32_t max_iter, double tol) {
             m.fit(d.X, d.y, grid, 0.5, true, true, true, max_iter, tol);
         }},
    };
    for (const bool raw : {false, true}) {
        for (const auto& f : fits) {
            SCOPED_TRACE(std::string(f.name) + (raw ? ", raw route" : ", copying route"));
            const ProbeInstalled installed;
            enet_gaussian model(raw, 1);
            f.fit(model, first, 1000, 1e-7);
            const auto before = results(model);
            installed.armNow();
            EXPECT_THROW(f.fit(model, second, 2000000000, 0.0), UserInterrupt);
            EXPECT_TRUE(same(results(model), before));
            installed.disarmNow();
            f.fit(model, second, 1000, 1e-7);
            enet_gaussian fresh(raw, 1);
            f.fit(fresh, second, 1000, 1e-7);
            EXPECT_TRUE(same(results(model), results(fresh)));
        }
    }
}

TEST(InterruptedElasticNet, TheIntegratedNetStopsBetweenTwoSweeps) {
    const zelk_test::CvData d = zelk_test::cvDesign(50, 20, 7);
    cv::ien_gaussian model;
    model.setup_group_penalty(Eigen::VectorXi::LinSpaced(20, 0, 9), 20);
    model.preprocess(d.X, d.y);
    const Eigen::VectorXd grid = Eigen::VectorXd::LinSpaced(4, 2.0, 0.5);
    const ProbeInstalled installed;
    installed.armNow();
    EXPECT_THROW(model.solve(1.0, grid, 2000000000, 0.0, 0.0, 1.0, -1), UserInterrupt);
}

// Each cross-validation is fitted once, then interrupted in a refit over
// other data: its results stay those of the first fit, which the refit, left
// to finish, does change.
struct CvCase {
    const char* name;
    std::function<void(const Eigen::MatrixXd&, const Eigen::VectorXd&)> fit;
    std::function<Eigen::VectorXd()> errors;
};

TEST(InterruptedCrossValidation, ARefitCutShortLeavesThePreviousResults) {
    cv::ridge_cv_svd ridge_svd(false), ridge_kernel(true);
    cv::enet_cv_ccd enet(false, 2);
    Eigen::VectorXi groups(6);
    groups << 0, 0, 1, 1, 2, 2;
    cv::ienet_cv_ccd ienet(groups);
    cv::tikhonov_cv_svd tikhonov;
    const std::vector<CvCase> cases = {
        {"ridge, SVD route", [&](const auto& X, const auto& y) { ridge_svd.fit(X, y, 4, 8, 1e-3, 1); },
         [&] { return ridge_svd.get_cv_errors(); }},
        {"ridge, kernel route", [&](const auto& X, const auto& y) { ridge_kernel.fit(X, y, 4, 8, 1e-3, 1); },
         [&] { return ridge_kernel.get_cv_errors(); }},
        {"elastic net",
         [&](const auto& X, const auto& y) { enet.fit(X, y, 0.5, 4, 8, 1e-2, 1, true, true, 1000, 1e-7); },
         [&] { return enet.get_cv_errors(); }},
        {"integrated elastic net",
         [&](const auto& X, const auto& y) { ienet.run_cv(X, y, 4, 3, 1e-2, 5, 1e-2, 1, 1000, 1e-7, 0.0); },
         [&] { return Eigen::VectorXd(ienet.best_cv()); }},
        {"Tikhonov", [&](const auto& X, const auto& y) { tikhonov.fit(X, y, groups, 4, 8, 1e-3, 1, -1.0); },
         [&] { return tikhonov.get_cv_errors(); }},
    };
    const zelk_test::CvData first = zelk_test::cvDesign(40, 6, 3);
    const zelk_test::CvData second = zelk_test::cvDesign(40, 6, 4);
    for (const CvCase& c : cases) {
        SCOPED_TRACE(c.name);
        const ProbeInstalled installed;
        c.fit(first.X, first.y);
        const Eigen::VectorXd before = c.errors();
        installed.armNow();
        EXPECT_THROW(c.fit(second.X, second.y), UserInterrupt);
        EXPECT_EQ(c.errors(), before);
        installed.disarmNow();
        c.fit(second.X, second.y);
        EXPECT_NE(c.errors(), before);
    }
}

// Two million resamples of a pool of a hundred: seconds of draws, which an
// interrupt ends within the first millisecond's work.
TEST(InterruptedBootstrap, TheResamplesStopAtAnArmedProbe) {
    namespace screening = zelk::zelk_selector_methods::ad::zelk_screening;
    const std::vector<double> pool(100, 1.0);
    std::mt19937_64 engine(7);
    const ProbeInstalled installed;
    installed.armNow();
    EXPECT_THROW(screening::bootstrapMeans(pool, 2000000, engine), UserInterrupt);
}

// Pieces of a long product or fill: the work stops at the first checkpoint
// after the probe is armed, with the pieces before it done and none after.
TEST(InterruptPieces, TheWorkStopsBeforeThePieceAfterTheProbeIsArmed) {
    const ProbeInstalled installed;
    std::vector<std::int64_t> begins;
    EXPECT_THROW(interrupt::inPieces(1000, interrupt::kPieceWork / 40.0,
                                     [&](std::int64_t begin, std::int64_t) {
                                         begins.push_back(begin);
                                         if (begins.size() == 2) installed.armNow();
                                     }),
                 UserInterrupt);
    EXPECT_EQ(begins, (std::vector<std::int64_t>{0, 40}));
}

// The pieces cover every column once, in order; only the last is left
// narrower than the others or wider (it takes the rest).
TEST(InterruptPieces, ThePiecesCoverTheColumnsOnceInOrder) {
    struct Case {
        std::int64_t count;
        double work_per_column;
        std::vector<std::int64_t> sizes;
    };
    const double quantum = interrupt::kPieceWork;
    const std::vector<Case> cases = {
        {0, 1.0, {}},
        {100, 1.0, {100}},                      // cheaper than one piece
        {100, quantum / 40.0, {40, 60}},        // the rest joins the last piece
        {120, quantum / 40.0, {40, 40, 40}},
        {70, quantum, {32, 38}},                // never narrower than 32 columns
        {100, quantum / 33.0, {40, 60}},        // widths rounded up to 8 columns
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        std::vector<std::int64_t> sizes;
        std::int64_t next = 0;
        interrupt::inPieces(c.count, c.work_per_column, [&](std::int64_t begin, std::int64_t size) {
            EXPECT_EQ(begin, next);
            next = begin + size;
            sizes.push_back(size);
        });
        EXPECT_EQ(sizes, c.sizes);
    }
}

// A product cut into pieces has the bits of the whole product, whatever
// Eigen's thread count and whatever the shapes (rows off the register
// blocks, a depth below Eigen's smallest blocking, columns off every piece
// width); so have the matrix-vector products that read its pieces.
TEST(InterruptPieces, APieceWiseProductHasTheBitsOfTheWholeOne) {
    struct Shape {
        Eigen::Index rows, depth, cols;
    };
    const std::vector<Shape> shapes = {{401, 398, 1000}, {1500, 300, 301}, {45, 47, 20011}, {1003, 61, 777}};
    for (const int threads : {1, 2, 3, 8}) {
        const zelk::utils::openmp::EigenThreadBudgetGuard eigen_threads(threads);
        for (const Shape& shape : shapes) {
            SCOPED_TRACE(std::to_string(threads) + " threads, " + std::to_string(shape.rows) + " x " +
                         std::to_string(shape.depth) + " x " + std::to_string(shape.cols));
            std::mt19937 engine(static_cast<unsigned>(shape.rows + shape.cols));
            std::normal_distribution<double> normal;
            const auto draw = [&](Eigen::Index r, Eigen::Index c) {
                return Eigen::MatrixXd(Eigen::MatrixXd::NullaryExpr(r, c, [&] { return normal(engine); }));
            };
            const Eigen::MatrixXd A = draw(shape.rows, shape.depth);
            const Eigen::MatrixXd B = draw(shape.depth, shape.cols);
            const Eigen::VectorXd x = draw(shape.depth, 1);
            const Eigen::MatrixXd whole = A * B;
            Eigen::MatrixXd pieces(shape.rows, shape.cols);
            interrupt::assignProduct(pieces, A, B);
            EXPECT_TRUE(pieces == whole);
            const Eigen::RowVectorXd row_whole = x.transpose() * B;
            const Eigen::VectorXd column_whole = B.transpose() * x;
            Eigen::RowVectorXd row_pieces(shape.cols);
            Eigen::VectorXd column_pieces(shape.cols);
            interrupt::inPieces(shape.cols, static_cast<double>(shape.depth),
                                [&](std::int64_t begin, std::int64_t size) {
                                    row_pieces.segment(begin, size) = x.transpose() * B.middleCols(begin, size);
                                    column_pieces.segment(begin, size) = B.middleCols(begin, size).transpose() * x;
                                });
            EXPECT_TRUE(row_pieces == row_whole);
            EXPECT_TRUE(column_pieces == column_whole);
        }
    }
}

// A decomposition run aside has the bits it has in place, below the size
// that goes aside and beyond it, on one thread and on several, also where
// other work leaves the call one processor.
TEST(RunAside, TheResultHasTheBitsOfTheCallInPlace) {
    using Svd = Eigen::JacobiSVD<Eigen::MatrixXd>;
    for (const int free : {1, 8}) {
        const zelk::utils::openmp::detail::ShareOverride share({8, 8.0 - free, free});
        for (const Eigen::Index cols : {20, 300}) {
            for (const int threads : {1, 4}) {
                SCOPED_TRACE(std::to_string(cols) + " columns, " + std::to_string(threads) + " threads, " +
                             std::to_string(free) + " processors free");
                const zelk::utils::openmp::EigenThreadBudgetGuard eigen_threads(threads);
                const Eigen::MatrixXd A = zelk_test::gaussian(200, cols, 11);
                const Svd direct(A, Eigen::ComputeThinU | Eigen::ComputeThinV);
                const double work = interrupt::decompositionWork(A.rows(), A.cols());
                const Svd aside =
                    interrupt::runAside(work, [A] { return Svd(A, Eigen::ComputeThinU | Eigen::ComputeThinV); });
                EXPECT_EQ(work >= interrupt::kAsideWork, cols == 300);
                EXPECT_TRUE(aside.singularValues() == direct.singularValues());
                EXPECT_TRUE(aside.matrixU() == direct.matrixU());
                EXPECT_TRUE(aside.matrixV() == direct.matrixV());
            }
        }
    }
}

// A call aside runs Eigen on the team the rule of every region gives it
// against the processors other work leaves, but on two threads at least
// where its caller had several (one thread rounds Eigen's products apart).
TEST(RunAside, TheCallsTeamIsWhatOtherWorkLeavesButSeveralWhereTheCallerHadSeveral) {
    struct Case {
        int caller, free, threads;
    };
    const Case cases[] = {{1, 8, 1}, {6, 8, 6}, {6, 3, 3}, {6, 1, 2}, {2, 1, 2}, {12, 8, 8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.caller) + " threads asked, " + std::to_string(c.free) + " free");
        const zelk::utils::openmp::detail::ShareOverride share({8, 8.0 - c.free, c.free});
        const zelk::utils::openmp::EigenThreadBudgetGuard caller(c.caller);
        EXPECT_EQ(interrupt::runAside(interrupt::kAsideWork, [] { return omp_get_max_threads(); }), c.threads);
        EXPECT_EQ(omp_get_max_threads(), c.caller);
    }
}

// A call left running after an interrupt keeps its own thread count while the
// caller's next call sets another, and the next call that would go aside
// waits for it to end, stopping at an interrupt meanwhile without starting.
TEST(RunAside, ACallLeftRunningKeepsItsCountAndTheNextCallAsideWaitsForItsEnd) {
    const zelk::utils::openmp::detail::ShareOverride idle({8, 0.0, 8});
    const auto sleep_ms = [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
    std::atomic<bool> release{false};
    std::atomic<bool> first_done{false};
    std::atomic<int> first_count{-1};
    {
        const ProbeInstalled installed;
        const zelk::utils::openmp::EigenThreadBudgetGuard caller(3);
        EXPECT_THROW(interrupt::runAside(interrupt::kAsideWork,
                                         [&] {
                                             zelk_test::interrupt_armed = true;
                                             while (!release.load()) sleep_ms(1);
                                             first_count = omp_get_max_threads();
                                             first_done = true;
                                             return 1;
                                         }),
                     UserInterrupt);
    }
    const zelk::utils::openmp::EigenThreadBudgetGuard next_call(5);
    std::atomic<bool> second_ran{false};
    {
        const ProbeInstalled installed;
        std::thread user([] {
            std::this_thread::sleep_for(std::chrono::milliseconds(60));
            zelk_test::interrupt_armed = true;
        });
        EXPECT_THROW(interrupt::runAside(interrupt::kAsideWork,
                                         [&] {
                                             second_ran = true;
                                             return 2;
                                         }),
                     UserInterrupt);
        user.join();
    }
    EXPECT_FALSE(second_ran.load());
    EXPECT_FALSE(first_done.load());

    std::thread releaser([&] {
        sleep_ms(60);
        release = true;
    });
    bool first_had_ended = false;
    int third_count = -1;
    const int third = interrupt::runAside(interrupt::kAsideWork, [&] {
        first_had_ended = first_done.load();
        third_count = omp_get_max_threads();
        return 3;
    });
    releaser.join();
    EXPECT_EQ(third, 3);
    EXPECT_TRUE(first_had_ended);
    EXPECT_EQ(third_count, 5);
    EXPECT_EQ(first_count.load(), 3);
}

// The caller leaves at the interrupt while the call is still running aside,
// and a failure of the call reaches the caller as it was thrown.
TEST(RunAside, TheCallerLeavesAtTheInterruptAndTheCallsFailureReachesIt) {
    std::atomic<bool> release{false};
    std::atomic<bool> finished{false};
    const auto wait_for = [](const std::atomic<bool>& flag) {
        for (int i = 0; i < 30000 && !flag.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    {
        const ProbeInstalled installed;
        // The call arms the probe and then waits for the test to release it,
        // which happens only once the caller has left.
        EXPECT_THROW(interrupt::runAside(interrupt::kAsideWork,
                                         [&] {
                                             zelk_test::interrupt_armed = true;
                                             wait_for(release);
                                             finished = true;
                                             return 1;
                                         }),
                     UserInterrupt);
        EXPECT_FALSE(finished.load());
    }
    release = true;
    wait_for(finished);
    EXPECT_TRUE(finished.load());

    for (const double work : {0.0, interrupt::kAsideWork}) {
        SCOPED_TRACE(work);
        EXPECT_THROW(interrupt::runAside(work, []() -> int { throw std::runtime_error("no decomposition"); }),
                     std::runtime_error);
    }
}

// The factor made block by block with checkpoints has the bits of Eigen's
// LLT, below its smallest blocked size, at it and beyond; an armed probe stops
// it before the first block.
TEST(InterruptibleCholesky, TheFactorHasTheBitsOfEigensAndStopsAtAnArmedProbe) {
    for (const Eigen::Index size : {5, 31, 32, 100, 257, 1000}) {
        SCOPED_TRACE(size);
        const Eigen::MatrixXd G = zelk_test::gaussian(size + 3, size, static_cast<unsigned>(size));
        const Eigen::MatrixXd C = G.transpose() * G;
        const Eigen::LLT<Eigen::MatrixXd, Eigen::Lower> llt(C);
        Eigen::MatrixXd blocks = C;
        ASSERT_TRUE(interrupt::lowerCholeskyInPlace(blocks));
        EXPECT_TRUE(Eigen::MatrixXd(blocks.triangularView<Eigen::Lower>()) == Eigen::MatrixXd(llt.matrixL()));
    }
    Eigen::MatrixXd singular = Eigen::MatrixXd::Ones(40, 40);
    EXPECT_FALSE(interrupt::lowerCholeskyInPlace(singular));
    const ProbeInstalled installed;
    installed.armNow();
    Eigen::MatrixXd C = Eigen::MatrixXd::Identity(100, 100);
    EXPECT_THROW(interrupt::lowerCholeskyInPlace(C), UserInterrupt);
}

// One cluster of 600 columns over 400 rows: a layer of seconds' work under
// load, which an armed probe ends within its first milliseconds.
TEST(InterruptedClusterDummies, TheLayerAndTheFactorsStopAtAnArmedProbe) {
    namespace cluster_dummies = zelk::zelk_selector_methods::ad::utils::cluster_dummies;
    const Eigen::MatrixXd X = zelk_test::gaussian(400, 600, 5);
    cluster_dummies::ClusterList clusters(1);
    for (std::int64_t j = 0; j < 600; ++j) clusters[0].push_back(j);
    const cluster_dummies::DesignMap design(X.data(), X.rows(), X.cols());
    const cluster_dummies::FactorList factors = cluster_dummies::buildClusterCholeskys(design, clusters, 400, "test");
    const ProbeInstalled installed;
    installed.armNow();
    std::mt19937 engine(1);
    EXPECT_THROW(cluster_dummies::drawClusterDummyLayer(400, 600, clusters, factors, engine), UserInterrupt);
    installed.armNow();
    EXPECT_THROW(cluster_dummies::buildClusterCholeskys(design, clusters, 400, "test"), UserInterrupt);
}

}  // namespace
