/*
 * Checks the disk space guard and the life of temporary directories against a real file system.
 * The guard climbs from a target that need not exist to its nearest existing directory and
 * compares the free space there with the need. The directory manager creates uniquely named
 * private directories under a process-wide base and removes them again. Since that base outlives a
 * test, each test that sets it holds a reset object, which is declared first and so destroyed
 * last.
 */
#include "utils/disk_space.h"
#include "utils/temp_dir.h"

#include <filesystem>
#include <fstream>
#include <set>
#include <unistd.h>
#include <gtest/gtest.h>

#include "support/scratch_dir.h"
#include <regex>
#include <stdexcept>
#include <sys/stat.h>

namespace fs = std::filesystem;
using zelk::utils::disk_space::existingDirectory;
using zelk::utils::disk_space::formatGiB;
using zelk::utils::disk_space::requireFreeSpace;
using zelk::zelk_selector_methods::ad::utils::filesystem::TempDirManager;

namespace {

using zelk_test::ScratchDir;

// Restores the process-wide temporary settings whatever a test does.
struct TempSettingsReset {
    ~TempSettingsReset() {
        TempDirManager::setCustomTempDir("");
        // The global store is a second setting beside the custom directory, so both have to be
        // reset.
        zelk::utils::_global_temp_dir_store().clear();
    }
};

}  // namespace

TEST(DiskSpace, FormatGiB) {
    EXPECT_EQ(formatGiB(0), "0.00");
    // 3 * 2^30 / 2 bytes are one and a half GiB, which shows that the fraction survives and is not
    // cut by an integer division.
    EXPECT_EQ(formatGiB((std::uint64_t{3} << 30) / 2), "1.50");
    EXPECT_EQ(formatGiB(std::uint64_t{3} << 30), "3.00");
}

TEST(DiskSpace, NearestExistingAncestorIsUsed) {
    const ScratchDir base_scratch("ancestor");
    const fs::path& base = base_scratch.path();
    // None of the three levels exists, so the search climbs past all of them to the scratch
    // directory.
    EXPECT_EQ(existingDirectory(base / "a" / "b" / "c"), base);
    EXPECT_EQ(existingDirectory(base), base);
}

TEST(DiskSpace, ZeroBytesNeverThrowsAndShortfallNamesTheTarget) {
    const ScratchDir base_scratch("space");
    const fs::path& base = base_scratch.path();
    EXPECT_NO_THROW(requireFreeSpace(base / "missing", 0, "Work", ""));
    const std::uint64_t huge = std::uint64_t{1} << 62;  // 4 EiB: never available
    try {
        requireFreeSpace(base / "missing" / "deeper", huge, "Creating the file", "");
        FAIL() << "expected a shortfall";
    } catch (const std::runtime_error& e) {
        const std::string msg = e.what();
        // 2^62 bytes at 2^30 bytes per GiB are 2^32 = 4294967296 GiB. The message names the
        // existing base, not the missing target below it. Calling rfind with position 0 tests for
        // a prefix; the free amount that follows differs by machine and is not compared.
        EXPECT_EQ(msg.rfind("Creating the file needs up to 4294967296.00 GiB of disk space in '" +
                                base.string() + "', but only ",
                            0),
                  0u)
            << msg;
        EXPECT_NE(msg.find(" GiB are free. A write into a memory-mapped file on a full disk ends the "
                           "process with SIGBUS, so the run stops here."),
                  std::string::npos);
        EXPECT_EQ(msg.substr(msg.size() - 22), "so the run stops here.");
    }
    try {
        requireFreeSpace(base, huge, "W", "Free some space.");
        FAIL() << "expected a shortfall";
    } catch (const std::runtime_error& e) {
        const std::string msg = e.what();
        // The sentence of 22 characters, one space and the advice of 16 make 39, so the advice has
        // to come last.
        EXPECT_EQ(msg.substr(msg.size() - 39), "so the run stops here. Free some space.");
    }
}

TEST(TempDirManager, CreatesPrivateUniqueDirectoriesUnderTheCustomBase) {
    TempSettingsReset reset;
    const ScratchDir base_scratch("create");
    const fs::path& base = base_scratch.path();
    TempDirManager::setCustomTempDir(base.string());
    const std::regex name("zelk_memmap_[0-9a-f]{1,16}");
    std::set<std::string> seen;
    for (int i = 0; i < 20; ++i) {
        const fs::path dir = fs::u8path(TempDirManager::create("zelk_memmap_", 1024, "Test", ""));
        EXPECT_EQ(dir.parent_path(), base);
        EXPECT_TRUE(std::regex_match(dir.filename().string(), name)) << dir;
        EXPECT_TRUE(fs::is_directory(dir));
        EXPECT_TRUE(fs::is_empty(dir));
        struct stat st {};
        // The assertion ends the test if stat fails; otherwise the zeroed st would pass the
        // permission check below without having been filled.
        ASSERT_EQ(::stat(dir.c_str(), &st), 0);
        // The mask 0077 keeps the group and other permission bits, and all six must be off.
        EXPECT_EQ(st.st_mode & 0077, 0u) << "others must not reach the directory";
        // insert reports false for a path already seen, so a repeated name within the 20 rounds
        // fails here.
        EXPECT_TRUE(seen.insert(dir.string()).second);
    }
}

TEST(TempDirManager, UnusableCustomBaseIsNamedWithTheReason) {
    TempSettingsReset reset;
    const ScratchDir base_scratch("unusable");
    const fs::path& base = base_scratch.path();
    std::ofstream(base / "plain") << "x";
    const struct {
        fs::path custom;
        const char* reason;
    } cases[] = {
        {base / "not" / "there", "it does not exist"},
        {base / "plain", "it is not a directory"},
    };
    for (const auto& c : cases) {
        TempDirManager::setCustomTempDir(c.custom.string());
        try {
            TempDirManager::createUnder(c.custom, "zelk_warmstart_");
            // ADD_FAILURE lets the loop go on to the next case, where FAIL would leave the test.
            ADD_FAILURE() << "expected a failure for " << c.custom;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()),
                      "TempDirManager: Failed to create a temporary directory in '" +
                          c.custom.string() + "': " + c.reason +
                          ". Point rcpp_set_custom_temp_dir at a writable directory.");
        }
    }
    // A refused base must not be created on the way: not even the first missing level may appear.
    EXPECT_FALSE(fs::exists(base / "not"));
}

TEST(TempDirManager, EmptyCustomBaseMeansTheSystemDirectory) {
    TempSettingsReset reset;
    TempDirManager::setCustomTempDir("");
    const fs::path dir = fs::u8path(TempDirManager::create("zelk_memmap_", 0, "Test", ""));
    EXPECT_EQ(dir.parent_path(), fs::temp_directory_path());
    // This directory lies in the system's temporary directory, outside any scratch directory, so
    // the test has to remove it itself.
    TempDirManager::remove(dir.string(), true);
    EXPECT_FALSE(fs::exists(dir));
    EXPECT_EQ(zelk::utils::get_global_temp_dir(), fs::temp_directory_path());
    // The store is returned by reference, and the getter reads it at each call. The path need not
    // exist, because the getter hands it back without checking it.
    zelk::utils::_global_temp_dir_store() = "/some/where";
    EXPECT_EQ(zelk::utils::get_global_temp_dir(), fs::path("/some/where"));
}

TEST(TempDirManager, RemoveIsRecursiveAndQuietForMissingPaths) {
    const ScratchDir base_scratch("remove");
    const fs::path& base = base_scratch.path();
    fs::create_directories(base / "a" / "b");
    { std::ofstream(base / "a" / "b" / "f.bin") << "data"; }
    EXPECT_NO_THROW(TempDirManager::remove("", true));
    EXPECT_NO_THROW(TempDirManager::remove((base / "nothing").string(), true));
    EXPECT_NO_THROW(TempDirManager::remove((base / "nothing").string(), false));
    // The given directory goes too, not just the tree below it.
    TempDirManager::remove(base.string(), true);
    EXPECT_FALSE(fs::exists(base));
}

TEST(PhysicalMemory, ReportsThisMachine) {
    // The real size differs by machine, so only a floor of 2^28 bytes (256 MiB) is checked; a
    // failed query that gave 0 would fall below it.
    EXPECT_GT(zelk::utils::physical_memory::physicalMemoryBytes(), std::uint64_t{1} << 28);
}
