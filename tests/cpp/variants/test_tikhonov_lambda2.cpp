// How the Tikhonov selector chooses lambda_2: cross-validation against the
// estimators run apart on the selector's scaled X and centred y, the
// refusal of an uninformative design, the boundary warning, and the pilot
// (its caps, its reuse of one set of dummies for every grid value, its
// statistics, what it leaves behind, and a selection at its pick).
#include "ml/cv_response.h"
#include "ml/ienet_cv.h"
#include "ml/tikhonov_cv.h"
#include "selector/console_capture.h"
#include "solver_base/thrown_message.h"
#include "solvers/base/buffer_registry.h"
#include "support/interrupt_probe.h"
#include "tikhonov_test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace registry = zelk::tsolvers::ad::solver_utils::buffer_registry;
namespace ms = zelk::ml_methods::model_selection;
using tik_test::SparseMatrix;
using tik_test::ZelkTikhonovControlParameter;
using tik_test::ZelkTikhonovSelector;
using tik_test::tik::Lambda2PilotResult;
using tik_test::tik::PenaltyStructure;
using tik_test::tik::PilotStatistic;
using tik_test::tik::TikLambda2Method;
using zelk::zelk_selector_methods::ad::zelk_core::LLoopStrategy;
using zelk::zelk_selector_methods::ad::zelk_core::ScalingMode;
using zelk_test::thrownMessage;

namespace {

// A negative lambda_2 asks for the automatic choice, which lambda2_method then names. The four
// counts differ from one another, so one handed to the wrong estimator argument would show up in
// the comparison with the reference.
ZelkTikhonovControlParameter cvControl(Eigen::Index p, TikLambda2Method method, ScalingMode scaling) {
    ZelkTikhonovControlParameter ctrl = tik_test::plainControl(p);
    ctrl.lambda_2 = -1.0;
    ctrl.lambda2_method = method;
    ctrl.cv_n_folds = 5;
    ctrl.cv_n_lambda = 12;
    ctrl.cv_n_lambda2 = 6;
    ctrl.cv_n_lambda1 = 8;
    ctrl.cv_seed = -1;  // derived from the selector's seed
    ctrl.zelk_ctrl.scaling_mode = scaling;
    return ctrl;
}

// Sets up a knee pilot over the given grid. The pilot's own number of experiments and stopping
// count stay small to keep the runs short; a test that needs the caps to bind raises them
// afterwards.
ZelkTikhonovControlParameter pilotControl(Eigen::Index p, std::vector<double> grid) {
    ZelkTikhonovControlParameter ctrl = tik_test::plainControl(p, 10);
    ctrl.lambda_2 = -1.0;
    ctrl.lambda2_method = TikLambda2Method::PILOT_KNEE;
    ctrl.pilot_grid = std::move(grid);
    ctrl.pilot_K = 6;
    ctrl.pilot_T = 3;
    return ctrl;
}

// Compares with exact equality, doubles included: two pilots with the same data, seed and settings
// must agree to the last digit, so a tolerance here would hide a dependence on run order or
// leftover state.
void expectSamePilot(const Lambda2PilotResult& a, const Lambda2PilotResult& b) {
    EXPECT_EQ(a.ran, b.ran);
    EXPECT_EQ(a.grid, b.grid);
    EXPECT_EQ(a.counts, b.counts);
    EXPECT_EQ(a.curve_majority, b.curve_majority);
    EXPECT_EQ(a.curve_soft, b.curve_soft);
    EXPECT_EQ(a.calibrated, b.calibrated);
    EXPECT_EQ(a.index, b.index);
    EXPECT_EQ(a.lambda2, b.lambda2);
}

}  // namespace

// The selector runs first and scales its X in place; the reference estimator then gets that same
// scaled matrix, the centred response and the seed the selector used, so both build the same folds
// and must land on the same grid position.
TEST(TikhonovLambda2, CrossValidatedValuesAreTheEstimatorsPicksOnTheSolversScale) {
    const Eigen::MatrixXd X = selector_fixtures::gaussianDesign(101, 8, 21);
    for (const ScalingMode scaling : {ScalingMode::ZSCORE, ScalingMode::L2}) {
        // J converts the estimators' penalty into the solvers' scale. It is n - 1 = 100 for the
        // 101 rows under ZSCORE and 1 under L2, so a grid value of 0.03 is returned as 3 under
        // ZSCORE.
        const double J = scaling == ScalingMode::ZSCORE ? 100.0 : 1.0;
        for (const TikLambda2Method method : {TikLambda2Method::CV_1SE_IEN_CCD, TikLambda2Method::CV_MIN_IEN_CCD,
                                              TikLambda2Method::CV_1SE_TIK_SVD, TikLambda2Method::CV_MIN_TIK_SVD}) {
            SCOPED_TRACE(tik_test::tik::lambda2MethodName(method));
            // A new selector for each method, because the call below works on an X that this
            // object has scaled and claimed.
            tik_test::Selector s(X, cvControl(8, method, scaling));
            console_capture::Capture capture;  // boundary picks warn
            const double lambda = s->computeLambda2();
            const SparseMatrix K = tik_test::identityK(8);
            // What the selector hands the estimators: y in the unit of its root
            // mean square.
            const Eigen::VectorXd y =
                ms::crossValidationResponse(s.centredY()).values;
            const bool one_se =
                method == TikLambda2Method::CV_1SE_IEN_CCD || method == TikLambda2Method::CV_1SE_TIK_SVD;
            const auto& d = s->getLambda2CVDiagnostics();
            double grid_value = 0;
            if (method == TikLambda2Method::CV_1SE_IEN_CCD || method == TikLambda2Method::CV_MIN_IEN_CCD) {
                ms::ienet_cv_ccd ref(K);
                ref.set_num_threads(1);
                // The arguments repeat cvControl's 5 folds, 6 lambda_2 values and 8 lambda_1
                // values. The seed must come from cvSeedUsed(), since cv_seed is -1 and the value
                // is derived inside the selector.
                ref.run_cv(s.in->X, y, 5, 6, 10000.0, 8, -1.0, s->cvSeedUsed(), 100000, 1e-4, 0.8);
                const std::int64_t i = one_se ? ref.index_1se() : ref.index_min();
                grid_value = ref.lambda2s()[i];
                EXPECT_EQ(d.grid_index, i);
                EXPECT_EQ(d.minimum_index, ref.index_min());
                EXPECT_EQ(d.grid_size, ref.lambda2s().size());
                EXPECT_EQ(d.support_cap, ref.support_cap());
                EXPECT_EQ(d.n_profile_at_edge, ref.n_profile_at_edge());
                // The reference holds one flag per lambda_2 value, while the diagnostics keep just
                // the flag of the picked one.
                EXPECT_EQ(d.profile_at_edge, ref.profile_at_edge()[i] != 0);
            } else {
                ms::tikhonov_cv_svd ref;
                ref.set_num_threads(1);
                ref.fit(s.in->X, y, K, 5, 12, 10000.0, s->cvSeedUsed(), -1.0);
                const std::int64_t i = one_se ? ref.index_1se() : ref.index_min();
                grid_value = ref.get_lambdas()[i];
                EXPECT_EQ(d.grid_index, i);
                EXPECT_EQ(d.minimum_index, ref.index_min());
                EXPECT_EQ(d.grid_size, 12);
                // The SVD route has no cap on the support, which the diagnostics report as -1.
                EXPECT_EQ(d.support_cap, -1);
            }
            // Near equality in units of the last place allows for the rounding of the
            // multiplication by J.
            EXPECT_DOUBLE_EQ(lambda, J * grid_value);
            EXPECT_TRUE(d.ran);
            // Either end counts as an edge: with 12 values that is position 0 or 11.
            EXPECT_EQ(d.at_grid_edge, d.grid_index == 0 || d.grid_index == d.grid_size - 1);
        }
    }
    // A caller's value is on the solvers' scale already, and nothing ran.
    ZelkTikhonovControlParameter fixed = cvControl(8, TikLambda2Method::CV_1SE_IEN_CCD, ScalingMode::ZSCORE);
    // Under ZSCORE a multiplication by J would turn 0.02 into 2, so the exact comparison below
    // shows that a given value is passed through untouched.
    fixed.lambda_2 = 0.02;
    tik_test::Selector s(X, fixed);
    EXPECT_EQ(s->computeLambda2(), 0.02);
    EXPECT_FALSE(s->getLambda2CVDiagnostics().ran);
}

TEST(TikhonovLambda2, AnUninformativeSvdDesignIsRefusedAndABoundaryPickWarnsOnce) {
    // One penalised direction among 30: the null space outgrows every
    // training fold of 20 rows.
    std::vector<std::int64_t> groups(30);
    // The ids run 0, 0, 1, 2, ..., 28, so one group has two members and 28 are singletons.
    // Centring penalises a single direction and leaves a null space of dimension 29, against 16
    // training rows when 20 rows are split into 5 folds.
    for (std::size_t k = 0; k < groups.size(); ++k) groups[k] = k < 2 ? 0 : static_cast<std::int64_t>(k) - 1;
    ZelkTikhonovControlParameter ctrl = cvControl(30, TikLambda2Method::CV_MIN_TIK_SVD, ScalingMode::L2);
    ctrl.tikhonov_K = ZelkTikhonovSelector::buildGroupCenteringK(groups);
    tik_test::Selector wide(selector_fixtures::gaussianDesign(20, 30, 3), ctrl);
    EXPECT_EQ(thrownMessage<std::invalid_argument>([&] { wide->computeLambda2(); }),
              "ZelkTikhonovSelector::computeLambda2: CV_*_TIK_SVD is structurally uninformative on this design "
              "(null_dim >= n_train: the unpenalized null-space block interpolates the training folds). Use "
              "CV_*_IEN_CCD instead.");

    // Pure noise: the one-standard-error rule runs to the strongest penalty.
    ZelkTikhonovControlParameter noise = cvControl(8, TikLambda2Method::CV_1SE_TIK_SVD, ScalingMode::L2);
    tik_test::Selector s(selector_fixtures::gaussianDesign(60, 8, 4), noise, 3, 0);
    console_capture::Capture capture;
    const double lambda = s->computeLambda2();
    const auto& d = s->getLambda2CVDiagnostics();
    // Stops here if the pick is not at the boundary, because the warning examined below would then
    // not exist and front() would read an empty list.
    ASSERT_TRUE(d.boundary_pick);
    EXPECT_TRUE(d.at_grid_edge);
    ASSERT_EQ(capture.err().size(), 1u);
    const std::string& line = capture.err().front();
    // The expected line comes from the shared message helper, fed with the selector's own
    // diagnostics. Ascending tells it which end of this grid holds the strongest penalty.
    EXPECT_EQ(line, ms::boundary_pick_message(d, "ZelkTikhonovSelector", "CV_1SE_TIK_SVD", lambda,
                                              ms::GridOrder::Ascending, "tikhonov-selector") +
                        "\n");
    // Checks the opening words apart from the helper, so a change in the helper cannot alter both
    // sides unnoticed. rfind with position 0 is a starts-with test.
    EXPECT_EQ(line.rfind("ZelkTikhonovSelector::computeLambda2: CV_1SE_TIK_SVD returned lambda_2 = ", 0), 0u);
    EXPECT_TRUE(capture.out().empty());
}

// Requested sizes are reduced, not refused: on 3 rows and 2 columns pilot_K = 50 falls to the K =
// 20 of the main selection and pilot_T = 5 falls to 2. Calling the pilot without asking for one is
// refused.
TEST(TikhonovLambda2, PilotCapsItsSizesAndRefusesWhatItCannotServe) {
    Eigen::MatrixXd X(3, 2);
    X << 1.0, 0.3, -0.5, 1.2, 0.2, -0.9;
    ZelkTikhonovControlParameter ctrl = pilotControl(2, {0.0, 1.0});
    ctrl.pilot_K = 50;
    ctrl.pilot_T = 5;
    ctrl.zelk_ctrl.K = 20;
    tik_test::Selector s(X, ctrl, 3, 1);
    console_capture::Capture capture;  // three rows make the solvers warn
    const Lambda2PilotResult& r = s->runPilotOnly();
    EXPECT_EQ(r.K_pilot, 20u);
    EXPECT_EQ(r.T_pilot, 2u);
    EXPECT_EQ(r.L_0, 2u);
    EXPECT_EQ(r.dummy_tag, 1ULL << 30);
    // One curve per grid value, each with one entry per stopping count up to the capped T_pilot of
    // 2; the size is asserted because position 1 is read next.
    ASSERT_EQ(r.curve_majority.size(), 2u);
    EXPECT_EQ(r.curve_majority[1].size(), 2u);

    ZelkTikhonovControlParameter fixed = tik_test::plainControl(2);
    tik_test::Selector f(X, fixed);
    EXPECT_EQ(thrownMessage<std::invalid_argument>([&] { f->runPilotOnly(); }),
              "ZelkTikhonovSelector::runPilotOnly: requires lambda_2 < 0 and a PILOT_* lambda2_method.");

    struct TagCase {
        LLoopStrategy strategy;
        bool cluster;
        std::uint64_t tag;
    };
    // The tag depends on the strategy and on cluster_dummies together: with the multiplier 2,
    // SEEDED gives 2 with cluster dummies and 0 without. It can be asked for before any pilot has
    // run.
    const TagCase tags[] = {{LLoopStrategy::SKIPL, false, 10},  {LLoopStrategy::STANDARD, false, 2},
                            {LLoopStrategy::HCONCAT, true, 0},  {LLoopStrategy::SEEDED, true, 2},
                            {LLoopStrategy::SEEDED, false, 0}};
    console_capture::Capture quiet;  // SKIPL with its default limit warns
    for (const TagCase& t : tags) {
        ZelkTikhonovControlParameter c = pilotControl(2, {0.0});
        c.pilot_L_multiplier = 2;
        c.cluster_dummies = t.cluster;
        c.zelk_ctrl.lloop_strategy = t.strategy;
        EXPECT_EQ(tik_test::Selector(X, c)->pilotDummyTag(), t.tag);
    }
    ZelkTikhonovControlParameter permuted = pilotControl(2, {0.0});
    // pilot_shared_dummies is left off, so the constructor accepts this record and the refusal has
    // to come from pilotDummyTag itself, as a logic_error.
    permuted.zelk_ctrl.lloop_strategy = LLoopStrategy::PERMUTATION;
    EXPECT_EQ(thrownMessage<std::logic_error>([&] { tik_test::Selector(X, permuted)->pilotDummyTag(); }),
              "ZelkTikhonovSelector::pilotDummyTag: the PERMUTATION family has no shared pilot block (refused at "
              "construction).");
}

// Two selectors with equal inputs must give equal pilots, and a pilot must end with X restored and
// its dummies freed. The grid is given unsorted; results are stored in ascending order, so
// position 2 belongs to 10.0.
TEST(TikhonovLambda2, PilotReusesOneDummySetAndGivesXBack) {
    const Eigen::MatrixXd X = selector_fixtures::gaussianDesign(40, 12, 8);
    const std::vector<double> grid = {100.0, 0.0, 10.0, 1.0};
    tik_test::Selector a(X, pilotControl(12, grid), 4, 3);
    tik_test::Selector b(X, pilotControl(12, grid), 4, 3);
    const Lambda2PilotResult& ra = a->runPilotOnly();
    const Lambda2PilotResult& rb = b->runPilotOnly();
    expectSamePilot(ra, rb);
    EXPECT_EQ(ra.grid, (std::vector<double>{0.0, 1.0, 10.0, 100.0}));
    for (std::size_t j = 0; j < ra.grid.size(); ++j) {
        EXPECT_EQ(ra.counts[j], ra.curve_majority[j].back());
        // No prior groups were given, so there is no group to qualify and the group count stays 0.
        EXPECT_EQ(ra.group_majority[j], 0u);
        // A predictor in the majority count has a share above one half, so the soft curve, as a
        // sum of shares, is at least half that count: a count of 4 needs a soft value of 2 or
        // more.
        EXPECT_GE(ra.curve_soft[j].back(), static_cast<double>(ra.curve_majority[j].back()) * 0.5);
    }
    const auto pick = tik_test::tik::pick_lambda2_index(ra.counts, 1.0);
    EXPECT_EQ(ra.index, pick.index);
    EXPECT_EQ(ra.lambda2, ra.grid[pick.index]);
    // The pick is used as it stands, with no factor J: the pilot runs the solvers themselves, so
    // its grid is on their scale already.
    EXPECT_EQ(a->getLambda2Used(), ra.lambda2);
    EXPECT_TRUE(a->getLambda2CVDiagnostics().ran);
    // ran is set for a pilot as well, so the grid index of -1 is what distinguishes it from a
    // cross-validation.
    EXPECT_EQ(a->getLambda2CVDiagnostics().grid_index, -1);
    EXPECT_EQ(a->dummyGenerator().numStored(), 0u);

    // Every grid value sees the same dummies: a pilot of one value repeats
    // that value's row.
    tik_test::Selector single(X, pilotControl(12, {10.0}), 4, 3);
    const Lambda2PilotResult& one = single->runPilotOnly();
    EXPECT_EQ(one.curve_majority.front(), ra.curve_majority[2]);
    EXPECT_EQ(one.curve_soft.front(), ra.curve_soft[2]);
    EXPECT_EQ(one.calibrated.front(), ra.calibrated[2]);

    // X is back, unclaimed, and the selector is done.
    EXPECT_LT(selector_fixtures::maxRelativeDifference(a.in->X_data, a.in->X_original), 1e-12);
    EXPECT_FALSE(registry::isClaimed(a.in->X_data.data()));
    EXPECT_EQ(thrownMessage<std::invalid_argument>([&] { a->runPilotOnly(); }),
              "ZelkTikhonovSelector::runPilotOnly: X was already given back; construct a new selector.");
    EXPECT_THROW(a->select(), std::runtime_error);
    // Compared again after the two refused calls, since undoing the scaling a second time would
    // spoil X. The tolerance is there because scaling and unscaling in floating point need not
    // return the same bits.
    EXPECT_LT(selector_fixtures::maxRelativeDifference(a.in->X_data, a.in->X_original), 1e-12);

    // After a selection the pilot is refused too.
    tik_test::Selector done(X, pilotControl(12, {0.0, 10.0}), 4, 3);
    // select() runs the pilot as its first stage and gives X back at its end, so it uses up the
    // selector just as runPilotOnly() does.
    done->select();
    EXPECT_EQ(thrownMessage<std::invalid_argument>([&] { done->runPilotOnly(); }),
              "ZelkTikhonovSelector::runPilotOnly: X was already given back; construct a new selector.");
}

// A pilot that fails leaves what one that ends leaves: X back and unclaimed,
// no stored dummies, in memory or in mapped files, and a selector that is done.
TEST(TikhonovLambda2, AFailedPilotGivesXBackAndFreesItsStorage) {
    const Eigen::MatrixXd X = selector_fixtures::gaussianDesign(40, 12, 8);
    for (const bool mapped : {false, true}) {
        SCOPED_TRACE(mapped ? "mapped dummies" : "dummies in memory");
        ZelkTikhonovControlParameter ctrl = pilotControl(12, {0.0, 10.0});
        ctrl.zelk_ctrl.use_memory_mapping = mapped;
        tik_test::Selector s(X, ctrl, 4, 3);
        {
            // The probe lives only in this inner block. It has to be gone before the checks below,
            // which call the pilot again and expect the ordinary refusal instead of another
            // interrupt.
            const zelk_test::ProbeInstalled installed;
            installed.armNow();
            EXPECT_THROW(s->runPilotOnly(), zelk_test::UserInterrupt);
        }
        EXPECT_LT(selector_fixtures::maxRelativeDifference(s.in->X_data, s.in->X_original), 1e-12);
        EXPECT_FALSE(registry::isClaimed(s.in->X_data.data()));
        EXPECT_EQ(s->dummyGenerator().numStored(), 0u);
        EXPECT_EQ(thrownMessage<std::invalid_argument>([&] { s->runPilotOnly(); }),
                  "ZelkTikhonovSelector::runPilotOnly: X was already given back; construct a new selector.");
    }
}

// Runs each pilot statistic through a full selection, then repeats the selection with lambda_2
// fixed at the pick. Equal results show that the pilot's random draws and its dummies do not leak
// into the main run.
TEST(TikhonovLambda2, PilotStatisticsAndASelectionAtThePick) {
    const Eigen::MatrixXd X = selector_fixtures::gaussianDesign(50, 12, 13);
    const std::vector<std::int64_t> groups = tik_test::blockGroups(12, 3);
    for (const PilotStatistic statistic :
         {PilotStatistic::MAJORITY, PilotStatistic::CALIBRATED, PilotStatistic::GROUP_MAJORITY}) {
        ZelkTikhonovControlParameter ctrl = pilotControl(12, {0.0, 3.0, 30.0});
        ctrl.penalty_structure = PenaltyStructure::GROUP_CENTERING;
        // An empty K under GROUP_CENTERING makes the selector build the centring matrix from
        // prior_groups.
        ctrl.tikhonov_K = SparseMatrix();
        ctrl.prior_groups = groups;
        ctrl.cluster_dummies = true;
        ctrl.pilot_statistic = statistic;
        // With groups of 3 the bar is 0.6 x 3 = 1.8, so two members above one half are enough to
        // qualify a group.
        ctrl.pilot_group_fraction = 0.6;
        tik_test::Selector pilot(X, ctrl, 6, 4);
        pilot->select();
        const Lambda2PilotResult& r = pilot->getLambda2PilotResult();
        ASSERT_TRUE(r.ran);
        for (std::size_t j = 0; j < r.grid.size(); ++j) {
            // All three statistics are filled in whichever one is chosen; pilot_statistic only
            // decides which of them becomes counts, the profile the knee is picked from.
            const std::uint64_t want = statistic == PilotStatistic::MAJORITY     ? r.curve_majority[j].back()
                                       : statistic == PilotStatistic::CALIBRATED ? r.calibrated[j]
                                                                                 : r.group_majority[j];
            EXPECT_EQ(r.counts[j], want);
            EXPECT_LE(r.groups_qualifying[j], 4u);
            // The group count takes in a subset of the majority's predictors, those inside
            // qualifying groups, and so cannot exceed it.
            EXPECT_LE(r.group_majority[j], r.curve_majority[j].back());
        }
        EXPECT_EQ(pilot->getLambda2Used(), r.lambda2);

        // The pilot leaves nothing the main selection could see: fixing
        // lambda_2 at its pick selects the same way.
        ZelkTikhonovControlParameter fixed = ctrl;
        // A value of at least 0 switches the pilot off while the rest of the record and the seed
        // stay the same.
        fixed.lambda_2 = r.lambda2;
        tik_test::Selector direct(X, fixed, 6, 4);
        direct->select();
        EXPECT_EQ(direct->selectedIndices(), pilot->selectedIndices());
        EXPECT_EQ(direct->tStop(), pilot->tStop());
        EXPECT_EQ(direct->phiMat(), pilot->phiMat());
        EXPECT_EQ(direct->numDummies(), pilot->numDummies());
    }
}
