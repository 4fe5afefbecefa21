// The memory-mapped dummy storage on its own and under the experiment runner:
// the directory and files of both layouts, refusals before anything is
// written (free space, impossible sizes), clean-up after a failure part-way
// through the files, and files that a T-step leaves byte-identical.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "runner/runner_test_support.h"
#include "selectors/core/experiment_runner.h"
#include "selectors/core/memmap_manager.h"
#include "solver_base/thrown_message.h"

namespace {

namespace fs = std::filesystem;
namespace er = zelk::zelk_selector_methods::ad::utils::experiment_runner;
namespace dg = zelk::utils::datageneration::dummygen;
using er::ExperimentStrategy;
using er::MemmapManager;
using zelk::zelk_selector_methods::ad::utils::data_normalizer::ScalingMode;
using zelk_test::ScratchTempDir;
using zelk_test::thrownMessage;

// The fixed end of the free-space refusal, compared as a suffix because the sizes before it depend
// on the machine.
const std::string kRemedy =
    " Free disk space, point the temporary directory to a larger volume (TMPDIR; "
    "rcpp_set_custom_temp_dir), or lower max_dummy_multiplier or K.";

// A set, because directory iteration has no specified order.
std::set<std::string> fileNamesIn(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.insert(entry.path().filename().string());
    return names;
}

std::vector<char> fileBytes(const fs::path& file) {
    // Binary mode keeps the bytes as they are on disk; a file that cannot be opened gives an empty
    // vector.
    std::ifstream in(file, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool startsWith(const std::string& text, const std::string& prefix) {
    // Searching backwards from position 0 can match only at position 0, so this is a prefix test
    // that does not scan the text.
    return text.rfind(prefix, 0) == 0;
}

bool endsWith(const std::string& text, const std::string& suffix) {
    // The length test must come first: the subtraction is unsigned, and for a text shorter than
    // the suffix it would wrap to a huge offset on which compare throws.
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

TEST(MemmapManager, PerExperimentAndSharedLayouts) {
    ScratchTempDir scratch("memmap_layouts");
    struct Case {
        std::uint64_t K;
        bool shared;
        std::uint64_t files;
    };
    // Shared storage has one file whatever K is. With K = 1 the unshared layout has one file too,
    // so the layouts then agree in count.
    for (const Case c : {Case{20, false, 20}, Case{20, true, 1}, Case{1, false, 1}}) {
        SCOPED_TRACE(std::to_string(c.K) + (c.shared ? " shared" : " per experiment"));
        const std::uint64_t n = 7, cap = 30;
        MemmapManager manager(n, cap, c.K, c.shared);
        EXPECT_EQ(manager.fileCount(), c.files);
        // 20 files of 7 x 30 doubles take 33600 bytes and the shared file 1680; the size is known
        // before any file exists.
        EXPECT_EQ(manager.requiredBytes(), c.files * n * cap * 8);
        EXPECT_TRUE(manager.dir.empty());
        EXPECT_TRUE(scratch.entriesWithPrefix("").empty()) << "construction makes no files";

        manager.initialize();
        ASSERT_TRUE(manager.initialized);
        const auto dirs = scratch.entriesWithPrefix("zelk_memmap_");
        // An assertion, since dirs[0] is read from here on.
        ASSERT_EQ(dirs.size(), 1u);
        EXPECT_EQ(fs::path(manager.dir), dirs[0]);

        std::set<std::string> expected;
        for (std::uint64_t i = 0; i < c.files; ++i)
            expected.insert("D_" + std::to_string(i) + ".bin");
        EXPECT_EQ(fileNamesIn(manager.dir), expected);
        for (const std::string& name : expected)
            EXPECT_EQ(fs::file_size(dirs[0] / name), n * cap * 8) << name;
        ASSERT_EQ(manager.maps.size(), c.files);
        for (const auto& map : manager.maps) {
            EXPECT_EQ(map->rows(), n);
            EXPECT_EQ(map->cols(), cap);
        }

        // Map i is file D_i.bin: a value written through the map reaches that file.
        const std::uint64_t last = c.files - 1;
        (*manager.maps[last])(n - 1, cap - 1) = 2.5;
        manager.maps[last]->releaseResidency();
        const std::vector<char> bytes = fileBytes(dirs[0] / ("D_" + std::to_string(last) + ".bin"));
        double tail = 0.0;
        // memcpy reads the double from a char buffer without breaking the aliasing or alignment
        // rules.
        std::memcpy(&tail, bytes.data() + bytes.size() - sizeof(double), sizeof(double));
        EXPECT_EQ(tail, 2.5);

        // A second initialize changes nothing.
        const std::string dir = manager.dir;
        // The address of the first map is kept, because a repeated initialize that rebuilt the
        // maps would leave earlier references to them dangling even if the directory kept its
        // name.
        const MemmapManager::FileMatrix* first = manager.maps[0].get();
        manager.initialize();
        EXPECT_EQ(manager.dir, dir);
        EXPECT_EQ(manager.maps[0].get(), first);
        EXPECT_EQ(scratch.entriesWithPrefix("zelk_memmap_").size(), 1u);

        manager.release();
        EXPECT_FALSE(manager.initialized);
        EXPECT_TRUE(manager.dir.empty());
        EXPECT_TRUE(manager.maps.empty());
        // Checked through the saved copy, as release has already cleared manager.dir.
        EXPECT_FALSE(fs::exists(dir));
        manager.release();  // nothing left to release
    }
}

TEST(MemmapManager, TeardownRemovesTheDirectory) {
    ScratchTempDir scratch("memmap_teardown");
    std::string dir;
    {
        MemmapManager manager(5, 12, 3, false);
        manager.initialize();
        // The name is copied out so that it can still be checked once the manager is gone. No
        // release is called: leaving the scope has to do the clean-up.
        dir = manager.dir;
        ASSERT_TRUE(fs::exists(fs::path(dir) / "D_2.bin"));
    }
    EXPECT_FALSE(fs::exists(dir));
    EXPECT_TRUE(scratch.entriesWithPrefix("").empty());
}

TEST(MemmapManager, ReleasedStorageIsRefusedByTheRunner) {
    ScratchTempDir scratch("memmap_released");
    const int n = 30, p = 6;
    const Eigen::MatrixXd X_data = zelk_test::normalisedGaussian(n, p, 5);
    Eigen::VectorXd y = zelk_test::sparseResponse(X_data, 5);
    Eigen::MatrixXd X_copy = X_data;
    Eigen::Map<Eigen::MatrixXd> X(X_copy.data(), n, p);
    er::DummyGenerator generator(n, dg::Distribution{}, false, ScalingMode::L2, 1, 11);
    er::WarmStartManager warm_starts(er::WarmStartManager::kCheckpointFiles, 2);
    MemmapManager manager(n, 2 * p, 2, false);
    // One runner is used throughout and holds a pointer to the manager, so it meets the storage
    // before initialisation, in use and after release.
    er::ExperimentRunner runner(X, y, generator, warm_starts, &manager);

    er::ExperimentRunnerConfig config;
    config.K = 2;
    config.L = p;
    config.T = 1;
    config.p = p;
    config.use_memory_mapping = true;
    // The storage state is tested on each run and not at construction, which succeeded above with
    // the manager still uninitialised.
    EXPECT_EQ(thrownMessage<std::runtime_error>([&] { runner.run(config); }),
              "ExperimentRunner: MemmapManager not initialized");
    manager.initialize();
    EXPECT_NO_THROW(runner.run(config));
    manager.release();
    EXPECT_EQ(thrownMessage<std::runtime_error>([&] { runner.run(config); }),
              "ExperimentRunner: MemmapManager not initialized");
}

// Initialising storage of n x cap doubles in `files` files under base fails
// with the free-space message, and base stays empty.
void expectRefusedBeforeAnythingIsWritten(const fs::path& base, std::uint64_t n, std::uint64_t cap,
                                          std::uint64_t K, bool shared) {
    // A static setting, so it has to be made before the manager looks for its directory in
    // initialize.
    zelk::zelk_selector_methods::ad::utils::filesystem::TempDirManager::setCustomTempDir(
        base.string());
    MemmapManager manager(n, cap, K, shared);
    // The message counts files, not experiments: one for shared storage, otherwise K.
    const std::string what = "MemmapManager: the memory-mapped dummy matrices (" +
                             std::to_string(shared ? 1 : K) + " file(s) of " + std::to_string(n) +
                             " x " + std::to_string(cap) + " doubles at the dummy cap)";
    const std::string message = thrownMessage<std::runtime_error>([&] { manager.initialize(); });
    EXPECT_TRUE(startsWith(message, what + " needs up to ")) << message;
    // Only the text around the amounts is compared, because the free space differs between
    // machines.
    EXPECT_NE(message.find(" GiB of disk space in '" + base.string() + "', but only "),
              std::string::npos)
        << message;
    EXPECT_TRUE(endsWith(message, kRemedy)) << message;
    EXPECT_FALSE(manager.initialized);
    EXPECT_TRUE(manager.dir.empty());
    EXPECT_TRUE(manager.maps.empty());
    EXPECT_TRUE(fs::is_empty(base)) << "nothing may be written before the refusal";
}

// The 2^53 bytes still fit in 64 bits, so the overflow check lets them through and the refusal has
// to come from the free-space check. The storage is shared, so K = 20 does not multiply the size.
TEST(MemmapManager, RequestsBeyondTheDiskAreRefusedBeforeAnythingIsWritten) {
    ScratchTempDir scratch("memmap_disk");
    // 2^40 x 2^10 doubles: 8 PiB.
    expectRefusedBeforeAnythingIsWritten(scratch.subdir("disk"), 1ULL << 40, 1ULL << 10, 20, true);
}

// A 1 MiB file system mounted for one test.
class SmallFileSystem {
public:
    explicit SmallFileSystem(const fs::path& where) : where_(where) {
        // Mounting needs privileges that a test process may lack, so failure is recorded for the
        // caller and not treated as an error.
        mounted_ = ::mount("tmpfs", where_.c_str(), "tmpfs", 0, "size=1M") == 0;
    }
    ~SmallFileSystem() {
        // Unmounts only what this object mounted; otherwise the call could hit a mount made by
        // someone else at that path.
        if (mounted_) ::umount(where_.c_str());
    }
    // Not copyable, since two owners would both unmount the same directory.
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;
    bool mounted() const { return mounted_; }

private:
    fs::path where_;
    bool mounted_ = false;
};

TEST(MemmapManager, TheCustomTemporaryDirectoryOnASmallFileSystemIsRefused) {
    ScratchTempDir scratch("memmap_small");
    const fs::path base = scratch.subdir("small");
    // Declared after the scratch directory, so it is destroyed first and the mount is gone before
    // the directory beneath it is removed.
    SmallFileSystem small(base);
    // One file of 160000 bytes would fit into the 1 MiB; only all 20 together do not. The check
    // therefore has to add up the files and ask the file system that holds the custom directory.
    if (!small.mounted()) GTEST_SKIP() << "this process may not mount a tmpfs";
    // 20 files of 100 x 200 doubles: 3.2 MB, far below the real disk's room.
    expectRefusedBeforeAnythingIsWritten(base, 100, 200, 20, false);
}

TEST(MemmapManager, SizesBeyondSixtyFourBitsAreRefusedBeforeTheDirectory) {
    ScratchTempDir scratch("memmap_overflow");
    struct Case {
        std::uint64_t n, cap, K;
        const char* message;
    };
    // Each case passes the products before the one it tests: 2^40 * 2^30 fails at once, 2^62 fits
    // but fails times 8, and 2^60 * 8 = 2^63 fits but fails times 1024 files.
    const Case cases[] = {
        {1ULL << 40, 1ULL << 30, 2, "MemmapManager: size_t overflow in 1099511627776 * 1073741824"},
        {1ULL << 31, 1ULL << 31, 2, "MemmapManager: size_t overflow in 4611686018427387904 * 8"},
        {1ULL << 30, 1ULL << 30, 1ULL << 10,
         "MemmapManager: size_t overflow in 9223372036854775808 * 1024"},
    };
    for (const Case& c : cases) {
        // Construction accepts such sizes; the error comes from initialize, before it makes a
        // directory.
        MemmapManager manager(c.n, c.cap, c.K, false);
        EXPECT_EQ(thrownMessage<std::overflow_error>([&] { manager.initialize(); }), c.message);
        EXPECT_FALSE(manager.initialized);
    }
    EXPECT_TRUE(scratch.entriesWithPrefix("").empty());
}

// Lowers the soft limit of open files so that exactly `spare` more can be
// opened, and restores it afterwards.
class FileDescriptorBudget {
public:
    explicit FileDescriptorBudget(int spare) {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        int free_seen = 0;
        rlim_t limit = 0;
        for (int fd = 0; fd < 65536; ++fd) {
            // F_GETFD fails on a number that is not open. The loop passes over `spare` such
            // numbers and takes the next as the limit: with 0 to 4 open and spare = 2, numbers 5
            // and 6 stay usable and the limit is 7. Gaps count as well, because the system hands
            // out the lowest free number.
            if (::fcntl(fd, F_GETFD) == -1 && free_seen++ == spare) {
                limit = static_cast<rlim_t>(fd);
                break;
            }
        }
        // Only the soft limit changes. The hard limit stays, so the destructor can raise the soft
        // one again without privileges.
        rlimit lowered = saved_;
        lowered.rlim_cur = limit;
        ::setrlimit(RLIMIT_NOFILE, &lowered);
    }
    ~FileDescriptorBudget() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
    FileDescriptorBudget(const FileDescriptorBudget&) = delete;
    FileDescriptorBudget& operator=(const FileDescriptorBudget&) = delete;

private:
    rlimit saved_{};
};

TEST(MemmapManager, AFailurePartWayThroughTheFilesLeavesNothingBehind) {
    ScratchTempDir scratch("memmap_partial");
    MemmapManager manager(10, 40, 8, false);
    std::string message;
    {
        // Each mapped file keeps one descriptor open: two files can be made,
        // the third cannot be created.
        FileDescriptorBudget budget(2);
        // The budget ends with this block, because listing directories and the second initialize
        // below need descriptors again.
        message = thrownMessage<std::runtime_error>([&] { manager.initialize(); });
    }
    // The comparison stops at the directory's fixed prefix, as the rest of its name varies.
    EXPECT_TRUE(
        startsWith(message, "Could not create file: " + (scratch.path() / "zelk_memmap_").string()))
        << message;
    // Index 2 is the third file, so D_0.bin and D_1.bin did exist and there was something to clean
    // up.
    EXPECT_TRUE(endsWith(message, "/D_2.bin")) << message;
    EXPECT_FALSE(manager.initialized);
    EXPECT_TRUE(manager.dir.empty());
    EXPECT_TRUE(manager.maps.empty());
    EXPECT_TRUE(scratch.entriesWithPrefix("").empty())
        << "the directory and the two files must be gone";

    // With descriptors to spare the same manager initialises normally.
    manager.initialize();
    // The failed attempt must leave the manager in its initial state, so that this call makes all
    // 8 files and not just those after the failure.
    EXPECT_EQ(fileNamesIn(manager.dir).size(), 8u);
}

// Runs one step of experiments over real storage and returns the bytes of
// every file afterwards.
struct MappedSelection {
    // The order of the members matters: X maps the buffer of X_data, and the runner is built from
    // everything above it, so it must come last. Members are initialised in this order and
    // destroyed in reverse.
    static constexpr int n = 40, p = 8;
    static constexpr std::uint64_t K = 5, kSeed = 2024;
    Eigen::MatrixXd X_data = zelk_test::normalisedGaussian(n, p, 9);
    Eigen::VectorXd y = zelk_test::sparseResponse(X_data, 9);
    Eigen::Map<Eigen::MatrixXd> X{X_data.data(), n, p};
    er::DummyGenerator generator{n, dg::Distribution{}, false, ScalingMode::L2, 1, kSeed};
    er::WarmStartManager warm_starts{er::WarmStartManager::kCheckpointFiles, K};
    MemmapManager manager;
    er::ExperimentRunner runner{X, y, generator, warm_starts, &manager};

    // The cap of 3 * 8 = 24 columns leaves room for the 16 that the test uses. The files are
    // created here, so every fixture starts with storage ready.
    explicit MappedSelection(bool shared) : manager(n, 3 * p, K, shared) { manager.initialize(); }

    std::vector<std::vector<char>> files() const {
        std::vector<std::vector<char>> contents;
        // Covers five files per experiment layout or the single shared one, always in index order,
        // so that two snapshots can be compared element by element.
        for (std::uint64_t i = 0; i < manager.fileCount(); ++i) {
            contents.push_back(fileBytes(fs::path(manager.dir) / MemmapManager::fileName(i)));
        }
        return contents;
    }
};

TEST(MemmapManager, ATStepLeavesEveryFileByteIdentical) {
    ScratchTempDir scratch("memmap_tstep");
    // The T-loop of the stored strategies reuses the L-loop's columns
    // (base columns = L); the others redraw the same dummies into the file.
    struct Case {
        ExperimentStrategy strategy;
        bool shared;
        std::uint64_t t_step_base_columns;
    };
    const std::uint64_t L = 2 * MappedSelection::p;
    for (const Case c : {Case{ExperimentStrategy::STANDARD, false, L},
                         Case{ExperimentStrategy::PERMUTATION, true, 0},
                         Case{ExperimentStrategy::PERMUTATION_SEEDED, true, 0},
                         Case{ExperimentStrategy::SEEDED, true, 0}}) {
        SCOPED_TRACE(static_cast<int>(c.strategy));
        // A new fixture for each strategy keeps files and warm starts of one case out of the next.
        MappedSelection s(c.shared);
        // The base dummies are drawn before they are expanded, and both happen before the first
        // run.
        s.generator.initBaseDummies(MappedSelection::p, MappedSelection::kSeed);
        s.generator.expandBaseDummies(MappedSelection::p);

        er::ExperimentRunnerConfig config;
        config.K = MappedSelection::K;
        config.L = L;
        config.T = 1;
        config.p = MappedSelection::p;
        config.strategy = c.strategy;
        config.seed_layer = 2;
        config.seed = MappedSelection::kSeed;
        config.tie_seed = 3;
        config.use_memory_mapping = true;
        config.outer_threads = 4;
        s.runner.run(config);
        // The snapshot is taken between the two runs; it is the reference for everything the
        // second one does to the files.
        const auto after_l_step = s.files();

        // Only T, the warm start and the base columns change. The seeds and the seed layer stay as
        // they were, which is what lets a strategy that draws again arrive at the same bytes.
        config.T = 2;
        // The warm start continues from the first run, so the order of the two runs cannot be
        // swapped.
        config.warm_start = true;
        config.base_columns = c.t_step_base_columns;
        s.runner.run(config);
        // Comparing inside EXPECT_TRUE keeps a failure from printing the contents; each file holds
        // 40 * 24 * 8 = 7680 bytes.
        EXPECT_TRUE(s.files() == after_l_step);
    }
}

}  // namespace
