// The solver warnings of a selection: while its tally is open, the solvers of
// the experiment loops keep their own warnings as always, and the console
// gets each distinct line once, when the selection closes, followed by the
// number of experiment runs that raised it. Outside a selection every warning
// is printed as it is raised.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "selectors/core/experiment_loop.h"
#include "solver_base/probe_solver.h"
#include "utils/warning_tally.h"

namespace {

using zelk::utils::logging::SelectionWarnings;
using zelk::zelk_selector_methods::ad::utils::experiment_runner::runExperimentLoop;
using zelk_test::ConsoleCapture;
using zelk_test::Problem;
using zelk_test::ProbeSolver;
using zelk_test::readerOptions;

// What experiment k of the loops below warns about, in this order: every
// third experiment "A" twice, every experiment "B", experiment 7 "C".
std::vector<std::string> warningsOf(std::uint64_t k) {
    std::vector<std::string> raised;
    if (k % 3 == 0) raised.insert(raised.end(), {"A", "A"});
    raised.push_back("B");
    if (k == 7) raised.push_back("C");
    return raised;
}

// Runs K experiments whose solvers raise warningsOf(k) and keeps the solvers.
std::vector<std::unique_ptr<ProbeSolver>> runWarningLoop(Problem& data, std::uint64_t K, int threads) {
    std::vector<std::unique_ptr<ProbeSolver>> solvers(K);
    runExperimentLoop(K, threads, [&](std::uint64_t k) {
        solvers[k] = std::make_unique<ProbeSolver>(data.Xm, data.Dm, data.ym, readerOptions());
        for (const std::string& warning : warningsOf(k)) solvers[k]->logWarning(warning);
    });
    return solvers;
}

TEST(SelectionWarnings, EachDistinctLineOnceWithItsExperimentsAfterTheSelection) {
    for (int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        Problem data = Problem::random(10, 3, 2);
        const ConsoleCapture console;
        std::vector<std::unique_ptr<ProbeSolver>> solvers;
        {
            const SelectionWarnings selection;
            solvers = runWarningLoop(data, 12, threads);
            EXPECT_EQ(console.err(), "");
        }
        EXPECT_EQ(console.err(),
                  "[PROBE] [WARNING] A (raised in 4 experiment runs)\n"
                  "[PROBE] [WARNING] B (raised in 12 experiment runs)\n"
                  "[PROBE] [WARNING] C (raised in 1 experiment run)\n");
        for (std::uint64_t k = 0; k < solvers.size(); ++k) EXPECT_EQ(solvers[k]->warnings(), warningsOf(k)) << k;
    }
}

// The steps of a selection are several loops, and a selection may run another
// inside it (a pilot): one tally counts them all. A warning raised outside
// the experiments is not gathered.
TEST(SelectionWarnings, OneTallyForEveryLoopAndInnerSelection) {
    Problem data = Problem::random(10, 3, 2);
    const ConsoleCapture console;
    {
        const SelectionWarnings selection;
        runWarningLoop(data, 5, 2);
        {
            const SelectionWarnings inner;
            runWarningLoop(data, 8, 2);
        }
        EXPECT_EQ(console.err(), "");
        ProbeSolver outside(data.Xm, data.Dm, data.ym, readerOptions());
        outside.logWarning("D");
        EXPECT_EQ(console.err(), "[PROBE] [WARNING] D\n");
    }
    EXPECT_EQ(console.err(),
              "[PROBE] [WARNING] D\n"
              "[PROBE] [WARNING] A (raised in 5 experiment runs)\n"
              "[PROBE] [WARNING] B (raised in 13 experiment runs)\n"
              "[PROBE] [WARNING] C (raised in 1 experiment run)\n");
}

// A failing experiment still counts; the lines come out as the failure leaves
// the selection.
TEST(SelectionWarnings, ALoopThatFailsStillTellsItsWarnings) {
    Problem data = Problem::random(10, 3, 2);
    const ConsoleCapture console;
    try {
        const SelectionWarnings selection;
        runExperimentLoop(6, 1, [&](std::uint64_t k) {
            ProbeSolver solver(data.Xm, data.Dm, data.ym, readerOptions());
            solver.logWarning("B");
            if (k == 4) throw std::runtime_error("experiment 4 failed");
        });
        ADD_FAILURE() << "the loop did not fail";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "experiment 4 failed");
    }
    EXPECT_EQ(console.err(), "[PROBE] [WARNING] B (raised in 5 experiment runs)\n");
}

TEST(SelectionWarnings, WithoutASelectionEveryWarningIsPrintedAsRaised) {
    Problem data = Problem::random(10, 3, 2);
    const ConsoleCapture console;
    const auto solvers = runWarningLoop(data, 4, 1);
    EXPECT_EQ(console.err(),
              "[PROBE] [WARNING] A\n[PROBE] [WARNING] A\n[PROBE] [WARNING] B\n"
              "[PROBE] [WARNING] B\n"
              "[PROBE] [WARNING] B\n"
              "[PROBE] [WARNING] A\n[PROBE] [WARNING] A\n[PROBE] [WARNING] B\n");
}

}  // namespace
