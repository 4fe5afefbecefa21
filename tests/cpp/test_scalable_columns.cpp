// The column check shared by every routine that centres or scales a caller's
// matrix in place, against sums worked out by hand: measured about the mean
// when centring, about 0 otherwise; the smallest column of each kind is named
// whatever the thread count.
#include "utils/scalable_columns.h"

#include <Eigen/Core>
#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <utility>
#include <vector>

namespace sc = zelk::utils::scalable_columns;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

Eigen::MatrixXd gaussian(Eigen::Index n, Eigen::Index p, unsigned seed) {
    std::mt19937 engine(seed);
    std::normal_distribution<double> normal(2.0, 3.0);
    Eigen::MatrixXd X(n, p);
    for (Eigen::Index i = 0; i < X.size(); ++i) X.data()[i] = normal(engine);
    return X;
}

}  // namespace

// 125,000 x 8 reaches the parallel threshold, so at 8 threads each column has
// a thread of its own and a pick that depended on the finishing order would show.
TEST(ScalableColumns, NamesTheSmallestColumnOfEachKindAboutTheCentreGiven) {
    const Eigen::MatrixXd base = gaussian(125000, 8, 5);
    struct Case {
        const char* what;
        std::vector<std::pair<Eigen::Index, double>> planted;  // column, value at row 3
        std::vector<Eigen::Index> large_constant;                // every entry 1e160: 0 about its mean
        Eigen::Index nonfinite_col, nonfinite_row, centred, uncentred;
    };
    const Case cases[] = {
        {"clean", {}, {}, -1, -1, -1, -1},
        {"one entry of 1e200", {{6, 1e200}}, {}, -1, -1, 6, 6},
        {"the smaller of two", {{6, 1e200}, {2, -1e300}}, {}, -1, -1, 2, 2},
        {"a constant 1e160 before a later overflow", {{5, 1e200}}, {1}, -1, -1, 5, 1},
        {"a NaN column is not an overflow", {{0, kNaN}, {4, 1e200}}, {}, 0, 3, 4, 4},
        {"an infinity in a large constant column", {{7, 1e300}, {1, -kInf}}, {1}, 1, 3, 7, 7},
    };
    for (const Case& c : cases) {
        Eigen::MatrixXd X = base;
        for (const Eigen::Index col : c.large_constant) X.col(col).setConstant(1e160);
        for (const auto& [col, value] : c.planted) X(3, col) = value;
        for (const int threads : {1, 8}) {
            for (const bool centred : {true, false}) {
                const sc::ColumnFaults f = sc::findColumnFaults(X, centred, sc::Spread::L2, threads);
                EXPECT_EQ(f.nonfinite_col, c.nonfinite_col) << c.what << ", threads " << threads;
                EXPECT_EQ(f.nonfinite_row, c.nonfinite_row) << c.what << ", threads " << threads;
                EXPECT_EQ(f.overflow_col, centred ? c.centred : c.uncentred)
                    << c.what << ", threads " << threads << (centred ? ", centred" : ", uncentred");
            }
        }
    }
}

// Each routine is refused only for what it forms: the mean's sum and the
// centred entries when it only centres, the sum of magnitudes under L1, the
// sum of squares under L2.
TEST(ScalableColumns, SumsThatOverflowAlthoughEveryEntryIsFinite) {
    using S = sc::Spread;
    struct Case {
        std::vector<double> column;
        bool centred;
        S spread;
        bool overflows;
    };
    const Case cases[] = {
        {{1.7e308, 1.7e308, 0.0}, true, S::L2, true},            // the mean's sum
        {{1.7e308, 1.7e308, 0.0}, true, S::None, true},
        {{1.7e308, -1.7e308, 0.0}, true, S::L2, true},           // sum 0, squares beyond the largest double
        {{1.7e308, -1.7e308, 0.0}, true, S::L1, true},           // magnitudes 3.4e308
        {{1.7e308, -1.7e308, 0.0}, true, S::None, false},        // mean 0: the centred entries are the entries
        {{1.79e308, -1.79e308, -1.79e308}, true, S::None, true}, // an entry less its mean
        {{9e153, -9e153, 3.0}, true, S::L2, false},              // squares 1.62e308: just below the largest double
        {{1e160, 1e160, 1e160}, true, S::L2, false},             // nothing about its mean
        {{1e160, 1e160, 1e160}, false, S::L2, true},
        {{1e160, 1e160, 1e160}, false, S::L1, false},            // 3e160
        {{1.0, 2.0, 1e200, 3.0}, true, S::L2, true},             // squares 1e400
        {{1.0, 2.0, 1e200, 3.0}, true, S::L1, false},
        {{1.0, 2.0, 1e200, 3.0}, true, S::None, false},
        {{1.0, 2.0, 1e200, 3.0}, false, S::L1, false},
        {{}, true, S::L2, false},
    };
    for (const Case& c : cases) {
        const Eigen::MatrixXd X = Eigen::Map<const Eigen::MatrixXd>(c.column.data(), c.column.size(), 1);
        EXPECT_EQ(sc::findColumnFaults(X, c.centred, c.spread, 1).overflow_col, c.overflows ? 0 : -1)
            << X.transpose() << (c.centred ? " centred" : " uncentred") << ", spread "
            << static_cast<int>(c.spread);
    }
    // A non-finite entry is found under every measure.
    for (const S spread : {S::None, S::L1, S::L2}) {
        const Eigen::MatrixXd X = (Eigen::MatrixXd(3, 2) << 1, 2, 3, kNaN, 5, 6).finished();
        const sc::ColumnFaults f = sc::findColumnFaults(X, true, spread, 1);
        EXPECT_EQ(f.nonfinite_col, 1) << static_cast<int>(spread);
        EXPECT_EQ(f.nonfinite_row, 1) << static_cast<int>(spread);
    }
    const Eigen::MatrixXd rowless(0, 3);
    EXPECT_EQ(sc::findColumnFaults(rowless, false, sc::Spread::L2, 1).overflow_col, -1);
    EXPECT_EQ(sc::scaleOverflowMessage("PCA", 4, "X", "creating the PCA"),
              "PCA: column 5 of X has finite entries, but its scale overflows (a sum over the column "
              "exceeds the largest double): rescale the column before creating the PCA.");
}
