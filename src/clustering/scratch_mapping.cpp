/*
 * Sets up disk space that can be used both as mapped memory and through explicit reads and writes.
 * The constructor makes a directory, creates and reserves a file in it, maps the file, and then
 * lets a local guard delete both names while the descriptor and the mapping keep the contents
 * reachable. Reads and writes share one loop that finishes partial transfers on that descriptor.
 * Reserving has to come before mapping, since the region covers the file's size at that moment.
 */
#include "clustering/scratch_mapping.h"

#include "utils/process_memory.h"
#include "utils/temp_dir.h"

#include <boost/interprocess/exceptions.hpp>
#include <boost/interprocess/file_mapping.hpp>
#include <boost/interprocess/mapped_region.hpp>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>

namespace zelk::ml_methods::clustering::hierarchical::agglomerative::detail {

namespace {

namespace fs = std::filesystem;
namespace bip = boost::interprocess;
namespace process_memory = zelk::utils::process_memory;
using zelk::zelk_selector_methods::ad::utils::filesystem::TempDirManager;

// The random number only makes a clash unlikely; it is the exclusive open in the constructor that
// turns a clash into an error instead of reusing a file.
std::string matrixFileName() {
    std::random_device device;
    std::mt19937_64 engine(static_cast<std::uint32_t>(device()));
    return "zelk_hac_matrix_" + std::to_string(engine()) + ".bin";
}

// Removes the file and its directory when the constructor ends, however it
// ends: after a success the mapping no longer needs the name.
class RemoveOnExit {
public:
    explicit RemoveOnExit(fs::path dir) : dir_(std::move(dir)) {}
    // The file goes first because fs::remove deletes a directory only when it is empty. Errors go
    // into a code that is dropped, since a throw from here during unwinding would end the process.
    ~RemoveOnExit() {
        std::error_code ignored;
        if (!file_.empty()) fs::remove(file_, ignored);
        fs::remove(dir_, ignored);
    }
    RemoveOnExit(const RemoveOnExit&) = delete;
    RemoveOnExit& operator=(const RemoveOnExit&) = delete;
    void alsoFile(fs::path file) { file_ = std::move(file); }

private:
    fs::path dir_;
    fs::path file_;
};

// Moves bytes with step(memory, count, file offset), a pread or pwrite, until
// all have moved: a call may move fewer, or be interrupted by a signal.
template <class Byte, class Step>
void transfer(const char* what, Byte* at, std::uint64_t bytes, std::uint64_t offset, Step step) {
    while (bytes > 0) {
        const ssize_t moved = step(at, bytes, static_cast<off_t>(offset));
        if (moved < 0 && errno == EINTR) continue;
        // Zero counts as a failure too, because retrying a call that moves nothing could loop
        // forever. errno is consulted only for a negative result, as a zero return does not set
        // it.
        if (moved <= 0) {
            const std::string reason =
                moved < 0 ? std::error_code(errno, std::generic_category()).message() : "end of file";
            throw std::runtime_error(std::string("BlockTiledMatrix: ") + what + " the scratch file failed: " + reason +
                                     ".");
        }
        // All three advance together: with 10 bytes to move at offset 100 and a call that moves 4,
        // the next call asks for 6 at offset 104.
        at += moved;
        bytes -= static_cast<std::uint64_t>(moved);
        offset += static_cast<std::uint64_t>(moved);
    }
}

}  // namespace

ScratchMapping::ScratchMapping(std::uint64_t bytes) {
    const fs::path base = zelk::utils::get_global_temp_dir();
    std::string dir;
    try {
        dir = TempDirManager::createUnder(base, "zelk_hac_");
    } catch (const std::exception&) {
        throw std::runtime_error("Failed to create mmap file.");
    }
    // Declared before the file is opened, so that each later exit, by return or by throw, removes
    // the directory.
    RemoveOnExit cleanup{fs::u8path(dir)};
    const fs::path file = fs::u8path(dir) / matrixFileName();
    fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ < 0) throw std::runtime_error("Failed to create mmap file.");
    // Registered only once the open has succeeded, so a path that already existed and made it fail
    // is not deleted.
    cleanup.alsoFile(file);
    if (::posix_fallocate(fd_, 0, static_cast<off_t>(bytes)) != 0) {
        // The destructor does not run for an object whose constructor throws, so the descriptor
        // must be closed by hand on each failure path.
        closeFile();
        throw std::runtime_error("Failed to allocate disk space.");
    }
    try {
        mapping_ = std::make_unique<bip::file_mapping>(file.c_str(), bip::read_write);
        region_ = std::make_unique<bip::mapped_region>(*mapping_, bip::read_write);
    } catch (const bip::interprocess_exception& e) {
        region_.reset();
        mapping_.reset();
        closeFile();
        // Under an address-space limit the mapping counts against it like any
        // allocation: say how much the limit leaves, so the caller can tell a
        // limit from a lack of memory.
        const std::optional<process_memory::Headroom> headroom = process_memory::addressSpaceHeadroom();
        throw std::runtime_error("the file of " + std::to_string(bytes) +
                                 " bytes that holds the pairwise distances could not be mapped into memory (" +
                                 e.what() + (headroom ? "; " + process_memory::describe(*headroom) : std::string()) +
                                 "); raise the process's address-space limit (ulimit -v) or cluster fewer points.");
    }
}

ScratchMapping::~ScratchMapping() {
    region_.reset();
    mapping_.reset();
    closeFile();
}

// Resetting to -1 makes a second call do nothing.
void ScratchMapping::closeFile() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

double* ScratchMapping::data() const { return static_cast<double*>(region_->get_address()); }

void ScratchMapping::read(void* into, std::uint64_t bytes, std::uint64_t offset) const {
    transfer("reading", static_cast<char*>(into), bytes, offset, [this](char* at, std::uint64_t count, off_t from) {
        // pread takes its offset as an argument and leaves the descriptor's file position alone,
        // so calls do not depend on one another's order.
        return ::pread(fd_, at, count, from);
    });
}

void ScratchMapping::write(const void* from, std::uint64_t bytes, std::uint64_t offset) const {
    transfer("writing", static_cast<const char*>(from), bytes, offset,
             [this](const char* at, std::uint64_t count, off_t to) { return ::pwrite(fd_, at, count, to); });
}

}  // namespace zelk::ml_methods::clustering::hierarchical::agglomerative::detail
