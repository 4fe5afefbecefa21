// The coordinate-descent nets at their edges: the group layering and its
// refusals, the constructors' refusals (before anything is claimed), single
// penalty entries of small configurations, the options that play no part, and
// a zero strength that gives the lasso's path bit for bit.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "cd/cd_net_probe.h"
#include "solver_base/thrown_message.h"

namespace zelk_test {
namespace {

using zelk::tsolvers::ad::linear_model::cd_based::TCDLASSO_Solver;
using SparseK = Eigen::SparseMatrix<double>;

// Sets just the two penalty strengths on top of plainRunOptions. Any other switch, such as
// group_penalty or fold_dummies, keeps the value it has there unless the test sets it. A kappa of
// 1.0 leaves lambda2 unscaled on the dummies.
SolverOptions netOptions(double lambda2, double kappa = 1.0) {
    SolverOptions options = plainRunOptions();
    options.lambda2 = lambda2;
    options.kappa_dummy = kappa;
    return options;
}

// sparseView leaves out the exact zeros, and the returned matrix owns its entries, so K may be a
// temporary.
SparseK sparse(const Eigen::MatrixXd& K) { return K.sparseView(); }

// Six dummies over p = 3 predictors make two layers, and dummy k takes the group of predictor k
// mod 3, so groupOf repeats {0, 0, 1} three times. The group sizes count real columns only: {2,
// 1}, not {6, 3}.
TEST(CdNetGroups, LayeredOverEveryDummyLayerAndLogged) {
    Problem data = Problem::random(20, 3, 6);
    SolverOptions options = netOptions(1.0);
    options.verbose = true;
    // The capture has to be open before the solver is built, because the layering line looked for
    // below is printed during construction.
    ConsoleCapture console;
    GroupNetProbe solver(data.Xm, data.Dm, data.ym, groupVector({0, 0, 1}), options);
    EXPECT_EQ(solver.numGroups(), 2u);
    EXPECT_EQ(solver.groupSizes(), (std::vector<std::size_t>{2, 1}));
    EXPECT_EQ(solver.groupOf(), (std::vector<std::int32_t>{0, 0, 1, 0, 0, 1, 0, 0, 1}));
    EXPECT_NE(console.out().find(
                  "[TCDIENET] layered groups: M = 2 over p = 3 predictors, 2 dummy layer(s)."),
              std::string::npos)
        << console.out();
    // The group penalty couples columns, so it is not expressed as one ridge weight per column and
    // that vector stays empty.
    EXPECT_EQ(solver.penalty_kind_, CdPenaltyKind::GROUP);
    EXPECT_EQ(solver.ridge_weights_.size(), 0);

    // A later assignment replaces the first.
    solver.assignGroupsLayered(groupVector({1, 0, 0}));
    // Group 0 now holds columns 1 and 2 and group 1 holds column 0, so the sizes happen to equal
    // the earlier ones. They would show counts added up over both calls ({4, 2}), while the
    // changed map below shows that the ids were really replaced.
    EXPECT_EQ(solver.groupSizes(), (std::vector<std::size_t>{2, 1}));
    EXPECT_EQ(solver.groupOf(), (std::vector<std::int32_t>{1, 0, 0, 1, 0, 0, 1, 0, 0}));
}

// Every refusal comes before X and D are claimed or scaled: they are
// unchanged, and a solver that normalises them can be built right after.
TEST(CdNetConstruction, RefusalsComeBeforeAnythingIsClaimed) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // One refused construction: build runs on a random problem with p predictors and d dummies and
    // must throw std::invalid_argument with exactly this message.
    struct Case {
        const char* name;
        Eigen::Index p, d;
        std::function<void(Problem&, const SolverOptions&)> build;
        std::string message;
    };
    // Each of these three factories returns a builder that captures by value, since the factory's
    // arguments are gone by the time the table is run. The builder edits its own copy of the
    // options, so the bad strengths do not reach the lasso built afterwards. The solver is an
    // unnamed temporary: only its construction is under test.
    const auto enet = [](double lambda2, double kappa) {
        return [=](Problem& data, SolverOptions options) {
            options.lambda2 = lambda2;
            options.kappa_dummy = kappa;
            TCDENET_Solver(data.Xm, data.Dm, data.ym, options);
        };
    };
    const auto group = [](std::vector<int> ids, double lambda2) {
        return [=](Problem& data, SolverOptions options) {
            options.lambda2 = lambda2;
            TCDIENET_Solver(data.Xm, data.Dm, data.ym, groupVector(ids), options);
        };
    };
    const auto tikhonov = [](Eigen::MatrixXd K, bool folded, double lambda2, double kappa) {
        return [=](Problem& data, SolverOptions options) {
            options.lambda2 = lambda2;
            options.kappa_dummy = kappa;
            options.fold_dummies = folded;
            TCDTIKNET_Solver(data.Xm, data.Dm, data.ym, sparse(K), options);
        };
    };
    // Each matrix breaks one property. skew has 0.5 at (0, 1) but 0 at (1, 0), so it is not
    // symmetric, though its eigenvalues are all 1. indefinite is symmetric but has the eigenvalue
    // -1.
    Eigen::MatrixXd skew = Eigen::MatrixXd::Identity(4, 4);
    skew(0, 1) = 0.5;
    Eigen::MatrixXd indefinite = Eigen::MatrixXd::Identity(4, 4);
    indefinite(2, 2) = -1.0;
    const std::string layered = "TCDIENET: ";
    // The messages are compared whole, so both wording and number format are pinned. Refusals from
    // the group layering start with "TCDIENET: ", those for the strengths with the solver's class
    // name. The last row breaks two rules at once, a 3 x 3 K for p = 4 and 6 dummies over 4
    // predictors, and so fixes the order: the shape of K is checked before the layering.
    const std::vector<Case> cases = {
        {"enet lambda2 -1", 4, 4, enet(-1.0, 1.0),
         "TCDENET_Solver: lambda2 must be a finite number of at least 0. Got: -1."},
        {"enet lambda2 NaN", 4, 4, enet(nan, 1.0),
         "TCDENET_Solver: lambda2 must be a finite number of at least 0. Got: NaN."},
        {"enet kappa -0.5", 4, 4, enet(1.0, -0.5),
         "TCDENET_Solver: kappa_dummy must be a finite number of at least 0. Got: -0.5."},
        {"enet kappa Inf", 4, 4, enet(1.0, inf),
         "TCDENET_Solver: kappa_dummy must be a finite number of at least 0. Got: Inf."},
        {"group lambda2 Inf", 3, 3, group({0, 1, 1}, inf),
         "TCDIENET_Solver: lambda2 must be a finite number of at least 0. Got: Inf."},
        {"group id missing", 3, 3, group({0, 2, 2}, 1.0), layered + "group ids are non-contiguous (id 1 is missing)."},
        {"group negative id", 3, 3, group({0, -1, 1}, 1.0),
         layered + "groups must be 0-based non-negative ids."},
        {"group length", 3, 3, group({0, 0}, 1.0), layered + "groups length must equal p = 3. Got: 2."},
        {"group dummies not layered", 3, 4, group({0, 0, 1}, 1.0),
         "TCDIENET: D must have a multiple of ncol(X) columns (one group-aligned dummy layer per p "
         "columns). Got: ncol(D) = 4, ncol(X) = 3."},
        {"tikhonov lambda2 -2", 4, 4, tikhonov(Eigen::MatrixXd::Identity(4, 4), false, -2.0, 1.0),
         "TCDTIKNET_Solver: lambda2 must be a finite number of at least 0. Got: -2."},
        {"tikhonov kappa NaN", 4, 4, tikhonov(Eigen::MatrixXd::Identity(4, 4), false, 1.0, nan),
         "TCDTIKNET_Solver: kappa_dummy must be a finite number of at least 0. Got: NaN."},
        {"tikhonov 4 x 3", 4, 4, tikhonov(Eigen::MatrixXd::Identity(4, 3), false, 1.0, 1.0),
         "TCDTIKNET_Solver: K must be p x p, with p = 4 the columns of X. Got: 4 x 3."},
        {"folded L = 6", 4, 6, tikhonov(Eigen::MatrixXd::Identity(4, 4), true, 1.0, 1.0),
         "TCDTIKNET_Solver: D must have a multiple of ncol(X) columns (fold_dummies folds each dummy k onto "
         "predictor k mod p). Got: ncol(D) = 6, ncol(X) = 4."},
        {"shape before layering", 4, 6, tikhonov(Eigen::MatrixXd::Identity(3, 3), true, 1.0, 1.0),
         "TCDTIKNET_Solver: K must be p x p, with p = 4 the columns of X. Got: 3 x 3."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh problem for each case, because the lasso at the end of the loop body may rescale
        // the data it is given.
        Problem data = Problem::random(20, c.p, c.d);
        const Eigen::MatrixXd X = data.X, D = data.D;
        SolverOptions options;  // normalises and centres: would claim X and D
        EXPECT_EQ(thrownMessage<std::invalid_argument>([&] { c.build(data, options); }), c.message);
        EXPECT_EQ(data.X, X);
        EXPECT_EQ(data.D, D);
        // This has to follow the two comparisons, since a solver built with these options may
        // itself change X and D.
        EXPECT_NO_THROW(TCDLASSO_Solver(data.Xm, data.Dm, data.ym, options));
    }

    // validateTikhonovK's refusals, by their owner.
    for (const Eigen::MatrixXd& K : {skew, indefinite}) {
        Problem data = Problem::random(20, 4, 4);
        const std::string message = thrownMessage<std::invalid_argument>(
            [&] { tikhonov(K, false, 1.0, 1.0)(data, SolverOptions()); });
        // rfind with position 0 tests that the message starts with the class name; the rest of the
        // text is not pinned here.
        EXPECT_EQ(message.rfind("TCDTIKNET_Solver", 0), 0u) << message;
    }
    // Zero strengths and layered folding are accepted.
    Problem data = Problem::random(20, 4, 8);
    // Zero is the lowest strength allowed, and d = 8 over p = 4 gives two whole layers, which
    // folding requires.
    EXPECT_NO_THROW(enet(0.0, 0.0)(data, plainRunOptions()));
    EXPECT_NO_THROW(
        tikhonov(Eigen::MatrixXd::Identity(4, 4), true, 0.0, 0.0)(data, plainRunOptions()));
}

TEST(CdNetGroups, SingletonAndGroupMeanEntries) {
    // CENTERING: a group of one real column is not penalised at all, on its
    // own column nor on its copies.
    {
        Problem data = Problem::random(20, 4, 8);
        SolverOptions options = netOptions(1.5);
        // 1 selects the centering penalty and 0 the group mean.
        options.group_penalty = 1;
        NetProbe<TCDIENET_Solver> solver(data.Xm, data.Dm, data.ym, groupVector({0, 0, 0, 1}),
                                         options);
        solver.ensureCdState();
        // Column 3 is the only member of group 1, and 7 and 11 are its copies in the two layers.
        // The diagonal is lambda2 * (1 - 1 / size), which is exactly 0 for size 1.
        for (const std::size_t j : {3, 7, 11})
            EXPECT_EQ(solver.penalty_diag_[static_cast<Eigen::Index>(j)], 0.0) << j;
        // The size is 3, the real columns of the group, without their copies: 1.5 * (1 - 1/3) = 1.
        // Counting all nine columns would give 1.5 * (1 - 1/9), about 1.33.
        EXPECT_DOUBLE_EQ(solver.penalty_diag_[0], 1.5 * (1.0 - 1.0 / 3.0));
    }
    // MEAN with lambda2 = 2 and a group of four: 2 / 4 on the diagonal of
    // every member and between a real column and its copy.
    Problem data = Problem::random(20, 5, 5);
    // group_penalty is not set here, so the expected values rely on the mean penalty being the
    // default.
    NetProbe<TCDIENET_Solver> solver(data.Xm, data.Dm, data.ym, groupVector({0, 0, 0, 0, 1}),
                                     netOptions(2.0));
    solver.ensureCdState();
    for (const std::size_t j : {0, 1, 2, 3, 5, 6, 7, 8}) {
        EXPECT_EQ(solver.penalty_diag_[static_cast<Eigen::Index>(j)], 0.5) << j;
    }
    // With p = 5, column 6 is the copy of 1, column 7 the copy of 2 from the same group, and
    // column 9 the copy of 4 from the other group, which is not coupled to column 1.
    EXPECT_EQ(solver.penaltyPair(1, 6), 0.5);
    EXPECT_EQ(solver.penaltyPair(1, 7), 0.5);
    EXPECT_EQ(solver.penaltyPair(1, 9), 0.0);
    // A singleton keeps the full strength under the mean penalty, 2 / 1 = 2, where centering would
    // give it 0.
    EXPECT_EQ(solver.penalty_diag_[4], 2.0);
}

TEST(CdNetTikhonov, FoldedAndIndependentEntries) {
    // Folded, K = I, lambda2 = 1, one layer: beta = (1, 0, 1, 0) folds to
    // T = (2, 0).
    {
        Problem data = Problem::random(20, 2, 2);
        SolverOptions options = netOptions(1.0);
        options.fold_dummies = true;
        NetProbe<TCDTIKNET_Solver> solver(data.Xm, data.Dm, data.ym,
                                          sparse(Eigen::MatrixXd::Identity(2, 2)), options);
        solver.ensureCdState();
        // Writing the coefficients directly bypasses penaltyRankUpdate, so the folded state is
        // stale until the next ensureCdState. The comma initialiser needs beta_cd_ to hold its p +
        // d = 4 entries already.
        solver.beta_cd_ << 1.0, 0.0, 1.0, 0.0;
        solver.ensureCdState();  // recomputes the folded gradient from the coefficients
        // The gradient of column j is lambda2 * (K T) at j mod 2, so a real column and its dummy
        // share one value: 2 for columns 0 and 2, 0 for columns 1 and 3.
        EXPECT_EQ(solver.penaltyGradient(0), 2.0);
        EXPECT_EQ(solver.penaltyGradient(2), 2.0);
        EXPECT_EQ(solver.penaltyGradient(1), 0.0);
        EXPECT_EQ(solver.penaltyGradient(3), 0.0);
        EXPECT_EQ(solver.penaltyPair(0, 2), 1.0);
        EXPECT_EQ(solver.penaltyPair(0, 3), 0.0);
    }
    // Independent, kappa = 0.5, lambda2 = 2: every dummy has 1 on the
    // diagonal and nothing beside it.
    Problem data = Problem::random(20, 3, 6);
    // The off-diagonal 0.5 is there so that a dummy wrongly coupled through K would show up as a
    // nonzero pair.
    Eigen::MatrixXd K = Eigen::MatrixXd::Constant(3, 3, 0.5);
    K.diagonal().setConstant(2.0);
    NetProbe<TCDTIKNET_Solver> solver(data.Xm, data.Dm, data.ym, sparse(K), netOptions(2.0, 0.5));
    solver.ensureCdState();
    for (std::size_t j = 3; j < 9; ++j) {
        // The dummy diagonal is lambda2 * kappa = 2 * 0.5 = 1 and does not involve K, whose
        // diagonal is 2.
        EXPECT_EQ(solver.penalty_diag_[static_cast<Eigen::Index>(j)], 1.0) << j;
        for (std::size_t i = 0; i < 9; ++i) {
            if (i == j) continue;
            EXPECT_EQ(solver.penaltyPair(i, j), 0.0) << i << ", " << j;
        }
    }
    // Real columns do see K: lambda2 * K(0, 1) = 2 * 0.5 = 1.
    EXPECT_EQ(solver.penaltyPair(0, 1), 1.0);
}

// The nets built with one option changed that plays no part, or with a zero
// strength, against a reference run: the full grid and the legacy driver.
TEST(CdNetPaths, OptionsWithoutAPartChangeNothing) {
    constexpr Eigen::Index p = 6, d = 12;
    const std::vector<int> groups = {0, 0, 1, 2, 2, 2};
    const Eigen::MatrixXd K = Eigen::MatrixXd::Identity(p, p) * 1.3;
    using Build = std::function<std::unique_ptr<TCDLASSO_Solver>(Problem&, SolverOptions)>;
    const Build lasso = [](Problem& data, SolverOptions o) {
        return std::make_unique<TCDLASSO_Solver>(data.Xm, data.Dm, data.ym, o);
    };
    const Build enet = [](Problem& data, SolverOptions o) {
        return std::make_unique<TCDENET_Solver>(data.Xm, data.Dm, data.ym, o);
    };
    // Overwrites the kappa that netOptions has set, so the value in the table is the one the
    // solver gets. groups is held by reference and must outlive the cases; penalty and kappa are
    // copied because they end with this call.
    const auto group = [&groups](int penalty, double kappa) -> Build {
        return [&groups, penalty, kappa](Problem& data, SolverOptions o) {
            o.group_penalty = penalty;
            o.kappa_dummy = kappa;
            return std::make_unique<TCDIENET_Solver>(data.Xm, data.Dm, data.ym, groupVector(groups),
                                                     o);
        };
    };
    const auto tikhonov = [&K](bool folded, Eigen::Index rows) -> Build {
        return [&K, folded, rows](Problem& data, SolverOptions o) {
            o.fold_dummies = folded;
            const Eigen::MatrixXd block = K.topLeftCorner(rows, rows);
            return std::make_unique<TCDTIKNET_Solver>(data.Xm, data.Dm, data.ym, sparse(block), o);
        };
    };
    struct Case {
        const char* name;
        Eigen::Index d;
        double lambda2;
        Build reference, subject;
    };
    const std::vector<Case> cases = {
        // With lambda2 = 0 every net is the lasso.
        {"enet lambda2 0", d, 0.0, lasso, enet},
        {"mean lambda2 0", d, 0.0, lasso, group(0, 1.0)},
        {"centering lambda2 0", d, 0.0, lasso, group(1, 1.0)},
        {"independent lambda2 0", d, 0.0, lasso, tikhonov(false, p)},
        {"folded lambda2 0", d, 0.0, lasso, tikhonov(true, p)},
        // kappa_dummy does not reach the group nets.
        {"mean kappa", d, 0.8, group(0, 1.0), group(0, 0.2)},
        {"centering kappa", d, 0.8, group(1, 1.0), group(1, 7.0)},
        // Without dummies, folding couples nothing.
        {"folded without dummies", 0, 0.8, tikhonov(false, p), tikhonov(true, p)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool early : {false, true}) {
            SCOPED_TRACE(early ? "legacy to 3 dummies" : "full grid");
            // Without dummies a run meant to stop at the third one has nothing to count, so only
            // the full grid is compared.
            if (early && c.d == 0) continue;
            SolverOptions options = netOptions(c.lambda2);
            // Turns the certified localisation off, so that the early-stopping run goes through
            // the legacy driver.
            options.cd_certified_localization = false;
            // The same arguments give both solvers equal data in separate storage, so whatever one
            // solver does to its X and D cannot reach the other.
            Problem a = Problem::random(40, p, c.d, 9);
            Problem b = Problem::random(40, p, c.d, 9);
            auto reference = c.reference(a, options);
            auto subject = c.subject(b, options);
            for (TCDLASSO_Solver* solver : {reference.get(), subject.get()}) {
                solver->setFullPathGrid(25, 0.01);
                solver->executeStep(3, early);
            }
            // Two empty paths would compare as equal, so an empty reference ends the test here.
            ASSERT_FALSE(reference->lambdaPath().empty());
            expectSameCdPath(*subject, *reference);
        }
    }
}

}  // namespace
}  // namespace zelk_test
