// The two-variant greedy pursuit: each variant records the path of the pursuit
// it equals (fully corrective: orthogonal matching pursuit; line search:
// matching pursuit with the exact step), its labels and summary, the pending
// codes of collinear drops, and its state files.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "pursuit/pursuit_probe.h"
#include "solvers/pursuit/tncgmp_solver.h"

namespace zelk_test {
namespace {

using zelk::tsolvers::ad::linear_model::omp_based::TNCGMP_Solver;
using Codes = std::vector<std::vector<std::int32_t>>;

// Runs the two-variant solver beside the pursuit each variant must reproduce, then tests what is
// its own: labels, pending drop codes, the end of the path and state files. The variant is chosen
// through the options at construction and comes back from the file on loading. The probe class
// makes the variant writable, so that a test can save a state whose factor contradicts it. Console
// captures are created before the solver, because the constructor already prints.
class NcgmpProbe : public TNCGMP_Solver {
public:
    using TNCGMP_Solver::TNCGMP_Solver;
    using TNCGMP_Solver::max_steps_;
    using TNCGMP_Solver::variant_;
};

// Changes nothing but the variant in its own copy of the options, so callers can lay it over any
// base set.
SolverOptions variantOptions(std::int32_t variant, SolverOptions options = plainRunOptions()) {
    options.ncgmp_variant = variant;
    return options;
}

TEST(Tncgmp, EachVariantRecordsThePathOfItsPursuit) {
    for (const char* design : {"unit", "uneven"}) {
        SCOPED_TRACE(design);
        PursuitFixture f(design);
        // All four solvers of this loop share the fixture's views, which works because the plain
        // options leave the data unchanged in place.
        NcgmpProbe corrective(f.data.Xm, f.data.Dm, f.data.ym, variantOptions(1));
        PursuitProbe<TOMP_Solver> omp(f.data.Xm, f.data.Dm, f.data.ym, plainRunOptions());
        stepTo(corrective, 30);
        stepTo(omp, 30);
        expectSameRecords(corrective, omp);
        // The counter stays at zero although columns have entered, so it does not measure the path
        // of this solver.
        EXPECT_EQ(corrective.numAdditions(), 0u);

        NcgmpProbe line(f.data.Xm, f.data.Dm, f.data.ym, variantOptions(0));
        PursuitProbe<TMP_Solver> mp(f.data.Xm, f.data.Dm, f.data.ym, plainRunOptions());
        stepTo(line, 80);
        stepTo(mp, 80);
        expectSameRecords(line, mp);
        EXPECT_EQ(line.numAdditions(), 0u);
    }
}

TEST(Tncgmp, LabelsAndSummaryFollowTheVariant) {
    // Zero selects line search and any other value the corrective variant; 7 stands for the values
    // beyond 1.
    for (const std::int32_t variant : {0, 1, 7}) {
        SCOPED_TRACE(variant);
        Problem data = Problem::random(20, 3, 2, 9);
        SolverOptions options = variantOptions(variant, readerOptions());
        options.verbose = true;
        ConsoleCapture console;
        TNCGMP_Solver solver(data.Xm, data.Dm, data.ym, options);
        const std::string label = variant == 0 ? "TNCGMP_LineSearch" : "TNCGMP_FullyCorrective";
        EXPECT_EQ(solver.solverTypeToString(), label);
        EXPECT_EQ(console.out(), "[Info] " + label +
                                     " sequence\n  Samples (n): 20\n  Features (p): 5\n  Max steps: 40\n\n");
    }
}

// x_0 = e_0, x_1 within the collinearity tolerance 0.1 of x_0, x_2 = e_2 and
// a dummy e_3; x_1 is the largest correlation once x_0 and x_2 are active.
Problem nearlyCollinearWithDummy(double dummy_weight) {
    const Eigen::Index n = 5;
    Eigen::MatrixXd X(n, 3);
    // The blocks are set side by side as columns. Normalised, x_1 is about (0.981, 0.196) on the
    // first two axes.
    X << Eigen::VectorXd::Unit(n, 0), (Eigen::VectorXd::Unit(n, 0) + 0.2 * Eigen::VectorXd::Unit(n, 1)).normalized(),
        Eigen::VectorXd::Unit(n, 2);
    // The weights fix the order of trial. At first x_0 scores 1000 against about 998 for x_1, then
    // x_2 leads with 500. What remains is 90 e_1 plus the dummy part, where x_1 scores about 90 *
    // 0.196 = 17.7 and is tried before a dummy of weight 15.
    Eigen::VectorXd y = 1000.0 * Eigen::VectorXd::Unit(n, 0) + 90.0 * Eigen::VectorXd::Unit(n, 1) +
                        500.0 * Eigen::VectorXd::Unit(n, 2) + dummy_weight * Eigen::VectorXd::Unit(n, 3);
    return Problem(X, Eigen::MatrixXd(Eigen::VectorXd::Unit(n, 3)), y);
}

TEST(Tncgmp, CollinearCodesOpenTheNextStepOrAreDiscarded) {
    struct Case {
        double dummy_weight;
        Codes actions;
    };
    // Code -2 is the drop of column 1 and code 4 the entry of column 3, the dummy. With weight
    // zero nothing is left to enter after the drop, so no step exists to carry its code.
    const Case cases[] = {
        {15.0, {{1}, {3}, {-2, 4}}},  // the dummy is accepted after the drop
        {0.0, {{1}, {3}}},            // nothing follows the drop in this call
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dummy_weight);
        Problem data = nearlyCollinearWithDummy(c.dummy_weight);
        SolverOptions options = variantOptions(1, readerOptions());
        options.tol = 0.1;
        ConsoleCapture console;
        TNCGMP_Solver solver(data.Xm, data.Dm, data.ym, options);
        solver.executeStep(0, false);
        EXPECT_EQ(solver.actions(), c.actions);
        EXPECT_EQ(solver.numSteps(), c.actions.size());
        // The drop is reported here and in the warnings in both cases, even where its code never
        // reaches the actions.
        EXPECT_EQ(solver.droppedIndices(), std::vector<std::size_t>{1});
        EXPECT_EQ(solver.warnings(), std::vector<std::string>{"Variable 1 collinear; dropped."});
    }
}

TEST(Tncgmp, FullyCorrectivePathEndsSilentlyWhenNoColumnIsLeft) {
    // Five columns in 20 dimensions: all of them join, then none is left.
    Problem data = Problem::random(20, 3, 2, 4);
    SolverOptions options = variantOptions(1, readerOptions());
    options.tol = 1e-12;
    options.verbose = true;
    ConsoleCapture console;
    TNCGMP_Solver solver(data.Xm, data.Dm, data.ym, options);
    // Holds what construction printed; comparing against it later shows that the run itself adds
    // nothing.
    const std::string summary = console.out();
    solver.executeStep(0, false);
    EXPECT_EQ(solver.numSteps(), 5u);
    EXPECT_TRUE(solver.inactiveSet().empty());
    EXPECT_EQ(console.out(), summary);
    EXPECT_TRUE(solver.warnings().empty());
    // Calling again on an exhausted path must change neither the steps nor the output.
    solver.executeStep(0, false);
    EXPECT_EQ(solver.numSteps(), 5u);
    EXPECT_EQ(console.out(), summary);
}

TEST(Tncgmp, StateFilesContinueAndTheFactorMustFitTheVariant) {
    ScratchTempDir scratch("tncgmp_archive");
    const std::string file = (scratch.path() / "state.bin").string();
    for (const std::int32_t variant : {0, 1}) {
        SCOPED_TRACE(variant);
        Problem a = Problem::random(40, 20, 20, 31);
        TNCGMP_Solver whole(a.Xm, a.Dm, a.ym, variantOptions(variant, SolverOptions()));
        // Stops at 2 as the saved run does, so the two runs differ only by the save and load.
        whole.executeStep(2, true);
        whole.executeStep(5, true);
        // The same seed gives an equal problem with storage of its own, so neither run works on
        // matrices the other has touched.
        Problem b = Problem::random(40, 20, 20, 31);
        TNCGMP_Solver first(b.Xm, b.Dm, b.ym, variantOptions(variant, SolverOptions()));
        first.executeStep(2, true);
        first.save(file);
        // Built from b after the first run, so the loaded solver sees the matrices as that run
        // left them.
        Problem view(b.X, b.D, b.y);
        TNCGMP_Solver loaded = TNCGMP_Solver::load(file, view.Xm, view.Dm);
        // The load call names no variant, so this value can only come from the file.
        EXPECT_EQ(loaded.variant(), variant);
        EXPECT_GT(loaded.numActive(), 0u);
        loaded.executeStep(5, true);
        expectSameRecords(loaded, whole);
        EXPECT_EQ(loaded.getBeta(-1), whole.getBeta(-1));
    }

    // A factor that disagrees with the variant, and files of orthogonal
    // matching pursuit, whose layout has the same length.
    Problem a = Problem::random(20, 6, 4, 8);
    Problem view(a.X, a.D, a.y);
    // Expects a std::runtime_error whose text contains the fragment. An exception of another type
    // is not caught here and fails the test.
    const auto refused = [&](const std::function<void()>& load, const std::string& fragment) {
        try {
            load();
            ADD_FAILURE() << "the load was accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(fragment), std::string::npos) << e.what();
        }
    };
    {
        NcgmpProbe flipped(a.Xm, a.Dm, a.ym, variantOptions(1, readerOptions()));
        flipped.executeStep(2, true);
        // Switched only after stepping, when the corrective factor exists, so the file claims line
        // search yet holds a factor.
        flipped.variant_ = 0;
        flipped.save(file);
    }
    refused([&] { TNCGMP_Solver::load(file, view.Xm, view.Dm); }, "but this solver keeps none");
    {
        TOMP_Solver omp(a.Xm, a.Dm, a.ym, readerOptions());
        omp.executeStep(2, true);
        omp.save(file);
    }
    refused([&] { TNCGMP_Solver::load(file, view.Xm, view.Dm); }, "but this solver keeps none");
    {
        // The reverse mismatch: line search saves no factor, which the orthogonal solver needs for
        // its active columns. Every save overwrites the same file, so each refusal has to follow
        // its own save.
        TNCGMP_Solver line(a.Xm, a.Dm, a.ym, variantOptions(0, readerOptions()));
        line.executeStep(2, true);
        line.save(file);
    }
    refused([&] { TOMP_Solver::load(file, view.Xm, view.Dm); }, "the factor is 0 x 0 for");
}

}  // namespace
}  // namespace zelk_test
