// The Tikhonov selector's set-up: its penalty matrices against dense
// references, the refusals of the constructor in their order (each leaving X
// as it was), which checks depend on the lambda_2 method, and what reaches the
// experiments.
#include "selector/console_capture.h"
#include "selectors/variants/seed_mixing.h"
#include "solver_base/thrown_message.h"
#include "solvers/base/buffer_registry.h"
#include "utils/disk_space.h"
#include "tikhonov_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace registry = zelk::tsolvers::ad::solver_utils::buffer_registry;
using tik_test::SparseMatrix;
using tik_test::ZelkTikhonovControlParameter;
using tik_test::ZelkTikhonovSelector;
using tik_test::tik::PenaltyStructure;
using tik_test::tik::PilotStatistic;
using tik_test::tik::TikLambda2Method;
using zelk::zelk_selector_methods::ad::zelk_core::LLoopStrategy;
using zelk::zelk_selector_methods::ad::zelk_core::SolverTypeForZelk;
using zelk_test::thrownMessage;

namespace {

// The centring matrix of each group, entry by entry.
Eigen::MatrixXd denseGroupCentering(const std::vector<std::int64_t>& groups) {
    // Each pair within a group gets -1/size, with 1 added on the diagonal. A group of two gives
    // 0.5 and -0.5; a singleton gives 1 - 1/1 = 0, an empty block.
    const auto p = static_cast<Eigen::Index>(groups.size());
    Eigen::MatrixXd K = Eigen::MatrixXd::Zero(p, p);
    for (Eigen::Index a = 0; a < p; ++a) {
        double size = 0;
        // Recounts the group for each row, which is slow but keeps this reference free of the
        // bookkeeping that the sparse builder needs.
        for (std::int64_t g : groups) size += g == groups[a] ? 1 : 0;
        for (Eigen::Index b = 0; b < p; ++b)
            if (groups[a] == groups[b]) K(a, b) = (a == b ? 1.0 : 0.0) - 1.0 / size;
    }
    return K;
}

// Row r takes the difference of coefficients r + 1 and r, so p columns give p - 1 rows. Its Gram
// matrix is tridiagonal and easy to write down by hand.
SparseMatrix firstDifference(Eigen::Index p) {
    Eigen::MatrixXd G = Eigen::MatrixXd::Zero(p - 1, p);
    for (Eigen::Index r = 0; r + 1 < p; ++r) {
        G(r, r) = -1.0;
        G(r, r + 1) = 1.0;
    }
    return G.sparseView();
}

// Measured against a reference of 0.0, just the exact zeros are dropped: tiny values stay, and so
// does NaN, which the refusal of a non-finite K relies on.
SparseMatrix fromDense(const Eigen::MatrixXd& dense) { return dense.sparseView(0.0, 1e-300); }

}  // namespace

// The tables cover interleaved ids, one single group, all singletons and unsorted ids. Values are
// compared with the dense reference and storage with the sizes of the groups.
TEST(TikhonovSetup, GroupCenteringMatrixIsTheBlockDiagonalCentringMatrix) {
    const std::vector<std::vector<std::int64_t>> tables = {
        {0, 0, 1}, {0, 1, 0, 1, 2}, {0, 0, 0, 0}, {0, 1, 2}, {2, 0, 1, 0, 2, 2}, {0}};
    for (const std::vector<std::int64_t>& groups : tables) {
        const SparseMatrix K = ZelkTikhonovSelector::buildGroupCenteringK(groups);
        const Eigen::MatrixXd dense = denseGroupCentering(groups);
        EXPECT_TRUE(K.isCompressed());
        // The difference must be exactly zero, not merely small, so the builder has to round 1 -
        // 1/size and -1/size just as the reference does.
        EXPECT_EQ((Eigen::MatrixXd(K) - dense).cwiseAbs().maxCoeff(), 0.0);
        // Only groups of two or more store entries: s^2 each.
        Eigen::Index stored = 0;
        // No table uses an id above 2, so three rounds cover them all; a new table with larger ids
        // needs a higher bound here.
        for (std::int64_t g = 0; g < 3; ++g) {
            Eigen::Index s = 0;
            for (std::int64_t id : groups) s += id == g ? 1 : 0;
            // For {2, 0, 1, 0, 2, 2} the sizes are 2, 1 and 3, which gives 4 + 0 + 9 = 13 stored
            // entries. A singleton's block is zero and must not be stored.
            if (s >= 2) stored += s * s;
        }
        EXPECT_EQ(K.nonZeros(), stored);
    }
    const SparseMatrix K = ZelkTikhonovSelector::buildGroupCenteringK({0, 0, 1});
    EXPECT_EQ(K.nonZeros(), 4);
    EXPECT_EQ(K.coeff(0, 0), 0.5);
    EXPECT_EQ(K.coeff(0, 1), -0.5);
    EXPECT_EQ(K.coeff(1, 0), -0.5);
    EXPECT_EQ(K.coeff(1, 1), 0.5);
}

// gammaToK forms the product of Gamma's transpose with Gamma. The stored count is checked beside
// the values, because an explicitly stored zero would pass a comparison of values.
TEST(TikhonovSetup, GammaToKIsTheGramMatrixWithoutExactZeros) {
    const SparseMatrix small = ZelkTikhonovSelector::gammaToK(firstDifference(3));
    Eigen::MatrixXd expected(3, 3);
    expected << 1, -1, 0, -1, 2, -1, 0, -1, 1;
    EXPECT_EQ(Eigen::MatrixXd(small), expected);
    // Three entries on the diagonal and four beside it; the two corner zeros are not stored.
    EXPECT_EQ(small.nonZeros(), 7);

    const SparseMatrix chain = ZelkTikhonovSelector::gammaToK(firstDifference(10));
    for (Eigen::Index a = 0; a < 10; ++a)
        for (Eigen::Index b = 0; b < 10; ++b) {
            // An end coefficient takes part in one difference and an inner one in two, hence 1 and
            // 2 on the diagonal; each difference links two neighbours with -1.
            const double want = a == b ? (a == 0 || a == 9 ? 1.0 : 2.0) : (std::abs(a - b) == 1 ? -1.0 : 0.0);
            EXPECT_EQ(chain.coeff(a, b), want);
        }
    // 10 diagonal entries plus 2 x 9 neighbours.
    EXPECT_EQ(chain.nonZeros(), 28);

    // Random sparse Gamma: the dense product, and nothing stored where it is 0.
    std::mt19937 engine(5);
    std::normal_distribution<double> normal;
    // Keeping about one entry in five leaves column pairs with no row in common, and so zeros in
    // the product.
    std::bernoulli_distribution keep(0.2);
    Eigen::MatrixXd G = Eigen::MatrixXd::Zero(7, 12);
    for (Eigen::Index r = 0; r < 7; ++r)
        for (Eigen::Index c = 0; c < 12; ++c)
            if (keep(engine)) G(r, c) = normal(engine);
    const SparseMatrix K = ZelkTikhonovSelector::gammaToK(fromDense(G));
    const Eigen::MatrixXd reference = G.transpose() * G;
    // The sparse and the dense product may add their terms in a different order, so they agree up
    // to rounding and not bit for bit.
    EXPECT_LT((Eigen::MatrixXd(K) - reference).cwiseAbs().maxCoeff(), 1e-14);
    EXPECT_EQ(K.nonZeros(), (reference.array() != 0.0).count());

    // Products that cancel exactly leave no entry behind.
    Eigen::MatrixXd cancel(2, 2);
    // The columns (1, 1) and (1, -1) are orthogonal: 1 x 1 + 1 x (-1) = 0 off the diagonal, and 2
    // on it. A sparse product would by itself keep those zeros as entries, since it stores by
    // pattern.
    cancel << 1, 1, 1, -1;
    const SparseMatrix diagonal = ZelkTikhonovSelector::gammaToK(fromDense(cancel));
    EXPECT_EQ(diagonal.nonZeros(), 2);
    EXPECT_EQ(Eigen::MatrixXd(diagonal), (Eigen::MatrixXd(2, 2) << 2, 0, 0, 2).finished());
}

// Each case changes one valid record and expects one message. Several cases plant two faults, and
// the message then shows which check runs first. After each refusal X must hold its original
// values and be unclaimed, so the caller can use it again.
TEST(TikhonovSetup, RefusalsComeInOrderBeforeXIsScaled) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    using Change = std::function<void(ZelkTikhonovControlParameter&)>;
    struct Case {
        const char* name;
        Change change;
        std::string message;
    };
    const std::string who = "ZelkTikhonovSelector: ";
    // Wraps a change so that the pilot is actually requested; without a negative lambda_2 and a
    // PILOT method its fields would not be read. The case's own change runs last and can override
    // these two settings.
    auto pilot = [](Change more) {
        return [more](ZelkTikhonovControlParameter& c) {
            c.lambda_2 = -1.0;
            c.lambda2_method = TikLambda2Method::PILOT_KNEE;
            more(c);
        };
    };
    Eigen::MatrixXd asymmetric = Eigen::MatrixXd::Identity(6, 6);
    // Only (0, 3) is set and its mirror stays 0. The expected message names the mirrored position
    // (3, 0).
    asymmetric(0, 3) = 0.25;
    Eigen::MatrixXd indefinite = Eigen::MatrixXd::Identity(6, 6);
    // Still symmetric, so it passes the symmetry check and is stopped by the test for positive
    // semi-definiteness.
    indefinite(2, 2) = -1.0;
    Eigen::MatrixXd with_nan = Eigen::MatrixXd::Identity(6, 6);
    // The mirror entry (1, 4) is 0, so this matrix is asymmetric as well; the message about the
    // non-finite entry shows that this check comes before the one for symmetry.
    with_nan(4, 1) = nan;
    // Among the double faults, a NaN lambda_2 is reported before an empty K, a bad pilot_grid
    // before pilot_K = 0, pilot_K = 1 before pilot_T = 0, and pilot_T = 0 before the core's K = 1.
    // Moving a check in the constructor can therefore break a case although each check still
    // works.
    const Case cases[] = {
        {"NaN lambda_2 before an empty K",
         [&](auto& c) { c.lambda_2 = nan; c.tikhonov_K = SparseMatrix(); },
         who + "lambda_2 must be finite (a negative value asks for the automatic choice). Got: NaN."},
        {"infinite lambda_2", [&](auto& c) { c.lambda_2 = inf; },
         who + "lambda_2 must be finite (a negative value asks for the automatic choice). Got: Inf."},
        {"group centring without groups", [](auto& c) { c.penalty_structure = PenaltyStructure::GROUP_CENTERING; },
         who + "penalty_structure = GROUP_CENTERING requires prior_groups (they define K_GC and the O(1) solver "
               "hooks)."},
        {"group centring with short groups",
         [](auto& c) { c.penalty_structure = PenaltyStructure::GROUP_CENTERING; c.prior_groups = {0, 1}; },
         who + "prior_groups length must equal p = 6. Got: 2."},
        {"group centring with a missing id",
         [](auto& c) { c.penalty_structure = PenaltyStructure::GROUP_CENTERING; c.prior_groups = {0, 0, 2, 2, 2, 2}; },
         who + "prior_groups IDs are non-contiguous. Cluster ID 1 is missing."},
        {"empty K", [](auto& c) { c.tikhonov_K = SparseMatrix(6, 6); },
         who + "tikhonov_K stores no entry (it was not given, or it is a numeric matrix of zeros, whose zeros "
                "are dropped); supply a p x p PSD penalty matrix (e.g. via zelk_tikhonov_gamma_to_k())."},
        {"K of the wrong size", [](auto& c) { c.tikhonov_K = tik_test::identityK(5); },
         who + "tikhonov_K must be p x p, with p = 6 the columns of X. Got: 5 x 5."},
        {"K with NaN before the solver check", [&](auto& c) {
             c.tikhonov_K = fromDense(with_nan);
             // KAVRA has no K mode and would be refused too; the expected message names the
             // matrix, so K is validated before the solver type.
             c.zelk_ctrl.solver_type = SolverTypeForZelk::KAVRA;
         },
         who + "Tikhonov matrix has a non-finite entry at (4, 1)."},
        {"asymmetric K", [&](auto& c) { c.tikhonov_K = fromDense(asymmetric); },
         who + "Tikhonov matrix is not symmetric within tolerance at (3, 0)."},
        {"indefinite K", [&](auto& c) { c.tikhonov_K = fromDense(indefinite); },
         who + "Tikhonov matrix is not positive semi-definite within tolerance (LDLT pivot below the -tol bound)."},
        {"solver without a K mode", [](auto& c) { c.zelk_ctrl.solver_type = SolverTypeForZelk::TCDIENET; },
         who + "solver_type must be TCDTIKNET or TIKNET (the only solvers with a general Tikhonov-K mode)."},
        {"TIKNET with an independent ridge", [](auto& c) {
             // TIKNET passes the check of the solver type, so the refusal can come only from its
             // combination with the unfolded ridge.
             c.zelk_ctrl.solver_type = SolverTypeForZelk::TIKNET;
             c.fold_dummy_coupling = false;
         },
         who + "fold_dummy_coupling = false (INDEPENDENT_RIDGE) exists only on the TCDTIKNET path; TIKNET "
               "implements FOLDED coupling exclusively."},
        {"cluster dummies under a permutation strategy", [](auto& c) {
             c.cluster_dummies = true;
             c.zelk_ctrl.lloop_strategy = LLoopStrategy::PERMUTATION_SEEDED;
         },
         who + "lloop_strategy must not be \"PERMUTATION\" or \"PERMUTATION_SEEDED\": row permutations of one base "
               "cannot carry cluster-MVN dummies; choose STANDARD, HCONCAT, SKIPL or SEEDED, or set cluster_dummies "
               "= FALSE. Got: \"PERMUTATION_SEEDED\"."},
        {"cluster dummies with bad groups", [](auto& c) { c.cluster_dummies = true; c.prior_groups = {0, -1, 0, 0, 0, 0}; },
         who + "prior_groups must be 0-based non-negative integers."},
        {"corr_max above 1", [](auto& c) { c.cluster_dummies = true; c.corr_max = 1.5; },
         who + "corr_max must be a number in [0, 1]. Got: 1.5."},
        {"pilot grid", pilot([](auto& c) { c.pilot_grid = {1.0, -3.0}; c.pilot_K = 0; }),
         who + "pilot_grid entry 2 must be a finite number of at least 0. Got: -3."},
        {"pilot_K", pilot([](auto& c) { c.pilot_K = 1; c.pilot_T = 0; }),
         who + "pilot_K must be a whole number of at least 2. Got: 1."},
        {"pilot_L_multiplier 0", pilot([](auto& c) { c.pilot_L_multiplier = 0; }),
         who + "pilot_L_multiplier must be a whole number from 1 to 10. Got: 0."},
        {"pilot_L_multiplier above the limit", pilot([](auto& c) { c.pilot_L_multiplier = 11; }),
         who + "pilot_L_multiplier must be a whole number from 1 to 10. Got: 11."},
        {"pilot_T", pilot([](auto& c) { c.pilot_T = 0; }),
         who + "pilot_T must be a whole number of at least 1. Got: 0."},
        {"the record before the core record", pilot([](auto& c) { c.pilot_T = 0; c.zelk_ctrl.K = 1; }),
         who + "pilot_T must be a whole number of at least 1. Got: 0."},
        {"knee tolerance NaN", pilot([&](auto& c) { c.pilot_knee_tolerance = nan; }),
         who + "pilot_knee_tolerance must be a finite number of at least 0. Got: NaN."},
        {"group majority without groups", pilot([](auto& c) { c.pilot_statistic = PilotStatistic::GROUP_MAJORITY; }),
         who + "PilotStatistic::GROUP_MAJORITY reads the pilot count per group and needs prior_groups (one id per "
               "predictor)."},
        {"group fraction", pilot([](auto& c) {
             c.pilot_statistic = PilotStatistic::GROUP_MAJORITY;
             // Valid groups are needed here: without them the GROUP_MAJORITY check of the previous
             // case would fire before the fraction is looked at.
             c.prior_groups = {0, 0, 0, 1, 1, 1};
             c.pilot_group_fraction = 0.0;
         }),
         who + "pilot_group_fraction must be a number in (0, 1]. Got: 0."},
        {"shared pilot dummies under a permutation strategy", pilot([](auto& c) {
             c.pilot_shared_dummies = true;
             c.zelk_ctrl.lloop_strategy = LLoopStrategy::PERMUTATION;
         }),
         who + "pilot_shared_dummies has no first block to share under the PERMUTATION family; use the "
               "independent pilot dummies (default)."},
        {"dfmax ratio", [&](auto& c) { c.cv_dfmax_ratio = -inf; },
         who + "cv_dfmax_ratio must be finite (<= 0 disables the support cap). Got: -Inf."},
    };
    for (const Case& c : cases) {
        // A new record and a new X for each case, so that no change or leftover claim carries over
        // to the next.
        ZelkTikhonovControlParameter ctrl = tik_test::plainControl(6);
        c.change(ctrl);
        selector_fixtures::Inputs in(selector_fixtures::gaussianDesign(20, 6, 7),
                                     Eigen::VectorXd::LinSpaced(20, 0.0, 1.0));
        EXPECT_EQ(thrownMessage<std::invalid_argument>([&] { ZelkTikhonovSelector s(in.X, in.y, 0.1, ctrl, 1, false); }),
                  c.message)
            << c.name;
        // Exact equality, where the tests of a finished pilot allow 1e-12: a refusal must come
        // before X is touched, so there is no scaling to undo and no rounding to forgive.
        EXPECT_TRUE(in.X_data == in.X_original) << c.name;
        EXPECT_FALSE(registry::isClaimed(in.X_data.data())) << c.name;
    }
}

// The grid of the cross-validation that lambda2_method names is sized before
// the core constructor scales X, in the list's keys: X keeps every bit and no
// claim is left on it, so a selector with sane counts cross-validates the same
// data next. Counts that no route of the record reads are not sized.
TEST(TikhonovSetup, AnImpossibleCrossValidationGridIsRefusedBeforeXIsScaled) {
    // Large enough to exceed the memory of the machine even in the smallest case, 22 doubles per
    // entry or 176 TiB, while the byte count still fits a signed 64-bit integer: 2^40 x 8 x 284 is
    // below 2^52.
    const std::int64_t huge = std::int64_t{1} << 40;
    // Read at run time, because the refusal quotes the memory of the machine it runs on.
    const std::string available = std::to_string(zelk::utils::physical_memory::physicalMemoryBytes());
    struct Case {
        const char* key;
        TikLambda2Method method;
        std::function<void(ZelkTikhonovControlParameter&)> set;
        std::int64_t doubles;  // per counted entry, on 20 rows, 6 columns and 4 folds
        const char* storage;
    };
    // The factors restate the storage formulas for this design. A penalty costs 4 + 6 + 20 + 3 =
    // 33 doubles; a lambda_2 value costs 40 x 7 + 4 = 284, where 40 is cv_n_lambda1 as the record
    // leaves it; a lambda_1 value costs 3 x 6 + 4 = 22.
    const Case cases[] = {
        {"cv_n_lambda", TikLambda2Method::CV_MIN_TIK_SVD, [&](auto& c) { c.cv_n_lambda = huge; }, 4 + 6 + 20 + 3,
         "per-penalty storage (cv_n_lambda x (cv_n_folds + p + n + 3) doubles)"},
        {"cv_n_lambda2", TikLambda2Method::CV_1SE_IEN_CCD, [&](auto& c) { c.cv_n_lambda2 = huge; }, 40 * (4 + 3) + 4,
         "per-lambda_2 storage (cv_n_lambda2 x (cv_n_lambda1 x (cv_n_folds + 3) + 4) doubles)"},
        {"cv_n_lambda1", TikLambda2Method::CV_MIN_IEN_CCD, [&](auto& c) { c.cv_n_lambda1 = huge; }, 3 * 6 + 4,
         "per-lambda_1 storage (cv_n_lambda1 x (3 p + 4) doubles)"},
    };
    for (const Case& c : cases) {
        ZelkTikhonovControlParameter ctrl = tik_test::plainControl(6);
        ctrl.lambda_2 = -1.0;
        ctrl.lambda2_method = c.method;
        // The doubles in the table are computed for 4 folds; a change here has to be made there
        // too.
        ctrl.cv_n_folds = 4;
        c.set(ctrl);
        selector_fixtures::Inputs in(selector_fixtures::gaussianDesign(20, 6, 7),
                                     Eigen::VectorXd::LinSpaced(20, 0.0, 1.0));
        EXPECT_EQ(thrownMessage<std::invalid_argument>([&] { ZelkTikhonovSelector s(in.X, in.y, 0.1, ctrl, 1, false); }),
                  std::string("ZelkTikhonovSelector: ") + c.key + " = " + std::to_string(huge) + " needs " +
                      std::to_string(huge * 8 * c.doubles) + " bytes of " + c.storage + ", more than the " +
                      available + " bytes of physical memory of this machine; lower " + c.key + ".");
        EXPECT_TRUE(in.X_data == in.X_original) << c.key;
        EXPECT_FALSE(registry::isClaimed(in.X_data.data())) << c.key;

        // Keeps the impossible count but takes away its reader, first with a given lambda_2 and
        // then with a pilot. Each selector is a temporary that ends with its statement, before the
        // next one is built on the same X.
        ZelkTikhonovControlParameter unread = ctrl;
        unread.lambda_2 = 0.5;
        EXPECT_NO_THROW(ZelkTikhonovSelector(in.X, in.y, 0.1, unread, 1, false)) << c.key;
        unread.lambda_2 = -1.0;
        unread.lambda2_method = TikLambda2Method::PILOT_KNEE;
        EXPECT_NO_THROW(ZelkTikhonovSelector(in.X, in.y, 0.1, unread, 1, false)) << c.key;

        // Sets all three counts, so whichever one the case had made huge is replaced. The selector
        // is built on the very X that was refused above, which shows that the refusal left it
        // usable.
        ctrl.cv_n_lambda = 8;
        ctrl.cv_n_lambda2 = 8;
        ctrl.cv_n_lambda1 = 6;
        ZelkTikhonovSelector sane(in.X, in.y, 0.1, ctrl, 1, false);
        console_capture::Capture capture;  // boundary picks warn
        EXPECT_GT(sane.computeLambda2(), 0.0) << c.key;
        EXPECT_TRUE(sane.getLambda2CVDiagnostics().ran) << c.key;
    }
}

// The counts that the cross-validation would refuse when it starts, with X
// scaled, are refused while X is the caller's, in the list's keys; so is a
// pilot whose dummies, all held at once, cannot fit in memory. A given
// lambda_2 reads none of them.
TEST(TikhonovSetup, CountsOfTheLambda2ChoiceAreRefusedBeforeXIsScaled) {
    // Unsigned, unlike in the test above, because the dummy multipliers it is assigned to are
    // unsigned counts.
    const std::uint64_t huge = std::uint64_t{1} << 40;
    const std::string available = std::to_string(zelk::utils::physical_memory::physicalMemoryBytes());
    // Each change picks the method that reads the bad count: both SVD methods read cv_n_lambda and
    // the folds, the IEN_CCD methods cv_n_lambda2, cv_n_lambda1 and the folds.
    const struct {
        std::function<void(ZelkTikhonovControlParameter&)> set;
        std::string message;
    } cases[] = {
        {[](auto& c) { c.lambda2_method = TikLambda2Method::CV_1SE_IEN_CCD; c.cv_n_folds = 1; },
         "ZelkTikhonovSelector: cv_n_folds must be a whole number from 2 to 20. Got: 1."},
        {[](auto& c) { c.lambda2_method = TikLambda2Method::CV_MIN_TIK_SVD; c.cv_n_folds = 50; },
         "ZelkTikhonovSelector: cv_n_folds must be a whole number from 2 to 20. Got: 50."},
        {[](auto& c) { c.lambda2_method = TikLambda2Method::CV_1SE_TIK_SVD; c.cv_n_lambda = 0; },
         "ZelkTikhonovSelector: cv_n_lambda must be a whole number of at least 1. Got: 0."},
        {[](auto& c) { c.lambda2_method = TikLambda2Method::CV_MIN_IEN_CCD; c.cv_n_lambda2 = 0; },
         "ZelkTikhonovSelector: cv_n_lambda2 must be a whole number of at least 1. Got: 0."},
        {[](auto& c) { c.lambda2_method = TikLambda2Method::CV_1SE_IEN_CCD; c.cv_n_lambda1 = 0; },
         "ZelkTikhonovSelector: cv_n_lambda1 must be a whole number of at least 1. Got: 0."},
        // The pilot holds its 8 experiments' dummies (K = 8 caps pilot_K =
        // 10) in memory, 20 x 6 doubles each per multiple of p.
        {[&](auto& c) {
             c.lambda2_method = TikLambda2Method::PILOT_KNEE;
             c.zelk_ctrl.K = 8;
             // Raised along with pilot_L_multiplier; otherwise the check of that multiplier
             // against its upper limit would refuse the record before its memory is sized.
             c.zelk_ctrl.max_dummy_multiplier = huge;
             c.pilot_L_multiplier = huge;
         },
         "ZelkTikhonovSelector: pilot_L_multiplier = " + std::to_string(huge) + " needs " +
             std::to_string(huge * 8 * 20 * 6 * 8) +
             " bytes of pilot dummies (min(pilot_K, K) x n x pilot_L_multiplier x p doubles), more than the " +
             available + " bytes of physical memory of this machine; lower pilot_L_multiplier."},
    };
    for (const auto& c : cases) {
        ZelkTikhonovControlParameter ctrl = tik_test::plainControl(6);
        // Set before the case's change, so that the automatic choice is active and its counts are
        // read.
        ctrl.lambda_2 = -1.0;
        c.set(ctrl);
        selector_fixtures::Inputs in(selector_fixtures::gaussianDesign(20, 6, 7),
                                     Eigen::VectorXd::LinSpaced(20, 0.0, 1.0));
        const std::string& message = c.message;
        EXPECT_EQ(thrownMessage<std::invalid_argument>([&] { ZelkTikhonovSelector s(in.X, in.y, 0.1, ctrl, 1, false); }),
                  message);
        EXPECT_TRUE(in.X_data == in.X_original) << message;
        EXPECT_FALSE(registry::isClaimed(in.X_data.data())) << message;
        // The same bad counts are kept, but a given lambda_2 means that nothing reads them.
        ctrl.lambda_2 = 0.5;
        // Brings the core's own limits back to ordinary values. pilot_L_multiplier stays at 2^40
        // in the last case, far above this limit of 1, so a check that still read it would throw.
        ctrl.zelk_ctrl.max_dummy_multiplier = 1;
        ctrl.zelk_ctrl.K = 4;
        EXPECT_NO_THROW(ZelkTikhonovSelector(in.X, in.y, 0.1, ctrl, 1, false)) << message;
    }
}

// The counterpart of the refusals: records with odd values in fields that their route does not
// read must be accepted, and the state before any selection must say that nothing has been chosen.
TEST(TikhonovSetup, AcceptedRecordsAndWhatTheyResolveTo) {
    const Eigen::MatrixXd X = selector_fixtures::gaussianDesign(20, 6, 7);
    // No pilot is requested with a fixed lambda_2 or a cross-validation: its
    // fields are not looked at.
    ZelkTikhonovControlParameter fixed = tik_test::plainControl(6);
    fixed.lambda_2 = 0.3;
    // Too small for a pilot, which needs at least 2, and accepted here because lambda_2 is given.
    fixed.pilot_K = 1;
    fixed.pilot_grid = {};
    EXPECT_NO_THROW(tik_test::Selector(X, fixed));
    // Inherits the unusable pilot fields from fixed and moves to cross-validation, which ignores
    // them as well.
    ZelkTikhonovControlParameter cv = fixed;
    cv.lambda_2 = -1.0;
    cv.lambda2_method = TikLambda2Method::CV_MIN_TIK_SVD;
    EXPECT_NO_THROW(tik_test::Selector(X, cv));
    // Stored zeros only: a valid (if useless) penalty. With prior groups the
    // clusters are the groups and corr_max is not looked at.
    ZelkTikhonovControlParameter zeros = tik_test::plainControl(6);
    // Multiplying by 0.0 keeps the six diagonal entries stored with the value 0, whereas
    // SparseMatrix(6, 6) stores none and is refused. Emptiness is judged by stored entries, not by
    // their values.
    zeros.tikhonov_K = tik_test::identityK(6) * 0.0;
    zeros.cluster_dummies = true;
    zeros.corr_max = 7.0;
    zeros.prior_groups = {0, 0, 1, 1, 2, 2};
    // Confirms the premise that the scaling kept the stored zeros; if they had been dropped, the
    // construction below would meet the refusal of an empty K.
    EXPECT_EQ(zeros.tikhonov_K.nonZeros(), 6);
    tik_test::Selector kept(X, zeros);
    // The selector must not prune them either.
    EXPECT_EQ(kept->penaltyMatrix().nonZeros(), 6);

    // The cross-validation seed: given, derived from the seed, or drawn.
    ZelkTikhonovControlParameter seeded = tik_test::plainControl(6);
    seeded.cv_seed = 17;
    // A given cv_seed is used as it is and the selector's seed of 5 plays no part.
    EXPECT_EQ(tik_test::Selector(X, seeded, 5)->cvSeedUsed(), 17u);
    seeded.cv_seed = -1;
    // With cv_seed = -1 the seed comes from mixing the selector's seed with the stream number 1,
    // so the folds repeat from run to run while differing from the given seed itself.
    EXPECT_EQ(tik_test::Selector(X, seeded, 5)->cvSeedUsed(), zelk::zelk_selector_methods::variants::mix_seed(5, 1));
    tik_test::Selector drawn(X, seeded, -1);
    // A drawn seed has no expected value to compare with, so this selector serves to check the
    // initial state: -1 means that no lambda_2 has been chosen yet.
    EXPECT_EQ(drawn->getLambda2Used(), -1.0);
    EXPECT_FALSE(drawn->getLambda2CVDiagnostics().ran);
    EXPECT_EQ(drawn->getLambda2CVDiagnostics().grid_index, -1);
    EXPECT_FALSE(drawn->getLambda2PilotResult().ran);
}

namespace {

// The configuration the experiments receive, read from outside.
struct ConfigProbe : ZelkTikhonovSelector {
    using ZelkTikhonovSelector::ZelkTikhonovSelector;
    // Asks for the configuration without running an experiment. The 3 and SEEDED passed here are
    // what the test expects to find again in T and strategy.
    ExperimentRunnerConfig config() const { return buildRunnerConfig(40, 3, true, ExperimentStrategy::SEEDED, 2, 0); }
};

}  // namespace

// The group hooks stand in for the matrix K_GC, so they may be switched on only if that matrix is
// the penalty in force: group centring is asked for, K was built from the groups and not supplied,
// and the dummies are folded. Each of the other three cases breaks one condition.
TEST(TikhonovSetup, GroupHooksOnlyWhereTheyAreThePenaltyAskedFor) {
    const std::vector<std::int64_t> groups = {0, 0, 1, 1, 1, 2};
    const SparseMatrix K_GC = ZelkTikhonovSelector::buildGroupCenteringK(groups);
    struct Case {
        const char* name;
        PenaltyStructure structure;
        bool supply_K;
        bool folded;
        bool hooks;
    };
    const Case cases[] = {
        {"K_GC from the groups, folded", PenaltyStructure::GROUP_CENTERING, false, true, true},
        {"K_GC from the groups, independent ridge", PenaltyStructure::GROUP_CENTERING, false, false, false},
        {"a supplied K under group centring", PenaltyStructure::GROUP_CENTERING, true, true, false},
        {"the general structure", PenaltyStructure::SPARSE_GENERAL, true, true, false},
    };
    for (const Case& c : cases) {
        ZelkTikhonovControlParameter ctrl = tik_test::plainControl(6);
        ctrl.penalty_structure = c.structure;
        ctrl.prior_groups = groups;
        ctrl.fold_dummy_coupling = c.folded;
        // A matrix without entries counts as not supplied; under group centring the selector then
        // builds K from the groups, where the general structure would refuse it.
        if (!c.supply_K) ctrl.tikhonov_K = SparseMatrix(6, 6);
        selector_fixtures::Inputs in(selector_fixtures::gaussianDesign(20, 6, 7), Eigen::VectorXd::LinSpaced(20, 0, 1));
        ConfigProbe s(in.X, in.y, 0.1, ctrl, 1, false);
        const auto config = s.config();
        EXPECT_EQ(s.usesGroupCenteringHooks(), c.hooks) << c.name;
        EXPECT_EQ(config.tikhonov_group_centering, c.hooks) << c.name;
        // Compares addresses: the configuration points at the selector's own matrix, so the
        // selector has to outlive any configuration taken from it.
        EXPECT_EQ(config.tikhonov_K, &s.penaltyMatrix()) << c.name;
        EXPECT_EQ(config.tikhonov_fold_dummies, c.folded) << c.name;
        EXPECT_EQ(config.hyperparameters.lambda2, -1.0) << c.name;  // nothing chosen yet
        EXPECT_EQ(config.T, 3u) << c.name;
        EXPECT_EQ(config.strategy, ConfigProbe::ExperimentStrategy::SEEDED) << c.name;
        // A supplied K is the identity that plainControl puts in the record, and it must win over
        // the groups even under group centring.
        const Eigen::MatrixXd expected_K = c.supply_K ? Eigen::MatrixXd::Identity(6, 6) : Eigen::MatrixXd(K_GC);
        EXPECT_EQ(Eigen::MatrixXd(s.penaltyMatrix()), expected_K) << c.name;
        // The groups are handed on whenever the structure is group centring, also in the two cases
        // where the hooks are off. A null pointer marks the general structure.
        if (c.structure == PenaltyStructure::GROUP_CENTERING) {
            // Asserted because the next line dereferences it.
            ASSERT_NE(config.tikhonov_groups, nullptr) << c.name;
            EXPECT_EQ(*config.tikhonov_groups, (Eigen::VectorXi(6) << 0, 0, 1, 1, 1, 2).finished()) << c.name;
        } else {
            EXPECT_EQ(config.tikhonov_groups, nullptr) << c.name;
        }
    }
}

TEST(TikhonovSetup, DummyClustersAreTheThresholdComponentsOrThePriorGroups) {
    // Single linkage cut at 1 - corr_max joins exactly the predictors linked
    // by chains of |correlation| >= corr_max: the components of that graph.
    Eigen::MatrixXd X = selector_fixtures::gaussianDesign(60, 12, 17);
    // Columns 1, 4, 7 and 10 become their left neighbour plus 0.4 times their right one. For
    // independent columns of equal spread the correlation is about 0.93 to the left and 0.37 to
    // the right, so a cut at 0.5 should link the former and leave out the latter.
    for (Eigen::Index c = 1; c < 12; c += 3) X.col(c) = X.col(c - 1) + 0.4 * X.col(c + 1);
    ZelkTikhonovControlParameter ctrl = tik_test::plainControl(12);
    ctrl.cluster_dummies = true;
    ctrl.corr_max = 0.5;
    tik_test::Selector s(X, ctrl);
    s->setupClusterModel();

    const Eigen::MatrixXd& Z = s.in->X_data;  // centred and scaled in place
    std::vector<int> component(12);
    for (int k = 0; k < 12; ++k) component[k] = k;
    // Follows the links to the representative of a component and shortens the path on the way. It
    // is a std::function because the lambda has to call itself by name.
    std::function<int(int)> root = [&](int k) { return component[k] == k ? k : component[k] = root(component[k]); };
    for (int a = 0; a < 12; ++a)
        for (int b = a + 1; b < 12; ++b) {
            // The columns are centred already, so the scaled inner product is their correlation.
            const double r = Z.col(a).dot(Z.col(b)) / (Z.col(a).norm() * Z.col(b).norm());
            // Written as a distance of 1 - |r| against the cut of 0.5, the form that the
            // clustering uses, so that a pair at the border falls on the same side in both.
            if (1.0 - std::abs(r) <= 0.5) component[root(a)] = root(b);
        }
    std::vector<std::vector<std::int64_t>> expected;
    // Maps a representative to its position in expected, with -1 for one not met yet.
    std::vector<int> slot(12, -1);
    // Walking the predictors upwards lists each cluster's members in ascending order, which the
    // comparison below needs.
    for (int k = 0; k < 12; ++k) {
        const int r = root(k);
        if (slot[r] < 0) {
            slot[r] = static_cast<int>(expected.size());
            expected.emplace_back();
        }
        expected[slot[r]].push_back(k);
    }
    // Orders the clusters but not their members, because the numbering of the clusters is not part
    // of what is tested. The argument is a copy, so the selector's own list is left alone.
    auto sorted = [](std::vector<std::vector<std::int64_t>> clusters) {
        std::sort(clusters.begin(), clusters.end());
        return clusters;
    };
    EXPECT_EQ(sorted(s->dummyClusters()), sorted(expected));
    // Twelve singletons would satisfy the comparison without testing any link.
    EXPECT_LT(expected.size(), 12u);  // the design has clusters to find
    EXPECT_TRUE(s->dummyGenerator().inClusterMode());

    ZelkTikhonovControlParameter grouped = ctrl;
    // Cluster k is the group with id k and its members ascend: id 0 stands at positions 1, 2, 8
    // and 11. The result is compared without sorting, so the order of the ids counts here.
    grouped.prior_groups = {2, 0, 0, 1, 1, 1, 2, 2, 0, 1, 2, 0};
    grouped.corr_max = -3.0;  // not read with prior groups
    tik_test::Selector g(X, grouped);
    g->setupClusterModel();
    EXPECT_EQ(g->dummyClusters(),
              (std::vector<std::vector<std::int64_t>>{{1, 2, 8, 11}, {3, 4, 5, 9}, {0, 6, 7, 10}}));
}

// The same selection runs with and without verbose. The three lines must appear in the first run,
// and in the second nothing at all may reach standard output.
TEST(TikhonovSetup, ProgressLinesOnlyWhenVerbose) {
    ZelkTikhonovControlParameter ctrl = tik_test::plainControl(6, 4);
    ctrl.cluster_dummies = true;
    // Three groups, which is the M = 3 of the expected line.
    ctrl.prior_groups = {0, 0, 1, 1, 2, 2};
    for (const bool verbose : {true, false}) {
        selector_fixtures::Inputs in(selector_fixtures::gaussianDesign(30, 6, 7), Eigen::VectorXd::LinSpaced(30, 0, 1));
        ZelkTikhonovSelector s(in.X, in.y, 0.1, ctrl, 1, verbose);
        // Installed after the constructor, so what is checked is the output of select() alone.
        console_capture::Capture capture;
        s.select();
        // Looks for a captured piece equal to the whole line with its prefix and the blank line
        // after it; a partial match or a changed ending does not count.
        const auto has = [&](const std::string& line) {
            return std::find(capture.out().begin(), capture.out().end(), "[Zelk Selector] " + line + "\n\n") !=
                   capture.out().end();
        };
        EXPECT_EQ(has("Tikhonov: Setting up dummy cluster structure..."), verbose);
        EXPECT_EQ(has("Tikhonov: dummy clusters M = 3"), verbose);
        EXPECT_EQ(has("Tikhonov: lambda_2 (solver scale) = 0.5"), verbose);
        if (!verbose) EXPECT_TRUE(capture.out().empty());
    }
}
