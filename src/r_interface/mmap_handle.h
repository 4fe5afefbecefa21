// The handle class of file-backed matrices, which R creates with the
// memory-mapped matrix routines and passes to every _mmap routine.
#pragma once

#include "r_interface/handles.h"
#include "utils/memory_mapped_matrix.h"

ZELK_HANDLE_CLASS(zelk::utils::memmap::MemoryMappedMatrix<double>, "MemoryMappedMatrix")
// Selectors and solvers over a mapped matrix write it back at exit; the
// mapping must outlive them, and the process's end unmaps it anyway.
ZELK_HANDLE_KEPT_AT_EXIT(zelk::utils::memmap::MemoryMappedMatrix<double>)

namespace zelk::r_interface {

// The matrix behind the handle `argument` of a routine that writes into it, as
// `writer` says. A matrix opened read-only is refused before anything else
// with std::invalid_argument "<routine>: <argument> is mapped read-only, but
// <writer>, so the matrix must be mapped writable (mmap_matrix_create with
// writable = 1).", which tells the caller what to do where the matrix's own
// refusal could not.
inline utils::memmap::MemoryMappedMatrix<double>& writableFile(
    const Rcpp::XPtr<utils::memmap::MemoryMappedMatrix<double>>& handle, const char* routine, const char* argument,
    const char* writer) {
    utils::memmap::MemoryMappedMatrix<double>& matrix = *handleObject(handle);
    if (!matrix.writable()) {
        throw std::invalid_argument(std::string(routine) + ": " + argument + " is mapped read-only, but " + writer +
                                    ", so the matrix must be mapped writable (mmap_matrix_create with writable = 1).");
    }
    return matrix;
}

// Its writable view, for a routine that changes X in place.
inline Eigen::Map<Eigen::MatrixXd> writableView(const Rcpp::XPtr<utils::memmap::MemoryMappedMatrix<double>>& handle,
                                                const char* routine, const char* writer) {
    return writableFile(handle, routine, "X", writer).getMap();
}

}  // namespace zelk::r_interface
