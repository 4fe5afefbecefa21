/*
 * Exercises the registry that lets one writer, or several readers, hold a buffer at a time. Claims
 * are made on the address of the first element, are refused by an exception carrying the caller's
 * message, and last until an explicit release; read shares last as long as the object that holds
 * them. The registry is shared by the whole process, so each test releases what it claimed, or a
 * later buffer at the same address could be refused. The cases cover repeated, null and concurrent
 * claims, two mappings of one file, and conflicts between readers and writers.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "solver_base/thrown_message.h"
#include "solvers/base/buffer_registry.h"
#include "support/scratch_dir.h"
#include "utils/memory_mapped_matrix.h"

namespace registry = zelk::tsolvers::ad::solver_utils::buffer_registry;
using zelk_test::thrownMessage;

TEST(BufferRegistry, SecondClaimRefusedUntilReleased) {
    double buffer[4] = {};
    registry::claimOrThrow(buffer, "first");
    EXPECT_TRUE(registry::isClaimed(buffer));
    EXPECT_EQ(thrownMessage([&] { registry::claimOrThrow(buffer, "second holder"); }),
              "second holder");
    // The refused attempt must not disturb the claim of the first holder.
    EXPECT_TRUE(registry::isClaimed(buffer));
    // A view starting one element in is another key.
    EXPECT_FALSE(registry::isClaimed(buffer + 1));
    EXPECT_NO_THROW(registry::claimOrThrow(buffer + 1, "inner"));
    registry::release(buffer + 1);

    registry::release(buffer);
    EXPECT_FALSE(registry::isClaimed(buffer));
    EXPECT_NO_THROW(registry::claimOrThrow(buffer, "again"));
    registry::release(buffer);
    // Releasing twice must be harmless, since cleanup code may run after an explicit release.
    registry::release(buffer);  // not held: ignored
}

TEST(BufferRegistry, NullIsNeverStored) {
    EXPECT_NO_THROW(registry::claimOrThrow(nullptr, "m"));
    // The repeat is the point: had the first call stored null as a key, this one would be refused.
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
            // The threads spin until all eight exist, so their claims overlap instead of running
            // one after another as each thread starts.
            while (!go.load()) {
            }
            try {
                registry::claimOrThrow(buffer, "taken");
                // Reached only when the claim did not throw. The winner does not release inside
                // the thread, because a later thread could then also succeed and the count would
                // exceed one.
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

TEST(BufferRegistry, TwoMappingsOfOneFileAreOneBuffer) {
    using zelk::utils::memmap::AccessMode;
    using FileMatrix = zelk::utils::memmap::MemoryMappedMatrix<double>;
    const zelk_test::ScratchDir dir("registry_mappings");
    const std::string path = (dir.path() / "x.bin").string();
    const std::string other_path = (dir.path() / "other.bin").string();
    FileMatrix first(path, 4, 3, AccessMode::ReadWrite);
    FileMatrix second(path, 4, 3, AccessMode::ReadWrite);
    FileMatrix other(other_path, 4, 3, AccessMode::ReadWrite);
    // The two mappings must differ in address, or the refusal below would follow from the plain
    // address key and show nothing about recognising the file.
    ASSERT_NE(first.data(), second.data());

    registry::claimOrThrow(first.data(), "taken", "ZelkSelector");
    EXPECT_EQ(thrownMessage([&] { registry::claimOrThrow(second.data(), "second writer", "KAVRA"); }),
              "second writer");
    // The owner's name is found through the mapping that was not claimed, and below through the
    // path alone.
    EXPECT_EQ(registry::writerOf(second.data()), std::optional<std::string>("ZelkSelector"));
    EXPECT_EQ(registry::writerOfFile(path), std::optional<std::string>("ZelkSelector"));
    EXPECT_FALSE(registry::writerOfFile(other_path).has_value());
    EXPECT_NO_THROW(registry::claimOrThrow(other.data(), "other file", "KAVRA"));
    registry::release(other.data());

    registry::release(first.data());
    // Releasing through the first address frees the file for the second mapping too.
    EXPECT_FALSE(registry::isClaimed(second.data()));
    EXPECT_NO_THROW(registry::claimOrThrow(second.data(), "again", "KAVRA"));
    registry::release(second.data());
}

TEST(BufferRegistry, ReadersAndWritersRefuseEachOtherNamingTheOtherClass) {
    double buffer[4] = {};
    {
        const registry::ReadShare reader(buffer, "TLASSO");
        const registry::ReadShare second_reader(buffer, "TOMP");  // readers share freely
        // The message passed in is not used when readers are in the way; the registry composes its
        // own from the claimant's name and the first reader's name in lower case. The second
        // reader, TOMP, is not mentioned.
        EXPECT_EQ(thrownMessage([&] { registry::claimOrThrow(buffer, "unused", "ZelkSelector"); }),
                  "ZelkSelector: the matrix is read as it is by a live solver of kind tlasso (created "
                  "without centring or scaling); scaling it in place now would change that object's data "
                  "underneath it. Release the solver of kind tlasso first (remove it and let R collect it), "
                  "or pass a copy of the matrix.");
        // Read shares do not count as claims, and the refused writer left none behind.
        EXPECT_FALSE(registry::isClaimed(buffer));
    }
    // Both shares ended with their owners.
    registry::claimOrThrow(buffer, "unused", "ZelkSelector");
    EXPECT_EQ(thrownMessage([&] { registry::ReadShare late(buffer, "TLASSO"); }),
              "TLASSO: the matrix is held centred and scaled in place by a live selector; an "
              "object reading it now would see the scaled values, which change back when the "
              "selector restores them. Restore or release the selector first, or pass a "
              "copy of the matrix.");
    registry::release(buffer);

    // A moved share is held once and released once.
    registry::ReadShare moved;
    {
        registry::ReadShare original(buffer, "TLASSO");
        // The original is destroyed at the end of this block while the share lives on in the outer
        // object. Were the moved-from object to release it as well, the claim after the block
        // would succeed.
        moved = std::move(original);
    }
    EXPECT_THROW(registry::claimOrThrow(buffer, "unused", "ZelkSelector"), std::runtime_error);
    // Assigning an empty share gives up the one held, which lets the writer in.
    moved = registry::ReadShare();
    EXPECT_NO_THROW(registry::claimOrThrow(buffer, "unused", "ZelkSelector"));
    registry::release(buffer);
}
