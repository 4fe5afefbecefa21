// Shrunken forward stepwise: with rho = 1 the path of orthogonal matching
// pursuit, below 1 the shrinkage recurrence of make_pursuit_fixtures.py; its
// step limit, the refusal of rho, the summary and its state file.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "pursuit/pursuit_probe.h"
#include "solver_base/thrown_message.h"
#include "solvers/afs/tafs_solver.h"

namespace zelk_test {
namespace {

using zelk::tsolvers::ad::linear_model::afs_based::TAFS_Solver;

// The using declarations make the two step limits public, so a test can read what the constructor
// derived from rho without running a step.
class AfsProbe : public TAFS_Solver {
public:
    using TAFS_Solver::TAFS_Solver;
    // Inherited constructors do not include one that takes a base object, so this one lets a
    // finished TAFS_Solver be moved into a probe.
    AfsProbe(TAFS_Solver&& solver) : TAFS_Solver(std::move(solver)) {}
    using TAFS_Solver::max_active_;
    using TAFS_Solver::max_steps_;
};

// The options come in by value, so setting rho here never changes the caller's object.
SolverOptions withRho(double rho, SolverOptions options = plainRunOptions()) {
    options.rho_afs = rho;
    return options;
}

TEST(Tafs, RhoOneRecordsTheOrthogonalMatchingPursuitPath) {
    for (const char* design : {"unit", "uneven"}) {
        SCOPED_TRACE(design);
        PursuitFixture f(design);
        AfsProbe afs(f.data.Xm, f.data.Dm, f.data.ym, withRho(1.0));
        PursuitProbe<TOMP_Solver> omp(f.data.Xm, f.data.Dm, f.data.ym, plainRunOptions());
        stepTo(afs, 30);
        stepTo(omp, 30);
        // A fatal check: if the path stopped short of 30 steps, the record comparison below would
        // cover less than intended.
        ASSERT_EQ(afs.numSteps(), 30u);
        expectSameRecords(afs, omp);
    }
}

TEST(Tafs, ShrunkenPathEqualsTheReferenceRecurrence) {
    struct Shrinkage {
        const char* method;
        double rho;
    };
    for (const char* design : {"unit", "uneven"}) {
        PursuitFixture f(design);
        for (const Shrinkage& c : {Shrinkage{"afs03", 0.3}, Shrinkage{"afs05", 0.5}}) {
            SCOPED_TRACE(std::string(design) + " " + c.method);
            // The expected order of entry. Its length also sets how many steps are run, so in
            // these fixtures each step adds one column.
            const std::vector<std::size_t> order = f.order(c.method);
            const Eigen::MatrixXd coefs = f.coefs(c.method);
            AfsProbe afs(f.data.Xm, f.data.Dm, f.data.ym, withRho(c.rho));
            stepTo(afs, order.size());
            ASSERT_EQ(afs.numSteps(), order.size());
            EXPECT_EQ(afs.activeSet(), order);
            for (std::size_t s = 1; s <= order.size(); ++s) {
                // Steps count from 1 in getBeta but from 0 in the fixture's columns, so step s is
                // compared with column s - 1.
                EXPECT_LT(relativeDifference(afs.getBeta(static_cast<int>(s)),
                                             coefs.col(static_cast<Eigen::Index>(s - 1))),
                          1e-10)
                    << s;
            }
        }
    }
}

// The expected limits equal 8 * columns / rho rounded up: 8 * 7 / 0.3 = 186.67 gives 187, and 8 *
// 10 / 0.5 gives 160. At rho = 1e-300 the quotient exceeds what std::size_t can hold, and the
// limit must saturate at its maximum.
TEST(Tafs, StepLimitAndTheRangeOfRho) {
    struct Limit {
        double rho;
        Eigen::Index columns;
        std::size_t limit;
    };
    // 168 / 0.7 is slightly above 240 in double precision.
    for (const Limit& c : {Limit{0.5, 10, 160}, Limit{0.3, 7, 187}, Limit{0.7, 21, 241}, Limit{1.0, 7, 56},
                           Limit{1e-300, 7, std::numeric_limits<std::size_t>::max()}}) {
        SCOPED_TRACE(c.rho);
        // Two of the columns are dummies, so real and dummy columns together number c.columns.
        // That stays below the 40 rows, so the active limit equals the column count.
        Problem data = Problem::random(40, c.columns - 2, 2, 5);
        AfsProbe solver(data.Xm, data.Dm, data.ym, withRho(c.rho, readerOptions()));
        EXPECT_EQ(solver.max_active_, static_cast<std::size_t>(c.columns));
        EXPECT_EQ(solver.max_steps_, c.limit);
    }
    // NaN is listed because every ordered comparison with it is false: a test of the form rho <= 0
    // || rho > 1 would let it pass.
    for (const double rho : {0.0, -0.1, 1.5, std::nan("")}) {
        SCOPED_TRACE(rho);
        Problem data = Problem::random(20, 3, 2, 5);
        EXPECT_EQ(thrownMessage<std::invalid_argument>(
                      [&] { TAFS_Solver(data.Xm, data.Dm, data.ym, withRho(rho, readerOptions())); }),
                  "TAFS_Solver: rho must be a number in (0, 1]. Got: " + zelk::utils::numberText(rho) + ".");
    }
}

// With 60 columns the step limit is about 4.8e14 at rho = 1e-12 and saturates at 1e-300, so
// storage reserved in proportion to it could not be allocated. Memory is therefore compared with a
// rho = 1 solver on the same data, with 4096 bytes of slack.
TEST(Tafs, TinyRhoRunsWithoutAHugeReservation) {
    Problem data = Problem::random(60, 30, 30, 12);
    TAFS_Solver reference(data.Xm, data.Dm, data.ym, withRho(1.0, readerOptions()));
    for (const double rho : {1e-12, 1e-300}) {
        SCOPED_TRACE(rho);
        TAFS_Solver tiny(data.Xm, data.Dm, data.ym, withRho(rho, readerOptions()));
        EXPECT_LT(tiny.memoryBytes(), reference.memoryBytes() + 4096);
        tiny.executeStep(2, true);
        EXPECT_EQ(tiny.dummiesPerStep().back(), 2u);
    }
    // The reference runs only after the loop, so that both sides of the memory comparison are
    // solvers that have not stepped.
    reference.executeStep(2, true);
    EXPECT_EQ(reference.dummiesPerStep().back(), 2u);
}

TEST(Tafs, VerboseSummaryNamesRho) {
    Problem data = Problem::random(20, 3, 2, 9);
    SolverOptions options = withRho(0.5, readerOptions());
    options.verbose = true;
    // The capture must exist before the solver, because the summary is expected from construction
    // alone. Its limit is 8 * 5 / 0.5 = 80.
    ConsoleCapture console;
    TAFS_Solver solver(data.Xm, data.Dm, data.ym, options);
    EXPECT_EQ(console.out(),
              "[Info] TAFS sequence\n  Samples (n): 20\n  Features (p): 5\n  Shrinkage (rho): 0.5\n  Max steps: "
              "80\n\n");
}

TEST(Tafs, EdgesOfThePath) {
    {
        // x_2 duplicates x_0 and ties with it: refused as collinear.
        Eigen::MatrixXd X(4, 3);
        X << Eigen::Vector4d::Unit(0), Eigen::Vector4d::Unit(1), Eigen::Vector4d::Unit(0);
        Problem data(X, Eigen::MatrixXd(4, 0), 2.0 * Eigen::Vector4d::Unit(0) + Eigen::Vector4d::Unit(1));
        ConsoleCapture console;
        TAFS_Solver solver(data.Xm, data.Dm, data.ym, withRho(0.5, readerOptions()));
        solver.executeStep(0, false);
        // Actions are column numbers from 1, negative for a drop: 1 is the entry of x_0 and -3 the
        // removal of x_2, both in the first record.
        EXPECT_EQ(solver.actions().front(), (std::vector<std::int32_t>{1, -3}));
        EXPECT_EQ(solver.droppedIndices(), std::vector<std::size_t>{2});
        EXPECT_EQ(solver.warnings(), std::vector<std::string>{"Variable 2 collinear; dropped."});
    }
    {
        // Budgets 2 then 3 continue the path of budget 3.
        Problem a = Problem::random(40, 10, 10, 14);
        TAFS_Solver stepped(a.Xm, a.Dm, a.ym, withRho(0.5, readerOptions()));
        TAFS_Solver once(a.Xm, a.Dm, a.ym, withRho(0.5, readerOptions()));
        stepped.executeStep(2, true);
        // Shows that the first call really stopped at two dummies, so the next call has to resume
        // a path rather than repeat a finished one.
        EXPECT_EQ(stepped.dummiesPerStep().back(), 2u);
        stepped.executeStep(3, true);
        once.executeStep(3, true);
        EXPECT_EQ(stepped.actions(), once.actions());
        EXPECT_EQ(stepped.getBeta(-1), once.getBeta(-1));
    }
    {
        // Six rows: the path ends with n_eff = 6 active columns, four left over.
        Problem a = Problem::random(6, 6, 4, 15);
        TAFS_Solver solver(a.Xm, a.Dm, a.ym, withRho(1.0, readerOptions()));
        solver.executeStep(0, false);
        EXPECT_EQ(solver.numActive(), 6u);
        EXPECT_EQ(solver.inactiveSet().size(), 4u);
    }
    {
        // y in the span of two columns: the correlations vanish after them.
        Problem a = Problem::random(12, 4, 2, 7);
        Problem data(a.X, a.D, 2.0 * a.X.col(1) - a.X.col(3));
        SolverOptions options = withRho(1.0, readerOptions());
        // After two full projections the residual is rounding noise rather than exact zero, so the
        // stop needs a tolerance above that noise.
        options.tol = 1e-10;
        options.verbose = true;
        ConsoleCapture console;
        TAFS_Solver solver(data.Xm, data.Dm, data.ym, options);
        solver.executeStep(0, false);
        EXPECT_EQ(solver.numSteps(), 2u);
        EXPECT_NE(console.out().find("[Info] Max |corr| approx 0 or no variables to add; exiting.\n"),
                  std::string::npos);
    }
}

TEST(Tafs, StateFileContinuesExactlyAndRhoIsChecked) {
    ScratchTempDir scratch("tafs_archive");
    const std::string file = (scratch.path() / "state.bin").string();
    Problem a = Problem::random(40, 20, 20, 31);
    // This solver gets the same two calls, budget 2 then 5, as the saved and loaded pair, so the
    // save and load are the only difference between the runs.
    TAFS_Solver whole(a.Xm, a.Dm, a.ym, withRho(0.4, SolverOptions()));
    whole.executeStep(2, true);
    whole.executeStep(5, true);
    // The same seed reproduces the same data in separate matrices, so the two runs do not share
    // storage.
    Problem b = Problem::random(40, 20, 20, 31);
    TAFS_Solver first(b.Xm, b.Dm, b.ym, withRho(0.4, SolverOptions()));
    first.executeStep(2, true);
    first.save(file);
    Problem view(b.X, b.D, b.y);
    TAFS_Solver loaded = TAFS_Solver::load(file, view.Xm, view.Dm);
    EXPECT_EQ(loaded.rho(), 0.4);
    loaded.executeStep(5, true);
    EXPECT_EQ(loaded.actions(), whole.actions());
    // Compared without a tolerance: the resumed run must give the same doubles, not merely close
    // ones.
    EXPECT_EQ(loaded.getBetaPathSparse().steps.back().values, whole.getBetaPathSparse().steps.back().values);

    // rho is the last 8 bytes of the file.
    std::ifstream in(file, std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    const double bad = 1.5;
    // Eight bytes replace eight, so the file keeps its length and only rho changes.
    bytes.replace(bytes.size() - 8, 8, reinterpret_cast<const char*>(&bad), 8);
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before load opens it.
    std::ofstream(file, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A bad rho in a file raises std::runtime_error, whereas the constructor reports a bad option
    // as std::invalid_argument.
    EXPECT_EQ(thrownMessage<std::runtime_error>([&] { TAFS_Solver::load(file, view.Xm, view.Dm); }),
              "TAFS::load: invalid saved state: rho is not in the range (0, 1].");
}

}  // namespace
}  // namespace zelk_test
