/*
 * Tests a matrix whose elements live in a memory-mapped file, checking both what callers see
 * through the object and what ends up in the file. The tests work on paths in a scratch directory
 * and mostly read the file back through an ordinary stream, so the mapping does not vouch for
 * itself. Matrices sit in inner scopes or behind a unique pointer where the mapping must be gone
 * before the next step. Refusals are largely compared by exact text, so rewording an error in the
 * class means changing it here too.
 */
#include "utils/memory_mapped_matrix.h"

#include "support/scratch_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <complex>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using zelk::utils::memmap::AccessMode;
using zelk::utils::memmap::MemoryMappedMatrix;
using zelk::utils::memmap::requireNotMappedHere;

namespace {

using zelk_test::ScratchDir;

std::vector<char> contentOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const std::vector<char>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Bytes run 3, 10, 17 and so on, modulo 256. Since 7 is odd, no value repeats within 256 bytes, so
// shifted content cannot pass for the original. The first zero comes at index 219 (219 * 7 + 3 = 6
// * 256), past the 200 bytes of the longest pattern used here, so no pattern byte can be mistaken
// for zero fill.
std::vector<char> pattern(std::size_t n) {
    std::vector<char> bytes(n);
    for (std::size_t k = 0; k < n; ++k) bytes[k] = static_cast<char>(k * 7 + 3);
    return bytes;
}

double readDoubleAt(const std::string& path, std::uint64_t offset) {
    std::ifstream in(path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    double value = 0;
    in.read(reinterpret_cast<char*>(&value), sizeof value);
    EXPECT_TRUE(in.good()) << "offset " << offset;
    return value;
}

// Returning the text lets one EXPECT_EQ check both that f threw and what it said: if nothing is
// thrown, the placeholder text shows up in the failure. Only std::exception and types derived from
// it are caught; anything else propagates to the test.
template <class F>
std::string messageOf(F&& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "<no exception>";
}

}  // namespace

TEST(MemoryMappedMatrix, NewFileIsZeroedAndWritesLandAtColumnMajorOffsets) {
    ScratchDir dir("layout");
    const std::string path = dir.file("x.bin");
    const unsigned long long rows = 1000, cols = 50;
    {
        MemoryMappedMatrix<double> m(path, rows, cols, AccessMode::ReadWrite);
        EXPECT_EQ(m.rows(), rows);
        EXPECT_EQ(m.cols(), cols);
        EXPECT_EQ(m.size(), rows * cols);
        ASSERT_EQ(fs::file_size(path), 400000u);
        const std::vector<char> bytes = contentOf(path);
        EXPECT_EQ(std::count(bytes.begin(), bytes.end(), 0), 400000);

        auto map = m.getMap();
        // The values are small multiples of 0.25, which doubles hold exactly, so the checks below
        // can use EXPECT_EQ without a tolerance.
        for (unsigned long long j = 0; j < cols; ++j)
            for (unsigned long long i = 0; i < rows; ++i) map(i, j) = 0.5 * i - 3.25 * j;
        m(999, 49) = 42.0;
        m.releaseResidency();
        // Element (513, 17) sits at byte (513 + 17 * 1000) * 8 = 140104 and holds 256.5 - 55.25 =
        // 201.25; row-major storage would put it at 205336. The matrix is still open here, so its
        // writes must be visible to other readers before it is destroyed.
        for (auto [i, j] : {std::pair{0ull, 0ull}, {7ull, 0ull}, {0ull, 1ull}, {513ull, 17ull}, {998ull, 49ull}}) {
            EXPECT_EQ(readDoubleAt(path, (i + j * rows) * 8), 0.5 * i - 3.25 * j) << i << "," << j;
        }
        EXPECT_EQ(readDoubleAt(path, (999 + 49 * rows) * 8), 42.0);
    }
    // Destruction neither removes the file nor loses what was written.
    ASSERT_TRUE(fs::exists(path));
    const MemoryMappedMatrix<double> reopened(path, rows, cols, AccessMode::ReadOnly);
    EXPECT_EQ(reopened(513, 17), 0.5 * 513 - 3.25 * 17);
    EXPECT_EQ(reopened.getMap()(999, 49), 42.0);
    EXPECT_EQ(reopened.data()[1000], -3.25);
}

// Resident file-backed memory of this process, from /proc/self/status.
double residentFileMiB() {
    // After a key that does not match, the rest of its line is dropped, so values are not taken
    // for keys. A result of -1 means the field was not found; two such readings differ by 0, which
    // makes the residency test fail instead of passing unnoticed.
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "RssFile:") {
            double kib = 0;
            status >> kib;
            return kib / 1024.0;
        }
        status.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    }
    return -1.0;
}

TEST(MemoryMappedMatrix, ReleasingResidencyDropsThePagesWithoutLosingData) {
    ScratchDir dir("residency");
    const unsigned long long rows = 4096, cols = 1024;  // 32 MiB of doubles
    MemoryMappedMatrix<double> m(dir.file("r.bin"), rows, cols, AccessMode::ReadWrite);
    auto map = m.getMap();
    // A column is 4096 * 8 bytes = 32 KiB, so filling all 1024 of them touches the entire 32 MiB
    // before the first reading.
    for (unsigned long long j = 0; j < cols; ++j) map.col(j).setConstant(static_cast<double>(j));
    const double touched = residentFileMiB();
    m.releaseResidency();
    const double released = residentFileMiB();
    // The counter covers the whole process, libraries included, so the test asks for 24 of the 32
    // MiB rather than the exact figure.
    EXPECT_GT(touched - released, 24.0) << "touched " << touched << " MiB, released " << released;
    // Reading through the same map after the release brings the pages back in. The step of 97
    // samples columns 0, 97 and so on up to 970.
    for (unsigned long long j = 0; j < cols; j += 97) {
        EXPECT_EQ(map(rows - 1, j), static_cast<double>(j));
        EXPECT_EQ(map(0, j), static_cast<double>(j));
    }
}

TEST(MemoryMappedMatrix, ReadWriteReopenKeepsTruncatesOrExtendsWithoutRearranging) {
    ScratchDir dir("resize");
    struct Case {
        const char* name;
        std::size_t existing_bytes;
    };
    // 3 x 4 doubles need 96 bytes.
    for (const Case& c : {Case{"same size", 96}, Case{"larger", 200}, Case{"smaller", 40}}) {
        const std::string path = dir.file(std::string(c.name) + ".bin");
        const std::vector<char> before = pattern(c.existing_bytes);
        writeFile(path, before);
        { MemoryMappedMatrix<double> m(path, 3, 4, AccessMode::ReadWrite); }
        const std::vector<char> after = contentOf(path);
        ASSERT_EQ(after.size(), 96u) << c.name;
        const std::size_t kept = std::min<std::size_t>(before.size(), 96);
        EXPECT_TRUE(std::equal(before.begin(), before.begin() + kept, after.begin())) << c.name;
        EXPECT_EQ(std::count(after.begin() + kept, after.end(), 0), static_cast<long>(96 - kept)) << c.name;
    }
}

TEST(MemoryMappedMatrix, ReadOnlyRefusesMissingOrMisSizedFilesAndEveryWrite) {
    ScratchDir dir("readonly");
    const std::string missing = dir.file("missing.bin");
    EXPECT_EQ(messageOf([&] { MemoryMappedMatrix<double> m(missing, 3, 4, AccessMode::ReadOnly); }),
              "File not found for ReadOnly access: " + missing);
    EXPECT_FALSE(fs::exists(missing));

    const std::string path = dir.file("x.bin");
    const std::vector<char> contents = pattern(96);
    writeFile(path, contents);
    // The file's 96 bytes are too many for 3 x 3 (72) and too few for 5 x 4 (160): read-only
    // access needs an exact match, not merely enough bytes.
    for (auto [rows, cols] : {std::pair{3ull, 3ull}, {5ull, 4ull}}) {
        // Before C++20 a lambda cannot capture structured bindings through [&], so both are copied
        // into captures of the same names.
        EXPECT_EQ(messageOf([&, rows = rows, cols = cols] {
                      MemoryMappedMatrix<double> m(path, rows, cols, AccessMode::ReadOnly);
                  }),
                  "MemoryMappedMatrix: the file '" + path + "' holds 96 bytes, but " + std::to_string(rows) + " x " +
                      std::to_string(cols) + " elements of 8 bytes need " + std::to_string(rows * cols * 8) +
                      "; open it read-only with the rows and columns it was written with.");
        EXPECT_EQ(contentOf(path), contents);
    }

    {
        MemoryMappedMatrix<double> m(path, 3, 4, AccessMode::ReadOnly);
        EXPECT_FALSE(m.writable());
        EXPECT_TRUE((MemoryMappedMatrix<double>(dir.file("y.bin"), 3, 4, AccessMode::ReadWrite).writable()));
        // m is not const, so the calls pick the mutable overloads, which throw even if the result
        // is never written through. The const reference further down picks the reading overloads
        // instead.
        EXPECT_EQ(messageOf([&] { m.data(); }), "Cannot return mutable pointer in ReadOnly mode");
        EXPECT_EQ(messageOf([&] { m.getMap(); }), "Cannot return mutable Eigen::Map in ReadOnly mode");
        // The mode is reported before the indices are looked at.
        EXPECT_EQ(messageOf([&] { m(0, 0) = 1.0; }), "Cannot write element: matrix is in ReadOnly mode");
        EXPECT_EQ(messageOf([&] { m(100, 100) = 1.0; }), "Cannot write element: matrix is in ReadOnly mode");
        EXPECT_NO_THROW(m.releaseResidency());

        const MemoryMappedMatrix<double>& reader = m;
        double expected = 0;
        // Element (2, 3) has index 2 + 3 * 3 = 11, bytes 88 to 95, the last ones in the file.
        // Copying with memcpy avoids reading a char buffer through a double pointer.
        std::memcpy(&expected, contents.data() + (2 + 3 * 3) * 8, 8);
        EXPECT_EQ(reader(2, 3), expected);
        EXPECT_EQ(reader.getMap()(2, 3), expected);
    }
    EXPECT_EQ(contentOf(path), contents);
}

TEST(MemoryMappedMatrix, ElementBoundsAreCheckedInBothOverloads) {
    ScratchDir dir("bounds");
    MemoryMappedMatrix<double> m(dir.file("x.bin"), 3, 4, AccessMode::ReadWrite);
    const MemoryMappedMatrix<double>& reader = m;
    EXPECT_EQ(messageOf([&] { reader(3, 0); }), "MemoryMappedMatrix: element (3, 0) out of bounds [3 x 4]");
    EXPECT_EQ(messageOf([&] { m(0, 4) = 1.0; }), "MemoryMappedMatrix: element (0, 4) out of bounds [3 x 4]");
    EXPECT_THROW(m(3, 0), std::out_of_range);
    // This is the index a converted -1 would give. It has to be rejected as it stands, since
    // multiplying it by 8 for a byte offset would wrap.
    EXPECT_EQ(messageOf([&] { reader(std::numeric_limits<unsigned long long>::max(), 0); }),
              "MemoryMappedMatrix: element (18446744073709551615, 0) out of bounds [3 x 4]");
    EXPECT_NO_THROW(m(2, 3) = 1.0);
    EXPECT_EQ(reader(2, 3), 1.0);
}

TEST(MemoryMappedMatrix, ImpossibleSizesAreRefusedBeforeAnyFileExists) {
    ScratchDir dir("sizes");
    const std::string path = dir.file("x.bin");
    constexpr unsigned long long kMax = std::numeric_limits<unsigned long long>::max();
    EXPECT_EQ(messageOf([&] { MemoryMappedMatrix<double> m(path, kMax, 1, AccessMode::ReadWrite); }),
              "MemoryMappedMatrix: size_t overflow in 18446744073709551615 * 8");
    // The element count is checked too, in either mode, before the file is looked at.
    EXPECT_EQ(messageOf([&] { MemoryMappedMatrix<double> m(path, 1ull << 33, 1ull << 31, AccessMode::ReadOnly); }),
              "MemoryMappedMatrix: size_t overflow in 8589934592 * 2147483648");
    // 2^33 * 2^31 is 2^64, which wraps to 0 in 64 bits: without the check the request would look
    // like an empty matrix.
    EXPECT_THROW((MemoryMappedMatrix<double>(path, 1ull << 33, 1ull << 31, AccessMode::ReadWrite)),
                 std::overflow_error);
    EXPECT_FALSE(fs::exists(path));
}

TEST(MemoryMappedMatrix, FreeSpaceShortfallNamesTheFileAndElementSize) {
    ScratchDir dir("space");
    const std::string path = dir.file("huge.bin");
    // 2^54 bytes in every case: far beyond any disk, yet no 64-bit overflow.
    const std::string c16 = messageOf([&] {
        // 2^40 * 2^10 * 16 = 2^54 bytes, and 2^54 / 2^30 = 16777216 GiB, the figure expected
        // below. The char matrix reaches the same size with 2^44 rows, so the two messages must
        // differ in shape and element size.
        MemoryMappedMatrix<std::complex<double>> m(path, 1ull << 40, 1ull << 10, AccessMode::ReadWrite);
    });
    const std::string c1 = messageOf([&] {
        MemoryMappedMatrix<char> m(path, 1ull << 44, 1ull << 10, AccessMode::ReadWrite);
    });
    // With position 0, rfind can match only at the start, so this is a prefix test. The text
    // between the prefix and the ending is left unchecked.
    EXPECT_EQ(c16.rfind("MemoryMappedMatrix: the file '" + path +
                            "' (1099511627776 x 1024 elements of 16 bytes) needs up to 16777216.00 GiB",
                        0),
              0u)
        << c16;
    EXPECT_EQ(c1.rfind("MemoryMappedMatrix: the file '" + path +
                           "' (17592186044416 x 1024 elements of 1 bytes) needs up to 16777216.00 GiB",
                       0),
              0u)
        << c1;
    const std::string ending = "so the run stops here. Free disk space or place the file on a larger volume.";
    // This must hold before the subtraction below, which is unsigned and would wrap for a shorter
    // message.
    ASSERT_GT(c1.size(), ending.size());
    EXPECT_EQ(c1.substr(c1.size() - ending.size()), ending);
    EXPECT_FALSE(fs::exists(path));

    // A file already large enough needs no space and is truncated.
    writeFile(path, pattern(104));
    EXPECT_NO_THROW((MemoryMappedMatrix<double>(path, 3, 4, AccessMode::ReadWrite)));
    EXPECT_EQ(fs::file_size(path), 96u);
}

TEST(MemoryMappedMatrix, EmptyMatrixFailsAtMappingAndLeavesTheFileAlone) {
    ScratchDir dir("empty");
    const std::string path = dir.file("x.bin");
    const std::vector<char> contents = pattern(96);
    writeFile(path, contents);
    // One zero dimension makes the byte count zero. ReadWrite cuts larger files to size, so this
    // checks that the old contents survive when the size asked for is zero.
    for (auto [rows, cols] : {std::pair{0ull, 4ull}, {3ull, 0ull}}) {
        const std::string msg = messageOf(
            [&, rows = rows, cols = cols] { MemoryMappedMatrix<double> m(path, rows, cols, AccessMode::ReadWrite); });
        EXPECT_EQ(msg.rfind("Boost map failed: ", 0), 0u) << msg;
        EXPECT_EQ(contentOf(path), contents);
    }
    const std::string missing = dir.file("missing.bin");
    EXPECT_EQ(messageOf([&] { MemoryMappedMatrix<double> m(missing, 0, 0, AccessMode::ReadWrite); })
                  .rfind("Boost map failed: ", 0),
              0u);
    EXPECT_FALSE(fs::exists(missing));

    const std::string empty_file = dir.file("empty.bin");
    writeFile(empty_file, {});
    // An empty file matches 0 x 5 exactly, so the size check passes and the failure comes from the
    // mapping step. With the 96-byte file below, the size check reports first.
    EXPECT_EQ(messageOf([&] { MemoryMappedMatrix<double> m(empty_file, 0, 5, AccessMode::ReadOnly); })
                  .rfind("Boost map failed: ", 0),
              0u);
    EXPECT_EQ(messageOf([&] { MemoryMappedMatrix<double> m(path, 0, 5, AccessMode::ReadOnly); }),
              "MemoryMappedMatrix: the file '" + path + "' holds 96 bytes, but 0 x 5 elements of 8 bytes need 0; "
              "open it read-only with the rows and columns it was written with.");
}

// Every instantiation stores its elements raw and native, column-major.
template <class T>
class MemoryMappedMatrixTyped : public ::testing::Test {};

using ElementTypes = ::testing::Types<std::complex<double>, std::complex<float>, double, float, int, short,
                                      unsigned short, char, unsigned char>;
TYPED_TEST_SUITE(MemoryMappedMatrixTyped, ElementTypes);

TYPED_TEST(MemoryMappedMatrixTyped, FileHoldsTheRawElements) {
    using T = TypeParam;
    ScratchDir dir("typed");
    const std::string path = dir.file("x.bin");
    std::vector<T> expected(12);
    // Values run from -7 to 48 and fit a signed char; unsigned types wrap the negative ones, -7
    // becoming 249 in an unsigned char. None is 0, so an element left unwritten in the zero-filled
    // file would show up in the comparison.
    for (std::size_t k = 0; k < expected.size(); ++k) expected[k] = static_cast<T>(static_cast<int>(k) * 5 - 7);
    {
        MemoryMappedMatrix<T> m(path, 3, 4, AccessMode::ReadWrite);
        for (unsigned long long j = 0; j < 4; ++j)
            for (unsigned long long i = 0; i < 3; ++i) m(i, j) = expected[i + 3 * j];
    }
    const std::vector<char> bytes = contentOf(path);
    ASSERT_EQ(bytes.size(), 12 * sizeof(T));
    EXPECT_EQ(std::memcmp(bytes.data(), expected.data(), bytes.size()), 0);

    const MemoryMappedMatrix<T> reader(path, 4, 3, AccessMode::ReadOnly);
    // In the 4 x 3 shape, (0, 2) is index 0 + 2 * 4 = 8, holding 8 * 5 - 7 = 33; in the 3 x 4
    // shape the same element was (2, 2).
    EXPECT_EQ(reader(0, 2), expected[8]);  // another shape of the same count reinterprets the bytes
}

// Resizing a file that a live matrix maps would take its pages away (the next
// read through it ends the process with SIGBUS); opening it at its own size
// shares it, and once the mapping is gone the file may be resized again.
TEST(MemoryMappedMatrix, AFileMappedHereIsNeverResized) {
    const ScratchDir dir("mmap_live_resize");
    const std::string path = dir.file("m.bin");
    auto live = std::make_unique<MemoryMappedMatrix<double>>(path, 4, 3, AccessMode::ReadWrite);
    live->getMap().setConstant(2.5);
    // For the 96-byte file, 2 x 3 would shrink it to 48 bytes and 8 x 3 would grow it to 192; both
    // directions are refused.
    for (const auto& [rows, cols] : {std::pair{2ull, 3ull}, std::pair{8ull, 3ull}}) {
        try {
            MemoryMappedMatrix<double> other(path, rows, cols, AccessMode::ReadWrite);
            ADD_FAILURE() << "a mapped file was resized";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()),
                      "MemoryMappedMatrix: the file '" + path +
                          "' is mapped by a live matrix, selector or solver of this process with "
                          "another size; resizing it would take that mapping's pages away. Release "
                          "the other handle first or use another path.");
        }
    }
    EXPECT_EQ(fs::file_size(path), 96u);
    // Summing reads all twelve elements (12 * 2.5 = 30) through the mapping that was there before
    // the refused attempts.
    EXPECT_EQ(live->getMap().sum(), 30.0);
    {
        MemoryMappedMatrix<double> shared(path, 4, 3, AccessMode::ReadWrite);
        EXPECT_EQ(shared(3, 2), 2.5);
    }
    // The shared matrix has just been destroyed, but live still maps the file: ending one of two
    // mappings must not lift the refusal.
    EXPECT_THROW(MemoryMappedMatrix<double>(path, 2, 2, AccessMode::ReadWrite), std::runtime_error);
    live.reset();
    MemoryMappedMatrix<double> resized(path, 2, 2, AccessMode::ReadWrite);
    EXPECT_EQ(fs::file_size(path), 32u);
}

// The refusal knows a file by its identity, so a read-only mapping counts and
// another name of the same file (a hard link) is refused too; it ends with the
// last mapping.
TEST(MemoryMappedMatrix, AChangeToAFileMappedHereIsRefusedUnderAnyOfItsNames) {
    const ScratchDir dir("mmap_live_change");
    const std::string path = dir.file("m.bin");
    const std::string other_name = dir.file("hard.bin");
    { MemoryMappedMatrix<double>(path, 3, 2, AccessMode::ReadWrite).getMap().setConstant(1.5); }
    fs::create_hard_link(path, other_name);
    auto reader = std::make_unique<const MemoryMappedMatrix<double>>(path, 3, 2, AccessMode::ReadOnly);
    for (const std::string& name : {path, other_name}) {
        // The second argument opens the message and the third is inserted after "of this process",
        // so a caller can name itself and its reason.
        EXPECT_EQ(messageOf([&] { requireNotMappedHere(name, "who", " and why"); }),
                  "who: the file '" + name +
                      "' is mapped by a live matrix, selector or solver of this process and why. Release the "
                      "other handle first or use another path.");
    }
    EXPECT_NO_THROW(requireNotMappedHere(dir.file("absent.bin"), "who", ""));
    reader.reset();
    EXPECT_NO_THROW(requireNotMappedHere(path, "who", ""));
}

// A writable matrix never goes through a link: resizing its target would
// change a file the caller never named. Both the link and the file it names
// (or the missing file a dangling link names) stay as they were.
TEST(MemoryMappedMatrix, ReadWriteRefusesASymbolicLinkAndLeavesItsTargetAlone) {
    const ScratchDir dir("mmap_link");
    const std::string target = dir.file("target.bin");
    const std::string missing = dir.file("missing.bin");
    // Nine bytes, unlike the 96 that 3 x 4 doubles need, so a resize through the link would
    // visibly change the target.
    writeFile(target, pattern(9));
    const std::string link = dir.file("link.bin");
    const std::string dangling = dir.file("dangling.bin");
    fs::create_symlink(target, link);
    fs::create_symlink(missing, dangling);
    for (const std::string& path : {link, dangling}) {
        EXPECT_EQ(messageOf([&] { MemoryMappedMatrix<double> m(path, 3, 4, AccessMode::ReadWrite); }),
                  "MemoryMappedMatrix: '" + path +
                      "' is a symbolic link; a matrix is mapped only from a regular file. Choose another path.");
        EXPECT_TRUE(fs::is_symlink(path));
    }
    EXPECT_EQ(contentOf(target), pattern(9));
    EXPECT_EQ(fs::read_symlink(link), target);
    EXPECT_FALSE(fs::exists(missing));
}
