// The lambda2 pick record and its warning: one table of picks, flags and the
// exact text they give.
#include "ml/lambda2_cv_diagnostics.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using zelk::ml_methods::model_selection::boundary_pick_message;
using zelk::ml_methods::model_selection::lambda2_cv_diagnostics;
using zelk::ml_methods::model_selection::record_grid_pick;

namespace {

const std::string kHead = "ZelkGVSSelector::computeLambda2: CV_1SE_SVD returned lambda_2 = 0.0123457 as a BOUNDARY pick";
const std::string kGrid =
    " point of the lambda_2 grid (index %I of %S), so it is the grid boundary, not a CV optimum; the CV curve is "
    "flat or still improving there (low SNR, or the grid does not bracket the optimum)";
const std::string kProfile =
    " the profiled lambda_1 optimum of this lambda_2 sits on the truncation edge of the lambda_1 path (support "
    "cap, deviance rule or end of the path)";
const std::string kMinimum =
    " the smallest cross-validated error lies at the %W point of the lambda_2 grid (index %I of %S), so the grid "
    "does not bracket the CV optimum, and the pick, which the 1-SE rule measures from that minimum, follows the "
    "grid's end";
const std::string kPrefer = ", so the tuner would have preferred a smaller lambda_1";
const std::string kUnchanged =
    ". The pick is returned unchanged. No setting moves the ends of the grid, which follow from X and y (cv_n_lambda, "
    "cv_n_lambda1 and cv_n_lambda2 only add points between them): to leave them, choose lambda_2 over a grid of your "
    "own and give it as lambda_2";
const std::string kCapRemedy =
    "; a larger support cap (cv_dfmax_ratio; 0 removes it) lets the lambda_1 path run past the cap";
const std::string kTail =
    ". See \"A lambda_2 at the edge of its grid\" in help(\"grouped-selector\") or help(\"tikhonov-selector\"); "
    "zelk_gvs_get_lambda2_cv_diagnostics() or zelk_tikhonov_get_lambda2_cv_diagnostics() reads the pick's record.";

std::string filled(std::string s, const std::string& which, const std::string& index, const std::string& size) {
    if (s.find("%W") != std::string::npos) s.replace(s.find("%W"), 2, which);
    s.replace(s.find("%I"), 2, index);
    s.replace(s.find("%S"), 2, size);
    return s;
}

std::string grid(const std::string& which, const std::string& index, const std::string& size) {
    return filled(": it is the " + which + kGrid, which, index, size);
}

std::string minimum(const std::string& which, const std::string& index, const std::string& size) {
    return filled(kMinimum, which, index, size);
}

}  // namespace

TEST(Lambda2CvDiagnostics, DefaultRecord) {
    const lambda2_cv_diagnostics d;
    EXPECT_FALSE(d.ran);
    EXPECT_EQ(d.seconds, 0.0);
    EXPECT_EQ(d.n_profile_at_edge, 0);
    EXPECT_EQ(d.support_cap, -1);
    EXPECT_EQ(d.dfmax_ratio, 0.0);
    EXPECT_FALSE(d.low_dimensional);
    EXPECT_EQ(d.grid_index, -1);
    EXPECT_EQ(d.grid_size, 0);
    EXPECT_EQ(d.minimum_index, -1);
    EXPECT_FALSE(d.at_grid_edge || d.profile_at_edge || d.profile_at_support_cap || d.boundary_pick ||
                 d.minimum_at_grid_edge);
    EXPECT_EQ(boundary_pick_message(d, "ZelkGVSSelector", "CV_1SE_SVD", 1.0), "");
}

TEST(Lambda2CvDiagnostics, PicksFlagsAndMessages) {
    struct Case {
        std::int64_t index, minimum, size;
        bool truncated, profile_at_edge, at_cap;
        std::int64_t cap;
        double ratio;
        bool at_grid_edge, minimum_at_grid_edge, boundary;
        std::string message;
    };
    const std::string cap = ", here the support cap (more than 40 nonzero coefficients, cv_dfmax_ratio = 0.333333)";
    const std::vector<Case> cases = {
        {19, 19, 20, false, false, false, -1, 0.0, true, true, true, kHead + grid("last", "19", "20") + kUnchanged + kTail},
        {19, 19, 20, true, false, false, -1, 0.0, false, false, false, ""},
        {19, 19, 20, true, true, false, -1, 0.0, false, false, true, kHead + ":" + kProfile + kPrefer + kUnchanged + kTail},
        {0, 0, 20, true, false, false, -1, 0.0, true, true, true, kHead + grid("first", "0", "20") + kUnchanged + kTail},
        {0, 0, 20, false, false, false, -1, 0.0, true, true, true, kHead + grid("first", "0", "20") + kUnchanged + kTail},
        {0, 0, 1, false, false, false, -1, 0.0, true, true, true, kHead + grid("first", "0", "1") + kUnchanged + kTail},
        {5, 5, 20, false, false, false, -1, 0.0, false, false, false, ""},
        // The support-cap flag alone never makes a boundary pick.
        {5, 5, 20, false, false, true, 40, 1.0 / 3.0, false, false, false, ""},
        {3, 3, 0, false, true, false, -1, 0.0, false, false, true, kHead + ":" + kProfile + kPrefer + kUnchanged + kTail},
        {0, 0, 0, false, false, false, -1, 0.0, false, false, false, ""},
        {19, 19, 20, false, true, true, 40, 1.0 / 3.0, true, true, true,
         kHead + grid("last", "19", "20") + "; and" + kProfile + cap + kPrefer + kUnchanged + kCapRemedy +
             kTail},
        // The 1-SE pick inside, the minimum at an end of the grid.
        {5, 0, 20, false, false, false, -1, 0.0, false, true, true,
         kHead + ":" + minimum("first", "0", "20") + kUnchanged + kTail},
        {5, 19, 20, false, false, false, -1, 0.0, false, true, true,
         kHead + ":" + minimum("last", "19", "20") + kUnchanged + kTail},
        {5, 19, 20, true, false, false, -1, 0.0, false, false, false, ""},
        {5, 0, 20, false, true, false, -1, 0.0, false, true, true,
         kHead + ":" + minimum("first", "0", "20") + "; and" + kProfile + kPrefer + kUnchanged + kTail},
        // The pick at one end: the minimum adds a sentence only from the other.
        {0, 3, 20, false, false, false, -1, 0.0, true, false, true,
         kHead + grid("first", "0", "20") + kUnchanged + kTail},
        {19, 0, 20, false, false, false, -1, 0.0, true, true, true,
         kHead + grid("last", "19", "20") + "; and" + minimum("first", "0", "20") + kUnchanged + kTail},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE("case " + std::to_string(i));
        const Case& c = cases[i];
        lambda2_cv_diagnostics d;
        d.profile_at_edge = c.profile_at_edge;
        d.profile_at_support_cap = c.at_cap;
        d.support_cap = c.cap;
        d.dfmax_ratio = c.ratio;
        record_grid_pick(d, c.index, c.minimum, c.size, c.truncated);
        EXPECT_EQ(d.grid_index, c.index);
        EXPECT_EQ(d.minimum_index, c.minimum);
        EXPECT_EQ(d.grid_size, c.size);
        EXPECT_EQ(d.at_grid_edge, c.at_grid_edge);
        EXPECT_EQ(d.minimum_at_grid_edge, c.minimum_at_grid_edge);
        EXPECT_EQ(d.boundary_pick, c.boundary);
        EXPECT_EQ(boundary_pick_message(d, "ZelkGVSSelector", "CV_1SE_SVD", 0.012345678), c.message);
    }
}
