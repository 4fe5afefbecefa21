// The quadratic penalty hooks against a dense Q built here: diagonal, single
// entries, the incrementally kept Q beta, products with a support, the strong
// convexity modulus; a zero strength; the shape and kind refusals.
#include <gtest/gtest.h>

#include <Eigen/Eigenvalues>
#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "cd/cd_probe.h"

namespace zelk_test {
namespace {

// Columns 0 to 5 are real and 6 to 9 are dummies, so Q is 10 by 10 in the hook tests. These sizes
// are also written out elsewhere: smallK fills column 5 directly, and the refusal test expects
// messages with the numbers 5, 6 and 7x6. A change here has to be carried into both.
constexpr Eigen::Index kP = 6, kD = 4;

// A sparse positive semi-definite K: a path-graph Laplacian over columns 0-3,
// nothing stored for column 4, a lone diagonal entry for column 5.
Eigen::MatrixXd smallK() {
    Eigen::MatrixXd K = Eigen::MatrixXd::Zero(kP, kP);
    // Each edge adds 1 to the diagonal at both of its ends, which gives 1, 2, 2, 1 over columns 0
    // to 3. Every row of that block sums to zero, so K is singular even before the empty column 4
    // is counted.
    for (Eigen::Index i = 0; i < 3; ++i) {
        K(i, i) += 1.0;
        K(i + 1, i + 1) += 1.0;
        K(i, i + 1) = K(i + 1, i) = -1.0;
    }
    K(5, 5) = 0.5;
    return K;
}

struct PenaltyCase {
    std::string name;
    bool ridge;  // else Tikhonov
    double lambda2, kappa;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name instead
// of its raw bytes.
void PrintTo(const PenaltyCase& c, std::ostream* os) { *os << c.name; }

class CdPenaltyHooks : public ::testing::TestWithParam<PenaltyCase> {
protected:
    // Sets the case's penalty on the solver and returns the dense Q.
    Eigen::MatrixXd configure(CdProbe& solver) const {
        const PenaltyCase& c = GetParam();
        if (c.ridge) {
            // The seed is fixed, so a case sees the same weights on every run. One draw of w feeds
            // both the solver and the dense reference, which is what makes exact comparison
            // possible.
            std::mt19937 engine(5);
            std::uniform_real_distribution<double> weight(0.2, 2.0);
            Eigen::VectorXd w(kP);
            for (Eigen::Index j = 0; j < kP; ++j) w[j] = weight(engine);
            solver.setRidge(w, c.lambda2, c.kappa);
            // At zero strength the reference is a plain zero matrix, whatever the weights and
            // kappa are.
            return c.lambda2 > 0.0 ? denseRidgeQ(w, kD, c.lambda2, c.kappa)
                                   : Eigen::MatrixXd::Zero(kP + kD, kP + kD);
        }
        solver.setTikhonov(smallK(), c.lambda2, c.kappa);
        return c.lambda2 > 0.0 ? denseTikhonovQ(smallK(), kD, c.lambda2, c.kappa)
                               : Eigen::MatrixXd::Zero(kP + kD, kP + kD);
    }
};

TEST_P(CdPenaltyHooks, AgreeWithTheDenseMatrix) {
    const PenaltyCase& c = GetParam();
    Problem data = Problem::random(30, kP, kD);
    CdProbe solver(data.Xm, data.Dm, data.ym, plainRunOptions());
    // The penalty goes in before ensureCdState, and penalty_diag_ is read only after it.
    const Eigen::MatrixXd Q = configure(solver);
    solver.ensureCdState();
    const Eigen::Index P = kP + kD;

    // Compared without a tolerance, here and for the single entries below: the solver and the
    // dense builder must round alike, so reordering the factors in either one can fail this test.
    EXPECT_EQ(solver.penalty_diag_, Eigen::VectorXd(Q.diagonal()));
    for (Eigen::Index i = 0; i < P; ++i) {
        for (Eigen::Index j = 0; j < P; ++j) {
            EXPECT_EQ(solver.penaltyPair(static_cast<std::size_t>(i), static_cast<std::size_t>(j)),
                      Q(i, j))
                << i << ", " << j;
        }
    }

    // Rank updates in random order keep Q beta, as does the product with the
    // support of beta in any order.
    std::mt19937 engine(11);
    // Thirty updates fall on ten columns, so some column is hit more than once and the kept
    // product has to accumulate.
    std::uniform_int_distribution<Eigen::Index> column(0, P - 1);
    std::normal_distribution<double> change;
    Eigen::VectorXd beta = Eigen::VectorXd::Zero(P);
    for (int update = 0; update < 30; ++update) {
        const Eigen::Index j = column(engine);
        const double delta = change(engine);
        beta[j] += delta;
        // The hook takes the change of the coefficient, not its new value.
        solver.penaltyRankUpdate(static_cast<std::size_t>(j), delta);
    }
    EXPECT_LT(maxAbs(solver.penalty_grad_ - Q * beta), 1e-12);
    for (Eigen::Index j = 0; j < P; ++j) {
        EXPECT_EQ(solver.penaltyGradient(static_cast<std::size_t>(j)), solver.penalty_grad_[j]);
    }
    const auto [support, values] = descendingSupport(beta);
    // The output starts with the wrong length and filled with sevens, so the product must resize
    // it and overwrite it rather than add to what is there.
    Eigen::VectorXd out = Eigen::VectorXd::Constant(3, 7.0);
    solver.penaltyMatVec(support, values, out);
    EXPECT_LT(maxAbs(out - Q * beta), 1e-12);

    // The same state rebuilt from the working set, and reset.
    solver.active_set_ = support;
    for (const std::size_t j : support) {
        solver.beta_cd_[static_cast<Eigen::Index>(j)] = beta[static_cast<Eigen::Index>(j)];
    }
    // Zeroing comes first, so the rebuild cannot pass merely because the sum left by the rank
    // updates is still in place.
    solver.zeroPenaltyState();
    EXPECT_EQ(maxAbs(solver.penalty_grad_), 0.0);
    solver.rebuildPenaltyState();
    EXPECT_LT(maxAbs(solver.penalty_grad_ - Q * beta), 1e-12);

    // mu bounds Q from below: the smallest diagonal entry for ridge weights,
    // no claim for a matrix.
    const double mu = solver.strongConvexityMu();
    const double smallest_eigenvalue =
        Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd>(Q).eigenvalues().minCoeff();
    // The slack covers a singular Q, whose computed smallest eigenvalue may come out slightly
    // below zero while mu is exactly 0.
    EXPECT_LE(mu, smallest_eigenvalue + 1e-12);
    EXPECT_EQ(mu, c.ridge && c.lambda2 > 0.0 ? Q.diagonal().minCoeff() : 0.0);
}

// The names become test name suffixes, so they must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Kinds, CdPenaltyHooks,
    ::testing::Values(PenaltyCase{"ridge_kappa0", true, 0.7, 0.0},
                      PenaltyCase{"ridge_kappa05", true, 0.7, 0.5},
                      PenaltyCase{"ridge_kappa1", true, 0.7, 1.0},
                      PenaltyCase{"ridge_lambda2_0", true, 0.0, 1.0},
                      PenaltyCase{"tikhonov", false, 0.4, 0.8},
                      PenaltyCase{"tikhonov_lambda2_0", false, 0.0, 0.8}),
    [](const auto& info) { return info.param.name; });

// A zero strength gives the plain lasso, bit for bit.
TEST(CdPenaltyZero, BothKindsRunAsThePlainLasso) {
    Problem data = Problem::random(40, 8, 8);
    const auto path = [&data](int kind) {
        CdProbe solver(data.Xm, data.Dm, data.ym, plainRunOptions());
        if (kind == 1) solver.setRidge(Eigen::VectorXd::Ones(8), 0.0, 1.0);
        if (kind == 2) solver.setTikhonov(Eigen::MatrixXd::Identity(8, 8), 0.0, 1.0);
        solver.setFullPathGrid(15, 0.05);
        solver.executeStep(0, false);
        return std::make_pair(solver.lambdaPath(), solver.getBetaPathSparse());
    };
    const auto lasso = path(0);
    for (const int kind : {1, 2}) {
        const auto penalised = path(kind);
        // Both comparisons are exact, so even a last-bit difference from the unpenalised run
        // fails.
        EXPECT_EQ(penalised.first, lasso.first) << kind;
        ASSERT_EQ(penalised.second.steps.size(), lasso.second.steps.size());
        for (std::size_t k = 0; k < lasso.second.steps.size(); ++k) {
            EXPECT_EQ(penalised.second.steps[k].values, lasso.second.steps[k].values) << kind;
        }
    }
}

// Columns dropped by preprocessing are excluded from the modulus: a constant
// column with the smallest weight does not lower it.
TEST(CdPenaltyMu, SkipsExcludedColumns) {
    Problem data = Problem::random(30, kP, kD);
    data.X.col(1).setConstant(2.0);
    CdProbe solver(data.Xm, data.Dm, data.ym, SolverOptions());
    // The rest of the test relies on column 1 really being dropped, so that is settled first.
    ASSERT_EQ(solver.droppedIndices(), std::vector<std::size_t>{1});
    Eigen::VectorXd w = Eigen::VectorXd::Constant(kP, 3.0);
    // Were column 1 counted, the modulus would be 0.5 * 0.1 = 0.05. Among the kept real columns
    // the smallest weight is 2.0, which gives the expected 1.0.
    w[1] = 0.1;
    w[4] = 2.0;
    solver.setRidge(w, 0.5, 5.0);
    solver.ensureCdState();
    EXPECT_EQ(solver.strongConvexityMu(), 0.5 * 2.0);
}

TEST(CdPenaltyErrors, ShapesAndGroupKindsAreRefused) {
    struct Case {
        const char* name;
        // A plain function pointer, so the lambdas in the table cannot capture anything.
        void (*configure)(CdProbe&);
        const char* message;
        bool logic;  // std::logic_error, else std::invalid_argument
    };
    // The common tail of the group refusals. A logic case stores only the method name, to which
    // the class prefix and this tail are added; the other cases store the whole message.
    const std::string group = ": GROUP/GROUP_CENTERING kinds require a specialized descendant "
                              "override.";
    const Case cases[] = {
        {"weights of length p - 1",
         [](CdProbe& s) { s.setRidge(Eigen::VectorXd::Ones(kP - 1), 0.5, 1.0); },
         "TCDLASSO::configurePenaltyDiag: diagonal weights size (5) does not match p (6)", false},
        {"K of (p + 1) x p",
         [](CdProbe& s) { s.setTikhonov(Eigen::MatrixXd::Identity(kP + 1, kP), 0.5, 1.0); },
         "TCDLASSO::configurePenaltyDiag: Tikhonov matrix is 7x6, expected 6x6", false},
        {"GROUP with lambda2 > 0",
         [](CdProbe& s) {
             // Kind and strength are written straight to the members. With a positive strength the
             // diagonal setup refuses the kind; the last case leaves the strength at 0, so the
             // refusal comes only at the first rank update.
             s.penalty_kind_ = CdPenaltyKind::GROUP;
             s.lambda2_ = 0.5;
         },
         "configurePenaltyDiag", true},
        {"GROUP_CENTERING with lambda2 > 0",
         [](CdProbe& s) {
             s.penalty_kind_ = CdPenaltyKind::GROUP_CENTERING;
             s.lambda2_ = 0.5;
         },
         "configurePenaltyDiag", true},
        {"GROUP with lambda2 = 0: the first coefficient change",
         [](CdProbe& s) { s.penalty_kind_ = CdPenaltyKind::GROUP; }, "penaltyRankUpdate", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Problem data = Problem::random(30, kP, kD);
        CdProbe solver(data.Xm, data.Dm, data.ym, plainRunOptions());
        // Called outside thrownMessage: the setters must accept the bad shapes quietly, and the
        // error is expected from executeStep.
        c.configure(solver);
        const auto step = [&solver] { solver.executeStep(0, false); };
        if (c.logic) {
            EXPECT_EQ(thrownMessage<std::logic_error>(step),
                      std::string("TCDLASSO::") + c.message + group);
        } else {
            EXPECT_EQ(thrownMessage<std::invalid_argument>(step), c.message);
        }
    }

    // The cases above with a positive strength stop in the diagonal setup, so the pair and product
    // hooks are called directly here, with no step or ensureCdState before them.
    Problem data = Problem::random(30, kP, kD);
    CdProbe solver(data.Xm, data.Dm, data.ym, plainRunOptions());
    solver.penalty_kind_ = CdPenaltyKind::GROUP_CENTERING;
    solver.lambda2_ = 0.5;
    Eigen::VectorXd out;
    EXPECT_EQ(thrownMessage<std::logic_error>([&] { solver.penaltyPair(0, 1); }),
              "TCDLASSO::penaltyPair" + group);
    EXPECT_EQ(thrownMessage<std::logic_error>(
                  [&] { solver.penaltyMatVec({0}, Eigen::VectorXd::Ones(1), out); }),
              "TCDLASSO::penaltyMatVec" + group);
}

}  // namespace
}  // namespace zelk_test
