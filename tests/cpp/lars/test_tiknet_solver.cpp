// TIKNET_Solver against dense computations of its penalised problem (the
// optimality conditions at every knot, the factor against the penalised
// Gram matrix), against the lasso and the elastic net it must reduce to, its
// active-set bound, its refusals and its saved state.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "lars/penalised_net_support.h"
#include "solver_base/thrown_message.h"
#include "solvers/lars/tenet_solver.h"
#include "solvers/lars/tienet_solver.h"
#include "solvers/lars/tiknet_solver.h"
#include "solvers/lars/tlasso_solver.h"
#include "support/file_bytes.h"
#include "support/scratch_dir.h"

namespace zelk_test {
namespace {

using zelk::tsolvers::ad::linear_model::lars_based::TENET_Solver;
using zelk::tsolvers::ad::linear_model::lars_based::TIENET_Solver;
using zelk::tsolvers::ad::linear_model::lars_based::TIKNET_Solver;
using zelk::tsolvers::ad::linear_model::lars_based::TLASSO_Solver;
using TiknetProbe = LarsProbe<TIKNET_Solver>;
using Sparse = Eigen::SparseMatrix<double>;

// The Laplacian of the path 0 - 1 - ... - 6 plus 0.1 I on those predictors;
// predictor 7 has an empty column.
Sparse pathLaplacian() {
    Eigen::MatrixXd K = Eigen::MatrixXd::Zero(8, 8);
    // Each edge k - (k + 1) adds the block [1 -1; -1 1], so every row still sums to zero; the
    // diagonal ends at 1 for predictors 0 and 6 and at 2 for those between.
    for (int k = 0; k < 6; ++k) {
        K(k, k) += 1.0;
        K(k + 1, k + 1) += 1.0;
        K(k, k + 1) -= 1.0;
        K(k + 1, k) -= 1.0;
    }
    // The shift stops at predictor 6 and makes the leading 7 x 7 block positive definite. Row and
    // column 7 stay zero and sparseView drops zeros, which leaves 7 diagonal and 12 off-diagonal
    // entries, 19 in all.
    for (int k = 0; k < 7; ++k) K(k, k) += 0.1;
    return K.sparseView();
}

// lambda2 F^T K F with F the folding matrix of p real and d dummy columns.
Eigen::MatrixXd foldedPenalty(const Sparse& K, Eigen::Index d, double lambda2) {
    const Eigen::Index p = K.rows();
    Eigen::MatrixXd F = Eigen::MatrixXd::Zero(p, p + d);
    // Real column j maps to coordinate j and dummy k = j - p to k mod p. With p = 8 and d = 16,
    // columns 1, 9 and 17 all get their one in row 1.
    for (Eigen::Index j = 0; j < p + d; ++j) F(j < p ? j : (j - p) % p, j) = 1.0;
    // Entry (i, j) is therefore lambda2 times K at the folded indices of i and j, so a dummy is
    // penalised together with its predictor and not on its own.
    return lambda2 * F.transpose() * Eigen::MatrixXd(K) * F;
}

using Gaussian = PenalisedNetProblem;

TEST(TiknetSolver, EveryKnotSolvesThePenalisedProblemAndTheFactorIsItsGram) {
    for (const double lambda2 : {0.5, 3.0}) {
        SCOPED_TRACE(lambda2);
        Gaussian f(40, 8, 16, 21);
        const Eigen::MatrixXd P = foldedPenalty(pathLaplacian(), 16, lambda2);
        // The solver gets K itself, while the check gets the dense folded penalty P built apart
        // from it, so an error in the solver's own folding shows up as a violated condition at
        // some knot.
        TiknetProbe solver(f.data.Xm, f.data.Dm, f.data.ym, pathLaplacian(), enetOptions(lambda2));
        // The helper returns a count, and the lower bound of 20 keeps the test from passing on a
        // path that is too short to mean anything.
        EXPECT_GT(expectPenalisedKnots(solver, f.Z, f.data.y, P, 60), 20u);
    }
    // Dummy p + 2p + 1 shares the coordinate of predictor 1 with dummy p + 1.
    const Eigen::MatrixXd P = foldedPenalty(pathLaplacian(), 16, 1.0);
    // Column 17 folds to (17 - 8) mod 8 = 1. Its column of F equals that of predictor 1, so the
    // penalty columns agree exactly and no tolerance is needed.
    EXPECT_EQ(P.col(8 + 16 + 1 - 8), P.col(1));
}

TEST(TiknetSolver, WithoutAPenaltyOrWithAnEmptyKItIsTheLasso) {
    // Five dummies are not a multiple of eight predictors. Construction accepts that here because
    // lambda2 is 0; with a positive lambda2 the refusal test below expects an error for such a D.
    Gaussian f(40, 8, 5, 3);
    LarsProbe<TLASSO_Solver> lasso(f.data.Xm, f.data.Dm, f.data.ym, plainRunOptions());
    lasso.executeStep(0, false);
    TiknetProbe zero(f.data.Xm, f.data.Dm, f.data.ym, pathLaplacian(), enetOptions(0.0));
    zero.executeStep(0, false);
    // This is an assertion because the loop below reads both paths at every index up to this
    // count.
    ASSERT_EQ(zero.numSteps(), lasso.numSteps());
    EXPECT_EQ(zero.actions(), lasso.actions());
    for (std::size_t s = 0; s <= zero.numSteps(); ++s) {
        EXPECT_LT((zero.getBeta(int(s)) - lasso.getBeta(int(s))).cwiseAbs().maxCoeff(), 1e-12);
    }
    // Sixteen dummies, twice p, because the solver with the empty K has lambda2 = 2 and so needs D
    // to fold evenly onto the predictors.
    Gaussian g(40, 8, 16, 3);
    TiknetProbe plain(g.data.Xm, g.data.Dm, g.data.ym, pathLaplacian(), enetOptions(0.0));
    TiknetProbe empty(g.data.Xm, g.data.Dm, g.data.ym, Sparse(8, 8), enetOptions(2.0));
    // The active-set bound grows with the columns K reaches, not with lambda2, so an empty K must
    // give the same bound as no penalty.
    EXPECT_EQ(empty.max_active_, plain.max_active_);
    plain.executeStep(0, false);
    empty.executeStep(0, false);
    EXPECT_EQ(empty.actions(), plain.actions());
    // Exact equality, unlike the 1e-12 allowed against the lasso: an empty K contributes only
    // zeros, so both runs should do the same arithmetic.
    EXPECT_EQ(empty.getBeta(-1), plain.getBeta(-1));
}

TEST(TiknetSolver, IdentityPenaltyIsTheElasticNet) {
    const double lambda2 = 0.7;
    // No dummies here: folding would couple each dummy to its predictor, the penalty would no
    // longer be lambda2 times the identity, and the two solvers would not be solving the same
    // problem.
    Gaussian f(40, 12, 0, 9);
    Sparse I(12, 12);
    I.setIdentity();
    TiknetProbe tik(f.data.Xm, f.data.Dm, f.data.ym, I, enetOptions(lambda2));
    LarsProbe<TENET_Solver> enet(f.data.Xm, f.data.Dm, f.data.ym, enetOptions(lambda2));
    tik.executeStep(0, false);
    enet.executeStep(0, false);
    // Equal action lists also mean equal path lengths, which the indexing below relies on.
    ASSERT_EQ(tik.actions(), enet.actions());
    // The elastic net as a lasso on augmented data scales the design by m = 1 / sqrt(1 + lambda2),
    // about 0.767 for lambda2 = 0.7. Correlations, and so the knots, shrink by m.
    const double m = 1.0 / std::sqrt(1.0 + lambda2);
    for (std::size_t i = 1; i <= tik.numSteps(); ++i) {
        SCOPED_TRACE(i);
        // The elastic net's coefficients carry the usual factor 1 + lambda2 that undoes the double
        // shrinkage, so they are divided by 1.7 before they are compared with the plain penalised
        // solution.
        EXPECT_LT((tik.getBeta(int(i)) - enet.getBeta(int(i)) / (1.0 + lambda2)).cwiseAbs().maxCoeff(),
                  1e-10);
        // Step i ends at knot i - 1 of lambda_path_, since the path has no entry for the starting
        // point; this is why the loop begins at 1.
        EXPECT_NEAR(tik.lambda_path_[i - 1] * m, enet.lambda_path_[i - 1], 1e-10);
    }
}

TEST(TiknetSolver, ActiveSetBoundCountsTheColumnsKReaches) {
    Problem data = Problem::random(50, 100, 200);
    Eigen::MatrixXd dense = Eigen::MatrixXd::Identity(100, 100) * 2.0;
    // Diagonal 2 against at most 0.5 + 0.5 beside it: K is strictly diagonally dominant, hence
    // positive definite, and it has an entry in each of its 100 columns.
    for (int k = 0; k + 1 < 100; ++k) dense(k, k + 1) = dense(k + 1, k) = -0.5;
    SolverOptions options = plainRunOptions();  // precentred: n_eff = 49
    options.lambda2 = 1.0;
    TiknetProbe full(data.Xm, data.Dm, data.ym, Sparse(dense.sparseView()), options);
    // 49 effective rows plus the 100 columns K reaches give 149, although X and D together have
    // 300 columns.
    EXPECT_EQ(full.max_active_, 149u);
    // The step limit follows the active-set bound: 8 * 149 = 1192.
    EXPECT_EQ(full.max_steps_, 1192u);
    TiknetProbe empty(data.Xm, data.Dm, data.ym, Sparse(100, 100), options);
    EXPECT_EQ(empty.max_active_, 49u);
}

TEST(TiknetSolver, ConstructionRefusalsInTheirOrder) {
    Eigen::MatrixXd asym = Eigen::MatrixXd::Identity(2, 2);
    // Only the upper entry is set. sparseView leaves out the zero at (1, 0), so the symmetry check
    // has to treat a missing mirror entry as zero, and it reports that position.
    asym(0, 1) = 0.5;
    Eigen::MatrixXd indefinite = Eigen::MatrixXd::Identity(2, 2);
    // The matrix [1 2; 2 1] is symmetric with eigenvalues 3 and -1. It passes the symmetry check
    // and fails at the second LDLT pivot, 1 - 4 = -3.
    indefinite(0, 1) = indefinite(1, 0) = 2.0;
    Eigen::MatrixXd nonfinite = Eigen::MatrixXd::Identity(2, 2);
    nonfinite(1, 1) = std::numeric_limits<double>::infinity();
    struct Case {
        const char* what;
        int p, d;
        Sparse K;
        double lambda2;
        std::string message;
    };
    // The first case also has a 3 x 4 K, so its message shows that lambda2 is checked before K's
    // size. Dummies without predictors are refused even at lambda2 = 0, because k mod p has no
    // meaning for p = 0.
    const std::vector<Case> cases = {
        {"negative lambda2 before K", 3, 3, Sparse(3, 4), -0.1, "TIKNET_Solver: lambda2 must be a finite number of at least 0. Got: -0.1."},
        {"NaN lambda2", 2, 2, Sparse(2, 2), std::nan(""), "TIKNET_Solver: lambda2 must be a finite number of at least 0. Got: NaN."},
        {"K of the wrong size", 3, 3, Sparse(3, 4), 1.0,
         "TIKNET_Solver: K must be p x p, with p = 3 the columns of X. Got: 3 x 4."},
        {"dummies without predictors", 0, 2, Sparse(0, 0), 0.0,
         "TIKNET_Solver: dummy columns need real predictors (X has no columns); each dummy "
         "follows predictor k mod p."},
        {"d not a multiple of p", 2, 5, Sparse(2, 2), 0.5,
         "TIKNET_Solver: D must have a multiple of ncol(X) columns (each dummy k is folded onto predictor k mod "
         "p). Got: ncol(D) = 5, ncol(X) = 2."},
        {"non-finite K", 2, 2, nonfinite.sparseView(), 1.0,
         "TIKNET_Solver: Tikhonov matrix has a non-finite entry at (1, 1)."},
        {"asymmetric K", 2, 2, asym.sparseView(), 1.0,
         "TIKNET_Solver: Tikhonov matrix is not symmetric within tolerance at (1, 0)."},
        {"indefinite K", 2, 2, indefinite.sparseView(), 1.0,
         "TIKNET_Solver: Tikhonov matrix is not positive semi-definite within tolerance (LDLT pivot "
         "below the -tol bound)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Problem data = Problem::random(12, c.p, c.d);
        const Eigen::MatrixXd X0 = data.X, D0 = data.D;
        SolverOptions options;  // preprocessing on: a refusal must leave X and D as they were
        options.lambda2 = c.lambda2;
        EXPECT_EQ(thrownMessage<std::invalid_argument>(
                      [&] { TIKNET_Solver(data.Xm, data.Dm, data.ym, c.K, options); }),
                  c.message);
        EXPECT_EQ(data.X, X0);
        EXPECT_EQ(data.D, D0);
    }
}

TEST(TiknetSolver, SavedStatesResumeBitForBitAndDamagedOnesAreRefused) {
    ScratchDir scratch("tiknet_resume");
    const std::string file = (scratch.path() / "state.bin").string();
    const std::string again = (scratch.path() / "again.bin").string();
    Gaussian f(40, 8, 16, 21);
    const SolverOptions options = enetOptions(0.5);
    // The callback adds what is particular to this solver: lambda2, K and the two folded
    // coefficient vectors must come back from the file with no rounding at all.
    expectResumesBitForBit<TiknetProbe, TIKNET_Solver>(
        [&] { return TiknetProbe(f.data.Xm, f.data.Dm, f.data.ym, pathLaplacian(), options); }, f.data,
        file, again, [](const TiknetProbe& part, const TiknetProbe& loaded) {
            EXPECT_EQ(loaded.lambda2(), 0.5);
            EXPECT_EQ(Eigen::MatrixXd(loaded.tikhonovK()), Eigen::MatrixXd(pathLaplacian()));
            EXPECT_EQ(loaded.foldedBeta(), part.foldedBeta());
            EXPECT_EQ(loaded.kFoldedBeta(), part.kFoldedBeta());
        });

    // Damaged copies of a mid-path state. From the end: Fβ and K·Fβ (two
    // records of 16 + 8p bytes), the values, columns and rows of K's entries
    // (u64 count each), its order, lambda2.
    TiknetProbe mid(f.data.Xm, f.data.Dm, f.data.ym, pathLaplacian(), options);
    // Stopping after at most six steps leaves a state from the middle of the path.
    mid.max_steps_ = 6;
    mid.executeStep(0, false);
    mid.save(file);
    const std::string bytes = contentOf(file);
    const std::size_t nnz = static_cast<std::size_t>(pathLaplacian().nonZeros());
    // Each offset points at a list's u64 count, and its entries start 8 bytes later. With 19
    // entries the values take 152 bytes, so values_at is 160 + 152 + 8 = 320 bytes before the end.
    const std::size_t values_at = bytes.size() - 2 * (16 + 8 * 8) - 8 * nnz - 8;
    // Row and column indices are 4 bytes wide, so each of these two lists takes 4 * 19 + 8 = 84
    // bytes. A change to the saved layout after lambda2 means changing these offsets too.
    const std::size_t cols_at = values_at - 4 * nnz - 8;
    const std::size_t rows_at = cols_at - 4 * nnz - 8;
    const std::size_t order_at = rows_at - 8;
    const std::size_t lambda2_at = order_at - 8;
    // Overwrites bytes in a copy and keeps the length, so everything after the patch stays where
    // the loader expects it.
    auto patched = [&](std::size_t at, const void* value, std::size_t size) {
        std::string b = bytes;
        std::memcpy(b.data() + at, value, size);
        return b;
    };
    const std::uint64_t order9 = 9, fewer = nnz - 1;
    const std::int32_t row8 = 8;
    const double negative = -0.5, big = 5.0;
    const std::string invalid = "TIKNET::load: invalid saved state: ";
    struct Case {
        const char* what;
        std::string bytes;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"order not p", patched(order_at, &order9, 8), invalid + "the Tikhonov matrix's order is not p."},
        {"index >= p", patched(rows_at + 8, &row8, 4),
         invalid + "a Tikhonov matrix index is outside 0 ... p - 1."},
        {"indefinite K", patched(values_at + 8 + 8, &big, 8), ""},
        {"negative lambda2", patched(lambda2_at, &negative, 8),
         invalid + "lambda2 is negative or not finite."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(again, c.bytes);
        const std::string message = thrownMessage<std::runtime_error>(
            [&] { TIKNET_Solver::load(again, f.data.Xm, f.data.Dm); });
        // An empty message marks the case where only the beginning is fixed: changing one value
        // can break symmetry as well as definiteness, and both refusals start with "Tikhonov
        // matrix is not".
        if (c.message.empty()) {
            EXPECT_EQ(message.rfind(invalid + "TIKNET_Solver: Tikhonov matrix is not", 0), 0u) << message;
        } else {
            EXPECT_EQ(message, c.message);
        }
    }
    // Unequal triplet counts: the column list loses an entry.
    std::string shorter = bytes;
    // The count drops from 19 to 18 and one 4-byte index goes with it. The records after it still
    // line up, so loading gets as far as comparing the lengths.
    std::memcpy(shorter.data() + cols_at, &fewer, 8);
    shorter.erase(cols_at + 8, 4);
    writeFile(again, shorter);
    EXPECT_EQ(thrownMessage<std::runtime_error>([&] { TIKNET_Solver::load(again, f.data.Xm, f.data.Dm); }),
              invalid + "the Tikhonov matrix's triplet lists differ in length.");
    // A count the file cannot back is refused before it sizes a list.
    const std::uint64_t huge = std::uint64_t{1} << 40;
    // 2^40 row indices would need 4 TiB. The message must name the rows, which shows that reading
    // stopped at this list.
    writeFile(again, patched(rows_at, &huge, 8));
    const std::string unbacked =
        thrownMessage<std::runtime_error>([&] { TIKNET_Solver::load(again, f.data.Xm, f.data.Dm); });
    EXPECT_NE(unbacked.find("(reading the Tikhonov matrix rows)"), std::string::npos) << unbacked;

    Eigen::VectorXi groups = Eigen::VectorXi::Zero(8);
    TIENET_Solver group_net(f.data.Xm, f.data.Dm, f.data.ym, groups, options);
    group_net.executeStep(3, true);
    group_net.save(again);
    // Any exception will do here; the compared text is what the helper returns when none of the
    // requested type was thrown.
    EXPECT_NE(thrownMessage<std::exception>([&] { TIKNET_Solver::load(again, f.data.Xm, f.data.Dm); }),
              "(no matching exception)");
    // The unary plus turns each lambda into a plain function pointer. Without it the two closures
    // have different types and the braced list has no common element type.
    for (auto load : {+[](const std::string& p, Problem& d) { TIENET_Solver::load(p, d.Xm, d.Dm); },
                      +[](const std::string& p, Problem& d) { TLASSO_Solver::load(p, d.Xm, d.Dm); }}) {
        EXPECT_NE(thrownMessage<std::exception>([&] { load(file, f.data); }), "(no matching exception)");
    }
    // The refused loads by the other solvers must not have altered the state file.
    EXPECT_EQ(contentOf(file), bytes);
}

}  // namespace
}  // namespace zelk_test
