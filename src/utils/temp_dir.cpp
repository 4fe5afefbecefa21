/*
 * Makes uniquely named temporary directories below a configurable base and removes them again.
 * create() resolves the base, checks its free space and then hands over to createUnder(), which
 * retries on name collisions only. The base of TempDirManager and the store behind
 * get_global_temp_dir() are separate settings: changing one leaves the other as it was.
 */
#include "utils/temp_dir.h"

#include "utils/disk_space.h"

#include <cerrno>
#include <random>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <system_error>

namespace fs = std::filesystem;

namespace zelk::zelk_selector_methods::ad::utils::filesystem {

namespace {
constexpr int kCreateAttempts = 10;

// The digits are not padded, so their number varies: 255 gives the prefix followed by "ff".
std::string hexName(const std::string& prefix, std::uint64_t value) {
    std::ostringstream out;
    out << prefix << std::hex << std::nouppercase << value;
    return out.str();
}

// Why no directory can be made below base, in the words a user acts on.
std::string reasonAt(const fs::path& base, int error) {
    std::error_code ec;
    const fs::file_status status = fs::status(base, ec);
    // Tested before `ec`, because a missing path may set the error code as well.
    if (status.type() == fs::file_type::not_found) return "it does not exist";
    // When the status itself cannot be read, the type says nothing, so the error of the failed
    // creation is reported instead.
    if (!ec && status.type() != fs::file_type::directory) return "it is not a directory";
    if (error == EACCES || error == EPERM || error == EROFS) {
        return "it is not writable (" + std::generic_category().message(error) + ")";
    }
    return std::generic_category().message(error);
}
}  // namespace

namespace {
fs::path baseDirectory() {
    return TempDirManager::custom_temp_dir.empty() ? fs::temp_directory_path()
                                                   : fs::u8path(TempDirManager::custom_temp_dir);
}
}  // namespace

void TempDirManager::requireFreeSpace(std::uint64_t bytes, const std::string& what, const std::string& remedy) {
    zelk::utils::disk_space::requireFreeSpace(baseDirectory(), bytes, what, remedy);
}

std::string TempDirManager::create(const std::string& prefix, std::uint64_t bytes,
                                   const std::string& what, const std::string& remedy) {
    // Resolved once, so that the space check and the creation look at the same directory.
    const fs::path base = baseDirectory();
    zelk::utils::disk_space::requireFreeSpace(base, bytes, what, remedy);
    return createUnder(base, prefix);
}

std::string TempDirManager::createUnder(const fs::path& base, const std::string& prefix) {
    std::random_device device("default");
    // The engine starts from a single value of the device. Exclusive creation, not the randomness
    // of the name, is what guarantees a new directory.
    std::mt19937_64 engine(device());
    // Starts as a collision so that the loop is entered; any other error ends it at once, since a
    // new name would not help.
    int error = EEXIST;
    for (int attempt = 0; attempt < kCreateAttempts && error == EEXIST; ++attempt) {
        const fs::path candidate = base / hexName(prefix, engine());
        // mkdir fails with EEXIST on any existing entry, symlinks included, and
        // 0700 keeps other users out of the dummy data and checkpoints.
        if (::mkdir(candidate.c_str(), 0700) == 0) return candidate.u8string();
        // Read straight after mkdir, before another call can overwrite errno.
        error = errno;
    }
    // The error is still EEXIST here only if all ten attempts collided.
    const std::string reason =
        error == EEXIST ? "every one of " + std::to_string(kCreateAttempts) + " random names was taken"
                        : reasonAt(base, error);
    throw std::runtime_error("TempDirManager: Failed to create a temporary directory in '" +
                             base.u8string() + "': " + reason +
                             ". Point rcpp_set_custom_temp_dir at a writable directory.");
}

void TempDirManager::remove(const std::string& path, bool throwOnError) {
    if (path.empty()) return;
    const fs::path target = fs::u8path(path);
    std::error_code ec;
    // Does not follow a symlink, so a dangling link still counts as present and is removed itself,
    // not its target.
    const fs::file_status status = fs::symlink_status(target, ec);
    // An absent path counts as already removed, even with throwOnError true.
    if (status.type() == fs::file_type::not_found) return;
    if (ec) {
        if (throwOnError) {
            throw std::runtime_error("TempDirManager: cannot read the status of '" + path + "': " + ec.message());
        }
        return;
    }
    fs::remove_all(target, ec);
    if (ec && throwOnError) {
        throw std::runtime_error("TempDirManager: Failed to remove directory '" + path +
                                 "': " + ec.message());
    }
}

// The path is not checked here; an unusable one shows up when a directory is next created below
// it.
void TempDirManager::setCustomTempDir(const std::string& path) { custom_temp_dir = path; }

}  // namespace zelk::zelk_selector_methods::ad::utils::filesystem

namespace zelk::utils {

// A function-local static exists from the first call on, whatever the order of static
// initialisation. Callers change the setting through the returned reference.
std::string& _global_temp_dir_store() {
    static std::string store;
    return store;
}

fs::path get_global_temp_dir() {
    const std::string& stored = _global_temp_dir_store();
    return stored.empty() ? fs::temp_directory_path() : fs::u8path(stored);
}

}  // namespace zelk::utils
