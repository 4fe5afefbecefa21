/*
 * Checks products of 64-bit counts, which either throw or stop at the largest count on overflow,
 * and the rules that turn a requested thread count into a team. A budget is cut to one thread for
 * little work or inside a parallel region; a guard sets the calling thread's OpenMP count for a
 * scope and puts the old one back; a loop helper runs the indices on the team. The guards rely on
 * scope order, so nested ones must end innermost first. Several expectations depend on the
 * machine's processors and are stated as bounds or under a condition.
 */
#include "utils/checked_arith.h"
#include "utils/openmp_budget.h"

#include <Eigen/Core>
#include <gtest/gtest.h>
#include <atomic>
#include <limits>
#include <omp.h>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using zelk::utils::checked_arith::checked_mul;
using zelk::utils::checked_arith::saturating_mul;
using zelk::utils::openmp::EigenThreadBudgetGuard;
using zelk::utils::openmp::parallel_for;
using zelk::utils::openmp::threads_for;

TEST(CheckedMul, ExactProductsAndZero) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    const std::uint64_t two32 = std::uint64_t{1} << 32;
    // A zero operand gives zero without a throw, even against the largest count, so a check that
    // divides by an operand has to treat zero apart.
    EXPECT_EQ(checked_mul(0, kMax, "t"), 0u);
    EXPECT_EQ(checked_mul(0, 0, "t"), 0u);
    EXPECT_EQ(checked_mul(kMax, 1, "t"), kMax);
    EXPECT_EQ(checked_mul(two32, two32 - 1, "t"), kMax - two32 + 1);  // 2^64 - 2^32
    EXPECT_EQ(checked_mul(1000, 50 * 8, "t"), 400000u);
}

TEST(CheckedMul, OverflowMessageNamesTagAndOperands) {
    const std::uint64_t two32 = std::uint64_t{1} << 32;
    try {
        // 2^32 times 2^32 is 2^64, one past the largest count, and would wrap to zero unnoticed.
        // The product by 2^32 - 1 in the test above is the nearest one below that still fits.
        checked_mul(two32, two32, "MemoryMappedMatrix");
        FAIL() << "expected an overflow";
    } catch (const std::overflow_error& e) {
        EXPECT_STREQ(e.what(), "MemoryMappedMatrix: size_t overflow in 4294967296 * 4294967296");
    }
    EXPECT_THROW(checked_mul(std::numeric_limits<std::uint64_t>::max(), 2, "x"), std::overflow_error);
}

TEST(SaturatingMul, ExactBelowTwoTo64AndTheLargestCountAbove) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    const std::uint64_t two32 = std::uint64_t{1} << 32;
    EXPECT_EQ(saturating_mul(0, kMax), 0u);
    EXPECT_EQ(saturating_mul(kMax, 1), kMax);
    EXPECT_EQ(saturating_mul(two32, two32 - 1), kMax - two32 + 1);
    // The same product that makes checked_mul throw gives the largest count here, so a caller
    // comparing it with a limit sees a size too large and not a wrapped small one.
    EXPECT_EQ(saturating_mul(two32, two32), kMax);
    EXPECT_EQ(saturating_mul(kMax, 2), kMax);
}

// The budget's part of the rule, on a machine with processors to spare.
TEST(ThreadsFor, BudgetTable) {
    using zelk::utils::openmp::kMaxThreads;
    const zelk::utils::openmp::detail::ShareOverride spare({kMaxThreads, 0.0, kMaxThreads});
    struct Case {
        int n;
        double work;
        int outside;
        int inside;
    };
    // The work threshold is inclusive: 999999 gives one thread, 1e6 all eight. Counts of zero or
    // less become one, and NaN work does not cut the budget, so four stays four. Inside a region
    // the answer is one in each row.
    const Case cases[] = {
        {1, 1e12, 1, 1},       {8, 999999.0, 1, 1}, {8, 1e6, 8, 1},
        {0, 1e9, 1, 1},        {-3, 1e9, 1, 1},     {64, 1e9, 64, 1},
        {4, std::numeric_limits<double>::quiet_NaN(), 4, 1},
        {1 << 30, 1e9, kMaxThreads, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(threads_for(c.n, c.work), c.outside) << "n=" << c.n << " work=" << c.work;
        int inside = -1;
#pragma omp parallel num_threads(2)
        {
#pragma omp single
            // One thread of the team asks and writes the shared variable; the barrier at the end
            // of the region makes the value visible to the check after it.
            inside = threads_for(c.n, c.work);
        }
        // A team of one is not an active region; only check when a real team ran.
        if (omp_get_max_threads() > 1 || omp_get_num_procs() > 1) {
            EXPECT_EQ(inside, c.inside) << "inside, n=" << c.n;
        }
    }
}

TEST(ThreadCount, CountsFromOneToTheCeilingPassAndOthersAreNamedWithTheRange) {
    using zelk::utils::openmp::requireThreadCount;
    for (const long long n : {1LL, 1024LL}) EXPECT_NO_THROW(requireThreadCount(n, "who"));
    for (const long long n : {-5LL, 0LL, 1025LL, 100000LL, 2147483647LL}) {
        try {
            requireThreadCount(n, "Owner", "max_inner_threads");
            // Reached only when nothing was thrown. ADD_FAILURE records the count and goes on, so
            // the remaining counts are still tried.
            ADD_FAILURE() << n;
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()), "Owner: max_inner_threads must be a whole number from 1 to 1024. Got: " +
                                                 std::to_string(n) + ".");
        }
    }
}

TEST(ThreadsFor, DefaultThreadCountStartsAtOne) {
    // Holds only as long as nothing earlier in the same process has stored another default.
    EXPECT_EQ(zelk::utils::openmp::detail::default_threads().load(), 1);
}

// Eigen's products read the calling thread's count, which the guard sets
// (a build that keeps Eigen's products on one thread reads none).
#if defined(EIGEN_HAS_OPENMP)
TEST(EigenThreadBudgetGuard, EigensProductsReadTheCountTheGuardGives) {
    for (const int n : {1, 3, 6}) {
        EigenThreadBudgetGuard guard(n);
        EXPECT_EQ(Eigen::nbThreads(), n);
    }
}
#endif

TEST(EigenThreadBudgetGuard, SetsAndRestoresOutsideRegions) {
    const int before = omp_get_max_threads();
    {
        EigenThreadBudgetGuard outer(3);
        EXPECT_EQ(omp_get_max_threads(), 3);
        {
            // A request of zero is raised to one thread, as OpenMP needs a positive count. The
            // checks after each closing brace show that a guard restores the count it found, not a
            // fixed default.
            EigenThreadBudgetGuard guard(0);
            EXPECT_EQ(omp_get_max_threads(), 1);
            {
                EigenThreadBudgetGuard inner(5);
                EXPECT_EQ(omp_get_max_threads(), 5);
            }
            EXPECT_EQ(omp_get_max_threads(), 1);
        }
        EXPECT_EQ(omp_get_max_threads(), 3);
    }
    EXPECT_EQ(omp_get_max_threads(), before);
}

TEST(EigenThreadBudgetGuard, LeavesEigenAloneInsideRegions) {
    EigenThreadBudgetGuard outer(2);
    int during = -1;
#pragma omp parallel num_threads(2)
    {
#pragma omp single
        {
            // The count read inside a region belongs to the executing thread's own task, so the
            // reference is taken here and not before the region.
            const int at_entry = omp_get_max_threads();
            {
                EigenThreadBudgetGuard guard(7);
                during = omp_get_max_threads();
            }
            EXPECT_EQ(during, at_entry);
            EXPECT_EQ(omp_get_max_threads(), at_entry);
        }
    }
    // Checked apart from the comparison with at_entry, so that the guard's request for seven is
    // shown to have had no effect.
    EXPECT_NE(during, 7);
    EXPECT_EQ(omp_get_max_threads(), 2);
}

TEST(EigenThreadBudgetGuard, RestoresDuringUnwinding) {
    EigenThreadBudgetGuard outer(2);
    try {
        EigenThreadBudgetGuard guard(6);
        // Unwinding destroys the inner guard before the handler is entered, so the outer guard's
        // two threads are back by the time the count is read.
        throw std::runtime_error("boom");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(omp_get_max_threads(), 2);
}

// Two calls on two threads whose guards interleave: each sees its own count
// all along and gets back exactly what it had, whichever ends first. With
// one process-wide count, the second guard would change the first call's
// count, and the first to end would put back a count the other then restores.
TEST(EigenThreadBudgetGuard, InterleavedGuardsOnTwoThreadsKeepEachTheirOwnCount) {
    for (const bool first_ends_first : {true, false}) {
        SCOPED_TRACE(first_ends_first ? "the first guard ends first" : "the second guard ends first");
        std::atomic<int> stage{0};
        // Spins until the shared stage reaches the given number. There is no time limit, so a lost
        // increment would hang the test.
        const auto await = [&](int at) {
            while (stage.load() < at) std::this_thread::yield();
        };
        struct Seen {
            int base = -1, own = -1, after_other = -1, before_end = -1, end = -1;
        };
        // Each thread writes only its own element and the main thread reads them after both joins,
        // so no lock is needed.
        Seen seen[2];
        const auto call = [&](int who, int count, int begin_at, int end_at) {
            // The two threads start from different counts, 10 and 11, so a value restored from the
            // wrong thread cannot pass for the right one.
            EigenThreadBudgetGuard base(10 + who);
            seen[who].base = omp_get_max_threads();
            await(begin_at);
            {
                EigenThreadBudgetGuard guard(count);
                seen[who].own = omp_get_max_threads();
                ++stage;
                // Each call raises the stage once after its guard begins, so stage 2 means both
                // guards are live, and the count read next shows whether the other guard changed
                // it.
                await(2);
                seen[who].after_other = omp_get_max_threads();
                await(end_at);
                seen[who].before_end = omp_get_max_threads();
            }
            seen[who].end = omp_get_max_threads();
            // Raised after the guard's scope has closed, so the thread waiting for stage 3 ends
            // its own guard only once the other count has been restored.
            ++stage;
        };
        // Stage 0: the first guard begins; 1: the second; 2: both live;
        // then one ends (3) and the other (4).
        const int first_end = first_ends_first ? 2 : 3;
        // With the first guard ending first, the first call waits for stage 2, which is already
        // reached, and raises it to 3; that releases the second call, which raises it to 4. The
        // other order swaps the two waits.
        const int second_end = first_ends_first ? 3 : 2;
        std::thread first([&] { call(0, 2, 0, first_end); });
        std::thread second([&] { call(1, 5, 1, second_end); });
        first.join();
        second.join();
        const int counts[2] = {2, 5};
        for (int who = 0; who < 2; ++who) {
            SCOPED_TRACE(who);
            EXPECT_EQ(seen[who].base, 10 + who);
            EXPECT_EQ(seen[who].own, counts[who]);
            EXPECT_EQ(seen[who].after_other, counts[who]);
            EXPECT_EQ(seen[who].before_end, counts[who]);
            EXPECT_EQ(seen[who].end, 10 + who);
        }
    }
}

TEST(ParallelFor, ATeamOfOneRunsInTheCallerAndATeamRunsEveryIndexOnce) {
    // A team of one (or none) never opens a region: every index in order,
    // at the caller's level of nesting.
    for (const int threads : {1, 0}) {
        std::vector<long> order;
        std::vector<int> levels;
        // The unguarded push_back calls are sound only because the caller runs the indices alone;
        // level 0 confirms that no region, not even one with a single thread, was opened.
        parallel_for(threads, 5L, [&](long i) {
            order.push_back(i);
            levels.push_back(omp_get_level());
        });
        EXPECT_EQ(order, (std::vector<long>{0, 1, 2, 3, 4}));
        EXPECT_EQ(levels, std::vector<int>(5, 0));
    }
    // A team of three: each index once, from inside a region.
    std::vector<int> runs(100, 0), level(100, -1);
    // Each index touches its own elements, so the plain increments do not race as long as no index
    // is handed out twice, and a repeated or skipped one shows as a count other than 1.
    parallel_for(3, 100, [&](int i) {
        ++runs[static_cast<std::size_t>(i)];
        level[static_cast<std::size_t>(i)] = omp_get_level();
    });
    EXPECT_EQ(runs, std::vector<int>(100, 1));
    // omp_get_level also counts regions that got a single thread, so level 1 is expected even
    // where the system grants fewer than three.
    EXPECT_EQ(level, std::vector<int>(100, 1));
    int calls = 0;
    parallel_for(4, 0, [&](int) { ++calls; });
    EXPECT_EQ(calls, 0);
}

TEST(ThreadsFor, TeamsStayWithinTheBudgetAndTheProcessorsLeft) {
    const zelk::utils::processor_share::Share share = zelk::utils::openmp::processor_share_now();
    EXPECT_GE(share.free, 1);
    EXPECT_LE(share.free, share.processors);
    for (int n : {1, 2, 8, 64}) {
        for (double work : {999999.0, 1e6, 1e9}) {
            const int team = threads_for(n, work);
            EXPECT_GE(team, 1);
            // Work under the threshold leaves exactly one thread, given the lower bound above.
            // Beyond it only limits are checked, because the team's size depends on the processors
            // left.
            EXPECT_LE(team, work < 1e6 ? 1 : n);
            EXPECT_LE(team, share.processors);
        }
    }
    int inside = -1;
#pragma omp parallel num_threads(2)
    {
#pragma omp single
        inside = threads_for(8, 1e9);
    }
    if (omp_get_num_procs() > 1) {
        EXPECT_EQ(inside, 1);
    }
}

TEST(CombinedBudget, ProductUpToTheLargerCountOrTheMachine) {
    using zelk::utils::openmp::combined_budget;
    const int processors = omp_get_num_procs();
    EXPECT_EQ(combined_budget(1, 1), 1);
    EXPECT_EQ(combined_budget(0, -2), 1);
    EXPECT_EQ(combined_budget(1, 3), 3);
    EXPECT_EQ(combined_budget(processors, 1), processors);
    // The product is cut to the larger of the two counts and the machine. With 8 processors, 8
    // times 8 is cut to 8, and 2 times 32 below is cut to 32.
    EXPECT_EQ(combined_budget(processors, processors), processors);
    // One count above the machine is the caller's choice and is kept.
    EXPECT_EQ(combined_budget(1, 4 * processors), 4 * processors);
    EXPECT_EQ(combined_budget(2, 4 * processors), 4 * processors);
    // The product would be 2^40, too large for an int, so it must not be formed in one; the result
    // is the larger count, 2^20.
    EXPECT_EQ(combined_budget(1 << 20, 1 << 20), 1 << 20);
}
