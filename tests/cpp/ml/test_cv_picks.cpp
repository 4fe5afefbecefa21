// The aggregation of fold errors and the picks, on small tables whose answers
// are worked out by hand.
#include "ml/cv_picks.h"

#include <Eigen/Dense>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace zelk::ml_methods::model_selection;

TEST(CvPicks, MeanAndStandardErrorOfTheFolds) {
    Eigen::MatrixXd E(2, 3);
    E << 1.0, 2.0, 6.0,  // mean 3, squares 4 + 1 + 9 = 14, se sqrt(14 / 6)
        5.0, 5.0, 5.0;   // equal folds: se 0
    const CvSummary s = summarise_folds(E);
    EXPECT_DOUBLE_EQ(s.mean(0), 3.0);
    EXPECT_DOUBLE_EQ(s.std_error(0), std::sqrt(14.0 / 6.0));
    EXPECT_EQ(s.mean(1), 5.0);
    EXPECT_EQ(s.std_error(1), 0.0);
}

// Errors of a y times c are c^2 times those of y, and so is their standard
// error, which stays finite where the squares of the deviations would not
// (c^2 = 1e160 and beyond) and stays positive where they would all round to 0
// (c^2 = 1e-170 and below); the mean and the standard error stay finite also
// where the plain sum of the errors overflows (2.9e307 times 1, 2 and 6 add
// up to 2.6e308). The hand-worked row above scaled by c^2 is the reference.
TEST(CvPicks, StandardErrorOfErrorsNearEitherEndOfTheRange) {
    for (const double scale : {1e160, 1e300, 2.9e307, 1e-170, 1e-300}) {
        SCOPED_TRACE(scale);
        Eigen::MatrixXd E(1, 3);
        E << 1.0 * scale, 2.0 * scale, 6.0 * scale;
        const CvSummary s = summarise_folds(E);
        EXPECT_NEAR(s.mean(0), 3.0 * scale, 1e-15 * 3.0 * scale);
        EXPECT_NEAR(s.std_error(0), std::sqrt(14.0 / 6.0) * scale, 1e-14 * scale);
    }
}

TEST(CvPicks, MinimumAndOneStandardErrorRules) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        std::vector<double> mean, se;
        std::int64_t index_min, first_1se, last_1se;
    };
    const std::vector<Case> cases{
        {{5, 3, 2, 2, 4}, {1, 1, 0.5, 1, 1}, 2, 2, 3},  // tie keeps the first; threshold 2.5
        {{5, 3, 2, 2.5, 4}, {1, 1, 1.5, 1, 1}, 2, 1, 3},
        {{4, 4, 4}, {0, 0, 0}, 0, 0, 2},
        {{nan, 3, 1}, {0, 0, 0}, 2, 2, 2},               // NaN never taken
        {{nan, nan}, {0, 0}, 0, 0, 0},                   // nothing taken: index 0, NaN threshold
        {{7}, {1}, 0, 0, 0},
    };
    for (const Case& c : cases) {
        const Eigen::VectorXd mean = Eigen::Map<const Eigen::VectorXd>(c.mean.data(), c.mean.size());
        const Eigen::VectorXd se = Eigen::Map<const Eigen::VectorXd>(c.se.data(), c.se.size());
        const std::int64_t best = first_minimum(mean);
        EXPECT_EQ(best, c.index_min);
        EXPECT_EQ(first_within_one_se(mean, se, best), c.first_1se);
        EXPECT_EQ(last_within_one_se(mean, se, best), c.last_1se);
    }
}
