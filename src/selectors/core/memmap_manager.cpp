/*
 * Owns the temporary directory and mapped files behind the dummy matrices. initialize creates the
 * directory first and then the maps inside it, while release, the destructor and a failed
 * initialize all go through unmapAndRemove. The dir field records what still has to be removed,
 * and initialized turns true only once the full set of maps exists.
 */
#include "selectors/core/memmap_manager.h"

#include <filesystem>

#include "utils/checked_arith.h"
#include "utils/temp_dir.h"

namespace zelk::zelk_selector_methods::ad::utils::memmap_manager {

namespace {

using filesystem::TempDirManager;
using zelk::utils::checked_arith::checked_mul;

const char* const kSpaceRemedy =
    "Free disk space, point the temporary directory to a larger volume (TMPDIR; rcpp_set_custom_temp_dir), or "
    "lower max_dummy_multiplier or K.";

// count files of n x cap doubles, every product checked.
std::uint64_t bytesOf(std::uint64_t n, std::uint64_t cap, std::uint64_t count) {
    // For n = 1000, cap = 5000 and 20 files: 40,000,000 bytes per file, 800,000,000 in total.
    const std::uint64_t per_file = checked_mul(checked_mul(n, cap, "MemmapManager"), 8, "MemmapManager");
    return checked_mul(per_file, count, "MemmapManager");
}

std::string spaceSubject(std::uint64_t n, std::uint64_t cap, std::uint64_t count) {
    return "MemmapManager: the memory-mapped dummy matrices (" + std::to_string(count) + " file(s) of " +
           std::to_string(n) + " x " + std::to_string(cap) + " doubles at the dummy cap)";
}

}  // namespace

MemmapManager::MemmapManager(std::uint64_t n_, std::uint64_t cap_, std::uint64_t K_, bool shared_)
    : n(n_), cap(cap_), K(K_), shared(shared_) {
    maps.reserve(fileCount());
}

MemmapManager::~MemmapManager() {
    try {
        unmapAndRemove(false);
    } catch (...) {
        // Teardown never reports: the directory may already be gone.
    }
}

std::uint64_t MemmapManager::fileCount() const {
    return shared ? 1 : K;
}

std::uint64_t MemmapManager::requiredBytes() const { return bytesOf(n, cap, fileCount()); }

std::string MemmapManager::fileName(std::uint64_t i) {
    return "D_" + std::to_string(i) + ".bin";
}

void MemmapManager::requireFreeSpace(std::uint64_t n, std::uint64_t cap, std::uint64_t K, bool shared) {
    const std::uint64_t count = shared ? 1 : K;
    TempDirManager::requireFreeSpace(bytesOf(n, cap, count), spaceSubject(n, cap, count), kSpaceRemedy);
}

void MemmapManager::initialize() {
    if (initialized) return;
    // A directory whose removal failed earlier goes before a new one is made.
    unmapAndRemove(true);

    const std::uint64_t count = fileCount();
    // If create throws, dir is not assigned and stays empty, so there is nothing to clean up; this
    // is why the call can stand outside the try block.
    dir = TempDirManager::create("zelk_memmap_", requiredBytes(), spaceSubject(n, cap, count), kSpaceRemedy);

    try {
        const std::filesystem::path base = std::filesystem::u8path(dir);
        for (std::uint64_t i = 0; i < count; ++i) {
            maps.push_back(
                std::make_unique<FileMatrix>((base / fileName(i)).u8string(), n, cap,
                                             zelk::utils::memmap::AccessMode::ReadWrite));
        }
    } catch (...) {
        // A half-made set of files serves no selection: nothing stays on disk.
        unmapAndRemove(false);
        throw;
    }
    initialized = true;
}

void MemmapManager::release() {
    unmapAndRemove(true);
}

// The maps go first because some platforms, Windows among them, refuse to delete a file that is
// still mapped. initialized drops before the removal, so a failed removal still leaves the manager
// uninitialised.
void MemmapManager::unmapAndRemove(bool throw_on_error) {
    maps.clear();
    initialized = false;
    if (dir.empty()) return;
    TempDirManager::remove(dir, throw_on_error);
    // Reached only when remove returns; if it throws, dir keeps the path and a later call can try
    // again.
    dir.clear();
}

}  // namespace zelk::zelk_selector_methods::ad::utils::memmap_manager
