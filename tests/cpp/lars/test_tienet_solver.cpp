// TIENET_Solver against dense computations of its penalised problem: the
// optimality conditions at every knot and the factor against the penalised
// Gram matrix, the lasso it must reduce to without a penalty, the bound
// n_eff + G, the construction refusals in their order, and its saved state.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "lars/penalised_net_support.h"
#include "solver_base/thrown_message.h"
#include "solvers/lars/tienet_solver.h"
#include "solvers/lars/tlasso_solver.h"
#include "support/file_bytes.h"
#include "support/scratch_dir.h"

namespace zelk_test {
namespace {

using zelk::tsolvers::ad::linear_model::lars_based::TIENET_Solver;
using zelk::tsolvers::ad::linear_model::lars_based::TLASSO_Solver;
using TienetProbe = LarsProbe<TIENET_Solver>;

using GroupProblem = PenalisedNetProblem;

// The 16 dummies form two layers over the 8 predictors, so each group collects columns from X and
// from both layers. Two penalty weights are run because a weight misplaced in the factor could go
// unnoticed at a single value. The count above 20 makes sure that a long path was checked and not
// just its first knots.
TEST(TienetSolver, EveryKnotSolvesThePenalisedProblemAndTheFactorIsItsGram) {
    for (const double lambda2 : {0.5, 3.0}) {
        SCOPED_TRACE(lambda2);
        GroupProblem f(40, 8, 16, 11);
        const Eigen::MatrixXd P = groupPenalty(eightGroups(), 16, lambda2);
        TienetProbe solver(f.data.Xm, f.data.Dm, f.data.ym, eightGroups(), enetOptions(lambda2));
        EXPECT_GT(expectPenalisedKnots(solver, f.Z, f.data.y, P, 60), 20u);
        // The kept group sums against the coefficients of the last step.
        const Eigen::VectorXd beta = solver.getBeta(-1);
        // A column j of [X | D] belongs to the group of predictor j % 8, since every layer is 8
        // wide. Column 19, for instance, is dummy 11 and counts towards the group of predictor 3.
        // The four sums rebuilt this way must agree with those the solver carries along.
        Eigen::VectorXd sums = Eigen::VectorXd::Zero(4);
        for (Eigen::Index j = 0; j < beta.size(); ++j) sums[eightGroups()[j % 8]] += beta[j];
        EXPECT_LT((solver.groupBetaSums() - sums).cwiseAbs().maxCoeff(), 1e-9);
    }
}

TEST(TienetSolver, WithoutPenaltyItIsTheLasso) {
    // d = 5 is no multiple of p, which only lambda2 = 0 accepts.
    GroupProblem f(40, 8, 5, 3);
    // Both solvers read the same maps, so the comparison holds only while neither of them alters
    // the shared columns.
    TienetProbe net(f.data.Xm, f.data.Dm, f.data.ym, eightGroups(), enetOptions(0.0));
    LarsProbe<TLASSO_Solver> lasso(f.data.Xm, f.data.Dm, f.data.ym, plainRunOptions());
    net.executeStep(0, false);
    lasso.executeStep(0, false);
    // Stops the test on unequal lengths, because the loop below asks both solvers for each step by
    // number.
    ASSERT_EQ(net.numSteps(), lasso.numSteps());
    EXPECT_EQ(net.actions(), lasso.actions());
    // The upper end is included: step 0 is the start of the path, so k steps give k + 1
    // coefficient vectors.
    for (std::size_t s = 0; s <= net.numSteps(); ++s) {
        EXPECT_LT((net.getBeta(static_cast<int>(s)) - lasso.getBeta(static_cast<int>(s)))
                      .cwiseAbs()
                      .maxCoeff(),
                  1e-12)
            << "step " << s;
    }
}

// With 20 rows the unpenalised bound is 19, and the 4 groups raise it to 19 + 4 = 23. The 40
// columns of [X | D] exceed both, so the column count does not hide the bound.
TEST(TienetSolver, ThePenaltyLetsTheActiveSetGrowToNeffPlusG) {
    GroupProblem f(20, 10, 30, 5);
    Eigen::VectorXi groups(10);
    groups << 0, 0, 1, 1, 1, 2, 2, 3, 3, 3;
    TienetProbe solver(f.data.Xm, f.data.Dm, f.data.ym, groups, enetOptions(1.0));
    EXPECT_EQ(solver.max_active_, 23u);
    EXPECT_EQ(solver.max_steps_, 8u * 23u);
    std::size_t largest = 0;
    // Each pass moves the step limit to one past the steps already taken, so that executeStep
    // returns after a single step and the active set can be inspected. A pass that adds no step
    // means that the path has ended. The maximum is kept because a later drop can make the set
    // smaller again.
    while (true) {
        const std::size_t before = solver.numSteps();
        solver.max_steps_ = before + 1;
        solver.executeStep(0, false);
        if (solver.numSteps() == before) break;
        largest = std::max(largest, solver.active_set_.size());
        solver.max_steps_ = 8 * 23;
    }
    // Equality shows that the bound is reached, which a check for at most 23 would not.
    EXPECT_EQ(largest, 23u);

    TienetProbe plain(f.data.Xm, f.data.Dm, f.data.ym, groups, enetOptions(0.0));
    EXPECT_EQ(plain.max_active_, 19u);
}

TEST(TienetSolver, ConstructionRefusalsInTheirOrder) {
    const double inf = std::numeric_limits<double>::infinity();
    const std::string layer_text =
        "TIENET_Solver: D must have a multiple of ncol(X) columns (one group-aligned dummy layer per p columns). "
        "Got: ncol(D) = 6, ncol(X) = 4.";
    struct Case {
        const char* what;
        int p, d;
        std::vector<int> groups;
        double lambda2;
        std::string message;
    };
    // Several cases break two rules at once, and the expected text tells which check comes first:
    // {3, -1, 0} also lacks ids, yet the negative id is reported. For the huge id the smallest
    // missing id is named, and storage sized by the largest id would be unworkable there. With p =
    // 0 the rule k mod p has no meaning, so dummies are refused even at lambda2 = 0.
    const std::vector<Case> cases = {
        {"negative lambda2 before a bad group", 2, 2, {0, 5}, -0.1, "TIENET_Solver: lambda2 must be a finite number of at least 0. Got: -0.1."},
        {"NaN lambda2", 2, 2, {0, 0}, std::nan(""), "TIENET_Solver: lambda2 must be a finite number of at least 0. Got: NaN."},
        {"infinite lambda2", 2, 2, {0, 0}, inf, "TIENET_Solver: lambda2 must be a finite number of at least 0. Got: Inf."},
        {"group length", 3, 3, {0, 0}, 1.0,
         "TIENET_Solver: groups length must equal p = 3. Got: 2."},
        {"negative id before contiguity", 3, 3, {3, -1, 0}, 1.0,
         "TIENET_Solver: groups must be 0-based non-negative ids."},
        {"missing id 1", 2, 2, {0, 2}, 1.0, "TIENET_Solver: group ids are non-contiguous (id 1 is missing)."},
        {"missing id 0", 2, 2, {1, 1}, 1.0, "TIENET_Solver: group ids are non-contiguous (id 0 is missing)."},
        {"huge id", 2, 2, {0, 2147483647}, 1.0,
         "TIENET_Solver: group ids are non-contiguous (id 1 is missing)."},
        {"d not a multiple of p", 4, 6, {0, 0, 1, 1}, 0.5, layer_text},
        {"dummies without predictors", 0, 3, {}, 0.0,
         "TIENET_Solver: dummy columns need real predictors (X has no columns); each dummy "
         "follows predictor k mod p."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Problem data = Problem::random(12, c.p, c.d);
        // Taken before the construction, which may write to X and D through the maps.
        const Eigen::MatrixXd X0 = data.X, D0 = data.D;
        const Eigen::VectorXi groups = Eigen::Map<const Eigen::VectorXi>(c.groups.data(),
                                                                         static_cast<Eigen::Index>(c.groups.size()));
        SolverOptions options;  // preprocessing on: a refusal must give X and D back
        options.lambda2 = c.lambda2;
        EXPECT_EQ(thrownMessage<std::invalid_argument>(
                      [&] { TIENET_Solver(data.Xm, data.Dm, data.ym, groups, options); }),
                  c.message);
        // Compared exactly, so columns given back only up to rounding would fail.
        EXPECT_EQ(data.X, X0);
        EXPECT_EQ(data.D, D0);
    }
    // Without a penalty any d is accepted; the claims were released above.
    Problem data = Problem::random(12, 4, 6);
    Eigen::VectorXi groups(4);
    groups << 0, 0, 1, 1;
    SolverOptions options;
    // The shape d = 6, p = 4 was refused above at lambda2 = 0.5, so the penalty alone decides
    // here.
    options.lambda2 = 0.0;
    TIENET_Solver accepted(data.Xm, data.Dm, data.ym, groups, options);
    EXPECT_EQ(accepted.numGroups(), 2u);
}

TEST(TienetSolver, SavedStatesResumeBitForBitAndDamagedOnesAreRefused) {
    ScratchDir scratch("tienet_resume");
    const std::string file = (scratch.path() / "state.bin").string();
    const std::string again = (scratch.path() / "again.bin").string();
    GroupProblem f(40, 8, 16, 11);
    const SolverOptions options = enetOptions(0.5);
    std::size_t after_drop = 0;
    // The factory builds a fresh solver on the same data whenever the helper asks for one. The
    // callback adds the group sums to the comparison, bit for bit, and counts the states saved
    // right after a drop. The check below requires at least one of those, so that resuming from a
    // shrunken active set is covered.
    expectResumesBitForBit<TienetProbe, TIENET_Solver>(
        [&] { return TienetProbe(f.data.Xm, f.data.Dm, f.data.ym, eightGroups(), options); }, f.data,
        file, again, [&](const TienetProbe& part, const TienetProbe& loaded) {
            after_drop += loaded.dropped_last_step_ ? 1 : 0;
            EXPECT_EQ(loaded.groupBetaSums(), part.groupBetaSums());
        });
    EXPECT_GE(after_drop, 1u);

    // Damaged copies of a mid-path state. From the end: S, V, weights and
    // sizes (4 records of 16 + 8G bytes), the column groups (8 + 4(p + d)),
    // G (8), the groups (16 + 4p), lambda2 (8).
    TienetProbe mid(f.data.Xm, f.data.Dm, f.data.ym, eightGroups(), options);
    mid.max_steps_ = 6;
    mid.executeStep(0, false);
    mid.save(file);
    const std::string bytes = contentOf(file);
    // With p = 8, d = 16 and G = 4 the records take 4 * 48 = 192 bytes and the column groups 8 + 4
    // * 24 = 104. G therefore starts 304 bytes before the end, the group ids 336 and lambda2 360.
    // Counting from the end keeps the offsets independent of the length of what precedes them.
    const std::size_t records = 4 * (16 + 8 * 4), columns = 8 + 4 * 24;
    const std::size_t g_count_at = bytes.size() - records - columns - 8;
    const std::size_t groups_at = g_count_at - 4 * 8;
    const std::size_t lambda2_at = groups_at - 16 - 8;
    // Works on a new copy each time, so every case carries one damage only, and the length stays
    // the same, so a refusal must come from the value.
    auto patched = [&](std::size_t at, const void* value, std::size_t size) {
        std::string b = bytes;
        std::memcpy(b.data() + at, value, size);
        return b;
    };
    // Ids run from 0 to 3, so 4 is the first one out of range. The id 2 is valid in itself and
    // only contradicts the group that column 9, the second dummy, takes from predictor 1.
    const std::int32_t big_id = 4, other_id = 2;
    const double negative = -0.5;
    const std::string invalid = "TIENET::load: invalid saved state: ";
    struct Case {
        const char* what;
        std::string bytes;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"group id >= G", patched(groups_at + 4 * 7, &big_id, 4),
         invalid + "the group count does not follow from the groups."},
        {"column group not from the groups", patched(g_count_at + 8 + 8 + 4 * 9, &other_id, 4),
         invalid + "the column groups do not follow from the groups."},
        {"negative lambda2", patched(lambda2_at, &negative, 8),
         invalid + "lambda2 is negative or not finite."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(again, c.bytes);
        EXPECT_EQ(thrownMessage<std::runtime_error>(
                      [&] { TIENET_Solver::load(again, f.data.Xm, f.data.Dm); }),
                  c.message);
    }
    // States of the two solver types must not load as each other, in either direction. Only the
    // refusal is required here, not its wording.
    TLASSO_Solver lasso(f.data.Xm, f.data.Dm, f.data.ym, plainRunOptions());
    lasso.executeStep(3, true);
    lasso.save(again);
    EXPECT_NE(thrownMessage<std::exception>([&] { TIENET_Solver::load(again, f.data.Xm, f.data.Dm); }),
              "(no matching exception)");
    EXPECT_NE(thrownMessage<std::exception>([&] { TLASSO_Solver::load(file, f.data.Xm, f.data.Dm); }),
              "(no matching exception)");
    EXPECT_EQ(contentOf(file), bytes);
}

}  // namespace
}  // namespace zelk_test
