#include "utils/memory_mapped_matrix.h"

#include <sys/mman.h>
#include <sys/stat.h>

#include "utils/checked_arith.h"
#include "utils/disk_space.h"
#include "utils/file_creation.h"
#include "utils/file_fault.h"
#include "utils/process_memory.h"

#include <boost/interprocess/file_mapping.hpp>
#include <boost/interprocess/mapped_region.hpp>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;
namespace bip = boost::interprocess;

namespace zelk::utils::memmap {

namespace {

// Files that live matrices of this process map, with their counts, and the
// start address of every live mapping with its file.
std::mutex mapped_files_mutex;
std::map<FileIdentity, int>& mappedFiles() {
    static std::map<FileIdentity, int> files;
    return files;
}
std::map<const void*, FileIdentity>& mappingStarts() {
    static std::map<const void*, FileIdentity> starts;
    return starts;
}

bool identify(const fs::path& file, FileIdentity& identity) {
    struct stat status {};
    if (::stat(file.c_str(), &status) != 0) return false;
    identity = {static_cast<unsigned long long>(status.st_dev),
                static_cast<unsigned long long>(status.st_ino)};
    return true;
}

// Refuses an entry at file that exists and is not a regular file; links are
// followed only when follow_links.
void requireRegularFile(const fs::path& file, const std::string& path, bool follow_links) {
    std::error_code ec;
    const fs::file_status status = follow_links ? fs::status(file, ec) : fs::symlink_status(file, ec);
    const fs::file_type type = status.type();
    if (ec || type == fs::file_type::not_found || type == fs::file_type::regular) return;
    const std::string kind = type == fs::file_type::directory ? "a directory"
                             : type == fs::file_type::symlink ? "a symbolic link"
                                                              : "not a regular file";
    throw InvalidFile("MemoryMappedMatrix: '" + path + "' is " + kind +
                          "; a matrix is mapped only from a regular file. Choose another path.",
                      "it is " + kind + "; a matrix is mapped only from a regular file. Choose another path");
}

bool mappedHere(const fs::path& file) {
    FileIdentity identity;
    if (!identify(file, identity)) return false;
    const std::lock_guard<std::mutex> lock(mapped_files_mutex);
    return mappedFiles().count(identity) != 0;
}

}  // namespace

void requireNotMappedHere(const std::string& path, const std::string& who, const std::string& consequence) {
    if (!mappedHere(fs::u8path(path))) return;
    throw std::runtime_error(who + ": the file '" + path +
                             "' is mapped by a live matrix, selector or solver of this process" + consequence +
                             ". Release the other handle first or use another path.");
}

std::optional<FileIdentity> mappedFileAt(const void* address) {
    const std::lock_guard<std::mutex> lock(mapped_files_mutex);
    const auto found = mappingStarts().find(address);
    if (found == mappingStarts().end()) return std::nullopt;
    return found->second;
}

std::optional<FileIdentity> fileIdentity(const std::string& path) {
    FileIdentity identity;
    if (!identify(fs::u8path(path), identity)) return std::nullopt;
    return identity;
}

template <class T>
MemoryMappedMatrix<T>::MemoryMappedMatrix(const std::string& path, unsigned long long rows,
                                          unsigned long long cols, AccessMode mode)
    : path_(path), rows_(rows), cols_(cols), mode_(mode) {
    initialize();
}

template <class T>
MemoryMappedMatrix<T>::~MemoryMappedMatrix() {
    unmap();
}

template <class T>
void MemoryMappedMatrix<T>::unmap() noexcept {
    const void* start = region_ ? region_->get_address() : nullptr;
    region_.reset();
    fileMapping_.reset();
    if (listed_) {
        const std::lock_guard<std::mutex> lock(mapped_files_mutex);
        mappingStarts().erase(start);
        auto& files = mappedFiles();
        const auto entry = files.find({device_, inode_});
        if (entry != files.end() && --entry->second == 0) files.erase(entry);
        listed_ = false;
    }
}

template <class T>
void MemoryMappedMatrix<T>::initialize() {
    const unsigned long long elements = checked_arith::checked_mul(rows_, cols_, "MemoryMappedMatrix");
    const unsigned long long bytes = checked_arith::checked_mul(elements, sizeof(T), "MemoryMappedMatrix");
    // The system refuses a mapping beyond the process's address-space limit
    // only once the file has been created or resized; the refusal comes first.
    const std::optional<process_memory::Headroom> headroom = process_memory::addressSpaceHeadroom();
    if (headroom && bytes > headroom->left) {
        throw std::runtime_error("MemoryMappedMatrix: mapping '" + path_ + "' as " + std::to_string(rows_) + " x " +
                                 std::to_string(cols_) + " elements of " + std::to_string(sizeof(T)) + " bytes needs " +
                                 std::to_string(bytes) + " bytes of address space, more than the " +
                                 process_memory::describe(*headroom) + ".");
    }
    if (mode_ == AccessMode::ReadWrite && bytes != 0) {
        openForWriting(bytes);
        return;
    }
    // An empty matrix fails at mapping whatever the file holds, so the file is
    // left exactly as it was instead of being truncated first.
    if (mode_ == AccessMode::ReadOnly) checkFileForReading(bytes);
    mapFile(bytes);
}

// Every check comes before the file is created or resized, and a failure
// after that undoes what this call did: a file it created is removed, a file
// it grew gets its old size back, and a file is shrunk only once the mapping
// stands (shrinking loses data that no undo brings back).
template <class T>
void MemoryMappedMatrix<T>::openForWriting(unsigned long long bytes) {
    const fs::path file = fs::u8path(path_);
    // A link is not followed, as a save does not follow one: resizing through
    // it would change a file the user never named.
    requireRegularFile(file, path_, false);
    std::error_code status_ec;
    const fs::file_status status = fs::symlink_status(file, status_ec);
    const bool exists = status.type() != fs::file_type::not_found && !status_ec;
    std::error_code size_ec;
    const std::uintmax_t existing = exists ? fs::file_size(file, size_ec) : 0;
    if (size_ec) {
        throw InvalidFile("MemoryMappedMatrix: cannot read the size of '" + path_ + "': " + size_ec.message(),
                          "its size cannot be read (" + size_ec.message() + ")");
    }
    if (existing != bytes) {
        requireNotMappedHere(path_, "MemoryMappedMatrix",
                             " with another size; resizing it would take that mapping's pages away");
    }
    if (existing < bytes) {
        // Growing a mapped file on a full disk ends the process at the first
        // write into the new pages; only the bytes still missing are needed.
        disk_space::requireFreeSpace(file.parent_path(), bytes - existing,
                                     "MemoryMappedMatrix: the file '" + path_ + "' (" + std::to_string(rows_) +
                                         " x " + std::to_string(cols_) + " elements of " +
                                         std::to_string(sizeof(T)) + " bytes)",
                                     "Free disk space or place the file on a larger volume.");
    }
    if (!exists) {
        errno = 0;
        std::ofstream created(file, std::ios::binary);
        if (!created) throw InvalidFile("Could not create file: " + path_, files::creationFault(path_, errno));
    }
    const auto resize = [&](std::uintmax_t size) {
        try {
            fs::resize_file(file, size);
        } catch (const fs::filesystem_error& e) {
            throw std::runtime_error("MemoryMappedMatrix: failed to resize '" + path_ + "' to " +
                                     std::to_string(size) + " bytes (is the disk full?): " + e.code().message());
        }
    };
    bool grown = false;
    try {
        if (existing < bytes) {
            resize(bytes);
            grown = true;
        }
        mapFile(bytes);
        if (existing > bytes) resize(bytes);
    } catch (...) {
        unmap();
        std::error_code ignored;
        if (!exists) {
            fs::remove(file, ignored);
        } else if (grown) {
            fs::resize_file(file, existing, ignored);
        }
        throw;
    }
}

template <class T>
void MemoryMappedMatrix<T>::checkFileForReading(unsigned long long bytes) const {
    const fs::path file = fs::u8path(path_);
    requireRegularFile(file, path_, true);
    std::error_code ec;
    const bool exists = fs::exists(file, ec);
    std::uintmax_t size = ec ? 0 : exists ? fs::file_size(file, ec) : 0;
    if (ec) {
        throw InvalidFile("MemoryMappedMatrix: cannot read the size of '" + path_ + "': " + ec.message(),
                          "its size cannot be read (" + ec.message() + ")");
    }
    if (!exists) {
        throw InvalidFile("File not found for ReadOnly access: " + path_,
                          "it does not exist, and a read-only matrix maps only an existing file");
    }
    if (size != bytes) {
        const std::string mismatch = "holds " + std::to_string(size) + " bytes, but " + std::to_string(rows_) +
                                     " x " + std::to_string(cols_) + " elements of " + std::to_string(sizeof(T)) +
                                     " bytes need " + std::to_string(bytes) +
                                     "; open it read-only with the rows and columns it was written with";
        throw InvalidFile("MemoryMappedMatrix: the file '" + path_ + "' " + mismatch + ".", "it " + mismatch);
    }
}

template <class T>
void MemoryMappedMatrix<T>::mapFile(unsigned long long bytes) {
    // The mapping layer reads a zero length as "the whole file" and would map
    // whatever an existing file holds; an empty view is refused as the system
    // refuses it.
    if (bytes == 0) {
        throw std::runtime_error("Boost map failed: " + std::generic_category().message(EINVAL));
    }
    const bip::mode_t mapping_mode = mode_ == AccessMode::ReadWrite ? bip::read_write : bip::read_only;
    try {
        fileMapping_ = std::make_unique<bip::file_mapping>(path_.c_str(), mapping_mode);
        region_ = std::make_unique<bip::mapped_region>(*fileMapping_, mapping_mode, 0,
                                                       static_cast<std::size_t>(bytes));
    } catch (const std::exception& e) {
        throw InvalidFile(std::string("Boost map failed: ") + e.what(),
                          std::string("the system cannot map it (") + e.what() + ")");
    }
    FileIdentity identity;
    if (identify(fs::u8path(path_), identity)) {
        const std::lock_guard<std::mutex> lock(mapped_files_mutex);
        ++mappedFiles()[identity];
        mappingStarts()[region_->get_address()] = identity;
        device_ = identity.first;
        inode_ = identity.second;
        listed_ = true;
    }
}

template <class T>
T* MemoryMappedMatrix<T>::address() const {
    return static_cast<T*>(region_->get_address());
}

template <class T>
T* MemoryMappedMatrix<T>::data() {
    if (mode_ == AccessMode::ReadOnly) throw std::runtime_error("Cannot return mutable pointer in ReadOnly mode");
    return address();
}

template <class T>
const T* MemoryMappedMatrix<T>::data() const {
    return address();
}

template <class T>
Eigen::Map<typename MemoryMappedMatrix<T>::MatrixType> MemoryMappedMatrix<T>::getMap() {
    if (mode_ == AccessMode::ReadOnly) {
        throw std::runtime_error("Cannot return mutable Eigen::Map in ReadOnly mode");
    }
    return Eigen::Map<MatrixType>(address(), static_cast<Eigen::Index>(rows_), static_cast<Eigen::Index>(cols_));
}

template <class T>
Eigen::Map<const typename MemoryMappedMatrix<T>::MatrixType> MemoryMappedMatrix<T>::getMap() const {
    return Eigen::Map<const MatrixType>(address(), static_cast<Eigen::Index>(rows_),
                                        static_cast<Eigen::Index>(cols_));
}

template <class T>
void MemoryMappedMatrix<T>::checkIndex(unsigned long long i, unsigned long long j) const {
    if (i < rows_ && j < cols_) return;
    throw std::out_of_range("MemoryMappedMatrix: element (" + std::to_string(i) + ", " + std::to_string(j) +
                            ") out of bounds [" + std::to_string(rows_) + " x " + std::to_string(cols_) + "]");
}

template <class T>
T& MemoryMappedMatrix<T>::operator()(unsigned long long i, unsigned long long j) {
    if (mode_ == AccessMode::ReadOnly) throw std::runtime_error("Cannot write element: matrix is in ReadOnly mode");
    checkIndex(i, j);
    return address()[i + j * rows_];
}

template <class T>
T MemoryMappedMatrix<T>::operator()(unsigned long long i, unsigned long long j) const {
    checkIndex(i, j);
    return address()[i + j * rows_];
}

template <class T>
void MemoryMappedMatrix<T>::releaseResidency() {
    if (mode_ != AccessMode::ReadWrite || !region_ || region_->get_size() == 0) return;
    region_->flush(0, 0, false);
    // A flushed page of a shared file mapping stays resident until the system
    // needs the memory. Dropping it here is lossless (the next access reads it
    // back from the file) and keeps the resident memory of file-backed work
    // near what is in use, which is the reason for mapping the data at all.
    ::madvise(region_->get_address(), region_->get_size(), MADV_DONTNEED);
}

template class MemoryMappedMatrix<std::complex<double>>;
template class MemoryMappedMatrix<std::complex<float>>;
template class MemoryMappedMatrix<double>;
template class MemoryMappedMatrix<float>;
template class MemoryMappedMatrix<int>;
template class MemoryMappedMatrix<short>;
template class MemoryMappedMatrix<unsigned short>;
template class MemoryMappedMatrix<char>;
template class MemoryMappedMatrix<unsigned char>;

}  // namespace zelk::utils::memmap
