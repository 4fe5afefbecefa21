// The handle class of file-backed matrices, which R creates with the
// memory-mapped matrix routines and passes to every _mmap routine.
#pragma once

#include "r_interface/handles.h"
#include "utils/memory_mapped_matrix.h"

ZELK_HANDLE_CLASS(zelk::utils::memmap::MemoryMappedMatrix<double>, "MemoryMappedMatrix")
