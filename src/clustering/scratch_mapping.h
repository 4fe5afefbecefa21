// The file behind a memory-mapped distance store: a fresh file of a given size
// in a private directory under the process-wide temporary directory, mapped
// read-write, whose name and directory are removed as soon as the mapping
// exists, so that no run, not even a killed one, leaves the matrix behind.
#pragma once

#include <boost/interprocess/interprocess_fwd.hpp>

#include <cstdint>
#include <memory>

namespace zelk::ml_methods::clustering::hierarchical::agglomerative::detail {

class ScratchMapping {
public:
    // Creates "zelk_hac_" + hex digits (owner-only, exclusively) and in it
    // "zelk_hac_matrix_" + decimal + ".bin" (owner-only, exclusively, never an
    // existing path), reserves all bytes with an allocating call so that a
    // volume without room fails here and never with SIGBUS later, and maps it.
    // Throws std::runtime_error "Failed to create mmap file." (also when the
    // directory cannot be made), "Failed to allocate disk space." or
    // "Boost mmap failed: " + the mapping library's message; whatever fails
    // leaves neither file nor directory. A failing temporary-directory lookup
    // propagates unchanged.
    explicit ScratchMapping(std::uint64_t bytes);
    ~ScratchMapping();
    ScratchMapping(const ScratchMapping&) = delete;
    ScratchMapping& operator=(const ScratchMapping&) = delete;

    // The zero-filled bytes, aligned for doubles.
    double* data() const;

private:
    std::unique_ptr<boost::interprocess::file_mapping> mapping_;
    std::unique_ptr<boost::interprocess::mapped_region> region_;
};

}  // namespace zelk::ml_methods::clustering::hierarchical::agglomerative::detail
