// Whole selections with the least-angle solver: planted signals under every
// L-loop strategy, thread-count independence, an independent recomputation of
// the final statistics, and X given back on every way out of select().
#include "console_capture.h"
#include "reference_selection.h"
#include "selector_fixtures.h"
#include "solver_base/thrown_message.h"
#include "selectors/core/zelk_selector.h"
#include "solvers/base/buffer_registry.h"

#include <Eigen/Core>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace core = zelk::zelk_selector_methods::ad::zelk_core;
namespace registry = zelk::tsolvers::ad::solver_utils::buffer_registry;
using core::LLoopStrategy;
using core::ZelkControlParameter;
using core::ZelkSelector;
using selector_fixtures::Inputs;
using zelk_test::thrownMessage;

namespace {

// The planted predictors are the first ten columns, so an index j is a true positive exactly when
// j < kActives.
constexpr long kActives = 10;

// The response uses a seed of its own, offset by 1000, so that its random draws do not repeat
// those of the design. y has to be computed before X is moved.
Inputs plantedInputs(long n, long p, double amplitude, unsigned seed) {
    Eigen::MatrixXd X = selector_fixtures::gaussianDesign(n, p, seed);
    Eigen::VectorXd y = selector_fixtures::plantedResponse(X, kActives, amplitude, seed + 1000);
    return Inputs(std::move(X), std::move(y));
}

// Holds copies, because the selector and its inputs are gone once runSelection() returns.
struct Outcome {
    ZelkSelector::SelectionResult result;
    std::vector<std::int64_t> indices;
};

// Runs one complete selection on freshly generated data. The data seed and the selector seed 42
// are fixed by the caller and here, so two calls that differ in outer_threads must give the same
// outcome.
Outcome runSelection(LLoopStrategy strategy, int outer_threads, unsigned data_seed) {
    Inputs in = plantedInputs(200, 500, 1.0, data_seed);
    ZelkControlParameter ctrl = selector_fixtures::control(20);
    ctrl.lloop_strategy = strategy;
    // One thread means the parallel path is switched off altogether, which gives the serial
    // reference run.
    ctrl.parallel_rnd_experiments = outer_threads > 1;
    ctrl.max_outer_threads = outer_threads;
    ZelkSelector s(in.X, in.y, 0.1, ctrl, 42, false);
    // Braced initialisers are evaluated left to right, so select() has finished before
    // selectedIndices() reads its outcome. With parentheses or swapped members that order would be
    // lost.
    Outcome out{s.select(), s.selectedIndices()};
    EXPECT_LT(selector_fixtures::maxRelativeDifference(in.X_data, in.X_original), 1e-12);
    EXPECT_FALSE(registry::isClaimed(in.X_data.data()));
    return out;
}

}  // namespace

// For each strategy the serial run is checked against the planted truth, and the run with four
// threads against the serial one.
TEST(ZelkSelectorSelection, PlantedSignalUnderEveryStrategyAndThreadCount) {
    const LLoopStrategy strategies[] = {LLoopStrategy::SKIPL,       LLoopStrategy::STANDARD,
                                        LLoopStrategy::HCONCAT,     LLoopStrategy::PERMUTATION,
                                        LLoopStrategy::PERMUTATION_SEEDED, LLoopStrategy::SEEDED};
    for (LLoopStrategy strategy : strategies) {
        const int code = static_cast<int>(strategy);
        const Outcome one = runSelection(strategy, 1, 3);
        long true_positives = 0;
        for (std::int64_t j : one.indices) true_positives += j < kActives ? 1 : 0;
        // An empty selection counts as 0 and avoids dividing by zero. Eleven indices with all ten
        // actives give 1/11, about 0.09, which passes the limit of 0.1; twelve give 2/12, about
        // 0.17, which does not.
        const double fdp = one.indices.empty()
                               ? 0.0
                               : static_cast<double>(one.indices.size() - true_positives) / one.indices.size();
        EXPECT_EQ(true_positives, kActives) << "strategy " << code;
        EXPECT_LE(fdp, 0.1) << "strategy " << code;

        const Outcome four = runSelection(strategy, 4, 3);
        EXPECT_EQ(four.indices, one.indices) << "strategy " << code;
        EXPECT_EQ(four.result.T_stop, one.result.T_stop) << "strategy " << code;
        EXPECT_EQ(four.result.num_dummies, one.result.num_dummies) << "strategy " << code;
        // Compared bit for bit, without a tolerance: the order in which threads finish experiments
        // must not influence even the rounding of the averages.
        EXPECT_TRUE(four.result.Phi_mat == one.result.Phi_mat) << "strategy " << code;
        EXPECT_TRUE(four.result.FDP_hat_mat == one.result.FDP_hat_mat) << "strategy " << code;
        EXPECT_EQ(four.result.voting_threshold, one.result.voting_threshold) << "strategy " << code;
    }
}

// Starts from the returned occurrences and recomputes deflation, FDP estimates, threshold and
// selected set with the reference_selection helpers, so an error in the selector's own formulas is
// not repeated on the expected side.
TEST(ZelkSelectorSelection, FinalStatisticsMatchAnIndependentRecomputation) {
    // A weaker signal, so that the T-loop runs several steps and the
    // threshold is a real choice.
    for (LLoopStrategy strategy : {LLoopStrategy::STANDARD, LLoopStrategy::SEEDED}) {
        Inputs in = plantedInputs(150, 300, 0.35, 17);
        ZelkControlParameter ctrl = selector_fixtures::control(20);
        ctrl.lloop_strategy = strategy;
        const double tFDR = 0.2;
        ZelkSelector s(in.X, in.y, tFDR, ctrl, 5, false);
        const ZelkSelector::SelectionResult r = s.select();
        const long p = 300;
        const std::uint64_t L = r.num_dummies;
        const long T = r.Phi_mat.rows();
        // One row per recorded step, so the row count stands for T in everything below.
        ASSERT_EQ(static_cast<std::uint64_t>(T), r.T_stop);
        ASSERT_GE(T, 2) << "the fixture should take the T-loop beyond its first step";

        // Column t of the p x T matrix holds the occurrences at T = t + 1; the
        // paths of later steps extend those of earlier ones, so every step's
        // statistics can be rebuilt from its prefix.
        const Eigen::MatrixXd Phi = r.Phi_mat.transpose();
        std::vector<std::vector<double>> fdp_rows, phi_rows;
        // Step t uses the columns 0 to t. At t = 2 these are the occurrences at T = 1, 2 and 3,
        // just what the selector knew when it evaluated T = 3.
        for (long t = 0; t < T; ++t) {
            const Eigen::VectorXd phi_t = Phi.col(t);
            const std::vector<double> deflated = reference_selection::phiPrime(
                Phi.leftCols(t + 1), phi_t, L, static_cast<std::uint64_t>(p), s.epsilon());
            fdp_rows.push_back(reference_selection::fdpHat(r.voting_grid, phi_t, deflated));
            // phi_t is a contiguous copy of the column, so its data pointer gives a valid range of
            // p values.
            phi_rows.emplace_back(phi_t.data(), phi_t.data() + p);
            for (long g = 0; g < r.voting_grid.size(); ++g)
                EXPECT_NEAR(r.FDP_hat_mat(t, g), fdp_rows.back()[g], 1e-12) << "t=" << t << " g=" << g;
        }
        const std::vector<double> deflated =
            reference_selection::phiPrime(Phi, Phi.col(T - 1), L, static_cast<std::uint64_t>(p), s.epsilon());
        // The returned phi_prime belongs to the last recorded step, whichever row the threshold
        // was chosen from.
        for (long j = 0; j < p; ++j) EXPECT_NEAR(r.phi_prime[j], deflated[j], 1e-12) << j;

        const reference_selection::Choice choice =
            reference_selection::choose(fdp_rows, phi_rows, r.voting_grid, r.T_stop, true, tFDR, p);
        // The threshold, the selected flags and the counts are discrete choices and must agree
        // exactly, while the estimates above are allowed 1e-12 for a different order of summation.
        EXPECT_EQ(r.voting_threshold, choice.threshold);
        for (long j = 0; j < p; ++j) EXPECT_EQ(r.selected_var[j], choice.selected[j]) << j;
        // Has to stop the test on a mismatch, since the loops below index both tables by the rows
        // of R_mat.
        ASSERT_EQ(r.R_mat.rows(), static_cast<long>(choice.counts.size()));
        for (long t = 0; t < r.R_mat.rows(); ++t)
            for (long g = 0; g < r.R_mat.cols(); ++g) EXPECT_EQ(r.R_mat(t, g), choice.counts[t][g]);
        // Occurrences are at most 1, so nothing can lie above a threshold of 1 and the comparisons
        // would hold for an empty selection.
        EXPECT_LT(choice.threshold, 1.0) << "the fixture should select something";
    }
}

// The solver type is accepted by the constructor and rejected during select(), at a point where X
// is already normalized and claimed, so both have to be undone on the way out.
TEST(ZelkSelectorSelection, FailingSelectionGivesXBack) {
    Inputs in = plantedInputs(60, 40, 1.0, 8);
    ZelkControlParameter ctrl = selector_fixtures::control(4);
    ctrl.solver_type = core::SolverTypeForZelk::TIENET;
    ZelkSelector s(in.X, in.y, 0.1, ctrl, 1, false);
    EXPECT_EQ(thrownMessage<std::invalid_argument>([&] { s.select(); }),
              "zelk_solver_dispatch: TIENET needs a group assignment; use the grouped selector (zelk_gvs_create) "
              "with gvs_type = \"IEN\".");
    EXPECT_LT(selector_fixtures::maxRelativeDifference(in.X_data, in.X_original), 1e-12);
    EXPECT_FALSE(registry::isClaimed(in.X_data.data()));
}

namespace {

// Points the warm starts at a directory that cannot be removed, as if the
// selection had created it.
class UnremovableCheckpoints : public ZelkSelector {
public:
    using ZelkSelector::ZelkSelector;

protected:
    // Runs at the start of select(), before the clean-up looks at these fields. The path is a
    // directory of Linux procfs, which the kernel does not let anyone remove, so the test depends
    // on Linux.
    void onSelectBegin() override {
        warm_starts.checkpoint_dir = "/proc/self/fdinfo";
        // Marks the directory as created by this selection, which makes the clean-up try to remove
        // it.
        warm_starts.dir_created = true;
    }
};

}  // namespace

// A clean-up error after a finished selection must not cost the caller the result: it goes to the
// error stream, and select() returns normally.
TEST(ZelkSelectorSelection, LeftoverDirectoryIsAWarningNotAFailure) {
    Inputs in = plantedInputs(60, 40, 1.0, 9);
    console_capture::Capture capture;
    UnremovableCheckpoints s(in.X, in.y, 0.1, selector_fixtures::control(4), 1, false);
    ZelkSelector::SelectionResult r;
    ASSERT_NO_THROW(r = s.select());
    EXPECT_EQ(r.selected_var.size(), 40);
    EXPECT_EQ(s.tStop(), r.T_stop);
    // Exactly one warning, even with messages turned off by the last constructor argument. The
    // assertion also protects the access to err()[0].
    ASSERT_EQ(capture.err().size(), 1u);
    // rfind() with position 0 is a prefix test. The text after the path comes from the operating
    // system and is left open.
    EXPECT_EQ(capture.err()[0].rfind("[ZelkSelector Warning] A temporary directory could not be removed after "
                                     "the selection: TempDirManager: Failed to remove directory "
                                     "'/proc/self/fdinfo': ",
                                     0),
              0u)
        << capture.err()[0];
    // The failed removal must not keep the later or earlier parts of the clean-up from restoring X
    // and releasing its claim.
    EXPECT_LT(selector_fixtures::maxRelativeDifference(in.X_data, in.X_original), 1e-12);
    EXPECT_FALSE(registry::isClaimed(in.X_data.data()));
}
