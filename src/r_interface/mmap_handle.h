// The handle class of file-backed matrices, which R creates with the
// memory-mapped matrix routines and passes to every _mmap routine.
#pragma once

#include "r_interface/handles.h"
#include "utils/memory_mapped_matrix.h"

ZELK_HANDLE_CLASS(zelk::utils::memmap::MemoryMappedMatrix<double>, "MemoryMappedMatrix",
                  "a memory-mapped matrix handle (mmap_matrix_create)")
ZELK_HANDLE_IN_PLACE_OF_MATRIX(zelk::utils::memmap::MemoryMappedMatrix<double>)
// Selectors and solvers over a mapped matrix write it back at exit; the
// mapping must outlive them, and the process's end unmaps it anyway.
ZELK_HANDLE_KEPT_AT_EXIT(zelk::utils::memmap::MemoryMappedMatrix<double>)

namespace zelk::r_bindings {

// The object behind a memory-mapped matrix handle.
using FileMatrix = utils::memmap::MemoryMappedMatrix<double>;

}  // namespace zelk::r_bindings

namespace zelk::r_interface {

// The matrix of the handle `argument` of a routine that writes into it, as
// `writer` says. A matrix opened read-only is refused before anything is
// written with std::invalid_argument "<routine>: <argument> is mapped
// read-only, but <writer>, so the matrix must be mapped writable
// (mmap_matrix_create with writable = 1).", which tells the caller what to do
// where the matrix's own refusal could not.
inline r_bindings::FileMatrix& writableFile(r_bindings::FileMatrix& matrix, const char* routine, const char* argument,
                                            const char* writer) {
    if (!matrix.writable()) {
        throw std::invalid_argument(std::string(routine) + ": " + argument + " is mapped read-only, but " + writer +
                                    ", so the matrix must be mapped writable (mmap_matrix_create with writable = 1).");
    }
    return matrix;
}

// Its writable view, for a routine that changes its argument X in place.
inline Eigen::Map<Eigen::MatrixXd> writableView(r_bindings::FileMatrix& X, const char* routine, const char* writer) {
    return writableFile(X, routine, "X", writer).getMap();
}

}  // namespace zelk::r_interface
