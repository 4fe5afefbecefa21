// Temporary directories of a selection (memory-mapped dummies, warm-start
// checkpoints) and the process-wide base directory that R can redirect.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace zelk::zelk_selector_methods::ad::utils::filesystem {

class TempDirManager {
public:
    // Base directory for create(); empty means the system temporary directory.
    inline static std::string custom_temp_dir;

    // The free-space check of create() alone: throws its std::runtime_error
    // when bytes do not fit below the base directory, and creates nothing.
    static void requireFreeSpace(std::uint64_t bytes, const std::string& what, const std::string& remedy);

    // Checks the free space for bytes below the base directory, then creates
    // prefix + 1..16 lower-case hex digits as a new directory readable only by
    // its owner. The directory is created exclusively: an existing path or a
    // symlink of that name is never taken over. Returns the UTF-8 path.
    static std::string create(const std::string& prefix, std::uint64_t bytes,
                              const std::string& what, const std::string& remedy);

    // The same directory creation below base, without a space check.
    static std::string createUnder(const std::filesystem::path& base, const std::string& prefix);

    // Removes path recursively. With throwOnError false every failure is
    // silent, which is the form destructors and clean-up paths use.
    static void remove(const std::string& path, bool throwOnError);

    static void setCustomTempDir(const std::string& path);
};

}  // namespace zelk::zelk_selector_methods::ad::utils::filesystem

namespace zelk::utils {

// The store behind get_global_temp_dir(): empty means the system directory.
std::string& _global_temp_dir_store();

std::filesystem::path get_global_temp_dir();

}  // namespace zelk::utils
