// The group elastic net by data augmentation against the natively penalised
// TIENET_Solver on the same data (pre-centred, and raw with the solvers'
// own preprocessing, which checks that both report in the caller's units),
// against the lasso at lambda2 = 0, its penalty block, its refusals, and its
// saved state with the inner solver's record.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "lars/augmented_net_support.h"
#include "lars/penalised_net_support.h"
#include "solver_base/thrown_message.h"
#include "solvers/lars/tenetaug_solver.h"
#include "solvers/lars/tienet_solver.h"
#include "solvers/lars/tienetaug_solver.h"
#include "solvers/lars/tlasso_solver.h"
#include "support/file_bytes.h"
#include "support/scratch_dir.h"

namespace zelk_test {
namespace {

using zelk::tsolvers::ad::linear_model::lars_based::TENETAug_Solver;
using zelk::tsolvers::ad::linear_model::lars_based::TIENET_Solver;
using zelk::tsolvers::ad::linear_model::lars_based::TIENETAug_Solver;
using zelk::tsolvers::ad::linear_model::lars_based::TLASSO_Solver;

// Eigen's maxCoeff must not be called on an empty vector, so a vector without entries counts as 0.
double maxAbs(const Eigen::VectorXd& v) { return v.size() == 0 ? 0.0 : v.cwiseAbs().maxCoeff(); }

// The augmented solver gets the penalty as extra rows under X and D, while the native one carries
// it in its own equations. Equal actions, coefficients and residual sums at each step show that
// the two forms describe the same path.
TEST(TienetAugSolver, FollowsTheNativeGroupRidgePath) {
    for (const double lambda2 : {0.5, 3.0}) {
        SCOPED_TRACE(lambda2);
        // Two problems built from the same arguments hold equal values in separate storage, so
        // neither solver can influence the other, and a.Z can serve at the end as the reference
        // for b's untouched X.
        PenalisedNetProblem a(40, 8, 16, 11);
        PenalisedNetProblem b(40, 8, 16, 11);
        TIENET_Solver native(a.data.Xm, a.data.Dm, a.data.ym, eightGroups(), enetOptions(lambda2));
        TIENETAug_Solver augmented(b.data.Xm, b.data.Dm, b.data.ym, eightGroups(),
                                   enetOptions(lambda2));
        native.executeStep(0, false);
        augmented.executeStep(0, false);
        // Ends the test on unequal lengths, since the loop indexes both paths with the native step
        // count.
        ASSERT_EQ(augmented.numSteps(), native.numSteps());
        EXPECT_EQ(augmented.actions(), native.actions());
        // P covers all 24 columns of [X | D], because dummies share the group penalty of the
        // predictor they follow.
        const Eigen::MatrixXd P = groupPenalty(eightGroups(), 16, lambda2);
        for (std::size_t i = 0; i <= native.numSteps(); ++i) {
            const Eigen::VectorXd beta = native.getBeta(static_cast<int>(i));
            EXPECT_LT(maxAbs(augmented.getBeta(static_cast<int>(i)) - beta), 1e-10) << i;
            // The penalty rows add ||B_all beta||^2 = beta'P beta to the RSS.
            EXPECT_NEAR(augmented.rssPath()[i], native.rssPath()[i] + beta.dot(P * beta), 1e-10) << i;
        }
        // The residual keeps the stacked length: 40 data rows and one penalty row for each of the
        // 4 groups.
        EXPECT_EQ(augmented.residual().size(), 40 + 4);
        // The augmented solver works on copies, so the caller's X must still equal the generated
        // columns exactly.
        EXPECT_EQ(b.data.X, a.Z.leftCols(8));
    }
}

// Raw columns of other means and spreads: both solvers centre and scale (the
// native one the caller's data in place, the net its copies) and must report
// the same coefficients and intercept in the caller's units.
TEST(TienetAugSolver, ReportsInTheCallersUnits) {
    std::mt19937 engine(5);
    std::normal_distribution<double> normal;
    // The first 8 columns become X and the other 16 two dummy layers. Column j has mean j and
    // standard deviation 1 + 0.3 j, so column 10 is centred near 10 with a spread of 4. An error
    // in undoing either the shift or the scale would therefore show in the reported values.
    Eigen::MatrixXd Z(60, 24);
    for (Eigen::Index j = 0; j < Z.cols(); ++j) {
        for (Eigen::Index i = 0; i < Z.rows(); ++i) Z(i, j) = (1.0 + 0.3 * j) * normal(engine) + j;
    }
    // The constant 5 and the nonzero means of columns 3 and 6 keep the intercept away from zero,
    // so a forgotten centring term would be seen.
    Eigen::VectorXd y = 2.0 * Z.col(0) - Z.col(3) + Z.col(6) + Eigen::VectorXd::Constant(60, 5.0);
    for (Eigen::Index i = 0; i < y.size(); ++i) y[i] += normal(engine);
    for (const bool normalize : {true, false}) {
        SCOPED_TRACE(normalize);
        // Each solver needs its own problem: the native one rescales its columns in place, and a
        // second solver on the same storage would start from altered data.
        Problem a(Z.leftCols(8), Z.rightCols(16), y);
        Problem b(Z.leftCols(8), Z.rightCols(16), y);
        SolverOptions options;
        options.normalize = normalize;
        options.intercept = true;
        options.lambda2 = 0.7;
        options.tol = 1e-12;
        TIENET_Solver native(a.Xm, a.Dm, a.ym, eightGroups(), options);
        TIENETAug_Solver augmented(b.Xm, b.Dm, b.ym, eightGroups(), options);
        native.executeStep(0, false);
        augmented.executeStep(0, false);
        // The later checks pair the two paths step by step, which has a meaning only while both
        // made the same moves.
        ASSERT_EQ(augmented.actions(), native.actions());
        for (std::size_t i = 0; i <= native.numSteps(); ++i) {
            const int s = static_cast<int>(i);
            EXPECT_LT(maxAbs(augmented.getBeta(s) - native.getBeta(s)), 1e-10) << i;
            EXPECT_NEAR(augmented.getIntercept(s), native.getIntercept(s), 1e-10) << i;
            // The degree of freedom of the intercept the copies were centred for.
            EXPECT_EQ(augmented.dofPath()[i], augmented.inner()->dofPath()[i] + 1) << i;
        }
        // The sparse path must be in the same units as the dense getter. The last step's stored
        // values are compared exactly with the dense entries at their indices, so both ways of
        // reading must convert alike.
        const zelk::tsolvers::ad::SparseBetaPath path = augmented.getBetaPathSparse();
        const auto& last = path.steps.back();
        const Eigen::VectorXd beta = augmented.getBeta(-1);
        for (std::size_t k = 0; k < last.indices.size(); ++k) {
            EXPECT_EQ(last.values[k], beta[static_cast<Eigen::Index>(last.indices[k])]);
        }
        // After a full run the caller's matrices must be unchanged to the last bit, which
        // restoring them by arithmetic would not guarantee.
        EXPECT_EQ(b.X, Z.leftCols(8));
        EXPECT_EQ(b.D, Z.rightCols(16));
    }
}

// At lambda2 = 0 the groups still have to be valid ids but no longer affect the fit, so the result
// must be the plain lasso. Preprocessing stays on, which brings the centring, the scaling and the
// intercept into the comparison.
TEST(TienetAugSolver, WithoutPenaltyItIsTheLassoOnCopies) {
    Eigen::VectorXi groups(6);
    groups << 0, 1, 1, 2, 0, 2;
    // The lasso preprocesses its data in place and the augmented solver copies, hence two equal
    // problems instead of a shared one.
    Problem a = Problem::random(30, 6, 5, 8);
    Problem b = Problem::random(30, 6, 5, 8);
    const Eigen::MatrixXd X0 = b.X;
    SolverOptions options;  // normalise and fit an intercept; d = 5 is no multiple of p
    options.tol = 1e-12;
    TLASSO_Solver lasso(a.Xm, a.Dm, a.ym, options);
    TIENETAug_Solver augmented(b.Xm, b.Dm, b.ym, groups, options);
    lasso.executeStep(0, false);
    augmented.executeStep(0, false);
    ASSERT_EQ(augmented.numSteps(), lasso.numSteps());
    EXPECT_EQ(augmented.actions(), lasso.actions());
    for (std::size_t i = 0; i <= lasso.numSteps(); ++i) {
        const int s = static_cast<int>(i);
        EXPECT_LT(maxAbs(augmented.getBeta(s) - lasso.getBeta(s)), 1e-12);
        EXPECT_NEAR(augmented.getIntercept(s), lasso.getIntercept(s), 1e-12);
    }
    // Both paths include the intercept's degree of freedom, whether the solver centred the
    // caller's data or its own copies.
    EXPECT_EQ(augmented.dofPath(), lasso.dofPath());
    EXPECT_EQ(b.X, X0);
}

// Three predictors and six dummies give two layers. The penalty block must appear under X and once
// more under each layer, because a dummy is penalised with the group of the predictor it stands in
// for.
TEST(TienetAugSolver, PenaltyRowsRepeatTheGroupBlockInEveryLayer) {
    Problem data = Problem::random(10, 3, 6, 2);
    Eigen::VectorXi groups(3);
    groups << 0, 0, 1;
    SolverOptions options = plainRunOptions();
    options.lambda2 = 2.0;
    TIENETAug_Solver solver(data.Xm, data.Dm, data.ym, groups, options);
    // Row g holds sqrt(lambda2 / size of group g) in the columns of that group and zero elsewhere.
    // With lambda2 = 2, group 0 has two members and gets sqrt(2 / 2) = 1, while group 1 has one
    // member and gets sqrt(2 / 1).
    Eigen::MatrixXd B(2, 3);
    B << 1.0, 1.0, 0.0, 0.0, 0.0, std::sqrt(2.0);
    // 10 data rows and 2 group rows.
    ASSERT_EQ(solver.augmentedX().rows(), 12);
    // Exact equality is possible because these options leave the copies neither centred nor
    // scaled.
    EXPECT_EQ(solver.augmentedX().topRows(10), data.X);
    EXPECT_EQ(solver.augmentedX().bottomRows(2), B);
    EXPECT_EQ(solver.augmentedD().block(10, 0, 2, 3), B);
    EXPECT_EQ(solver.augmentedD().block(10, 3, 2, 3), B);
    EXPECT_EQ(solver.numGroups(), 2u);
    // A lower bound from the stacked copies alone: 12 rows times 3 + 6 + 1 columns of 8-byte
    // doubles are 960 bytes.
    EXPECT_GE(solver.memoryBytes(), 8u * 12 * 10);
}

TEST(TienetAugSolver, RefusalsComeInTheirOrder) {
    auto multiple = [](int d, int p) {
        return "TIENETAug_Solver: D must have a multiple of ncol(X) columns (one group-aligned dummy layer per p "
               "columns). Got: ncol(D) = " + std::to_string(d) + ", ncol(X) = " + std::to_string(p) + ".";
    };
    // The map only points into the local vector v, so it is turned into an owning VectorXi before
    // v goes out of scope. Returning the map itself would leave it dangling.
    auto ids = [](std::vector<int> v) {
        return Eigen::VectorXi(Eigen::Map<Eigen::VectorXi>(v.data(), static_cast<Eigen::Index>(v.size())));
    };
    struct Case {
        const char* what;
        Eigen::Index n, p, d;
        double lambda2;
        Eigen::VectorXi groups;
        std::string message;  // empty: accepted
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The expected texts fix the order of the checks: lambda2 first, then the length of the
    // groups, negative ids and gaps in the ids. The layer rule applies only with a penalty, so 6
    // dummies over 4 predictors pass at lambda2 = 0. Dummies without any predictor pass there too,
    // unlike in TIENET_Solver, which refuses them at each lambda2.
    const std::vector<Case> cases = {
        {"negative lambda2 before the groups", 12, 2, 2, -1.0, ids({5}), "TIENETAug_Solver: lambda2 must be a finite number of at least 0. Got: -1."},
        {"NaN lambda2", 12, 2, 2, nan, ids({0, 0}), "TIENETAug_Solver: lambda2 must be a finite number of at least 0. Got: NaN."},
        {"infinite lambda2", 12, 2, 2, inf, ids({0, 0}), "TIENETAug_Solver: lambda2 must be a finite number of at least 0. Got: Inf."},
        {"group length", 12, 2, 2, 1.0, ids({0}),
         "TIENETAug_Solver: groups length must equal p = 2. Got: 1."},
        {"negative id before contiguity", 12, 3, 3, 1.0, ids({2, -1, 0}),
         "TIENETAug_Solver: groups must be 0-based non-negative ids."},
        {"id 1 missing", 12, 2, 2, 1.0, ids({0, 2}),
         "TIENETAug_Solver: group ids are non-contiguous (id 1 is missing)."},
        {"id 0 missing", 12, 2, 2, 1.0, ids({1, 1}),
         "TIENETAug_Solver: group ids are non-contiguous (id 0 is missing)."},
        {"huge id", 12, 2, 2, 1.0, ids({0, std::numeric_limits<int>::max()}),
         "TIENETAug_Solver: group ids are non-contiguous (id 1 is missing)."},
        {"d not a multiple of p", 12, 4, 6, 1.0, ids({0, 0, 1, 1}), multiple(6, 4)},
        {"d not a multiple of p, no penalty", 12, 4, 6, 0.0, ids({0, 0, 1, 1}), ""},
        {"dummies without predictors", 12, 0, 3, 1.0, ids({}), multiple(3, 0)},
        {"dummies without predictors, no penalty", 12, 0, 3, 0.0, ids({}), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Problem data = Problem::random(c.n, c.p, c.d, 4);
        // Copies from before the construction, against which accepted and refused cases alike are
        // compared below.
        const Eigen::MatrixXd X0 = data.X, D0 = data.D;
        SolverOptions options = plainRunOptions();
        options.lambda2 = c.lambda2;
        const std::string message = thrownMessage<std::invalid_argument>(
            [&] { TIENETAug_Solver(data.Xm, data.Dm, data.ym, c.groups, options); });
        // An empty expected message stands for acceptance, which the helper reports as its own
        // fixed text.
        EXPECT_EQ(message, c.message.empty() ? "(no matching exception)" : c.message);
        EXPECT_EQ(data.X, X0);
        EXPECT_EQ(data.D, D0);
    }
    // Copies that cannot exist are refused before the data are read: the
    // views claim far more rows than their few real entries.
    std::vector<double> storage(16, 1.0);
    // With 2^40 rows, the five columns of X, D and y need about 40 TiB as doubles. The maps store
    // just a pointer and a shape, so creating them touches no memory. Reading the claimed entries
    // would run past the 16 real ones, which is why the size has to be refused first.
    const Eigen::Index huge = Eigen::Index{1} << 40;
    TSolver_Base::MatrixMap X(storage.data(), huge, 2), D(storage.data(), huge, 2);
    TSolver_Base::VectorMap y(storage.data(), huge);
    SolverOptions huge_options = plainRunOptions();
    huge_options.lambda2 = 1.0;
    const std::string memory = thrownMessage<std::runtime_error>(
        [&] { TIENETAug_Solver(X, D, y, Eigen::VectorXi::Zero(2), huge_options); });
    // A match of rfind at position 0 tests the start of the text. The byte counts that follow are
    // not compared, only the advice to use the other solver.
    EXPECT_EQ(memory.rfind("TIENETAug_Solver: the augmented copies of X, D and y need ", 0), 0u) << memory;
    EXPECT_NE(memory.find("Use TIENET_Solver"), std::string::npos) << memory;

    // Rows are compared before the copies are centred and stacked.
    Problem data = Problem::random(12, 2, 2, 4);
    // A view of the first 11 of 12 responses gives the mismatch without building a second problem.
    // The message names TSolver_Base, so the shared row check is the one that answers.
    TSolver_Base::VectorMap shorter(data.y.data(), 11);
    SolverOptions options;
    options.lambda2 = 1.0;
    EXPECT_EQ(thrownMessage<std::invalid_argument>(
                  [&] { TIENETAug_Solver(data.Xm, data.Dm, shorter, Eigen::VectorXi::Zero(2), options); }),
              "TSolver_Base: X rows (12) do not match y entries (11)");
}

// Where the saved record's fields lie: the inner solver comes after the
// groups (16 + 4p bytes), the scalars and the three copies of `rows` rows.
std::size_t innerRecordAt(std::size_t p, std::size_t d, std::size_t rows) {
    // The rows are those of the stacked copies, n + G. For p = 8, d = 16 and 44 rows the fields
    // before the matrix entries take 158 bytes and the entries 8 * 44 * 25 = 8800, which puts the
    // inner record at byte 8958. A field added to the saved state before that point has to be
    // added here as well.
    return 1 + 8 + 16 + 4 * p + 8 + 8 + 1 + 4 * 8 + 4 + 3 * 16 + 8 * rows * (p + d + 1);
}

TEST(TienetAugSolver, SavedStateResumesAndNamesItsInnerSolver) {
    ScratchTempDir scratch("tienetaug_resume");
    const std::string file = (scratch.path() / "state.bin").string();
    const std::string again = (scratch.path() / "again.bin").string();
    PenalisedNetProblem f(40, 8, 16, 11);
    // The inner solver is either the lasso or LARS, and the saved state has to bring back the one
    // it was made with.
    for (const bool use_lars : {false, true}) {
        SCOPED_TRACE(use_lars);
        SolverOptions options = enetOptions(0.5);
        options.tenet_aug_use_lars = use_lars;
        const std::size_t after_drop = expectNetResumesBitForBit<TIENETAug_Solver>(
            [&] { return TIENETAug_Solver(f.data.Xm, f.data.Dm, f.data.ym, eightGroups(), options); },
            f.data, file, again, [](const TIENETAug_Solver& loaded) {
                EXPECT_EQ(loaded.groups(), eightGroups());
                EXPECT_EQ(loaded.lambda2(), 0.5);
            });
        // Only the lasso removes variables along its path, so a state saved after a drop can be
        // demanded for that inner solver alone.
        if (!use_lars) EXPECT_GE(after_drop, 1u);

        const std::string bytes = contentOf(file);
        // 44 rows are the 40 of the data and the 4 penalty rows.
        const std::size_t inner_at = innerRecordAt(8, 16, 44);
        if (use_lars) {
            EXPECT_EQ(u32At(bytes, inner_at), 0x40000000u);
        } else {
            EXPECT_EQ(u32At(bytes, inner_at), 0x80000001u);
            // The name begins 12 bytes into the inner record and is 59 characters long, so the
            // whole qualified name is compared. Renaming the class or moving it to another
            // namespace would change the saved format and fail here.
            EXPECT_EQ(bytes.substr(inner_at + 12, 59),
                      "zelk::tsolvers::ad::linear_model::lars_based::TLASSO_Solver");
        }
    }
}

TEST(TienetAugSolver, StatisticsOfALoadComeFromTheAttachedData) {
    ScratchTempDir scratch("tienetaug_units");
    const std::string file = (scratch.path() / "state.bin").string();
    Problem data = Problem::random(30, 4, 8, 6);
    SolverOptions options;  // normalise and fit an intercept
    options.lambda2 = 1.5;
    // Four integers spaced from 0 to 1 come out as 0, 0, 1, 1, which makes two groups of two
    // predictors.
    TIENETAug_Solver solver(data.Xm, data.Dm, data.ym, Eigen::VectorXi::LinSpaced(4, 0, 1), options);
    solver.executeStep(3, true);
    solver.save(file);

    // The load receives X and D but no y. Coefficients need only the scales of the columns and can
    // be reported at once, whereas the intercept also needs the mean of y and has to be refused.
    TIENETAug_Solver loaded = TIENETAug_Solver::load(file, data.Xm, data.Dm);
    EXPECT_EQ(loaded.getBeta(-1), solver.getBeta(-1));
    EXPECT_EQ(thrownMessage<std::runtime_error>([&] { loaded.getIntercept(-1); }),
              "TIENETAug::getIntercept: the mean of y is unknown, since the state was loaded "
              "without y; load it into a solver built on the data instead.");
    // Once the response is attached its mean is known, and the intercept must match the saved
    // solver's exactly.
    loaded.reconnect(data.Xm, data.Dm);
    loaded.attachResponse(data.ym);
    EXPECT_EQ(loaded.getIntercept(-1), solver.getIntercept(-1));
    // Rules out that the equality above holds merely because both intercepts are zero.
    EXPECT_NE(solver.getIntercept(-1), 0.0);
}

// A state that reports in the caller's units takes its statistics from the
// data it is loaded over, so the data must be those it was made from: the
// same values anywhere in memory pass; an affine image of X (whose centred
// and scaled copy agrees only up to rounding), another D or y, or another
// scaling mode of the loading solver are refused in the data-match sentence.
// A state without the penalty reports through its own saved statistics and
// is not compared.
TEST(TienetAugSolver, AStateIsLoadedOnlyOverTheDataItWasMadeFrom) {
    ScratchTempDir scratch("tienetaug_data_match");
    const std::string file = (scratch.path() / "state.bin").string();
    const std::string unpenalised = (scratch.path() / "unpenalised.bin").string();
    Problem data = Problem::random(30, 4, 8, 6);
    const Eigen::VectorXi groups = Eigen::VectorXi::LinSpaced(4, 0, 1);
    SolverOptions options;  // normalise and fit an intercept
    options.lambda2 = 1.5;
    TIENETAug_Solver solver(data.Xm, data.Dm, data.ym, groups, options);
    solver.executeStep(3, true);
    solver.save(file);
    const TIENETAug_Solver loaded = TIENETAug_Solver::load(file, data.Xm, data.Dm);
    SolverOptions plain = options;
    plain.lambda2 = 0.0;
    // This state is saved before any step is taken, which suffices because the comparison concerns
    // the data and not the path.
    TIENETAug_Solver(data.Xm, data.Dm, data.ym, groups, plain).save(unpenalised);
    const TIENETAug_Solver loaded_plain = TIENETAug_Solver::load(unpenalised, data.Xm, data.Dm);

    const std::string head =
        "TIENETAug::load: the saved state was not made from the data this solver preprocessed: ";
    const std::string remedy = "; load it into a solver created over the data it was saved from.";
    struct Case {
        const char* what;
        // Lambdas without captures convert to a plain function pointer, so each case can carry its
        // own change to the data.
        void (*change)(Problem&);
        bool zscore;              // the loading solver's scaling mode
        bool plain_state;         // the state saved without the penalty
        std::string detail;       // start of the refusal's detail; empty: accepted
    };
    // Columns are counted from 1 across [X | D]: D(7, 5) lies in column 4 + 5 + 1 = 10. A change
    // that affects every column, such as another scaling mode, is reported at column 1, the first
    // that differs.
    const Case cases[] = {
        {"the same values", [](Problem&) {}, false, false, ""},
        {"3 X + 1", [](Problem& d) { d.X = (3.0 * d.X).array() + 1.0; }, false, false,
         "column 1 of [X | D] has preprocessed entry "},
        {"one entry of D", [](Problem& d) { d.D(7, 5) += 0.25; }, false, false,
         "column 10 of [X | D] has preprocessed entry "},
        {"one entry of y", [](Problem& d) { d.y(12) -= 1.0; }, false, false, "the response has preprocessed entry "},
        {"z-scores instead of unit columns", [](Problem&) {}, true, false,
         "column 1 of [X | D] has preprocessed entry "},
        {"other data under a state without the penalty", [](Problem& d) { d.X *= 2.0; }, false, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh copy for each case keeps the changes from adding up. It also puts the unchanged
        // values at another address, so the first case shows that values are compared and not
        // pointers.
        Problem other(data.X, data.D, data.y);
        c.change(other);
        SolverOptions held_options = options;
        if (c.zscore) held_options.scaling_mode = TSolver_Base::ScalingMode::ZSCORE;
        // Built after the change, so its preprocessed copies and statistics come from the altered
        // data.
        const TIENETAug_Solver held(other.Xm, other.Dm, other.ym, groups, held_options);
        const TIENETAug_Solver& state = c.plain_state ? loaded_plain : loaded;
        const std::string message = thrownMessage<std::runtime_error>(
            [&] { held.requireStatisticsOf(state, other.Xm, other.Dm, other.ym); });
        if (c.detail.empty()) {
            EXPECT_EQ(message, "(no matching exception)");
            continue;
        }
        // Start and end of the message are fixed, while the differing entries quoted between them
        // depend on the data and are left open.
        EXPECT_EQ(message.rfind(head + c.detail, 0), 0u) << message;
        EXPECT_EQ(message.substr(message.size() - remedy.size()), remedy);
    }
}

TEST(TienetAugSolver, DamagedOrForeignStatesAreRefused) {
    ScratchTempDir scratch("tienetaug_refusals");
    const std::string file = (scratch.path() / "state.bin").string();
    const std::string bad = (scratch.path() / "bad.bin").string();
    PenalisedNetProblem f(40, 8, 16, 11);
    TIENETAug_Solver solver(f.data.Xm, f.data.Dm, f.data.ym, eightGroups(), enetOptions(0.5));
    solver.executeStep(2, true);
    solver.save(file);
    const std::string bytes = contentOf(file);
    // Returns a changed copy of equal length, so the intact bytes stay available for the next case
    // and for the final comparison with the file.
    auto patched = [&](std::size_t at, const void* value, std::size_t size) {
        std::string b = bytes;
        std::memcpy(b.data() + at, value, size);
        return b;
    };
    const double negative = -0.5;
    const std::int32_t id_beyond = 4;
    const std::uint64_t more_groups = 5;
    const std::string invalid = "TIENETAug::load: invalid saved state: ";
    struct Case {
        const char* what;
        std::string bytes;
        std::string message;
    };
    // lambda2 starts at byte 1, the group ids at 1 + 8 + 16 = 25 and G after the 8 ids at 57. An
    // id of 4 implies five groups against the stored four. Raising G to 5 instead is reported
    // through the effective sample size, so that check comes before G is compared with the groups.
    const std::vector<Case> cases = {
        {"negative lambda2", patched(1, &negative, 8), invalid + "lambda2 is negative or not finite."},
        {"a group id of G", patched(1 + 8 + 16, &id_beyond, 4),
         invalid + "the group count does not follow from the groups."},
        {"G not the groups'", patched(1 + 8 + 16 + 32, &more_groups, 8),
         invalid + "the effective sample size does not follow from the rows and the flags."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The temporary stream closes at the end of the statement, so the bytes are in the file
        // before the load opens it.
        std::ofstream(bad, std::ios::binary | std::ios::trunc) << c.bytes;
        EXPECT_EQ(thrownMessage<std::exception>(
                      [&] { TIENETAug_Solver::load(bad, f.data.Xm, f.data.Dm); }),
                  c.message);
    }
    EXPECT_EQ(contentOf(file), bytes);

    // The related solver without groups is saved before any step. Neither type may accept the
    // other's state, whatever the wording of the refusal.
    TENETAug_Solver tenet(f.data.Xm, f.data.Dm, f.data.ym, enetOptions(0.5));
    tenet.save(bad);
    EXPECT_NE(thrownMessage<std::exception>([&] { TIENETAug_Solver::load(bad, f.data.Xm, f.data.Dm); }),
              "(no matching exception)");
    EXPECT_NE(thrownMessage<std::exception>([&] { TENETAug_Solver::load(file, f.data.Xm, f.data.Dm); }),
              "(no matching exception)");

    // Other rows load: the net keeps working on its own copies.
    Eigen::MatrixXd fewer(20, 16), wide(40, 17);
    TSolver_Base::MatrixMap fewer_map(fewer.data(), 20, 16), wide_map(wide.data(), 40, 17);
    EXPECT_EQ(TIENETAug_Solver::load(file, f.data.Xm, fewer_map).numSteps(), solver.numSteps());
    EXPECT_EQ(thrownMessage<std::runtime_error>([&] { TIENETAug_Solver::load(file, f.data.Xm, wide_map); }),
              "TIENETAug::load: X/D dimensions do not match serialized state.");
}

}  // namespace
}  // namespace zelk_test
