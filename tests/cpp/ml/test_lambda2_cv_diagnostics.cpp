// The lambda2 pick record and its warning: one table of picks, flags and the
// exact text they give.
#include "ml/lambda2_cv_diagnostics.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using zelk::ml_methods::model_selection::boundary_pick_message;
using zelk::ml_methods::model_selection::GridOrder;
using zelk::ml_methods::model_selection::lambda2_cv_diagnostics;
using zelk::ml_methods::model_selection::record_grid_pick;

namespace {

// The number is the 0.012345678 passed in the table test below, printed to six significant digits.
const std::string kHead = "ZelkGVSSelector::computeLambda2: CV_1SE_SVD returned lambda_2 = 0.0123457 as a BOUNDARY pick: ";
const std::string kTail =
    ".\nIt is used as it is; \"A lambda_2 at the edge of its grid\" in help(\"grouped-selector\") says what this "
    "means and what moves it.";

std::string notice(const std::string& where) { return kHead + where + kTail; }

}  // namespace

// In a fresh record -1 stands for no index and no cap, and a grid size of 0 for no grid. Without a
// boundary pick the message is empty, whatever lambda_2 is passed.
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
    EXPECT_EQ(boundary_pick_message(d, "ZelkGVSSelector", "CV_1SE_SVD", 1.0, GridOrder::Ascending, "grouped-selector"),
              "");
}

TEST(Lambda2CvDiagnostics, PicksFlagsAndMessages) {
    // The fields up to ratio are inputs: index, minimum, size and truncated go to
    // record_grid_pick, the others are set on the record first. The last four are the flags and
    // the text expected from them.
    struct Case {
        std::int64_t index, minimum, size;
        bool truncated, profile_at_edge, at_cap;
        std::int64_t cap;
        double ratio;
        bool at_grid_edge, minimum_at_grid_edge, boundary;
        std::string message;
    };
    const std::string largest = "it is the largest lambda_2 of its grid";
    const std::string smallest = "it is the smallest lambda_2 of its grid";
    const std::string profile = "its best lambda_1 lies at the end of its lambda_1 path";
    const std::string lowest = "the cross-validated error is lowest at the ";
    // Index 0 is always an end of a grid that has entries, but the last index is one only if the
    // grid was not truncated: 19 of 20 is an edge in the first row and not in the second. With one
    // entry both ends coincide and the text names the smallest. A grid of size 0 has no ends,
    // though the profile flag alone still makes a boundary pick. Clauses are joined by "; ", those
    // about the grid before the one about the profile, and the support cap only extends the
    // latter.
    const std::vector<Case> cases = {
        {19, 19, 20, false, false, false, -1, 0.0, true, true, true, notice(largest)},
        {19, 19, 20, true, false, false, -1, 0.0, false, false, false, ""},
        {19, 19, 20, true, true, false, -1, 0.0, false, false, true, notice(profile)},
        {0, 0, 20, true, false, false, -1, 0.0, true, true, true, notice(smallest)},
        {0, 0, 20, false, false, false, -1, 0.0, true, true, true, notice(smallest)},
        {0, 0, 1, false, false, false, -1, 0.0, true, true, true, notice(smallest)},
        {5, 5, 20, false, false, false, -1, 0.0, false, false, false, ""},
        // The support-cap flag alone never makes a boundary pick.
        {5, 5, 20, false, false, true, 40, 1.0 / 3.0, false, false, false, ""},
        {3, 3, 0, false, true, false, -1, 0.0, false, false, true, notice(profile)},
        {0, 0, 0, false, false, false, -1, 0.0, false, false, false, ""},
        {19, 19, 20, false, true, true, 40, 1.0 / 3.0, true, true, true,
         notice(largest + "; " + profile + ", at the support cap")},
        // The 1-SE pick inside, the minimum at an end of the grid.
        {5, 0, 20, false, false, false, -1, 0.0, false, true, true, notice(lowest + "smallest lambda_2 of its grid")},
        {5, 19, 20, false, false, false, -1, 0.0, false, true, true, notice(lowest + "largest lambda_2 of its grid")},
        {5, 19, 20, true, false, false, -1, 0.0, false, false, false, ""},
        {5, 0, 20, false, true, false, -1, 0.0, false, true, true,
         notice(lowest + "smallest lambda_2 of its grid; " + profile)},
        // The pick at one end: the minimum adds a clause only from the other.
        {0, 3, 20, false, false, false, -1, 0.0, true, false, true, notice(smallest)},
        {19, 0, 20, false, false, false, -1, 0.0, true, true, true,
         notice(largest + "; " + lowest + "smallest lambda_2 of its grid")},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE("case " + std::to_string(i));
        const Case& c = cases[i];
        lambda2_cv_diagnostics d;
        // The profile flags have to be on the record before record_grid_pick runs, because it
        // works out boundary_pick from them as well as from the grid. Set afterwards, the row with
        // the truncated grid and the profile at its edge would give no boundary pick.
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
        // Ascending means that index 0 is reported as the smallest lambda_2 and the last index as
        // the largest.
        EXPECT_EQ(boundary_pick_message(d, "ZelkGVSSelector", "CV_1SE_SVD", 0.012345678, GridOrder::Ascending,
                                        "grouped-selector"),
                  c.message);
    }
}

// The selector's name, the rule and the help page are arguments too, so this test changes them
// together with the order and spells out the whole text instead of using notice.
TEST(Lambda2CvDiagnostics, ADescendingGridNamesItsEndsTheOtherWayRoundOnTheSelectorsPage) {
    struct Case {
        std::int64_t index, minimum;
        std::string where;
    };
    const Case cases[] = {
        {0, 0, "it is the largest lambda_2 of its grid"},
        {19, 19, "it is the smallest lambda_2 of its grid"},
        {5, 19, "the cross-validated error is lowest at the smallest lambda_2 of its grid"},
    };
    for (const Case& c : cases) {
        lambda2_cv_diagnostics d;
        // The record takes no grid order: it knows positions only, and the same index 0 that reads
        // as the smallest lambda_2 in the table above becomes the largest here. The order matters
        // first in boundary_pick_message, so a caller has to pass the one its grid was built in.
        record_grid_pick(d, c.index, c.minimum, 20, false);
        EXPECT_EQ(boundary_pick_message(d, "ZelkTikhonovSelector", "CV_1SE_CCD", 2.5, GridOrder::Descending,
                                        "tikhonov-selector"),
                  "ZelkTikhonovSelector::computeLambda2: CV_1SE_CCD returned lambda_2 = 2.5 as a BOUNDARY pick: " +
                      c.where +
                      ".\nIt is used as it is; \"A lambda_2 at the edge of its grid\" in help(\"tikhonov-selector\") "
                      "says what this means and what moves it.");
    }
}
