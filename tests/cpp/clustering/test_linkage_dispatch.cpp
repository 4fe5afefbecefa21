// The clustering entry: which check speaks first, the messages of refused
// pairs and bad input, the non-finite scan's report, and the smallest runs.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "clustering/linkage_dispatch.h"
#include "clustering/non_finite_scan.h"
#include "clustering_test_support.h"
#include "solver_base/thrown_message.h"

namespace {

using namespace zelk_test;
using agglo::MergeStep;

// Shared by two rows of the table below, under metrics 0 and 4: an unknown code is reported in the
// same words whichever metric comes with it.
const std::string kUnknown7 =
    "Unknown LinkageMethod code 7; the codes are 0 (Ward), 1 (Average), 2 (Complete), 3 (Single), 4 (WPGMA), "
    "5 (Median) and 6 (Centroid).";
// Expected under metrics 1, 2 and 3. Under metric 4 Ward is admitted, which a later row shows by
// getting as far as the column count.
const std::string kWard =
    "Ward linkage strictly requires Euclidean distance (exception: Correlation_LSH_Approx, which runs Ward in a "
    "SimHash-projected Euclidean space).";
const std::string kThreads = "AgglomerativeClustering: n_threads must be a whole number from 1 to 1024. Got: 0.";
const std::string kTooFew = "Matrix must have at least 2 columns to perform clustering.";

// Row and column are zero-based and refer to the matrix with one item per column, so a NaN set
// with bad(1, 2) is reported as row 1, column 2.
std::string nonFinite(int row, int column) {
    return "AgglomerativeClustering: non-finite entry at row " + std::to_string(row) + ", column " +
           std::to_string(column) +
           " \u2014 every distance of that column would be NaN and the nearest-neighbour search undefined; clean the "
           "data first.";
}

// The message of a dense clustering under a metric given at run time.
std::string dispatchMessage(const Eigen::MatrixXd& X, int metric, int linkage, int n_threads) {
    // The cast checks no range, so codes such as 7 and -1 reach the dispatcher unchanged and its
    // own check has to refuse them.
    const auto link = static_cast<LinkageMethod>(linkage);
    return thrownMessage<std::invalid_argument>([&] {
        // The metric is a template argument, so each run-time number needs its own instantiation.
        // Every number outside 0 to 3 ends in the default branch; the table uses 4 for it.
        switch (metric) {
            case 0: internal_dispatch_linkage<DenseData, DistanceMetric::SquaredEuclidean>(X, link, false, false, n_threads); break;
            case 1: internal_dispatch_linkage<DenseData, DistanceMetric::Correlation>(X, link, false, false, n_threads); break;
            case 2: internal_dispatch_linkage<DenseData, DistanceMetric::Manhattan>(X, link, false, false, n_threads); break;
            case 3: internal_dispatch_linkage<DenseData, DistanceMetric::Correlation_LSH_Pruned>(X, link, false, false, n_threads); break;
            default: internal_dispatch_linkage<DenseData, DistanceMetric::Correlation_LSH_Approx>(X, link, false, false, n_threads); break;
        }
    });
}

TEST(ClusteringDispatch, RefusalsInPrecedenceOrder) {
    const Eigen::MatrixXd good = Eigen::MatrixXd::Random(4, 6);
    Eigen::MatrixXd bad = good;
    // The only non-finite entry. The single column bad.col(2) used further down carries it at row
    // 1, column 0, which is why those rows expect nonFinite(1, 0).
    bad(1, 2) = std::numeric_limits<double>::quiet_NaN();
    const Eigen::MatrixXd oneColumn = Eigen::MatrixXd::Random(4, 1);
    struct Case {
        const char* name;
        // Held by value, because several rows are built from temporaries such as a constant matrix
        // or a copied column, and the table must outlive them.
        Eigen::MatrixXd X;
        int metric, linkage, n_threads;
        std::string message;
    };
    // The order fixed here is linkage against metric, then thread count, then finite data, then
    // column count. A row proves an order only if its input breaks several rules at once: the
    // first has Ward under metric 1, zero threads and a NaN, and must still report Ward. The
    // column message depends on the linkage: Single has the longer text, while the chain and queue
    // rows expect "Need at least 2 columns." A matrix without columns has no entry to scan, so it
    // too reaches that last check.
    const std::vector<Case> cases = {
        {"Ward under metric 1 before the thread count", bad, 1, 0, 0, kWard},
        {"Ward under metric 2", good, 2, 0, 1, kWard},
        {"Ward under metric 3", good, 3, 0, 1, kWard},
        {"Median under metric 4", good, 4, 5, 1, "Median linkage strictly requires Euclidean distance."},
        {"Median under metric 1", bad, 1, 5, 0, "Median linkage strictly requires Euclidean distance."},
        {"Centroid under metric 2", good, 2, 6, 1, "Centroid linkage strictly requires Euclidean distance."},
        {"linkage 7 under metric 0", good, 0, 7, 0, kUnknown7},
        {"linkage 7 under metric 4", good, 4, 7, 1, kUnknown7},
        {"linkage -1", good, 2, -1, 1,
         "Unknown LinkageMethod code -1; the codes are 0 (Ward), 1 (Average), 2 (Complete), 3 (Single), 4 (WPGMA), "
         "5 (Median) and 6 (Centroid)."},
        {"thread count before the data", bad, 0, 3, 0, kThreads},
        {"data before the column count", Eigen::MatrixXd::Constant(4, 1, -std::numeric_limits<double>::infinity()), 1,
         3, 1, nonFinite(0, 0)},
        {"non-finite entry", bad, 2, 3, 1, nonFinite(1, 2)},
        {"one column", oneColumn, 0, 3, 1, kTooFew},
        {"no column", Eigen::MatrixXd(3, 0), 4, 3, 1, kTooFew},
        {"chain: thread count before the data", bad, 2, 1, 0, kThreads},
        {"chain: data before the column count", Eigen::MatrixXd(bad.col(2)), 0, 0, 1, nonFinite(1, 0)},
        {"chain: one column", oneColumn, 1, 2, 1, "Need at least 2 columns."},
        {"chain: no column under metric 4 Ward", Eigen::MatrixXd(3, 0), 4, 0, 1, "Need at least 2 columns."},
        {"Median under metric 3 before the data", bad, 3, 5, 1, "Median linkage strictly requires Euclidean distance."},
        {"Centroid under metric 1", good, 1, 6, 1, "Centroid linkage strictly requires Euclidean distance."},
        {"Centroid under metric 4", good, 4, 6, 0, "Centroid linkage strictly requires Euclidean distance."},
        {"queue: thread count before the data", bad, 0, 5, 0, kThreads},
        {"queue: data before the column count", Eigen::MatrixXd(bad.col(2)), 0, 6, 1, nonFinite(1, 0)},
        {"queue: one column", oneColumn, 0, 5, 1, "Need at least 2 columns."},
        {"queue: no column", Eigen::MatrixXd(3, 0), 0, 6, 1, "Need at least 2 columns."},
    };
    for (const Case& c : cases) {
        // EXPECT rather than ASSERT, so one wrong message does not hide the rows after it; the
        // name tells which row failed.
        EXPECT_EQ(dispatchMessage(c.X, c.metric, c.linkage, c.n_threads), c.message) << c.name;
    }
}

TEST(ClusteringDispatch, TwoColumnsMergeOnceAtTheSquaredDistance) {
    Eigen::MatrixXd X(2, 2);
    // Eigen fills row by row, so the items, which are the columns, are (0, 0) and (2, 0): squared
    // distance 4, Manhattan distance 2. Both are exact in floating point, so the heights are
    // compared without tolerance.
    X << 0, 2, 0, 0;
    const std::vector<MergeStep> merges = internal_dispatch_linkage<DenseData, DistanceMetric::SquaredEuclidean>(
        X, LinkageMethod::Single, true, true, 1);
    ASSERT_EQ(merges.size(), 1u);
    EXPECT_EQ(merges[0].left, 0);
    EXPECT_EQ(merges[0].right, 1);
    EXPECT_EQ(merges[0].distance, 4.0);
    EXPECT_EQ(merges[0].size, 2);
    // No square root anywhere: every admitted linkage reports the squared distance.
    for (const LinkageMethod linkage : {LinkageMethod::Ward, LinkageMethod::Average, LinkageMethod::Complete,
                                        LinkageMethod::WPGMA, LinkageMethod::Median, LinkageMethod::Centroid}) {
        // Two items allow one merge, after which no distance is left to update. The linkages can
        // therefore differ only in how they take or report the first distance, and all must give
        // 4.
        const std::vector<MergeStep> chain =
            internal_dispatch_linkage<DenseData, DistanceMetric::SquaredEuclidean>(X, linkage, false, false, 1);
        ASSERT_EQ(chain.size(), 1u);
        EXPECT_EQ(chain[0].distance, 4.0) << static_cast<int>(linkage);
        EXPECT_EQ(chain[0].size, 2);
    }
    const FileRowsCopy file(X);
    // The same two items read through the file view give |0 - 2| + |0 - 0| = 2. The value differs
    // from the squared distance, so a mixed-up metric would show.
    const std::vector<MergeStep> viaFile = internal_dispatch_linkage<FileRowsData, DistanceMetric::Manhattan>(
        file.view(), LinkageMethod::Single, true, false, 2);
    ASSERT_EQ(viaFile.size(), 1u);
    EXPECT_EQ(viaFile[0].distance, 2.0);
}

TEST(ClusteringDispatch, NonFiniteScanNamesTheSmallestColumnForAnyThreadCount) {
    // A million elements, so that eight threads scan in parallel.
    Eigen::MatrixXd X = Eigen::MatrixXd::Random(1000, 1000);
    // Lies in a smaller row than the expected entry (7, 2) but in a larger column, so a scan that
    // went by rows first would report this one instead.
    X(3, 5) = std::numeric_limits<double>::quiet_NaN();
    X(7, 2) = std::numeric_limits<double>::infinity();
    // Shares column 2 with the entry at row 7: within the smallest column the smallest row is
    // named, and negative infinity counts as non-finite too.
    X(9, 2) = -std::numeric_limits<double>::infinity();
    X(4, 999) = std::numeric_limits<double>::quiet_NaN();
    const FileRowsCopy file(X);
    Eigen::MatrixXd design = X;
    const MappedData mapped(design.data(), design.rows(), design.cols());
    // One and eight threads must agree. A parallel scan that reported whichever entry some thread
    // met first could change its answer from run to run.
    for (const int threads : {1, 8}) {
        EXPECT_EQ(thrownMessage<std::invalid_argument>([&] { agglo::detail::reject_non_finite(X, threads); }),
                  nonFinite(7, 2))
            << threads << " threads";
        EXPECT_EQ(thrownMessage<std::invalid_argument>([&] { agglo::detail::reject_non_finite(mapped, threads); }),
                  nonFinite(7, 2))
            << threads << " threads";
        // The same entries seen through a transpose: file row 2 holds item 2.
        EXPECT_EQ(thrownMessage<std::invalid_argument>(
                      [&] { agglo::detail::reject_non_finite(file.view(), threads); }),
                  nonFinite(7, 2))
            << threads << " threads";
        // Metric 0 with Single linkage: the scan's report must come through the clustering entry
        // unchanged.
        EXPECT_EQ(dispatchMessage(X, 0, 3, threads), nonFinite(7, 2)) << threads << " threads";
    }
    // All four bad entries are replaced. Two of the new values share column 2, and their sum,
    // 2e308, exceeds the largest double of about 1.8e308, so a scan that judged a column by its
    // plain sum would refuse finite data.
    X(7, 2) = X(9, 2) = X(3, 5) = X(4, 999) = 1e308;  // large but finite
    EXPECT_NO_THROW(agglo::detail::reject_non_finite(X, 8));
}

}  // namespace
