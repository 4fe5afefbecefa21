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
#include <vector>

#include "solvers/base/sparse_beta_path.h"
#include "solvers/base/tsolver_base.h"
#include "utils/eigen_record.h"

namespace zelk::tsolvers::ad {

template <class Archive>
void serialize(Archive& archive, SparseBetaStep& step) {
    archive(step.indices, step.values);
}

namespace solver_archive {

// Throws std::runtime_error(label + "::load: invalid saved state: " + what + ".");
// the require form only when ok is false.
[[noreturn]] void failSavedState(const std::string& label, const std::string& what);
void requireSavedState(bool ok, const std::string& label, const std::string& what);

// Every index of `indices` must be below `columns`; `name` names the list.
void requireIndicesBelow(const std::vector<std::size_t>& indices, std::size_t columns,
                         const std::string& label, const std::string& name);

// The file stream of a save; throws label + "::save: Cannot open '" + path + "'".
std::ofstream openForSave(const std::string& path, const std::string& label);

// Closes the stream and throws when the final flush or close failed, so that a
// save never reports success for a file that is not complete.
void finishSave(std::ofstream& stream, const std::string& path, const std::string& label);

// The file stream of a load; throws label + "::load: Cannot open '" + path + "'",
// or refuses a file whose first byte is no byte-order byte (0 or 1).
std::ifstream openForLoad(const std::string& path, const std::string& label);

// Refuses a file that holds bytes after the state just read: it was written
// by another solver class.
void requireFullyRead(std::istream& stream, const std::string& path, const std::string& label);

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
    std::ifstream stream = solver_archive::openForLoad(path, label);
    {
        cereal::PortableBinaryInputArchive archive(stream);
        archive(solver);
    }
    solver_archive::requireFullyRead(stream, path, label);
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
