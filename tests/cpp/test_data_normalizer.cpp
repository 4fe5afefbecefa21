/*
 * Pins down how a design matrix X and a response y are centred, scaled, refused and restored under
 * the three scaling modes. Results are compared with plain-loop references or with the exact text
 * of the refusal. The usual path is centerY or centerAndL2NormalizeX, which change the data in
 * place and record means and scales in NormalizationParams, then decenterY or denormalizeX, which
 * undo the change from that record. A refusal must come before any write, so the tests keep a copy
 * of the data, plant marker values in the record and check both afterwards. Warnings go through
 * the console's process-wide sink, which CaptureConsole redirects for its own lifetime.
 */
#include "selectors/core/data_normalizer.h"
#include "utils/console.h"
#include "utils/setting_refusal.h"

#include <Eigen/Core>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace dn = zelk::zelk_selector_methods::ad::utils::data_normalizer;
namespace console = zelk::utils::console;
using dn::ScalingMode;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// The scale floor used by most tests; refusals print it as 1e-10, so changing it means changing
// the expected texts too.
constexpr double kEps = 1e-10;

// The sink is a plain function with no object behind it, so the captured lines live in a
// function-local static that is shared by all tests here.
std::vector<std::string>& errLines() {
    static std::vector<std::string> lines;
    return lines;
}
void captureErr(console::Stream stream, const std::string& text) {
    if (stream == console::Stream::Err) errLines().push_back(text);
}

// Sends the console's error stream to errLines() for one test.
struct CaptureConsole {
    // Lines left by an earlier test are cleared before the sink is installed, so counts start at
    // zero.
    CaptureConsole() {
        errLines().clear();
        console::setSink(&captureErr);
    }
    // Runs also when a failed ASSERT leaves the test early, so the sink never outlives the test
    // that set it.
    ~CaptureConsole() { console::setSink(nullptr); }
};

// Gives every column its own location and spread: column c is drawn around 3c - 5 with standard
// deviation 0.5 + c, so column 0 lies around -5 and column 7 around 16. Mixing up two columns'
// means or scales therefore shows. The seed makes the data repeatable within one standard library,
// and expected values are computed from the data, not written down.
Eigen::MatrixXd randomMatrix(Eigen::Index n, Eigen::Index p, unsigned seed) {
    std::mt19937 engine(seed);
    std::normal_distribution<double> normal(0.0, 1.0);
    Eigen::MatrixXd X(n, p);
    for (Eigen::Index c = 0; c < p; ++c)
        for (Eigen::Index r = 0; r < n; ++r) X(r, c) = 3.0 * c - 5.0 + (0.5 + c) * normal(engine);
    return X;
}

// Equality that treats NaN as equal to NaN: "unchanged" for data holding NaN.
bool sameBits(const Eigen::MatrixXd& a, const Eigen::MatrixXd& b) {
    // The shapes must agree first: the loop below walks both buffers with one linear index, which
    // means the same entry only when the row counts match.
    if (a.rows() != b.rows() || a.cols() != b.cols()) return false;
    for (Eigen::Index i = 0; i < a.size(); ++i) {
        const double x = a.data()[i], y = b.data()[i];
        if (!(x == y || (std::isnan(x) && std::isnan(y)))) return false;
    }
    return true;
}

// Turns a refusal into its text so that it can be compared whole. Only std::invalid_argument and
// types derived from it are caught; any other exception escapes and fails the test.
std::string messageOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    // A call that does not throw returns this marker, which then shows up in the failed
    // comparison.
    return "<no std::invalid_argument>";
}

// Independent reference: the mean and the centred Euclidean norm by plain loops.
double loopMean(const Eigen::MatrixXd& X, Eigen::Index c) {
    // Summing in long double keeps the reference's rounding error below the test tolerances where
    // that type is wider than double. At least one row is needed, as the sum is divided by the row
    // count.
    long double sum = 0;
    for (Eigen::Index r = 0; r < X.rows(); ++r) sum += X(r, c);
    return static_cast<double>(sum / X.rows());
}
double loopCentredNorm(const Eigen::MatrixXd& X, Eigen::Index c) {
    // The mean is rounded to double before it is subtracted, and the root is taken without
    // dividing by a count; callers that need a standard deviation divide by the root of n - 1
    // themselves.
    const double m = loopMean(X, c);
    long double sum = 0;
    for (Eigen::Index r = 0; r < X.rows(); ++r) sum += (X(r, c) - m) * (X(r, c) - m);
    return std::sqrt(static_cast<double>(sum));
}

// Starts with the bracket that closes the measured scale in each message, so a test writes the
// text up to the eps value and appends this.
const std::string kConstantTail =
    "). A constant predictor cannot be selected: remove it from X (an intercept is handled by centering; for an "
    "intercept-free dictionary with a constant atom use scaling_mode = \"NONE\").";

}  // namespace

TEST(DataNormalizer, CenterYRefusesTheFirstNonFiniteEntryInEveryMode) {
    // The entry as R indexes it, from 1, and its value.
    struct Case {
        Eigen::VectorXd y;
        std::string entry;
    };
    // The second vector has two bad entries, Inf at 1 and NaN at 3, and only the first may be
    // named.
    const Case cases[] = {{Eigen::Vector3d(1, 2, kNaN), "3] is NaN"}, {Eigen::Vector3d(kInf, 2, kNaN), "1] is Inf"},
                          {Eigen::Vector3d(1, -kInf, 3), "2] is -Inf"}};
    for (ScalingMode mode : {ScalingMode::L2, ScalingMode::ZSCORE, ScalingMode::NONE}) {
        for (const Case& c : cases) {
            Eigen::VectorXd y = c.y;
            dn::NormalizationParams params;
            // A marker value: if the refusal came after the mean was recorded, 7.0 would be gone.
            params.y_mean = 7.0;
            EXPECT_EQ(messageOf([&] { dn::centerY(y, params, mode); }),
                      "data_normalizer: y[" + c.entry + "; y must hold finite numbers only.");
            EXPECT_TRUE(sameBits(y, c.y));
            EXPECT_EQ(params.y_mean, 7.0);
        }
    }
}

TEST(DataNormalizer, CenterYRecordsTheMeanAndDecenterYRestores) {
    // Column 0 is drawn around -5, so adding 11 puts y around 6, far enough from zero for a
    // missing shift to show.
    const Eigen::VectorXd original = randomMatrix(37, 1, 3).col(0).array() + 11.0;
    for (ScalingMode mode : {ScalingMode::L2, ScalingMode::ZSCORE}) {
        Eigen::VectorXd y = original;
        dn::NormalizationParams params;
        // decenterY takes no mode argument and goes by the one in the record, so the test sets it
        // here.
        params.scaling_mode = mode;
        dn::centerY(y, params, mode);
        EXPECT_NEAR(params.y_mean, loopMean(original, 0), 1e-12);
        EXPECT_NEAR(y.sum(), 0.0, 1e-10);
        dn::decenterY(y, params);
        EXPECT_TRUE(y.isApprox(original, 1e-14));
    }
    Eigen::VectorXd y = original;
    dn::NormalizationParams params;
    params.scaling_mode = ScalingMode::NONE;
    params.y_mean = 3.0;
    dn::centerY(y, params, ScalingMode::NONE);
    // Under NONE the old mean of 3.0 is overwritten with 0, not left in place.
    EXPECT_EQ(params.y_mean, 0.0);
    params.y_mean = 3.0;  // a NONE record never shifts y back, whatever mean it holds
    dn::decenterY(y, params);
    EXPECT_TRUE(sameBits(y, original));
}

// Centred and brought to its unit, y reads the same whatever its units: at
// a scale of y by a power of two, bit for bit; at any other, to rounding; and
// at its own scale it keeps every digit (the unit is a power of two).
TEST(DataNormalizer, CentredResponseInItsUnitDoesNotDependOnTheUnitsOfY) {
    const Eigen::VectorXd original = randomMatrix(41, 1, 8).col(0).array() * 2.5 + 40.0;
    // Centres first and then picks the unit, so the exponent describes the centred values. It
    // works on a copy, because both calls change their argument in place.
    const auto inItsUnit = [](const Eigen::VectorXd& y, ScalingMode mode, int& exponent) {
        Eigen::VectorXd copy = y;
        dn::NormalizationParams params;
        dn::centerY(copy, params, mode);
        exponent = dn::scaleYToItsUnit(copy);
        return copy;
    };
    for (ScalingMode mode : {ScalingMode::L2, ScalingMode::NONE}) {
        int reference_exponent = 0;
        const Eigen::VectorXd reference = inItsUnit(original, mode, reference_exponent);
        const Eigen::VectorXd plain =
            mode == ScalingMode::NONE ? original : Eigen::VectorXd(original.array() - original.mean());
        // Dividing by a power of two changes only the exponent of a double, so equality can be
        // exact here. It also fixes the meaning of the returned exponent: the centred y equals the
        // result times two to that power.
        EXPECT_TRUE(sameBits(reference, Eigen::VectorXd(plain / std::exp2(reference_exponent))));
        const double root_mean_square = std::sqrt(reference.squaredNorm() / 41.0);
        // The allowed range spans exactly one factor of two, so just one power of two fits any y.
        // A root mean square of 27.5, for example, needs exponent 5: 27.5 / 32 is about 0.86,
        // while 27.5 / 16 is about 1.72 and too large.
        EXPECT_GE(root_mean_square, std::sqrt(0.5));
        EXPECT_LT(root_mean_square, std::sqrt(2.0));
        // At powers of 1000 and -1000 the entries are still ordinary doubles but their squares
        // overflow or underflow, so a plain sum of squares could not find the unit.
        for (const int power : {-1000, -60, -1, 1, 60, 1000}) {
            int exponent = 0;
            EXPECT_TRUE(sameBits(inItsUnit(Eigen::VectorXd(original * std::ldexp(1.0, power)), mode, exponent),
                                 reference))
                << power;
            // The whole change of units must end up in the exponent, as the scaled values are
            // identical.
            EXPECT_EQ(exponent, reference_exponent + power);
        }
        for (const double scale : {1e-300, 1e-160, 1e-8, 1e8, 1e160, 1e300}) {
            int exponent = 0;
            const Eigen::VectorXd scaled = inItsUnit(Eigen::VectorXd(original * scale), mode, exponent);
            // The scaled result holds the centred y times scale / 2^exponent. Multiplying by
            // 2^(exponent - reference_exponent) and dividing by scale leaves the centred y /
            // 2^reference_exponent, which is the reference. The tolerance is for the rounding that
            // a scale other than a power of two brings in.
            EXPECT_LT((scaled * std::ldexp(1.0, exponent - reference_exponent) / scale - reference)
                          .cwiseAbs()
                          .maxCoeff(),
                      1e-13)
                << scale;
        }
    }
    // All zeros have no magnitude to scale by, so the exponent is 0 and the entries stay as they
    // are.
    Eigen::VectorXd zeros = Eigen::VectorXd::Zero(4);
    EXPECT_EQ(dn::scaleYToItsUnit(zeros), 0);
    EXPECT_TRUE(zeros.isZero(0.0));
}

// A y whose sum overflows is centred all the same; one whose entry less its
// mean overflows is refused before it is changed, naming the entry.
TEST(DataNormalizer, CenterYTakesEveryResponseWhoseCentredEntriesAreFinite) {
    // The six entries add up to 8.9e308, beyond the largest double of about 1.8e308, yet their
    // mean of about 1.483e308 fits. Entry 2 becomes about -0.083e308.
    Eigen::VectorXd y = Eigen::VectorXd::Constant(6, 1.5e308);
    y(1) = 1.4e308;
    dn::NormalizationParams params;
    dn::centerY(y, params, ScalingMode::L2);
    // Dividing by 1e308 brings both sides near 1, where a tolerance of 1e-15 makes sense.
    EXPECT_NEAR(params.y_mean / 1e308, (5 * 1.5 + 1.4) / 6, 1e-15);
    EXPECT_TRUE(y.allFinite());
    EXPECT_NEAR(y(1) / 1e308, 1.4 - (5 * 1.5 + 1.4) / 6, 1e-15);

    Eigen::VectorXd far(5);
    // The mean is -5.1e308 / 5 = -1.02e308. Entry 3 less the mean would be 2.72e308, which
    // overflows, while the others become -0.68e308 and fit, so entry 3 is the one to name.
    far << -1.7e308, -1.7e308, 1.7e308, -1.7e308, -1.7e308;
    const Eigen::VectorXd before = far;
    for (ScalingMode mode : {ScalingMode::L2, ScalingMode::ZSCORE}) {
        params.y_mean = 7.0;
        EXPECT_EQ(messageOf([&] { dn::centerY(far, params, mode); }),
                  "data_normalizer: y has finite entries, but its scale overflows (entry 3 less the mean of y "
                  "exceeds the largest double): rescale y before centring it.");
        EXPECT_TRUE(sameBits(far, before));
        EXPECT_EQ(params.y_mean, 7.0);
    }
    // NONE subtracts no mean, so nothing can overflow and the same y is accepted.
    EXPECT_NO_THROW(dn::requireCentrableY(far, ScalingMode::NONE, "y"));
}

TEST(DataNormalizer, EmptyResponseAndRowlessDesignAreRefusedOnlyWhenCentring) {
    Eigen::VectorXd y(0);
    Eigen::MatrixXd X(0, 3);
    for (ScalingMode mode : {ScalingMode::L2, ScalingMode::ZSCORE}) {
        const std::string name = mode == ScalingMode::L2 ? "L2" : "ZSCORE";
        dn::NormalizationParams params;
        EXPECT_EQ(messageOf([&] { dn::centerY(y, params, mode); }),
                  "data_normalizer: y is empty. Centring it under scaling_mode = \"" + name +
                      "\" needs at least one observation.");
        EXPECT_EQ(messageOf([&] { dn::centerAndL2NormalizeX(X, params, kEps, false, mode, 1); }),
                  "data_normalizer: X has no rows. Centring and scaling its columns under scaling_mode = \"" +
                      name + "\" needs at least one observation.");
        // The record of the means is still empty, so the refusal came before it was sized for the
        // three columns.
        EXPECT_EQ(params.x_means.size(), 0);
    }
    dn::NormalizationParams params;
    dn::centerY(y, params, ScalingMode::NONE);
    EXPECT_EQ(params.y_mean, 0.0);
    // Under NONE every column of a row-less X has norm 0, an unusable column.
    EXPECT_NE(messageOf([&] { dn::centerAndL2NormalizeX(X, params, kEps, false, ScalingMode::NONE, 1); })
                  .find("column 1 of X has L2 norm 0 < eps 1e-10"),
              std::string::npos);
}

// One column per thread at 8 threads (125000 x 8 reaches the parallel
// threshold), so a choice of the reported column that depended on which thread
// finished first would show.
TEST(DataNormalizer, DesignErrorsNameTheSmallestColumnForEveryThreadCount) {
    const Eigen::MatrixXd base = randomMatrix(125000, 8, 11);
    struct Case {
        const char* what;
        // Row and column counted from 0, while the messages count from 1: {5, 3} is reported as
        // X[6, 4].
        std::vector<std::pair<Eigen::Index, Eigen::Index>> nan_at;
        std::vector<Eigen::Index> constant_cols;
        std::vector<Eigen::Index> huge_cols;  // one entry of 1e300: finite, its square is not
        ScalingMode mode;
        std::string message;
        std::vector<Eigen::Index> tiny_cols = {};  // distinct values near 1e-170: squares underflow
    };
    // In the first case column 8 is bad already in row 1, but column 4 is smaller and wins; within
    // it, row 6 comes before row 10.
    const std::string finite =
        "data_normalizer: X[6, 4] is NaN; X must hold finite numbers only: clean or impute column 4 first.";
    // The tiny column's centred norm, 1e-173 times that of its noise: its
    // plain sum of squares underflows to 0, the refusal shows the norm.
    std::ostringstream tiny_norm;
    // The constant part of the tiny column drops out on centring, leaving 1e-170 * 1e-3 times the
    // centred noise. Squares near 1e-346 lie below the smallest double, so the expected norm is
    // computed at normal scale and multiplied afterwards.
    tiny_norm << 1e-173 * (base.col(1).array() - base.col(1).mean()).matrix().norm();
    // The kind of fault outranks the column number for non-finite entries and overflow: with
    // column 2 constant and columns 6 and 7 overflowing, column 6 is named. In the tiny case
    // column 2 also comes before the constant column 7.
    const Case cases[] = {
        {"two non-finite columns", {{0, 7}, {5, 3}, {9, 3}}, {}, {}, ScalingMode::L2, finite},
        {"non-finite before constant", {{0, 7}, {5, 3}}, {1, 6}, {}, ScalingMode::ZSCORE, finite},
        {"non-finite before overflow", {{5, 3}}, {}, {0}, ScalingMode::L2, finite},
        {"non-finite under NONE", {{5, 3}}, {}, {}, ScalingMode::NONE, finite},
        // The column's norm is its entry of 1e300, the others' squares lost beside its own.
        {"overflow before constant", {}, {1}, {6, 5}, ScalingMode::ZSCORE,
         "data_normalizer: column 6 of X has finite entries, but its scale overflows (a sum over the "
         "column exceeds the largest double): rescale the column before constructing the selector. Got: 1e+300."},
        {"tiny before constant", {}, {6}, {}, ScalingMode::L2,
         "data_normalizer: column 2 of X is not constant, but its scale is below eps (centered L2 norm " +
             tiny_norm.str() + " < eps 1e-10): multiply the column by a power of ten before constructing the selector.",
         {1}},
        {"constant under L2", {}, {6, 2}, {}, ScalingMode::L2,
         "data_normalizer: column 3 of X is constant (centered L2 norm 0 < eps 1e-10" + kConstantTail},
        {"constant under ZSCORE", {}, {5, 4}, {}, ScalingMode::ZSCORE,
         "data_normalizer: column 5 of X is constant (centered sample SD 0 < eps 1e-10" +
             kConstantTail},
    };
    for (const Case& c : cases) {
        Eigen::MatrixXd input = base;
        // An entry in row 1 becomes Inf and the others NaN, so a report that names the wrong entry
        // also prints the wrong value.
        for (auto [r, col] : c.nan_at) input(r, col) = (r == 0 ? kInf : kNaN);
        for (Eigen::Index col : c.constant_cols) input.col(col).setConstant(4.25);
        for (Eigen::Index col : c.huge_cols) input(77, col) = 1e300;
        for (Eigen::Index col : c.tiny_cols) input.col(col) = 1e-170 * (1.0 + 1e-3 * input.col(col).array());
        for (int threads : {1, 8}) {
            Eigen::MatrixXd X = input;
            dn::NormalizationParams params;
            // A marker of the wrong length as well as an unlikely value: resizing it to eight
            // columns or writing into it would both show.
            params.x_means = Eigen::VectorXd::Constant(2, 9.0);
            EXPECT_EQ(messageOf([&] { dn::centerAndL2NormalizeX(X, params, kEps, false, c.mode, threads); }),
                      c.message)
                << c.what << ", threads " << threads;
            // Checked at both thread counts, since a thread that scaled its own column before
            // another found a fault would leave X half changed.
            EXPECT_TRUE(sameBits(X, input)) << c.what;
            EXPECT_EQ(params.x_means, Eigen::VectorXd::Constant(2, 9.0)) << c.what;
            // The read-only check refuses what the normaliser refuses, with
            // the same words.
            EXPECT_EQ(messageOf([&] { dn::requireScalableX(input, kEps, c.mode, threads); }), c.message)
                << c.what << ", threads " << threads;
        }
    }
}

// A floor that the caller set above a column's scale is refused as that
// setting, with the column's scale from a plain loop; what no floor could
// pass (a constant or all-zero column, a scale that underflows to 0) stays the
// column's fault, and so does a floor that no setting gave.
TEST(DataNormalizer, AFloorAboveAColumnThatCanBeScaledIsRefusedAsTheSetting) {
    const Eigen::MatrixXd base = randomMatrix(40, 3, 5);
    // Prints with the stream's default six significant digits, as the messages do, which also
    // hides last-digit differences between the loop and the normaliser.
    const auto sixDigits = [](double value) {
        std::ostringstream os;
        os << value;
        return os.str();
    };
    struct Case {
        const char* what;
        ScalingMode mode;
        double floor;
        std::function<void(Eigen::MatrixXd&)> edit;
        // The name of the setting that the floor came from, or null when the caller names none.
        const char* setting;
        std::string measure_and_scale;  // empty: refused as the column, not the setting
    };
    const auto centred = [&](const Eigen::MatrixXd& X, Eigen::Index c) { return sixDigits(loopCentredNorm(X, c)); };
    // These copies repeat the edits of two cases below, because the expected texts need the edited
    // columns' scales while the table is being built.
    Eigen::MatrixXd tiny = base;
    tiny.col(1) *= 1e-9;
    Eigen::MatrixXd ones = base;
    ones.col(0).setOnes();
    // Floors of 1e300 exceed every column, so column 1 is named, while 1e-6 catches only the
    // column multiplied by 1e-9. A constant column measures 0 once centred, so no positive floor
    // admits it, but under NONE a column of 40 ones has norm sqrt(40), about 6.32, and counts as
    // scalable.
    const Case cases[] = {
        {"floor above every column", ScalingMode::L2, 1e300, [](Eigen::MatrixXd&) {}, "tol",
         "centered L2 norm of every column of X that is not constant, and column 1 has " + centred(base, 0)},
        {"floor above a column in small units", ScalingMode::L2, 1e-6, [](Eigen::MatrixXd& X) { X.col(1) *= 1e-9; },
         "tol", "centered L2 norm of every column of X that is not constant, and column 2 has " + centred(tiny, 1)},
        {"standard deviations", ScalingMode::ZSCORE, 1e300, [](Eigen::MatrixXd&) {}, "eps",
         "centered sample SD of every column of X that is not constant, and column 1 has " +
             sixDigits(loopCentredNorm(base, 0) / std::sqrt(39.0))},
        {"plain norms of a constant column", ScalingMode::NONE, 1e300, [](Eigen::MatrixXd& X) { X.col(0).setOnes(); },
         "tol", "L2 norm of every column of X that is not all zero, and column 1 has " + sixDigits(ones.col(0).norm())},
        {"constant column", ScalingMode::L2, 1e300, [](Eigen::MatrixXd& X) { X.col(0).setConstant(2.0); }, "tol", ""},
        {"all-zero column under NONE", ScalingMode::NONE, 1e-6, [](Eigen::MatrixXd& X) { X.col(0).setZero(); }, "tol",
         ""},
        {"scale that underflows", ScalingMode::L2, 1e-6,
         [](Eigen::MatrixXd& X) { X.col(0) = 1e-170 * (1.0 + 1e-3 * X.col(0).array()); }, "tol", ""},
        {"floor of no setting", ScalingMode::L2, 1e300, [](Eigen::MatrixXd&) {}, nullptr, ""},
    };
    for (const Case& c : cases) {
        Eigen::MatrixXd input = base;
        c.edit(input);
        Eigen::MatrixXd X = input;
        dn::NormalizationParams params;
        std::string key = "<none>";
        std::string message;
        try {
            dn::centerAndL2NormalizeX(X, params, c.floor, false, c.mode, 1, c.setting);
        } catch (const zelk::utils::SettingRefusal& refusal) {
            key = refusal.key();
            message = refusal.what();
        } catch (const std::invalid_argument& e) {
            message = e.what();
        }
        if (c.measure_and_scale.empty()) {
            EXPECT_EQ(key, "<none>") << c.what << ": " << message;
            // rfind with start position 0 can match only at the beginning, so this tests a prefix.
            // In every case refused as the column's fault, column 1 is the one named.
            EXPECT_EQ(message.rfind("data_normalizer: column 1 of X ", 0), 0u) << c.what << ": " << message;
        } else {
            // Built only in this branch, because the last case has a null setting and a
            // std::string must not be made from a null pointer.
            const std::string setting = c.setting;
            EXPECT_EQ(key, setting) << c.what;
            EXPECT_EQ(message, "data_normalizer: " + setting + " must be at most the " + c.measure_and_scale +
                                   ": lower " + setting + ", or multiply the column by a power of ten. Got: " +
                                   zelk::utils::numberText(c.floor) + ".")
                << c.what;
        }
        EXPECT_TRUE(sameBits(X, input)) << c.what;
        // The read-only check refuses in the same words.
        EXPECT_EQ(messageOf([&] { dn::requireScalableX(input, c.floor, c.mode, 1, c.setting); }), message) << c.what;
    }
}

TEST(DataNormalizer, NoneRefusesAZeroColumnAndWarnsOnceAboutOutOfRangeNorms) {
    // Column j holds one non-zero entry, so its Euclidean norm is exactly norms[j].
    const std::vector<double> norms = {10.0, 1.0, 0.25, 0.95, 1.25, 1.05, 0.89};
    Eigen::MatrixXd X = Eigen::MatrixXd::Zero(5, norms.size());
    // The row wraps after five, so columns 6 and 7 reuse rows 1 and 2. Every second entry is
    // negative, so a check on the sum instead of the norm would give another count.
    for (std::size_t j = 0; j < norms.size(); ++j) X(j % 5, j) = (j % 2 ? -1 : 1) * norms[j];
    const Eigen::MatrixXd original = X;

    CaptureConsole capture;
    dn::NormalizationParams params;
    dn::centerAndL2NormalizeX(X, params, kEps, true, ScalingMode::NONE, 4);
    ASSERT_EQ(errLines().size(), 1u);
    EXPECT_EQ(errLines()[0],
              "scaling_mode = \"NONE\": 4 of 7 design columns have L2 norm outside [0.9, 1.1]. The dummy blocks "
              "follow the unit-L2 standard, so a user-managed design should be unit-L2-commensurate (for z-scored "
              "data use scaling_mode = \"ZSCORE\", otherwise rescale the columns).\n");
    EXPECT_TRUE(sameBits(X, original));
    EXPECT_EQ(params.scaling_mode, ScalingMode::NONE);
    // Means of 0 and scales of 1 make the record a neutral one, and denormalizeX then gives X back
    // bit for bit.
    EXPECT_EQ(params.x_means, Eigen::VectorXd::Zero(7));
    EXPECT_EQ(params.x_l2_norms, Eigen::VectorXd::Ones(7));
    dn::denormalizeX(X, params, 4);
    EXPECT_TRUE(sameBits(X, original));

    // Two columns are zeroed, the second and the fifth, and the smaller number must be reported.
    X.col(1).setZero();
    X.col(4).setZero();
    errLines().clear();
    EXPECT_EQ(messageOf([&] { dn::centerAndL2NormalizeX(X, params, kEps, false, ScalingMode::NONE, 1); }),
              "data_normalizer: column 2 of X has L2 norm 0 < eps 1e-10 under scaling_mode = "
              "\"NONE\" (an all-zero column cannot be selected): remove it from X.");
    EXPECT_TRUE(errLines().empty());

    // A constant column that L2 refuses passes under NONE when its norm reaches eps.
    Eigen::MatrixXd constant = Eigen::MatrixXd::Constant(4, 1, 0.5);  // norm 1, in the band
    dn::centerAndL2NormalizeX(constant, params, kEps, false, ScalingMode::NONE, 1);
    EXPECT_TRUE(errLines().empty());
}

TEST(DataNormalizer, ScalesAgreeWithALoopReferenceAndDenormalizeRestores) {
    const Eigen::MatrixXd original = randomMatrix(50, 6, 5);
    for (ScalingMode mode : {ScalingMode::L2, ScalingMode::ZSCORE}) {
        // A sample standard deviation is the centred norm divided by sqrt(n - 1), here sqrt(49) =
        // 7 for 50 rows.
        const double d = mode == ScalingMode::ZSCORE ? std::sqrt(49.0) : 1.0;
        Eigen::MatrixXd X = original;
        dn::NormalizationParams params;
        dn::centerAndL2NormalizeX(X, params, kEps, false, mode, 1);
        EXPECT_EQ(params.scaling_mode, mode);
        for (Eigen::Index c = 0; c < X.cols(); ++c) {
            const double mean = loopMean(original, c);
            const double scale = loopCentredNorm(original, c) / d;
            EXPECT_NEAR(params.x_means(c), mean, 1e-12);
            // Despite its name, x_l2_norms holds the divisor actually used, which under ZSCORE is
            // the standard deviation. The tolerance is relative, as the columns' spreads differ.
            EXPECT_NEAR(params.x_l2_norms(c), scale, 1e-12 * scale);
            for (Eigen::Index r = 0; r < X.rows(); ++r)
                EXPECT_NEAR(X(r, c), (original(r, c) - mean) / scale, 1e-12);
        }
        dn::denormalizeX(X, params, 1);
        EXPECT_TRUE(X.isApprox(original, 1e-13));
    }
}

TEST(DataNormalizer, ResultsDoNotDependOnTheThreadCount) {
    const Eigen::MatrixXd original = randomMatrix(125000, 8, 21);
    for (ScalingMode mode : {ScalingMode::L2, ScalingMode::ZSCORE}) {
        Eigen::MatrixXd one = original, eight = original;
        dn::NormalizationParams p1, p8;
        dn::centerAndL2NormalizeX(one, p1, kEps, false, mode, 1);
        dn::centerAndL2NormalizeX(eight, p8, kEps, false, mode, 8);
        // Exact equality and not a tolerance: a column sum split between threads would add in
        // another order and could round differently.
        EXPECT_TRUE(sameBits(one, eight));
        EXPECT_EQ(p1.x_means, p8.x_means);
        EXPECT_EQ(p1.x_l2_norms, p8.x_l2_norms);
        dn::denormalizeX(eight, p8, 8);
        EXPECT_TRUE(eight.isApprox(original, 1e-13));
    }
}

TEST(DataNormalizer, ZscoreOfASingleRowReportsTheFirstColumnAsConstant) {
    // With one row each entry is its own mean, so the centred norm is 0 and n - 1 is 0 too. The
    // scale must come out as 0, not as the NaN of 0 / 0, for the column to be reported as
    // constant.
    Eigen::MatrixXd X(1, 3);
    X << 1.0, 2.0, 3.0;
    dn::NormalizationParams params;
    EXPECT_EQ(messageOf([&] { dn::centerAndL2NormalizeX(X, params, kEps, false, ScalingMode::ZSCORE, 1); }),
              "data_normalizer: column 1 of X is constant (centered sample SD 0 < eps 1e-10" +
                  kConstantTail);
}

TEST(DataNormalizer, DenormalizeRefusesParametersOfAnotherWidth) {
    Eigen::MatrixXd X = randomMatrix(10, 4, 2);
    dn::NormalizationParams params;
    dn::centerAndL2NormalizeX(X, params, kEps, false, ScalingMode::L2, 1);
    // The row counts match and only the width differs, so the refusal rests on the column count
    // alone. X must stay as it was, not be restored for the first four columns.
    Eigen::MatrixXd wider = randomMatrix(10, 5, 2);
    const Eigen::MatrixXd before = wider;
    EXPECT_EQ(messageOf([&] { dn::denormalizeX(wider, params, 1); }),
              "data_normalizer: denormalizeX got X with 5 columns, but the normalization parameters were "
              "recorded for 4.");
    EXPECT_TRUE(sameBits(wider, before));
}

// The block is a column range of a wider matrix, as the dummy generator passes it.
TEST(DataNormalizer, DummyBlocksAreScaledInPlaceAndConstantColumnsOnlyCentred) {
    const Eigen::MatrixXd original = randomMatrix(40, 6, 8);
    for (bool warn : {false, true}) {
        for (ScalingMode mode : {ScalingMode::L2, ScalingMode::ZSCORE}) {
            Eigen::MatrixXd M = original;
            // Column 3 of M is the middle column of the block of columns 2 to 4 passed below.
            M.col(3).setConstant(4.25);
            CaptureConsole capture;
            // middleCols gives a view, so scaling the block writes straight into M; a copy taken
            // on the way would leave M unchanged.
            dn::centerAndL2NormalizeMatrix(M.middleCols(2, 3), kEps, warn, mode, 4);
            const double d = mode == ScalingMode::ZSCORE ? std::sqrt(39.0) : 1.0;
            for (Eigen::Index c : {2, 4}) {
                EXPECT_NEAR(M.col(c).mean(), 0.0, 1e-14);
                EXPECT_NEAR(M.col(c).norm() / d, 1.0, 1e-13);
            }
            // The mean is still subtracted, which leaves exact zeros; only the division is
            // skipped, as it would turn them into NaN.
            EXPECT_EQ(M.col(3), Eigen::VectorXd::Zero(40));
            // The columns on either side of the block must be untouched, which catches writes at a
            // wrong offset.
            EXPECT_EQ(M.leftCols(2), original.leftCols(2));
            EXPECT_EQ(M.col(5), original.col(5));
            if (warn) {
                ASSERT_EQ(errLines().size(), 1u);
                // Here the column number counts from 0 and within the block, so column 3 of M is
                // dummy column 1, unlike the messages about X, which count from 1.
                EXPECT_EQ(errLines()[0], "Warning: Dummy column 1 has near-zero scale. Skipping normalization.\n");
            } else {
                EXPECT_TRUE(errLines().empty());
            }
        }
    }
    Eigen::MatrixXd M = original;
    dn::centerAndL2NormalizeMatrix(M, kEps, true, ScalingMode::NONE, 4);
    EXPECT_EQ(M, original);
}

// With eps 0 the threshold no longer catches a constant column; dividing by its
// zero scale would fill it with NaN, so it is still refused (X) or left
// centred (dummies).
TEST(DataNormalizer, AZeroScaleIsNeverADivisorEvenWithEpsZero) {
    Eigen::MatrixXd X = randomMatrix(8, 3, 4);
    // 4.25 and its eightfold sum are exact in binary, so the centred column is exactly zero and
    // its scale is 0, not a small rounding remainder.
    X.col(1).setConstant(4.25);
    const Eigen::MatrixXd original = X;
    dn::NormalizationParams params;
    EXPECT_EQ(messageOf([&] { dn::centerAndL2NormalizeX(X, params, 0.0, false, ScalingMode::L2, 1); }),
              "data_normalizer: column 2 of X is constant (centered L2 norm 0 < eps 0" + kConstantTail);
    EXPECT_TRUE(sameBits(X, original));

    CaptureConsole capture;
    // The refused call left X as it was, so the same matrix, constant column included, can go
    // through the dummy path, which does not refuse it.
    dn::centerAndL2NormalizeMatrix(X, 0.0, false, ScalingMode::ZSCORE, 1);
    EXPECT_EQ(X.col(1), Eigen::VectorXd::Zero(8));
    EXPECT_TRUE(X.allFinite());
}
