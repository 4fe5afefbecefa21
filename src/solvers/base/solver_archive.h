// Saved solver states. A state file is a cereal portable binary archive: the
// byte-order byte, the base section written by TSolver_Base::serialize, then
// the members the concrete class adds. X and D are never in the file; a loaded
// solver is attached to the caller's views by reconnect().
//
// A state file is outside input. Reading therefore checks every invariant the
// solvers rely on (index ranges, disjoint index sets, container lengths,
// enumeration codes, the tie engine's text) before the object can be used, and
// a file with bytes after the state, or of another solver kind, is refused.
//
// Including this header also brings cereal's polymorphic support, so that a
// solver held by a std::unique_ptr to its base class is written with its class
// name; classes stored that way are registered with CEREAL_REGISTER_TYPE after
// their class definition (see the solver headers).
#pragma once

#include <cereal/archives/portable_binary.hpp>
#include <cereal/types/base_class.hpp>
#include <cereal/types/memory.hpp>
#include <cereal/types/polymorphic.hpp>
#include <cereal/types/string.hpp>
#include <cereal/types/vector.hpp>
#include <cstddef>
#include <fstream>
#include <string>
#include <type_traits>
#include <vector>

#include "solvers/base/sparse_beta_path.h"
#include "solvers/base/tsolver_base.h"
#include "utils/bounded_read.h"
#include "utils/eigen_record.h"

namespace zelk::tsolvers::ad {

template <class Archive>
void serialize(Archive& archive, SparseBetaStep& step) {
    archive(step.indices, step.values);
}

namespace solver_archive {

// A member written as it is and read with every count checked against the
// bytes left in the file (utils/bounded_read.h) before it sizes anything;
// field names the member in the read error.
template <class T>
struct Counted {
    T& value;
    const char* field;
};

template <class T>
Counted<T> counted(T& value, const char* field) {
    return {value, field};
}

template <class Archive, class T>
void save(Archive& archive, const Counted<T>& member) {
    archive(member.value);
}

// The readers call one another for nested containers; all are declared
// before any is defined so that each sees every other.
template <class Archive, class T>
void loadCounted(Archive& archive, T& value);
template <class Archive, class T,
          class = std::enable_if_t<std::is_arithmetic_v<T> && !std::is_same_v<T, bool>>>
void loadCounted(Archive& archive, std::vector<T>& values);
template <class Archive>
void loadCounted(Archive& archive, std::string& text);
template <class Archive, class T>
void loadCounted(Archive& archive, std::vector<std::vector<T>>& values);
template <class Archive>
void loadCounted(Archive& archive, std::vector<std::string>& values);
template <class Archive>
void loadCounted(Archive& archive, SparseBetaStep& step);
template <class Archive>
void loadCounted(Archive& archive, std::vector<SparseBetaStep>& steps);

template <class Archive, class T>
void loadCounted(Archive& archive, T& value) {
    archive(value);  // fixed width, or an Eigen record that checks its own shape
}

template <class Archive>
std::uint64_t readCount(Archive& archive, std::uint64_t least_bytes_each) {
    std::uint64_t count = 0;
    archive(count);
    utils::bounded_read::requireArchiveBytes(count, least_bytes_each);
    return count;
}

template <class Archive, class T, class>
void loadCounted(Archive& archive, std::vector<T>& values) {
    std::vector<T> read(static_cast<std::size_t>(readCount(archive, sizeof(T))));
    archive(cereal::binary_data(read.data(), read.size() * sizeof(T)));
    values.swap(read);
}

template <class Archive>
void loadCounted(Archive& archive, std::string& text) {
    std::string read(static_cast<std::size_t>(readCount(archive, 1)), '\0');
    archive(cereal::binary_data(read.data(), read.size()));
    text.swap(read);
}

// Every element of a nested container begins with a count of its own.
template <class Archive, class T>
void loadCountedEach(Archive& archive, std::vector<T>& values, std::uint64_t least_bytes_each) {
    std::vector<T> read(static_cast<std::size_t>(readCount(archive, least_bytes_each)));
    for (T& element : read) loadCounted(archive, element);
    values.swap(read);
}

template <class Archive, class T>
void loadCounted(Archive& archive, std::vector<std::vector<T>>& values) {
    loadCountedEach(archive, values, sizeof(std::uint64_t));
}

template <class Archive>
void loadCounted(Archive& archive, std::vector<std::string>& values) {
    loadCountedEach(archive, values, sizeof(std::uint64_t));
}

template <class Archive>
void loadCounted(Archive& archive, SparseBetaStep& step) {
    loadCounted(archive, step.indices);
    loadCounted(archive, step.values);
}

template <class Archive>
void loadCounted(Archive& archive, std::vector<SparseBetaStep>& steps) {
    loadCountedEach(archive, steps, 2 * sizeof(std::uint64_t));
}

// A flag is one byte on file; any value but 0 or 1 would make the bool
// itself undefined, so it is refused before it is stored.
[[noreturn]] void failFlagByte(const char* field, unsigned value);

template <class Archive, class T>
void load(Archive& archive, Counted<T>& member) {
    const utils::bounded_read::ArchiveFieldScope scope(member.field);
    if constexpr (std::is_same_v<T, bool>) {
        std::uint8_t byte = 0;
        archive(byte);
        if (byte > 1) failFlagByte(member.field, byte);
        member.value = byte == 1;
    } else {
        loadCounted(archive, member.value);
    }
}

// Before a polymorphic pointer is read: refuses, as an ArchiveFault, a
// pointer whose class is neither its declared one nor the class registered as
// `name`, and a class name whose length the bytes left cannot back (cereal
// would size the name first). Checks nothing outside an ArchiveBudgetScope.
void requirePointerTo(const char* name);

// Throws InvalidFile(label + "::load: invalid saved state: " + what + ".") whose
// fault is what; the require form only when ok is false.
[[noreturn]] void failSavedState(const std::string& label, const std::string& what);
void requireSavedState(bool ok, const std::string& label, const std::string& what);

// Every index of `indices` must be below `columns`; `name` names the list.
void requireIndicesBelow(const std::vector<std::size_t>& indices, std::size_t columns,
                         const std::string& label, const std::string& name);

// The file stream of a save; throws InvalidFile label + "::save: Cannot open '" +
// path + "': " + fault + "." (fault: utils::files::creationFault), and refuses a file that a live matrix of this process maps
// (memmap::requireNotMappedHere, consequence "; overwriting it would take that
// mapping's pages away") before it is opened.
std::ofstream openForSave(const std::string& path, const std::string& label);

// Closes the stream and throws when the final flush or close failed, so that a
// save never reports success for a file that is not complete.
void finishSave(std::ofstream& stream, const std::string& path, const std::string& label);

// The file of a load, measured when opened; throws label + "::load: Cannot
// open '" + path + "'" and refuses a path that is not a regular file.
utils::bounded_read::OpenedFile openForLoad(const std::string& path, const std::string& label);

// Refuses a stream whose first byte is no byte-order byte, with a message
// beginning caller + ": '" + path + "'".
void requireByteOrderByte(std::istream& stream, const std::string& path,
                          const std::string& caller);

// Refuses a file that holds bytes after the state just read: it was written
// by another solver class (InvalidFile).
void requireFullyRead(const utils::bounded_read::ReadBudget& budget, const std::string& path,
                      const std::string& label);

// Reads solver from stream with every count bounded by budget, and refuses
// bytes left over. The archive's own short read becomes an ArchiveFault that
// says where the file ends.
template <class T>
void readBounded(std::istream& stream, const utils::bounded_read::ReadBudget& budget, T& solver,
                 const std::string& path) {
    try {
        const utils::bounded_read::ArchiveBudgetScope scope(budget);
        cereal::PortableBinaryInputArchive archive(stream);
        archive(solver);
    } catch (const utils::FileFault&) {
        throw;
    } catch (const cereal::Exception& e) {
        throw budget.cutShort(e);
    }
    requireFullyRead(budget, path, solver.solverTypeToString());
}

// The one reader of a state file, shared by the classes' load, tsolver_load
// and the fuzzing targets: stream holds length bytes, the first of which must
// be a byte-order byte (0 or 1; the archive would take any other value as an
// order, and the message begins caller + ": '" + path + "'"); then
// readBounded.
template <class T>
void readState(std::istream& stream, std::uint64_t length, T& solver, const std::string& path,
               const std::string& caller) {
    requireByteOrderByte(stream, path, caller);
    const utils::bounded_read::ReadBudget budget(stream, length);
    readBounded(stream, budget, solver, path);
}

}  // namespace solver_archive

template <class T>
void TSolver_Base::saveImpl(const T& solver, const std::string& path) const {
    const std::string label = solverTypeToString();
    std::ofstream stream = solver_archive::openForSave(path, label);
    {
        cereal::PortableBinaryOutputArchive archive(stream);
        archive(solver);
    }
    solver_archive::finishSave(stream, path, label);
    logInfo("[" + label + "] saved to '" + path + "'\n");
}

template <class T>
T TSolver_Base::readImpl(const std::string& path) {
    T solver;
    const std::string label = solver.solverTypeToString();
    utils::bounded_read::OpenedFile file = solver_archive::openForLoad(path, label);
    solver_archive::readState(file.stream, file.length, solver, path, label + "::load");
    return solver;
}

template <class T>
T TSolver_Base::loadImpl(const std::string& path, MatrixMap& X, MatrixMap& D) {
    T solver = readImpl<T>(path);
    solver.reconnect(X, D);
    return solver;
}

extern template void TSolver_Base::serialize(cereal::PortableBinaryOutputArchive&);
extern template void TSolver_Base::serialize(cereal::PortableBinaryInputArchive&);

}  // namespace zelk::tsolvers::ad
