// The cross-validations refuse a column of finite entries for which a sum they
// form overflows, in their own name, before they fit anything, and take a
// column whose only overflowing sum is one they never form: the elastic net's
// with an intercept and the integrated elastic net's form the sum of squares
// about the mean, the others the raw one.
#include <Eigen/Dense>
#include <Eigen/SparseCore>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ml/cv_design.h"
#include "ml/enet_cv.h"
#include "ml/ienet_cv.h"
#include "ml/ridge_cv.h"
#include "ml/tikhonov_cv.h"
#include "solver_base/thrown_message.h"
#include "support/shown_scale.h"

using namespace zelk::ml_methods::model_selection;
using zelk_test::thrownMessage;

namespace {

// Before " Got: <the column's norm>.".
std::string overflowSentence(const std::string& who, int column) {
    return who + ": column " + std::to_string(column) +
           " of X has finite entries, but its scale overflows (a sum over the column exceeds the largest "
           "double): rescale the column before fitting the cross-validation.";
}

using Fit = std::function<void(const Eigen::MatrixXd&, const Eigen::VectorXd&)>;

struct Estimator {
    std::string who;
    Fit fit;
    bool centred;  // whether its sums are taken about the column's mean
};

std::vector<Estimator> estimators() {
    const Eigen::VectorXi singletons = Eigen::VectorXi::LinSpaced(4, 0, 3);
    return {
        {"enet_cv_ccd::fit",
         [](const auto& X, const auto& y) { enet_cv_ccd(false, 1).fit(X, y, 0.5, 3, 5, -1, 1u, true, true, 1000, 1e-7); },
         true},
        {"enet_cv_ccd::fit",
         [](const auto& X, const auto& y) { enet_cv_ccd(true, 1).fit(X, y, 0.5, 3, 5, -1, 1u, true, false, 1000, 1e-7); },
         false},
        {"ridge_cv_svd::fit", [](const auto& X, const auto& y) { ridge_cv_svd(false).fit(X, y, 3, 5, 100.0, 1u); },
         false},
        {"ienet_cv_ccd::fit",
         [singletons](const auto& X, const auto& y) {
             ienet_cv_ccd(singletons).run_cv(X, y, 3, 2, 10.0, 3, -1.0, 1u, 1000, 1e-6, 0.0);
         },
         true},
        {"tikhonov_cv_svd::fit",
         [singletons](const auto& X, const auto& y) { tikhonov_cv_svd().fit(X, y, singletons, 3, 5, 100.0, 1u, -1.0); },
         false},
        {"tikhonov_cv_svd::fit",
         [](const auto& X, const auto& y) {
             Eigen::SparseMatrix<double> K(4, 4);
             K.setIdentity();
             tikhonov_cv_svd().fit(X, y, K, 3, 5, 100.0, 1u, -1.0);
         },
         false},
    };
}

}  // namespace

TEST(CvOverflowingColumns, RefusedByWhatEachEstimatorForms) {
    const zelk_test::CvData d = zelk_test::cvDesign(12, 4, 31);
    // Column 2 (from 0) replaced; where its sums about 0 and about its mean
    // overflow.
    struct Data {
        std::string what;
        Eigen::VectorXd column;
        bool raw_overflows;
        bool centred_overflows;
    };
    Eigen::VectorXd spike = d.X.col(2);
    spike(4) = 1e200;
    const std::vector<Data> data = {
        {"1e200 among small values", spike, true, true},
        {"a constant 1e160", Eigen::VectorXd::Constant(12, 1e160), true, false},
    };
    for (const Estimator& e : estimators()) {
        for (const Data& x : data) {
            SCOPED_TRACE(e.who + (e.centred ? " (centred)" : " (raw)") + " on " + x.what);
            Eigen::MatrixXd X = d.X;
            X.col(2) = x.column;
            const bool refused = e.centred ? x.centred_overflows : x.raw_overflows;
            const std::string thrown = thrownMessage<std::invalid_argument>([&] { e.fit(X, d.y); });
            if (refused)
                EXPECT_TRUE(zelk_test::refusesWithScale(thrown, overflowSentence(e.who, 3),
                                                        zelk_test::longDoubleNorm(x.column)));
            else
                EXPECT_EQ(thrown, "(no matching exception)");
        }
        // The clean design is fitted.
        EXPECT_NO_THROW(e.fit(d.X, d.y)) << e.who;
    }
}
