// The exact path followed knot by knot from a certified point to the knot
// at which the dummy count reaches a target, against the closed form of an
// orthogonal design: on the identity, column j enters at |y_j| and its
// coefficient is sign(y_j) (|y_j| - lambda) below it.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "cd/cd_probe.h"

namespace zelk_test {
namespace {

constexpr double kTau = 0.001;

// Real columns entering at 5, 3, a and c, dummies at b and 0.2.
Problem identityDesign(double a, double b, double c) {
    Eigen::VectorXd y = Eigen::VectorXd::Zero(10);
    y.head(6) << 5.0, 3.0, a, -c, b, -0.2;
    const Eigen::MatrixXd I = Eigen::MatrixXd::Identity(10, 6);
    return Problem(I.leftCols(4), I.rightCols(2), y);
}

struct WalkCase {
    const char* name;
    double c;           // the real knot next to the dummy's, b = 0.5 (1 - tau / 2)
    bool from_start;    // walk from the start point at lambda_max instead of just above a
    double floor;       // as a share of b
    bool found;
    double last_knot;   // as a share of c (1) or of b (0), where found
    double next_knot;
    std::vector<std::size_t> support;  // below the last knot
};

void PrintTo(const WalkCase& c, std::ostream* os) { *os << c.name; }

class CdPathWalk : public ::testing::TestWithParam<WalkCase> {};

TEST_P(CdPathWalk, FindsTheDummysKnotAndTheKnotsItsStepMerges) {
    const WalkCase w = GetParam();
    const double a = 0.5, b = a * (1.0 - 0.5 * kTau);
    Problem data = identityDesign(a, b, w.c);
    SolverOptions options = plainRunOptions();
    options.cd_lambda_rel_tol = kTau;
    CdProbe solver(data.Xm, data.Dm, data.ym, options);
    solver.ensureCdState();
    TCDLASSO_Solver::CertifiedPoint top;
    if (w.from_start) {
        top.at_lambda_max = true;
        top.lambda = solver.lambdaMax();
    } else {
        ASSERT_TRUE(solver.certifyPoint(a * (1.0 + 0.1 * kTau), top));
        ASSERT_EQ(top.support, (std::vector<std::size_t>{0, 1}));
    }
    const std::optional<CdProbe::EntryOnPath> entry = solver.entryOnPath(top, 1, w.floor * b);
    ASSERT_EQ(entry.has_value(), w.found);
    if (!entry) return;
    EXPECT_NEAR(entry->knot, b, 1e-14);
    EXPECT_NEAR(entry->last_knot, w.last_knot, 1e-14);
    EXPECT_NEAR(entry->next_knot, w.next_knot, 1e-14);
    EXPECT_EQ(entry->piece.support, w.support);
    EXPECT_EQ(entry->piece.num_dummies, 1u);
    EXPECT_LT(entry->piece.lambda, entry->last_knot);
    EXPECT_GT(entry->piece.lambda, entry->last_knot * (1.0 - 1e-9));
}

constexpr double kB = 0.5 * (1.0 - 0.5 * kTau);
constexpr double kMerged = kB * (1.0 - 0.5 * kTau);   // within tau below the dummy's knot
constexpr double kApart = kB * (1.0 - 1.5 * kTau);    // beyond it

INSTANTIATE_TEST_SUITE_P(
    IdentityDesigns, CdPathWalk,
    ::testing::Values(
        // A real knot within the resolution below the entry is merged into
        // its step: the piece is the one below it.
        WalkCase{"merged", kMerged, false, 0.0, true, kMerged, 0.2, {0, 1, 2, 3, 4}},
        // One further down ends the step's knots at the entry.
        WalkCase{"apart", kApart, false, 0.0, true, kB, kApart, {0, 1, 2, 4}},
        // From the start point the walk enters the largest column first.
        WalkCase{"from_start", kApart, true, 0.0, true, kB, kApart, {0, 1, 2, 4}},
        // The walk ends at the floor: a knot below it is neither the entry
        // nor merged into it.
        WalkCase{"floor_above_entry", kApart, false, 1.0 + kTau, false, 0.0, 0.0, {}},
        WalkCase{"floor_between", kMerged, false, kMerged / kB * (1.0 + 0.1 * kTau), true, kB, kMerged,
                 {0, 1, 2, 4}}),
    [](const auto& info) { return std::string(info.param.name); });

// A dummy that holds the largest product enters at lambda_max itself.
TEST(CdPathWalkStart, ADummyAtLambdaMaxEntersThere) {
    Eigen::VectorXd y = Eigen::VectorXd::Zero(10);
    y.head(4) << 2.0, 1.0, -3.0, 0.5;
    const Eigen::MatrixXd I = Eigen::MatrixXd::Identity(10, 4);
    Problem data(I.leftCols(2), I.rightCols(2), y);
    CdProbe solver(data.Xm, data.Dm, data.ym, plainRunOptions());
    solver.ensureCdState();
    TCDLASSO_Solver::CertifiedPoint start;
    start.at_lambda_max = true;
    start.lambda = solver.lambdaMax();
    const auto entry = solver.entryOnPath(start, 1, 0.0);
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->knot, 3.0);
    EXPECT_EQ(entry->last_knot, 3.0);
    EXPECT_NEAR(entry->next_knot, 2.0, 1e-14);
    EXPECT_EQ(entry->piece.support, (std::vector<std::size_t>{2}));
    EXPECT_EQ(entry->piece.signs, (std::vector<std::int32_t>{-1}));
}

}  // namespace
}  // namespace zelk_test
