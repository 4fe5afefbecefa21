/*
 * Tests the binary state files that the column scalers save and load. Expected bytes come from two
 * sources: fixture files on disk, and StateBytes, which assembles a file field by field so that a
 * test can damage one chosen field. A typical test fits a scaler on fixtureX(), writes or builds a
 * file in a scratch directory, loads it, and compares states with expectSameState(). A refused
 * load must leave the loading scaler unchanged, and a failed save must leave the existing file
 * unchanged. The exact byte offsets and message texts are part of what is tested, so a change to
 * the layout has to be carried into the sizes and offsets here.
 */
#include <Eigen/Core>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "ml/column_scalers.h"
#include "ml/scaler_state_head.h"
#include "solver_base/thrown_message.h"
#include "support/address_space_limit.h"
#include "support/file_bytes.h"
#include "support/file_size_limit.h"
#include "support/scratch_dir.h"
#include "utils/file_fault.h"

namespace sm = zelk::ml_methods::scaler_methods;
using zelk_test::contentOf;
using zelk_test::thrownMessage;
using zelk_test::writeFile;

namespace {

using Map = Eigen::Map<Eigen::MatrixXd>;

std::string fixture(const std::string& name) {
    return contentOf(std::string(ZELK_FIXTURE_DIR) + "/" + name);
}

// The matrix of make_scaler_state_fixtures.py: its middle column is dropped.
Eigen::MatrixXd fixtureX() {
    // The comma initialiser fills row by row, whatever the storage order. The middle column is
    // constant, so it has no spread to scale by.
    Eigen::MatrixXd X(4, 3);
    X << 1, 7, -2,
         2, 7, 0,
         4, 7, 3,
         9, 7, 11;
    return X;
}

// An empty vector has no storage: memcmp must not see its null pointer.
bool sameBits(const Eigen::VectorXd& a, const Eigen::VectorXd& b) {
    // Unlike ==, memcmp tells -0.0 from 0.0 and accepts two NaNs of the same bit pattern.
    return a.size() == b.size() &&
           (a.size() == 0 || std::memcmp(a.data(), b.data(), sizeof(double) * static_cast<std::size_t>(a.size())) == 0);
}

// Everything a file holds, compared bit for bit.
void expectSameState(const sm::DataTransformer& a, const sm::DataTransformer& b, const std::string& label) {
    // The thread count is not compared here; a test that cares about it checks it separately.
    EXPECT_TRUE(sameBits(a.get_centers(), b.get_centers())) << label;
    EXPECT_TRUE(sameBits(a.get_scales(), b.get_scales())) << label;
    EXPECT_EQ(a.get_with_center(), b.get_with_center()) << label;
    EXPECT_EQ(a.get_with_scale(), b.get_with_scale()) << label;
    EXPECT_EQ(a.get_dropped_indices(), b.get_dropped_indices()) << label;
    EXPECT_EQ(a.is_fitted(), b.is_fitted()) << label;
    const auto* lpA = dynamic_cast<const sm::LpNormScaler*>(&a);
    const auto* lpB = dynamic_cast<const sm::LpNormScaler*>(&b);
    // Either both are Lp-norm scalers or neither is. A failed ASSERT returns from this helper
    // only, so the calling test carries on.
    ASSERT_EQ(lpA == nullptr, lpB == nullptr) << label;
    if (lpA != nullptr) EXPECT_EQ(lpA->get_norm_type(), lpB->get_norm_type()) << label;
}

// X is taken by value, so the in-place transform works on a copy and the caller's matrix keeps its
// values.
Eigen::MatrixXd transformed(const sm::DataTransformer& scaler, Eigen::MatrixXd X) {
    Map view(X.data(), X.rows(), X.cols());
    scaler.transform_inplace(view);
    return X;
}

// A state file built from the layout, field by field, little-endian.
class StateBytes {
public:
    StateBytes& u8(std::uint8_t v) { return raw(&v, 1); }
    StateBytes& u64(std::uint64_t v) { return raw(&v, 8); }
    StateBytes& i32(std::int32_t v) { return raw(&v, 4); }
    StateBytes& f64(double v) { return raw(&v, 8); }
    // The length goes first as 8 bytes and no terminator follows: a 12-letter name takes 20 bytes.
    StateBytes& text(const std::string& s) {
        u64(s.size());
        bytes_ += s;
        return *this;
    }
    // Writes the row count, the column count, then the values. The row count is v.size() whatever
    // cols says, so a cols other than 1 gives a record whose header promises more values than
    // follow.
    StateBytes& vector(const std::vector<double>& v, std::uint64_t cols = 1) {
        u64(v.size()).u64(cols);
        for (const double x : v) f64(x);
        return *this;
    }
    StateBytes& indices(const std::vector<std::uint64_t>& v) {
        u64(v.size());
        for (const std::uint64_t j : v) u64(j);
        return *this;
    }
    const std::string& bytes() const { return bytes_; }

private:
    // Copies the value as it lies in memory, which gives the little-endian layout on a
    // little-endian host. Returning *this lets the calls be chained in file order.
    StateBytes& raw(const void* p, std::size_t n) {
        bytes_.append(static_cast<const char*>(p), n);
        return *this;
    }
    std::string bytes_;
};

// The defaults describe a valid Lp-norm state of three columns with the middle one dropped. A test
// changes one member, so that only the rule it breaks can cause the refusal.
struct Fields {
    std::string name = "LpNormScaler";
    std::vector<double> centers{1.0, 2.0, 3.0};
    std::vector<double> scales{4.0, 1.0, 6.0};
    std::vector<std::uint64_t> dropped{1};
    std::uint8_t fitted = 1;
    std::optional<std::int32_t> norm_type = 1;
};

// Field order: byte-order byte (1 for little-endian), name, centres, scales, two flags, dropped
// columns, fitted byte. The norm type comes last and is left out when unset, as in a z-score
// state.
std::string stateFile(const Fields& f) {
    StateBytes b;
    b.u8(1).text(f.name).vector(f.centers).vector(f.scales).u8(1).u8(1).indices(f.dropped).u8(f.fitted);
    if (f.norm_type) b.i32(*f.norm_type);
    return b.bytes();
}

}  // namespace

// The fixtures are written by make_scaler_state_fixtures.py from the layout.
TEST(ScalerStateFile, SaveWritesTheLayoutByteForByteAndTheOtherByteOrderLoadsBitForBit) {
    const zelk_test::ScratchDir dir("scaler_layout");
    // make is a factory because each case needs three separate scalers: one to fit, one to load
    // the big-endian fixture and one to reload the saved file.
    struct Case {
        std::string stem;
        std::function<std::unique_ptr<sm::DataTransformer>()> make;
        std::size_t size;
    };
    const std::vector<Case> cases = {
        {"zscore", [] { return std::make_unique<sm::ZScoreScaler>(true, true, 1); }, 120},
        {"lpnorm", [] { return std::make_unique<sm::LpNormScaler>(2, true, true, 1); }, 124}};
    for (const Case& c : cases) {
        const auto fitted = c.make();
        fitted->fit(fixtureX(), 1e-12);
        const std::string path = dir.file(c.stem + ".bin");
        fitted->save(path);
        const std::string saved = contentOf(path);
        // 120 = 1 + 8 + 12 for the head, 2 * (16 + 24) for two vectors of three, 2 flags, 8 + 8
        // for one dropped index and 1 fitted byte. The Lp-norm file adds 4 bytes of norm type.
        EXPECT_EQ(saved.size(), c.size) << c.stem;
        EXPECT_EQ(saved, fixture("scaler_" + c.stem + "_le.bin")) << c.stem;

        const auto fromBigEndian = c.make();
        fromBigEndian->load(std::string(ZELK_FIXTURE_DIR) + "/scaler_" + c.stem + "_be.bin");
        expectSameState(*fromBigEndian, *fitted, c.stem + " big-endian");

        const auto reloaded = c.make();
        reloaded->load(path);
        expectSameState(*reloaded, *fitted, c.stem + " round trip");
        // Data other than the fitted matrix, so the comparison exercises the stored centres and
        // scales on new values.
        const Eigen::MatrixXd newData = fixtureX().array() * 1.5 + 0.25;
        const Eigen::MatrixXd expected = transformed(*fitted, newData);
        const Eigen::MatrixXd actual = transformed(*reloaded, newData);
        // 12 is the 4 x 3 entries, compared bit for bit, the dropped column included.
        EXPECT_EQ(std::memcmp(actual.data(), expected.data(), sizeof(double) * 12), 0) << c.stem;
    }
}

// Each refusal, an unfitted state included, leaves the loading scaler as it was.
TEST(ScalerStateFile, ADamagedOrForeignFileIsRefusedAndChangesNothing) {
    const zelk_test::ScratchDir dir("scaler_damaged");
    const std::string path = dir.file("state.bin");
    // Every case starts from a copy of this fitted scaler, so anything a refused load had already
    // taken over would show as a difference.
    sm::LpNormScaler reference(2, true, true, 1);
    reference.fit(fixtureX(), 1e-12);
    const Eigen::MatrixXd expected = transformed(reference, fixtureX());

    const auto with = [](const std::function<void(Fields&)>& change) {
        Fields f;
        change(f);
        return stateFile(f);
    };
    // 37 bytes up to the column count, then one of the 2^43 promised.
    const std::string hugeVector =
        StateBytes().u8(1).text("LpNormScaler").u64(std::uint64_t{1} << 40).u64(1).u8(0).bytes();
    const std::string invalid = "LpNormScaler::load: invalid saved state: ";

    struct Case {
        std::string name;
        std::string bytes;
        std::string message;
    };
    // The position of two entries matters: cases[0] and cases[4] get their messages, and cases[4]
    // its damaged bytes, after the list is built. Put new cases behind them. The two-column record
    // promises 4 * 2 values but holds 4, so its message also shows that the column count is
    // refused before the values are read.
    std::vector<Case> cases = {
        {"vector length 2^40", hugeVector, ""},
        {"vector length 2^26", StateBytes().u8(1).text("LpNormScaler").u64(std::uint64_t{1} << 26).u64(1).bytes(),
         "Failed to read 536870912 bytes from input stream! Read 0"},
        {"vector bytes overflow", StateBytes().u8(1).text("LpNormScaler").u64(std::uint64_t{1} << 62).u64(1).bytes(),
         "cereal load: size_t overflow in 4611686018427387904 * 8"},
        {"name length 2^40", StateBytes().u8(1).u64(std::uint64_t{1} << 40).bytes(),
         "Failed to read 1099511627776 bytes from input stream! Read 0"},
        {"dropped count 2^40", with([](Fields& f) { f.dropped.clear(); }), ""},
        {"different lengths", with([](Fields& f) { f.scales.pop_back(); }),
         invalid + "the centres have 3 entries and the scales 2."},
        {"dropped index >= p", with([](Fields& f) { f.dropped = {3}; }),
         invalid + "dropped column 3 is not below the 3 fitted columns."},
        {"unsorted dropped", with([](Fields& f) { f.dropped = {2, 0}; }),
         invalid + "the dropped columns are not strictly ascending (2 before 0)."},
        {"repeated dropped", with([](Fields& f) { f.dropped = {1, 1}; }),
         invalid + "the dropped columns are not strictly ascending (1 before 1)."},
        {"norm_type 7", with([](Fields& f) { f.norm_type = 7; }), invalid + "norm_type 7 is neither 0 nor 1."},
        {"trailing byte", stateFile(Fields()) + std::string(1, '\0'),
         invalid + "the file holds 1 byte after its last field."},
        {"two-column record", StateBytes().u8(1).text("LpNormScaler").vector({1, 2, 3, 4}, 2).bytes(),
         invalid + "a vector record has 2 columns instead of 1."},
        {"byte-order byte 2", std::string(1, '\2') + stateFile(Fields()).substr(1),
         invalid + "the byte-order byte is 2, neither 0 nor 1."},
        {"other class", with([](Fields& f) { f.name = "ZScoreScaler"; f.norm_type.reset(); }),
         "LpNormScaler::load: Type mismatch. Expected 'LpNormScaler', got 'ZScoreScaler'"},
        // The name read from the file reaches R inside the message: bytes R
        // could not take for text are quoted, valid UTF-8 stays as it is.
        {"name of stray bytes", StateBytes().u8(1).text("Lp\xff\xfe\nNorm\x01\xc3").bytes(),
         "LpNormScaler::load: Type mismatch. Expected 'LpNormScaler', got 'Lp\\xFF\\xFE\\x0ANorm\\x01\\xC3'"},
        {"name in UTF-8", StateBytes().u8(1).text("Z\xc3\xa9lk \xe2\x9c\x93").bytes(),
         "LpNormScaler::load: Type mismatch. Expected 'LpNormScaler', got 'Z\xc3\xa9lk \xe2\x9c\x93'"},
        {"unfitted", with([](Fields& f) { f.fitted = 0; }), "LpNormScaler::load: Loaded state is not fitted"},
    };
    // A dropped count of 2^40 after valid vectors: the count field sits just
    // after the two flags.
    std::string& hugeDropped = cases[4].bytes;
    // Head 1 + 8 + 12, two vectors of 16 + 24 bytes, two flags: the count starts at byte 103. The
    // empty dropped list wrote 0 there, which the next lines overwrite.
    const std::size_t countAt = 1 + 8 + 12 + 2 * (16 + 24) + 2;
    const std::uint64_t count = std::uint64_t{1} << 40;
    std::memcpy(&hugeDropped[countAt], &count, 8);
    // 2^40 indices of 8 bytes are 8796093022208 bytes. What is left to read after the count is the
    // fitted byte and the 4-byte norm type, so 5 bytes. hugeDropped must not be used after the
    // loop below, because push_back may move the cases.
    cases[4].message = "Failed to read 8796093022208 bytes from input stream! Read " +
                       std::to_string(hugeDropped.size() - countAt - 8);
    cases[0].message = "Failed to read 8796093022208 bytes from input stream! Read 1";

    // Every strict prefix of a valid file is a truncation.
    const std::string whole = stateFile(Fields());
    // The valid file has 124 bytes, so this adds the lengths 0 to 123. Only the start of the
    // message is given, since the byte counts in it depend on the field that is cut.
    for (std::size_t length = 0; length < whole.size(); ++length) {
        cases.push_back({"truncated to " + std::to_string(length), whole.substr(0, length),
                         "Failed to read "});
    }

    for (const Case& c : cases) {
        sm::LpNormScaler scaler = reference;
        writeFile(path, c.bytes);
        std::string message;
        {
            // A file's counts must never turn into allocations it cannot back.
            const zelk_test::AddressSpaceLimit limit(256u << 20);
            // The 2^26 case asks for 512 MiB, twice the limit, so allocating before reading would
            // end in another message than the expected short read. The enclosing block ends the
            // limit before the checks run.
            message = thrownMessage<std::exception>([&] { scaler.load(path); });
        }
        // rfind with position 0 can match only at the start, so it is a prefix test.
        if (c.name.rfind("truncated", 0) == 0) {
            EXPECT_EQ(message.rfind(c.message, 0), 0u) << c.name << ": " << message;
        } else {
            EXPECT_EQ(message, c.message) << c.name;
        }
        EXPECT_TRUE(scaler.is_fitted()) << c.name;
        expectSameState(scaler, reference, c.name);
        // A tolerance of 0 makes isApprox demand equal values.
        EXPECT_TRUE(transformed(scaler, fixtureX()).isApprox(expected, 0.0)) << c.name;
    }
}

// A reader of another kind of state names a scaler's by its head alone, in
// either byte order; a head that is cut, foreign or names no scaler is none.
TEST(ScalerStateFile, ItsHeadAloneTellsWhichScalerAFileHolds) {
    // The byte-order byte, the name's length and the 12 bytes of the name.
    const std::string zscore = fixture("scaler_zscore_le.bin");
    struct Case {
        std::string what;
        std::string bytes;
        std::string held;
    };
    // The head is 1 + 8 + 12 = 21 bytes: 20 loses the name's last letter and 5 stops inside the
    // length. "ZScoreScalar" also has 12 letters, so only its spelling can rule it out. An empty
    // held means that no scaler was recognised.
    const std::vector<Case> cases = {
        {"z-score state", zscore, "a z-score scaler"},
        {"Lp-norm state, big-endian", fixture("scaler_lpnorm_be.bin"), "an Lp-norm scaler"},
        {"its head alone", zscore.substr(0, 21), "a z-score scaler"},
        {"a head cut in the name", zscore.substr(0, 20), ""},
        {"a head cut in the length", zscore.substr(0, 5), ""},
        {"an empty file", "", ""},
        {"another name", StateBytes().u8(1).text("ZScoreScalar").bytes(), ""},
        {"byte-order byte 2", std::string(1, '\2') + zscore.substr(1), ""},
        {"the length of the big-endian name read little-endian",
         std::string(1, '\1') + fixture("scaler_lpnorm_be.bin").substr(1), ""},
        // A solver's state begins with its step count and step limit.
        {"a solver's state", StateBytes().u8(1).u64(3).u64(100).u64(4).bytes(), ""},
    };
    for (const Case& c : cases) EXPECT_EQ(sm::scalerStateHeldBy(c.bytes), c.held) << c.what;
}

// A file whose head announces a name longer than any scaler's, and longer
// than the file, is no scaler state rather than a cut one; the message stays
// the archive's short read. A name cut short is still a cut file.
TEST(ScalerStateFile, ANameLongerThanTheFileAndEveryScalerNamesAnotherKindOfFile) {
    const zelk_test::ScratchDir dir("scaler_foreign");
    const std::string path = dir.file("state.bin");
    struct Case {
        std::string what;
        std::string bytes;
        std::string message;
        std::string fault;
    };
    // The bits of 0.5 read as an integer are 4602678819172646912, and the 8 bytes after it are all
    // that can be read. In the last case the name starts at byte 1 + 8 = 9 and its six letters end
    // at byte 15.
    const std::vector<Case> cases = {
        // An augmented net's state begins with its lambda2 (0.5 here).
        {"a double where the length belongs", StateBytes().u8(1).f64(0.5).u64(7).bytes(),
         "Failed to read 4602678819172646912 bytes from input stream! Read 8", sm::kNotAScalerState},
        {"a name of 13 bytes in 12", StateBytes().u8(1).u64(13).bytes() + std::string(12, 'x'),
         "Failed to read 13 bytes from input stream! Read 12", sm::kNotAScalerState},
        {"a scaler's name cut short", StateBytes().u8(1).u64(12).bytes() + "LpNorm",
         "Failed to read 12 bytes from input stream! Read 6",
         "reading an archived record needs 12 bytes from byte 9 on, but the file ends at byte 15"},
    };
    for (const Case& c : cases) {
        writeFile(path, c.bytes);
        sm::LpNormScaler scaler(2, true, true, 1);
        // Caught by hand because both the message and the fault are needed. The fault stays empty
        // when the exception is no FileFault, and both stay empty when nothing is thrown, so
        // either outcome fails the checks below.
        std::string message, fault;
        try {
            scaler.load(path);
        } catch (const std::exception& e) {
            message = e.what();
            if (const auto* file = dynamic_cast<const zelk::utils::FileFault*>(&e)) fault = file->fault();
        }
        EXPECT_EQ(message, c.message) << c.what;
        EXPECT_EQ(fault, c.fault) << c.what;
        EXPECT_FALSE(scaler.is_fitted()) << c.what;
    }
}

TEST(ScalerStateFile, AnUnfittedScalerIsSavedAndItsFileRefusedWithoutTakingItsState) {
    const zelk_test::ScratchDir dir("scaler_unfitted");
    const std::string path = dir.file("unfitted.bin");
    sm::ZScoreScaler unfitted(false, true, 1);
    unfitted.save(path);
    // The 120 bytes of the fitted file less two vectors of 24 bytes and one index of 8: the empty
    // vectors keep their 16-byte headers and the dropped list its count.
    EXPECT_EQ(contentOf(path).size(), 64u);

    // The two flags are the reverse of those in the file, so a load that took them before refusing
    // would be noticed.
    sm::ZScoreScaler target(true, false, 3);
    target.fit(fixtureX(), 0.0);
    const sm::ZScoreScaler before = target;
    EXPECT_EQ(thrownMessage<std::runtime_error>([&] { target.load(path); }),
              "ZScoreScaler::load: Loaded state is not fitted");
    expectSameState(target, before, "unfitted");
    // Three threads here against one in the saved scaler: the refused load must not touch this
    // setting either.
    EXPECT_EQ(target.get_n_threads(), 3);

    EXPECT_EQ(thrownMessage<std::runtime_error>([&] { target.load(dir.file("absent.bin")); }),
              "ZScoreScaler::load: Cannot open '" + dir.file("absent.bin") + "' for reading");
    EXPECT_EQ(thrownMessage<std::runtime_error>([&] { target.load(dir.path().string()); }),
              "ZScoreScaler::load: '" + dir.path().string() +
                  "' is not a regular file (a directory, pipe or device); a saved state is read "
                  "only from a regular file.");
}

TEST(ScalerStateFile, AFailedSaveLeavesAnExistingFileByteIdentical) {
    const zelk_test::ScratchDir dir("scaler_failed_save");
    sm::ZScoreScaler scaler(true, true, 1);
    scaler.fit(fixtureX(), 1e-12);

    const std::string missing = dir.file("no_such_dir/state.bin");
    EXPECT_EQ(thrownMessage<std::runtime_error>([&] { scaler.save(missing); }),
              "ZScoreScaler::save: Cannot open '" + missing + "' for writing: its folder '" +
                  dir.file("no_such_dir") + "' does not exist.");

    const std::string existing = dir.file("existing.bin");
    // 100 bytes of x cannot be mistaken for any part of a state, so a partial overwrite would
    // show.
    const std::string old(100, 'x');
    writeFile(existing, old);
    std::string message;
    {
        // The state needs 120 bytes, so a limit of 64 makes the write fail partway. The limit ends
        // with the block, before the file is read back.
        const zelk_test::FileSizeLimit limit(64);
        message = thrownMessage<std::runtime_error>([&] { scaler.save(existing); });
    }
    // Only the prefix is fixed, as the rest of the message is not pinned down here.
    EXPECT_EQ(message.rfind("ZScoreScaler::save: ", 0), 0u) << message;
    EXPECT_EQ(contentOf(existing), old);
    // The one entry is existing.bin, so the first save did not create the missing folder either.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator()),
              1);  // no temporary file left behind
}
