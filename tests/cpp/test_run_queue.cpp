#include "utils/run_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace rq = zelk::utils::run_queue;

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
    for (const Case& c : cases) EXPECT_EQ(rq::detail::runnable_in_stat(c.stat), c.runnable) << c.stat;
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
    for (const Case& c : cases) EXPECT_EQ(rq::detail::thread_is_runnable(c.line), c.runnable) << c.line;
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
    rq::Snapshot snapshot;
    const bool read = rq::read(snapshot);
    stop = true;
    for (std::thread& t : spinners) t.join();
    ASSERT_TRUE(read);
    // The spinners and the reading thread are all running or waiting to run.
    EXPECT_GE(snapshot.own, 4);
    EXPECT_GE(snapshot.machine, 1);
}
#endif
