// The set-up of the grouped selector: refusals in order, the solver type it
// derives, groups at the extreme correlation levels, the CV seed, and every
// lambda_2 method against its estimator run on its own.
#include "gvs_test_support.h"
#include "ml/cv_response.h"
#include "ml/enet_cv.h"
#include "ml/ienet_cv.h"
#include "ml/ridge_cv.h"
#include "ml/tikhonov_cv.h"
#include "selector/console_capture.h"
#include "selectors/variants/seed_mixing.h"
#include "solver_base/thrown_message.h"
#include "solvers/base/buffer_registry.h"
#include "utils/disk_space.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace agglo = zelk::ml_methods::clustering::hierarchical::agglomerative;
namespace ms = zelk::ml_methods::model_selection;
namespace registry = zelk::tsolvers::ad::solver_utils::buffer_registry;
using gvs_test::control;
using gvs_test::core::LLoopStrategy;
using gvs_test::core::ScalingMode;
using gvs_test::core::SolverTypeForZelk;
using gvs_test::GVSType;
using gvs_test::LambdaSelectionMethod;
using gvs_test::Selector;
using gvs_test::ZelkGVSControlParameter;
using gvs_test::zelk_gvs::ENSolverType;
using zelk::ml_methods::model_selection::crossValidationResponse;
using zelk_test::thrownMessage;

namespace {

// The selector's centred y, as the estimators must see it.
class YProbe : public gvs_test::Probe {
public:
    using Probe::Probe;
    // Makes the protected y readable, so that a test can hand the same response to an estimator
    // run by itself.
    const Eigen::VectorXd& centredY() const { return y; }
};

}  // namespace

// Builds a selector from one faulty control after another and compares the whole message. Several
// cases carry a second fault that belongs to a later check, so the message also shows which check
// came first.
TEST(GVSSetup, RefusalsComeInOrderBeforeXIsScaled) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        std::function<void(ZelkGVSControlParameter&)> change;
        std::string message;
    };
    const Case cases[] = {
        {"EN with another ENET solver type",
         [](ZelkGVSControlParameter& c) {
             // The two solver fields name different members of the ENET family, so the derived
             // type would contradict the given one. The bad corr_max set below them must not be
             // the fault that is reported.
             c.en_solver = ENSolverType::TCDENET;
             c.zelk_ctrl.solver_type = SolverTypeForZelk::TENET_AUG;
             c.corr_max = 2;
         },
         "ZelkGVSSelector: gvs_type = EN selects its solver via en_solver (TENET / TENET_AUG / TCDENET); "
         "zelk_ctrl.solver_type is derived from it. Set en_solver instead of solver_type."},
        {"IEN with an EN solver",
         [](ZelkGVSControlParameter& c) { c.gvs_type = GVSType::IEN; c.corr_max = 2; },
         "ZelkGVSSelector: gvs_type = IEN requires solver_type = TIENET (native pathwise), TIENET_AUG "
         "(row-augmented), or TCDIENET (CCD)."},
        {"EN outside the ENET family",
         [](ZelkGVSControlParameter& c) { c.zelk_ctrl.solver_type = SolverTypeForZelk::KAVRA; },
         "ZelkGVSSelector: gvs_type = EN drives the ENET solver family only; select the variant via en_solver "
         "(TENET / TENET_AUG / TCDENET) and leave solver_type at its default."},
        {"EN with a group-geometry method",
         [](ZelkGVSControlParameter& c) { c.lambda2_method = LambdaSelectionMethod::CV_MIN_TIK_SVD; },
         "ZelkGVSSelector: lambda2_method is an IEN-geometry tuner (it consumes the group structure) and "
         "requires gvs_type = IEN. Got: \"CV_MIN_TIK_SVD\"."},
        {"permutation strategy",
         [](ZelkGVSControlParameter& c) {
             // The strategy is reported although corr_max is out of range too, which places the
             // strategy check before the range check.
             c.zelk_ctrl.lloop_strategy = LLoopStrategy::PERMUTATION_SEEDED;
             c.corr_max = -1;
         },
         "ZelkGVSSelector: lloop_strategy must not be \"PERMUTATION\" or \"PERMUTATION_SEEDED\": row permutation "
         "of the base dummy matrix would destroy the per-cluster MVN covariance structure that GVS dummies are "
         "designed to mirror. Got: \"PERMUTATION_SEEDED\"."},
        {"corr_max above 1", [](ZelkGVSControlParameter& c) { c.corr_max = 1.25; c.hc_linkage = agglo::LinkageMethod::Ward; },
         "ZelkGVSSelector: corr_max must be a number in [0, 1]. Got: 1.25."},
        {"NaN corr_max", [](ZelkGVSControlParameter& c) { c.corr_max = std::nan(""); },
         "ZelkGVSSelector: corr_max must be a number in [0, 1]. Got: NaN."},
        {"Ward", [](ZelkGVSControlParameter& c) { c.hc_linkage = agglo::LinkageMethod::Ward; c.cv_dfmax_ratio = inf; },
         "ZelkGVSSelector: unsupported linkage method. Supported: Single, Complete, Average, WPGMA."},
        {"infinite dfmax ratio", [](ZelkGVSControlParameter& c) { c.cv_dfmax_ratio = -inf; },
         "ZelkGVSSelector: cv_dfmax_ratio must be finite (<= 0 disables the support cap). Got: -Inf."},
        {"short prior groups", [](ZelkGVSControlParameter& c) { c.prior_groups = {0, -1}; },
         "ZelkGVSSelector: groups length must equal p = 6. Got: 2."},
        {"negative prior id", [](ZelkGVSControlParameter& c) { c.prior_groups = {0, 0, 1, -1, 1, 1}; },
         "ZelkGVSSelector: groups must be 0-based non-negative integers."},
        {"missing prior id", [](ZelkGVSControlParameter& c) { c.prior_groups = {0, 0, 3, 3, 1, 1}; },
         "ZelkGVSSelector: groups IDs are non-contiguous. Cluster ID 2 is missing."},
        {"the grouped record before the core record",
         [](ZelkGVSControlParameter& c) { c.prior_groups = {1, 1, 2, 2, 2, 2}; c.zelk_ctrl.K = 1; },
         "ZelkGVSSelector: groups IDs are non-contiguous. Cluster ID 0 is missing."},
        {"labels of another count",
         [](ZelkGVSControlParameter& c) {
             // The ids 0 and 1 make two clusters, so three labels cannot be matched to them.
             c.prior_groups = {0, 0, 1, 1, 1, 1};
             c.group_labels = {"a", "b", "c"};
         },
         "ZelkGVSSelector: group_labels.size() must equal the number of unique cluster IDs."},
        {"NaN lambda_2", [](ZelkGVSControlParameter& c) { c.lambda_2 = std::nan(""); },
         "ZelkGVSSelector: lambda_2 must be finite (a negative value asks for cross-validation). Got: NaN."},
        {"infinite lambda_2", [](ZelkGVSControlParameter& c) { c.lambda_2 = inf; },
         "ZelkGVSSelector: lambda_2 must be finite (a negative value asks for cross-validation). Got: Inf."},
    };
    for (const Case& c : cases) {
        // Each case starts from a fresh control, so a fault does not carry over into the next one.
        ZelkGVSControlParameter ctrl = control();
        c.change(ctrl);
        // Twenty rows and six columns: the 6 appears in the message about the length of the prior
        // groups. The inputs are new for each case, so a changed X could not hide behind an
        // earlier one.
        selector_fixtures::Inputs in(selector_fixtures::gaussianDesign(20, 6, 7),
                                     Eigen::VectorXd::LinSpaced(20, 0.0, 1.0));
        EXPECT_EQ(thrownMessage<std::invalid_argument>([&] {
                      gvs_test::ZelkGVSSelector s(in.X, in.y, 0.1, ctrl, 1, false);
                  }),
                  c.message)
            << c.name;
        // Bit equality is asked for, because scaling X and undoing it again would leave rounding
        // traces that a tolerance would let through.
        EXPECT_TRUE(in.X_data == in.X_original) << c.name;
        // The registry is asked by the address of X's data; a claim left there by the failed
        // constructor would outlast it.
        EXPECT_FALSE(registry::isClaimed(in.X_data.data())) << c.name;
    }
}

// The counts and the grid of the cross-validation that lambda2_method takes
// are checked and sized before the core constructor scales X, in the grouped
// list's keys: the folds split the n rows, every grid has a point and fits in
// memory. X keeps every bit and no claim is left on it. A given lambda_2 reads
// none of them, and a group-geometry method under the elastic-net type keeps
// the type's refusal.
TEST(GVSSetup, AnImpossibleCrossValidationIsRefusedBeforeXIsScaled) {
    // Large enough for the storage test to trip on ordinary machines: 2^40 points at 33 doubles
    // need about 2.9e14 bytes. The largest product below, 2^40 * 8 * 284, still fits in 64 bits.
    const std::int64_t huge = std::int64_t{1} << 40;
    // Read at run time, as the message quotes the memory of the machine that runs the test.
    const std::string available = std::to_string(zelk::utils::physical_memory::physicalMemoryBytes());
    // doubles per counted entry, on 20 rows, 6 columns and 4 folds
    auto storage = [&](const std::string& key, std::int64_t doubles, const std::string& what) {
        // Rebuilds the expected message from the count of doubles per grid point. For CV_MIN_SVD
        // that is 4 folds + 6 columns + 20 rows + 3 = 33 doubles, or 264 bytes, times the grid
        // size.
        return "ZelkGVSSelector: " + key + " = " + std::to_string(huge) + " needs " +
               std::to_string(huge * 8 * doubles) + " bytes of " + what + ", more than the " + available +
               " bytes of physical memory of this machine; lower " + key + ".";
    };
    using S = SolverTypeForZelk;
    using M = LambdaSelectionMethod;
    struct Case {
        GVSType type;
        S solver;
        M method;
        // Applied last to the control, so it can also replace the four folds that the loop sets.
        std::function<void(ZelkGVSControlParameter&)> set;
        std::string message;
    };
    // The first five cases ask for a grid too large for memory, the next two for folds just
    // outside 2 to 20, and the last four for a grid without a point. Which key is named depends on
    // the method: the same CV_1SE_CCD reads cv_n_lambda under EN and cv_n_lambda2 under IEN.
    const Case cases[] = {
        {GVSType::EN, S::TENET, M::CV_MIN_SVD, [&](auto& c) { c.cv_n_lambda = huge; },
         storage("cv_n_lambda", 4 + 6 + 20 + 3, "per-penalty storage (cv_n_lambda x (cv_n_folds + p + n + 3) doubles)")},
        {GVSType::EN, S::TENET, M::CV_1SE_CCD, [&](auto& c) { c.cv_n_lambda = huge; },
         storage("cv_n_lambda", 2 * 6 + 20 + 4 + 5,
                 "per-penalty storage (cv_n_lambda x (2 p + n + cv_n_folds + 5) doubles)")},
        // The group type's own default method.
        {GVSType::IEN, S::TIENET, M::CV_1SE_CCD, [&](auto& c) { c.cv_n_lambda2 = huge; },
         storage("cv_n_lambda2", 40 * (4 + 3) + 4,
                 "per-lambda_2 storage (cv_n_lambda2 x (cv_n_lambda1 x (cv_n_folds + 3) + 4) doubles)")},
        {GVSType::IEN, S::TIENET, M::CV_MIN_IEN_CCD, [&](auto& c) { c.cv_n_lambda1 = huge; },
         storage("cv_n_lambda1", 3 * 6 + 4, "per-lambda_1 storage (cv_n_lambda1 x (3 p + 4) doubles)")},
        {GVSType::IEN, S::TIENET, M::CV_1SE_TIK_SVD, [&](auto& c) { c.cv_n_lambda = huge; },
         storage("cv_n_lambda", 4 + 6 + 20 + 3, "per-penalty storage (cv_n_lambda x (cv_n_folds + p + n + 3) doubles)")},
        {GVSType::EN, S::TENET, M::CV_1SE_CCD, [](auto& c) { c.cv_n_folds = 1; },
         "ZelkGVSSelector: cv_n_folds must be a whole number from 2 to 20. Got: 1."},
        {GVSType::EN, S::TENET, M::CV_MIN_SVD, [](auto& c) { c.cv_n_folds = 21; },
         "ZelkGVSSelector: cv_n_folds must be a whole number from 2 to 20. Got: 21."},
        {GVSType::EN, S::TENET, M::CV_MIN_CCD, [](auto& c) { c.cv_n_lambda = 0; },
         "ZelkGVSSelector: cv_n_lambda must be a whole number of at least 1. Got: 0."},
        {GVSType::IEN, S::TIENET, M::CV_1SE_CCD, [](auto& c) { c.cv_n_lambda2 = 0; },
         "ZelkGVSSelector: cv_n_lambda2 must be a whole number of at least 1. Got: 0."},
        {GVSType::IEN, S::TIENET, M::CV_MIN_IEN_CCD, [](auto& c) { c.cv_n_lambda1 = -3; },
         "ZelkGVSSelector: cv_n_lambda1 must be a whole number of at least 1. Got: -3."},
        {GVSType::IEN, S::TIENET, M::CV_1SE_TIK_SVD, [](auto& c) { c.cv_n_lambda = 0; },
         "ZelkGVSSelector: cv_n_lambda must be a whole number of at least 1. Got: 0."},
    };
    for (const Case& c : cases) {
        // A negative lambda_2 asks for cross-validation; with a given value the counts would not
        // be looked at.
        ZelkGVSControlParameter ctrl = control(6, -1.0);
        ctrl.gvs_type = c.type;
        ctrl.zelk_ctrl.solver_type = c.solver;
        ctrl.lambda2_method = c.method;
        ctrl.cv_n_folds = 4;
        c.set(ctrl);
        selector_fixtures::Inputs in(selector_fixtures::gaussianDesign(20, 6, 7),
                                     Eigen::VectorXd::LinSpaced(20, 0.0, 1.0));
        EXPECT_EQ(thrownMessage<std::invalid_argument>([&] { gvs_test::ZelkGVSSelector s(in.X, in.y, 0.1, ctrl, 1, false); }),
                  c.message);
        // Must come before the accepted construction below, which takes the same X and scales it.
        EXPECT_TRUE(in.X_data == in.X_original) << c.message;
        EXPECT_FALSE(registry::isClaimed(in.X_data.data())) << c.message;
        // The faulty count stays in the control and just lambda_2 changes, so acceptance shows
        // that the count is ignored once a value is given.
        ctrl.lambda_2 = 0.5;
        EXPECT_NO_THROW(gvs_test::ZelkGVSSelector(in.X, in.y, 0.1, ctrl, 1, false)) << c.message;
    }
    ZelkGVSControlParameter ctrl = control(6, -1.0);
    // Two faults at once: a group method without the group type, and a grid that cannot be stored.
    // The message about the type has to win.
    ctrl.lambda2_method = M::CV_MIN_IEN_CCD;
    ctrl.cv_n_lambda1 = huge;
    selector_fixtures::Inputs in(selector_fixtures::gaussianDesign(20, 6, 7), Eigen::VectorXd::LinSpaced(20, 0.0, 1.0));
    EXPECT_EQ(thrownMessage<std::invalid_argument>([&] { gvs_test::ZelkGVSSelector s(in.X, in.y, 0.1, ctrl, 1, false); }),
              "ZelkGVSSelector: lambda2_method is an IEN-geometry tuner (it consumes the group structure) and requires "
              "gvs_type = IEN. Got: \"CV_MIN_IEN_CCD\".");
}

// Constructs a selector for five combinations of family, solver and method, and reads back what
// the constructor made of them.
TEST(GVSSetup, SolverTypeAndMethodFollowTheFamily) {
    struct Case {
        GVSType type;
        ENSolverType en_solver;
        // The first is what the caller sets, the second what the selector must report after
        // deriving its type.
        SolverTypeForZelk given, used;
        LambdaSelectionMethod method, method_used;
    };
    using S = SolverTypeForZelk;
    using M = LambdaSelectionMethod;
    // Under EN the type follows en_solver, so TENET becomes TENET_AUG in the second row. Under IEN
    // en_solver has no effect and the given type stays. The method CV_1SE_CCD turns into
    // CV_1SE_IEN_CCD under IEN, while CV_MIN_CCD in the last row is left as it was given.
    const Case cases[] = {
        {GVSType::EN, ENSolverType::TENET, S::TENET, S::TENET, M::CV_1SE_CCD, M::CV_1SE_CCD},
        {GVSType::EN, ENSolverType::TENET_AUG, S::TENET, S::TENET_AUG, M::CV_MIN_SVD, M::CV_MIN_SVD},
        {GVSType::EN, ENSolverType::TCDENET, S::TCDENET, S::TCDENET, M::CV_1SE_CCD, M::CV_1SE_CCD},
        {GVSType::IEN, ENSolverType::TCDENET, S::TCDIENET, S::TCDIENET, M::CV_1SE_CCD, M::CV_1SE_IEN_CCD},
        {GVSType::IEN, ENSolverType::TENET, S::TIENET_AUG, S::TIENET_AUG, M::CV_MIN_CCD, M::CV_MIN_CCD},
    };
    for (const Case& c : cases) {
        ZelkGVSControlParameter ctrl = control();
        ctrl.gvs_type = c.type;
        ctrl.en_solver = c.en_solver;
        ctrl.zelk_ctrl.solver_type = c.given;
        ctrl.lambda2_method = c.method;
        Selector<> s(selector_fixtures::gaussianDesign(20, 6, 7), ctrl);
        // The derived type is held in the core control and again inside the grouped control; the
        // two must not drift apart.
        EXPECT_EQ(s->control().solver_type, c.used);
        EXPECT_EQ(s->gvsControl().zelk_ctrl.solver_type, c.used);
        EXPECT_EQ(s->gvsControl().lambda2_method, c.method_used);
    }
}

// Checks the clustering where its outcome is known without computing a dendrogram, then the fields
// that are filled from prior ids.
TEST(GVSSetup, GroupsAtTheExtremeLevelsAndFromPriorIds) {
    Eigen::MatrixXd X = selector_fixtures::gaussianDesign(30, 5, 3);
    X.col(4) = X.col(1);  // distance 0
    struct Case {
        double corr_max;
        std::vector<std::int32_t> ids;
    };
    // At corr_max = 1 just the identical columns 1 and 4 may merge, which leaves four groups. At 0
    // the five columns fall into one. Here the ids follow the first column of each group, so
    // column 4 takes the id 1.
    const Case cases[] = {{1.0, {0, 1, 2, 3, 1}}, {0.0, {0, 0, 0, 0, 0}}};
    for (const Case& c : cases) {
        ZelkGVSControlParameter ctrl = control();
        ctrl.corr_max = c.corr_max;
        // Labels describe prior groups. Without those they are dropped, and their count of two is
        // not held against the number of clusters.
        ctrl.group_labels = {"dropped", "too"};
        Selector<> s(X, ctrl);
        s->setupGVS();
        EXPECT_EQ(s->setupResult().cluster_ids, c.ids) << c.corr_max;
        EXPECT_EQ(s->setupResult().hc_method_used, "single");
        EXPECT_TRUE(s->setupResult().group_labels.empty());
    }
    ZelkGVSControlParameter ctrl = control();
    // The ids do not appear in ascending order, to show that they are kept as given and not
    // renumbered by first appearance.
    ctrl.prior_groups = {1, 0, 1, 2, 0, 2};
    ctrl.group_labels = {"a", "b", "c"};
    // Has no effect beside prior groups: the method is reported as "prior" and not as this
    // linkage.
    ctrl.hc_linkage = agglo::LinkageMethod::WPGMA;
    Selector<> s(selector_fixtures::gaussianDesign(30, 6, 3), ctrl);
    s->setupGVS();
    const auto& setup = s->setupResult();
    EXPECT_EQ(setup.hc_method_used, "prior");
    EXPECT_EQ(setup.cluster_ids, (std::vector<std::int32_t>{1, 0, 1, 2, 0, 2}));
    // The outer index is the cluster id and the columns inside are ascending: id 0 sits at
    // positions 1 and 4 of the prior ids, so groups[0] is {1, 4}.
    EXPECT_EQ(setup.groups, (std::vector<std::vector<std::int64_t>>{{1, 4}, {0, 2}, {3, 5}}));
    EXPECT_EQ(setup.group_sizes, (std::vector<std::int64_t>{2, 2, 2}));
    EXPECT_EQ(setup.max_clusters, 3u);
    EXPECT_EQ(setup.group_labels, ctrl.group_labels);
    // One row per group and one column per variable, with a single 1 in each column. Variable 0
    // has id 1, so its 1 stands in row 1.
    Eigen::MatrixXd indicator = Eigen::MatrixXd::Zero(3, 6);
    for (int j = 0; j < 6; ++j) indicator(ctrl.prior_groups[static_cast<std::size_t>(j)], j) = 1.0;
    EXPECT_EQ(setup.group_indicator, indicator);
}

// Without a cv_seed the folds must still be repeatable, so the seed is derived from the selector's
// own seed of 42.
TEST(GVSSetup, CvSeedIsGivenOrDerivedFromTheSelectorSeed) {
    ZelkGVSControlParameter ctrl = control();
    EXPECT_EQ(Selector<>(selector_fixtures::gaussianDesign(20, 6, 7), ctrl, 42)->effectiveCvSeed(),
              zelk::zelk_selector_methods::variants::mix_seed(42u, 1u));
    // A given seed is taken as it is, without mixing, so a caller can reproduce the folds with an
    // estimator alone.
    ctrl.cv_seed = 9;
    EXPECT_EQ(Selector<>(selector_fixtures::gaussianDesign(20, 6, 7), ctrl, 42)->effectiveCvSeed(), 9u);
}

// Repeats by hand what computeLambda2 does: the same scaled X, response, folds and seed go to the
// estimator, and its pick is converted to the selector's scale. Both sides must agree to the last
// bit.
TEST(GVSSetup, EveryLambda2MethodIsItsEstimatorTimesTheColumnScale) {
    // Odd on purpose for the arithmetic below: n - 1 = 100 is the column scale under ZSCORE.
    const long n = 101;
    const Eigen::MatrixXd X = gvs_test::blockDesign(n, 4, 3, 0.7, 21);
    const std::int32_t folds = 5;
    const std::int64_t n_lambda = 15, n_lambda2 = 6, n_lambda1 = 8;
    const std::uint32_t seed = 77;
    using M = LambdaSelectionMethod;
    // The codes run through the enumerators in order. Pairs share an estimator (0-1 ridge, 2-3
    // elastic net, 4-5 informed net, 6-7 Tikhonov), and the odd one of a pair takes the minimum
    // instead of the 1SE pick. Reordering the enumeration would break this loop.
    for (int code = 0; code < 8; ++code) {
        for (const ScalingMode scaling : {ScalingMode::ZSCORE, ScalingMode::L2}) {
            // L2 scaling is tried with the even codes alone, which still reaches each of the four
            // estimators and makes twelve runs in total.
            if (scaling == ScalingMode::L2 && code % 2 == 1) continue;
            const auto method = static_cast<M>(code);
            SCOPED_TRACE(std::string(gvs_test::zelk_gvs::lambdaSelectionMethodName(method)) +
                         (scaling == ScalingMode::L2 ? " L2" : " ZSCORE"));
            ZelkGVSControlParameter ctrl = control(6, -1.0);
            // Codes from 4 on need the group type, and with it a solver of that family, or the
            // constructor would refuse them.
            ctrl.gvs_type = code >= 4 ? GVSType::IEN : GVSType::EN;
            if (code >= 4) ctrl.zelk_ctrl.solver_type = SolverTypeForZelk::TIENET;
            ctrl.lambda2_method = method;
            ctrl.zelk_ctrl.scaling_mode = scaling;
            ctrl.cv_n_folds = folds;
            ctrl.cv_n_lambda = n_lambda;
            ctrl.cv_n_lambda2 = n_lambda2;
            ctrl.cv_n_lambda1 = n_lambda1;
            // Given explicitly so that the estimators below split the rows into the same folds as
            // the selector.
            ctrl.cv_seed = static_cast<std::int32_t>(seed);
            ctrl.corr_max = 0.3;
            Selector<YProbe> s(X, ctrl);
            // Has to run before computeLambda2, as the later methods work on the groups it forms.
            s->setupGVS();
            const double used = s->computeLambda2();

            // No selection has run to its end, so X is still in its scaled form, as the estimators
            // inside the selector saw it.
            const auto& Xs = s.in->X;
            // What the selector hands every estimator: y in the unit of its
            // root mean square.
            const Eigen::VectorXd y = crossValidationResponse(s->centredY()).values;
            const auto& ids = s->setupResult().cluster_ids;
            const Eigen::VectorXi groups = Eigen::Map<const Eigen::VectorXi>(ids.data(), static_cast<Eigen::Index>(ids.size()));
            const bool pick_min = code % 2 == 1;
            // The ridge and elastic-net grids are per column, in halves: with 12 columns their
            // pick is multiplied by 6. The two group estimators already give lambda_2 in the
            // wanted unit and skip this factor.
            const double half_p = 0.5 * static_cast<double>(X.cols());
            double expected = 0.0;
            std::int64_t minimum = -1;
            if (code <= 1) {
                ms::ridge_cv_svd cv(false);
                // The literal arguments in these branches must equal those that computeLambda2
                // passes, since another grid or tolerance would change the pick.
                cv.fit(Xs, y, folds, n_lambda, 1000.0, seed);
                expected = half_p * cv.get_lambdas()[pick_min ? cv.index_min() : cv.index_1se()];
                minimum = cv.index_min();
            } else if (code <= 3) {
                ms::enet_cv_ccd cv(false, 1);
                cv.fit(Xs, y, 0.0, folds, n_lambda, -1.0, seed, true, true, 100000, 1e-7);
                expected = half_p * cv.get_lambdas()[pick_min ? cv.index_min() : cv.index_1se()];
                minimum = cv.index_min();
            } else if (code <= 5) {
                ms::ienet_cv_ccd cv(groups);
                // One thread for the estimator, so that the reference runs serially.
                cv.set_num_threads(1);
                cv.run_cv(Xs, y, folds, n_lambda2, 10000.0, n_lambda1, -1.0, seed, 100000, 1e-4, 0.8);
                const std::int64_t index = pick_min ? cv.index_min() : cv.index_1se();
                expected = cv.lambda2s()[index];
                minimum = cv.index_min();
                // For this estimator the selector passes on more than the pick, so the extra
                // diagnostics are compared as well.
                const auto& d = s->lambda2Diagnostics();
                EXPECT_EQ(d.n_profile_at_edge, cv.n_profile_at_edge());
                EXPECT_EQ(d.support_cap, cv.support_cap());
                EXPECT_EQ(d.dfmax_ratio, cv.dfmax_ratio());
                EXPECT_EQ(d.low_dimensional, cv.low_dimensional());
                // The estimator keeps one flag for each lambda_2 of its grid; the selector must
                // report the flag of the picked one, not of the minimum.
                EXPECT_EQ(d.profile_at_edge, cv.profile_at_edge()[static_cast<std::size_t>(index)] != 0);
            } else {
                ms::tikhonov_cv_svd cv;
                cv.set_num_threads(1);
                cv.fit(Xs, y, groups, folds, n_lambda, 10000.0, seed, -1.0);
                expected = cv.get_lambdas()[pick_min ? cv.index_min() : cv.index_1se()];
                minimum = cv.index_min();
            }
            // The squared length of a scaled column: n - 1 = 100 for unit variance, 1 for unit
            // norm. For example, a grid value of 0.1 under ZSCORE becomes 0.1 * 6 = 0.6 and then
            // 60.
            const double J = scaling == ScalingMode::ZSCORE ? 100.0 : 1.0;
            // The factors are applied in this order, half_p first and then J, because a different
            // order could round differently.
            EXPECT_EQ(used, expected * J);
            EXPECT_TRUE(s->lambda2Diagnostics().ran);
            EXPECT_GE(s->lambda2Diagnostics().grid_index, 0);
            // The minimum is recorded for the 1SE methods too, where it need not be the point that
            // was picked.
            EXPECT_EQ(s->lambda2Diagnostics().minimum_index, minimum);
        }
    }
}

// Zero is the smallest value that counts as given, since just a negative one asks for
// cross-validation. The diagnostics must then keep the values that mean no run.
TEST(GVSSetup, GivenLambda2IsUsedUnchangedWithTheResetDiagnostics) {
    ZelkGVSControlParameter ctrl = control(6, 0.0);
    ctrl.zelk_ctrl.scaling_mode = ScalingMode::ZSCORE;
    Selector<> s(gvs_test::blockDesign(40, 3, 2, 0.5, 4), ctrl);
    s->onSelectBegin();
    EXPECT_EQ(s->lambda2Used(), 0.0);
    const auto& d = s->lambda2Diagnostics();
    EXPECT_FALSE(d.ran);
    // -1 marks an absent index and cannot be mistaken for the first grid point, 0.
    EXPECT_EQ(d.grid_index, -1);
    EXPECT_EQ(d.support_cap, -1);
    EXPECT_EQ(d.grid_size, 0);
    EXPECT_FALSE(d.boundary_pick);
    EXPECT_GE(d.seconds, 0.0);
}

// Forces a pick at the end of the grid, captures what computeLambda2 prints, and checks that the
// warning neither repeats nor changes the result.
TEST(GVSSetup, BoundaryPickWarnsOnceAndKeepsThePick) {
    ZelkGVSControlParameter ctrl = control(6, -1.0);
    ctrl.lambda2_method = LambdaSelectionMethod::CV_MIN_SVD;
    // With one point the pick is sure to lie at an edge, whatever the data say.
    ctrl.cv_n_lambda = 1;
    ctrl.cv_n_folds = 4;
    Selector<> s(gvs_test::blockDesign(40, 3, 2, 0.5, 4), ctrl);
    s->setupGVS();
    // Starts after setupGVS, so that the lines counted below come from computeLambda2 alone.
    console_capture::Capture capture;
    const double used = s->computeLambda2();
    // Asserted and not just expected, because the next line reads the first entry.
    ASSERT_EQ(capture.err().size(), 1u);
    const std::string& line = capture.err()[0];
    // Searching backwards from position 0 can match at the very start and nowhere else, so this
    // tests for a prefix.
    EXPECT_EQ(line.rfind("ZelkGVSSelector::computeLambda2: CV_MIN_SVD returned lambda_2 = ", 0), 0u) << line;
    // The pick and its end, then where to read more.
    EXPECT_NE(line.find(" as a BOUNDARY pick: it is the smallest lambda_2 of its grid.\n"), std::string::npos) << line;
    // The second line break must be the last character, which makes the message exactly two lines
    // long.
    EXPECT_EQ(line.find('\n', line.find('\n') + 1), line.size() - 1);
    EXPECT_NE(line.find("in help(\"grouped-selector\")"), std::string::npos) << line;
    EXPECT_GT(used, 0.0);
    const auto& d = s->lambda2Diagnostics();
    // at_grid_edge and boundary_pick are separate flags; a pick on a one-point grid has to raise
    // both.
    EXPECT_TRUE(d.at_grid_edge);
    EXPECT_TRUE(d.boundary_pick);
    EXPECT_EQ(d.grid_size, 1);
}

// Provokes the same refusal at two moments, in computeLambda2 after clustering and in the
// constructor with prior groups, and then tries a method code outside the enumeration.
TEST(GVSSetup, Lambda2RefusalsOfTheMethod) {
    // Clustered into one group, 30 columns leave 29 contrasts against 18
    // training rows; the clustering, and with it the count, comes only once X
    // is scaled. The same count from prior groups is refused when the selector
    // is built, X unchanged.
    ZelkGVSControlParameter tik = control(6, -1.0);
    tik.gvs_type = GVSType::IEN;
    tik.zelk_ctrl.solver_type = SolverTypeForZelk::TIENET;
    tik.lambda2_method = LambdaSelectionMethod::CV_1SE_TIK_SVD;
    // Puts the 30 columns into one group, so p - M = 30 - 1 = 29 directions remain without
    // penalty, more than the 18 training rows.
    tik.corr_max = 0.0;
    tik.cv_n_lambda = 5;
    Selector<> wide(selector_fixtures::gaussianDesign(20, 30, 2), tik);
    wide->setupGVS();
    // The refusal rests on there being one group; with more of them p - M would shrink and might
    // pass.
    ASSERT_EQ(wide->setupResult().max_clusters, 1u);
    EXPECT_EQ(thrownMessage<std::invalid_argument>([&] { wide->computeLambda2(); }),
              "ZelkGVSSelector::computeLambda2: CV_*_TIK_SVD is structurally uninformative on this design (p - M >= "
              "n_train: the unpenalized contrast block interpolates the training folds and the CV curve is "
              "floor-driven). Use CV_*_IEN_CCD instead.");
    // Thirty zeros describe the same single group, but now it is known before X is touched, so the
    // constructor can refuse and name both numbers.
    tik.prior_groups.assign(30, 0);
    selector_fixtures::Inputs in(selector_fixtures::gaussianDesign(20, 30, 2),
                                 Eigen::VectorXd::LinSpaced(20, 0.0, 1.0));
    EXPECT_EQ(thrownMessage<std::invalid_argument>(
                  [&] { gvs_test::ZelkGVSSelector s(in.X, in.y, 0.1, tik, 1, false); }),
              "ZelkGVSSelector: lambda2_method = CV_1SE_TIK_SVD cannot choose lambda_2 for these groups: the 29 "
              "directions that lambda_2 leaves unpenalised are at least the 18 rows of the smallest training set, "
              "which they interpolate. Give a fixed lambda_2, or use CV_1SE_IEN_CCD or CV_MIN_IEN_CCD.");
    EXPECT_TRUE(in.X_data == in.X_original);

    ZelkGVSControlParameter unknown = control(6, -1.0);
    // The valid codes are 0 to 7. The constructor lets 9 through and the set-up of the groups does
    // not read it, so the refusal comes from computeLambda2.
    unknown.lambda2_method = static_cast<LambdaSelectionMethod>(9);
    Selector<> s(selector_fixtures::gaussianDesign(20, 6, 2), unknown);
    s->setupGVS();
    EXPECT_EQ(thrownMessage<std::invalid_argument>([&] { s->computeLambda2(); }),
              "ZelkGVSSelector::computeLambda2: unknown LambdaSelectionMethod.");
}
