// The sparse PCA driver: its refusals and their order, the state of X after
// success and failure, and a run compared with what it is made of: an SVD of
// the centred X, one grouped selection per score, and the ridge refit.
#include <gtest/gtest.h>

#include <Eigen/Dense>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "selector/selector_fixtures.h"
#include "selectors/variants/zelk_gvs_selector.h"
#include "selectors/variants/zelk_spca.h"
#include "solver_base/thrown_message.h"
#include "solvers/base/buffer_registry.h"

namespace {

namespace spca = zelk::zelk_selector_methods::ad::zelk_spca;
namespace gvs = zelk::zelk_selector_methods::ad::zelk_gvs;
namespace registry = zelk::tsolvers::ad::solver_utils::buffer_registry;
using selector_fixtures::gaussianDesign;
using selector_fixtures::maxRelativeDifference;
using spca::ZelkSPCA;
using spca::ZelkSPCAControlParameter;
using zelk_test::thrownMessage;
using XMap = ZelkSPCA::XMap;
using LLoop = zelk::zelk_selector_methods::ad::zelk_core::LLoopStrategy;

// A quick selection: lambda_2 given (no cross-validation), few experiments.
ZelkSPCAControlParameter quickControl() {
    ZelkSPCAControlParameter ctrl;
    ctrl.gvs_ctrl.lambda_2 = 0.1;
    ctrl.gvs_ctrl.zelk_ctrl.K = 6;
    ctrl.gvs_ctrl.zelk_ctrl.max_dummy_multiplier = 2;
    return ctrl;
}

// Five columns carry one strong common factor, so the leading component and
// its selection are stable.
Eigen::MatrixXd spikedDesign(long n, long p, unsigned seed) {
    Eigen::MatrixXd X = gaussianDesign(n, p, seed);
    const Eigen::VectorXd factor = gaussianDesign(n, 1, seed + 1).col(0);
    for (long j = 0; j < 5; ++j) X.col(j) += 3.0 * factor;
    return X;
}

Eigen::MatrixXd centred(const Eigen::MatrixXd& X) { return X.rowwise() - X.colwise().mean(); }

TEST(ZelkSpca, ConstructorRefusalsInOrderLeaveXAlone) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        const char* what;
        std::int64_t M;
        std::int32_t threads;
        gvs::GVSType type;
        LLoop strategy;
        double lambda;
        const char* message;
    } cases[] = {
        {"threads before M", 0, 0, gvs::GVSType::EN, LLoop::STANDARD, 1e-6,
         "DataTransformer: n_threads must be a whole number from 1 to 1024. Got: 0."},
        {"M = 0", 0, 1, gvs::GVSType::IEN, LLoop::STANDARD, -1.0, "ZelkSPCA: M must be a whole number from 1 to 6. Got: 0."},
        {"M = -1", -1, 1, gvs::GVSType::EN, LLoop::STANDARD, 1e-6,
         "ZelkSPCA: M must be a whole number from 1 to 6. Got: -1."},
        {"M above min(n, p)", 7, 1, gvs::GVSType::IEN, LLoop::STANDARD, 1e-6,
         "ZelkSPCA: M must be a whole number from 1 to 6. Got: 7."},
        {"IEN", 6, 1, gvs::GVSType::IEN, LLoop::STANDARD, -1.0,
         "ZelkSPCA: gvs_ctrl.gvs_type must be EN. Zelk-SPCA is defined on the elastic net; the informed elastic net "
         "(IEN) is not supported."},
        {"PERMUTATION", 2, 1, gvs::GVSType::EN, LLoop::PERMUTATION, -1.0,
         "ZelkSPCA: lloop_strategy must not be \"PERMUTATION\" or \"PERMUTATION_SEEDED\": the grouped selection of "
         "each component cannot carry its per-cluster MVN dummies through row permutations of one base. Got: "
         "\"PERMUTATION\"."},
        {"PERMUTATION_SEEDED", 2, 1, gvs::GVSType::EN, LLoop::PERMUTATION_SEEDED, 1e-6,
         "ZelkSPCA: lloop_strategy must not be \"PERMUTATION\" or \"PERMUTATION_SEEDED\": the grouped selection of "
         "each component cannot carry its per-cluster MVN dummies through row permutations of one base. Got: "
         "\"PERMUTATION_SEEDED\"."},
        {"negative ridge", 2, 1, gvs::GVSType::EN, LLoop::STANDARD, -1.0,
         "ZelkSPCA: lambda2_ridge_loadings must be a finite number of at least 0. Got: -1."},
        {"NaN ridge", 2, 1, gvs::GVSType::EN, LLoop::STANDARD, nan,
         "ZelkSPCA: lambda2_ridge_loadings must be a finite number of at least 0. Got: NaN."},
    };
    const Eigen::MatrixXd original = gaussianDesign(6, 9, 1);
    for (const auto& c : cases) {
        Eigen::MatrixXd data = original;
        XMap X(data.data(), data.rows(), data.cols());
        ZelkSPCAControlParameter ctrl = quickControl();
        ctrl.gvs_ctrl.zelk_ctrl.max_inner_threads = c.threads;
        ctrl.gvs_ctrl.gvs_type = c.type;
        ctrl.gvs_ctrl.zelk_ctrl.lloop_strategy = c.strategy;
        ctrl.lambda2_ridge_loadings = c.lambda;
        EXPECT_EQ(thrownMessage<std::invalid_argument>([&] { ZelkSPCA driver(X, c.M, 0.1, ctrl, 1, false); }),
                  c.message)
            << c.what;
        EXPECT_EQ(data, original) << c.what;
    }
}

// What the first component's grouped selector would refuse of its record only
// after the driver centred X is refused when the driver is built, in that
// selector's words and order: the selector itself, built on a copy, is the
// reference.
TEST(ZelkSpca, AComponentsRecordIsRefusedWhenTheDriverIsBuilt) {
    const struct {
        const char* what;
        std::function<void(ZelkSPCAControlParameter&, double&)> edit;
        const char* message;
    } cases[] = {
        {"K", [](auto& c, double&) { c.gvs_ctrl.zelk_ctrl.K = 1; }, "ZelkSelector: K must be a whole number of at least 2. Got: 1."},
        {"max_dummy_multiplier", [](auto& c, double&) { c.gvs_ctrl.zelk_ctrl.max_dummy_multiplier = 0; },
         "ZelkSelector: max_dummy_multiplier must be a whole number of at least 1. Got: 0."},
        {"outer threads", [](auto& c, double&) { c.gvs_ctrl.zelk_ctrl.max_outer_threads = 0; },
         "ZelkSelector: max_outer_threads must be a whole number from 1 to 1024. Got: 0."},
        {"tFDR", [](auto&, double& tFDR) { tFDR = 1.5; }, "ZelkSelector: tFDR must be a number in [0, 1]. Got: 1.5."},
        {"given groups with a gap", [](auto& c, double&) { c.gvs_ctrl.prior_groups = {0, 0, 2, 2, 2, 2, 2, 2, 2}; },
         "ZelkGVSSelector: groups IDs are non-contiguous. Cluster ID 1 is missing."},
        {"the grouped record before the core record",
         [](auto& c, double&) {
             c.gvs_ctrl.lambda_2 = std::numeric_limits<double>::quiet_NaN();
             c.gvs_ctrl.zelk_ctrl.K = 1;
         },
         "ZelkGVSSelector: lambda_2 must be finite (a negative value asks for cross-validation). Got: NaN."},
    };
    const Eigen::MatrixXd original = gaussianDesign(6, 9, 1);
    for (const auto& c : cases) {
        ZelkSPCAControlParameter ctrl = quickControl();
        double tFDR = 0.1;
        c.edit(ctrl, tFDR);
        Eigen::MatrixXd data = original;
        XMap X(data.data(), data.rows(), data.cols());
        EXPECT_EQ(thrownMessage<std::invalid_argument>([&] { ZelkSPCA driver(X, 2, tFDR, ctrl, 1, false); }), c.message)
            << c.what;
        EXPECT_EQ(data, original) << c.what;
        EXPECT_FALSE(registry::isClaimed(X.data())) << c.what;

        gvs::ZelkGVSControlParameter component = ctrl.gvs_ctrl;
        component.en_solver = ctrl.en_solver;
        component.zelk_ctrl.solver_type = gvs::enetSolverType(ctrl.en_solver);
        Eigen::MatrixXd copy = original;
        XMap X_copy(copy.data(), copy.rows(), copy.cols());
        Eigen::VectorXd y = Eigen::VectorXd::LinSpaced(6, 0.0, 1.0);
        Eigen::Map<Eigen::VectorXd> y_view(y.data(), y.size());
        EXPECT_EQ(thrownMessage<std::invalid_argument>(
                      [&] { gvs::ZelkGVSSelector selector(X_copy, y_view, tFDR, component, 1, false); }),
                  c.message)
            << c.what;
    }
}

// Another object holding X: a writer that keeps it centred, or a reader that
// relies on its values. Either way X must not move.
TEST(ZelkSpca, RefusesAnXHeldByAnotherObject) {
    const Eigen::MatrixXd original = spikedDesign(20, 8, 3);
    Eigen::MatrixXd data = original;
    XMap X(data.data(), data.rows(), data.cols());
    {
        registry::claimOrThrow(X.data(), "held", "PCA");
        ZelkSPCA driver(X, 1, 0.1, quickControl(), 1, false);
        EXPECT_EQ(thrownMessage<std::runtime_error>([&] { driver.select(); }),
                  "ZelkSPCA: X is held by a live selector, solver or PCA; give it back (restore) or delete it first.");
        registry::release(X.data());
    }
    EXPECT_EQ(data, original);
    {
        const registry::ReadShare share(X.data(), "KAVRA");
        ZelkSPCA driver(X, 1, 0.1, quickControl(), 1, false);
        const std::string message = thrownMessage<std::runtime_error>([&] { driver.select(); });
        EXPECT_EQ(message.rfind("ZelkSPCA: the matrix is read as it is by a live solver of kind lars", 0), 0u)
            << message;
    }
    EXPECT_EQ(data, original);
    EXPECT_FALSE(registry::isClaimed(X.data()));
}

// n = 1 passes the constructor but not the PCA, which runs after the centring.
TEST(ZelkSpca, FailureInsideSelectGivesXBack) {
    const Eigen::MatrixXd original = gaussianDesign(1, 4, 5).array() + 7.0;
    Eigen::MatrixXd data = original;
    XMap X(data.data(), data.rows(), data.cols());
    {
        ZelkSPCA driver(X, 1, 0.1, quickControl(), 1, false);
        EXPECT_EQ(thrownMessage<std::invalid_argument>([&] { driver.select(); }),
                  "PCA: requires at least 2 samples to compute variance.");
    }
    EXPECT_LT(maxRelativeDifference(data, original), 1e-12);
    EXPECT_FALSE(registry::isClaimed(X.data()));
}

// A non-finite entry would make its column's mean non-finite, and no inverse
// of the centring could give that column back. The refusal must come before X
// changes, name the first such entry (smallest column, then smallest row) as
// the selections' normaliser does, and keep every bit of X, NaN payloads too.
TEST(ZelkSpca, XWhoseCentringCouldNotBeUndoneIsRefusedBeforeAnyBitOfItChanges) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::uint64_t r_na_bits = 0x7FF00000000007A2ULL;  // R's NA: a NaN with payload 1954
    double r_na;
    std::memcpy(&r_na, &r_na_bits, sizeof r_na);
    const auto non_finite = [](const char* value) {
        return std::string("data_normalizer: X[10, 3] is ") + value +
               "; X must hold finite numbers only: clean or impute column 3 first.";
    };
    struct Entry {
        Eigen::Index row, column;
        double value;
    };
    // Each named entry is neither the later row of its column nor the earlier
    // row of a later column.
    const struct {
        const char* what;
        std::vector<Entry> planted;
        std::string message;
    } cases[] = {
        {"NaN", {{9, 2, nan}, {12, 2, inf}, {1, 4, nan}}, non_finite("NaN")},
        {"NA", {{9, 2, r_na}, {12, 2, inf}, {1, 4, r_na}}, non_finite("NA")},
        {"Inf", {{9, 2, inf}, {12, 2, inf}, {1, 4, inf}}, non_finite("Inf")},
        {"-Inf", {{9, 2, -inf}, {12, 2, inf}, {1, 4, -inf}}, non_finite("-Inf")},
        // Finite, but centred by their mean the entries leave the doubles.
        {"overflow", {{9, 2, 1.7e308}, {12, 2, -1.7e308}, {13, 2, -1.7e308}, {1, 4, 1.7e308}, {2, 4, -1.7e308}},
         "data_normalizer: column 3 of X has finite entries, but its scale overflows (a sum over the "
         "column exceeds the largest double): rescale the column before constructing the selector. Got: Inf."},
    };
    for (const auto& c : cases) {
        Eigen::MatrixXd original = spikedDesign(15, 6, 11);
        for (const Entry& e : c.planted) original(e.row, e.column) = e.value;
        Eigen::MatrixXd data = original;
        XMap X(data.data(), data.rows(), data.cols());
        {
            ZelkSPCA driver(X, 2, 0.1, quickControl(), 1, false);
            EXPECT_EQ(thrownMessage<std::invalid_argument>([&] { driver.select(); }), c.message) << c.what;
        }
        EXPECT_EQ(std::memcmp(data.data(), original.data(), sizeof(double) * static_cast<std::size_t>(data.size())), 0)
            << c.what;
        EXPECT_FALSE(registry::isClaimed(X.data())) << c.what;
    }
}

// Component i's selection equals a grouped selector built by hand on the
// centred X with the i-th PCA score, the component's record and seed; the
// loading is the normalised ridge fit on that selection; Z = X_c V.
TEST(ZelkSpca, ComponentsAreTheirSelectionsRefits) {
    const long n = 40, p = 12;
    const Eigen::MatrixXd original = spikedDesign(n, p, 7);
    const Eigen::MatrixXd Xc = centred(original);
    Eigen::MatrixXd data = original;
    XMap X(data.data(), n, p);
    ZelkSPCAControlParameter ctrl = quickControl();
    ctrl.lambda2_ridge_loadings = 0.05;
    const int seed = 42;
    ZelkSPCA driver(X, 2, 0.2, ctrl, seed, false);
    const spca::ZelkSPCAResult result = driver.select();
    EXPECT_LT(maxRelativeDifference(data, original), 1e-12);

    const Eigen::JacobiSVD<Eigen::MatrixXd> svd(Xc, Eigen::ComputeThinU | Eigen::ComputeThinV);
    ASSERT_FALSE(result.active_sets[0].empty());
    for (Eigen::Index i = 0; i < 2; ++i) {
        Eigen::MatrixXd copy = Xc;
        XMap Xcopy(copy.data(), n, p);
        // The score's sign is the SVD's choice; the selection does not depend on it.
        Eigen::VectorXd z = svd.matrixU().col(i) * svd.singularValues()(i);
        Eigen::Map<Eigen::VectorXd> y(z.data(), n);
        gvs::ZelkGVSSelector reference(Xcopy, y, 0.2, driver.componentControl(), spca::componentSeed(seed, i), false);
        reference.select();
        EXPECT_EQ(result.active_sets[static_cast<std::size_t>(i)], reference.selectedIndices()) << i;

        const std::vector<std::int64_t>& S = result.active_sets[static_cast<std::size_t>(i)];
        if (S.empty()) {
            EXPECT_TRUE(result.V.col(i).isZero(0.0));
            continue;
        }
        Eigen::MatrixXd X_S(n, static_cast<Eigen::Index>(S.size()));
        for (std::size_t j = 0; j < S.size(); ++j) X_S.col(static_cast<Eigen::Index>(j)) = Xc.col(S[j]);
        const Eigen::MatrixXd gram =
            X_S.transpose() * X_S + 0.05 * Eigen::MatrixXd::Identity(X_S.cols(), X_S.cols());
        const Eigen::VectorXd b = gram.ldlt().solve(X_S.transpose() * z).normalized();
        Eigen::VectorXd expected = Eigen::VectorXd::Zero(p);
        for (std::size_t j = 0; j < S.size(); ++j) expected(S[j]) = b(static_cast<Eigen::Index>(j));
        const double sign = expected.dot(result.V.col(i)) < 0 ? -1.0 : 1.0;
        EXPECT_LT((sign * result.V.col(i) - expected).norm(), 1e-8) << i;
    }
    EXPECT_LT(maxRelativeDifference(result.Z, Xc * result.V), 1e-12);
    EXPECT_EQ(result.adjusted_ev.size(), 2);
    EXPECT_GT(result.adjusted_ev(0), 0.0);
}

// With the same seed the components draw the same dummies, so the run repeats;
// a driver built with the other mode keeps the same active sets.
TEST(ZelkSpca, ThresholdedModeKeepsTheSelectionsAndCutsThePcaLoading) {
    const long n = 30, p = 10;
    const Eigen::MatrixXd original = spikedDesign(n, p, 11);
    const Eigen::MatrixXd Xc = centred(original);
    Eigen::MatrixXd data = original;
    XMap X(data.data(), n, p);
    ZelkSPCAControlParameter ctrl = quickControl();
    const spca::ZelkSPCAResult active = ZelkSPCA(X, 1, 0.2, ctrl, 5, false).select();
    ctrl.mode = spca::SPCAMode::Thresholded;
    const spca::ZelkSPCAResult cut = ZelkSPCA(X, 1, 0.2, ctrl, 5, false).select();
    EXPECT_LT(maxRelativeDifference(data, original), 1e-12);
    ASSERT_EQ(cut.active_sets, active.active_sets);
    ASSERT_FALSE(cut.active_sets[0].empty());

    const Eigen::JacobiSVD<Eigen::MatrixXd> svd(Xc, Eigen::ComputeThinV);
    const Eigen::VectorXd u = svd.matrixV().col(0);
    const Eigen::Index k = static_cast<Eigen::Index>(cut.active_sets[0].size());
    Eigen::VectorXd magnitudes = u.cwiseAbs();
    std::sort(magnitudes.data(), magnitudes.data() + p, std::greater<double>());
    const Eigen::VectorXd expected = (u.array().abs() >= magnitudes(k - 1)).select(u, 0.0).matrix().normalized();
    const double sign = expected.dot(cut.V.col(0)) < 0 ? -1.0 : 1.0;
    EXPECT_LT((sign * cut.V.col(0) - expected).norm(), 1e-8);
}

}  // namespace
