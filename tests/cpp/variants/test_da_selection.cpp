// The final BT-style choice over (rho level, T, voting level) cells, on
// accumulators written by hand so that every tie and edge is placed exactly.
#include "da_test_support.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

using da_test::Selector;
using da_test::zelk_da::ZelkDAControlParameter;

namespace {

// Two rho levels, five T rows, voting levels V; predictor k of row t at level
// g gets phi[g][t][k].
struct Cells {
    std::vector<Eigen::MatrixXd> F, Phi;
    // F holds the FDP by T row and voting level, Phi the occurrences by T row and predictor. The
    // defaults make every cell infeasible, since 0.5 is above the target of 0.1, and every count
    // 0, so a case writes only the cells that matter to it.
    Cells() : F(2, Eigen::MatrixXd::Constant(5, 3, 0.5)), Phi(2, Eigen::MatrixXd::Zero(5, 4)) {}
};

const Eigen::VectorXd V = (Eigen::VectorXd(3) << 0.5, 0.7, 0.9).finished();
const Eigen::VectorXd rho = (Eigen::VectorXd(2) << 0.3, 0.8).finished();

}  // namespace

TEST(DASelection, ChoosesTheLargestFeasibleCountWithItsTieOrder) {
    // This selector serves the last check only, where nothing is feasible; each case in the loop
    // builds its own with its tie setting.
    Selector s(selector_fixtures::gaussianDesign(20, 4, 1), ZelkDAControlParameter{});  // tFDR 0.1, p = 4
    struct Case {
        const char* name;
        std::function<void(Cells&)> fill;
        // The expected number of searched rows follows from T_stop: 5 gives 4, and 1 still gives
        // 1.
        std::uint64_t T_stop;
        int tie_ignore_fdp;
        double v, rho;
        std::vector<int> selected;
        long rows;
    };
    const Case cases[] = {
        {"larger voting level wins a tie",
         [](Cells& c) {
             // At level 0.9 the count is 0, so the choice is between 0.5 and 0.7, both with count
             // 2 and an FDP of 0.05.
             c.Phi[0].row(1) << 0.8, 0.8, 0.1, 0.1;    // 2 above 0.5 and 0.7
             c.F[0](1, 0) = 0.05;
             c.F[0](1, 1) = 0.05;
         },
         5, 0, 0.7, 0.3, {1, 1, 0, 0}, 4},
        {"then the larger rho level",
         [](Cells& c) {
             // Both cells count 2 at voting level 0.7. The one at rho 0.3 has the later row and
             // the lower FDP, yet rho 0.8 wins, so rho is compared before T. An FDP of exactly 0.1
             // still meets the target.
             c.Phi[0].row(1) << 0.8, 0.8, 0.1, 0.1;
             c.Phi[1].row(0) << 0.1, 0.8, 0.8, 0.1;
             c.F[0](1, 1) = 0.0;
             c.F[1](0, 1) = 0.1;
         },
         5, 0, 0.7, 0.8, {0, 1, 1, 0}, 4},
        {"then the later T",
         [](Cells& c) {
             // Rows 0 and 2 tie in count, voting level and rho; the expected selection {1, 0, 0,
             // 1} can only come from row 2.
             c.Phi[1].row(0) << 0.1, 0.8, 0.8, 0.1;
             c.Phi[1].row(2) << 0.8, 0.1, 0.1, 0.8;
             c.F[1](0, 1) = 0.1;
             c.F[1](2, 1) = 0.1;
         },
         5, 0, 0.7, 0.8, {1, 0, 0, 1}, 4},
        {"the count must be feasible, and the last row is not searched",
         [](Cells& c) {
             // Row 2 keeps its FDP of 0.5 and drops out, and row 4 is outside the four searched
             // rows, so the count of 1 in row 3 wins against the larger 4 and 3.
             c.Phi[0].row(2) << 0.95, 0.95, 0.95, 0.95;  // 4, infeasible
             c.Phi[0].row(4) << 0.95, 0.95, 0.95, 0.1;   // row 4 = T_stop - 1 is beyond nT
             c.F[0](4, 2) = 0.0;
             c.Phi[0].row(3) << 0.95, 0.1, 0.1, 0.1;
             c.F[0](3, 2) = 0.0;
         },
         5, 0, 0.9, 0.3, {1, 0, 0, 0}, 4},
        {"ignoring the FDP among the largest counts",
         [](Cells& c) {
             // The feasible cell sets the largest count to 2. With tie_ignore_fdp = 1 the other
             // cells with count 2 compete as well, and the one at voting level 0.9 and rho 0.8
             // wins although its FDP is 0.5.
             c.Phi[0].row(2) << 0.95, 0.95, 0.1, 0.1;
             c.F[0](2, 0) = 0.0;                          // 2 at level 0.5, feasible
             c.Phi[1].row(3) << 0.95, 0.1, 0.1, 0.95;     // 2 at level 0.9, infeasible
         },
         5, 1, 0.9, 0.8, {1, 0, 0, 1}, 4},
        {"T_stop 1 searches one row",
         [](Cells& c) {
             // Row 1 has a larger feasible count of 3, but only row 0 may be searched.
             c.Phi[0].row(0) << 0.6, 0.1, 0.1, 0.1;
             c.F[0](0, 0) = 0.0;
             c.Phi[0].row(1) << 0.6, 0.6, 0.6, 0.1;
             c.F[0](1, 0) = 0.0;
         },
         1, 0, 0.5, 0.3, {1, 0, 0, 0}, 1},
    };
    for (const Case& c : cases) {
        // Fresh cells for each case, so that values written by one do not reach the next.
        Cells cells;
        c.fill(cells);
        ZelkDAControlParameter ctrl;
        ctrl.tie_ignore_fdp = c.tie_ignore_fdp;
        Selector chooser(selector_fixtures::gaussianDesign(20, 4, 1), ctrl);
        const auto r = chooser->selectVariables_BT(cells.F, cells.Phi, V, rho, c.T_stop);
        EXPECT_EQ(r.voting_threshold, c.v) << c.name;
        EXPECT_EQ(r.rho_thresh, c.rho) << c.name;
        EXPECT_EQ(std::vector<int>(r.selected_var.data(), r.selected_var.data() + 4), c.selected) << c.name;
        ASSERT_EQ(r.r_array_bt.size(), 2u) << c.name;
        EXPECT_EQ(r.r_array_bt[0].rows(), c.rows) << c.name;
        // R_mat is the count matrix of the chosen rho level. Comparing with 0.3 exactly works
        // because the case holds the same literal.
        EXPECT_EQ(r.R_mat, r.r_array_bt[c.rho == 0.3 ? 0 : 1]) << c.name;
        // Counts are strict: an occurrence equal to the voting level is not counted.
        for (long g = 0; g < 2; ++g)
            for (long t = 0; t < c.rows; ++t)
                for (long j = 0; j < 3; ++j)
                    EXPECT_EQ(r.r_array_bt[g](t, j), static_cast<double>((cells.Phi[g].row(t).array() > V[j]).count()));
    }

    // Nothing within the target: nothing selected, v* = 1, no rho level, the
    // counts still kept.
    Cells none;
    // One predictor exceeds 0.5 and 0.7 at rho 0.8, but the FDP stays 0.5. The count is therefore
    // 1 in the kept array while nothing is selected.
    none.Phi[1].row(0) << 0.8, 0.1, 0.1, 0.1;
    const auto r = s->selectVariables_BT(none.F, none.Phi, V, rho, 5);
    EXPECT_EQ(r.selected_var, Eigen::VectorXi::Zero(4));
    EXPECT_EQ(r.voting_threshold, 1.0);
    EXPECT_EQ(r.rho_thresh, -2.0);
    EXPECT_EQ(r.R_mat.size(), 0);
    ASSERT_EQ(r.r_array_bt.size(), 2u);
    EXPECT_EQ(r.r_array_bt[1](0, 0), 1.0);
}
