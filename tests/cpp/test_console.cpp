#include "utils/console.h"

#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace console = zelk::utils::console;

namespace {
std::vector<std::pair<console::Stream, std::string>>& captured() {
    static std::vector<std::pair<console::Stream, std::string>> lines;
    return lines;
}
void capture(console::Stream s, const std::string& t) { captured().emplace_back(s, t); }
}  // namespace

TEST(Console, OtherThreadsAndParallelRegionsAreQueuedInOrder) {
    captured().clear();
    console::setSink(&capture);
    console::out("a");
    std::thread worker([] { console::err("from worker"); });
    worker.join();
    EXPECT_EQ(captured().size(), 1u);
#pragma omp parallel num_threads(2)
    {
#pragma omp critical
        console::out("in region");
    }
    console::flushPending();
    console::setSink(nullptr);
    ASSERT_GE(captured().size(), 3u);
    EXPECT_EQ(captured()[0].second, "a");
    EXPECT_EQ(captured()[1].first, console::Stream::Err);
    EXPECT_EQ(captured()[1].second, "from worker");
    for (std::size_t i = 2; i < captured().size(); ++i) EXPECT_EQ(captured()[i].second, "in region");
}

// The core's own build falls back to the process's streams, each text to its
// own stream; the package build drops it instead (R's check refuses packages
// that reach stdout or stderr).
TEST(Console, WithoutASinkTheCoreWritesToTheStandardStreams) {
    console::setSink(nullptr);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    console::out("to out");
    console::err("to err");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "to err");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "to out");
}
