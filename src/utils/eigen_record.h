// How a dense Eigen matrix or vector travels inside a cereal archive: its row
// count (u64), its column count (u64, 1 for a vector), then its elements
// column-major as one raw block whose byte-order unit is the element size. The
// record carries no type tag: the enclosing serialize decides what comes next.
//
// cereal finds these two templates by argument-dependent lookup whenever a
// serialize hands an Eigen object to an archive, so no caller writes the counts.
// Stored types: Eigen::MatrixXd, Eigen::VectorXd and Eigen::VectorXi.
#pragma once

#include <Eigen/Core>
#include <cereal/cereal.hpp>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

#include "utils/bounded_read.h"
#include "utils/checked_arith.h"

namespace zelk::utils::eigen_record::detail {

template <class Derived>
constexpr bool isStoredType() {
    using Scalar = typename Derived::Scalar;
    constexpr bool scalarOk =
        std::is_same<Scalar, double>::value || std::is_same<Scalar, std::int32_t>::value;
    constexpr bool shapeOk =
        Derived::RowsAtCompileTime == Eigen::Dynamic &&
        (Derived::ColsAtCompileTime == Eigen::Dynamic || Derived::ColsAtCompileTime == 1) &&
        !Derived::IsRowMajor;
    return scalarOk && shapeOk;
}

// Byte count of a record: (rows * cols) * element size, each product checked.
inline std::uint64_t recordBytes(std::uint64_t rows, std::uint64_t cols, std::uint64_t elementSize,
                                 const char* what) {
    using zelk::utils::checked_arith::checked_mul;
    return checked_mul(checked_mul(rows, cols, what), elementSize, what);
}

// A record whose byte count is 0 can still name a dimension that no Eigen
// object has (a count of 2^63 or more) or, for a vector, a length its storage
// lacks (rows > 0, cols 0). Such a record is refused before the target changes.
inline void requireValidShape(std::uint64_t rows, std::uint64_t cols, bool isVector) {
    constexpr std::uint64_t kMaxIndex =
        static_cast<std::uint64_t>(std::numeric_limits<Eigen::Index>::max());
    const bool tooLarge = rows > kMaxIndex || cols > kMaxIndex;
    const bool hollowVector = isVector && cols == 0 && rows > 0;
    if (tooLarge || hollowVector) {
        const std::string shape = std::to_string(rows) + " x " + std::to_string(cols);
        const char* kind = isVector ? "vector" : "matrix";
        throw zelk::utils::InvalidFile(
            "cereal load: the Eigen record of " + shape + " elements describes no valid " + kind +
                "; the archive is corrupt.",
            zelk::utils::bounded_read::archiveFault(
                "describes " + shape + " elements, which no " + std::string(kind) + " has", 16));
    }
}

}  // namespace zelk::utils::eigen_record::detail

namespace Eigen {

template <class Archive, class Derived>
void save(Archive& archive, const PlainObjectBase<Derived>& object) {
    static_assert(zelk::utils::eigen_record::detail::isStoredType<Derived>(),
                  "Only MatrixXd, VectorXd and VectorXi are archived.");
    using Scalar = typename Derived::Scalar;
    const std::uint64_t rows = static_cast<std::uint64_t>(object.rows());
    const std::uint64_t cols =
        Derived::ColsAtCompileTime == 1 ? 1 : static_cast<std::uint64_t>(object.cols());
    archive(rows);
    archive(cols);
    const std::uint64_t bytes =
        zelk::utils::eigen_record::detail::recordBytes(rows, cols, sizeof(Scalar), "cereal save");
    archive(cereal::binary_data(object.data(), bytes));
}

template <class Archive, class Derived>
void load(Archive& archive, PlainObjectBase<Derived>& object) {
    static_assert(zelk::utils::eigen_record::detail::isStoredType<Derived>(),
                  "Only MatrixXd, VectorXd and VectorXi are archived.");
    using Scalar = typename Derived::Scalar;
    constexpr bool isVector = Derived::ColsAtCompileTime == 1;
    std::uint64_t rows = 0;
    std::uint64_t cols = 0;
    archive(rows);
    archive(cols);
    // A shape the file's remaining bytes cannot back is refused before the
    // object is sized by it.
    zelk::utils::bounded_read::requireArchiveRecord(rows, cols, sizeof(Scalar));
    const std::uint64_t bytes =
        zelk::utils::eigen_record::detail::recordBytes(rows, cols, sizeof(Scalar), "cereal load");
    zelk::utils::eigen_record::detail::requireValidShape(rows, cols, isVector);
    const Index r = static_cast<Index>(rows);
    const Index c = static_cast<Index>(cols);
    if constexpr (isVector) {
        // A vector record with several columns is consumed whole; the vector
        // keeps its first column.
        object.resize(r * c);
        archive(cereal::binary_data(object.data(), bytes));
        if (c > 1) object.conservativeResize(r);
    } else {
        object.resize(r, c);
        archive(cereal::binary_data(object.data(), bytes));
    }
}

}  // namespace Eigen
