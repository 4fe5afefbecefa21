// The parallel experiment loop: every experiment once, on several threads, and
// after a failure exactly one exception, the original one.
#include <gtest/gtest.h>

#include <omp.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "selectors/core/experiment_loop.h"

namespace {

using zelk::zelk_selector_methods::ad::utils::experiment_runner::runExperimentLoop;

// An exception type of its own, so that a test sees whether the object that
// leaves the loop is the one the experiment threw.
struct ExperimentFailure {
    std::uint64_t k;
};

TEST(ExperimentLoop, RunsEveryExperimentOnceOnTheTeam) {
    for (int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        std::vector<std::atomic<int>> runs(97);
        std::mutex mutex;
        std::set<int> thread_ids;
        const auto threads_seen = [&] {
            std::lock_guard<std::mutex> lock(mutex);
            return thread_ids.size();
        };
        runExperimentLoop(97, threads, [&](std::uint64_t k) {
            runs[k].fetch_add(1);
            {
                std::lock_guard<std::mutex> lock(mutex);
                thread_ids.insert(omp_get_thread_num());
            }
            // The first experiment holds its thread until another thread has
            // taken one (ten seconds at most, for a loop that runs on one), so
            // that a team shows however late a busy machine starts its threads.
            if (k == 0 && threads > 1) {
                for (int ms = 0; ms < 10000 && threads_seen() < 2; ++ms) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        });
        for (const auto& r : runs) EXPECT_EQ(r.load(), 1);
        if (threads == 1) EXPECT_EQ(thread_ids.size(), 1u);
        if (threads == 4 && omp_get_max_threads() > 1) EXPECT_GT(thread_ids.size(), 1u);
    }
}

TEST(ExperimentLoop, OneFailingExperimentGivesTheOriginalExceptionOnce) {
    for (int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        std::atomic<int> finished{0};
        std::atomic<int> failing_thread{-1};
        std::atomic<int> after_failure_on_its_thread{0};
        int caught = 0;
        try {
            runExperimentLoop(40, threads, [&](std::uint64_t k) {
                if (k == 5) {
                    failing_thread = omp_get_thread_num();
                    throw ExperimentFailure{k};
                }
                if (omp_get_thread_num() == failing_thread.load()) after_failure_on_its_thread.fetch_add(1);
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                finished.fetch_add(1);
            });
        } catch (const ExperimentFailure& e) {
            ++caught;
            EXPECT_EQ(e.k, 5u);
        }
        EXPECT_EQ(caught, 1);
        // One thread: experiments 0..4 ran, everything after the failure was skipped.
        if (threads == 1) EXPECT_EQ(finished.load(), 5);
        // The thread that failed records the failure before it asks for more
        // work, and takes none; the other threads end what they had under
        // way, and how many more they take before they see the failure is up
        // to the machine's scheduling of that thread.
        EXPECT_EQ(after_failure_on_its_thread.load(), 0);
    }
}

TEST(ExperimentLoop, ManyFailuresStillGiveExactlyOneOfThem) {
    for (int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        std::atomic<int> started{0};
        try {
            runExperimentLoop(64, threads, [&](std::uint64_t k) {
                started.fetch_add(1);
                throw ExperimentFailure{k};
            });
            ADD_FAILURE() << "no exception left the loop";
        } catch (const ExperimentFailure& e) {
            EXPECT_LT(e.k, 64u);
        }
        // The abort flag stops the hand-out: at most one experiment per thread
        // can have started before the first failure was recorded.
        EXPECT_LE(started.load(), threads);
    }
}

TEST(ExperimentLoop, StandardExceptionsKeepTheirTypeAndText) {
    try {
        runExperimentLoop(3, 2, [](std::uint64_t k) {
            if (k == 1) throw std::out_of_range("experiment 1 is out of range");
        });
        FAIL() << "no exception left the loop";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "experiment 1 is out of range");
    }
}

}  // namespace
