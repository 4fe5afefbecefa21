/*
 * Checks the z-score, L2 and L1 column scalers through their common interface: fit learns centres,
 * scales and dropped columns, and the in-place transforms then apply or undo them on a mapped
 * matrix. Results are held to two standards, bit identity where the same arithmetic must run in
 * the same order and a small relative tolerance where rounding may differ. The later tests turn to
 * refusals: a rejected fit must keep the earlier centres and scales, and a rejected transform must
 * not write to the matrix. Inputs come from seeded generators, so a failure can be repeated.
 */
#include "ml/column_scalers.h"

#include <Eigen/Core>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "solver_base/thrown_message.h"
#include "support/shown_scale.h"

namespace sm = zelk::ml_methods::scaler_methods;
using zelk_test::thrownMessage;

namespace {

using Map = Eigen::Map<Eigen::MatrixXd>;

// Columns with offsets and spreads of different magnitudes.
Eigen::MatrixXd spreadColumns(Eigen::Index n, Eigen::Index p, unsigned seed) {
    // For each column the offset is drawn first, then the spread, then the entries, all from one
    // generator. Adding or reordering a draw changes the data of every test here. With exponents
    // from -1 to 1 the offsets lie between 1 and 100 and the spreads between 0.1 and 10.
    std::mt19937 rng(seed);
    std::normal_distribution<double> normal;
    std::uniform_real_distribution<double> exponent(-1.0, 1.0);
    Eigen::MatrixXd X(n, p);
    for (Eigen::Index j = 0; j < p; ++j) {
        const double offset = 10.0 * std::pow(10.0, exponent(rng));
        const double spread = std::pow(10.0, exponent(rng));
        for (Eigen::Index i = 0; i < n; ++i) X(i, j) = offset + spread * normal(rng);
    }
    return X;
}

// Compares storage and not values, so 0.0 and -0.0 differ and equal NaN patterns match. The shapes
// are compared first, which keeps memcmp inside both buffers.
bool bitIdentical(const Eigen::MatrixXd& a, const Eigen::MatrixXd& b) {
    return a.rows() == b.rows() && a.cols() == b.cols() &&
           std::memcmp(a.data(), b.data(), sizeof(double) * static_cast<std::size_t>(a.size())) == 0;
}

struct Scalers {
    std::unique_ptr<sm::DataTransformer> zscore;
    std::unique_ptr<sm::DataTransformer> l2;
    std::unique_ptr<sm::DataTransformer> l1;
};

// All three centre and scale and differ only in the norm; the first argument of LpNormScaler picks
// L2 or L1.
Scalers makeScalers(int threads) {
    return {std::make_unique<sm::ZScoreScaler>(true, true, threads),
            std::make_unique<sm::LpNormScaler>(2, true, true, threads),
            std::make_unique<sm::LpNormScaler>(1, true, true, threads)};
}

}  // namespace

// 2,000 x 600 is above the 1e6 elements from which the loops run in parallel.
TEST(ColumnScalers, EveryResultIsBitIdenticalWithOneAndEightThreadsAndDroppedColumnsAscend) {
    Eigen::MatrixXd X = spreadColumns(2000, 600, 5);
    // These constants, 6.5, 16.25 and 22.75, are multiples of a quarter, so their sums over 2,000
    // rows are exact: 2000 * 16.25 = 32500, and the mean is 16.25 again. That is what allows the
    // later check for exact zeros in column 5.
    for (const Eigen::Index j : {7, 2, 5}) X.col(j).setConstant(3.25 * static_cast<double>(j));

    const Scalers one = makeScalers(1);
    const Scalers eight = makeScalers(8);
    const std::vector<std::pair<sm::DataTransformer*, sm::DataTransformer*>> pairs = {
        {one.zscore.get(), eight.zscore.get()},
        {one.l2.get(), eight.l2.get()},
        {one.l1.get(), eight.l1.get()}};
    for (const auto& [serial, parallel] : pairs) {
        const std::string name = serial->get_name();
        serial->fit(X, 1e-12);
        parallel->fit(X, 1e-12);
        EXPECT_EQ(serial->get_dropped_indices(), (std::vector<std::uint64_t>{2, 5, 7})) << name;
        EXPECT_EQ(parallel->get_dropped_indices(), serial->get_dropped_indices()) << name;
        EXPECT_TRUE(bitIdentical(parallel->get_centers(), serial->get_centers())) << name;
        EXPECT_TRUE(bitIdentical(parallel->get_scales(), serial->get_scales())) << name;

        // Each scaler gets its own copy, because the transforms overwrite their input through the
        // Map; X stays as the reference for the round trip.
        Eigen::MatrixXd bySerial = X;
        Eigen::MatrixXd byParallel = X;
        Map serialView(bySerial.data(), bySerial.rows(), bySerial.cols());
        Map parallelView(byParallel.data(), byParallel.rows(), byParallel.cols());
        serial->transform_inplace(serialView);
        parallel->transform_inplace(parallelView);
        EXPECT_TRUE(bitIdentical(byParallel, bySerial)) << name;
        // A tolerance of 0.0 asks for exact zeros. Dividing by the scale of a constant column
        // would give NaN or infinity instead.
        EXPECT_TRUE(bySerial.col(5).isZero(0.0)) << name;  // dropped: centred only

        serial->inverse_transform_inplace(serialView);
        parallel->inverse_transform_inplace(parallelView);
        EXPECT_TRUE(bitIdentical(byParallel, bySerial)) << name;
        // Covers the whole matrix, so the inverse must also put the centres back into the dropped
        // columns. The error is measured against the largest entry of X, since centring and
        // scaling both round.
        EXPECT_LT((bySerial - X).cwiseAbs().maxCoeff() / X.cwiseAbs().maxCoeff(), 1e-13) << name;
    }
}

// A block of a larger matrix is read in place through its outer stride, and
// the statistics match a two-pass long-double reference.
TEST(ColumnScalers, FitsABlockOfALargerMatrixAsItsOwnCopy) {
    const Eigen::MatrixXd big = spreadColumns(40, 9, 8);
    // block is a view, not a copy: its columns lie 40 doubles apart in big, whereas those of copy
    // lie 30 apart. A fit that ignored the stride would read the wrong rows from the second column
    // on.
    const auto block = big.block(3, 2, 30, 5);
    const Eigen::MatrixXd copy = block;
    sm::ZScoreScaler fromBlock(true, true, 1);
    sm::ZScoreScaler fromCopy(true, true, 1);
    fromBlock.fit(block, 0.0);
    fromCopy.fit(copy, 0.0);
    // Not bit for bit: the block's columns start at another alignment, so the
    // vectorised sums group their terms differently.
    EXPECT_TRUE(fromBlock.get_centers().isApprox(fromCopy.get_centers(), 1e-15));
    EXPECT_TRUE(fromBlock.get_scales().isApprox(fromCopy.get_scales(), 1e-15));

    for (Eigen::Index j = 0; j < copy.cols(); ++j) {
        // The first pass finds the mean and the second sums the squared deviations about it, both
        // in extended precision where the platform has it. Dividing by 30 - 1 = 29 matches the
        // Bessel-corrected scale.
        long double sum = 0;
        for (Eigen::Index i = 0; i < copy.rows(); ++i) sum += copy(i, j);
        const long double mean = sum / copy.rows();
        long double squares = 0;
        for (Eigen::Index i = 0; i < copy.rows(); ++i) squares += (copy(i, j) - mean) * (copy(i, j) - mean);
        const double sd = static_cast<double>(std::sqrt(squares / (copy.rows() - 1)));
        // The bounds are relative to the mean and to the deviation, since the columns differ
        // widely in magnitude.
        EXPECT_NEAR(fromBlock.get_centers()[j], static_cast<double>(mean), 1e-14 * std::abs(static_cast<double>(mean)));
        EXPECT_NEAR(fromBlock.get_scales()[j], sd, 1e-13 * sd);
    }
}

TEST(ColumnScalers, ARefusedFitKeepsTheFittedStateAndARefusedTransformLeavesXUntouched) {
    const Eigen::MatrixXd X = spreadColumns(6, 3, 2);
    sm::ZScoreScaler scaler(true, true, 1);
    scaler.fit(X, 1e-12);
    // Copied into own vectors, so that a refused fit which altered the scaler would show up as a
    // difference.
    const Eigen::VectorXd centers = scaler.get_centers();
    const Eigen::VectorXd scales = scaler.get_scales();

    const Eigen::MatrixXd oneRow = X.topRows(1);
    // The one-row matrix fails because n - 1 would be 0. This one has enough rows but no columns,
    // so it reaches the check for an empty matrix.
    const Eigen::MatrixXd noColumns(4, 0);
    EXPECT_EQ(thrownMessage<std::invalid_argument>([&] { scaler.fit(oneRow, 0.0); }),
              "ZScoreScaler::fit: scale requires at least 2 samples (the Bessel-corrected "
              "standard deviation divides by n - 1)");
    EXPECT_EQ(thrownMessage<std::invalid_argument>([&] { scaler.fit(noColumns, 0.0); }),
              "ZScoreScaler::fit: Empty matrix provided");
    EXPECT_TRUE(scaler.is_fitted());
    EXPECT_TRUE(bitIdentical(scaler.get_centers(), centers));
    EXPECT_TRUE(bitIdentical(scaler.get_scales(), scales));

    // Four columns against the three the scaler was fitted on, so both directions must refuse
    // before writing.
    Eigen::MatrixXd wide = spreadColumns(5, 4, 3);
    const Eigen::MatrixXd before = wide;
    Map view(wide.data(), wide.rows(), wide.cols());
    EXPECT_EQ(thrownMessage<std::invalid_argument>([&] { scaler.transform_inplace(view); }),
              "ZScoreScaler::transform_inplace: Expected 3 features, got 4");
    EXPECT_EQ(thrownMessage<std::invalid_argument>([&] { scaler.inverse_transform_inplace(view); }),
              "ZScoreScaler::inverse_transform_inplace: Expected 3 features, got 4");
    // A missing fit is reported as logic_error and a wrong shape as invalid_argument, so a caller
    // can tell the two apart by type.
    sm::LpNormScaler unfitted(2, true, true, 1);
    EXPECT_EQ(thrownMessage<std::logic_error>([&] { unfitted.transform_inplace(view); }),
              "LpNormScaler::transform_inplace: Not fitted");
    EXPECT_EQ(thrownMessage<std::logic_error>([&] { unfitted.inverse_transform_inplace(view); }),
              "LpNormScaler::inverse_transform_inplace: Not fitted");
    // Placed after all four refused calls, because each of them was given a writable view of this
    // same matrix.
    EXPECT_TRUE(bitIdentical(wide, before));

    for (const int threads : {0, -3}) {
        const std::string refusal =
            "DataTransformer: n_threads must be a whole number from 1 to 1024. Got: " + std::to_string(threads) + ".";
        EXPECT_EQ(thrownMessage<std::invalid_argument>([&] { sm::ZScoreScaler(true, true, threads); }), refusal);
        EXPECT_EQ(thrownMessage<std::invalid_argument>([&] { sm::LpNormScaler(1, true, true, threads); }), refusal);
    }
}

// A fit that centres or scales refuses a column for which a sum it forms
// overflows (the mean's, the L1 or the L2 norm about the centre it uses), and
// keeps its earlier state; the class's own preconditions come first. A column
// that only a sum it never forms would overflow is taken, and so is every
// finite column by a scaler that neither centres nor scales.
TEST(ColumnScalers, AFitRefusesAColumnWhoseScaleOverflowsAboutItsOwnCentre) {
    // Before " Got: <the column's norm>.".
    const std::string tail =
        " has finite entries, but its scale overflows (a sum over the column exceeds the largest double): "
        "rescale the column before fitting the scaler.";
    Eigen::MatrixXd huge = spreadColumns(4, 3, 7);
    // The square, 1e400, is beyond the largest double (about 1.8e308), while the plain and
    // absolute sums stay near 1e200. So the scalers that sum squares refuse column 2 and the L1
    // scaler accepts it.
    huge(0, 1) = 1e200;
    Eigen::MatrixXd large_constant = spreadColumns(4, 3, 7);
    // About 0 the square is 1e320 and overflows; about the column's own mean the deviations
    // vanish. The refusal therefore depends on whether the scaler centres.
    large_constant.col(2).setConstant(1e160);  // squares overflow only when measured about 0
    Eigen::MatrixXd pair = spreadColumns(4, 3, 7);
    // The two large entries cancel in the mean's sum, but their absolute values add up to 3.4e308,
    // so the L1 norm overflows as well. Centring alone forms only the mean and is accepted.
    pair(0, 0) = 1.7e308;  // mean about 0, magnitudes 3.4e308
    pair(1, 0) = -1.7e308;
    Eigen::MatrixXd beyond = spreadColumns(4, 3, 7);
    // Three entries of 1.7e308 add up to 5.1e308, so even a scaler that only centres must refuse
    // the column.
    beyond.col(2).head(3).setConstant(1.7e308);  // the mean's sum overflows
    struct Case {
        bool center, scale;
        // A reference, so the matrices above must outlive the table of cases.
        const Eigen::MatrixXd& X;
        const char* l2;  // the column refused by an L2 scaler, counted from 1, or nullptr
        const char* l1;  // by the L1 scaler
    };
    const Case cases[] = {
        {true, true, huge, "2", nullptr},
        {true, false, huge, nullptr, nullptr},
        {false, true, huge, "2", nullptr},
        {false, false, huge, nullptr, nullptr},
        {true, true, large_constant, nullptr, nullptr},
        {true, false, large_constant, nullptr, nullptr},
        {false, true, large_constant, "3", nullptr},
        {true, true, pair, "1", "1"},
        {true, false, pair, nullptr, nullptr},
        {false, true, pair, "1", "1"},
        {true, false, beyond, "3", "3"},
        {false, true, beyond, "3", "3"},
        {false, false, beyond, nullptr, nullptr},
    };
    // Drawn with another seed than the tested matrices, so that centres or scales overwritten by a
    // refused fit could not pass for the earlier ones.
    const Eigen::MatrixXd clean = spreadColumns(4, 3, 8);
    for (const Case& c : cases) {
        const std::vector<std::shared_ptr<sm::DataTransformer>> scalers{
            std::make_shared<sm::ZScoreScaler>(c.center, c.scale, 1),
            std::make_shared<sm::LpNormScaler>(2, c.center, c.scale, 1),
            std::make_shared<sm::LpNormScaler>(1, c.center, c.scale, 1)};
        for (const auto& scaler : scalers) {
            const auto* lp = dynamic_cast<const sm::LpNormScaler*>(scaler.get());
            // get_norm_type() gives 0 for the L1 scaler, although it was built with 1. The z-score
            // scaler is not an LpNormScaler, so lp is null and it shares the L2 expectation: both
            // sum squares and overflow on the same columns.
            const char* column = lp != nullptr && lp->get_norm_type() == 0 ? c.l1 : c.l2;
            const std::string label = scaler->get_name() + (lp != nullptr && lp->get_norm_type() == 0 ? " L1" : "") +
                                      (c.center ? " centring" : "") + (c.scale ? " scaling" : "");
            // Gives the scaler a known state first; without it there would be nothing for a
            // refused fit to preserve.
            scaler->fit(clean, 1e-12);
            const Eigen::VectorXd centers = scaler->get_centers(), scales = scaler->get_scales();
            const std::string thrown = thrownMessage<std::invalid_argument>([&] { scaler->fit(c.X, 1e-12); });
            if (column == nullptr) {
                // This is the text thrownMessage returns when no exception of the requested type
                // arrives, so here it means the fit was accepted.
                EXPECT_EQ(thrown, "(no matching exception)") << label;
                EXPECT_TRUE(scaler->get_centers().allFinite() && scaler->get_scales().allFinite()) << label;
                continue;
            }
            // Column numbers in the messages count from 1, hence the - 1 when the same column is
            // taken from X. Its norm is computed in long double because the value to be reported
            // does not fit into a double.
            const std::string sentence = scaler->get_name() + "::fit: column " + column + " of X" + tail;
            EXPECT_TRUE(zelk_test::refusesWithScale(thrown, sentence,
                                                    zelk_test::longDoubleNorm(c.X.col(std::stoi(column) - 1))))
                << label;
            EXPECT_TRUE(bitIdentical(scaler->get_centers(), centers)) << label;
            EXPECT_TRUE(bitIdentical(scaler->get_scales(), scales)) << label;
        }
    }
    sm::ZScoreScaler zscore(true, true, 1);
    // A single row must bring the sample-count message even from a matrix with a huge entry. The
    // first 50 characters are enough to tell it from the overflow refusal.
    EXPECT_EQ(thrownMessage<std::invalid_argument>([&] { zscore.fit(huge.topRows(1), 0.0); }).substr(0, 50),
              "ZScoreScaler::fit: scale requires at least 2 sampl");
}
