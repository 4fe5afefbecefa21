// Merge lists: the union-find, the two normalisers, the checks and messages of
// the cuts, and the grouping of labels.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "clustering/dendrogram_utils.h"
#include "clustering/union_find.h"
#include "solver_base/thrown_message.h"

namespace {

using zelk::ml_methods::clustering::hierarchical::agglomerative::DendrogramUtils;
using zelk::ml_methods::clustering::hierarchical::agglomerative::MergeStep;
using zelk::ml_methods::clustering::hierarchical::agglomerative::UnionFind;
using zelk_test::thrownMessage;
using Labels = std::vector<std::int64_t>;
using Merges = std::vector<MergeStep>;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Height given to the last item of a pointer representation, which is never merged into a later
// one.
constexpr double kUnmerged = std::numeric_limits<double>::max();

// Heights are compared exactly, because a normaliser only reorders them and does no arithmetic on
// them. The size check comes first and leaves the function on a mismatch, so the loop cannot index
// past the end of the shorter list.
void expectMerges(const Merges& actual, const Merges& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t s = 0; s < expected.size(); ++s) {
        EXPECT_EQ(actual[s].left, expected[s].left) << "step " << s;
        EXPECT_EQ(actual[s].right, expected[s].right) << "step " << s;
        EXPECT_EQ(actual[s].distance, expected[s].distance) << "step " << s;
        EXPECT_EQ(actual[s].size, expected[s].size) << "step " << s;
    }
}

// ((0 1) 2) and (3 4) joined at the top, over five items.
const Merges kFiveItems = {{0, 1, 1.0, 2}, {3, 4, 2.0, 2}, {2, 5, 3.0, 3}, {6, 7, 4.0, 5}};

// Each unite takes two elements and the id of the cluster they form. That id is stored as the
// label of the surviving root, which lets a caller turn any member into its current cluster id.
TEST(ClusteringUnionFind, UnitesBySizeWithTheFirstRootWinningTiesAndCompressesPaths) {
    UnionFind sets(5);
    sets.unite({1, 0, 10});
    EXPECT_EQ(sets.find(0), 1);  // equal sizes: the first argument's root stays
    EXPECT_EQ(sets.label[1], 10);
    EXPECT_EQ(sets.set_size[1], 2);
    // Item 2 is alone while item 0 belongs to a set of two, so root 1 stays although it comes from
    // the second argument.
    sets.unite({2, 0, 11});
    EXPECT_EQ(sets.find(2), 1);  // the larger set's root stays whatever the order
    EXPECT_EQ(sets.label[1], 11);
    EXPECT_EQ(sets.set_size[1], 3);
    sets.unite({0, 2, 12});
    EXPECT_EQ(sets.label[1], 11);  // already one set: nothing changes

    UnionFind chain(4);
    // A chain 3 -> 2 -> 1 -> 0 set up by hand, since uniting by size would not build one this deep
    // from four items. One find from the end must hang every element it passed directly on root 0.
    chain.parent = {0, 0, 1, 2};
    EXPECT_EQ(chain.find(3), 0);
    EXPECT_EQ(chain.parent, (Labels{0, 0, 0, 0}));
}

// In the first case the edge of height 3 moves to the front. Its raw id 3 means the cluster of 0
// and 1, which does not exist yet in the new order, so it stands for item 0 there: {0, 2} becomes
// cluster 3, and the edge of height 5 then joins item 1 to it. Sizes are counted afresh, 2 and
// then 3, instead of being carried along with the edges.
TEST(ClusteringMergeLists, NormalisersRenumberInStableHeightOrderOrInCreationOrder) {
    // Raw merges whose second names the cluster of the first by id 3.
    expectMerges(DendrogramUtils::format_nnchain_merges({{0, 1, 5.0, 2}, {2, 3, 3.0, 3}}, 3),
                 {{0, 2, 3.0, 2}, {1, 3, 5.0, 3}});
    // Equal heights keep the engine's order, not the order of the items.
    expectMerges(DendrogramUtils::format_nnchain_merges({{2, 3, 1.0, 2}, {0, 1, 1.0, 2}, {4, 5, 2.0, 4}}, 4),
                 {{2, 3, 1.0, 2}, {0, 1, 1.0, 2}, {4, 5, 2.0, 4}});
    // In creation order the same edges keep the engine's order: an inversion
    // stays where the engine made it.
    expectMerges(DendrogramUtils::format_merges_in_creation_order({{0, 1, 5.0, 2}, {2, 3, 3.0, 3}}, 3),
                 {{0, 1, 5.0, 2}, {2, 3, 3.0, 3}});
    // Raw id 1 in the second merge is an item already absorbed by the first, so it resolves to
    // that cluster, 3, and the pair is written with the smaller id first.
    expectMerges(DendrogramUtils::format_merges_in_creation_order({{0, 1, 1.0, 2}, {1, 2, 0.75, 3}}, 3),
                 {{0, 1, 1.0, 2}, {2, 3, 0.75, 3}});
    // The same edges sorted by height: 1 and 2 join first at 0.75 and become cluster 3, so the
    // edge between 0 and 1 turns into 0 with 3.
    expectMerges(DendrogramUtils::format_nnchain_merges({{0, 1, 1.0, 2}, {1, 2, 0.75, 3}}, 3),
                 {{1, 2, 0.75, 2}, {0, 3, 1.0, 3}});
    // Equal heights of a pointer representation are ordered by item index.
    expectMerges(DendrogramUtils::pointer_to_merge_matrix<double>({1, 3, 3, 3}, {2.0, 1.0, 1.0, kUnmerged}),
                 {{1, 3, 1.0, 2}, {2, 4, 1.0, 3}, {0, 5, 2.0, 4}});
    // The last item contributes no edge, so a single item gives an empty list and n items give n -
    // 1 merges.
    EXPECT_TRUE(DendrogramUtils::pointer_to_merge_matrix<double>({0}, {kUnmerged}).empty());
}

TEST(ClusteringMergeLists, NormalisersRefuseInputNoEngineProduces) {
    // With three items merge 0 may name ids 0 to 2 only. Id 3 is the cluster this very merge would
    // create.
    EXPECT_EQ(thrownMessage<std::invalid_argument>(
                  [] { DendrogramUtils::format_nnchain_merges({{0, 3, 1.0, 2}, {1, 2, 2.0, 2}}, 3); }),
              "DendrogramUtils::format_nnchain_merges: merge 0 names cluster id 3, which no earlier merge made.");
    EXPECT_EQ(thrownMessage<std::invalid_argument>(
                  [] { DendrogramUtils::format_nnchain_merges({{0, 1, 1.0, 2}, {-1, 2, 2.0, 2}}, 3); }),
              "DendrogramUtils::format_nnchain_merges: merge 1 names cluster id -1, which no earlier merge made.");
    // Two items allow a single merge, so the count alone is enough to refuse the list.
    EXPECT_EQ(thrownMessage<std::invalid_argument>(
                  [] { DendrogramUtils::format_nnchain_merges({{0, 1, 1.0, 2}, {0, 1, 1.0, 2}}, 2); }),
              "DendrogramUtils::format_nnchain_merges: 2 merges cannot come from 2 items.");
    // Merge 1 may name ids up to 3, the cluster of merge 0. Id 4 would be its own result.
    EXPECT_EQ(thrownMessage<std::invalid_argument>(
                  [] { DendrogramUtils::format_merges_in_creation_order({{0, 1, 1.0, 2}, {1, 4, 2.0, 3}}, 3); }),
              "DendrogramUtils::format_merges_in_creation_order: merge 1 names cluster id 4, which no earlier merge "
              "made.");
    // The entry of the last item is range checked as well, although it yields no merge.
    EXPECT_EQ(thrownMessage<std::invalid_argument>(
                  [] { DendrogramUtils::pointer_to_merge_matrix<double>({1, 2}, {1.0, kUnmerged}); }),
              "DendrogramUtils::pointer_to_merge_matrix: pi[1] = 2 is not an item.");
    EXPECT_EQ(thrownMessage<std::invalid_argument>(
                  [] { DendrogramUtils::pointer_to_merge_matrix<double>({1, 1}, {1.0}); }),
              "DendrogramUtils::pointer_to_merge_matrix: pi has 2 entries but lambda has 1.");
}

TEST(ClusteringMergeLists, CutsOfValidLists) {
    struct Case {
        const char* name;
        Merges merges;
        std::int64_t n;
        std::int64_t k;
        Labels labels;
    };
    // A cut into k clusters applies the first n - k merges. For the five items and k = 2 these are
    // three, leaving {0, 1, 2} and {3, 4}. Labels follow the smallest item of each cluster and not
    // the order of creation: in the last case {1, 2} is made first, yet {0, 3} gets label 0.
    const std::vector<Case> cases = {
        {"k = n reads nothing", {}, 4, 4, {0, 1, 2, 3}},
        {"k = 1", kFiveItems, 5, 1, {0, 0, 0, 0, 0}},
        {"labels by smallest item", {{2, 3, 1.0, 2}}, 4, 3, {0, 1, 2, 2}},
        {"two clusters", kFiveItems, 5, 2, {0, 0, 0, 1, 1}},
        {"three clusters", kFiveItems, 5, 3, {0, 0, 1, 2, 2}},
        {"a later cluster holds item 0", {{1, 2, 1.0, 2}, {0, 3, 2.0, 3}, {4, 5, 3.0, 4}}, 4, 2, {0, 1, 1, 0}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DendrogramUtils::cut_tree(c.merges, c.n, c.k), c.labels) << c.name;
    }
}

TEST(ClusteringMergeLists, CutFaultsAreReportedInCheckOrder) {
    struct Case {
        const char* name;
        Merges merges;
        std::int64_t n;
        std::int64_t k;
        std::string message;
    };
    const std::string range = "Requested number of clusters must be between 1 and the number of original objects.";
    // The order of the checks is k, the length of the list, and then for each merge the id range,
    // a self-merge, re-use and finiteness. Cases named "before" carry two faults at once and
    // expect the message of the earlier check. At merge s the valid ids end at n - 1 + s, so with
    // four items they end at 3 for merge 0 and at 4 for merge 1.
    const std::vector<Case> cases = {
        {"k = 0", kFiveItems, 5, 0, range},
        {"k = n + 1", kFiveItems, 5, 6, range},
        {"short list", {{0, 1, 1.0, 2}}, 4, 1, "cut_tree: the merge matrix has 1 rows but 3 are needed for this cut."},
        {"id not made yet", {{0, 4, 1.0, 2}, {1, 2, 1.0, 2}}, 4, 2,
         "cut_tree: merge 0 refers to cluster id 4, which does not exist at that step (valid: 0 .. 3)."},
        {"negative id", {{0, 1, 1.0, 2}, {-1, 4, 1.0, 3}}, 4, 2,
         "cut_tree: merge 1 refers to cluster id -1, which does not exist at that step (valid: 0 .. 4)."},
        {"range before self-merge", {{5, 5, 1.0, 2}}, 4, 3,
         "cut_tree: merge 0 refers to cluster id 5, which does not exist at that step (valid: 0 .. 3)."},
        {"self-merge", {{2, 2, 1.0, 2}}, 4, 3, "cut_tree: merge 0 merges cluster 2 with itself."},
        {"re-use before non-finite", {{0, 1, 1.0, 2}, {1, 2, kInf, 2}}, 4, 2,
         "cut_tree: merge 1 re-uses cluster id 1, which an earlier merge already consumed."},
        {"re-used right operand", {{0, 1, 1.0, 2}, {2, 4, 1.0, 3}, {3, 4, 1.0, 4}}, 4, 1,
         "cut_tree: merge 2 re-uses cluster id 4, which an earlier merge already consumed."},
        {"infinite distance", {{0, 1, 1.0, 2}, {2, 3, kInf, 2}}, 4, 2, "cut_tree: merge 1 has a non-finite distance."},
        {"NaN distance", {{0, 1, kNaN, 2}}, 4, 3, "cut_tree: merge 0 has a non-finite distance."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(thrownMessage<std::invalid_argument>([&] { DendrogramUtils::cut_tree(c.merges, c.n, c.k); }),
                  c.message)
            << c.name;
    }
    // Faults after the steps a cut needs are not read.
    EXPECT_EQ(DendrogramUtils::cut_tree({{0, 1, 1.0, 2}, {0, 0, kNaN, 9}}, 4, 3), (Labels{0, 0, 1, 2}));
}

// A cut is sized with all it allocates, the caller's copy of the labels
// included: six words an item and one a merge, plus the label bytes asked for.
// n is far beyond any machine's memory, so the cut is refused before it
// allocates.
TEST(ClusteringMergeLists, CutStorageCountsTheLabelsReturned) {
    // With n = 2^40 and k = n - 1 a single merge is needed, which adds 8 bytes to the 6 * 8 + 4 =
    // 52 bytes an item. The total still fits in 64 bits.
    const std::int64_t n = std::int64_t{1} << 40;
    const std::string message = thrownMessage<std::invalid_argument>(
        [&] { DendrogramUtils::cut_tree({{0, 1, 1.0, 2}}, n, n - 1, sizeof(int)); });
    const std::string bytes = std::to_string(n * (6 * 8 + 4) + 8);
    // A search that may only match at position 0 is a prefix test. The rest of the message depends
    // on the memory of the machine running the test and is left out.
    EXPECT_EQ(message.rfind("cut_tree: n = " + std::to_string(n) + " needs " + bytes +
                                " bytes of storage (n x 6 64-bit integers, n - k more for the merges, and n x 4 "
                                "bytes of the labels returned), more than the ",
                            0),
              0u)
        << message;
}

TEST(ClusteringMergeLists, CutsByHeight) {
    struct Case {
        const char* name;
        double height;
        Labels labels;
    };
    // A merge applies when its height is at most the cut. A cut at 2.0 takes the merges at 1 and 2
    // and leaves three clusters, the same as at 2.5. No height compares as at most NaN, so a NaN
    // cut leaves every item alone.
    const std::vector<Case> cases = {
        {"below the first merge", 0.5, {0, 1, 2, 3, 4}},
        {"at a merge height: that merge applies", 2.0, {0, 0, 1, 2, 2}},
        {"between merges", 2.5, {0, 0, 1, 2, 2}},
        {"above the last merge", 10.0, {0, 0, 0, 0, 0}},
        {"NaN height", kNaN, {0, 1, 2, 3, 4}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DendrogramUtils::cut_tree_by_height(kFiveItems, 5, c.height), c.labels) << c.name;
    }
    // The decrease lies past the cut and is still refused.
    const Merges decreasing = {{0, 1, 1.0, 2}, {3, 4, 5.0, 2}, {2, 5, 3.0, 3}, {6, 7, 4.0, 5}};
    // Heights 1, 5, 3, 4 fall at row 2. A cut at 0.5 would apply no merge at all, so the refusal
    // shows that the whole list is checked: only in a non-decreasing list do the merges up to a
    // height form a prefix.
    EXPECT_EQ(thrownMessage<std::invalid_argument>([&] { DendrogramUtils::cut_tree_by_height(decreasing, 5, 0.5); }),
              "cut_tree_by_height: merge distances must be non-decreasing (row 2 is below row 1).");
}

TEST(ClusteringMergeLists, GroupsIndicesByLabel) {
    using Groups = std::vector<Labels>;
    // The position of a group is its label, so the unused label 1 keeps an empty group and label 2
    // stays at index 2.
    EXPECT_EQ(DendrogramUtils::group_indices_by_label({0, 2, 0}), (Groups{{0, 2}, {}, {1}}));
    // No labels at all still give one empty group rather than an empty list of groups.
    EXPECT_EQ(DendrogramUtils::group_indices_by_label({}), (Groups{{}}));
    // Labels of a cut can be passed on directly: 0, 0, 1, 2, 2 has no gaps, so no group comes out
    // empty.
    EXPECT_EQ(DendrogramUtils::group_indices_by_label(DendrogramUtils::cut_tree(kFiveItems, 5, 3)),
              (Groups{{0, 1}, {2}, {3, 4}}));
    EXPECT_EQ(thrownMessage<std::invalid_argument>([] { DendrogramUtils::group_indices_by_label({0, -1}); }),
              "DendrogramUtils::group_indices_by_label: label -1 at index 1 is negative.");
}

}  // namespace
