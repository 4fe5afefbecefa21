// TENET_Solver's own rules: the refused ridge penalties, the mixing ratio, the
// lambda record's floor at 0, Cp with its own noise estimate (and without one
// for an exact fit), the augmented residual on reconnection, the non-finite
// guard, and its saved state: resumed after any kind of step, written back
// byte for byte, and refused when it is truncated, over-long, corrupted or of
// another class.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "lars/enet_test_support.h"
#include "solver_base/thrown_message.h"
#include "solvers/lars/tenet_solver.h"
#include "solvers/lars/tlasso_solver.h"
#include "utils/value_range.h"

namespace zelk_test {
namespace {

using zelk::tsolvers::ad::linear_model::lars_based::TENET_Solver;
using zelk::tsolvers::ad::linear_model::lars_based::TLASSO_Solver;
using TenetProbe = LarsProbe<TENET_Solver>;

std::string fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

void expectSamePath(const TENET_Solver& a, const TENET_Solver& b) {
    ASSERT_EQ(a.numSteps(), b.numSteps());
    EXPECT_EQ(a.actions(), b.actions());
    EXPECT_EQ(a.lambdaPath(), b.lambdaPath());
    EXPECT_EQ(a.rssPath(), b.rssPath());
    EXPECT_EQ(a.dofPath(), b.dofPath());
    EXPECT_EQ(a.numRemovals(), b.numRemovals());
    EXPECT_EQ(a.residual(), b.residual());
    EXPECT_EQ(a.betaL1Norm(), b.betaL1Norm());
    const auto pa = a.getBetaPathSparse(), pb = b.getBetaPathSparse();
    for (std::size_t s = 0; s < pa.steps.size(); ++s) {
        EXPECT_EQ(pa.steps[s].indices, pb.steps[s].indices) << "step " << s;
        EXPECT_EQ(pa.steps[s].values, pb.steps[s].values) << "step " << s;
    }
}

TEST(TenetSolver, RidgePenaltiesThatAreNotFiniteAndNonNegativeAreRefused) {
    Problem data = Problem::random(20, 4, 4);
    const Eigen::MatrixXd X0 = data.X;
    for (const double bad : {-0.1, std::numeric_limits<double>::quiet_NaN(),
                             std::numeric_limits<double>::infinity()}) {
        SCOPED_TRACE(bad);
        SolverOptions options;  // preprocessing on: a refusal must leave X as it was
        options.lambda2 = bad;
        EXPECT_EQ(thrownMessage<std::invalid_argument>(
                      [&] { TENET_Solver(data.Xm, data.Dm, data.ym, options); }),
                  "TENET_Solver: lambda2 must be a finite number of at least 0. Got: " +
                      zelk::utils::numberText(bad) + ".");
        EXPECT_EQ(data.X, X0);
    }
    SolverOptions options;
    options.lambda2 = 0.3;
    TENET_Solver again(data.Xm, data.Dm, data.ym, options);  // nothing stayed claimed
    EXPECT_EQ(again.lambda2(), 0.3);
}

TEST(TenetSolver, MixingRatioAndLambdaRecord) {
    EnetProblem f({"n40", 12});
    const double lambda2 = 0.5;
    TenetProbe solver(f.data.Xm, f.data.Dm, f.data.ym, enetOptions(lambda2));
    EXPECT_EQ(solver.getAlpha(), 1.0);
    EXPECT_TRUE(solver.lambda_path_.empty());
    solver.executeStep(3, true);
    ASSERT_EQ(solver.lambda_path_.size(), solver.numSteps() + 1);
    const double lambda = solver.lambda_path_.back();
    EXPECT_EQ(solver.getAlpha(), lambda / (lambda2 + lambda));

    // A step whose reduction |gamma A| reaches the current lambda records 0.
    const std::size_t before = solver.numSteps();
    solver.lambda_path_.back() = 1e-3 * lambda;
    solver.executeStep(0, false);
    ASSERT_GT(solver.numSteps(), before);
    EXPECT_EQ(solver.lambda_path_[before + 1], 0.0);
}

TEST(TenetSolver, CpUsesTheNoiseOfTheLastStep) {
    struct Case {
        Eigen::Index n, p, d;
        bool defined;
    };
    for (const Case& c : {Case{40, 6, 6, true}, Case{14, 6, 6, true}, Case{13, 6, 6, false},
                          Case{10, 6, 6, false}}) {
        SCOPED_TRACE(c.n);
        Problem data = Problem::random(c.n, c.p, c.d, 3);
        SolverOptions options;
        options.lambda2 = 0.4;
        TENET_Solver solver(data.Xm, data.Dm, data.ym, options);
        solver.executeStep(4, true);
        const std::vector<double> cp = solver.getCp();
        ASSERT_EQ(cp.size(), solver.rssPath().size());
        const double N = static_cast<double>(c.n);  // n_eff + 1 with an intercept
        const double h = N - static_cast<double>(c.p + c.d) - 1.0;
        for (std::size_t k = 0; k < cp.size(); ++k) {
            if (!c.defined) {
                EXPECT_TRUE(std::isnan(cp[k])) << k;
                continue;
            }
            const double expected = solver.rssPath()[k] * h / solver.rssPath().back() - N +
                                    2.0 * static_cast<double>(solver.dofPath()[k]);
            EXPECT_NEAR(cp[k], expected, 1e-9 * std::abs(expected)) << k;
        }
    }
}

// A constant y is fitted exactly from the start, so the noise estimate from
// the last step's residual has nothing to go on, even where n leaves it the
// freedom; RSS / sigma2 is then 0 for every positive sigma2, and Cp is
// 2 dof - n on narrow and wide designs alike.
TEST(TenetSolver, CpOfAnExactFitNeedsNoNoiseEstimate) {
    for (const Eigen::Index n : {40, 10}) {
        SCOPED_TRACE(n);
        Problem data = Problem::random(n, 6, 6, 3);
        data.y.setConstant(2.5);
        SolverOptions options;
        options.lambda2 = 0.4;
        TENET_Solver solver(data.Xm, data.Dm, data.ym, options);
        solver.executeStep(4, true);
        EXPECT_EQ(solver.numSteps(), 0u);
        const std::vector<double> cp = solver.getCp();
        ASSERT_EQ(cp.size(), solver.dofPath().size());
        for (std::size_t k = 0; k < cp.size(); ++k) {
            EXPECT_EQ(cp[k], 2.0 * static_cast<double>(solver.dofPath()[k]) - static_cast<double>(n)) << k;
        }
    }
}

// Cp compares each RSS with the last: a y in other units has the same Cp,
// also where its RSS times n - p - d - 1 would exceed the largest double.
TEST(TenetSolver, CpIsFreeOfTheUnitsOfY) {
    Problem unit = Problem::random(40, 6, 6, 3);
    Problem large = Problem::random(40, 6, 6, 3);
    large.y *= 1e153;
    SolverOptions options;
    options.lambda2 = 0.4;
    TENET_Solver at_unit(unit.Xm, unit.Dm, unit.ym, options);
    TENET_Solver at_large(large.Xm, large.Dm, large.ym, options);
    at_unit.executeStep(4, true);
    at_large.executeStep(4, true);
    ASSERT_EQ(at_large.numSteps(), at_unit.numSteps());
    ASSERT_GT(at_unit.numSteps(), 0u);
    ASSERT_FALSE(std::isfinite(at_large.rssPath().front() * 27.0));  // 40 - 6 - 6 - 1
    const std::vector<double> expected = at_unit.getCp();
    const std::vector<double> cp = at_large.getCp();
    ASSERT_EQ(cp.size(), expected.size());
    for (std::size_t k = 0; k < cp.size(); ++k) EXPECT_NEAR(cp[k], expected[k], 1e-9 * std::abs(expected[k])) << k;
}

TEST(TenetSolver, NonFiniteCorrelationEndsThePathWithAWarning) {
    Problem data = Problem::random(20, 4, 4);
    data.X(3, 1) = std::numeric_limits<double>::infinity();
    SolverOptions options = readerOptions();
    options.lambda2 = 1.0;
    TENET_Solver solver(data.Xm, data.Dm, data.ym, options);
    solver.executeStep(2, true);
    EXPECT_EQ(solver.numSteps(), 0u);
    ASSERT_FALSE(solver.warnings().empty());
    EXPECT_NE(solver.warnings().back().find("is not finite"), std::string::npos);
}

// Saved after step 0, part-way, and right after a sign-change drop: loaded
// and continued, each equals the uninterrupted path, and saving the loaded
// solver writes the same bytes.
TEST(TenetSolver, SavedAfterAnyStepContinuesAsIfNeverInterrupted) {
    ScratchTempDir scratch("tenet_resume");
    const std::string file = (scratch.path() / "state.bin").string();
    const std::string again = (scratch.path() / "again.bin").string();
    FixtureProblem f("lasso");
    const SolverOptions options = enetOptions(0.01);
    TenetProbe whole(f.data.Xm, f.data.Dm, f.data.ym, options);
    const std::size_t step_limit = whole.max_steps_;
    whole.executeStep(0, false);

    std::size_t resumed_after_drop = 0;
    for (std::size_t k = 0; k < whole.numSteps(); ++k) {
        SCOPED_TRACE("saved after step " + std::to_string(k));
        TenetProbe part(f.data.Xm, f.data.Dm, f.data.ym, options);
        if (k > 0) {
            part.max_steps_ = k;
            part.executeStep(0, false);
            part.max_steps_ = step_limit;
        }
        part.save(file);
        TenetProbe loaded(TENET_Solver::load(file, f.data.Xm, f.data.Dm));
        resumed_after_drop += loaded.dropped_last_step_ ? 1 : 0;
        loaded.save(again);
        EXPECT_EQ(fileBytes(again), fileBytes(file));
        loaded.executeStep(0, false);
        expectSamePath(loaded, whole);
    }
    EXPECT_GE(resumed_after_drop, 2u);
}

TEST(TenetSolver, StateEndsWithItsFourDoubles) {
    ScratchTempDir scratch("tenet_fields");
    const std::string file = (scratch.path() / "state.bin").string();
    EnetProblem f({"n40", 12});
    TenetProbe solver(f.data.Xm, f.data.Dm, f.data.ym, enetOptions(2.0));
    solver.executeStep(2, true);
    solver.save(file);
    const std::string bytes = fileBytes(file);
    double tail[4];
    std::memcpy(tail, bytes.data() + bytes.size() - sizeof tail, sizeof tail);  // little-endian host
    EXPECT_EQ(tail[0], 2.0);
    EXPECT_EQ(tail[1], std::sqrt(2.0));
    EXPECT_EQ(tail[2], 1.0 / std::sqrt(3.0));
    EXPECT_EQ(tail[3], solver.betaL1Norm());
    EXPECT_GT(tail[3], 0.0);
}

TEST(TenetSolver, DamagedOrForeignStatesAreRefused) {
    ScratchTempDir scratch("tenet_refusals");
    const std::string file = (scratch.path() / "state.bin").string();
    const std::string bad = (scratch.path() / "bad.bin").string();
    EnetProblem f({"n40", 12});
    TENET_Solver solver(f.data.Xm, f.data.Dm, f.data.ym, enetOptions(0.5));
    solver.executeStep(2, true);
    solver.save(file);
    const std::string bytes = fileBytes(file);
    const std::size_t lambda2_at = bytes.size() - 4 * sizeof(double);

    auto withDouble = [&](std::size_t at, double value) {
        std::string b = bytes;
        std::memcpy(b.data() + at, &value, sizeof value);
        return b;
    };
    struct Case {
        const char* what;
        std::string bytes;
        std::string message;  // empty: any refusal
    };
    const std::string invalid = "TENET::load: invalid saved state: ";
    const std::vector<Case> cases = {
        {"truncated", bytes.substr(0, bytes.size() - 3), ""},
        {"over-long", bytes + std::string(8, '\0'), ""},
        {"negative lambda2", withDouble(lambda2_at, -0.5), invalid + "lambda2 is negative or not finite."},
        {"NaN lambda2", withDouble(lambda2_at, std::nan("")), invalid + "lambda2 is negative or not finite."},
        {"scale not from lambda2", withDouble(lambda2_at + 16, 0.5),
         invalid + "sqrt(lambda2) or the augmentation scale does not follow from lambda2."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(bad, c.bytes);
        const std::string message =
            thrownMessage<std::exception>([&] { TENET_Solver::load(bad, f.data.Xm, f.data.Dm); });
        EXPECT_NE(message, "(no matching exception)");
        if (!c.message.empty()) EXPECT_EQ(message, c.message);
    }

    // A lasso state is not a TENET state, and the other way round.
    TLASSO_Solver lasso(f.data.Xm, f.data.Dm, f.data.ym, plainRunOptions());
    lasso.executeStep(2, true);
    lasso.save(bad);
    // Its residual has no penalty rows, which is refused before its kind is read.
    EXPECT_EQ(thrownMessage<std::runtime_error>([&] { TENET_Solver::load(bad, f.data.Xm, f.data.Dm); }),
              invalid + "the residual has 40 entries instead of 64.");
    EXPECT_NE(thrownMessage<std::runtime_error>([&] { TLASSO_Solver::load(file, f.data.Xm, f.data.Dm); }),
              "(no matching exception)");
    EXPECT_EQ(fileBytes(file), bytes);
}

TEST(TenetSolver, ReconnectingToOtherRowsFailsOnTheAugmentedResidual) {
    ScratchTempDir scratch("tenet_reconnect");
    const std::string file = (scratch.path() / "state.bin").string();
    EnetProblem f({"n40", 12});
    TENET_Solver solver(f.data.Xm, f.data.Dm, f.data.ym, enetOptions(0.5));
    solver.executeStep(1, true);
    solver.save(file);
    Eigen::MatrixXd X(39, 12), D(39, 12);
    TSolver_Base::MatrixMap Xm(X.data(), 39, 12), Dm(D.data(), 39, 12);
    EXPECT_EQ(thrownMessage<std::runtime_error>([&] { TENET_Solver::load(file, Xm, Dm); }),
              "Augmented residual dimension mismatch.");
    Eigen::MatrixXd wide(40, 13);
    TSolver_Base::MatrixMap Wm(wide.data(), 40, 13);
    EXPECT_EQ(thrownMessage<std::runtime_error>([&] { TENET_Solver::load(file, Wm, f.data.Dm); }),
              "TENET::reconnect: X dimensions do not match serialized state.");
}

}  // namespace
}  // namespace zelk_test
