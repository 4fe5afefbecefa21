// The scaler state file: save, load and the bounded reader behind load.
//
// Layout (each multi-byte value in the order of the leading byte): byte-order
// byte (1 little-endian, 0 big-endian); class name (u64 length, bytes);
// centres and scales as Eigen vector records (u64 rows, u64 columns = 1,
// doubles); with_center, with_scale (one byte each); dropped list (u64 count,
// u64 indices); fitted (one byte); then the class's own fields.
#include <cereal/types/string.hpp>
#include <cereal/types/vector.hpp>
#include <stdexcept>

#include "ml/data_transformer.h"
#include "ml/scaler_state_head.h"
#include "ml/scaler_state_reader.h"
#include "utils/eigen_record.h"
#include "utils/quoted_bytes.h"
#include "utils/replace_file.h"

namespace zelk::ml_methods::scaler_methods {

void failSavedState(const std::string& scaler, const std::string& what) {
    throw utils::InvalidFile(scaler + "::load: invalid saved state: " + what + ".", what);
}

namespace {

// The file's class name, which must be the loading scaler's.
void requireOwnName(const std::string& stored, const std::string& name) {
    if (stored == name) return;
    const std::string other = scalerWords(stored);
    throw utils::InvalidFile(
        name + "::load: Type mismatch. Expected '" + name + "', got '" + utils::text::quotedBytes(stored) + "'",
        other.empty() ? std::string(kNotAScalerState)
                      : "it holds the state of " + other + ", not of " + scalerWords(name));
}

// The cereal archive reads its byte-order byte itself, but it would take any
// non-zero value for "little-endian"; a file whose first byte is neither 0 nor
// 1 is not a scaler state. An empty file is left to the archive's short read.
std::istream& atByteOrderByte(std::istream& stream, const std::string& scaler) {
    const auto first = stream.peek();
    if (first != std::char_traits<char>::eof() && first != 0 && first != 1) {
        failSavedState(scaler, "the byte-order byte is " + std::to_string(first) +
                                   ", neither 0 nor 1");
    }
    stream.clear();
    return stream;
}

}  // namespace

ScalerStateReader::ScalerStateReader(std::istream& stream, std::uint64_t length, std::string scaler)
    : budget_(stream, length),
      scaler_(std::move(scaler)),
      archive_(atByteOrderByte(stream, scaler_)) {}

std::uint64_t ScalerStateReader::bytesLeft() const { return budget_.bytesLeft(); }

void ScalerStateReader::requireBytes(std::uint64_t count, std::uint64_t elementSize) const {
    budget_.require(count, elementSize);
}

void ScalerStateReader::readClassName(std::string& name) {
    std::uint64_t length = 0;
    archive_(length);
    try {
        requireBytes(length, 1);
    } catch (const utils::bounded_read::ArchiveFault& short_read) {
        // A solver's state, for one, begins with a number read here as a
        // length far beyond any scaler's name.
        if (!longerThanEveryScalerName(length)) throw;
        throw utils::bounded_read::ArchiveFault(short_read.what(), kNotAScalerState);
    }
    name.resize(static_cast<std::size_t>(length));
    archive_(cereal::binary_data(name.data(), static_cast<std::size_t>(length)));
}

void ScalerStateReader::read(Eigen::VectorXd& vector) {
    std::uint64_t rows = 0;
    std::uint64_t cols = 0;
    archive_(rows, cols);
    if (cols != 1) {
        failSavedState(scaler_, "a vector record has " + std::to_string(cols) + " columns instead of 1");
    }
    requireBytes(rows, sizeof(double));
    // Sized from empty: Eigen's resize of a non-empty vector leaves a dangling
    // pointer behind when the allocation fails.
    Eigen::VectorXd values(static_cast<Eigen::Index>(rows));
    archive_(cereal::binary_data(values.data(), static_cast<std::size_t>(rows) * sizeof(double)));
    vector.swap(values);
}

void ScalerStateReader::read(std::vector<std::uint64_t>& indices) {
    std::uint64_t count = 0;
    archive_(count);
    requireBytes(count, sizeof(std::uint64_t));
    indices.resize(static_cast<std::size_t>(count));
    archive_(cereal::binary_data(indices.data(), indices.size() * sizeof(std::uint64_t)));
}

void ScalerStateReader::read(bool& flag) {
    std::uint8_t byte = 0;
    archive_(byte);
    flag = byte != 0;
}

void ScalerStateReader::read(std::int32_t& value) { archive_(value); }

void DataTransformer::save(const std::string& path) const {
    const std::string name = get_name();
    utils::files::replaceFile(
        path,
        [&](std::ostream& stream) {
            cereal::PortableBinaryOutputArchive archive(stream);
            archive(name);
            serialize_to(archive);
        },
        name + "::save: Cannot open '" + path + "' for writing", name + "::save");
}

void DataTransformer::load(const std::string& path) {
    namespace bounded_read = utils::bounded_read;
    const std::string name = get_name();
    bounded_read::OpenedFile file =
        bounded_read::openRegularFile(path, name + "::load: Cannot open '" + path + "' for reading", name + "::load");
    const std::unique_ptr<DataTransformer> candidate = clone();
    // The archive's own short read (a flag or a count past the end) says
    // where the file ends, as the reader's checked counts do.
    const bounded_read::ReadBudget whole(file.stream, file.length);
    try {
        const bounded_read::ArchiveBudgetScope scope(whole);
        ScalerStateReader reader(file.stream, file.length, name);
        std::string stored;
        reader.readClassName(stored);
        requireOwnName(stored, name);
        candidate->serialize_from(reader);
        const std::uint64_t trailing = reader.bytesLeft();
        if (trailing != 0) {
            failSavedState(name,
                           "the file holds " + utils::bounded_read::byteCount(trailing) + " after its last field");
        }
    } catch (const utils::FileFault&) {
        throw;
    } catch (const cereal::Exception& e) {
        throw whole.cutShort(e);
    }
    candidate->validateLoadedState();
    // An unfitted state is a refusal like any other: the scaler keeps its fit.
    if (!candidate->fitted) {
        throw utils::InvalidFile(name + "::load: Loaded state is not fitted",
                                        "it holds a scaler that was never fitted");
    }

    swap_state(*candidate);
}

void DataTransformer::validateLoadedState() const {
    const std::string name = get_name();
    if (centers.size() != scales.size()) {
        failSavedState(name, "the centres have " + std::to_string(centers.size()) +
                                 " entries and the scales " + std::to_string(scales.size()));
    }
    const auto p = static_cast<std::uint64_t>(centers.size());
    for (std::size_t k = 0; k < dropped_indices.size(); ++k) {
        const std::uint64_t j = dropped_indices[k];
        if (j >= p) {
            failSavedState(name, "dropped column " + std::to_string(j) + " is not below the " +
                                     std::to_string(p) + " fitted columns");
        }
        if (k > 0 && j <= dropped_indices[k - 1]) {
            failSavedState(name, "the dropped columns are not strictly ascending (" +
                                     std::to_string(dropped_indices[k - 1]) + " before " +
                                     std::to_string(j) + ")");
        }
    }
}

}  // namespace zelk::ml_methods::scaler_methods
