// Reading a saved scaler state. The file is a cereal portable binary archive
// (byte-order byte, then every value in that order), but it is outside input:
// every count it holds is compared with the bytes left in the file before
// anything is sized by it, so a damaged file fails with the archive's own
// short-read message ("Failed to read <wanted> bytes from input stream! Read
// <left>") instead of asking for memory that its bytes cannot back.
#pragma once

#include <Eigen/Core>
#include <cereal/archives/portable_binary.hpp>
#include <cstdint>
#include <istream>
#include <string>
#include <vector>

#include "utils/bounded_read.h"

namespace zelk::ml_methods::scaler_methods {

// Throws utils::InvalidFile(scaler + "::load: invalid saved state: " +
// what + ".") whose fault is what.
[[noreturn]] void failSavedState(const std::string& scaler, const std::string& what);

class ScalerStateReader {
public:
    // stream is positioned at the start of a file of `length` bytes; scaler
    // names the loading class in messages. Reads the byte-order byte, which
    // must be 0 (big-endian) or 1 (little-endian).
    ScalerStateReader(std::istream& stream, std::uint64_t length, std::string scaler);

    template <class... Fields>
    void operator()(Fields&... fields) {
        (read(fields), ...);
    }

    // The class name at the start of the state: its length (u64), then its
    // bytes. A length longer than every scaler's name that the file cannot
    // even hold is refused as a file of another kind (kNotAScalerState),
    // not as a cut one; the message is the archive's short read all the same.
    void readClassName(std::string& name);
    // A vector record: row count, column count (which must be 1), elements.
    void read(Eigen::VectorXd& vector);
    // An index list: its count (u64), then the indices.
    void read(std::vector<std::uint64_t>& indices);
    // One byte; any value but 0 is true.
    void read(bool& flag);
    void read(std::int32_t& value);

    std::uint64_t bytesLeft() const;

private:
    // Sizes count elements of elementSize bytes against the bytes left.
    void requireBytes(std::uint64_t count, std::uint64_t elementSize) const;

    utils::bounded_read::ReadBudget budget_;
    std::string scaler_;
    cereal::PortableBinaryInputArchive archive_;
};

}  // namespace zelk::ml_methods::scaler_methods
