// The column check shared by every routine that centres or scales a caller's
// matrix in place, against sums worked out by hand: measured about the mean
// when centring, about 0 otherwise; the smallest column of each kind is named
// whatever the thread count.
#include "utils/scalable_columns.h"

#include <Eigen/Core>
#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <stdexcept>
#include <string>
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
// sum of squares under L2, the norm itself under RescaledL2.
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
        {{1.0, 2.0, 1e200, 3.0}, true, S::RescaledL2, false},  // a norm of about 1e200, without its squares
        {{1e160, 1e160, 1e160}, false, S::RescaledL2, false},
        {{1.7e308, -1.7e308, 0.0}, true, S::RescaledL2, true},   // the norm itself, 2.4e308
        {{1.7e308, 1.7e308, 0.0}, true, S::RescaledL2, true},    // the mean's sum
        {{}, true, S::L2, false},
    };
    for (const Case& c : cases) {
        const Eigen::MatrixXd X = Eigen::Map<const Eigen::MatrixXd>(c.column.data(), c.column.size(), 1);
        EXPECT_EQ(sc::findColumnFaults(X, c.centred, c.spread, 1).overflow_col, c.overflows ? 0 : -1)
            << X.transpose() << (c.centred ? " centred" : " uncentred") << ", spread "
            << static_cast<int>(c.spread);
    }
    // A non-finite entry is found under every measure.
    for (const S spread : {S::None, S::L1, S::L2, S::RescaledL2}) {
        const Eigen::MatrixXd X = (Eigen::MatrixXd(3, 2) << 1, 2, 3, kNaN, 5, 6).finished();
        const sc::ColumnFaults f = sc::findColumnFaults(X, true, spread, 1);
        EXPECT_EQ(f.nonfinite_col, 1) << static_cast<int>(spread);
        EXPECT_EQ(f.nonfinite_row, 1) << static_cast<int>(spread);
    }
    const Eigen::MatrixXd rowless(0, 3);
    EXPECT_EQ(sc::findColumnFaults(rowless, false, sc::Spread::L2, 1).overflow_col, -1);
    // The refusal ends with the column's norm as given, which its squares
    // could not form: sqrt(2) 1e200 here, and Inf only where the norm itself
    // exceeds the largest double.
    Eigen::MatrixXd columns = Eigen::MatrixXd::Zero(2, 5);
    columns.col(4) << 1e200, -1e200;
    columns.col(1) << 1.7e308, -1.7e308;
    const auto sentence = [](int column, const std::string& norm) {
        return "PCA: column " + std::to_string(column) +
               " of X has finite entries, but its scale overflows (a sum over the column exceeds the largest "
               "double): rescale the column before creating the PCA. Got: " + norm + ".";
    };
    EXPECT_EQ(sc::scaleOverflowMessage("PCA", columns, 4, "X", "creating the PCA"),
              sentence(5, "1.4142135623731e+200"));
    EXPECT_EQ(sc::scaleOverflowMessage("PCA", columns, 1, "X", "creating the PCA"), sentence(2, "Inf"));
    // requireMeasurableColumns names the smallest overflowing column, with its norm.
    std::string refusal;
    try {
        sc::requireMeasurableColumns(columns, false, sc::Spread::L2, 1, "PCA", "creating the PCA");
    } catch (const std::invalid_argument& e) {
        refusal = e.what();
    }
    EXPECT_EQ(refusal, sentence(2, "Inf"));
}

// A response is measured as a column under L2, about its mean or about 0 as
// the routine centres it; where its scale is required, its sum of squares
// must also stay a normal double unless it has no deviations to square. A
// non-finite entry is left to the caller.
TEST(ScalableColumns, ResponseWhoseSumOfSquaresIsNotPositiveAndFiniteIsRefused) {
    const std::string who = "ridge_cv_svd::fit";
    const std::string next = "fitting the cross-validation";
    // Each refusal ends with y's root mean square as given, worked out by hand.
    const auto over = [](const std::string& shown) {
        return "ridge_cv_svd::fit: y has finite entries, but its scale overflows (a sum over y exceeds the largest "
               "double): rescale y before fitting the cross-validation. Got: " + shown + ".";
    };
    const auto under_centred = [](const std::string& shown) {
        return "ridge_cv_svd::fit: y is not constant, but its scale underflows (the sum of squares of its "
               "deviations from its mean is below the smallest normal double): multiply y by a power of ten "
               "before fitting the cross-validation. Got: " + shown + ".";
    };
    const auto under = [](const std::string& shown) {
        return "ridge_cv_svd::fit: y is not zero, but its scale underflows (the sum of its squares is below the "
               "smallest normal double): multiply y by a power of ten before fitting the cross-validation. Got: " +
               shown + ".";
    };
    enum class Refusal { None, Over, Under };
    struct Case {
        std::vector<double> y;
        bool centred;
        Refusal kind;
        std::string refusal;  // empty: accepted
    };
    const Case cases[] = {
        {{1.0, -2.0, 0.5}, true, Refusal::None, ""},
        {{9e153, -9e153, 3.0}, true, Refusal::None, ""},  // squares 1.62e308
        // mean 0, squares beyond the largest double; 1.7e308 sqrt(2/3)
        {{1.7e308, -1.7e308, 0.0}, true, Refusal::Over, over("1.38804418757713e+308")},
        {{1.7e308, 1.7e308, 0.0}, true, Refusal::Over, over("1.38804418757713e+308")},  // the mean's sum
        {{1e160, 1e160, 1e160}, true, Refusal::None, ""},                                // nothing about its mean
        {{1e160, 1e160, 1e160}, false, Refusal::Over, over("1e+160")},
        {{1e160, 1e160 + 1e145, 1e160}, true, Refusal::None, ""},  // deviations of 1e145 at most
        {{1.0, 1e200, 2.0}, false, Refusal::Over, over("5.77350269189626e+199")},  // 1e200 / sqrt(3)
        // squares 0; sqrt(14 / 3) 1e-300
        {{1e-300, -2e-300, 3e-300}, true, Refusal::Under, under_centred("2.16024689946929e-300")},
        {{1e-300, -2e-300, 3e-300}, false, Refusal::Under, under("2.16024689946929e-300")},
        // squares below the smallest normal, but not 0
        {{1e-160, -2e-160, 3e-160}, true, Refusal::Under, under_centred("2.16024689946929e-160")},
        {{1e-150, -2e-150, 3e-150}, true, Refusal::None, ""},  // squares near 1e-300
        {{1e-300, 1e-300, 1e-300}, true, Refusal::None, ""},   // constant, whatever its mean rounds to
        {{0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1}, true, Refusal::None, ""},
        {{0.0, 0.0, 0.0}, false, Refusal::None, ""},
        {{1e-300, 1e-300, 1e-300}, false, Refusal::Under, under("1e-300")},
        {{1e200, kNaN, 1.0}, true, Refusal::None, ""},  // the caller's own refusal
        {{1e-300, kInf, 1.0}, false, Refusal::None, ""},
        {{}, true, Refusal::None, ""},
    };
    const auto refusal = [&](const auto& check, const Eigen::VectorXd& y, bool centred) {
        try {
            check(y, centred, who, next);
        } catch (const std::invalid_argument& e) {
            return std::string(e.what());
        }
        return std::string();
    };
    for (const Case& c : cases) {
        const Eigen::VectorXd y = Eigen::Map<const Eigen::VectorXd>(c.y.data(), static_cast<Eigen::Index>(c.y.size()));
        EXPECT_EQ(refusal(sc::requireResponseScale, y, c.centred), c.refusal)
            << y.transpose() << (c.centred ? " centred" : " uncentred");
        // Measured alone, only an overflow is refused.
        EXPECT_EQ(refusal(sc::requireMeasurableResponse, y, c.centred), c.kind == Refusal::Over ? c.refusal : "")
            << y.transpose() << (c.centred ? " centred" : " uncentred");
        if (c.kind == Refusal::Over) EXPECT_EQ(sc::responseOverflowMessage(who, y, next), c.refusal);
        if (c.kind == Refusal::Under)
            EXPECT_EQ(sc::responseUnderflowMessage(who, y, c.centred, next), c.refusal);
    }
}
