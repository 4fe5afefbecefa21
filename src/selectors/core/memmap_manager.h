// The file-backed dummy storage of a memory-mapped selection: one n x cap
// matrix per experiment, or one shared by all, each a MemoryMappedMatrix in a
// temporary directory. The experiment runner reads the fields directly: map
// index 0 when shared, else k; an experiment with L dummies uses the first L
// columns (the first n * L values) of its matrix.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "utils/memory_mapped_matrix.h"

namespace zelk::zelk_selector_methods::ad::utils::memmap_manager {

class MemmapManager {
public:
    using FileMatrix = zelk::utils::memmap::MemoryMappedMatrix<double>;

    // Fields set, no files yet; room for 1 (shared) or K matrices reserved.
    MemmapManager(std::uint64_t n_, std::uint64_t cap_, std::uint64_t K_, bool shared_)
        : n(n_), cap(cap_), K(K_), shared(shared_) {
        maps.reserve(shared ? 1 : K);
    }

    MemmapManager(const MemmapManager&) = delete;
    MemmapManager& operator=(const MemmapManager&) = delete;

    std::uint64_t n;    // rows of every matrix (the rows of X)
    std::uint64_t cap;  // columns of every matrix: the largest L of the selection
    std::uint64_t K;
    bool shared;        // one matrix serves every experiment
    std::string dir;    // the temporary directory, empty until created
    bool initialized = false;
    std::vector<std::unique_ptr<FileMatrix>> maps;
};

}  // namespace zelk::zelk_selector_methods::ad::utils::memmap_manager
