// The elastic net by data augmentation against the LARS elastic net on the
// same data (the same path on an explicit copy), against scikit-learn's
// least-angle path of the explicit augmentation when the inner path is plain
// LARS, and against the lasso at lambda2 = 0; its treatment of the
// preprocessing flags, its memory report, and its saved state with the inner
// solver's record.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "lars/augmented_net_support.h"
#include "lars/enet_test_support.h"
#include "solver_base/thrown_message.h"
#include "solvers/lars/tenet_solver.h"
#include "solvers/lars/tenetaug_solver.h"
#include "solvers/lars/tlasso_solver.h"
#include "utils/value_range.h"

namespace zelk_test {
namespace {

using zelk::tsolvers::ad::linear_model::lars_based::TENET_Solver;
using zelk::tsolvers::ad::linear_model::lars_based::TENETAug_Solver;
using zelk::tsolvers::ad::linear_model::lars_based::TLASSO_Solver;

// Reads the whole file in binary mode, so the offsets computed in the state tests below match the
// bytes on disk. A file that cannot be opened gives an empty string rather than an error.
std::string fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Largest absolute entry. Eigen's maxCoeff needs at least one coefficient, so an empty vector is
// answered with 0 here. Used on differences, it makes the tolerances below bounds on the worst
// single entry.
double maxAbs(const Eigen::VectorXd& v) { return v.size() == 0 ? 0.0 : v.cwiseAbs().maxCoeff(); }

// One regression problem as stored in the fixtures: Z holds the p columns of X first and the
// columns of D after them, so leftCols(p) and the remaining right columns split it.
struct Design {
    std::string name;
    Eigen::MatrixXd Z;
    Eigen::Index p;
    Eigen::VectorXd y;
};

// Two shapes of the elastic-net fixtures, where p is 12 and 20, plus the lasso fixture. The
// matrices are read from disk on each call and returned by value, so a test may not disturb
// another's data.
std::vector<Design> designs() {
    std::vector<Design> all;
    for (const EnetDesign& d : {EnetDesign{"n40", 12}, EnetDesign{"n20", 20}}) {
        all.push_back({d.shape, readFixture("enet_" + d.shape + "_Z.txt"), d.p,
                       readFixture("enet_" + d.shape + "_y.txt").col(0)});
    }
    // Many sign changes: the drops of the inner lasso.
    all.push_back({"lasso", readFixture("lasso_Z.txt"), kFixtureP, readFixture("lasso_y.txt").col(0)});
    return all;
}

// Runs both solvers to the end of their paths on separate copies of each design and compares them
// step by step. Actions and degrees of freedom must be identical, while coefficients and residuals
// may differ by rounding because the two get there by different arithmetic.
TEST(TenetAugSolver, FollowsTheLarsElasticNetPath) {
    for (const Design& design : designs()) {
        for (const double lambda2 : {0.01, 0.5, 2.0}) {
            SCOPED_TRACE(design.name + " lambda2 " + std::to_string(lambda2));
            Problem a(design.Z.leftCols(design.p), design.Z.rightCols(design.Z.cols() - design.p), design.y);
            Problem b(design.Z.leftCols(design.p), design.Z.rightCols(design.Z.cols() - design.p), design.y);
            TENET_Solver direct(a.Xm, a.Dm, a.ym, enetOptions(lambda2));
            TENETAug_Solver augmented(b.Xm, b.Dm, b.ym, enetOptions(lambda2));
            direct.executeStep(0, false);
            augmented.executeStep(0, false);
            ASSERT_EQ(augmented.numSteps(), direct.numSteps());
            EXPECT_EQ(augmented.actions(), direct.actions());
            EXPECT_EQ(augmented.dofPath(), direct.dofPath());
            // Both residuals carry the penalty rows after the n data rows, which makes n + p + d
            // entries: the n40 design with 12 columns in X and 12 in D gives 40 + 24 = 64.
            ASSERT_EQ(augmented.residual().size(), design.Z.rows() + design.Z.cols());
            EXPECT_LT(maxAbs(augmented.residual() - direct.residual()), 1e-10);
            const double m = 1.0 / std::sqrt(1.0 + lambda2);
            // Index 0 is the empty model before the first step, hence the inclusive bound: a path
            // of k steps has k + 1 records.
            for (std::size_t i = 0; i <= direct.numSteps(); ++i) {
                const Eigen::VectorXd beta = direct.getBeta(static_cast<int>(i));
                EXPECT_LT(maxAbs(augmented.getBeta(static_cast<int>(i)) - beta), 1e-10) << i;
                // The inner RSS counts the penalty rows r2 = -m^2 sqrt(lambda2) beta.
                const double r2 = (m * m * std::sqrt(lambda2) * beta).squaredNorm();
                EXPECT_NEAR(augmented.rssPath()[i], direct.rssPath()[i] + r2, 1e-10) << i;
            }
            // The two inputs started equal, so this checks that after both runs neither solver has
            // left its X different from the other's.
            EXPECT_EQ(a.X, b.X);
        }
    }
}

// Checks the path that tenet_aug_use_lars selects, where the inner solver takes least-angle steps
// without the lasso's drops. The reference coefficients belong to the augmented problem itself, so
// they are compared on the inner scale and not on the scale that getBeta reports.
TEST(TenetAugSolver, PlainLarsInnerIsTheLeastAnglePathOfTheAugmentation) {
    for (const EnetDesign& d : {EnetDesign{"n40", 12}, EnetDesign{"n20", 20}}) {
        for (const std::string tag : {"l05", "l2"}) {
            const std::string prefix = "enet_" + d.shape + "_" + tag;
            SCOPED_TRACE(prefix);
            const double lambda2 = tag == "l05" ? 0.5 : 2.0;
            const Eigen::MatrixXd coefs = readFixture(prefix + "_lar_coefs.txt");
            EnetProblem f(d);
            SolverOptions options = enetOptions(lambda2);
            options.tenet_aug_use_lars = true;
            TENETAug_Solver solver(f.data.Xm, f.data.Dm, f.data.ym, options);
            // typeid looks at the dynamic type, so a lasso solver held through the same base
            // pointer would fail here.
            EXPECT_EQ(typeid(*solver.inner()), typeid(KAVRA_Solver));
            solver.executeStep(0, false);
            const double m = 1.0 / std::sqrt(1.0 + lambda2);
            // Column 0 of the reference is the empty model, so a file with c columns describes c -
            // 1 steps. At most 15 of them are compared, and the next assertion makes sure that the
            // solver got that far before getBeta is asked for those steps.
            const Eigen::Index compared = std::min<Eigen::Index>(15, coefs.cols() - 1);
            ASSERT_GE(static_cast<Eigen::Index>(solver.numSteps()), compared);
            for (Eigen::Index i = 0; i <= compared; ++i) {
                // getBeta returns the inner coefficients divided by m, and multiplying by m takes
                // that back. At lambda2 = 2, m is about 0.577.
                EXPECT_LT(maxAbs(solver.getBeta(static_cast<int>(i)) * m - coefs.col(i)), 1e-9) << i;
            }
        }
    }
}

// The same arguments to Problem::random give equal data twice. The lasso needs its own set because
// it preprocesses its inputs in place, which would otherwise change what the augmented net reads.
TEST(TenetAugSolver, WithoutRidgeItIsTheLassoOnCopies) {
    Problem a = Problem::random(30, 6, 6, 8);
    Problem b = Problem::random(30, 6, 6, 8);
    const Eigen::MatrixXd X0 = b.X, D0 = b.D;
    SolverOptions options;  // normalise and fit an intercept
    options.tol = 1e-12;
    TLASSO_Solver lasso(a.Xm, a.Dm, a.ym, options);
    TENETAug_Solver augmented(b.Xm, b.Dm, b.ym, options);
    // Checked straight after construction, since that is when preprocessing happens, and again
    // after the run below.
    EXPECT_EQ(b.X, X0);  // the inner solver preprocesses the copies
    lasso.executeStep(0, false);
    augmented.executeStep(0, false);
    ASSERT_EQ(augmented.numSteps(), lasso.numSteps());
    EXPECT_EQ(augmented.actions(), lasso.actions());
    for (std::size_t i = 0; i <= lasso.numSteps(); ++i) {
        EXPECT_LT(maxAbs(augmented.getBeta(static_cast<int>(i)) - lasso.getBeta(static_cast<int>(i))), 1e-12);
        EXPECT_NEAR(augmented.getIntercept(static_cast<int>(i)), lasso.getIntercept(static_cast<int>(i)), 1e-12);
    }
    EXPECT_EQ(b.X, X0);
    EXPECT_EQ(b.D, D0);
    EXPECT_TRUE(augmented.warnings().empty());
}

// With a ridge the flags do not reach the copies: the raw, uncentred model is
// fitted, which the warning says.
TEST(TenetAugSolver, FlagsWithARidgeFitTheRawModelAndWarn) {
    const std::string warning =
        "TENETAug_Solver: with lambda2 > 0 the augmented copies are neither centred nor scaled, so "
        "normalize and intercept have no effect; centre and scale the data beforehand (and set "
        "precentered) or use TENET_Solver.";
    struct Case {
        bool normalize, intercept;
    };
    for (const Case& c : {Case{true, true}, Case{true, false}, Case{false, true}}) {
        SCOPED_TRACE(std::to_string(c.normalize) + std::to_string(c.intercept));
        Problem raw = Problem::random(25, 5, 5, 4);
        Problem plain = Problem::random(25, 5, 5, 4);
        SolverOptions options;
        options.normalize = c.normalize;
        options.intercept = c.intercept;
        options.lambda2 = 0.8;
        // The warning is printed by the constructor, so the capture has to be in place before the
        // net is made.
        ConsoleCapture console;
        TENETAug_Solver flagged(raw.Xm, raw.Dm, raw.ym, options);
        EXPECT_NE(console.err().find("[TENETAug] [WARNING] " + warning), std::string::npos);
        ASSERT_EQ(flagged.warnings(), std::vector<std::string>{warning});
        // The reference gets the flags switched off and is built on data of its own. Agreement
        // with it shows that the flagged net fitted the raw columns.
        options.normalize = options.intercept = false;
        TENET_Solver reference(plain.Xm, plain.Dm, plain.ym, options);
        flagged.executeStep(3, true);
        reference.executeStep(3, true);
        ASSERT_EQ(flagged.numSteps(), reference.numSteps());
        for (std::size_t i = 0; i <= reference.numSteps(); ++i) {
            EXPECT_LT(maxAbs(flagged.getBeta(static_cast<int>(i)) - reference.getBeta(static_cast<int>(i))), 1e-10);
            EXPECT_EQ(flagged.getIntercept(static_cast<int>(i)), 0.0);
            // The net adds one degree of freedom to the inner solver's count whenever the
            // intercept flag is set, even though the intercept it reports is 0. The inner solver
            // itself runs without one.
            EXPECT_EQ(flagged.dofPath()[i], flagged.inner()->dofPath()[i] + (c.intercept ? 1u : 0u));
        }
    }
}

// Both refusals come from the constructor. The lambda2 values cover each side of the rule: a
// negative one, one that compares false with everything, and one that passes a plain "at least 0"
// test but is not finite.
TEST(TenetAugSolver, RefusalsAndMemoryReport) {
    Problem data = Problem::random(20, 4, 4);
    for (const double bad : {-0.1, std::numeric_limits<double>::quiet_NaN(),
                             std::numeric_limits<double>::infinity()}) {
        SolverOptions options;
        options.lambda2 = bad;
        EXPECT_EQ(thrownMessage<std::invalid_argument>(
                      [&] { TENETAug_Solver(data.Xm, data.Dm, data.ym, options); }),
                  "TENETAug_Solver: lambda2 must be a finite number of at least 0. Got: " +
                      zelk::utils::numberText(bad) + ".")
            << bad;
    }
    SolverOptions options = readerOptions();
    options.lambda2 = 1.0;
    options.n_threads = 0;
    EXPECT_EQ(thrownMessage<std::invalid_argument>([&] { TENETAug_Solver(data.Xm, data.Dm, data.ym, options); }),
              "TSolver_Base: n_threads must be a whole number from 1 to 1024. Got: 0.");
    options.n_threads = 1;
    TENETAug_Solver solver(data.Xm, data.Dm, data.ym, options);
    // A lower bound: X and D augmented have 20 + 8 rows and 8 columns between them, at 8 bytes an
    // entry 1792 bytes. The report may be larger because of y and the inner solver's records.
    EXPECT_GE(solver.memoryBytes(), 8u * (20 + 8) * 8);
    EXPECT_EQ(solver.augmentedX().rows(), 28);
    // The rows are ordered as n data rows, then p penalty rows for X, then d for D. Column 2 of X
    // therefore has its penalty in row 20 + 2, and column 1 of D in row 20 + 4 + 1. Each holds
    // sqrt(lambda2) m, here 1 / sqrt(2).
    EXPECT_EQ(solver.augmentedX()(20 + 2, 2), std::sqrt(1.0) / std::sqrt(2.0));
    EXPECT_EQ(solver.augmentedD()(20 + 4 + 1, 1), std::sqrt(1.0) / std::sqrt(2.0));
}

TEST(TenetAugSolver, SavedStateResumesAndNamesItsInnerSolver) {
    ScratchTempDir scratch("tenetaug_resume");
    const std::string file = (scratch.path() / "state.bin").string();
    const std::string again = (scratch.path() / "again.bin").string();
    FixtureProblem f("lasso");
    for (const bool use_lars : {false, true}) {
        SCOPED_TRACE(use_lars);
        SolverOptions options = enetOptions(0.01);
        options.tenet_aug_use_lars = use_lars;
        // The helper returns how many of its resumed states were saved right after a drop. Plain
        // LARS drops nothing, so the lower bound below applies to the lasso alone; without it the
        // test could pass without having resumed after a drop.
        const std::size_t after_drop = expectNetResumesBitForBit<TENETAug_Solver>(
            [&] { return TENETAug_Solver(f.data.Xm, f.data.Dm, f.data.ym, options); }, f.data,
            file, again, [](const TENETAug_Solver&) {});
        if (!use_lars) EXPECT_GE(after_drop, 2u);

        const std::string bytes = fileBytes(file);
        const auto rows = static_cast<std::size_t>(f.Z.rows() + f.Z.cols());
        // Offset of the inner solver's record: the archive's leading byte, the fixed-size fields,
        // three 16-byte dimension headers, then the doubles of X, D and y augmented. D counts with
        // its full n + p + d rows, although a ridged net rests compact between steps. For 40 rows
        // and 24 columns in Z this is 62 + 48 + 8 * 64 * 25 = 12910.
        const std::size_t inner_at = 1 + 3 * 8 + 1 + 4 * 8 + 4 + 3 * 16 + 8 * rows * (f.Z.cols() + 1);
        if (use_lars) {
            // cereal marks a pointer whose object is exactly of the declared type with this id and
            // writes no class name; the byte after it says that the pointer is not null.
            EXPECT_EQ(u32At(bytes, inner_at), 0x40000000u);
            EXPECT_EQ(bytes[inner_at + 4], '\x01');
        } else {
            // For a derived type cereal writes an id with the top bit set at first use, followed
            // by the registered name as an 8-byte length and its characters. The name is thus part
            // of the file format, and renaming the class would make older states unreadable.
            const std::string name = "zelk::tsolvers::ad::linear_model::lars_based::TLASSO_Solver";
            EXPECT_EQ(u32At(bytes, inner_at), 0x80000001u);
            std::uint64_t length;
            std::memcpy(&length, bytes.data() + inner_at + 4, sizeof length);
            EXPECT_EQ(length, 59u);
            EXPECT_EQ(bytes.substr(inner_at + 12, 59), name);
        }
    }
}

TEST(TenetAugSolver, DamagedOrForeignStatesAreRefused) {
    ScratchTempDir scratch("tenetaug_refusals");
    const std::string file = (scratch.path() / "state.bin").string();
    const std::string bad = (scratch.path() / "bad.bin").string();
    EnetProblem f({"n40", 12});
    TENETAug_Solver solver(f.data.Xm, f.data.Dm, f.data.ym, enetOptions(0.5));
    solver.executeStep(2, true);
    solver.save(file);
    const std::string bytes = fileBytes(file);
    // Overwrites bytes in a copy of the good state without changing its length, so each case
    // differs from a valid file in one field and a refusal can be put down to that field.
    auto patched = [&](std::size_t at, const void* value, std::size_t size) {
        std::string b = bytes;
        std::memcpy(b.data() + at, value, size);
        return b;
    };
    const double negative = -0.5;
    const std::uint8_t lars = 1;
    const std::uint64_t other_rows = 40;  // n, not n + p + d
    // Start of the record of X augmented, at byte 62, which opens with its 8-byte row count. The
    // fields before it are lambda2 at byte 1 and the inner kind flag at byte 25, which the cases
    // below patch directly.
    const std::size_t x_record = 1 + 3 * 8 + 1 + 4 * 8 + 4;
    const std::string invalid = "TENETAug::load: invalid saved state: ";
    struct Case {
        const char* what;
        std::string bytes;
        std::string message;  // empty: any refusal
    };
    const std::vector<Case> cases = {
        {"truncated", bytes.substr(0, bytes.size() - 5), ""},
        {"over-long", bytes + std::string(4, '\0'), ""},
        {"negative lambda2", patched(1, &negative, 8), invalid + "lambda2 is negative or not finite."},
        {"rows other than n + p + d", patched(x_record, &other_rows, 8), ""},
        {"inner kind not the flag's", patched(1 + 24, &lars, 1),
         invalid + "the inner solver is not of kind KAVRA, as its kind flag says."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The temporary stream is closed at the end of this statement, so the bytes are on disk
        // before load opens the file.
        std::ofstream(bad, std::ios::binary | std::ios::trunc) << c.bytes;
        const std::string message =
            thrownMessage<std::exception>([&] { TENETAug_Solver::load(bad, f.data.Xm, f.data.Dm); });
        // thrownMessage returns this marker text when nothing of the given type was thrown, so
        // inequality means that the state was refused, whatever the wording.
        EXPECT_NE(message, "(no matching exception)");
        if (!c.message.empty()) EXPECT_EQ(message, c.message);
    }
    EXPECT_EQ(fileBytes(file), bytes);

    TENET_Solver tenet(f.data.Xm, f.data.Dm, f.data.ym, enetOptions(0.5));
    tenet.executeStep(2, true);
    tenet.save(bad);
    EXPECT_NE(thrownMessage<std::exception>([&] { TENETAug_Solver::load(bad, f.data.Xm, f.data.Dm); }),
              "(no matching exception)");
    EXPECT_NE(thrownMessage<std::exception>([&] { TENET_Solver::load(file, f.data.Xm, f.data.Dm); }),
              "(no matching exception)");
    // The entries are left unset because the refusal depends on the sizes alone: 13 columns
    // against the 12 of the saved X.
    Eigen::MatrixXd wide(40, 13);
    TSolver_Base::MatrixMap Wm(wide.data(), 40, 13);
    EXPECT_EQ(thrownMessage<std::runtime_error>([&] { TENETAug_Solver::load(file, Wm, f.data.Dm); }),
              "TENETAug::load: X/D dimensions do not match serialized state.");
}

}  // namespace
}  // namespace zelk_test

namespace zelk_test {
namespace {

// A state read into a net that has stepped already, as R's load does: the
// old inner solver, which preprocessed the old copies in place, must not
// write them back over the state just read.
TEST(TenetAugSolver, StateReadIntoAUsedNetEqualsAFreshLoad) {
    ScratchTempDir scratch("tenetaug_reread");
    const std::string file = (scratch.path() / "state.bin").string();
    Problem data = Problem::random(30, 5, 5, 12);
    SolverOptions options;  // lambda2 = 0: the inner solver centres and scales the copies
    TENETAug_Solver saved(data.Xm, data.Dm, data.ym, options);
    saved.executeStep(2, true);
    saved.save(file);

    TENETAug_Solver used(data.Xm, data.Dm, data.ym, options);
    used.executeStep(4, true);
    {
        // Reads through the archive into the existing object instead of through load, so the net
        // still owns an inner solver that is four steps along when the new state arrives.
        std::ifstream in(file, std::ios::binary);
        cereal::PortableBinaryInputArchive archive(in);
        archive(used);
    }
    TENETAug_Solver fresh = TENETAug_Solver::load(file, data.Xm, data.Dm);
    // Compared before any further step, so a write-back by the old inner solver shows up in the
    // copies themselves. The continuation to four dummies then checks the restored path records.
    EXPECT_EQ(used.augmentedX(), fresh.augmentedX());
    EXPECT_EQ(used.augmentedD(), fresh.augmentedD());
    for (TENETAug_Solver* s : {&used, &fresh}) s->executeStep(4, true);
    EXPECT_EQ(used.actions(), fresh.actions());
    EXPECT_EQ(used.getBeta(-1), fresh.getBeta(-1));
}

// Between steps a ridged net keeps its augmented D compact. Stepped warm, step
// by step, it must follow bit for bit the lasso run on the dense augmented
// copies that it expands before every step, and give back the same copy.
TEST(TenetAugSolver, CompactBetweenStepsItFollowsTheLassoOnTheDenseCopies) {
    FixtureProblem f("lasso");
    for (const bool use_lars : {false, true}) {
        SCOPED_TRACE(use_lars);
        const double lambda2 = 0.5;
        SolverOptions options = enetOptions(lambda2);
        options.tenet_aug_use_lars = use_lars;
        TENETAug_Solver net(f.data.Xm, f.data.Dm, f.data.ym, options);
        EXPECT_FALSE(net.restsCompact());

        const auto p = static_cast<std::size_t>(f.data.X.cols()), d = static_cast<std::size_t>(f.data.D.cols());
        const double m = 1.0 / std::sqrt(1.0 + lambda2), s = std::sqrt(lambda2);
        // The dense copies are made with the net's own builders, so both sides start from the same
        // bits. They are declared before the solver that works on views of them and so outlive it.
        Eigen::MatrixXd X_aug = TENETAug_Solver::buildXAug(f.data.X, p, d, s, m);
        Eigen::MatrixXd D_aug = TENETAug_Solver::buildDAug(f.data.D, p, d, s, m);
        Eigen::VectorXd y_aug = TENETAug_Solver::buildYAug(f.data.y, p + d);
        const Eigen::MatrixXd D_aug_built = D_aug;
        TSolver_Base::MatrixMap Xm(X_aug.data(), X_aug.rows(), X_aug.cols()), Dm(D_aug.data(), D_aug.rows(), d);
        TSolver_Base::VectorMap ym(y_aug.data(), y_aug.size());
        // These settings must match what the net hands to its inner solver, or exact equality is
        // lost. The ridge already sits in the penalty rows, which is why lambda2 is 0 here and
        // centring and scaling are off.
        SolverOptions inner = options;
        inner.normalize = inner.intercept = inner.precentered = false;
        inner.lambda2 = 0.0;
        inner.tenet_aug_use_lars = false;
        inner.exch_tie_alpha = 0.0;
        inner.exch_tie_floor = 0.5;
        std::unique_ptr<KAVRA_Solver> dense;
        if (use_lars)
            dense = std::make_unique<KAVRA_Solver>(Xm, Dm, ym, inner);
        else
            dense = std::make_unique<TLASSO_Solver>(Xm, Dm, ym, inner);

        // Raising T by one continues the same two solvers, so the net has to expand its D from the
        // compact form and fold it again in each round after the first.
        for (std::size_t T = 1; T <= 4; ++T) {
            SCOPED_TRACE(T);
            net.executeStep(T, true);
            dense->executeStep(T, true);
            EXPECT_TRUE(net.restsCompact());
            ASSERT_EQ(net.numSteps(), dense->numSteps());
            EXPECT_EQ(net.actions(), dense->actions());
            // The comparison is exact, so the rescaling has to be this same division by m;
            // multiplying by sqrt(1 + lambda2) could differ in the last bit. The residual is
            // reported without rescaling.
            EXPECT_EQ(net.getBeta(-1), dense->getBeta(-1) / m);
            EXPECT_EQ(net.residual(), dense->residual());
        }
        // Guards against a run that stopped early, in which the rounds would have compared nothing
        // new.
        EXPECT_GE(net.numSteps(), 4u);
        EXPECT_EQ(net.augmentedD(), D_aug_built);
    }
}

// Without a ridge the copies are plain and preprocessed in place by the inner
// solver: nothing to leave out, so they stay whole. With one, the memory
// report drops by the penalty rows of D once the first step is taken.
TEST(TenetAugSolver, OnlyARidgedNetRestsCompact) {
    for (const double lambda2 : {0.0, 1.0}) {
        SCOPED_TRACE(lambda2);
        // Wide: the penalty rows dwarf what a step adds to the records.
        Problem data = Problem::random(10, 5, 200, 8);
        SolverOptions options;
        options.lambda2 = lambda2;
        TENETAug_Solver net(data.Xm, data.Dm, data.ym, options);
        const std::size_t awake_bytes = net.memoryBytes();
        net.executeStep(1, true);
        EXPECT_EQ(net.restsCompact(), lambda2 > 0.0);
        // Doubles in the p + d penalty rows of D: 8 * 205 * 200 = 328000 bytes. Half of it is
        // required as the drop, which leaves 164000 bytes for what the step adds to the inner
        // solver's records.
        const std::size_t penalty_bytes = 8 * (5 + 200) * 200;
        if (lambda2 > 0.0)
            EXPECT_LT(net.memoryBytes(), awake_bytes - penalty_bytes / 2);
        else
            EXPECT_GE(net.memoryBytes(), awake_bytes);
    }
}

}  // namespace
}  // namespace zelk_test

namespace zelk_test {
namespace {

// Copies that cannot exist are refused before anything is allocated: the
// views below claim far more rows than their few real entries, which are
// never read.
TEST(TenetAugSolver, CopiesBeyondMemoryOrSizeAreRefusedFirst) {
    // Sixteen doubles stand behind views of up to 2^61 rows, so reading the claimed data, or
    // copying it, would run far outside the buffer. The size checks have to come before both.
    std::vector<double> storage(16, 1.0);
    struct Case {
        Eigen::Index rows;
        std::string start;
    };
    // With 2^40 rows the five columns of X, D and y need about 40 TiB: countable in size_t but
    // more than memory holds. With 2^61 rows a single column takes 2^64 bytes, which no longer
    // fits a 64-bit size_t, so the overflow message must come instead.
    const std::vector<Case> cases = {
        {Eigen::Index{1} << 40, "TENETAug_Solver: the augmented copies of X, D and y need "},
        {Eigen::Index{1} << 61, "TENETAug_Solver: size_t overflow in "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rows);
        TSolver_Base::MatrixMap X(storage.data(), c.rows, 2), D(storage.data(), c.rows, 2);
        TSolver_Base::VectorMap y(storage.data(), c.rows);
        SolverOptions options = readerOptions();
        options.lambda2 = 1.0;
        const std::string message =
            thrownMessage<std::exception>([&] { TENETAug_Solver(X, D, y, options); });
        // rfind with position 0 can match at the start alone, which makes this a prefix test; the
        // rest of the message is left open.
        EXPECT_EQ(message.rfind(c.start, 0), 0u) << message;
        if (c.rows == (Eigen::Index{1} << 40)) {
            EXPECT_NE(message.find("Use TENET_Solver"), std::string::npos);
        }
    }
}

}  // namespace
}  // namespace zelk_test
