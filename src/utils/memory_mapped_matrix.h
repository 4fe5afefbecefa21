// A dense column-major matrix whose elements live in a file of their own,
// mapped whole into memory, so that data larger than RAM can be worked on in
// place. The file is the raw elements and nothing else: exactly
// rows x cols x sizeof(T) bytes, element (i, j) at byte (i + j * rows) * sizeof(T),
// native representation, no header. Whoever opens a file supplies its shape and
// element type; the only check is the file size.
#pragma once

#include <Eigen/Core>
#include <boost/interprocess/interprocess_fwd.hpp>

#include <complex>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace zelk::utils::memmap {

// A file's identity on this machine: its device and inode.
using FileIdentity = std::pair<unsigned long long, unsigned long long>;

// The file whose mapping by a live matrix of this process starts at address;
// empty for any other address. This is what makes two mappings of one file one
// buffer for the objects that scale data in place.
std::optional<FileIdentity> mappedFileAt(const void* address);

// The identity of the file at path (links followed); empty when there is none.
std::optional<FileIdentity> fileIdentity(const std::string& path);

// Refuses a change to the file at path (links followed) that a live matrix of
// this process maps, since that mapping would lose its pages or go on with the
// old data. Throws std::runtime_error "<who>: the file '<path>' is mapped by a
// live matrix, selector or solver of this process<consequence>. Release the
// other handle first or use another path."; consequence carries its own
// leading separator.
void requireNotMappedHere(const std::string& path, const std::string& who, const std::string& consequence);

enum class AccessMode {
    // The file must exist with exactly the expected size (else
    // std::runtime_error "MemoryMappedMatrix: the file '<path>' holds <size>
    // bytes, but <rows> x <cols> elements of <sizeof(T)> bytes need <bytes>;
    // open it read-only with the rows and columns it was written with.");
    // every mutable accessor refuses, and the file is never changed.
    ReadOnly = 0,
    // The file is created, grown with zeros or truncated to the expected size;
    // a file that a live matrix of this process maps is never resized, since
    // the other mapping would lose its pages (and the process with them). A
    // path that is a symbolic link, a directory or any other entry but a
    // regular file is refused and left as it is.
    ReadWrite = 1
};

template <class T>
class MemoryMappedMatrix {
public:
    using MatrixType = Eigen::Matrix<T, Eigen::Dynamic, Eigen::Dynamic>;

    // Opens (ReadOnly) or creates and sizes (ReadWrite) the file, then maps it.
    // Before a file is created or grown, the missing bytes are checked against
    // the free space of its directory, and the whole byte count against the
    // address space the process's limit (ulimit -v) leaves. A matrix without
    // elements cannot be mapped; in ReadWrite mode that is refused before the
    // file is touched. Throws std::overflow_error for an impossible byte count
    // and std::runtime_error for every file or mapping failure; a failure that
    // lies with the file itself (not a regular file, missing, of another size,
    // not creatable, not mappable) is a utils::InvalidFile that says so.
    MemoryMappedMatrix(const std::string& path, unsigned long long rows, unsigned long long cols,
                       AccessMode mode);

    // Unmaps and closes without an explicit flush; the file always stays.
    ~MemoryMappedMatrix();

    MemoryMappedMatrix(const MemoryMappedMatrix&) = delete;
    MemoryMappedMatrix& operator=(const MemoryMappedMatrix&) = delete;

    unsigned long long rows() const { return rows_; }
    unsigned long long cols() const { return cols_; }
    // The element count, not bytes.
    unsigned long long size() const { return rows_ * cols_; }
    // Whether the mutable accessors may be used (ReadWrite mode).
    bool writable() const { return mode_ == AccessMode::ReadWrite; }

    // Mutable access throws std::runtime_error in ReadOnly mode.
    T* data();
    const T* data() const;

    // Bulk access without per-element checks.
    Eigen::Map<MatrixType> getMap();
    Eigen::Map<const MatrixType> getMap() const;

    // Checked element access, 0-based. The mutable overload reports a ReadOnly
    // matrix before it looks at the indices; both throw std::out_of_range for
    // an index outside the matrix.
    T& operator()(unsigned long long i, unsigned long long j);
    T operator()(unsigned long long i, unsigned long long j) const;

    // Writes the modified pages and the file buffers to disk synchronously, so
    // that the system may drop the pages. Does nothing in ReadOnly mode and
    // never reports a failure.
    void releaseResidency();

private:
    void initialize();
    void openForWriting(unsigned long long bytes);
    void unmap() noexcept;
    void checkFileForReading(unsigned long long bytes) const;
    void mapFile(unsigned long long bytes);
    void checkIndex(unsigned long long i, unsigned long long j) const;
    T* address() const;

    std::string path_;
    // The mapped file's identity in the process-wide list of mapped files.
    unsigned long long device_ = 0;
    unsigned long long inode_ = 0;
    bool listed_ = false;
    unsigned long long rows_;
    unsigned long long cols_;
    AccessMode mode_;
    std::unique_ptr<boost::interprocess::file_mapping> fileMapping_;
    std::unique_ptr<boost::interprocess::mapped_region> region_;
};

extern template class MemoryMappedMatrix<std::complex<double>>;
extern template class MemoryMappedMatrix<std::complex<float>>;
extern template class MemoryMappedMatrix<double>;
extern template class MemoryMappedMatrix<float>;
extern template class MemoryMappedMatrix<int>;
extern template class MemoryMappedMatrix<short>;
extern template class MemoryMappedMatrix<unsigned short>;
extern template class MemoryMappedMatrix<char>;
extern template class MemoryMappedMatrix<unsigned char>;

}  // namespace zelk::utils::memmap
