// Saving a handle's solver to a state file and loading one back into it. The
// file is the portable binary archive the solvers' own save and load use
// (byte-order byte, base section, class section; no X or D), written and read
// as the held solver's class (solver_classes.h).
//
// Neither routine damages what it does not finish: a save writes a temporary
// file that replaces the target only once complete, and a load reads the
// whole file into a fresh solver of the held class, which checks the state and
// is reconnected to the handle's X and D, before the same bytes are read into
// the held solver. The held solver keeps what a state file does not carry: its
// views, its claims on X and D with the statistics it applied to them (which
// restore uses), its exchangeable-tie settings and its thread budget.
#include "zelk_routines.h"

#include <boost/iostreams/device/array.hpp>
#include <boost/iostreams/stream.hpp>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "ml/scaler_state_head.h"
#include "r_bindings/solver_classes.h"
#include "r_interface/path_argument.h"
#include "r_interface/file_refusal.h"
#include "solvers/base/solver_archive.h"
#include "solvers/base/solver_kind.h"
#include "utils/bounded_read.h"
#include "utils/replace_file.h"

namespace {

using zelk::r_bindings::PersistedSolverClasses;
using zelk::r_bindings::SolverClassList;
using zelk::r_bindings::visitAsFirstOf;

namespace bounded_read = zelk::utils::bounded_read;
namespace solver_archive = zelk::tsolvers::ad::solver_archive;

// The whole file, but never more than its size when it was opened: only a
// regular file is opened at all, so a pipe or device cannot make this hang.
std::string readStateFile(const std::string& path) {
    const std::string failure = "tsolver_load: Cannot open file for loading.";
    bounded_read::OpenedFile file = bounded_read::openRegularFile(path, failure, "tsolver_load");
    std::string bytes(static_cast<std::size_t>(file.length), '\0');
    file.stream.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (file.stream.bad()) throw zelk::utils::InvalidFile(failure, "it cannot be read");
    bytes.resize(static_cast<std::size_t>(file.stream.gcount()));
    return bytes;
}

std::string shapeOf(std::size_t rows, std::size_t cols) { return std::to_string(rows) + " x " + std::to_string(cols); }

// A state of other dimensions, refused in the caller's words before reconnect
// would refuse it in the solver's.
void requireDimensionsOf(const zelk::tsolvers::ad::TSolver_Base& state, const TSolverRcpp& held) {
    const std::size_t rows = state.savedRows();
    const auto x_rows = static_cast<std::size_t>(held.x_view.rows());
    const auto d_rows = static_cast<std::size_t>(held.d_view.rows());
    if (x_rows == rows && d_rows == rows && static_cast<std::size_t>(held.x_view.cols()) == state.dummyStart() &&
        static_cast<std::size_t>(held.d_view.cols()) == state.numDummies()) {
        return;
    }
    const std::string fault = "it holds the state of a solver over an X of " + shapeOf(rows, state.dummyStart()) +
                              " and a D of " + shapeOf(rows, state.numDummies()) + ", but this solver's X is " +
                              shapeOf(x_rows, static_cast<std::size_t>(held.x_view.cols())) + " and its D " +
                              shapeOf(d_rows, static_cast<std::size_t>(held.d_view.cols())) +
                              "; load it into a solver created over data of the saved dimensions";
    throw zelk::utils::InvalidFile(fault, fault);
}

// Reads a whole state into solver through the classes' own reader: every
// count is checked against the bytes left, and nothing may follow the state,
// since a longer file was written by another class. The stream reads the
// bytes where they are: a copy for each of the two reads would cost as much as
// decoding a large state.
template <class Solver>
void readState(const std::string& bytes, const std::string& path, Solver& solver) {
    boost::iostreams::stream<boost::iostreams::array_source> stream(bytes.data(), bytes.size());
    solver_archive::readState(stream, bytes.size(), solver, path, "tsolver_load");
}

// The kind (as tsolver_<kind>_create names it) of the first class that reads
// bytes as a whole, valid state; empty when none does. A state file names no
// class, and a file of another kind is refused by whichever check of the held
// class its layout first breaks ("the factor is 0 x 0 for 4 active columns"),
// which does not tell its caller what is wrong.
template <class... Classes>
std::string kindReading(const std::string& bytes, const std::string& path, SolverClassList<Classes...>) {
    std::string kind;
    const auto reads = [&](auto candidate) {
        try {
            readState(bytes, path, candidate);
        } catch (const std::exception&) {
            return false;
        }
        kind = zelk::tsolvers::ad::solver_utils::solverKindOfLabel(candidate.solverTypeToString());
        return true;
    };
    (reads(Classes{}) || ...);
    return kind;
}

// Reads bytes into candidate, a solver of the held class; a scaler's state,
// or a file that another class reads whole, is refused as that scaler's or
// that class's state, naming both kinds. Nothing is recognised before the
// read fails, so a state of the held class is never refused as another's.
template <class Solver>
void readStateOfKind(const std::string& bytes, const std::string& path, Solver& candidate) {
    try {
        readState(bytes, path, candidate);
    } catch (const zelk::utils::FileFault&) {
        const std::string held = zelk::tsolvers::ad::solver_utils::solverKindOfLabel(candidate.solverTypeToString());
        const std::string scaler = zelk::ml_methods::scaler_methods::scalerStateHeldBy(bytes);
        if (!scaler.empty()) {
            const std::string fault = "it holds the state of " + scaler + ", not of a solver of kind " + held;
            throw zelk::utils::InvalidFile(fault, fault);
        }
        const std::string saved = kindReading(bytes, path, PersistedSolverClasses{});
        if (saved.empty() || saved == held) throw;
        const std::string fault = "it holds the state of a solver of kind " + saved + ", not of kind " + held;
        throw zelk::utils::InvalidFile(fault, fault);
    }
}

// A class that reports in the caller's units from statistics of the data it is
// attached to also takes the response's from the handle's y.
template <class Solver, class = void>
struct AttachesResponse : std::false_type {};
template <class Solver>
struct AttachesResponse<Solver, std::void_t<decltype(std::declval<Solver&>().attachResponse(
                                    std::declval<const TSolverRcpp::VectorMap&>()))>>
    : std::true_type {};

}  // namespace

// The file is opened before the handle is read, so a path that cannot be
// written is reported first; any later failure discards the temporary file.
void tsolver_save(SEXP handle, SEXP path_argument) {
    const std::string path = zelk::r_interface::pathArgument(path_argument, "tsolver_save");
    zelk::utils::files::replaceFile(
        path,
        [&](std::ostream& stream) {
            cereal::PortableBinaryOutputArchive archive(stream);
            const bool supported =
                visitAsFirstOf(zelk::r_bindings::readableSolver(handle, "tsolver_save"), PersistedSolverClasses{},
                               [&](const auto& concrete) { archive(concrete); });
            if (!supported) throw std::runtime_error("tsolver_save: Unsupported TSolver type.");
        },
        "tsolver_save: Cannot open file '" + path + "' for saving", "tsolver_save");
}

void tsolver_load(SEXP handle, SEXP path_argument) {
    const std::string path = zelk::r_interface::pathArgument(path_argument, __func__);
    zelk::r_interface::withFileRefusals(__func__, "load", path, [&] {
        const std::string bytes = readStateFile(path);
        TSolverRcpp& held = zelk::r_bindings::solverHandle(handle, "tsolver_load");
        const bool supported = visitAsFirstOf(
            zelk::r_bindings::readableSolver(handle, "tsolver_load"), PersistedSolverClasses{}, [&](auto& solver) {
                using Class = std::decay_t<decltype(solver)>;
                Class candidate;
                readStateOfKind(bytes, path, candidate);
                requireDimensionsOf(candidate, held);
                candidate.reconnect(held.x_view, held.d_view);
                solver.requireStatisticsOf(candidate, held.x_view, held.d_view, held.y_view);
                // The bytes make a valid state for these views; reading them again can
                // only fail for want of memory, which leaves the held solver part-way.
                try {
                    readState(bytes, path, solver);
                    solver.reconnect(held.x_view, held.d_view);
                    if constexpr (AttachesResponse<Class>::value) solver.attachResponse(held.y_view);
                } catch (...) {
                    held.markPartlyLoaded();
                    throw;
                }
            });
        if (!supported) throw std::runtime_error("tsolver_load: Unsupported TSolver type.");
    });
}
