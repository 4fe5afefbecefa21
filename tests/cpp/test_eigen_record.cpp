/*
 * Pins down how Eigen matrices and vectors are stored in a cereal portable binary archive: a
 * 64-bit row count, a 64-bit column count, then the elements column by column. Objects go through
 * writeRecord to a byte string and back through readRecord, while LittleEndianBytes builds strings
 * by hand, both to check the writer's exact output and to feed the reader records the writer would
 * not produce. The failure tests also look at the target afterwards where a refused record must
 * leave it untouched. No state is shared between tests.
 */
#include <gtest/gtest.h>

#include <Eigen/Core>
#include <cereal/archives/portable_binary.hpp>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <string>

#include "utils/eigen_record.h"

namespace {

using cereal::PortableBinaryInputArchive;
using cereal::PortableBinaryOutputArchive;

template <class T>
std::string writeRecord(const T& object, PortableBinaryOutputArchive::Options options =
                                             PortableBinaryOutputArchive::Options::Default()) {
    std::ostringstream os(std::ios::binary);
    {
        // The archive's constructor writes the byte-order byte, so it is there even before the
        // first object.
        PortableBinaryOutputArchive archive(os, options);
        archive(object);
    }
    return os.str();
}

template <class T>
void readRecord(const std::string& bytes, T& object) {
    std::istringstream is(bytes, std::ios::binary);
    // The constructor consumes the byte-order byte and learns from it whether to swap, so no
    // options are needed here whichever order was written.
    PortableBinaryInputArchive archive(is);
    archive(object);
}

// Hand-made archive contents, independent of the record code. The test hosts
// are little-endian, so a plain copy of each number is its archived form.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "little-endian host expected");
struct LittleEndianBytes {
    std::string bytes = std::string(1, '\x01');  // byte-order byte: little-endian
    // The width written is that of T, so counts need an explicit put<std::uint64_t>(2): a plain
    // put(2) would append a 4-byte int and shift everything after it.
    template <class T>
    LittleEndianBytes& put(T value) {
        char raw[sizeof(T)];
        std::memcpy(raw, &value, sizeof(T));
        bytes.append(raw, sizeof(T));
        return *this;
    }
};

TEST(EigenRecord, LayoutSizes) {
    // One byte-order byte precedes every record written here.
    EXPECT_EQ(writeRecord(Eigen::VectorXd()).size(), 1u + 16u);
    // eval() turns the Zero expression into a plain vector, since writeRecord deduces its
    // argument's exact type. The sizes are two 8-byte counts plus 3 * 8 bytes of doubles, or 3 * 4
    // of ints below.
    EXPECT_EQ(writeRecord(Eigen::VectorXd::Zero(3).eval()).size(), 1u + 16u + 24u);
    EXPECT_EQ(writeRecord(Eigen::VectorXi::Zero(3).eval()).size(), 1u + 16u + 12u);
    EXPECT_EQ(writeRecord(Eigen::MatrixXd(5, 0)).size(), 1u + 16u);
    EXPECT_EQ(writeRecord(Eigen::MatrixXd(0, 5)).size(), 1u + 16u);

    // The exact bytes of a 2 x 2 matrix: counts, then column-major elements.
    Eigen::MatrixXd m(2, 2);
    // The comma initializer fills row by row, so the columns are (1, 3) and (2, 4), which gives
    // the order 1, 3, 2, 4 expected below.
    m << 1.0, 2.0, 3.0, 4.0;
    const std::string expected = LittleEndianBytes()
                                     .put<std::uint64_t>(2)
                                     .put<std::uint64_t>(2)
                                     .put(1.0)
                                     .put(3.0)
                                     .put(2.0)
                                     .put(4.0)
                                     .bytes;
    EXPECT_EQ(writeRecord(m), expected);
    Eigen::VectorXi v(2);
    v << -1, 7;
    EXPECT_EQ(writeRecord(v), LittleEndianBytes()
                                  .put<std::uint64_t>(2)
                                  .put<std::uint64_t>(1)
                                  .put<std::int32_t>(-1)
                                  .put<std::int32_t>(7)
                                  .bytes);
}

TEST(EigenRecord, RoundTripsKeepShapesAndValues) {
    Eigen::MatrixXd m = Eigen::MatrixXd::Random(4, 3);
    Eigen::VectorXd v = Eigen::VectorXd::Random(5);
    Eigen::VectorXi iv(3);
    // The smallest int is written as a difference because 2147483648 itself does not fit in an
    // int.
    iv << -2147483647 - 1, 0, 2147483647;
    Eigen::MatrixXd wide(5, 0), tall(0, 5);

    Eigen::MatrixXd m2, wide2, tall2;
    // These targets start longer than the records read into them, so loading has to shrink them,
    // in one case to nothing.
    Eigen::VectorXd v2 = Eigen::VectorXd::Ones(9), empty2 = Eigen::VectorXd::Ones(2);
    Eigen::VectorXi iv2;
    readRecord(writeRecord(m), m2);
    readRecord(writeRecord(v), v2);
    readRecord(writeRecord(iv), iv2);
    readRecord(writeRecord(wide), wide2);
    readRecord(writeRecord(tall), tall2);
    readRecord(writeRecord(Eigen::VectorXd()), empty2);
    EXPECT_EQ(m2, m);
    EXPECT_EQ(v2, v);
    EXPECT_EQ(iv2, iv);
    EXPECT_EQ(wide2.rows(), 5);
    EXPECT_EQ(wide2.cols(), 0);
    EXPECT_EQ(tall2.rows(), 0);
    EXPECT_EQ(tall2.cols(), 5);
    EXPECT_EQ(empty2.size(), 0);
}

TEST(EigenRecord, BigEndianArchiveReadsBackTheSameNumbers) {
    Eigen::MatrixXd m(2, 3);
    m << 1.5, -2.25, 3e300, 4e-300, 0.0, -0.0;
    Eigen::VectorXi iv(3);
    // The last value has four different bytes, so a missing swap would show as 0x04030201.
    iv << 1, -2, 0x01020304;
    const auto bigEndian = PortableBinaryOutputArchive::Options::BigEndian();
    const std::string mBytes = writeRecord(m, bigEndian);
    ASSERT_EQ(mBytes[0], '\0');  // the byte-order byte says big-endian
    // The row count's most significant byte comes first.
    EXPECT_EQ(mBytes.substr(1, 8), std::string("\0\0\0\0\0\0\0\x02", 8));
    Eigen::MatrixXd m2;
    Eigen::VectorXi iv2;
    readRecord(mBytes, m2);
    readRecord(writeRecord(iv, bigEndian), iv2);
    EXPECT_EQ(m2, m);
    EXPECT_EQ(iv2, iv);
}

TEST(EigenRecord, ReadingReusesStorageOnlyWhenTheElementCountMatches) {
    Eigen::MatrixXd source = Eigen::MatrixXd::Random(2, 6);
    const std::string bytes = writeRecord(source);

    // 3 x 4 and 2 x 6 both hold 12 elements, so the shape can change over the same storage; the 3
    // x 5 target below holds 15 and cannot keep its block.
    Eigen::MatrixXd same(3, 4);
    const double* before = same.data();
    readRecord(bytes, same);
    EXPECT_EQ(same.data(), before);
    EXPECT_EQ(same, source);

    Eigen::MatrixXd other(3, 5);
    readRecord(bytes, other);
    EXPECT_EQ(other.rows(), 2);
    EXPECT_EQ(other.cols(), 6);
    EXPECT_EQ(other, source);
}

TEST(EigenRecord, OversizedCountsFailTheCheckedProductBeforeAllocation) {
    struct Case {
        std::uint64_t rows, cols;
        const char* message;
    };
    // In the first case rows * cols still fits and only the multiplication by the 8-byte element
    // size reaches 2^64. In the second the element count is already 2^65.
    const Case cases[] = {
        {std::uint64_t{1} << 61, 1, "cereal load: size_t overflow in 2305843009213693952 * 8"},
        {std::uint64_t{1} << 33, std::uint64_t{1} << 32,
         "cereal load: size_t overflow in 8589934592 * 4294967296"},
    };
    for (const Case& c : cases) {
        // Only the counts are supplied, so the error must come from them and not from a failed
        // read of elements.
        const std::string bytes = LittleEndianBytes().put(c.rows).put(c.cols).bytes;
        Eigen::VectorXd target = Eigen::VectorXd::Constant(3, 7.0);
        try {
            readRecord(bytes, target);
            FAIL() << "expected an overflow for " << c.rows << " x " << c.cols;
        } catch (const std::overflow_error& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
        EXPECT_EQ(target, Eigen::VectorXd::Constant(3, 7.0));
    }
}

TEST(EigenRecord, RecordsThatNoObjectCanHoldAreRefused) {
    // One more than the largest signed 64-bit index. Multiplied by zero rows it gives zero
    // elements, so the overflow check on the product cannot catch it.
    const std::uint64_t huge = std::uint64_t{1} << 63;
    {
        // Zero elements, but a column count no Eigen index can hold.
        Eigen::MatrixXd target = Eigen::MatrixXd::Constant(2, 2, 1.0);
        EXPECT_THROW(readRecord(LittleEndianBytes().put<std::uint64_t>(0).put(huge).bytes, target),
                     std::runtime_error);
        EXPECT_EQ(target, Eigen::MatrixXd::Constant(2, 2, 1.0));
    }
    {
        // A vector of length 4 without storage.
        Eigen::VectorXd target = Eigen::VectorXd::Constant(2, 1.0);
        // The element count is 4 * 0 = 0, yet a VectorXd has one column by type: taking over the
        // row count would expose four elements the record gives no values for.
        EXPECT_THROW(
            readRecord(LittleEndianBytes().put<std::uint64_t>(4).put<std::uint64_t>(0).bytes,
                       target),
            std::runtime_error);
        EXPECT_EQ(target, Eigen::VectorXd::Constant(2, 1.0));
    }
}

TEST(EigenRecord, VectorRecordWithSeveralColumnsKeepsTheFirstColumn) {
    // The whole 2 x 2 block is consumed, so the next field is read correctly.
    const std::string bytes = LittleEndianBytes()
                                  .put<std::uint64_t>(2)
                                  .put<std::uint64_t>(2)
                                  .put(1.0)
                                  .put(2.0)
                                  .put(3.0)
                                  .put(4.0)
                                  .put<std::uint64_t>(1)
                                  .put<std::uint64_t>(1)
                                  .put(9.0)
                                  .bytes;
    std::istringstream is(bytes, std::ios::binary);
    PortableBinaryInputArchive archive(is);
    Eigen::VectorXd first, second;
    // Both vectors come from one archive, as the byte-order byte occurs once. The second record
    // starts at byte 1 + 16 + 32 = 49; stopping after the first column would take 3.0 and 4.0 for
    // its counts.
    archive(first, second);
    EXPECT_EQ(first, (Eigen::VectorXd(2) << 1.0, 2.0).finished());
    EXPECT_EQ(second, (Eigen::VectorXd(1) << 9.0).finished());
}

TEST(EigenRecord, TruncatedElementBlockFailsWithTheReadError) {
    std::string bytes = writeRecord(Eigen::VectorXd::Constant(4, 2.0).eval());
    // The full record has 1 + 16 + 32 = 49 bytes. Cutting three leaves the counts whole and 29
    // bytes of elements, so the failure falls in the element block, whose full 32 bytes the
    // message names.
    bytes.resize(bytes.size() - 3);
    Eigen::VectorXd target;
    try {
        readRecord(bytes, target);
        FAIL() << "expected a read failure";
    } catch (const cereal::Exception& e) {
        EXPECT_NE(std::string(e.what()).find("Failed to read 32 bytes"), std::string::npos)
            << e.what();
    }
}

}  // namespace
