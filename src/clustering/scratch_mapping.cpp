#include "clustering/scratch_mapping.h"

#include "utils/temp_dir.h"

#include <boost/interprocess/exceptions.hpp>
#include <boost/interprocess/file_mapping.hpp>
#include <boost/interprocess/mapped_region.hpp>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>

namespace zelk::ml_methods::clustering::hierarchical::agglomerative::detail {

namespace {

namespace fs = std::filesystem;
namespace bip = boost::interprocess;
using zelk::zelk_selector_methods::ad::utils::filesystem::TempDirManager;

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

}  // namespace

ScratchMapping::ScratchMapping(std::uint64_t bytes) {
    const fs::path base = zelk::utils::get_global_temp_dir();
    std::string dir;
    try {
        dir = TempDirManager::createUnder(base, "zelk_hac_");
    } catch (const std::exception&) {
        throw std::runtime_error("Failed to create mmap file.");
    }
    RemoveOnExit cleanup{fs::u8path(dir)};
    const fs::path file = fs::u8path(dir) / matrixFileName();
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) throw std::runtime_error("Failed to create mmap file.");
    cleanup.alsoFile(file);
    const int reserved = ::posix_fallocate(fd, 0, static_cast<off_t>(bytes));
    ::close(fd);
    if (reserved != 0) throw std::runtime_error("Failed to allocate disk space.");
    try {
        mapping_ = std::make_unique<bip::file_mapping>(file.c_str(), bip::read_write);
        region_ = std::make_unique<bip::mapped_region>(*mapping_, bip::read_write);
    } catch (const bip::interprocess_exception& e) {
        region_.reset();
        mapping_.reset();
        throw std::runtime_error(std::string("Boost mmap failed: ") + e.what());
    }
}

ScratchMapping::~ScratchMapping() {
    region_.reset();
    mapping_.reset();
}

double* ScratchMapping::data() const { return static_cast<double*>(region_->get_address()); }

}  // namespace zelk::ml_methods::clustering::hierarchical::agglomerative::detail
