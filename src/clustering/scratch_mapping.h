// The file behind a memory-mapped distance store: a fresh file of a given size
// in a private directory under the process-wide temporary directory, mapped
// read-write, whose name and directory are removed as soon as the mapping
// exists, so that no run, not even a killed one, leaves the matrix behind.
// Besides the mapping it keeps the file open for explicit reads and writes:
// those move data without making the file's pages part of the process's
// resident set, and without the write faults of a shared mapping whose pages
// the kernel writes back and protects again.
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
    // "the file of <bytes> bytes that holds the pairwise distances could not be
    // mapped into memory (<the mapping library's reason; what an address-space
    // limit leaves>); raise ... or cluster fewer points."; whatever fails
    // leaves neither file nor directory. A failing temporary-directory lookup
    // propagates unchanged.
    explicit ScratchMapping(std::uint64_t bytes);
    ~ScratchMapping();
    ScratchMapping(const ScratchMapping&) = delete;
    ScratchMapping& operator=(const ScratchMapping&) = delete;

    // The zero-filled bytes, aligned for doubles.
    double* data() const;

    // Copies bytes between the file at offset and memory, through the page
    // cache. Throw std::runtime_error "BlockTiledMatrix: reading the scratch
    // file failed: " (or "writing") + the system's reason.
    void read(void* into, std::uint64_t bytes, std::uint64_t offset) const;
    void write(const void* from, std::uint64_t bytes, std::uint64_t offset) const;

private:
    void closeFile();

    int fd_ = -1;
    std::unique_ptr<boost::interprocess::file_mapping> mapping_;
    std::unique_ptr<boost::interprocess::mapped_region> region_;
};

}  // namespace zelk::ml_methods::clustering::hierarchical::agglomerative::detail
