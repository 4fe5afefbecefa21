// The file-backed dummy storage of a memory-mapped selection: one n x cap
// matrix per experiment, or one shared by all, each a MemoryMappedMatrix in a
// temporary directory "zelk_memmap_...". cap is the dummy cap, the largest L
// the selection can reach, so no file is ever resized while the L-loop grows
// L; an experiment with L dummies uses the first L columns (the first n * L
// values) of its matrix, and later columns keep what earlier steps wrote.
//
// The experiment runner reads the fields directly: map index 0 when shared,
// else k. During a parallel experiment loop the manager is only read; each
// thread writes the matrix of its own experiment, and a shared matrix is
// written by a loop of one thread.
//
// Files: dir / "D_<i>.bin" for i = 0..fileCount()-1, each exactly
// n * cap * 8 bytes, column-major doubles without a header.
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
    MemmapManager(std::uint64_t n_, std::uint64_t cap_, std::uint64_t K_, bool shared_);

    // Teardown: unmaps every matrix, then removes the directory with its
    // files, ignoring a removal failure.
    ~MemmapManager();

    MemmapManager(const MemmapManager&) = delete;
    MemmapManager& operator=(const MemmapManager&) = delete;

    // Creates the directory, after checking that requiredBytes() fit on the
    // temporary volume, and the fileCount() matrices at their full size.
    // Nothing happens when already initialised. Throws the free-space or
    // creation std::runtime_error of TempDirManager::create (no directory is
    // made), std::overflow_error tagged "MemmapManager" for an impossible
    // size, or the file error of the matrix that could not be made; after a
    // failure no directory or file is left behind and initialized stays false.
    void initialize();

    // The free-space check that initialize() makes for the files of a
    // manager built with these arguments, with its message; creates nothing
    // and reserves nothing. For a selector that makes its files only once X
    // is scaled.
    static void requireFreeSpace(std::uint64_t n, std::uint64_t cap, std::uint64_t K, bool shared);

    // End of a selection: unmaps every matrix, then removes the directory with
    // its files. A removal failure throws TempDirManager's std::runtime_error;
    // the directory is then still known and the destructor tries again. The
    // manager is not initialised afterwards.
    void release();

    // 1 when shared, else K.
    std::uint64_t fileCount() const;
    // fileCount() * n * cap * 8, every product checked (std::overflow_error
    // tagged "MemmapManager").
    std::uint64_t requiredBytes() const;
    // "D_" + i + ".bin".
    static std::string fileName(std::uint64_t i);

    std::uint64_t n;    // rows of every matrix (the rows of X)
    std::uint64_t cap;  // columns of every matrix: the largest L of the selection
    std::uint64_t K;
    bool shared;      // one matrix serves every experiment
    std::string dir;  // the temporary directory, empty until created and after removal
    bool initialized = false;
    std::vector<std::unique_ptr<FileMatrix>> maps;

private:
    // Unmaps before anything is removed; the directory stays known when its
    // removal fails with throw_on_error.
    void unmapAndRemove(bool throw_on_error);
};

}  // namespace zelk::zelk_selector_methods::ad::utils::memmap_manager
