// The fold shuffle against permutations drawn by an independent
// re-implementation over numpy's Mersenne Twister.
#include "ml/fold_shuffle.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using zelk::ml_methods::model_selection::fold_permutation;
using zelk::ml_methods::model_selection::fold_rows;

namespace {

// One line of the fixture. The checksum covers the whole permutation, so a long case can store
// just its two ends in shown.
struct ReferenceCase {
    std::int64_t n;
    std::uint32_t seed;
    std::uint64_t checksum;
    std::vector<std::int64_t> shown;  // whole for n <= 100, else first and last 50
};

// A fixture that cannot be opened gives an empty vector rather than an error, which is why the
// caller asserts that there are cases before it loops.
std::vector<ReferenceCase> referenceCases() {
    std::ifstream in(std::string(ZELK_FIXTURE_DIR) + "/fold_shuffle_perms.txt");
    std::vector<ReferenceCase> cases;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        ReferenceCase c{};
        fields >> c.n >> c.seed >> c.checksum;
        for (std::int64_t v; fields >> v;) c.shown.push_back(v);
        cases.push_back(c);
    }
    return cases;
}

}  // namespace

TEST(FoldShuffle, EngineIsTheStandardMersenneTwister) {
    std::mt19937 engine;
    // The C++ standard fixes the 10000th output of a default-seeded mt19937, so 9999 draws are
    // dropped and the next is compared.
    engine.discard(9999);
    EXPECT_EQ(engine(), 4123659995u);
}

TEST(FoldShuffle, PermutationsEqualTheIndependentDraws) {
    const std::vector<ReferenceCase> cases = referenceCases();
    ASSERT_FALSE(cases.empty());
    for (const ReferenceCase& c : cases) {
        SCOPED_TRACE("n = " + std::to_string(c.n) + ", seed = " + std::to_string(c.seed));
        const std::vector<std::int64_t> perm = fold_permutation(c.n, c.seed);
        ASSERT_EQ(static_cast<std::int64_t>(perm.size()), c.n);
        std::uint64_t checksum = 0;
        // Weighting by position makes the sum depend on the order: {0, 1, 2} gives 0 + 2 + 6 = 8,
        // while {2, 0, 1} gives 2 + 0 + 3 = 5.
        for (std::int64_t i = 0; i < c.n; ++i) checksum += static_cast<std::uint64_t>(i + 1) * perm[i];
        EXPECT_EQ(checksum, c.checksum);
        std::vector<std::int64_t> shown = perm;
        // Past 100 entries the middle is covered by the checksum alone.
        if (c.n > 100) {
            shown.assign(perm.begin(), perm.begin() + 50);
            shown.insert(shown.end(), perm.end() - 50, perm.end());
        }
        EXPECT_EQ(shown, c.shown);
    }
}

// Fold sizes differ by at most one and the folds partition the rows.
TEST(FoldShuffle, FoldsPartitionTheRows) {
    const std::vector<std::int64_t> perm = fold_permutation(10, 3);
    std::vector<int> seen(10, 0);
    // Fold f takes positions f, f + 3, f + 6 and so on; of 10 rows, fold 0 gets positions 0, 3, 6
    // and 9, the others three each.
    const std::vector<std::size_t> sizes{4, 3, 3};
    for (std::int64_t f = 0; f < 3; ++f) {
        const std::vector<std::int64_t> rows = fold_rows(perm, 3, f);
        EXPECT_EQ(rows.size(), sizes[f]);
        for (std::size_t k = 0; k < rows.size(); ++k) {
            EXPECT_EQ(rows[k], perm[f + 3 * k]);
            ++seen[rows[k]];
        }
    }
    for (int count : seen) EXPECT_EQ(count, 1);
}
