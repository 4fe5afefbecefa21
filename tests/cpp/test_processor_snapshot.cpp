#include "utils/processor_snapshot.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace ps = zelk::utils::processor_snapshot;

TEST(RunQueue, RunnableCountIsTheProcsRunningLine) {
    struct Case {
        std::string stat;
        int runnable;
    };
    const Case cases[] = {
        {"cpu  1 2 3\nctxt 99\nprocs_running 7\nprocs_blocked 0\n", 7},
        {"procs_running 12\n", 12},
        {"cpu 1\nsoftirq_procs_running 3\nprocs_running 2\n", 2},  // only a whole key counts
        {"cpu 1\nprocs_blocked 4\n", -1},
        {"procs_running x\n", -1},
        {"", -1},
    };
    for (const Case& c : cases) EXPECT_EQ(ps::detail::runnable_in_stat(c.stat), c.runnable) << c.stat;
}

TEST(RunQueue, ThreadStateIsTheFieldAfterTheLastParenthesis) {
    struct Case {
        std::string line;
        bool runnable;
    };
    const Case cases[] = {
        {"4242 (R) R 1 4242 4242 0 -1", true},
        {"4242 (R) S 1 4242 4242 0 -1", false},
        {"17 (a (b) R) S 1 2 3", false},    // an R inside the name is not the state
        {"17 (odd) name) R 1 2 3", true},   // a name holding ") "
        {"17 (truncated", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(ps::detail::thread_is_runnable(c.line), c.runnable) << c.line;
}

TEST(ProcessorSnapshot, TicksPerProcessorAreItsBusyAndAllTimeFromTheCpuLines) {
    // user nice system idle iowait irq softirq steal guest guest_nice
    const std::string stat =
        "cpu  100 0 0 900 0 0 0 0 0 0\n"
        "cpu0 10 1 2 80 7 0 0 0 5 0\n"
        "cpu2 3 0 1 40 0 2 1 3\n"  // no guest fields; cpu1 offline
        "cpu3 5 5 5 5\n"            // a kernel without iowait and the rest
        "cpu4 x\n"                  // unreadable: left out
        "cpux 1 2 3 4\n"
        "intr 12 0 0\n"
        "procs_running 3\n";
    const std::vector<ps::CpuTicks> cpus = ps::detail::cpu_ticks_in_stat(stat);
    ASSERT_EQ(cpus.size(), 4u);
    struct Case {
        std::size_t cpu;
        std::int64_t busy, total;
    };
    // Guest time is already inside user time; idle and iowait are not busy.
    const Case cases[] = {{0, 13, 100}, {1, 0, 0}, {2, 10, 50}, {3, 15, 20}};
    for (const Case& c : cases) {
        EXPECT_EQ(cpus[c.cpu].busy, c.busy) << c.cpu;
        EXPECT_EQ(cpus[c.cpu].total, c.total) << c.cpu;
    }
    EXPECT_TRUE(ps::detail::cpu_ticks_in_stat("procs_running 3\n").empty());
}

#if defined(__linux__)
TEST(RunQueue, OwnSpinningThreadsAreCountedAsRunnable) {
    std::atomic<bool> stop{false};
    std::atomic<int> started{0};
    std::vector<std::thread> spinners;
    for (int i = 0; i < 3; ++i) {
        spinners.emplace_back([&] {
            ++started;
            while (!stop.load(std::memory_order_relaxed)) {
            }
        });
    }
    while (started.load() < 3) std::this_thread::yield();
    const int own = ps::detail::own_runnable_threads();
    stop = true;
    for (std::thread& t : spinners) t.join();
    // The spinners and the reading thread are all running or waiting to run.
    EXPECT_GE(own, 4);
}

TEST(ProcessorSnapshot, TheMaskIsTheRuntimesProcessorsAndEachHasTicks) {
    const ps::Snapshot s = ps::take();
    ASSERT_FALSE(s.mask.empty());
    EXPECT_EQ(static_cast<int>(s.mask.size()), omp_get_num_procs());
    EXPECT_TRUE(std::is_sorted(s.mask.begin(), s.mask.end()));
    ASSERT_FALSE(s.cpus.empty());
    for (const int cpu : s.mask) {
        ASSERT_LT(static_cast<std::size_t>(cpu), s.cpus.size());
        EXPECT_GT(s.cpus[static_cast<std::size_t>(cpu)].total, 0) << cpu;
        EXPECT_LE(s.cpus[static_cast<std::size_t>(cpu)].busy, s.cpus[static_cast<std::size_t>(cpu)].total);
    }
    EXPECT_GE(s.online, static_cast<int>(s.mask.size()));
    // The fall-backs are not read where the ticks serve.
    EXPECT_EQ(s.machine_runnable, -1);
}
#endif

// A runtime that binds its threads has bound the calling thread to one place:
// the team's processors are those of the places, not the thread's mask. A
// mask set since, reaching beyond that place, keeps only the places'
// processors inside it.
TEST(ProcessorSnapshot, TheProcessorsOfATeamAreItsPlacesWithinTheMask) {
    using Places = std::vector<std::vector<int>>;
    struct Case {
        const char* what;
        Places places;
        std::vector<int> own_place;
        std::vector<int> thread_mask;
        std::vector<int> processors;
    };
    const Case cases[] = {
        {"bound to one of four single-processor places", {{0}, {1}, {2}, {3}}, {0}, {0}, {0, 1, 2, 3}},
        {"places of two hardware threads each", {{4, 12}, {5, 13}}, {4, 12}, {4, 12}, {4, 5, 12, 13}},
        {"bound to one of a place's two processors", {{4, 12}, {5, 13}}, {4, 12}, {12}, {4, 5, 12, 13}},
        {"places listed out of order, sharing a processor", {{3, 2}, {2, 1}}, {2, 3}, {3}, {1, 2, 3}},
        {"eight places, a mask of two set since", {{0}, {1}, {2}, {3}, {4}, {5}, {6}, {7}}, {0}, {0, 1}, {0, 1}},
        {"a mask partly over the places, not yet bound", {{0}, {1}, {2}, {3}}, {}, {2, 3, 4, 5}, {2, 3}},
        {"a place half inside the mask", {{0, 8}, {1, 9}}, {0, 8}, {0, 1, 2}, {0, 1}},
        {"every place outside the mask: the mask", {{4}, {5}}, {4}, {0, 1}, {0, 1}},
        {"a mask the system does not show: the places", {{0}, {1}}, {}, {}, {0, 1}},
        {"no places: the thread's mask", {}, {}, {2, 5}, {2, 5}},
        {"places without processors: the thread's mask", {{}, {}}, {}, {6}, {6}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ps::detail::processors_of_places(c.places, c.own_place, c.thread_mask), c.processors) << c.what;
    }
}
