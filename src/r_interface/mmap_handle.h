// The handle class of file-backed matrices, which R creates with the
// memory-mapped matrix routines and passes to every _mmap routine.
#pragma once

#include "r_interface/handles.h"
#include "utils/memory_mapped_matrix.h"

ZELK_HANDLE_CLASS(zelk::utils::memmap::MemoryMappedMatrix<double>, "MemoryMappedMatrix")
// Selectors and solvers over a mapped matrix write it back at exit; the
// mapping must outlive them, and the process's end unmaps it anyway.
ZELK_HANDLE_KEPT_AT_EXIT(zelk::utils::memmap::MemoryMappedMatrix<double>)
