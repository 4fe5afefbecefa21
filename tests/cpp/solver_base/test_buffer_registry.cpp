#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "solver_base/thrown_message.h"
#include "solvers/base/buffer_registry.h"

namespace registry = zelk::tsolvers::ad::solver_utils::buffer_registry;
using zelk_test::thrownMessage;

TEST(BufferRegistry, SecondClaimRefusedUntilReleased) {
    double buffer[4] = {};
    registry::claimOrThrow(buffer, "first");
    EXPECT_TRUE(registry::isClaimed(buffer));
    EXPECT_EQ(thrownMessage([&] { registry::claimOrThrow(buffer, "second holder"); }),
              "second holder");
    EXPECT_TRUE(registry::isClaimed(buffer));
    // A view starting one element in is another key.
    EXPECT_FALSE(registry::isClaimed(buffer + 1));
    EXPECT_NO_THROW(registry::claimOrThrow(buffer + 1, "inner"));
    registry::release(buffer + 1);

    registry::release(buffer);
    EXPECT_FALSE(registry::isClaimed(buffer));
    EXPECT_NO_THROW(registry::claimOrThrow(buffer, "again"));
    registry::release(buffer);
    registry::release(buffer);  // not held: ignored
}

TEST(BufferRegistry, NullIsNeverStored) {
    EXPECT_NO_THROW(registry::claimOrThrow(nullptr, "m"));
    EXPECT_NO_THROW(registry::claimOrThrow(nullptr, "m"));
    EXPECT_FALSE(registry::isClaimed(nullptr));
    registry::release(nullptr);
}

TEST(BufferRegistry, ConcurrentClaimsOnOneAddressHaveOneWinner) {
    double buffer[1] = {};
    std::atomic<int> winners{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            while (!go.load()) {
            }
            try {
                registry::claimOrThrow(buffer, "taken");
                ++winners;
            } catch (const std::runtime_error&) {
            }
        });
    }
    go = true;
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(winners.load(), 1);
    registry::release(buffer);
}
