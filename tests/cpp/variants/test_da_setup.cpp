// The dependency structure of the DA selector: partitions against scipy,
// neighbour lists against a dense correlation matrix, the AR1 band, the grids
// and the refusals of the constructor.
#include "da_test_support.h"
#include "selector/console_capture.h"
#include "solver_base/thrown_message.h"
#include "solvers/base/buffer_registry.h"
#include "support/fixture_matrix.h"
#include "utils/disk_space.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace agglo = zelk::ml_methods::clustering::hierarchical::agglomerative;
namespace registry = zelk::tsolvers::ad::solver_utils::buffer_registry;
using da_test::canonical;
using da_test::Selector;
using da_test::zelk_da::DAMethod;
using da_test::zelk_da::ZelkDAControlParameter;
using zelk_test::thrownMessage;

namespace {

// A grid length of 0 leaves the choice to the selector, which takes min(p, 20).
ZelkDAControlParameter daControl(DAMethod method, std::int64_t G = 0) {
    ZelkDAControlParameter ctrl;
    ctrl.da_method = method;
    ctrl.hc_grid_length = G;
    return ctrl;
}

}  // namespace

TEST(DASetup, PartitionsOfEveryLevelMatchScipyIncludingTheDefiningMerge) {
    const Eigen::MatrixXd X = zelk_test::readFixture("da_X.txt");
    const std::size_t p = static_cast<std::size_t>(X.cols());
    struct Case {
        const char* scipy;
        agglo::LinkageMethod linkage;
        bool rounding_hit;  // some defining merge d has 1 - (1 - d) < d
    };
    const Case cases[] = {{"single", agglo::LinkageMethod::Single, false},
                          {"average", agglo::LinkageMethod::Average, true},
                          {"complete", agglo::LinkageMethod::Complete, false},
                          {"weighted", agglo::LinkageMethod::WPGMA, true}};
    for (const Case& c : cases) {
        for (const bool prior : {false, true}) {
            SCOPED_TRACE(std::string(c.scipy) + (prior ? " prior groups" : " BT"));
            // The 30 levels must agree with the rows of the fixture, which holds one row of labels
            // per level.
            ZelkDAControlParameter ctrl = daControl(DAMethod::BT, 30);
            ctrl.hc_linkage = c.linkage;
            if (prior) {
                std::vector<std::int64_t> labels(p);
                // The labels 0, 1, 2, 0, 1, 2 and so on interleave the three groups, so a group
                // never is a run of adjacent columns and an error in mapping group members back to
                // columns would show.
                for (std::size_t k = 0; k < p; ++k) labels[k] = static_cast<std::int64_t>(k % 3);
                // Setting prior groups is enough to switch from BT to clustering within the
                // groups; da_method need not be changed.
                ctrl.prior_groups = {labels};
            }
            Selector s(X, ctrl);
            s->setupDA();
            const auto& setup = s->setupResult();
            const Eigen::MatrixXd expected =
                zelk_test::readFixture(std::string(prior ? "da_prior_" : "da_bt_") + c.scipy + "_labels.txt");
            // Asserted rather than expected, because the loop below indexes 30 partitions.
            ASSERT_EQ(setup.partitions.size(), 30u);
            for (Eigen::Index g = 0; g < 30; ++g) {
                // Eigen stores matrices by column, so the entries of a row are not adjacent in
                // memory. The copy into a vector makes them so, as the pointer range below
                // requires.
                const Eigen::VectorXd row = expected.row(g).transpose();
                EXPECT_EQ(canonical(setup.partitions[g], p),
                          canonical(std::vector<double>(row.data(), row.data() + row.size())))
                    << "level " << g;
            }
            if (!prior) {
                // The fixture holds levels that a cut at height 1 - rho would
                // lose: the test would catch that fault.
                int hits = 0;
                // A level is rho = 1 - d for a merge distance d. Computing 1 - rho again can round
                // to slightly less than d, and a cut at that height would then leave out the very
                // merge that defined the level. Each such merge adds 1 to the count.
                for (const auto& merge : s->runClustering()) hits += 1.0 - (1.0 - merge.distance) < merge.distance;
                EXPECT_EQ(hits > 0, c.rounding_hit);
            }
        }
    }
}

TEST(DASetup, NeighbourListsAreTheDenseCorrelationsAboveEachLevel) {
    // More columns than one block of inner products, and enough work for a
    // team of threads.
    const long n = 220, p = 70;
    const Eigen::MatrixXd X = da_test::blockDesign(n, 7, 10, 1.2, 11);
    // The reference is computed directly: centre the columns, take all inner products, divide by
    // the products of the norms and drop the sign. Strong negative correlations therefore make
    // neighbours too.
    Eigen::MatrixXd centred = X.rowwise() - X.colwise().mean();
    const Eigen::VectorXd norms = centred.colwise().norm().transpose();
    const Eigen::MatrixXd corr =
        (centred.transpose() * centred).cwiseQuotient(norms * norms.transpose()).cwiseAbs();
    // Five evenly spaced levels, g / 4. At 0.0 every other column is a neighbour.
    const double grid[] = {0.0, 0.25, 0.5, 0.75, 1.0};

    std::vector<std::vector<std::vector<std::int64_t>>> lists_by_threads;
    // The thread count may change how the work is divided but not the lists, which are compared
    // across both runs after the loop.
    for (const int threads : {1, 4}) {
        ZelkDAControlParameter ctrl = daControl(DAMethod::NN, 5);
        ctrl.zelk_ctrl.max_inner_threads = threads;
        Selector s(X, ctrl);
        s->setupDA();
        const auto& setup = s->setupResult();
        EXPECT_EQ(setup.rho_grid, Eigen::Map<const Eigen::VectorXd>(grid, 5));
        // Index 3 of the five levels is rho = 0.75.
        EXPECT_EQ(setup.default_rho_index, 3u);
        std::vector<std::vector<std::int64_t>> lists;
        for (long k = 0; k < p; ++k) {
            for (int g = 0; g < 5; ++g) {
                // Built in ascending order of j and without k itself; the comparison is of whole
                // vectors, so the selector's lists must keep the same order.
                std::vector<std::int64_t> expected;
                for (long j = 0; j < p; ++j)
                    if (j != k && corr(k, j) >= grid[g]) expected.push_back(j);
                lists.push_back(setup.neighbors(k, static_cast<std::uint64_t>(g)));
                // Stops at the first mismatch instead of reporting up to 350 lists.
                ASSERT_EQ(lists.back(), expected) << "predictor " << k << ", level " << g;
            }
        }
        lists_by_threads.push_back(lists);
    }
    EXPECT_EQ(lists_by_threads[0], lists_by_threads[1]);
}

TEST(DASetup, BandWidthGridLengthAndDrivingLevel) {
    struct Band {
        double cor_coef, rho_thr;
        // For 0 < cor_coef < 1 the band is log(rho_thr) / log(cor_coef) rounded up: 0.5 and 0.02
        // give 5.64 and so 6. A coefficient of 0 gives 1. Coefficients of 1 or more, negative ones
        // and a threshold of 0 give the full p = 7, and a threshold of 1 gives no band.
        std::uint64_t kap;
    };
    // p = 7 columns.
    const Band bands[] = {{0.5, 0.02, 6}, {0.0, 0.02, 1}, {1.0, 0.02, 7},  {-0.3, 0.02, 7},
                          {-1.5, 0.02, 7}, {5.0, 0.02, 7}, {0.5, 0.0, 7}, {0.5, 1.0, 0}};
    for (const Band& b : bands) {
        ZelkDAControlParameter ctrl = daControl(DAMethod::AR1);
        ctrl.cor_coef = b.cor_coef;
        ctrl.rho_thr_DA = b.rho_thr;
        Selector s(selector_fixtures::gaussianDesign(20, 7, 1), ctrl);
        s->setupDA();
        EXPECT_EQ(s->setupResult().kap, b.kap) << b.cor_coef << " " << b.rho_thr;
        // The coefficient is reported as configured, even at -1.5 or 5.0, where the band falls
        // back to p.
        EXPECT_EQ(s->setupResult().cor_coef, b.cor_coef);
        EXPECT_FALSE(s->setupResult().bt_style);
    }
    // The default of 0 is already replaced by min(p, 20) when the constructor returns; setupDA is
    // not called here.
    for (const auto& [p, G] : {std::pair<long, std::int64_t>{7, 7}, {500, 20}}) {
        Selector s(selector_fixtures::gaussianDesign(10, p, 2), daControl(DAMethod::BT));
        EXPECT_EQ(s->daControl().hc_grid_length, G);
    }
    // The expected indices fit 0.75 G rounded up, less one: G = 10 gives 7.5, then 8, then 7. For
    // G = 0 there is no level, and the result is the largest unsigned value, so it must not be
    // used as an index.
    const std::pair<std::uint64_t, std::uint64_t> driving[] = {{20, 14}, {10, 7}, {4, 2}, {2, 1}, {1, 0}, {0, ~0ull}};
    for (const auto& [G, h] : driving) EXPECT_EQ(da_test::zelk_da::default_rho_index(G), h) << G;
}

TEST(DASetup, LevelsOfDegenerateGridsAndPriorKeys) {
    // BT with one level: only columns at distance 0 (a column and its copy)
    // are neighbours.
    Eigen::MatrixXd X = selector_fixtures::gaussianDesign(25, 6, 4);
    // The copy has correlation 1 with its source and so distance 0, the only distance that still
    // joins at level 1.0.
    X.col(4) = X.col(1);
    Selector bt(X, daControl(DAMethod::BT, 1));
    bt->setupDA();
    EXPECT_EQ(bt->setupResult().rho_grid, Eigen::VectorXd::Constant(1, 1.0));
    // Neighbourhood is mutual: 1 lists 4 and 4 lists 1, while the other four columns have empty
    // lists.
    for (std::int64_t k = 0; k < 6; ++k)
        EXPECT_EQ(bt->setupResult().neighbors(k, 0),
                  k == 1 ? std::vector<std::int64_t>{4} : k == 4 ? std::vector<std::int64_t>{1}
                                                                   : std::vector<std::int64_t>{});

    // Every prior group a single predictor: all levels 1.0, no neighbours.
    ZelkDAControlParameter singles = daControl(DAMethod::AR1, 4);
    // Six distinct labels leave no pair inside a group, hence no merge that could set a level
    // below 1.0.
    singles.prior_groups = {{0, 1, 2, 3, 4, 5}};
    Selector alone(selector_fixtures::gaussianDesign(25, 6, 5), singles);
    alone->setupDA();
    // The control record itself is rewritten, so the AR1 asked for above is no longer visible to
    // callers.
    EXPECT_EQ(alone->daControl().da_method, DAMethod::PRIOR_GROUPS);
    EXPECT_EQ(alone->setupResult().rho_grid, Eigen::VectorXd::Constant(4, 1.0));
    for (std::int64_t k = 0; k < 6; ++k)
        for (std::uint64_t g = 0; g < 4; ++g) EXPECT_TRUE(alone->setupResult().neighbors(k, g).empty());

    // Two levels of labels key the groups together: {0}, {1}, {2, 3}; the
    // lowest level joins exactly the one group of two.
    ZelkDAControlParameter keyed = daControl(DAMethod::BT, 2);
    // Read column by column the labels are (0, 0), (0, 1), (1, 1) and (1, 1). Predictors 0 and 1
    // share the first label but differ in the second, so they are separate groups, and so are 1
    // and 2, which share only the second.
    keyed.prior_groups = {{0, 0, 1, 1}, {0, 1, 1, 1}};
    Eigen::MatrixXd X4 = selector_fixtures::gaussianDesign(25, 4, 6);
    Selector two(X4, keyed);
    two->setupDA();
    EXPECT_EQ(two->setupResult().neighbors(2, 0), std::vector<std::int64_t>{3});
    EXPECT_EQ(two->setupResult().neighbors(0, 0), std::vector<std::int64_t>{});
    EXPECT_EQ(two->setupResult().neighbors(1, 0), std::vector<std::int64_t>{});
    // The second level is the top one, where even the pair {2, 3} is split again.
    EXPECT_EQ(two->setupResult().neighbors(2, 1), std::vector<std::int64_t>{});
}

TEST(DASetup, RefusalsComeInOrderBeforeXIsScaled) {
    struct Case {
        const char* name;
        std::function<void(ZelkDAControlParameter&)> change;
        std::string message;
    };
    // Several cases carry a second fault that is checked later, such as a threshold of 2 next to a
    // bad label, so the expected message also fixes the order of the checks. Levels and entries
    // are counted from 1 in the messages: index 3 is reported as entry 4.
    const Case cases[] = {
        {"short prior level before a negative label",
         [](ZelkDAControlParameter& c) { c.prior_groups = {{0, 0, 0, 0, 0, 0}, {0, -1}}; c.rho_thr_DA = 2; },
         "ZelkDASelector: prior_groups level 2 must have length p = 6. Got: 2."},
        {"negative label", [](ZelkDAControlParameter& c) { c.prior_groups = {{0, 0, 1, -3, 1, 1}}; c.rho_thr_DA = 2; },
         "ZelkDASelector: prior_groups level 1 entry 4 must be a whole number of at least 0. Got: -3."},
        {"threshold above 1", [](ZelkDAControlParameter& c) { c.rho_thr_DA = 1.5; c.hc_linkage = agglo::LinkageMethod::Ward; },
         "ZelkDASelector: rho_thr_DA must be a number in [0, 1]. Got: 1.5."},
        {"NaN threshold", [](ZelkDAControlParameter& c) { c.rho_thr_DA = std::nan(""); },
         "ZelkDASelector: rho_thr_DA must be a number in [0, 1]. Got: NaN."},
        {"Ward for BT", [](ZelkDAControlParameter& c) { c.hc_linkage = agglo::LinkageMethod::Ward; c.hc_grid_length = -1; },
         "ZelkDASelector: hc_linkage must be \"Single\", \"Complete\", \"Average\" or \"WPGMA\" for DA-BT and "
         "DA-PRIOR_GROUPS. Got: \"Ward\"."},
        {"prior groups override AR1 and check the linkage",
         [](ZelkDAControlParameter& c) {
             // AR1 alone would not cluster and would accept any linkage. The prior groups replace
             // it first, and only then is the linkage checked.
             c.da_method = DAMethod::AR1;
             c.prior_groups = {{0, 0, 0, 1, 1, 1}};
             c.hc_linkage = agglo::LinkageMethod::Centroid;
         },
         "ZelkDASelector: hc_linkage must be \"Single\", \"Complete\", \"Average\" or \"WPGMA\" for DA-BT and "
         "DA-PRIOR_GROUPS. Got: \"Centroid\"."},
        {"negative grid length", [](ZelkDAControlParameter& c) { c.hc_grid_length = -4; },
         "hc_grid_length must be >= 0 (0 means min(p, 20)). Got: -4"},
        {"the DA fields before the core record",
         [](ZelkDAControlParameter& c) { c.prior_groups = {{0, 0, 1, -2, 1, 1}}; c.zelk_ctrl.K = 1; },
         "ZelkDASelector: prior_groups level 1 entry 4 must be a whole number of at least 0. Got: -2."},
    };
    for (const Case& c : cases) {
        ZelkDAControlParameter ctrl = daControl(DAMethod::BT);
        c.change(ctrl);
        // New inputs for each case, with the original kept beside the data, so that a change to X
        // made before the refusal can be seen.
        selector_fixtures::Inputs in(selector_fixtures::gaussianDesign(20, 6, 7),
                                     Eigen::VectorXd::LinSpaced(20, 0.0, 1.0));
        EXPECT_EQ(thrownMessage<std::invalid_argument>([&] {
                      // The class is constructed directly on the caller's buffer, which remains
                      // available for the checks after the exception.
                      da_test::ZelkDASelector s(in.X, in.y, 0.1, ctrl, 1, false);
                  }),
                  c.message)
            << c.name;
        // An exact comparison: scaling X and then undoing it could leave rounding differences and
        // would fail here.
        EXPECT_TRUE(in.X_data == in.X_original) << c.name;
        // A refused constructor must leave no claim on the buffer, since the caller still owns it
        // and may pass it to another selector.
        EXPECT_FALSE(registry::isClaimed(in.X_data.data())) << c.name;
    }
    // The linkage matters only where something is clustered.
    ZelkDAControlParameter nn = daControl(DAMethod::NN);
    // NN compares correlations with the levels and runs no clustering, so Ward is accepted here
    // although BT refuses it.
    nn.hc_linkage = agglo::LinkageMethod::Ward;
    EXPECT_NO_THROW(Selector(selector_fixtures::gaussianDesign(20, 6, 7), nn));
}

// Every level of a BT-style grid keeps arrays of its own through a selection,
// so a grid length beyond memory is refused before the core constructor
// scales X, which keeps every bit; AR1 and EQUI keep no grid and ignore it.
TEST(DASetup, AGridBeyondMemoryIsRefusedBeforeXIsScaled) {
    // 2 to the power 40 is 1099511627776, the number quoted in the expected message.
    const std::int64_t G = std::int64_t{1} << 40;
    // Read at run time because the message quotes the memory of the machine that runs the test.
    const std::uint64_t available = zelk::utils::physical_memory::physicalMemoryBytes();
    const std::string head = "ZelkDASelector: hc_grid_length = 1099511627776 needs ";
    const std::string tail = " bytes of per-level storage (hc_grid_length x (6 p + 2 x voting levels + 1) doubles), "
                             "more than the " + std::to_string(available) +
                             " bytes of physical memory of this machine; lower hc_grid_length.";
    // AR1 by itself would ignore the grid length; with prior groups it becomes a method that keeps
    // a grid, so it belongs with the refused ones.
    ZelkDAControlParameter prior = daControl(DAMethod::AR1, G);
    prior.prior_groups = {{0, 0, 0, 1, 1, 1}};
    for (const ZelkDAControlParameter& ctrl : {daControl(DAMethod::BT, G), daControl(DAMethod::NN, G), prior}) {
        selector_fixtures::Inputs in(selector_fixtures::gaussianDesign(20, 6, 7),
                                     Eigen::VectorXd::LinSpaced(20, 0.0, 1.0));
        const std::string message = thrownMessage<std::invalid_argument>(
            [&] { da_test::ZelkDASelector s(in.X, in.y, 0.1, ctrl, 1, false); });
        // A search with rfind limited to position 0 is a test for the beginning of the string and
        // does not scan further.
        ASSERT_EQ(message.rfind(head, 0), 0u) << message;
        // Head and tail must leave room for the number between them. The assertion also keeps the
        // unsigned subtraction below from wrapping on a short message.
        ASSERT_GT(message.size(), head.size() + tail.size());
        EXPECT_EQ(message.substr(message.size() - tail.size()), tail);
        // At least the level's Phi' and corrected Phi_T: no understatement.
        const double bytes = std::stod(message.substr(head.size()));
        // Two arrays of p = 6 doubles of 8 bytes make 96 bytes per level, about 1.06e14 bytes in
        // all. This is a lower bound, not the exact amount of the formula in the message.
        EXPECT_GE(bytes, 2.0 * 6.0 * 8.0 * static_cast<double>(G));
        EXPECT_TRUE(in.X_data == in.X_original);
        EXPECT_FALSE(registry::isClaimed(in.X_data.data()));
    }
    for (const DAMethod method : {DAMethod::AR1, DAMethod::EQUI})
        EXPECT_NO_THROW(Selector(selector_fixtures::gaussianDesign(20, 6, 7), daControl(method, G)));
}

TEST(DASetup, ProgressLinesOnlyWhenVerbose) {
    for (const bool verbose : {false, true}) {
        ZelkDAControlParameter ctrl = daControl(DAMethod::BT, 3);
        // The same two label levels as in the test of prior keys, giving the 3 constraint groups
        // named in the message.
        ctrl.prior_groups = {{0, 0, 1, 1}, {0, 1, 1, 1}};
        selector_fixtures::Inputs in(selector_fixtures::gaussianDesign(20, 4, 8),
                                     Eigen::VectorXd::LinSpaced(20, 0.0, 1.0));
        da_test::ZelkDASelector s(in.X, in.y, 0.1, ctrl, 1, verbose);
        // Capturing begins after the constructor, so only what setupDA prints is counted.
        console_capture::Capture capture;
        s.setupDA();
        const auto& out = console_capture::captured().out;
        if (!verbose) {
            EXPECT_TRUE(out.empty());
            continue;
        }
        // The whole report, with its two closing line breaks, arrives as one captured piece. The
        // assertion also protects the access to out[0].
        ASSERT_EQ(out.size(), 1u);
        const std::string expected = "[Zelk Selector] DA-PRIOR_GROUPS: constrained sub-clustering complete. 3 "
                                     "constraint groups, grid length = 3, rho_grid in [";
        // The lower end of the grid depends on the data, so only the text before it and the last
        // 13 characters are compared. Those 13 are the comma, the space, 1.000000, the bracket and
        // two line breaks, and they show that the grid ends at 1.
        EXPECT_EQ(out[0].substr(0, expected.size()), expected);
        EXPECT_EQ(out[0].substr(out[0].size() - 13), ", 1.000000]\n\n");
    }
}
